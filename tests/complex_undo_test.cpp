// Complex commands under the undo manager: an outermost one made by CreateComplex
// is one history entry from its creation, an empty one takes its entry back, and
// nothing else the host opens or does meanwhile gets lost or released twice.
#include "support/mock_sink.h"
#include "support/probe.h"
#include "support/undo_fixture.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using probe::childrenOf;
using probe::log;
using probe::MockSink;
using probe::Peek;
using probe::ProbeCommand;
using probe::RawProbe;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::SaveArg;
using ::testing::StrictMock;

using ComplexUndoTest = probe::UndoTest;

// The reference counts show who holds a command. The test's own reference accounts for 1 on X, A
// and B, an undo or redo entry adds 1, a parent group adds 1, and a complex command has 1 more
// while it is open. Paste is therefore at 2 when created and at 1 once closed.
TEST_F(ComplexUndoTest, AnOutermostComplexCommandIsOneEntryFromItsCreation) {
    ProbeCommand* x = command("X");
    ProbeCommand* a = command("A");
    RawProbe* b = raw("B");
    {
        Peek<CBaseUndoManager> history;
        // X is executed and undone first to fill the redo stack: creating Paste must leave it
        // alone, and recording A must clear it.
        history.ExecuteCommand(x, true);
        history.Undo();
        // A strict mock fails the test on a mocked call that has no expectation, so the Undo and
        // Redo further down must not reach the sink either.
        StrictMock<MockSink> sink;
        history.RegisterSink(&sink);
        log().clear();

        CBaseCommand* paste = nullptr;
        bool outermost = false;
        InSequence inOrder;
        EXPECT_CALL(sink, OnOpenComplex(_, 0u)).WillOnce(SaveArg<0>(&paste));
        CBaseCommand* created = history.CreateComplex("Paste", &outermost);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created, paste);
        EXPECT_TRUE(outermost);
        watch(paste);
        checkState("created", history,
                   {.undo = {"Paste"},
                    .redo = {"X"},
                    .refs = {{x, 2}, {a, 1}, {b, 1}, {paste, 2}},
                    .complexCount = 1,
                    .top = paste});

        EXPECT_CALL(sink, OnAddCommand(a, paste, 1u));
        EXPECT_CALL(sink, OnAddCommand(b, paste, 1u));
        // A is done first, then held by Paste (A+2), and after that the redo stack lets go of X
        // (X-1). B finds nothing left there to release.
        history.ExecuteCommand(a, true);
        history.ExecuteCommand(b, true);
        checkState("A and B recorded", history,
                   {.undo = {"Paste"},
                    .refs = {{x, 1}, {a, 2}, {b, 2}, {paste, 2}},
                    .events = {"A.do", "A+2", "X-1", "B.do", "B+2"},
                    .complexCount = 1,
                    .top = paste});

        EXPECT_CALL(sink, OnCloseComplex(paste, 1u));
        history.CloseComplex();
        EXPECT_THAT(childrenOf(paste), ElementsAre(a, b));
        checkState("closed", history, {{"Paste"}, {}, {{x, 1}, {a, 2}, {b, 2}, {paste, 1}}, {}});

        // One Undo covers the whole group, last child first. Paste moves from one stack to the
        // other, so its count stays at 1.
        EXPECT_TRUE(history.Undo());
        checkState("undone", history, {{}, {"Paste"}, {{x, 1}, {a, 2}, {b, 2}, {paste, 1}}, {"B.undo", "A.undo"}});
        EXPECT_TRUE(history.Redo());
        checkState("redone", history, {{"Paste"}, {}, {{x, 1}, {a, 2}, {b, 2}, {paste, 1}}, {"A.do", "B.do"}});
        history.UnregisterSink(&sink);
    }
    // The history is gone by now, and with it the last reference to Paste, whose destruction
    // brings A and B back to the test's 1.
    EXPECT_THAT(log().take(), ElementsAre("p:Paste~", "A-1", "B-1"));
}

// If creating a complex command cleared the redo stack, one that is closed empty would have cost X
// for nothing. X stays at 2, the test's reference and the redo entry's.
TEST_F(ComplexUndoTest, ClosedEmptyItTakesBackItsEntryAndTheRedoStackSurvives) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* x = command("X");
    history.ExecuteCommand(x, true);
    history.Undo();
    StrictMock<MockSink> sink;
    history.RegisterSink(&sink);
    log().clear();

    EXPECT_CALL(sink, OnOpenComplex(_, 0u));
    CBaseCommand* empty = history.CreateComplex("Empty", nullptr);
    watch(empty);
    // This runs inside CloseComplex, and Empty is still alive although its entry is gone: "told"
    // is logged before "p:Empty~", so the last reference is released after the sink has been
    // called.
    EXPECT_CALL(sink, OnCloseComplex(empty, 1u)).WillOnce(Invoke([&](CBaseCommand*, size_t) {
        EXPECT_THAT(history.undoStack(), IsEmpty()) << "the entry goes before the sinks hear of the close";
        log().record("told");
    }));
    history.CloseComplex();
    checkState("closed empty", history, {{}, {"X"}, {{x, 2}}, {"told", "p:Empty~"}});
    history.UnregisterSink(&sink);
}

TEST_F(ComplexUndoTest, NestedComplexCommandsShareTheOutermostEntry) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* a = command("A");
    CBaseCommand* outer = history.CreateComplex("Outer", nullptr);
    watch(outer);
    bool outermost = true;
    CBaseCommand* inner = history.CreateComplex("Inner", &outermost);
    watch(inner);
    EXPECT_FALSE(outermost);
    history.ExecuteCommand(a, true);
    log().clear();
    // Inner is at 2, held by Outer and by being open, with no entry of its own. A is held by the
    // test and by Inner, since recording goes to the innermost open command.
    checkState("inner open", history,
               {.undo = {"Outer"}, .refs = {{a, 2}, {outer, 2}, {inner, 2}}, .complexCount = 2, .top = inner});

    history.CloseComplex();
    checkState("inner closed", history,
               {.undo = {"Outer"}, .refs = {{a, 2}, {outer, 2}, {inner, 1}}, .complexCount = 1, .top = outer});

    // An empty nested command has no entry to take back, so closing it must remove it from Outer
    // instead; otherwise Outer would be left with a second child after Inner.
    CBaseCommand* empty = history.CreateComplex("Empty", nullptr);
    watch(empty);
    history.CloseComplex();
    EXPECT_THAT(childrenOf(outer), ElementsAre(inner));
    checkState("empty nested one closed", history,
               {.undo = {"Outer"},
                .refs = {{a, 2}, {outer, 2}, {inner, 1}},
                .events = {"p:Empty~"},
                .complexCount = 1,
                .top = outer});

    history.CloseComplex();
    EXPECT_TRUE(history.Undo());
    checkState("outer closed and undone", history, {{}, {"Outer"}, {{a, 2}, {outer, 1}, {inner, 1}}, {"A.undo"}});
}

// The test keeps its own reference to G, so closing takes G from 2 back to 1 without destroying
// it. A stays at 2 because G still holds it, yet the undo stack remains empty. Recording into G
// clears the redo stack all the same, hence X-1.
TEST_F(ComplexUndoTest, AComplexCommandOpenedByTheHostGetsNoEntry) {
    Peek<CBaseUndoManager> history;
    ProbeCommand* x = command("X");
    ProbeCommand* group = command("G");
    ProbeCommand* a = command("A");
    history.ExecuteCommand(x, true);
    history.Undo();
    log().clear();

    bool outermost = false;
    EXPECT_TRUE(history.OpenComplexWithCommand(group, true, &outermost));
    EXPECT_TRUE(outermost);
    history.ExecuteCommand(a, true);
    history.CloseComplex();
    checkState("G recorded into", history,
               {{}, {}, {{x, 1}, {group, 1}, {a, 2}}, {"G+2", "A.do", "A+2", "X-1", "G-1"}});

    ProbeCommand* y = command("Y");
    ProbeCommand* idle = command("I");
    history.ExecuteCommand(y, true);
    history.OpenComplexWithCommand(idle, true, nullptr);
    history.CloseComplex();
    checkState("I closed empty", history,
               {{"Y"}, {}, {{x, 1}, {group, 1}, {a, 2}, {y, 2}, {idle, 1}}, {"Y.do", "Y+2", "I+2", "I-1"}});
}

// Each row gives the state after the close, with the stacks listed front first: {"Y", "G", "X"}
// means that Y is undone next. The counts of X and Y include the test's own reference, so 2 means
// the command is in a stack and 1 that it is in none.
struct FrontCase {
    const char* label;
    std::function<void(Peek<CBaseUndoManager>&)> whileOpen;
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    int xRefs;
    int yRefs;
    int groupRefs;  // 0: destroyed by the close
    int depth;
};

void PrintTo(const FrontCase& each, std::ostream* out) { *out << each.label; }

class ClosingFrontTest : public probe::UndoTest, public ::testing::WithParamInterface<FrontCase> {};

// X and Y recorded, Y undone, then G created and, while it is open, the row's step.
TEST_P(ClosingFrontTest, ClosingTakesBackOnlyTheEntryStillAtTheFront) {
    const FrontCase& each = GetParam();
    Peek<CBaseUndoManager> history;
    ProbeCommand* x = command("X");
    ProbeCommand* y = command("Y");
    history.ExecuteCommand(x, true);
    history.ExecuteCommand(y, true);
    // Leaves X to undo and Y to redo. Creating G then makes the undo stack G, X with Y still in
    // redo, which is where each row's step starts.
    history.Undo();
    CBaseCommand* group = history.CreateComplex("G", nullptr);
    watch(group);
    each.whileOpen(history);
    // Drops what the row's step logged. If G were destroyed during that step, its "p:G~" would be
    // lost here and the check would fail, so the rows with 0 references also prove that G lives
    // until the close.
    log().clear();

    history.CloseComplex();
    std::vector<std::pair<ICommand*, int>> refs = {{x, each.xRefs}, {y, each.yRefs}};
    std::vector<std::string> events;
    // A destroyed G must stay out of the list, since reading its count would touch freed memory;
    // its destruction event is expected instead.
    if (each.groupRefs > 0) {
        refs.emplace_back(group, each.groupRefs);
    } else {
        events.push_back("p:G~");
    }
    checkState("closed", history,
               {.undo = each.undo, .redo = each.redo, .refs = refs, .events = events, .depth = each.depth});
}

// After Undo the front entry is X, and after Redo it is Y, so in both rows the close leaves G in
// the history, empty but held by its entry. Clear and DepthZero drop that entry beforehand, and
// the close then releases the last reference. DepthOne discards X from the far end and keeps Y in
// redo.
INSTANTIATE_TEST_SUITE_P(
    WhileOpen, ClosingFrontTest,
    ::testing::Values(FrontCase{.label = "Undo",
                                .whileOpen = [](Peek<CBaseUndoManager>& history) { history.Undo(); },
                                .undo = {"X"},
                                .redo = {"G", "Y"},
                                .xRefs = 2,
                                .yRefs = 2,
                                .groupRefs = 1,
                                .depth = -1},
                      FrontCase{.label = "Redo",
                                .whileOpen = [](Peek<CBaseUndoManager>& history) { history.Redo(); },
                                .undo = {"Y", "G", "X"},
                                .redo = {},
                                .xRefs = 2,
                                .yRefs = 2,
                                .groupRefs = 1,
                                .depth = -1},
                      FrontCase{.label = "Clear",
                                .whileOpen = [](Peek<CBaseUndoManager>& history) { history.ClearUndoStack(); },
                                .undo = {},
                                .redo = {},
                                .xRefs = 1,
                                .yRefs = 1,
                                .groupRefs = 0,
                                .depth = -1},
                      FrontCase{.label = "DepthZero",
                                .whileOpen = [](Peek<CBaseUndoManager>& history) { history.SetUndoDepth(0); },
                                .undo = {},
                                .redo = {},
                                .xRefs = 1,
                                .yRefs = 1,
                                .groupRefs = 0,
                                .depth = 0},
                      // G stays at the front in these two: its entry is taken back as usual.
                      FrontCase{.label = "DepthOne",
                                .whileOpen = [](Peek<CBaseUndoManager>& history) { history.SetUndoDepth(1); },
                                .undo = {},
                                .redo = {"Y"},
                                .xRefs = 1,
                                .yRefs = 2,
                                .groupRefs = 0,
                                .depth = 1},
                      FrontCase{.label = "UndoAndRedo",
                                .whileOpen =
                                    [](Peek<CBaseUndoManager>& history) {
                                        history.Undo();
                                        history.Redo();
                                    },
                                .undo = {"X"},
                                .redo = {"Y"},
                                .xRefs = 2,
                                .yRefs = 2,
                                .groupRefs = 0,
                                .depth = -1}),
    probe::ByLabel());

/// Reports the complex stack count shifted by `shift`, to show which count the
/// complex steps consult.
class ShiftedCountManager : public Peek<CBaseUndoManager> {
public:
    explicit ShiftedCountManager(int shiftBy) : shift(shiftBy) {}
    // The sum is made in int so that a negative shift can be added. With nothing open, a shift of
    // -1 gives -1, which converts to the largest size_t and so does not look like zero.
    size_t GetComplexStackCount() override {
        return static_cast<size_t>(static_cast<int>(CBaseUndoManager::GetComplexStackCount()) + shift);
    }
    int shift;
};

struct ShiftCase {
    const char* label;
    int shift;
    std::vector<std::string> undoWhileOpen;
    std::vector<std::string> closeEvents;
};

void PrintTo(const ShiftCase& each, std::ostream* out) { *out << each.label; }

class ComplexCountTest : public probe::UndoTest, public ::testing::WithParamInterface<ShiftCase> {};

// With a shift of 1, Outer is taken for a nested command and no entry appears. With -1, Outer gets
// none either, while Inner, created with one command open, is counted at 1 - 1 = 0 and gets the
// entry.
TEST_P(ComplexCountTest, CreatingAndClosingAskTheVirtualComplexStackCount) {
    const ShiftCase& each = GetParam();
    ShiftedCountManager history(each.shift);
    CBaseCommand* outer = history.CreateComplex("Outer", nullptr);
    watch(outer);
    CBaseCommand* inner = history.CreateComplex("Inner", nullptr);
    watch(inner);
    // Inner has 2 references as an open child of Outer, plus 1 for the entry it gets in the second
    // row, so 2 or 3. Outer has no entry in either row and stays at 1.
    const int innerEntries = static_cast<int>(each.undoWhileOpen.size());
    checkState(
        "both open", history,
        {.undo = each.undoWhileOpen, .refs = {{outer, 1}, {inner, 2 + innerEntries}}, .complexCount = 2, .top = inner});

    history.CloseComplex();
    history.CloseComplex();
    checkState("both closed", history, {.events = each.closeEvents});
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, ComplexCountTest,
    ::testing::Values(ShiftCase{"OuterCountedAsNested", 1, {}, {"p:Inner~", "p:Outer~"}},
                      ShiftCase{"InnerCountedAsOutermost", -1, {"Inner"}, {"p:Inner~", "p:Outer~"}}),
    probe::ByLabel());

TEST_F(ComplexUndoTest, AMixedHistoryGivesBackEveryReference) {
    RawProbe* r1 = raw("R1");
    RawProbe* r2 = raw("R2");
    ProbeCommand* p1 = command("P1");
    ProbeCommand* p2 = command("P2");
    ProbeCommand* p3 = command("P3");
    // Counts from before the history exists, compared again once it and its copy are destroyed: a
    // reference kept or released twice shows up as a difference.
    const std::vector<std::pair<ICommand*, int>> atStart = {{r1, 1}, {r2, 1}, {p1, 1}, {p2, 1}, {p3, 1}};
    {
        Peek<CBaseUndoManager> history;
        history.ExecuteCommand(r1, true);
        CBaseCommand* group = history.CreateComplex("Group", nullptr);
        watch(group);
        history.ExecuteCommand(p1, true);
        watch(history.CreateComplex("Inner", nullptr));
        history.ExecuteCommand(r2, true);
        history.CloseComplex();
        history.ExecuteCommand(p2, true);
        history.CloseComplex();
        log().clear();
        checkState("recorded", history,
                   {{"Group", "R1"}, {}, {{r1, 2}, {r2, 2}, {p1, 2}, {p2, 2}, {p3, 1}, {group, 1}}, {}});

        EXPECT_TRUE(history.Undo());
        EXPECT_TRUE(history.Undo());
        EXPECT_TRUE(history.Redo());
        EXPECT_TRUE(history.Redo());
        checkState("walked", history,
                   {{"Group", "R1"},
                    {},
                    {{r1, 2}, {r2, 2}, {p1, 2}, {p2, 2}, {p3, 1}, {group, 1}},
                    {"P2.undo", "R2.undo", "P1.undo", "R1.undo", "R1.do", "P1.do", "R2.do", "P2.do"}});

        // P3 is left in the redo stack. The empty complex command does not disturb it; recording
        // R1 into H then clears it, which returns P3 to 1.
        history.ExecuteCommand(p3, true);
        history.Undo();
        history.CloseComplex();  // nothing open: no effect
        watch(history.CreateComplex("Empty", nullptr));
        history.CloseComplex();
        // Created with new and not through the fixture, so the test itself has to release the
        // first reference.
        ProbeCommand* hostGroup = new ProbeCommand("H");
        history.OpenComplexWithCommand(hostGroup, true, nullptr);
        history.ExecuteCommand(r1, true);
        history.CloseComplex();
        hostGroup->Release();  // no entry holds it: R1 goes with it
        history.ExecuteCommand(p1, true);
        // The undo stack is P1, Group, R1 at this point, and a depth of 2 cuts off the oldest
        // entry, taking R1 back to 1. P1 is at 3: the test, Group and the entry just recorded.
        history.SetUndoDepth(2);
        log().clear();
        checkState("trimmed", history,
                   {.undo = {"P1", "Group"},
                    .refs = {{r1, 1}, {r2, 2}, {p1, 3}, {p2, 2}, {p3, 1}, {group, 1}},
                    .depth = 2});

        // The copy takes references of its own to the same commands, so P1 goes from 3 to 4 and
        // Group from 1 to 2, and it carries the depth over. Moving entries from undo to redo
        // changes no count.
        Peek<CBaseUndoManager> copy(history);
        copy.Undo();
        copy.Undo();
        history.Undo();
        log().clear();
        checkState("copy undone", copy,
                   {.redo = {"Group", "P1"},
                    .refs = {{r1, 1}, {r2, 2}, {p1, 4}, {p2, 2}, {p3, 1}, {group, 2}},
                    .depth = 2});
    }
    EXPECT_THAT(log().events(), ::testing::Contains("p:Group~"));
    log().clear();
    for (const std::pair<ICommand*, int>& start : atStart) {
        EXPECT_EQ(probe::refsOf(start.first), start.second) << start.first->GetName();
    }
}

}  // namespace
