// The change records a history manager hands its change observers: one batch per
// public call, each edit as it was made, every command alive while it is told.
#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::ComplexCommandScope;
using kest::fwk::HistoryChange;
using kest::fwk::HistoryChangeKind;
using kest::fwk::ICommand;
using kest::fwk::IEffectReport;
using kest::fwk::IHistoryChangeObserver;
using kest::fwk::IMergeableCommand;
using kest::fwk::MergeResult;

/// Merges into itself when asked to, reports a no-op when told to, fails its undo on demand.
class Step : public CBaseCommand, public IMergeableCommand, public IEffectReport {
public:
    // The three flags start out false, giving a command that succeeds both ways, refuses merges
    // and counts as a real change. Cases switch them on the returned pointer.
    explicit Step(const char* name) : CBaseCommand(name) {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return !failUndo; }
    // The manager asks the entry already recorded, so the flag belongs on the earlier command:
    // with it set on a, running b leaves a as the entry.
    MergeResult MergeWith(ICommand*) override { return merges ? MergeResult::kMerged : MergeResult::kRefused; }
    bool ChangedNothing() override { return noOp; }

    bool merges = false;
    // The moment it is set decides the outcome: before execution the command is never recorded,
    // after recording the entry leaves on its next undo.
    bool noOp = false;
    bool failUndo = false;
};

// Gives the short words the expected batches are written in; changing one here breaks each string
// that uses it.
const char* nameOf(HistoryChangeKind kind) {
    switch (kind) {
    case HistoryChangeKind::kRecorded: return "recorded";
    case HistoryChangeKind::kMerged: return "merged";
    case HistoryChangeKind::kAnnulled: return "annulled";
    case HistoryChangeKind::kDroppedNoOp: return "dropped";
    case HistoryChangeKind::kUndone: return "undone";
    case HistoryChangeKind::kRedone: return "redone";
    case HistoryChangeKind::kStepFailed: return "failed";
    case HistoryChangeKind::kNoOpRemoved: return "no-op";
    case HistoryChangeKind::kTrimmed: return "trimmed";
    case HistoryChangeKind::kRedoTrimmed: return "redo-trimmed";
    case HistoryChangeKind::kRedoDiscarded: return "redo-discarded";
    case HistoryChangeKind::kCleared: return "cleared";
    case HistoryChangeKind::kGroupOpened: return "opened";
    case HistoryChangeKind::kGroupClosed: return "closed";
    case HistoryChangeKind::kGroupTakenBack: return "taken-back";
    case HistoryChangeKind::kGroupCancelled: return "cancelled";
    case HistoryChangeKind::kSaved: return "saved";
    case HistoryChangeKind::kAssigned: return "assigned";
    case HistoryChangeKind::kRecordsLost: return "lost";
    case HistoryChangeKind::kDepthSet: return "depth";
    case HistoryChangeKind::kBudgetSet: return "budget";
    case HistoryChangeKind::kTakenIn: return "taken-in";
    case HistoryChangeKind::kBranched: return "branched";
    case HistoryChangeKind::kBranchSelected: return "selected";
    case HistoryChangeKind::kBranchDropped: return "branch-dropped";
    case HistoryChangeKind::kLinkedPartJoined: return "joined";
    case HistoryChangeKind::kBranchingSet: return "branching";
    }
    // Reached only for a value without a case above. Leaving out a default lets compilers warn
    // when an enumerator is not handled.
    return "?";
}

/// Writes each batch as "kind name@position[ #count], ..." (reading the command's name,
/// so that a released one shows under the sanitizers), and calls back once.
class ChangeLogger : public IHistoryChangeObserver {
public:
    // Turns one call into one string, so the number of strings equals the number of batches. The
    // text is built during the call and no command pointer is kept.
    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
        EXPECT_NE(count, 0u);
        std::string batch;
        for (size_t i = 0; i < count; ++i) {
            const HistoryChange& change = changes[i];
            // A null command leaves the name empty and a zero count leaves out the '#' part: a
            // save after one entry reads "saved @1", while a child recorded into a group reads
            // "recorded x@1 #1".
            batch += std::string(batch.empty() ? "" : ", ") + nameOf(change.kind) + " " +
                     (change.command ? change.command->GetName() : "") + "@" + std::to_string(change.position) +
                     (change.count ? " #" + std::to_string(change.count) : "");
        }
        // Stored before the callback runs, so the batch is kept even when the callback throws, and
        // a batch caused by the callback lands after it.
        batches.push_back(batch);
        if (onTold) {
            // Moved out and reset before the call, because the callback may edit the history and
            // bring a further batch here; the callback must not run again for that one. The
            // explicit null is needed since a moved-from std::function has an unspecified state.
            std::function<void()> once = std::move(onTold);
            onTold = nullptr;
            once();
        }
    }
    // Hands over what was collected and leaves the logger empty, so each check sees only the
    // batches since the previous take.
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(batches);
        return taken;
    }

    std::vector<std::string> batches;
    std::function<void()> onTold;
};

// Shared by the table-driven cases and the single tests. It owns the creation reference of each
// step made through make, and its teardown turns a leaked or surplus reference into a failure.
class ChangeRecordTest : public ::testing::Test {
protected:
    void SetUp() override { history.RegisterChangeObserver(&logger); }
    void TearDown() override {
        // Comes first so that the closing and clearing below are not logged. It is also needed
        // because logger is declared after history and is destroyed before it.
        history.UnregisterChangeObserver(&logger);
        while (history.GetComplexStackCount() > 0) {
            history.CloseComplex();
        }
        history.ClearUndoStack();
        for (Step* step : steps) {
            // Release returns the count left. Zero means the fixture held the last reference, so
            // neither the history nor a change record still keeps the step.
            EXPECT_EQ(step->Release(), 0) << "every reference a record held was given back";
        }
    }
    // The step stays valid until teardown even if the history trims, drops or discards it, so a
    // test may keep using the pointer. The caller must not release it.
    Step* make(const char* name) {
        steps.push_back(new Step(name));
        return steps.back();
    }
    // For recordings expected to succeed. The step is returned so that a case can set a flag on it
    // after it was recorded.
    Step* run(const char* name) {
        Step* step = make(name);
        EXPECT_TRUE(history.ExecuteCommand(step, true));
        return step;
    }

    CHistoryUndoManager history;
    ChangeLogger logger;
    std::vector<Step*> steps;
};

// Declared ahead because the two types need each other: the case's callbacks take the fixture, and
// the fixture is parameterised with the case.
class ChangeRecordsTest;

// Only the batches told during operation are compared. A null setUp means the case starts from an
// empty history.
struct ChangeCase {
    const char* label;
    std::function<void(ChangeRecordsTest&)> setUp;
    std::function<void(ChangeRecordsTest&)> operation;
    std::vector<std::string> batches;
};

// The callbacks in the table are lambdas outside the class, so the protected helpers and the
// history are made public here.
class ChangeRecordsTest : public ChangeRecordTest, public ::testing::WithParamInterface<ChangeCase> {
public:
    using ChangeRecordTest::make;
    using ChangeRecordTest::run;
    CHistoryUndoManager& manager() { return history; }
};

TEST_P(ChangeRecordsTest, EachEditAsItWasMade) {
    if (GetParam().setUp) {
        GetParam().setUp(*this);
    }
    // Throws away what the preparation was told.
    logger.take();
    GetParam().operation(*this);
    EXPECT_EQ(logger.take(), GetParam().batches);
}

using T = ChangeRecordsTest;

// In the expected strings an entry's position counts from 0 at the oldest one. One string stands
// for one batch, and records within a batch are separated by commas in the order they were made.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ChangeRecordsTest,
    ::testing::Values(ChangeCase{"Recording", nullptr, [](T& host) { host.run("a"); }, {"recorded a@0"}},
                      ChangeCase{"UndoAndRedo",
                                 [](T& host) { host.run("a"); },
                                 [](T& host) {
                                     // Two public calls, so two batches, both naming the same
                                     // position: the redo puts a back where the undo took it from.
                                     host.manager().Undo();
                                     host.manager().Redo();
                                 },
                                 {"undone a@0", "redone a@0"}},
                      ChangeCase{"RecordingDiscardsTheRedoStack",
                                 [](T& host) {
                                     host.run("a");
                                     host.run("b");
                                     // Leaves two redo entries. Recording c then drops both, told
                                     // as one nameless record with count 2 in the same batch as
                                     // the recording.
                                     host.manager().UndoSteps(2);
                                 },
                                 [](T& host) { host.run("c"); },
                                 {"recorded c@0, redo-discarded @0 #2"}},
                      ChangeCase{"UndoStepsIsOneBatch",
                                 [](T& host) {
                                     // The newest entry is undone first, so b at 1 is told before
                                     // a at 0.
                                     host.run("a");
                                     host.run("b");
                                 },
                                 [](T& host) { host.manager().UndoSteps(2); },
                                 {"undone b@1, undone a@0"}},
                      ChangeCase{"DepthTrims",
                                 [](T& host) { host.manager().SetUndoDepth(1); },
                                 [](T& host) {
                                     // With a depth of 1, a fits. Recording b at position 1 makes
                                     // two entries, so the oldest at position 0 leaves; b's
                                     // position is the one it had before the trim.
                                     host.run("a");
                                     host.run("b");
                                 },
                                 {"recorded a@0", "recorded b@1, trimmed a@0"}},
                      ChangeCase{"DepthTrimsTheFarthestRedo",
                                 [](T& host) {
                                     host.run("a");
                                     host.run("b");
                                     // Both entries are now on the redo side, a next and b after
                                     // it. A depth of 1 keeps the nearer a and trims b.
                                     host.manager().UndoSteps(2);
                                 },
                                 [](T& host) { host.manager().SetUndoDepth(1); },
                                 {"depth @0 #1, redo-trimmed b@1"}},
                      ChangeCase{"LimitsAreToldWhenSetEvenWhenNothingLeaves",
                                 nullptr,
                                 [](T& host) {
                                     host.manager().SetUndoDepth(3);
                                     // The count is a size_t, so -1 is told as its largest value,
                                     // which the expectation builds with the same conversion.
                                     host.manager().SetUndoDepth(-1);
                                     // The record carries both arguments: the first, 100, as its
                                     // count and the second, 2, as its position.
                                     host.manager().SetCostBudget(100, 2);
                                 },
                                 {"depth @0 #3", "depth @0 #" + std::to_string(static_cast<size_t>(-1)),
                                  "budget @2 #100"}},
                      ChangeCase{"LinkedPartOpensAsAGroupAndJoins",
                                 nullptr,
                                 [](T& host) {
                                     // Joining opens a group and marks it as joined within one
                                     // batch. The scope ends with the lambda, which closes the
                                     // group and gives the third batch.
                                     kest::fwk::LinkedActionScope link("l");
                                     link.Join(&host.manager());
                                     host.run("x");
                                 },
                                 {"opened l@0 #1, joined l@0", "recorded x@1 #1", "closed l@1 #1"}},
                      ChangeCase{"ALinkedCancelIsACancel",
                                 nullptr,
                                 [](T& host) {
                                     kest::fwk::LinkedActionScope link("l");
                                     link.Join(&host.manager());
                                     // Nothing was recorded into the group, yet it is told as
                                     // cancelled before it is taken back; an empty group that
                                     // merely closes is told as taken back alone.
                                     link.Cancel();
                                 },
                                 {"opened l@0 #1, joined l@0", "cancelled l@1 #1, taken-back l@0 #1"}},
                      ChangeCase{"Group",
                                 nullptr,
                                 [](T& host) {
                                     // The group closes when the lambda returns, before the test
                                     // takes the batches, so the closing is part of what is
                                     // compared.
                                     ComplexCommandScope group(&host.manager(), "g");
                                     host.run("x");
                                 },
                                 {"opened g@0 #1", "recorded x@1 #1", "closed g@1 #1"}},
                      ChangeCase{"AGroupTrimmedOnceItClosesIsToldClosedFirst",
                                 [](T& host) { host.manager().SetUndoDepth(0); },
                                 [](T& host) {
                                     // A depth of 0 does not touch the group while it is open.
                                     // Once closed it is an ordinary entry over the limit, so the
                                     // same batch tells it closed and then trimmed.
                                     ComplexCommandScope group(&host.manager(), "g");
                                     host.run("x");
                                 },
                                 {"opened g@0 #1", "recorded x@1 #1", "closed g@1 #1, trimmed g@0"}},
                      ChangeCase{"EmptyGroup",
                                 nullptr,
                                 [](T& host) { ComplexCommandScope group(&host.manager(), "g"); },
                                 {"opened g@0 #1", "taken-back g@0 #1"}},
                      ChangeCase{"Cancel",
                                 nullptr,
                                 [](T& host) {
                                     ComplexCommandScope group(&host.manager(), "g");
                                     host.run("x");
                                     // Cancelling tells the cancel and the removal in one batch.
                                     // The scope's end afterwards must add nothing more.
                                     group.Cancel();
                                 },
                                 {"opened g@0 #1", "recorded x@1 #1", "cancelled g@1 #1, taken-back g@0 #1"}},
                      ChangeCase{"Merge",
                                 [](T& host) { host.run("a")->merges = true; },
                                 [](T& host) { host.run("b"); },
                                 {"taken-in b@0, merged a@0"}},
                      ChangeCase{"NoOpDropped",
                                 nullptr,
                                 [](T& host) {
                                     // Made by hand because the flag has to be set before the
                                     // command is executed.
                                     Step* nothing = host.make("n");
                                     nothing->noOp = true;
                                     host.manager().ExecuteCommand(nothing, true);
                                 },
                                 {"dropped n@0"}},
                      ChangeCase{"NoOpLeavesOnUndo",
                                 [](T& host) { host.run("a"); },
                                 [](T& host) {
                                     // The entry is known to be the Step recorded in the
                                     // preparation, which makes the cast valid. It was recorded as
                                     // a real change, so it is undone first and then removed, both
                                     // within one batch.
                                     static_cast<Step*>(host.manager().GetNextUndoCommand())->noOp = true;
                                     host.manager().Undo();
                                 },
                                 {"undone a@0, no-op a@0"}},
                      ChangeCase{"FailedStep",
                                 [](T& host) { host.run("f")->failUndo = true; },
                                 [](T& host) { host.manager().Undo(); },
                                 {"failed f@0"}},
                      ChangeCase{"ClearAndSave",
                                 [](T& host) { host.run("a"); },
                                 [](T& host) {
                                     // The saved position is the number of entries that can be
                                     // undone, here 1. The clear tells that position along with
                                     // the number of entries it removed.
                                     host.manager().SetClean();
                                     host.manager().ClearUndoStack();
                                 },
                                 {"saved @1", "cleared @1 #1"}},
                      ChangeCase{"Assignment",
                                 [](T& host) { host.run("a"); },
                                 [](T& host) {
                                     CHistoryUndoManager other;
                                     // Assigning an empty history replaces everything at once: one
                                     // record at position 0 and none for the entry that went.
                                     host.manager() = other;
                                 },
                                 {"assigned @0"}},
                      ChangeCase{"BranchingIsToldBeforeTheBranchesItDrops",
                                 [](T& host) {
                                     // With branching on, recording b after undoing a keeps a as a
                                     // branch instead of discarding it, so there is something to
                                     // drop later.
                                     host.manager().SetBranching(true);
                                     host.run("a");
                                     host.manager().Undo();
                                     host.run("b");
                                 },
                                 [](T& host) {
                                     // Branching is already on, so this call tells nothing.
                                     // Switching it off is told with count 0, which is not
                                     // printed, followed by the dropped branch; switching it on
                                     // again is told as "#1".
                                     host.manager().SetBranching(true);
                                     host.manager().SetBranching(false);
                                     host.manager().SetBranching(true);
                                 },
                                 {"branching @0, branch-dropped a@0", "branching @0 #1"}},
                      ChangeCase{"NothingChangedNothingTold",
                                 [](T& host) { host.run("a"); },
                                 [](T& host) {
                                     // There is nothing to redo, and zero steps change nothing. No
                                     // batch may arrive, not even an empty one.
                                     host.manager().Redo();
                                     host.manager().UndoSteps(0);
                                 },
                                 {}}),
    [](const ::testing::TestParamInfo<ChangeCase>& each) { return std::string(each.param.label); });

// An observer's call is a door: what it edits comes in a further batch, once its own
// call returned; a trimmed command stays alive until every observer was told.
TEST_F(ChangeRecordTest, AnObserversEditIsToldInAFurtherBatch) {
    run("a");
    logger.take();
    // Set only after a was recorded and its batch taken, so the undo runs from within the telling
    // of b.
    logger.onTold = [&] { history.Undo(); };
    run("b");
    EXPECT_EQ(logger.take(), (std::vector<std::string>{"recorded b@1", "undone b@1"}));
}

TEST_F(ChangeRecordTest, AThrowingObserverLetsTheOthersHearAndTheCallerGetsItOnce) {
    ChangeLogger second;
    history.RegisterChangeObserver(&second);
    // The test relies on observers being told in address order: the lower one throws, and the
    // higher one must still hear the batch after it.
    ChangeLogger& low = &logger < &second ? logger : second;
    low.onTold = [] { throw std::runtime_error("observer"); };
    // Uses make because run would check a return value that never arrives once the exception
    // passes through.
    Step* a = make("a");
    EXPECT_THROW(history.ExecuteCommand(a, true), std::runtime_error);
    EXPECT_EQ(history.GetUndoCount(), 1u) << "the operation is complete";
    EXPECT_EQ(logger.take(), (std::vector<std::string>{"recorded a@0"}));
    EXPECT_EQ(second.take(), (std::vector<std::string>{"recorded a@0"}));
    // The second observer is local to the test and must be gone from the history before it is
    // destroyed.
    history.UnregisterChangeObserver(&second);
}

// A recording that a sink's exception ends stores its command all the same, and the
// records say so, after what the sink edited; when the sink's edit leaves the stacks
// unable to tell, the records are lost rather than told wrong.
TEST_F(ChangeRecordTest, ARecordingWhoseSinkThrowsIsToldAsStored) {
    // Throws once from the notification about an added command, after running an optional edit of
    // the history from inside that notification.
    struct ThrowingSink : kest::fwk::ICommandManagerSink {
        void OnOpenComplex(CBaseCommand*, size_t) override {}
        void OnCloseComplex(CBaseCommand*, size_t) override {}
        void OnAddCommand(ICommand*, CBaseCommand*, size_t) override {
            if (armed) {
                // Disarmed before the edit and the throw, so later notifications pass quietly.
                armed = false;
                if (edit) {
                    edit();
                }
                throw std::runtime_error("sink");
            }
        }
        bool armed = false;
        std::function<void()> edit;
    };
    // Names what the sink does to the history before throwing; the loop turns it into a callback,
    // since a local struct has no access to the fixture's history.
    enum class Edit { kNone, kSave, kUndo };
    struct Case {
        const char* label;
        bool intoGroup;
        Edit sinkEdits;
        std::vector<std::string> batches;
    };
    // Entry a sits at 0, so a plain b is at 1. With a group open at 1, its child b is at 2 and
    // carries count 1. When the sink undoes a in the middle of the recording, b's record is
    // replaced by a lost one.
    const Case cases[] = {
        {"an entry", false, Edit::kNone, {"recorded b@1"}},
        {"a group's child", true, Edit::kNone, {"recorded b@2 #1"}},
        {"an entry, the sink saving first", false, Edit::kSave, {"saved @1, recorded b@1"}},
        {"an entry, the sink undoing first", false, Edit::kUndo, {"undone a@0, lost @0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Recorded before the sink is registered, so only b meets the exception.
        run("a");
        if (c.intoGroup) {
            history.CreateComplex("g", nullptr);
        }
        ThrowingSink sink;
        sink.armed = true;
        if (c.sinkEdits == Edit::kSave) {
            sink.edit = [this] { history.SetClean(); };
        } else if (c.sinkEdits == Edit::kUndo) {
            sink.edit = [this] { history.Undo(); };
        }
        history.RegisterSink(&sink);
        // Drops the batches of the preparation, including the opened group, so only the failing
        // recording is compared.
        logger.take();
        Step* b = make("b");
        EXPECT_THROW(history.ExecuteCommand(b, true), std::runtime_error);
        history.UnregisterSink(&sink);
        EXPECT_EQ(logger.take(), c.batches);
        // Brings the history back to empty for the next row. An open group is closed first, then
        // the entries are cleared; the steps themselves live on until teardown.
        while (history.GetComplexStackCount() > 0) {
            history.CloseComplex();
        }
        history.ClearUndoStack();
    }
}

// Unregistering while told: the one removed is not called any more, whoever removes it,
// and the last one gone stops the records (the references they held are given back).
TEST_F(ChangeRecordTest, AnObserverRemovedWhileToldIsNotCalledAgain) {
    ChangeLogger second;
    history.RegisterChangeObserver(&second);
    // The lower address is taken to be told first. That gives low the chance to remove high before
    // high's turn comes.
    ChangeLogger& low = &logger < &second ? logger : second;
    ChangeLogger& high = &logger < &second ? second : logger;
    low.onTold = [&] {
        history.UnregisterChangeObserver(&high);
        // Removes itself from within its own call, which leaves the history without observers.
        history.UnregisterChangeObserver(&low);
    };
    run("a");
    EXPECT_EQ(low.take(), (std::vector<std::string>{"recorded a@0"}));
    EXPECT_TRUE(high.take().empty()) << "removed before its turn";
    // Nobody is registered any more, so this undo must reach neither logger.
    history.Undo();
    EXPECT_TRUE(logger.take().empty());
    EXPECT_TRUE(second.take().empty());
}

TEST_F(ChangeRecordTest, ATrimmedCommandIsAliveWhileTold) {
    history.SetUndoDepth(1);
    // Created directly instead of through make, as the fixture would otherwise hold a reference
    // and keep it alive by itself.
    Step* a = new Step("a");
    history.ExecuteCommand(a, true);
    a->Release();  // only the history holds it
    logger.take();
    // Pushes a over the depth of 1. The history gives up its entry, but the logger still reads a's
    // name, so the record itself must keep the command alive until the batch was told.
    run("b");
    EXPECT_EQ(logger.take(), (std::vector<std::string>{"recorded b@1, trimmed a@0"}));
}

TEST_F(ChangeRecordTest, NoRecordsKeptWithoutAnObserver) {
    // From here until the logger is registered again, edits go unrecorded.
    history.UnregisterChangeObserver(&logger);
    run("a");
    history.Undo();
    history.RegisterChangeObserver(&logger);
    // Only this call is told. The recording and the undo made without an observer must not be
    // delivered late, although the history itself carried them out.
    history.Redo();
    EXPECT_EQ(logger.take(), (std::vector<std::string>{"redone a@0"}));
}

}  // namespace
