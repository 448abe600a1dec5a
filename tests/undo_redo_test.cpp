// Undo and redo: entries move between the two stacks with their references, a
// failing action drops its command, and nothing but the stacks is touched.
#include "support/mock_sink.h"
#include "support/probe.h"
#include "support/undo_fixture.h"

#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using probe::log;
using probe::MockSink;
using probe::Outcome;
using probe::Peek;
using probe::ProbeCommand;
using probe::RawProbe;
using ::testing::StrictMock;

using UndoRedoTest = probe::UndoTest;

// recordA and undoA build the history, and the two stacks are what must be left standing after the
// refusal.
struct RefusalCase {
    const char* label;
    bool recordA;
    bool undoA;
    bool redo;  // the refused step: Redo, else Undo
    std::vector<std::string> undo = {};
    std::vector<std::string> redoStack = {};
};

// Lets GoogleTest show the label when a case fails.
void PrintTo(const RefusalCase& each, std::ostream* out) { *out << each.label; }

class RefusalTest : public probe::UndoTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, AnEmptyStackRefusesAndChangesNothing) {
    const RefusalCase& each = GetParam();
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    if (each.recordA) {
        history.ExecuteCommand(a, true);
    }
    if (each.undoA) {
        history.Undo();
    }
    log().clear();

    // A refusal is reported by the return value; the check below expects no event at all.
    EXPECT_FALSE(each.redo ? history.Redo() : history.Undo());
    // Undoing moves the entry's reference along with it, so only recordA matters here and undoA
    // does not.
    const int aRefs = each.recordA ? 2 : 1;
    checkState("refused", history, {each.undo, each.redoStack, {{a, aRefs}}, {}});
    history.ClearUndoStack();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{.label = "UndoWithNoHistory", .recordA = false, .undoA = false, .redo = false},
        RefusalCase{.label = "RedoWithNoHistory", .recordA = false, .undoA = false, .redo = true},
        RefusalCase{.label = "RedoWithNothingUndone", .recordA = true, .undoA = false, .redo = true, .undo = {"A"}},
        RefusalCase{
            .label = "UndoWithEverythingUndone", .recordA = true, .undoA = true, .redo = false, .redoStack = {"A"}}),
    probe::ByLabel());

TEST_F(UndoRedoTest, EntriesMoveBetweenTheStacksWithTheirReferences) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    RawProbe* b = raw("B");
    ProbeCommand* c = command("C");
    history.ExecuteCommand(a, true);
    history.ExecuteCommand(b, true);
    history.ExecuteCommand(c, true);
    log().clear();
    checkState("A, B, C recorded", history, {{"C", "B", "A"}, {}, {{a, 2}, {b, 2}, {c, 2}}, {}});

    EXPECT_TRUE(history.Undo());
    // No + or - event appears: the entry is moved, not released and taken again. The counts stay
    // at 2 throughout.
    checkState("C undone", history, {{"B", "A"}, {"C"}, {{a, 2}, {b, 2}, {c, 2}}, {"C.undo"}});
    EXPECT_TRUE(history.Undo());
    // The command undone last is at the front of the redo stack, so Redo takes B before C.
    checkState("B undone", history, {{"A"}, {"B", "C"}, {{a, 2}, {b, 2}, {c, 2}}, {"B.undo"}});
    EXPECT_TRUE(history.Redo());
    checkState("B redone", history, {{"B", "A"}, {"C"}, {{a, 2}, {b, 2}, {c, 2}}, {"B.do"}});
    EXPECT_TRUE(history.Undo());
    EXPECT_TRUE(history.Undo());
    EXPECT_TRUE(history.Redo());
    EXPECT_TRUE(history.Redo());
    EXPECT_TRUE(history.Redo());
    // Starts from B, A done and C undone. Two undos empty the undo stack, and the three redos then
    // run in the order of the first recording: A, B, C.
    checkState("back and forth", history,
               {{"C", "B", "A"}, {}, {{a, 2}, {b, 2}, {c, 2}}, {"B.undo", "A.undo", "A.do", "B.do", "C.do"}});
}

// The stacks and events describe the history after the failing step, front first.
struct FailureCase {
    const char* label;
    bool redo;  // the failing step: Redo, else Undo
    Outcome outcome;
    std::vector<std::string> undo;
    std::vector<std::string> redoStack;
    std::vector<std::string> events;
};

void PrintTo(const FailureCase& each, std::ostream* out) { *out << each.label; }

class FailingActionTest : public probe::UndoTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingActionTest, AFailingActionDropsItsCommandFromTheHistory) {
    const FailureCase& each = GetParam();
    Peek<CBaseUndoManager> history;
    RawProbe* a = raw("A");
    ProbeCommand* b = command("B");
    RawProbe* c = raw("C");
    history.ExecuteCommand(a, true);
    history.ExecuteCommand(b, true);
    history.ExecuteCommand(c, true);
    // Leaves B next to undo and C next to redo, so the same history serves both directions.
    history.Undo();
    // Both commands are armed, but a case takes one step, so just one of them fails: B when
    // undoing, C when redoing.
    b->setUndo(each.outcome);
    c->setDo(each.outcome);
    log().clear();

    // Holds the step unrun, so that it runs once, inside whichever expectation fits the outcome.
    const std::function<bool()> step = [&] { return each.redo ? history.Redo() : history.Undo(); };
    if (each.outcome == Outcome::Throw) {
        EXPECT_THROW(step(), probe::ProbeError);
    } else {
        EXPECT_FALSE(step());
    }
    // The failing command goes to neither stack and loses its entry's reference, from 2 to 1, and
    // the rest of the history stays. A throw gives the same result as a failure, so the entry is
    // released even though the exception reaches the caller.
    checkState("failed", history,
               {each.undo, each.redoStack, {{a, 2}, {b, each.redo ? 2 : 1}, {c, each.redo ? 1 : 2}}, each.events});
    history.ClearUndoStack();
}

// After a failed undo of B, C can still be redone and A undone. After a failed redo of C, the redo
// stack is empty and B is next to undo.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingActionTest,
    ::testing::Values(FailureCase{"UndoFails", false, Outcome::Fail, {"A"}, {"C"}, {"B.undo", "B-1"}},
                      FailureCase{"UndoThrows", false, Outcome::Throw, {"A"}, {"C"}, {"B.undo", "B-1"}},
                      FailureCase{"RedoFails", true, Outcome::Fail, {"B", "A"}, {}, {"C.do", "C-1"}},
                      FailureCase{"RedoThrows", true, Outcome::Throw, {"B", "A"}, {}, {"C.do", "C-1"}}),
    probe::ByLabel());

TEST_F(UndoRedoTest, AFailingCommandHeldOnlyByItsEntryIsDestroyed) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    // Created here and not through the fixture, so the test owns the first reference and can give
    // it up.
    ProbeCommand* doomed = new ProbeCommand("D");
    history.ExecuteCommand(a, true);
    history.ExecuteCommand(doomed, true);
    // The undo entry is now the sole owner. The pointer stays valid until that entry is dropped,
    // so the next line may still use it.
    doomed->Release();
    doomed->setUndo(Outcome::Fail);
    log().clear();

    EXPECT_FALSE(history.Undo());
    // The last release takes D to 0 and destroys it. D is missing from the expected counts because
    // the pointer may no longer be read.
    checkState("D dropped", history, {{"A"}, {}, {{a, 2}}, {"D.undo", "D-0", "D~"}});
}

/// Counts the runs of the execution hook.
class ExecutionCountingManager : public Peek<CBaseUndoManager> {
public:
    int executions = 0;

protected:
    // Counts a run before passing it to the base, so a failing command would count too.
    bool InternalExecuteCommand(ICommand* command) override {
        ++executions;
        return CBaseUndoManager::InternalExecuteCommand(command);
    }
};

TEST_F(UndoRedoTest, UndoAndRedoTouchNothingButTheStacks) {
    ExecutionCountingManager history;
    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    ProbeCommand* group = command("G");
    history.ExecuteCommand(a, true);
    history.ExecuteCommand(b, true);
    // G is opened after both recordings, so A and B are undo entries and not children of G.
    history.OpenComplexWithCommand(group, true, nullptr);
    // No expectations are set, so a notification during the undos and the redo fails the test.
    StrictMock<MockSink> sink;
    history.RegisterSink(&sink);
    log().clear();

    EXPECT_TRUE(history.Undo());
    EXPECT_TRUE(history.Undo());
    EXPECT_TRUE(history.Redo());
    // The 2 come from recording A and B. The redo ran A's action again, as "A.do" shows below, but
    // not through the execution hook.
    EXPECT_EQ(history.executions, 2);
    // A redone command goes back to the undo stack and is not recorded into the open group.
    EXPECT_TRUE(group->IsEmpty());
    checkState("walked with G open", history,
               {.undo = {"A"},
                .redo = {"B"},
                .refs = {{a, 2}, {b, 2}, {group, 2}},
                .events = {"B.undo", "A.undo", "A.do"},
                .complexCount = 1,
                .top = group});

    // Ends the silence check before G is closed, and takes the mock off the manager before it is
    // destroyed: being declared later, it goes first.
    history.UnregisterSink(&sink);
    history.CloseComplex();
    checkState("G closed", history, {{"A"}, {"B"}, {{a, 2}, {b, 2}, {group, 1}}, {"G-1"}});
}

TEST_F(UndoRedoTest, RedoAppliesNoDepth) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    ProbeCommand* c = command("C");
    history.ExecuteCommand(a, true);
    history.ExecuteCommand(b, true);
    history.ExecuteCommand(c, true);
    history.Undo();
    // The undo stack holds two entries and C waits on the redo stack. Redo entries do not count
    // towards the depth, so nothing is trimmed.
    history.SetUndoDepth(2);
    log().clear();
    checkState("depth 2 kept two", history,
               {.undo = {"B", "A"}, .redo = {"C"}, .refs = {{a, 2}, {b, 2}, {c, 2}}, .depth = 2});

    // Takes the undo stack to three entries under a depth of 2. A keeps its entry and its
    // reference.
    EXPECT_TRUE(history.Redo());
    checkState("C redone", history,
               {.undo = {"C", "B", "A"}, .refs = {{a, 2}, {b, 2}, {c, 2}}, .events = {"C.do"}, .depth = 2});
}

}  // namespace
