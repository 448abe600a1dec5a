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

/// How a probe's DoAction or UndoAction ends.
enum class Outcome { Succeed, Fail, Throw };

/// The exception a probe throws for Outcome::Throw.
struct ProbeError : std::runtime_error {
    ProbeError() : std::runtime_error("probe action threw") {}
};

/// The number of probes (commands and parameters) alive.
inline int& aliveCount() {
    static int alive = 0;
    return alive;
}

/// A CBaseCommand that logs its references, actions and destruction. Its own
/// DoAction and UndoAction log, then run CBaseCommand's (the children) when set to
/// succeed.
class ProbeCommand : public kest::fwk::CBaseCommand {
public:
    explicit ProbeCommand(const char* name) : CBaseCommand(name), m_tag(name ? name : "") { ++aliveCount(); }

    int AddRef() override {
        const int count = CBaseCommand::AddRef();
        m_refs = count;
        log().record(m_tag + "+" + std::to_string(count));
        return count;
    }
    int Release() override {
        m_refs -= 1;
        log().record(m_tag + "-" + std::to_string(m_refs));
        return CBaseCommand::Release();  // may delete this
    }
    bool DoAction() override {
        log().record(m_tag + ".do");
        return finish(m_doOutcome, [this] { return CBaseCommand::DoAction(); });
    }
    bool UndoAction() override {
        log().record(m_tag + ".undo");
        return finish(m_undoOutcome, [this] { return CBaseCommand::UndoAction(); });
    }

    /// The reference count as the probe saw it last (no event logged).
    int refs() const { return m_refs; }
    const std::string& tag() const { return m_tag; }
    void setDo(Outcome outcome) { m_doOutcome = outcome; }
    void setUndo(Outcome outcome) { m_undoOutcome = outcome; }

protected:
    ~ProbeCommand() override {
        log().record(m_tag + "~");
        --aliveCount();
    }

private:
    template <typename Children>
    static bool finish(Outcome outcome, Children children) {
        switch (outcome) {
        case Outcome::Succeed:
            return children();
        case Outcome::Fail:
            return false;
        case Outcome::Throw:
            throw ProbeError();
        }
        return false;
    }

    std::string m_tag;
    int m_refs = 1;
    Outcome m_doOutcome = Outcome::Succeed;
    Outcome m_undoOutcome = Outcome::Succeed;
};

/// A host command that implements ICommand directly, with its own count.
class RawProbe : public kest::fwk::ICommand {
public:
    explicit RawProbe(const char* name) : m_tag(name) { ++aliveCount(); }
    ~RawProbe() override {
        log().record(m_tag + "~");
        --aliveCount();
    }

    int AddRef() override {
        log().record(m_tag + "+" + std::to_string(++m_refs));
        return m_refs;
    }
    int Release() override {
        const int count = --m_refs;
        log().record(m_tag + "-" + std::to_string(count));
        if (count == 0) {
            delete this;
        }
        return count;
    }
    const char* GetName() const override { return m_tag.c_str(); }
    void SetName(const char* name) override { m_tag = name ? name : ""; }
    bool DoAction() override {
        log().record(m_tag + ".do");
        if (m_doOutcome == Outcome::Throw) throw ProbeError();
        return m_doOutcome == Outcome::Succeed;
    }
    bool UndoAction() override {
        log().record(m_tag + ".undo");
        if (m_undoOutcome == Outcome::Throw) throw ProbeError();
        return m_undoOutcome == Outcome::Succeed;
    }

    int refs() const { return m_refs; }
    void setDo(Outcome outcome) { m_doOutcome = outcome; }
    void setUndo(Outcome outcome) { m_undoOutcome = outcome; }

private:
    std::string m_tag;
    int m_refs = 1;
    Outcome m_doOutcome = Outcome::Succeed;
    Outcome m_undoOutcome = Outcome::Succeed;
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
