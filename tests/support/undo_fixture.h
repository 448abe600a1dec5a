// A fixture for undo manager tests: one checkState call compares every observable
// of the manager and its commands with what a step should have left behind.
//
//   TEST_F(UndoTest, UndoMovesTheFrontEntry) {
//       Peek<CBaseUndoManager> history;
//       ProbeCommand* a = command("A");
//       history.ExecuteCommand(a, true);
//       history.Undo();
//       checkState("undo A", history, {{}, {"A"}, {{a, 2}}, {"A.do", "A+2", "A.undo"}});
//   }
#ifndef BASECOMMAND_TESTS_SUPPORT_UNDO_FIXTURE_H
#define BASECOMMAND_TESTS_SUPPORT_UNDO_FIXTURE_H

#include "support/peek.h"
#include "support/probe.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>
#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace probe {

/// The names of a stack's commands, front first.
inline std::vector<std::string> namesOf(const std::list<kest::fwk::ICommand*>& stack) {
    std::vector<std::string> names;
    for (kest::fwk::ICommand* command : stack) {
        names.push_back(command->GetName());
    }
    return names;
}

/// Everything a manager and its commands should show after one step.
struct Expected {
    /// Command names, front first.
    std::vector<std::string> undo = {};
    std::vector<std::string> redo = {};
    /// The reference count of every probe the test created, and of any other live
    /// command worth checking (complex commands).
    std::vector<std::pair<kest::fwk::ICommand*, int>> refs = {};
    /// The probe events of the step, in order.
    std::vector<std::string> events = {};
    /// The open complex commands: how many, and the innermost one.
    size_t complexCount = 0;
    kest::fwk::CBaseCommand* top = nullptr;
    int depth = -1;
};

/// Creates probes held by the test (one reference each, given back after the
/// test) and checks a manager's whole state after each step.
class UndoTest : public ProbeTest {
protected:
    ProbeCommand* command(const char* name) {
        ProbeCommand* created = new ProbeCommand(name);
        m_held.push_back(created);
        return created;
    }
    RawProbe* raw(const char* name) {
        RawProbe* created = new RawProbe(name);
        m_held.push_back(created);
        return created;
    }
    /// Gives back the test's references now, in the order the probes were made.
    void releaseHeld() {
        std::vector<kest::fwk::ICommand*> held;
        held.swap(m_held);
        for (kest::fwk::ICommand* each : held) {
            each->Release();
        }
    }
    /// Gives `complex` a parameter whose deletion logs "p:NAME~", so that the
    /// destruction of a plain CBaseCommand shows in the log.
    static void watch(kest::fwk::CBaseCommand* complex) {
        complex->AddParam("watch", new ProbeParam(complex->GetName()));
    }

    void checkState(const char* step, Peek<kest::fwk::CBaseUndoManager>& history, const Expected& expected) {
        SCOPED_TRACE(step);
        using ::testing::ElementsAreArray;
        EXPECT_THAT(namesOf(history.undoStack()), ElementsAreArray(expected.undo)) << "undo stack";
        EXPECT_THAT(namesOf(history.redoStack()), ElementsAreArray(expected.redo)) << "redo stack";
        EXPECT_EQ(history.GetNextUndoCommand(), history.undoStack().empty() ? nullptr : history.undoStack().front());
        EXPECT_EQ(history.GetNextRedoCommand(), history.redoStack().empty() ? nullptr : history.redoStack().front());
        EXPECT_EQ(history.depth(), expected.depth) << "undo depth";
        EXPECT_EQ(history.complexStack().size(), expected.complexCount) << "open complex commands";
        EXPECT_EQ(history.complexStack().empty() ? nullptr : history.complexStack().front(), expected.top)
            << "innermost complex command";
        for (kest::fwk::ICommand* held : m_held) {
            bool listed = false;
            for (const std::pair<kest::fwk::ICommand*, int>& count : expected.refs) {
                listed = listed || count.first == held;
            }
            EXPECT_TRUE(listed) << "no expected count for " << held->GetName();
        }
        for (const std::pair<kest::fwk::ICommand*, int>& count : expected.refs) {
            EXPECT_EQ(refsOf(count.first), count.second) << "references of " << count.first->GetName();
        }
        EXPECT_THAT(log().take(), ElementsAreArray(expected.events)) << "events";
    }

    void TearDown() override {
        releaseHeld();
        ProbeTest::TearDown();
    }

private:
    std::vector<kest::fwk::ICommand*> m_held;
};

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_UNDO_FIXTURE_H
