// The undo manager's history: one command manager inside, recording into the
// undo stack, trimming, clearing, copying and destruction.
#include "support/mock_sink.h"
#include "support/probe.h"
#include "support/undo_fixture.h"

#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManager;
using kest::fwk::IUndoManager;
using probe::log;
using probe::MockSink;
using probe::Peek;
using probe::ProbeCommand;
using probe::RawProbe;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::StrictMock;

using UndoManagerTest = probe::UndoTest;

// An exact, linear search. SetUndoDepthTest uses it to work out a reference count: a name found in
// an expected stack means 2, a missing one 1.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

/// Counts what reaches its overrides of two ICommandManager operations.
class OverridingManager : public Peek<CBaseUndoManager> {
public:
    // Defers to the base, so the command really runs and is recorded. The qualified call keeps it
    // from dispatching back here.
    bool ExecuteCommand(ICommand* command, bool record) override {
        ++executeCalls;
        return CBaseUndoManager::ExecuteCommand(command, record);
    }
    // Recording asks for this count too, so the total includes more than the test's direct calls
    // unless it is reset first.
    size_t GetComplexStackCount() override {
        ++countCalls;
        return CBaseUndoManager::GetComplexStackCount();
    }
    int executeCalls = 0;
    int countCalls = 0;
};

TEST_F(UndoManagerTest, BothBasePathsReachOneCommandManagerAndItsOverrides) {
    OverridingManager history;
    // Each pointer reaches ICommandManager through a different base. They can compare equal only
    // if both bases share one ICommandManager subobject; two separate subobjects would have
    // different addresses.
    ICommandManager* viaUndo = static_cast<IUndoManager*>(&history);
    ICommandManager* viaBase = static_cast<CBaseCommandManager*>(&history);
    EXPECT_EQ(viaUndo, viaBase);

    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    EXPECT_TRUE(viaUndo->ExecuteCommand(a, true));
    EXPECT_TRUE(viaBase->ExecuteCommand(b, true));
    EXPECT_EQ(history.executeCalls, 2);
    // The two recordings above may have asked for the count themselves. Starting again from 0
    // makes the 2 expected below stand for the two direct calls alone.
    history.countCalls = 0;
    EXPECT_EQ(viaUndo->GetComplexStackCount(), 0u);
    EXPECT_EQ(viaBase->GetComplexStackCount(), 0u);
    EXPECT_EQ(history.countCalls, 2);
    // Stacks read newest first. In the events, the number after + or - is the reference count once
    // the change is made: "A+2" is the test's own reference plus that of the undo entry. The
    // action runs before the reference is taken.
    checkState("both recorded", history, {{"B", "A"}, {}, {{a, 2}, {b, 2}}, {"A.do", "A+2", "B.do", "B+2"}});
}

TEST_F(UndoManagerTest, RecordingStacksNewestFirstAndRecordsNothingElse) {
    Peek<CBaseUndoManager> history;
    StrictMock<MockSink> sink;
    history.RegisterSink(&sink);
    ProbeCommand* a = command("A");
    RawProbe* b = raw("B");
    ProbeCommand* c = command("C");
    ProbeCommand* failing = command("F");
    failing->setDo(probe::Outcome::Fail);
    checkState("new manager", history, {{}, {}, {{a, 1}, {b, 1}, {c, 1}, {failing, 1}}, {}});

    // The null group and depth 0 mean that nothing was open. The mock is strict, so a fourth
    // recording or a call of another kind fails the test.
    EXPECT_CALL(sink, OnAddCommand(_, nullptr, 0u)).Times(3);
    EXPECT_TRUE(history.ExecuteCommand(a, true));
    EXPECT_TRUE(history.ExecuteCommand(b, true));
    // A second recording of the same command is not merged with the first: A gets another entry
    // with another reference, 1 for the test and 2 for the entries.
    EXPECT_TRUE(history.ExecuteCommand(a, true));
    checkState(
        "A, B, A recorded", history,
        {{"A", "B", "A"}, {}, {{a, 3}, {b, 2}, {c, 1}, {failing, 1}}, {"A.do", "A+2", "B.do", "B+2", "A.do", "A+3"}});
    ::testing::Mock::VerifyAndClearExpectations(&sink);

    // The undone entry carries its reference to the redo stack, so A stays at 3 and the log shows
    // the action alone.
    ASSERT_TRUE(history.Undo());
    checkState("A undone", history, {{"B", "A"}, {"A"}, {{a, 3}, {b, 2}, {c, 1}, {failing, 1}}, {"A.undo"}});

    // Neither run may touch the stacks: C asks for no recording, and F asks for it but fails. Redo
    // keeps A, and the strict mock, whose expectations are used up, would object to being told of
    // either.
    EXPECT_TRUE(history.ExecuteCommand(c, false));
    EXPECT_FALSE(history.ExecuteCommand(failing, true));
    checkState("unrecorded and failed runs", history,
               {{"B", "A"}, {"A"}, {{a, 3}, {b, 2}, {c, 1}, {failing, 1}}, {"C.do", "F.do"}});

    // With the sink gone, a call to it would break the strict mock. The recording itself still
    // works, and empties the redo stack, which takes A from 3 to 2.
    history.UnregisterSink(&sink);
    EXPECT_TRUE(history.ExecuteCommand(c, true));
    checkState("C recorded with the sink gone", history,
               {{"C", "B", "A"}, {}, {{a, 2}, {b, 2}, {c, 2}, {failing, 1}}, {"C.do", "C+2", "A-2"}});
}

TEST_F(UndoManagerTest, SinksHearOfARecordingBeforeTheHistoryChanges) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    history.ExecuteCommand(a, true);
    // Leaves A on the redo stack, so that the sink can see whether it is emptied before or after
    // the notification.
    history.Undo();
    log().clear();

    StrictMock<MockSink> sink;
    history.RegisterSink(&sink);
    // Runs in the middle of the recording: B's action is done, but B has no entry yet and A can
    // still be redone. The note goes into the log the commands write to, which fixes its place
    // among their events.
    EXPECT_CALL(sink, OnAddCommand(b, nullptr, 0u)).WillOnce(Invoke([&](ICommand*, CBaseCommand*, size_t) {
        EXPECT_THAT(history.undoStack(), IsEmpty());
        EXPECT_THAT(probe::namesOf(history.redoStack()), ElementsAre("A"));
        log().record("told");
    }));
    history.ExecuteCommand(b, true);
    // "told" stands between the action and the new reference. B's entry then takes its reference
    // before the redo stack gives up A, whose count falls from 2 to 1.
    checkState("B recorded", history, {{"B"}, {}, {{a, 1}, {b, 2}}, {"B.do", "told", "B+2", "A-1"}});
    history.UnregisterSink(&sink);
}

TEST_F(UndoManagerTest, RecordingIntoAnOpenComplexCommandOnlyEmptiesTheRedoStack) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    ProbeCommand* group = command("G");
    history.ExecuteCommand(a, true);
    history.Undo();
    // The manager holds a reference to G while it is open, which is why G counts 2 below. Opening
    // it this way makes no undo entry.
    history.OpenComplexWithCommand(group, true, nullptr);
    log().clear();

    // B is held by G and not by the undo stack, so it gains one reference and both stacks end up
    // empty. The redo entry A is still dropped, as for a top-level recording.
    history.ExecuteCommand(b, true);
    checkState(
        "B recorded into G", history,
        {.refs = {{a, 1}, {b, 2}, {group, 2}}, .events = {"B.do", "B+2", "A-1"}, .complexCount = 1, .top = group});

    // Closing gives up the manager's reference, so G falls from 2 to 1. G lives on through the
    // test's reference and keeps its child, so B stays at 2.
    history.CloseComplex();
    checkState("G closed", history, {{}, {}, {{a, 1}, {b, 2}, {group, 1}}, {"G-1"}});
}

TEST_F(UndoManagerTest, TheUndoEntryTakesItsOwnReferenceWhateverAddRefSays) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    // AddCommand records without running the action, so no "A.do" is logged. The flag is false
    // here and true for B, yet both go from 1 to 2.
    history.AddCommand(a, false);
    history.AddCommand(b, true);
    checkState("recorded", history, {{"B", "A"}, {}, {{a, 2}, {b, 2}}, {"A+2", "B+2"}});
}

/// Reports a complex stack count of its own choosing, to show which count the
/// recording consults.
class MiscountingManager : public Peek<CBaseUndoManager> {
public:
    // Leaves the groups that are really open untouched, so the reported count and the real state
    // can be made to disagree.
    size_t GetComplexStackCount() override { return reported; }
    size_t reported = 0;
};

// The two inputs contradict each other on purpose: openGroup sets what is really open, reported
// sets what the override answers. The undo stack follows the second, while membership of G follows
// the first.
struct CountCase {
    const char* label;
    bool openGroup;
    size_t reported;  // what GetComplexStackCount answers while A is recorded
    std::vector<std::string> undo;
    int aRefs;
    std::vector<std::string> events;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing parameter,
// so it has to stay in the namespace of the type.
void PrintTo(const CountCase& each, std::ostream* out) { *out << each.label; }

class RecordingCountTest : public probe::UndoTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(RecordingCountTest, RecordingAsksTheVirtualComplexStackCount) {
    const CountCase& each = GetParam();
    MiscountingManager history;
    ProbeCommand* a = command("A");
    ProbeCommand* group = command("G");
    if (each.openGroup) {
        history.OpenComplexWithCommand(group, true, nullptr);
    }
    log().clear();
    // Set after G is opened, so the false count takes effect just for the recording of A.
    history.reported = each.reported;
    history.ExecuteCommand(a, true);
    // With G open and 0 reported, A is held twice, by G and by an undo entry: 1 + 2 = 3. With
    // nothing open and 1 reported, A runs but nothing holds it, so it stays at 1.
    checkState("A recorded", history,
               {.undo = each.undo,
                .refs = {{a, each.aRefs}, {group, each.openGroup ? 2 : 1}},
                .events = each.events,
                .complexCount = each.openGroup ? 1u : 0u,
                .top = each.openGroup ? group : nullptr});
    history.CloseComplex();
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingCountTest,
                         ::testing::Values(CountCase{.label = "NothingOpenOneReported",
                                                     .openGroup = false,
                                                     .reported = 1,
                                                     .undo = {},
                                                     .aRefs = 1,
                                                     .events = {"A.do"}},
                                           CountCase{.label = "OneOpenNoneReported",
                                                     .openGroup = true,
                                                     .reported = 0,
                                                     .undo = {"A"},
                                                     .aRefs = 3,
                                                     .events = {"A.do", "A+2", "A+3"}}),
                         probe::ByLabel());

/// A manager whose count of open complex commands may be forced to 0, with a sink
/// that runs `onAdd` at the first recording it is told of.
class PlacingManager : public Peek<CBaseUndoManager>, public kest::fwk::ICommandManagerSink {
public:
    // The manager is its own sink, so onAdd runs inside the manager's recording, before the entry
    // is placed.
    PlacingManager() { RegisterSink(this); }
    // A derived destructor's body runs before its bases are destroyed, so the manager can still
    // take the sink off its list here.
    ~PlacingManager() override { UnregisterSink(this); }
    // Hides open groups from the recording without closing them. While countNone is set, no caller
    // of this method can see them either.
    size_t GetComplexStackCount() override { return countNone ? 0 : CBaseUndoManager::GetComplexStackCount(); }
    void OnOpenComplex(CBaseCommand*, size_t) override {}
    void OnCloseComplex(CBaseCommand*, size_t) override {}
    // The callback is moved out before it runs. A recording it causes then finds onAdd empty and
    // does not run it again, and the local copy stays alive throughout the call.
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override {
        std::function<void()> once;
        once.swap(onAdd);
        if (once) once();
    }

    bool countNone = false;
    std::function<void()> onAdd;
};

struct PlacementCase {
    const char* label = "";
    /// Before A: B recorded, then G created and left open.
    bool recordB = false;
    // Creates G before A's recording starts, so its entry is older than A's.
    bool openG = false;
    // Makes the recording of A count as top-level even though G is open.
    bool countNone = false;
    /// What the sink does while A is recorded: 'C' creates G, 'O' reopens B alone.
    char sinkDoes = '-';
    // The expected undo stack, newest first.
    std::vector<std::string> undo = {};
};

void PrintTo(const PlacementCase& each, std::ostream* out) { *out << each.label; }

class EntryPlacementTest : public probe::UndoTest, public ::testing::WithParamInterface<PlacementCase> {};

// A top-level recording's entry goes below a group's entry only when a sink made
// that entry during the recording: then the group is newer than the command.
TEST_P(EntryPlacementTest, ARecordingsEntryGoesBelowOnlyAGroupASinkOpenedMeanwhile) {
    const PlacementCase& each = GetParam();
    PlacingManager history;
    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    // Puts an entry at the front of the stack, which the sink may later reopen or cover with a
    // group.
    if (each.recordB) history.ExecuteCommand(b, true);
    if (each.openG) history.CreateComplex("G", nullptr);
    // Switched on after the setup, so B and G are recorded with the true count.
    history.countNone = each.countNone;
    // CreateComplex makes an undo entry at once. It happens during A's recording, so G is already
    // at the front when A is placed, and A goes below it: {"G", "A"}.
    if (each.sinkDoes == 'C') history.onAdd = [&] { history.CreateComplex("G", nullptr); };
    // Reopening B makes no new entry. B is open and at the front but older than A, so A goes above
    // it: {"A", "B"}.
    if (each.sinkDoes == 'O') history.onAdd = [&] { history.OpenComplexWithCommand(b, false, nullptr); };

    history.ExecuteCommand(a, true);
    EXPECT_THAT(probe::namesOf(history.undoStack()), ElementsAreArray(each.undo));
    // The loop below needs the true count. If 0 were still forced, it would end at once and leave
    // G open.
    history.countNone = false;
    while (history.GetComplexStackCount() > 0) history.CloseComplex();
}

// In the third case G is at the front and open, yet it was there before A's recording began, so A
// goes on top. Being an open group at the front is therefore not enough to push an entry below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryPlacementTest,
    ::testing::Values(
        PlacementCase{.label = "SinkCreatesAGroup", .sinkDoes = 'C', .undo = {"G", "A"}},
        PlacementCase{
            .label = "SinkCreatesAGroupOverAnEntry", .recordB = true, .sinkDoes = 'C', .undo = {"G", "A", "B"}},
        PlacementCase{.label = "GroupOpenBeforeCountedAsNone", .openG = true, .countNone = true, .undo = {"A", "G"}},
        PlacementCase{.label = "SinkReopensTheFrontEntry", .recordB = true, .sinkDoes = 'O', .undo = {"A", "B"}}),
    probe::ByLabel());

// Both stacks are listed front first, and the events hold just the releases caused by setting the
// depth.
struct DepthCase {
    const char* label;
    int depth;
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    std::vector<std::string> events;
};

void PrintTo(const DepthCase& each, std::ostream* out) { *out << each.label; }

class SetUndoDepthTest : public probe::UndoTest, public ::testing::WithParamInterface<DepthCase> {};

// Five entries A..E on the undo stack, F on the redo stack.
TEST_P(SetUndoDepthTest, SetUndoDepthTrimsTheOldestEntriesAndStoresTheDepth) {
    const DepthCase& each = GetParam();
    Peek<CBaseUndoManager> history;
    std::vector<std::pair<ICommand*, int>> refs;
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
        ProbeCommand* recorded = command(name);
        history.ExecuteCommand(recorded, true);
        // An entry that survives in either stack keeps its reference beside the test's own, which
        // makes 2. A trimmed one leaves the test's alone.
        const bool kept = contains(each.undo, name) || contains(each.redo, name);
        refs.emplace_back(recorded, kept ? 2 : 1);
    }
    // Moves F, the last one recorded, to the redo stack and leaves E at the front of the undo
    // stack.
    history.Undo();
    log().clear();

    history.SetUndoDepth(each.depth);
    checkState("depth set", history,
               {.undo = each.undo, .redo = each.redo, .refs = refs, .events = each.events, .depth = each.depth});
}

// The undo stack when nothing is trimmed, newest first.
const std::vector<std::string> kAllFive = {"E", "D", "C", "B", "A"};

// The depth counts undo entries alone: depth 1 keeps E, and F stays redoable. Trimming releases
// from the oldest, so depth 3 gives "A-1", "B-1". Negative values trim nothing and are stored as
// given. Zero clears both stacks instead, front to back, so E goes first and F last.
INSTANTIATE_TEST_SUITE_P(Depths, SetUndoDepthTest,
                         ::testing::Values(DepthCase{"One", 1, {"E"}, {"F"}, {"A-1", "B-1", "C-1", "D-1"}},
                                           DepthCase{"Two", 2, {"E", "D"}, {"F"}, {"A-1", "B-1", "C-1"}},
                                           DepthCase{"Three", 3, {"E", "D", "C"}, {"F"}, {"A-1", "B-1"}},
                                           DepthCase{"Four", 4, {"E", "D", "C", "B"}, {"F"}, {"A-1"}},
                                           DepthCase{"AsManyAsThereAre", 5, kAllFive, {"F"}, {}},
                                           DepthCase{"MoreThanThereAre", 9, kAllFive, {"F"}, {}},
                                           DepthCase{"NoLimit", -1, kAllFive, {"F"}, {}},
                                           DepthCase{"OtherNegative", -2, kAllFive, {"F"}, {}},
                                           DepthCase{"MostNegative", INT_MIN, kAllFive, {"F"}, {}},
                                           DepthCase{"Zero", 0, {}, {}, {"E-1", "D-1", "C-1", "B-1", "A-1", "F-1"}}),
                         probe::ByLabel());

/// Counts the calls of ClearUndoStack and clears nothing.
class KeepingManager : public Peek<CBaseUndoManager> {
public:
    void ClearUndoStack() override { ++clearCalls; }
    int clearCalls = 0;
};

TEST_F(UndoManagerTest, DepthZeroClearsThroughTheVirtualClearUndoStack) {
    KeepingManager history;
    ProbeCommand* a = command("A");
    ProbeCommand* b = command("B");
    history.ExecuteCommand(a, true);
    history.ExecuteCommand(b, true);
    history.Undo();
    log().clear();

    // Goes through the override, which clears nothing. B still being redoable and both counts
    // staying at 2 show that no other trimming takes place, while the depth is stored as 0 all the
    // same.
    history.SetUndoDepth(0);
    EXPECT_EQ(history.clearCalls, 1);
    checkState("depth 0", history, {.undo = {"A"}, .redo = {"B"}, .refs = {{a, 2}, {b, 2}}, .depth = 0});
}

TEST_F(UndoManagerTest, RecordingAppliesNoDepth) {
    Peek<CBaseUndoManager> history;
    std::vector<std::pair<ICommand*, int>> refs;
    for (const char* name : {"A", "B"}) {
        ProbeCommand* each = command(name);
        history.ExecuteCommand(each, true);
        refs.emplace_back(each, 2);
    }
    // Exactly two entries are there, so nothing is trimmed yet.
    history.SetUndoDepth(2);
    // Takes the stack past its depth. Were it applied while recording, A, B and C would be trimmed
    // and drop to 1, but the check expects 2 for all five.
    for (const char* name : {"C", "D", "E"}) {
        ProbeCommand* each = command(name);
        history.ExecuteCommand(each, true);
        refs.emplace_back(each, 2);
    }
    log().clear();
    checkState("five recorded under depth 2", history, {.undo = {"E", "D", "C", "B", "A"}, .refs = refs, .depth = 2});
}

TEST_F(UndoManagerTest, CopiesTakeAReferenceForEveryEntry) {
    ProbeCommand* a = command("A");
    RawProbe* b = raw("B");
    ProbeCommand* c = command("C");
    Peek<CBaseUndoManager> source;
    source.ExecuteCommand(a, true);
    source.ExecuteCommand(b, true);
    source.ExecuteCommand(a, true);
    source.ExecuteCommand(c, true);
    source.Undo();
    // Far above the three undo entries, so it trims nothing; it is there to show that the depth is
    // copied too.
    source.SetUndoDepth(7);
    log().clear();
    {
        // A starts at 3, from the test and two source entries. The copy goes through the undo
        // stack front to back, A, B, A, then the redo stack, which takes A to 4 and then 5. No
        // action runs.
        Peek<CBaseUndoManager> copy(source);
        checkState("copy", copy,
                   {.undo = {"A", "B", "A"},
                    .redo = {"C"},
                    .refs = {{a, 5}, {b, 3}, {c, 3}},
                    .events = {"A+4", "B+3", "A+5", "C+3"},
                    .depth = 7});
        checkState("source after the copy", source,
                   {.undo = {"A", "B", "A"}, .redo = {"C"}, .refs = {{a, 5}, {b, 3}, {c, 3}}, .depth = 7});
    }
    // The copy gives back just its own references, undo stack first, so the source keeps its
    // entries.
    EXPECT_THAT(log().take(), ElementsAre("A-4", "B-2", "A-3", "C-2"));

    Peek<CBaseUndoManager> target;
    ProbeCommand* d = command("D");
    ProbeCommand* e = command("E");
    // After two undos the target holds D to undo and E, A to redo, so the assignment has something
    // to release in both stacks.
    target.ExecuteCommand(d, true);
    target.ExecuteCommand(e, true);
    target.ExecuteCommand(a, true);
    target.Undo();
    target.Undo();
    log().clear();
    // Each stack is emptied and then refilled, undo before redo. A starts at 4, as the target's
    // redo stack holds it too, rises to 5 and 6 with the new undo entries, and falls to 5 when the
    // old redo entry goes.
    target = source;
    checkState("assigned", target,
               {.undo = {"A", "B", "A"},
                .redo = {"C"},
                .refs = {{a, 5}, {b, 3}, {c, 3}, {d, 1}, {e, 1}},
                .events = {"D-1", "A+5", "B+3", "A+6", "E-1", "A-5", "C+3"},
                .depth = 7});

    Peek<CBaseUndoManager>& sameTarget = target;
    // No events are expected. Emptying a stack before refilling it, as the assignment above does,
    // would lose the entries if source and target were the same object.
    target = sameTarget;
    checkState("assigned to itself", target,
               {.undo = {"A", "B", "A"}, .redo = {"C"}, .refs = {{a, 5}, {b, 3}, {c, 3}, {d, 1}, {e, 1}}, .depth = 7});
}

TEST_F(UndoManagerTest, DestructionReleasesTheUndoStackThenTheRedoStackFrontToBack) {
    ProbeCommand* a = command("A");
    RawProbe* b = raw("B");
    ProbeCommand* c = command("C");
    {
        Peek<CBaseUndoManager> history;
        // The vector names its element type because the probes have different types. A and B are
        // recorded twice, so after two undos each stands in both stacks.
        for (ICommand* each : std::vector<ICommand*>{a, b, c, a, b}) {
            history.ExecuteCommand(each, true);
        }
        history.Undo();
        history.Undo();
        log().clear();
        checkState("before destruction", history, {{"C", "B", "A"}, {"A", "B"}, {{a, 3}, {b, 3}, {c, 2}}, {}});
    }
    // C, B, A come from the undo stack and A, B from the redo stack. Each command ends at 1, the
    // test's own reference.
    EXPECT_THAT(log().take(), ElementsAre("C-1", "B-2", "A-2", "A-1", "B-1"));
}

}  // namespace
