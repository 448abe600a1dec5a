// Test fixtures that make reference-count faults visible.
//
// Every probe writes what happens to it into one shared event log, as texts such as
// "A+2" (AddRef of A, count now 2), "A-1" (Release, count now 1), "A~" (destroyed),
// "A.do", "A.undo" and "p:x~" (parameter x deleted). A test compares the log with
// the sequence it expects, and ProbeTest checks at the end that no probe is alive.
//
//   TEST_F(ProbeTest, ParentReleasesChild) {
//       ProbeCommand* parent = new ProbeCommand("P");
//       ProbeCommand* child = new ProbeCommand("C");
//       parent->AddCommand(child, false);
//       parent->Release();
//       EXPECT_THAT(log().take(), ElementsAre("P-0", "P~", "C-0", "C~"));
//   }
#ifndef BASECOMMAND_TESTS_SUPPORT_PROBE_H
#define BASECOMMAND_TESTS_SUPPORT_PROBE_H

#include "support/outcome.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace probe {

/// The one event log all probes write to.
class EventLog {
public:
    void record(std::string event) { m_events.push_back(std::move(event)); }
    const std::vector<std::string>& events() const { return m_events; }
    /// The events so far, and an empty log after.
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(m_events);
        return taken;
    }
    void clear() { m_events.clear(); }

private:
    std::vector<std::string> m_events;
};

inline EventLog& log() {
    static EventLog theLog;
    return theLog;
}

/// The exception a probe throws for Outcome::Throw.
struct ProbeError : std::runtime_error {
    ProbeError() : std::runtime_error("probe action threw") {}
};

/// The number of probes (commands and parameters) alive.
inline int& aliveCount() {
    static int alive = 0;
    return alive;
}

/// What both probe commands keep: their tag, the reference count they saw last and
/// how each of their actions is to end.
class ProbeScript {
public:
    /// The reference count as the probe saw it last (no event logged).
    int refs() const { return m_refs; }
    const std::string& tag() const { return m_tag; }
    void setDo(Outcome outcome) { m_doOutcome = outcome; }
    void setUndo(Outcome outcome) { m_undoOutcome = outcome; }

protected:
    explicit ProbeScript(const char* name) : m_tag(name ? name : "") { ++aliveCount(); }
    ~ProbeScript() {
        log().record(m_tag + "~");
        --aliveCount();
    }

    /// Logs TAG followed by `action` (".do", ".undo"), then ends as `outcome` says:
    /// Succeed returns what `children` returns, Fail returns false, Throw throws
    /// ProbeError.
    template <typename Children>
    bool act(const char* action, Outcome outcome, Children children) {
        log().record(m_tag + action);
        switch (outcome) {
        case Outcome::Succeed: return children();
        case Outcome::Fail: return false;
        case Outcome::Throw: throw ProbeError();
        }
        return false;
    }
    /// Stores the count `count` now is and logs TAG, `sign` ("+", "-") and the count.
    void counted(const char* sign, int count) {
        m_refs = count;
        log().record(m_tag + sign + std::to_string(count));
    }

    std::string m_tag;
    Outcome m_doOutcome = Outcome::Succeed;
    Outcome m_undoOutcome = Outcome::Succeed;

private:
    int m_refs = 1;
};

/// A CBaseCommand that logs its references, actions and destruction. Its own
/// DoAction and UndoAction log, then run CBaseCommand's (the children) when set to
/// succeed.
class ProbeCommand : public kest::fwk::CBaseCommand, public ProbeScript {
public:
    explicit ProbeCommand(const char* name) : CBaseCommand(name), ProbeScript(name) {}

    int AddRef() override {
        const int count = CBaseCommand::AddRef();
        counted("+", count);
        return count;
    }
    int Release() override {
        counted("-", refs() - 1);
        return CBaseCommand::Release();  // may delete this
    }
    bool DoAction() override {
        return act(".do", m_doOutcome, [this] { return CBaseCommand::DoAction(); });
    }
    bool UndoAction() override {
        return act(".undo", m_undoOutcome, [this] { return CBaseCommand::UndoAction(); });
    }

protected:
    ~ProbeCommand() override = default;
};

/// A host command that implements ICommand directly, with its own count.
class RawProbe : public kest::fwk::ICommand, public ProbeScript {
public:
    explicit RawProbe(const char* name) : ProbeScript(name) {}
    ~RawProbe() override = default;

    int AddRef() override {
        counted("+", refs() + 1);
        return refs();
    }
    int Release() override {
        const int count = refs() - 1;
        counted("-", count);
        if (count == 0) {
            delete this;
        }
        return count;
    }
    const char* GetName() const override { return m_tag.c_str(); }
    void SetName(const char* name) override { m_tag = name ? name : ""; }
    bool DoAction() override {
        return act(".do", m_doOutcome, [] { return true; });
    }
    bool UndoAction() override {
        return act(".undo", m_undoOutcome, [] { return true; });
    }
};

/// A parameter that logs its deletion as "p:TAG~".
class ProbeParam : public kest::fwk::ICommandParam {
public:
    explicit ProbeParam(std::string tag) : m_tag(std::move(tag)) { ++aliveCount(); }
    ~ProbeParam() override {
        log().record("p:" + m_tag + "~");
        --aliveCount();
    }
    const char* GetTypeName() const override { return "probe"; }
    kest::fwk::ICommandParam* Clone() const override { return new ProbeParam(m_tag); }
    size_t GetCount() const override { return 1; }
    kest::fwk::ICommandParam* GetAt(size_t) override { return nullptr; }
    const std::string& tag() const { return m_tag; }

private:
    std::string m_tag;
};

/// The reference count of a live command. Probes report the count they saw last,
/// which logs nothing; any other command is asked by an AddRef and Release pair.
inline int refsOf(kest::fwk::ICommand* command) {
    if (const ProbeScript* probeCommand = dynamic_cast<const ProbeScript*>(command)) {
        return probeCommand->refs();
    }
    command->AddRef();
    return command->Release();
}

/// The child list of `command` itself, not a copy.
inline std::vector<kest::fwk::ICommand*>& childrenOf(kest::fwk::CBaseCommand* command) {
    return kest::fwk::CInternalCommandUnlock::GetCommandList(command);
}

/// Names the cases of a parameterized test after the `label` text of each case;
/// labels must be identifiers.
struct ByLabel {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
        return tested.param.label;
    }
};

/// Clears the log before each test and checks after it that no probe is alive.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        log().clear();
        m_aliveAtStart = aliveCount();
    }
    void TearDown() override { EXPECT_EQ(aliveCount(), m_aliveAtStart) << "a probe outlived the test"; }

private:
    int m_aliveAtStart = 0;
};

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_PROBE_H
