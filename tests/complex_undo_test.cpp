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

TEST_F(ComplexUndoTest, AnOutermostComplexCommandIsOneEntryFromItsCreation) {
    ProbeCommand* x = command("X");
    ProbeCommand* a = command("A");
    RawProbe* b = raw("B");
    {
        Peek<CBaseUndoManager> history;
        history.ExecuteCommand(x, true);
        history.Undo();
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
        checkState("created", history, {{"Paste"}, {"X"}, {{x, 2}, {a, 1}, {b, 1}, {paste, 2}}, {}, 1, paste});

        EXPECT_CALL(sink, OnAddCommand(a, paste, 1u));
        EXPECT_CALL(sink, OnAddCommand(b, paste, 1u));
        history.ExecuteCommand(a, true);
        history.ExecuteCommand(b, true);
        checkState(
            "A and B recorded", history,
            {{"Paste"}, {}, {{x, 1}, {a, 2}, {b, 2}, {paste, 2}}, {"A.do", "A+2", "X-1", "B.do", "B+2"}, 1, paste});

        EXPECT_CALL(sink, OnCloseComplex(paste, 1u));
        history.CloseComplex();
        EXPECT_THAT(childrenOf(paste), ElementsAre(a, b));
        checkState("closed", history, {{"Paste"}, {}, {{x, 1}, {a, 2}, {b, 2}, {paste, 1}}, {}});

        EXPECT_TRUE(history.Undo());
        checkState("undone", history, {{}, {"Paste"}, {{x, 1}, {a, 2}, {b, 2}, {paste, 1}}, {"B.undo", "A.undo"}});
        EXPECT_TRUE(history.Redo());
        checkState("redone", history, {{"Paste"}, {}, {{x, 1}, {a, 2}, {b, 2}, {paste, 1}}, {"A.do", "B.do"}});
        history.UnregisterSink(&sink);
    }
    EXPECT_THAT(log().take(), ElementsAre("p:Paste~", "A-1", "B-1"));
}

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
    checkState("inner open", history, {{"Outer"}, {}, {{a, 2}, {outer, 2}, {inner, 2}}, {}, 2, inner});

    history.CloseComplex();
    checkState("inner closed", history, {{"Outer"}, {}, {{a, 2}, {outer, 2}, {inner, 1}}, {}, 1, outer});

    CBaseCommand* empty = history.CreateComplex("Empty", nullptr);
    watch(empty);
    history.CloseComplex();
    EXPECT_THAT(childrenOf(outer), ElementsAre(inner));
    checkState("empty nested one closed", history,
               {{"Outer"}, {}, {{a, 2}, {outer, 2}, {inner, 1}}, {"p:Empty~"}, 1, outer});

    history.CloseComplex();
    EXPECT_TRUE(history.Undo());
    checkState("outer closed and undone", history, {{}, {"Outer"}, {{a, 2}, {outer, 1}, {inner, 1}}, {"A.undo"}});
}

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

TEST_F(ComplexUndoTest, ClosingTakesBackOnlyTheEntryStillAtTheFront) {
    struct Case {
        const char* name;
        std::function<void(Peek<CBaseUndoManager>&)> whileOpen;
        std::vector<std::string> undo;
        std::vector<std::string> redo;
        int xRefs;
        int yRefs;
        int groupRefs;  // 0: destroyed by the close
        int depth;
    };
    const Case cases[] = {
        {"undo", [](Peek<CBaseUndoManager>& history) { history.Undo(); }, {"X"}, {"G", "Y"}, 2, 2, 1, -1},
        {"redo", [](Peek<CBaseUndoManager>& history) { history.Redo(); }, {"Y", "G", "X"}, {}, 2, 2, 1, -1},
        {"clear", [](Peek<CBaseUndoManager>& history) { history.ClearUndoStack(); }, {}, {}, 1, 1, 0, -1},
        {"depth 0", [](Peek<CBaseUndoManager>& history) { history.SetUndoDepth(0); }, {}, {}, 1, 1, 0, 0},
        // G stays at the front in these two: its entry is taken back as usual.
        {"depth 1", [](Peek<CBaseUndoManager>& history) { history.SetUndoDepth(1); }, {}, {"Y"}, 1, 2, 0, 1},
        {"undo and redo",
         [](Peek<CBaseUndoManager>& history) {
             history.Undo();
             history.Redo();
         },
         {"X"},
         {"Y"},
         2,
         2,
         0,
         -1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        {
            Peek<CBaseUndoManager> history;
            ProbeCommand* x = command("X");
            ProbeCommand* y = command("Y");
            history.ExecuteCommand(x, true);
            history.ExecuteCommand(y, true);
            history.Undo();
            CBaseCommand* group = history.CreateComplex("G", nullptr);
            watch(group);
            each.whileOpen(history);
            log().clear();

            history.CloseComplex();
            std::vector<std::pair<ICommand*, int>> refs = {{x, each.xRefs}, {y, each.yRefs}};
            std::vector<std::string> events;
            if (each.groupRefs > 0) {
                refs.emplace_back(group, each.groupRefs);
            } else {
                events.push_back("p:G~");
            }
            checkState("closed", history, {each.undo, each.redo, refs, events, 0, nullptr, each.depth});
        }
        releaseHeld();
        log().clear();
    }
}

/// Reports the complex stack count shifted by `shift`, to show which count the
/// complex steps consult.
class ShiftedCountManager : public Peek<CBaseUndoManager> {
public:
    explicit ShiftedCountManager(int shiftBy) : shift(shiftBy) {}
    size_t GetComplexStackCount() override {
        return static_cast<size_t>(static_cast<int>(CBaseUndoManager::GetComplexStackCount()) + shift);
    }
    int shift;
};

TEST_F(ComplexUndoTest, CreatingAndClosingAskTheVirtualComplexStackCount) {
    struct Case {
        const char* name;
        int shift;
        std::vector<std::string> undoWhileOpen;
        std::vector<std::string> closeEvents;
    };
    const Case cases[] = {
        {"outer counted as nested", 1, {}, {"p:Inner~", "p:Outer~"}},
        {"inner counted as outermost", -1, {"Inner"}, {"p:Inner~", "p:Outer~"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ShiftedCountManager history(each.shift);
        CBaseCommand* outer = history.CreateComplex("Outer", nullptr);
        watch(outer);
        CBaseCommand* inner = history.CreateComplex("Inner", nullptr);
        watch(inner);
        const int innerEntries = static_cast<int>(each.undoWhileOpen.size());
        checkState("both open", history,
                   {each.undoWhileOpen, {}, {{outer, 1}, {inner, 2 + innerEntries}}, {}, 2, inner});

        history.CloseComplex();
        history.CloseComplex();
        checkState("both closed", history, {{}, {}, {}, each.closeEvents});
    }
}

TEST_F(ComplexUndoTest, ASinkThatThrowsDoesNotStopTheHistory) {
    struct Case {
        const char* name;
        bool groupOpen;
        bool throwOnOpen;
        std::vector<std::string> undo;
    };
    const Case cases[] = {
        {"recording with nothing open", false, false, {"A", "X"}},
        {"recording into a complex command", true, false, {"G", "X"}},
        {"opening a complex command", false, true, {"G", "X"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        {
            Peek<CBaseUndoManager> history;
            ProbeCommand* x = command("X");
            ProbeCommand* y = command("Y");
            ProbeCommand* a = command("A");
            history.ExecuteCommand(x, true);
            history.ExecuteCommand(y, true);
            history.Undo();
            if (each.groupOpen) {
                watch(history.CreateComplex("G", nullptr));
            }
            StrictMock<MockSink> sink;
            history.RegisterSink(&sink);
            log().clear();

            std::vector<std::pair<ICommand*, int>> refs;
            if (each.throwOnOpen) {
                EXPECT_CALL(sink, OnOpenComplex(_, 0u)).WillOnce(Invoke([](CBaseCommand*, size_t) {
                    throw probe::ProbeError();
                }));
                EXPECT_THROW(history.CreateComplex("G", nullptr), probe::ProbeError);
                ASSERT_EQ(history.complexStack().size(), 1u);
                watch(history.complexStack().front());
                refs = {{x, 2}, {y, 2}, {a, 1}, {history.complexStack().front(), 2}};
                checkState("G opened", history, {each.undo, {"Y"}, refs, {}, 1, history.complexStack().front()});
            } else {
                EXPECT_CALL(sink, OnAddCommand(a, _, _)).WillOnce(Invoke([](ICommand*, CBaseCommand*, size_t) {
                    throw probe::ProbeError();
                }));
                EXPECT_THROW(history.ExecuteCommand(a, true), probe::ProbeError);
                CBaseCommand* top = each.groupOpen ? history.complexStack().front() : nullptr;
                refs = {{x, 2}, {y, 1}, {a, 2}};
                if (top) {
                    refs.emplace_back(top, 2);
                    EXPECT_THAT(childrenOf(top), ElementsAre(a));
                }
                checkState("A recorded", history,
                           {each.undo, {}, refs, {"A.do", "A+2", "Y-1"}, each.groupOpen ? 1u : 0u, top});
            }
            history.UnregisterSink(&sink);
            history.CloseComplex();
        }
        releaseHeld();
        log().clear();
    }
}

TEST_F(ComplexUndoTest, AMixedHistoryGivesBackEveryReference) {
    RawProbe* r1 = raw("R1");
    RawProbe* r2 = raw("R2");
    ProbeCommand* p1 = command("P1");
    ProbeCommand* p2 = command("P2");
    ProbeCommand* p3 = command("P3");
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

        history.ExecuteCommand(p3, true);
        history.Undo();
        history.CloseComplex();  // nothing open: no effect
        watch(history.CreateComplex("Empty", nullptr));
        history.CloseComplex();
        ProbeCommand* hostGroup = new ProbeCommand("H");
        history.OpenComplexWithCommand(hostGroup, true, nullptr);
        history.ExecuteCommand(r1, true);
        history.CloseComplex();
        hostGroup->Release();  // no entry holds it: R1 goes with it
        history.ExecuteCommand(p1, true);
        history.SetUndoDepth(2);
        log().clear();
        checkState("trimmed", history,
                   {{"P1", "Group"}, {}, {{r1, 1}, {r2, 2}, {p1, 3}, {p2, 2}, {p3, 1}, {group, 1}}, {}, 0, nullptr, 2});

        Peek<CBaseUndoManager> copy(history);
        copy.Undo();
        copy.Undo();
        history.Undo();
        log().clear();
        checkState("copy undone", copy,
                   {{}, {"Group", "P1"}, {{r1, 1}, {r2, 2}, {p1, 4}, {p2, 2}, {p3, 1}, {group, 2}}, {}, 0, nullptr, 2});
    }
    EXPECT_THAT(log().events(), ::testing::Contains("p:Group~"));
    log().clear();
    for (const std::pair<ICommand*, int>& start : atStart) {
        EXPECT_EQ(probe::refsOf(start.first), start.second) << start.first->GetName();
    }
}

}  // namespace
