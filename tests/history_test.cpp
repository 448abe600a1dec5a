/*
 * Exercises an undo/redo history: what observers are told, when the document counts as saved, how
 * multi-step walks stop, and how command groups open, close and cancel. The fixture ties together
 * a manager, a recording observer and probe commands it keeps handles to; probes log their runs
 * and reference changes and can be told to fail or throw. Calls go into the manager, notifications
 * come back as strings, and tests compare those strings, the log and the tops of the stacks.
 * Taking the events or clearing the log also discards what setup produced, so it has to come just
 * before the step under test.
 */
#include "support/mock_sink.h"
#include "support/probe.h"

#include <kest/fwk/history.h>

#include <gmock/gmock.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::ComplexCommandScope;
using kest::fwk::HistoryStatus;
using kest::fwk::ICommand;
using kest::fwk::IHistoryObserver;
using kest::fwk::MakeFunctionCommand;
using kest::fwk::RecordCommand;
using kest::fwk::RefCountedAutoPtr;
using probe::log;
using probe::Outcome;
using probe::ProbeCommand;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Writes what observers are told as "changed u=<name> r=<name> clean=<0|1>" and
/// "clean=<0|1>", names "-" for an empty stack.
class RecordingObserver : public IHistoryObserver {
public:
    // The checks run inside the notification, so the status must already agree with the manager's
    // group count at the moment of telling, not just once the call has returned.
    void OnHistoryChanged(CHistoryUndoManager* manager, const HistoryStatus& status) override {
        // No step while a group is open, whatever the stacks hold.
        const bool closed = manager->GetComplexStackCount() == 0;
        EXPECT_EQ(status.canUndo, closed && status.nextUndo != nullptr);
        EXPECT_EQ(status.canRedo, closed && status.nextRedo != nullptr);
        // The names are copied into the text at once, so an event can still be compared after its
        // command has been destroyed.
        events.push_back(std::string("changed u=") + nameOf(status.nextUndo) + " r=" + nameOf(status.nextRedo) +
                         " clean=" + (status.isClean ? "1" : "0"));
    }
    // Goes into the same list as the history events, which lets a test check the order of the two
    // kinds as well as their content.
    void OnCleanChanged(CHistoryUndoManager*, bool isClean) override {
        events.push_back(std::string("clean=") + (isClean ? "1" : "0"));
    }
    // The swap leaves the list empty, so two calls in a row never return the same event twice.
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    std::vector<std::string> events;

private:
    static const char* nameOf(ICommand* command) { return command ? command->GetName() : "-"; }
};

/// A history manager with an observer, and probes made by name.
class HistoryTest : public probe::ProbeTest {
protected:
    void SetUp() override {
        ProbeTest::SetUp();
        // Registered before any command runs, so a test's setup steps are recorded too and must be
        // taken before the part it checks.
        history.RegisterHistoryObserver(&observer);
    }
    void TearDown() override {
        // The observer leaves first, so that clearing the stack records nothing. It has to leave
        // here at the latest: it is declared after the manager and is therefore destroyed before
        // it.
        history.UnregisterHistoryObserver(&observer);
        history.ClearUndoStack();
        commands.clear();
        ProbeTest::TearDown();
    }

    /// A probe owned by the test (one handle) and executed with recording.
    ProbeCommand* execute(const char* name) {
        // Only for commands that should succeed; tests of refusal call make() and ExecuteCommand
        // themselves. The returned pointer stays valid while the handle in the commands list does.
        ProbeCommand* command = make(name);
        EXPECT_TRUE(history.ExecuteCommand(command, true));
        return command;
    }
    ProbeCommand* make(const char* name) {
        ProbeCommand* command = new ProbeCommand(name);
        // This handle accounts for a reference count of 1. A probe that is also held by the
        // history or by a group shows 2, and a return to 1 proves that the other holder let go.
        commands.push_back(RefCountedAutoPtr<ICommand>(command));
        return command;
    }

    CHistoryUndoManager history;
    RecordingObserver observer;
    std::vector<RefCountedAutoPtr<ICommand>> commands;
};

TEST_F(HistoryTest, ObserversHearOfEveryChangeOfEitherStackOnce) {
    execute("A");
    execute("B");
    EXPECT_THAT(observer.take(), ElementsAre("changed u=A r=- clean=0", "changed u=B r=- clean=0"));

    history.Undo();
    EXPECT_THAT(observer.take(), ElementsAre("changed u=A r=B clean=0"));
    history.Redo();
    EXPECT_THAT(observer.take(), ElementsAre("changed u=B r=- clean=0"));

    // The text matches the previous event because it names just the tops of the stacks. A left
    // from beneath B, which still has to be told.
    history.SetUndoDepth(1);  // trims A
    EXPECT_THAT(observer.take(), ElementsAre("changed u=B r=- clean=0"));
    history.SetUndoDepth(0);  // clears through the virtual ClearUndoStack: still one notification
    EXPECT_THAT(observer.take(), ElementsAre("changed u=- r=- clean=0"));
}

// The stacks are empty throughout, so stepping, trimming and clearing find nothing to do. A runs
// unrecorded, and F is meant to be recorded but fails, so neither gets an undo entry.
TEST_F(HistoryTest, NothingChangedTellsNobody) {
    history.Undo();
    history.Redo();
    history.SetUndoDepth(-1);
    history.ClearUndoStack();
    history.ExecuteCommand(make("A"), false);
    ProbeCommand* failing = make("F");
    failing->setDo(Outcome::Fail);
    history.ExecuteCommand(failing, true);
    EXPECT_THAT(observer.take(), IsEmpty());
}

// A command that fails to undo or redo leaves the history instead of moving to the other stack,
// and that loss is told like any other change.
TEST_F(HistoryTest, FailureDropsAreChanges) {
    ProbeCommand* a = execute("A");
    ProbeCommand* b = execute("B");
    observer.take();
    // B is dropped, not moved: A becomes the next undo and the redo side stays empty.
    b->setUndo(Outcome::Fail);
    EXPECT_FALSE(history.Undo());
    EXPECT_THAT(observer.take(), ElementsAre("changed u=A r=- clean=0"));

    EXPECT_TRUE(history.Undo());
    a->setDo(Outcome::Throw);
    EXPECT_THROW(history.Redo(), probe::ProbeError);
    // The first event is A's successful undo. The second shows that A had been removed, and the
    // observers told, although the redo left by an exception.
    EXPECT_THAT(observer.take(), ElementsAre("changed u=- r=A clean=0", "changed u=- r=- clean=0"));
}

// The group gets its undo entry on opening, not on closing, so an empty group causes two changes:
// one when the entry appears and one when it goes.
TEST_F(HistoryTest, GroupEntryMadeAndTakenBack) {
    history.CreateComplex("G", nullptr);
    EXPECT_THAT(observer.take(), ElementsAre("changed u=G r=- clean=0"));
    history.CloseComplex();  // empty: its entry is taken back
    EXPECT_THAT(observer.take(), ElementsAre("changed u=- r=- clean=0"));
}

TEST_F(HistoryTest, GroupEntryMadeWhileASinkThrowsIsAChange) {
    execute("A");
    history.SetClean();
    history.Undo();  // the clean point lies in the redo stack
    observer.take();
    probe::MockSink sink;
    history.RegisterSink(&sink);
    // The exception comes out of CreateComplex after the entry was made, so the group stays open
    // and the test has to close it itself.
    EXPECT_CALL(sink, OnOpenComplex(_, 0u)).WillOnce(::testing::Throw(std::runtime_error("sink")));
    EXPECT_THROW(history.CreateComplex("G", nullptr), std::runtime_error);
    // The sink is a local object while the manager belongs to the fixture, so it must be
    // unregistered before the test ends. Doing it here also keeps it out of the close below.
    history.UnregisterSink(&sink);
    // A is still on the redo stack, since opening a group records nothing. No "clean=0" follows,
    // because the undo before had already made the document unclean.
    EXPECT_THAT(observer.take(), ElementsAre("changed u=G r=A clean=0"));
    EXPECT_FALSE(history.IsClean());

    history.CloseComplex();  // empty: its entry is taken back
    history.Redo();
    // With the group's entry gone, redoing A leads back to the saved point, which survived both
    // the exception and the empty group.
    EXPECT_TRUE(history.IsClean());
}

TEST_F(HistoryTest, ObserverMayUnregisterItselfWhileTold) {
    struct Leaving : RecordingObserver {
        void OnHistoryChanged(CHistoryUndoManager* manager, const HistoryStatus& status) override {
            RecordingObserver::OnHistoryChanged(manager, status);
            // Changes the observer list while the manager is telling it. The leaving observer
            // hears of A and not of B, the fixture's observer hears of both, and the local object
            // can end with the test without being unregistered again.
            manager->UnregisterHistoryObserver(this);
        }
    } leaving;
    history.RegisterHistoryObserver(&leaving);
    execute("A");
    execute("B");
    EXPECT_THAT(leaving.take(), ElementsAre("changed u=A r=- clean=0"));
    EXPECT_THAT(observer.take(), ElementsAre("changed u=A r=- clean=0", "changed u=B r=- clean=0"));
}

/// One step of a clean-state scenario, and whether the document is clean after it.
struct CleanStep {
    // One of the words that apply() knows, or else the name of a probe to execute.
    const char* operation;
    bool clean;
};

/// A named sequence of steps.
struct CleanScenario {
    const char* name;
    std::vector<CleanStep> steps;
};

// GoogleTest finds this overload by argument lookup and prints the scenario's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const CleanScenario& scenario, std::ostream* out) { *out << scenario.name; }

class CleanStateTest : public HistoryTest, public ::testing::WithParamInterface<CleanScenario> {
protected:
    // Text that matches no branch is executed as a new probe of that name, so a new operation
    // needs its own branch before a scenario uses it.
    void apply(const std::string& operation) {
        if (operation == "save") {
            history.SetClean();
        } else if (operation == "undo") {
            history.Undo();
        } else if (operation == "redo") {
            history.Redo();
        } else if (operation == "open") {
            history.CreateComplex("G", nullptr);
        } else if (operation == "close") {
            history.CloseComplex();
        } else if (operation == "clear") {
            history.ClearUndoStack();
        } else if (operation.compare(0, 6, "depth ") == 0) {
            // For "depth 2" the first six characters match "depth " and the rest, "2", becomes the
            // new depth.
            history.SetUndoDepth(std::stoi(operation.substr(6)));
        } else if (operation == "fail-undo") {
            // The cast needs a probe on top of the undo stack: not an empty stack, and not a
            // group's entry.
            static_cast<ProbeCommand*>(history.GetNextUndoCommand())->setUndo(Outcome::Fail);
            history.Undo();
        } else {
            execute(operation.c_str());
        }
    }
};

// Matching the number of undo entries is not enough to be clean. In FailedUndoDiscardsIt the save
// happens with one entry; after B's failed undo there is one entry again, yet the answer must be
// false. In RecordingIntoAGroupAtTheSavedPointDiscardsIt the save falls between A and B of one
// group, a state that undoing or redoing the whole group cannot reach.
TEST_P(CleanStateTest, AnswerFollowsTheHistory) {
    // A new history counts as modified until the first save, so a scenario that starts with a
    // command expects no flip.
    bool clean = false;
    for (const CleanStep& step : GetParam().steps) {
        apply(step.operation);
        EXPECT_EQ(history.IsClean(), step.clean) << "after " << step.operation;
        // Observers are told exactly when the answer flips.
        const std::vector<std::string> told = observer.take();
        // A step may give a "changed" event first and the clean event after it, so the last one
        // decides. A save gives no "changed" event at all.
        const bool flipTold = !told.empty() && told.back().compare(0, 6, "clean=") == 0;
        EXPECT_EQ(flipTold, step.clean != clean) << "after " << step.operation;
        clean = step.clean;
    }
}

// Counting undo entries explains the answers. TrimmingMovesTheSavedPoint saves at 3; depth 2 drops
// A, so the point moves to 2, one undo leaves it and one redo returns.
// TrimmingPastTheSavedPointDiscardsIt saves at 1 and holds three entries; depth 1 drops two, so
// the point would fall below zero and is lost. RecordingDiscardsASavedRedoPoint saves at 2, undoes
// to 1 and records C: the count is 2 again, but with C in place of B, so it must not look saved.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, CleanStateTest,
    ::testing::Values(
        CleanScenario{"UndoPastTheSaveAndBack",
                      {{"A", false},
                       {"save", true},
                       {"B", false},
                       {"undo", true},
                       {"undo", false},
                       {"redo", true},
                       {"redo", false}}},
        // A recording while the saved point lies in the redo stack discards it.
        CleanScenario{"RecordingDiscardsASavedRedoPoint",
                      {{"A", false},
                       {"B", false},
                       {"save", true},
                       {"undo", false},
                       {"C", false},
                       {"undo", false},
                       {"redo", false}}},
        // Clearing does not change the document: clean stays clean, modified stays modified.
        CleanScenario{"ClearingKeepsTheAnswer",
                      {{"save", true},
                       {"A", false},
                       {"undo", true},
                       {"clear", true},
                       {"A", false},
                       {"clear", false},
                       {"save", true}}},
        CleanScenario{"TrimmingMovesTheSavedPoint",
                      {{"A", false},
                       {"B", false},
                       {"C", false},
                       {"save", true},
                       {"depth 2", true},
                       {"undo", false},
                       {"redo", true}}},
        CleanScenario{"TrimmingPastTheSavedPointDiscardsIt",
                      {{"A", false},
                       {"save", true},
                       {"B", false},
                       {"C", false},
                       {"depth 1", false},
                       {"undo", false},
                       {"undo", false}}},
        // An empty group opened and closed at the saved point leaves it clean; a saved point
        // in the redo stack survives a group that stays empty.
        CleanScenario{"EmptyGroupsLeaveTheSavedPoint",
                      {{"A", false},
                       {"save", true},
                       {"open", false},
                       {"close", true},
                       {"undo", false},
                       {"open", false},
                       {"close", false},
                       {"redo", true}}},
        CleanScenario{"RecordingIntoAGroupAtTheSavedPointDiscardsIt",
                      {{"open", false},
                       {"A", false},
                       {"save", true},
                       {"B", false},
                       {"close", false},
                       {"undo", false},
                       {"redo", false}}},
        CleanScenario{"FailedUndoDiscardsIt",
                      {{"A", false}, {"save", true}, {"B", false}, {"fail-undo", false}, {"undo", false}}}),
    [](const ::testing::TestParamInfo<CleanScenario>& scenario) { return std::string(scenario.param.name); });

TEST_F(HistoryTest, CleanPointHoldsNoPointer) {
    // The saved point is a position: a command freed and another allocated at its
    // address cannot make the document look saved.
    execute("A");
    history.SetClean();
    history.Undo();
    // Drops the test's own handle, so that the redo entry alone keeps A alive.
    commands.clear();
    execute("B");  // A is destroyed here, with the redo stack
    // One undo entry again, as at the save, but recording B discarded the saved point together
    // with the redo stack.
    EXPECT_FALSE(history.IsClean());
    history.Undo();
    EXPECT_FALSE(history.IsClean());
}

// A walk of several steps gives one notification, sent for its end state. UndoTo and RedoTo
// include the command they are given, so UndoTo(a) undoes A as well.
TEST_F(HistoryTest, StepsAndWalksTellObserversOnce) {
    ProbeCommand* a = execute("A");
    execute("B");
    ProbeCommand* c = execute("C");
    observer.take();
    log().clear();

    // Asking for more steps than there are entries is allowed: three are undone and 3 is returned.
    EXPECT_EQ(history.UndoSteps(5), 3u);
    EXPECT_THAT(observer.take(), ElementsAre("changed u=- r=A clean=0"));
    EXPECT_TRUE(history.RedoTo(c));
    EXPECT_THAT(observer.take(), ElementsAre("changed u=C r=- clean=0"));
    EXPECT_TRUE(history.UndoTo(a));
    // The match is exact, so the absence of reference entries shows that moving between the stacks
    // leaves the counts alone.
    EXPECT_THAT(log().take(),
                ElementsAre("C.undo", "B.undo", "A.undo", "A.do", "B.do", "C.do", "C.undo", "B.undo", "A.undo"));
    EXPECT_EQ(history.RedoSteps(1), 1u);
    EXPECT_EQ(history.GetNextUndoCommand(), a);
}

// The target is looked up before anything is undone. Otherwise A would be undone on the way to a
// command that is not there, and the observer would have heard of it.
TEST_F(HistoryTest, WalkToACommandNotThereChangesNothing) {
    ProbeCommand* a = execute("A");
    ProbeCommand* stranger = make("S");
    observer.take();
    EXPECT_FALSE(history.UndoTo(stranger));
    EXPECT_FALSE(history.RedoTo(a));  // A is in the undo stack, not the redo stack
    EXPECT_FALSE(history.UndoTo(nullptr));
    EXPECT_EQ(history.GetNextUndoCommand(), a);
    EXPECT_THAT(observer.take(), IsEmpty());
}

TEST_F(HistoryTest, StepsStopAtTheFirstFailure) {
    execute("A");
    ProbeCommand* b = execute("B");
    execute("C");
    b->setUndo(Outcome::Fail);
    // The result counts successful steps, so it is 1 although two entries left the undo stack. A
    // is not attempted after B's failure.
    EXPECT_EQ(history.UndoSteps(3), 1u);  // C undone, B failed and left the history
    EXPECT_EQ(history.GetNextUndoCommand()->GetName(), std::string("A"));
}

TEST_F(HistoryTest, RecordCommandRecordsWithoutRunning) {
    probe::MockSink sink;
    history.RegisterSink(&sink);
    ProbeCommand* done = make("D");
    // Removes the log entry of the test's own handle, so that what remains comes from
    // RecordCommand.
    log().clear();
    EXPECT_CALL(sink, OnAddCommand(done, nullptr, 0u));
    EXPECT_TRUE(RecordCommand(&history, done));
    EXPECT_THAT(log().take(), ElementsAre("D+2"));  // the undo entry's reference, no "D.do"
    EXPECT_EQ(history.GetNextUndoCommand(), done);
    EXPECT_THAT(observer.take(), ElementsAre("changed u=D r=- clean=0"));
    EXPECT_FALSE(RecordCommand(&history, nullptr));
    EXPECT_FALSE(RecordCommand(nullptr, done));
    history.UnregisterSink(&sink);
}

// A plain manager keeps no history, so the open group is the sole other owner of D and closing it
// gives that reference back.
TEST_F(HistoryTest, RecordCommandGoesIntoTheOpenGroup) {
    CBaseCommandManager plain;
    CBaseCommand* group = plain.CreateComplex("G", nullptr);
    ProbeCommand* done = make("D");
    EXPECT_TRUE(RecordCommand(&plain, done));
    EXPECT_FALSE(group->IsEmpty());
    EXPECT_EQ(done->refs(), 2);
    plain.CloseComplex();  // destroys the group, which releases D
    EXPECT_EQ(done->refs(), 1);
}

/// The scope object for groups, on the history manager and on a plain manager.
using ScopeTest = HistoryTest;

// The scope closes its group on both ways out. An exception does not cancel: H stays as an undo
// entry with B inside. The next undo is the group, not the command recorded in it.
TEST_F(ScopeTest, ClosesAtTheEndOfTheScopeAndOnAnException) {
    {
        ComplexCommandScope group(&history, "G");
        EXPECT_TRUE(group.IsOpen());
        execute("A");
    }
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
    EXPECT_EQ(history.GetNextUndoCommand()->GetName(), std::string("G"));

    EXPECT_THROW(
        {
            ComplexCommandScope group(&history, "H");
            execute("B");
            throw std::runtime_error("host gave up");
        },
        std::runtime_error);
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
    EXPECT_EQ(history.GetNextUndoCommand()->GetName(), std::string("H"));
}

TEST_F(ScopeTest, CancelLeavesNoTrace) {
    ProbeCommand* a = execute("A");
    history.Undo();  // the redo stack holds A
    {
        ComplexCommandScope group(&history, "G");
        execute("B");
        execute("C");
        log().clear();
        EXPECT_TRUE(group.Cancel());
        EXPECT_FALSE(group.IsOpen());
        // The children are undone in reverse order first and released afterwards in recording
        // order. The count of 1 left to each is the test's handle.
        EXPECT_THAT(log().take(), ElementsAre("C.undo", "B.undo", "B-1", "C-1"));
    }
    EXPECT_EQ(history.GetNextUndoCommand(), nullptr);
    EXPECT_EQ(history.GetNextRedoCommand(), nullptr);  // as B's recording left it
    // Recording B had released the redo entry of A. Cancelling takes back the group but does not
    // restore that entry.
    EXPECT_EQ(a->refs(), 1);
}

// Recording a command discards the redo stack; opening a group does not. A group cancelled while
// empty therefore leaves A ready to be redone.
TEST_F(ScopeTest, CancelledGroupWithNothingRecordedKeepsTheRedoStack) {
    ProbeCommand* a = execute("A");
    history.Undo();
    {
        ComplexCommandScope group(&history, "G");
        group.Cancel();
    }
    EXPECT_EQ(history.GetNextRedoCommand(), a);
    EXPECT_EQ(history.GetNextUndoCommand(), nullptr);
}

TEST_F(ScopeTest, CancelledNestedGroupIsNoChildOfTheEnclosingOne) {
    ComplexCommandScope outer(&history, "Outer");
    execute("A");
    {
        ComplexCommandScope inner(&history, "Inner");
        execute("B");
        // Refused because Inner is on top. Outer stays open and usable, as its successful Close()
        // further down shows.
        EXPECT_FALSE(outer.Cancel());  // not the innermost: nothing happens
        EXPECT_TRUE(inner.Cancel());
    }
    // A alone is left: the cancelled Inner was removed from the list of Outer and took B with it.
    EXPECT_EQ(kest::fwk::CInternalCommandUnlock::GetCommandList(outer.GetComplex()).size(), 1u);
    EXPECT_TRUE(outer.Close());
    EXPECT_FALSE(outer.Close());
}

TEST_F(ScopeTest, CancelDiscardsAPointSavedInsideTheGroup) {
    // The saved state holds the group's edits, which the cancel undoes: the document
    // must not look saved afterwards, whether or not the group had an undo entry.
    struct Case {
        bool nested;
        // The events expected from the cancel alone, in order.
        std::vector<std::string> told;
    };
    // An outermost group has an undo entry, so removing it changes the stack and is told before
    // the clean flip. A nested group is merely a child of Outer; the stacks stay as they are and
    // the flip is the one event.
    const std::vector<Case> cases = {
        {false, {"changed u=- r=- clean=0", "clean=0"}},
        {true, {"clean=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nested ? "nested" : "outermost");
        std::unique_ptr<ComplexCommandScope> outer;
        // Held by pointer so that Outer can exist in one case, span the inner block, and be closed
        // at a chosen point.
        if (c.nested) outer.reset(new ComplexCommandScope(&history, "Outer"));
        {
            ComplexCommandScope group(&history, "G");
            execute("A");
            history.SetClean();
            // Discards the events of recording A and of the save, leaving those of the cancel.
            observer.take();
            EXPECT_TRUE(group.Cancel());
            EXPECT_FALSE(history.IsClean());
            EXPECT_EQ(observer.take(), c.told);
        }
        // Closes Outer, if there is one, before the stack is cleared, so that the next case starts
        // with no open group.
        outer.reset();
        history.ClearUndoStack();
    }
}

TEST_F(ScopeTest, WorksOnAPlainManagerAndIsInactiveWithoutOne) {
    CBaseCommandManager plain;
    {
        ComplexCommandScope group(&plain, "G");
        ProbeCommand* a = make("A");
        plain.ExecuteCommand(a, true);
        EXPECT_EQ(a->refs(), 2);
    }
    EXPECT_EQ(plain.GetComplexStackCount(), 0u);
    // The plain manager kept no entry when the group closed, so the count falls from 2 to 1. The
    // probe is fetched from the list because its local pointer ended with the block.
    EXPECT_EQ(static_cast<ProbeCommand*>(commands.back().get())->refs(), 1);

    // Without a manager the scope opens nothing: its queries answer false or null, and cancelling
    // is refused instead of failing.
    ComplexCommandScope none(nullptr, "G");
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.GetComplex(), nullptr);
    EXPECT_FALSE(none.Cancel());
}

TEST_F(ScopeTest, ASinkThrowingOutOfTheCloseLeavesTheGroupAndTheScopeOpen) {
    struct ThrowingOnClose : probe::MockSink {
        // How many of the coming close notifications throw; each throw uses one up, so a retry
        // succeeds after a value of 1.
        int throwsLeft = 0;
        void OnCloseComplex(CBaseCommand*, size_t) override {
            if (throwsLeft > 0) {
                --throwsLeft;
                throw std::runtime_error("sink refused the close");
            }
        }
    };
    ::testing::NiceMock<ThrowingOnClose> sink;
    history.RegisterSink(&sink);
    {
        ComplexCommandScope group(&history, "G");
        execute("A");
        sink.throwsLeft = 1;
        // An explicit Close() passes the sink's exception on to the caller. The group remains on
        // top of the manager's stack and the scope still owns it, which is what makes the second
        // attempt possible.
        EXPECT_THROW(group.Close(), std::runtime_error);
        EXPECT_TRUE(group.IsOpen());
        EXPECT_EQ(history.GetTopComplex(), group.GetComplex());
        EXPECT_TRUE(group.Close());  // tried again, it closes
    }
    {
        ComplexCommandScope group(&history, "H");
        sink.throwsLeft = 1;
    }  // the destructor swallows the sink's exception: no terminate
    // The failed close left H open with no scope to own it, so it has to be closed by hand. The
    // one throw is used up, so this close goes through.
    EXPECT_EQ(history.GetComplexStackCount(), 1u);
    history.CloseComplex();
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
    history.UnregisterSink(&sink);
}

using FunctionCommandTest = probe::ProbeTest;

TEST_F(FunctionCommandTest, RunsItsCallablesAndDiesWithItsLastReference) {
    // Declared outside the block because the callables hold it by reference and so must not
    // outlive it.
    int value = 0;
    std::shared_ptr<int> capture = std::make_shared<int>(0);
    std::weak_ptr<int> captured = capture;
    {
        CHistoryUndoManager history;
        RefCountedAutoPtr<ICommand> set = MakeFunctionCommand(
            "Set",
            [&value, capture] {
                value = 42;
                return true;
            },
            [&value] {
                value = 0;
                return true;
            });
        // From here on the copy captured by the first callable is the sole owner of the integer,
        // so the weak pointer tells whether the command still exists.
        capture.reset();
        EXPECT_STREQ(set->GetName(), "Set");
        EXPECT_TRUE(history.ExecuteCommand(set, true));
        EXPECT_EQ(value, 42);
        EXPECT_TRUE(history.Undo());
        EXPECT_EQ(value, 0);
        // After the undo the command is still held, both by the handle and by its redo entry.
        EXPECT_FALSE(captured.expired());
    }
    EXPECT_TRUE(captured.expired());  // the handle and the redo entry both released it

    // A callable that returns false makes the execution fail, and a failed command gets no undo
    // entry even when recording was asked for.
    RefCountedAutoPtr<ICommand> refuses = MakeFunctionCommand(
        "No", [] { return false; }, [] { return true; });
    CHistoryUndoManager history;
    EXPECT_FALSE(history.ExecuteCommand(refuses, true));
    EXPECT_EQ(history.GetNextUndoCommand(), nullptr);
}

}  // namespace
