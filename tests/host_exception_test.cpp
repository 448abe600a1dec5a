// Exceptions thrown by the host's commands and sinks: they reach the caller, nothing
// leaks, and the manager is left in a state it can go on from.
#include "support/inspect.h"
#include "support/mock_sink.h"
#include "support/probe.h"
#include "support/undo_fixture.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using probe::childrenOf;
using probe::describe;
using probe::log;
using probe::MockSink;
using probe::Outcome;
using probe::Peek;
using probe::ProbeCommand;
using probe::ProbeError;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Invoke;
using ::testing::StrictMock;

// Event::None is not passed to tell() by the three overrides, so a sink whose throwOn is None
// counts without ever throwing.
enum class Event { None, Open, Close, Add };

/// Counts what it is told and throws ProbeError on the chosen event.
class ThrowingSink : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override { tell(Event::Open); }
    void OnCloseComplex(CBaseCommand*, size_t) override { tell(Event::Close); }
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override { tell(Event::Add); }

    Event throwOn = Event::None;
    int told = 0;

private:
    // The count goes up before the throw, so the notification that throws is included in told. A
    // sink that saw a group open and then threw on the add stands at 2, while its neighbour that
    // was not reached stands at 1.
    void tell(Event event) {
        ++told;
        if (event == throwOn) {
            throw ProbeError();
        }
    }
};

/// Two managers, each with two sinks in ascending address order, and the
/// commands A, B, X, each held by the world.
struct World {
    // Each command starts with one reference, which belongs to the world and is given back in the
    // destructor. A command that a manager also holds therefore shows a count of 2.
    World() : a(new ProbeCommand("A")), b(new ProbeCommand("B")), x(new ProbeCommand("X")) {
        for (ThrowingSink& sink : plainSinks) {
            plain.RegisterSink(&sink);
        }
        for (ThrowingSink& sink : undoSinks) {
            undo.RegisterSink(&sink);
        }
    }
    // The sinks are disarmed before anything else because closing a group notifies them, and an
    // exception leaving a destructor would end the process. Groups are closed here, while the
    // sinks still exist: members are destroyed in reverse order of declaration, so the sinks go
    // before the managers.
    ~World() {
        for (ThrowingSink& sink : plainSinks) {
            sink.throwOn = Event::None;
        }
        for (ThrowingSink& sink : undoSinks) {
            sink.throwOn = Event::None;
        }
        while (plain.GetComplexStackCount() > 0) {
            plain.CloseComplex();
        }
        while (undo.GetComplexStackCount() > 0) {
            undo.CloseComplex();
        }
        undo.ClearUndoStack();
        a->Release();
        b->Release();
        x->Release();
    }
    // The number in parentheses after a name is its reference count. An open group shows as
    // Group(1) on the plain manager but as Group(2) on the undo manager, where it is listed on the
    // complex stack and in the undo history at once. The told pairs give the plain sinks first,
    // then the undo sinks.
    std::string state() const {
        return "plain{" + describe(plain) + "} undo{" + describe(undo) + "} told " +
               std::to_string(plainSinks[0].told) + "," + std::to_string(plainSinks[1].told) + " " +
               std::to_string(undoSinks[0].told) + "," + std::to_string(undoSinks[1].told);
    }

    Peek<CBaseCommandManager> plain;
    Peek<CBaseUndoManager> undo;
    ThrowingSink plainSinks[2];
    ThrowingSink undoSinks[2];
    ProbeCommand* a;
    ProbeCommand* b;
    ProbeCommand* x;
};

/// A call that throws: the state it leaves, and what the probes logged during it.
struct Case {
    // Also serves as the suffix of the generated test name, so it must be unique among the rows
    // and hold no spaces or punctuation.
    const char* name;
    // Runs before the log is cleared, so its commands leave no trace in expectedLog. The sinks'
    // told counts are not reset, however, and expectedState includes the notifications made here.
    std::function<void(World&)> setup;
    std::function<void(World&)> operation;
    const char* expectedState;
    std::vector<std::string> expectedLog;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// X recorded and undone (a redo entry), then a complex command open.
void redoEntryAndGroup(World& w) {
    w.undo.ExecuteCommand(w.x, true);
    w.undo.Undo();
    // Opening a group leaves the redo stack alone, so X is still redoable afterwards. A row built
    // on this can tell whether its failing step discarded X. The sinks stand at 2,2 by now: one
    // add for X and one open for Group.
    w.undo.CreateComplex("Group", nullptr);
}

const Case kCases[] = {
    {"DoActionThrowsOnPlainManager",
     [](World& w) { w.a->setDo(Outcome::Throw); },
     [](World& w) { w.plain.ExecuteCommand(w.a, true); },
     "plain{complex[]} undo{complex[] undo[] redo[]} told 0,0 0,0",
     {"A.do"}},
    {"DoActionThrowsIntoComplex",
     [](World& w) {
         redoEntryAndGroup(w);
         // The action throws before A is referenced or stored, so the log has no A+2, Group stays
         // empty and X keeps its redo entry.
         w.a->setDo(Outcome::Throw);
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     "plain{complex[]} undo{complex[Group(2)] undo[Group(2)] redo[X(2)]} told 0,0 2,2",
     {"A.do"}},
    {"UndoActionThrows",
     [](World& w) {
         w.undo.ExecuteCommand(w.b, true);
         w.undo.ExecuteCommand(w.a, true);
         // A is the newest entry. When its undo throws it leaves the history altogether: A-1 shows
         // the manager's reference dropped, and A appears on neither stack, while B beneath it
         // stays undoable.
         w.a->setUndo(Outcome::Throw);
     },
     [](World& w) { w.undo.Undo(); },
     "plain{complex[]} undo{complex[] undo[B(2)] redo[]} told 0,0 2,2",
     {"A.undo", "A-1"}},
    {"RedoDoActionThrows",
     [](World& w) {
         w.undo.ExecuteCommand(w.a, true);
         w.undo.ExecuteCommand(w.b, true);
         w.undo.Undo();
         // B is undone first and A second, which makes A the next to redo. Its failing redo drops
         // A, and B remains on the redo stack.
         w.undo.Undo();
         w.a->setDo(Outcome::Throw);
     },
     [](World& w) { w.undo.Redo(); },
     "plain{complex[]} undo{complex[] undo[] redo[B(2)]} told 0,0 2,2",
     {"A.do", "A-1"}},
    {"ChildThrowsWhileComplexIsUndone",
     [](World& w) {
         w.undo.CreateComplex("Group", nullptr);
         w.undo.ExecuteCommand(w.a, true);
         w.undo.ExecuteCommand(w.b, true);
         w.undo.CloseComplex();
         // Children are undone in reverse order, so B has already been undone when A throws. The
         // whole group is then dropped with both children (A-1, B-1) and neither stack keeps an
         // entry. The count of 4 is open, two adds and close.
         w.a->setUndo(Outcome::Throw);
     },
     [](World& w) { w.undo.Undo(); },
     "plain{complex[]} undo{complex[] undo[] redo[]} told 0,0 4,4",
     {"B.undo", "A.undo", "A-1", "B-1"}},
    // The sinks below the one that throws are told; those above it are not.
    {"OnAddCommandThrowsOnPlainManager",
     [](World& w) {
         w.plain.CreateComplex("Group", nullptr);
         // The child is stored before the sinks are told, so A stays in Group with its second
         // reference. Sink 0 counts open and add, sink 1 just the open, giving 2,1.
         w.plainSinks[0].throwOn = Event::Add;
     },
     [](World& w) { w.plain.ExecuteCommand(w.a, true); },
     "plain{complex[Group(1)[A(2)]]} undo{complex[] undo[] redo[]} told 2,1 0,0",
     {"A.do", "A+2"}},
    {"OnAddCommandThrowsWhileRecordingIntoHistory",
     [](World& w) {
         w.undo.ExecuteCommand(w.x, true);
         w.undo.Undo();
         // A is already in the history when the sink throws, and X still leaves the redo stack
         // (X-1), so an exception here does not leave a redo entry that no longer fits the
         // document.
         w.undoSinks[0].throwOn = Event::Add;
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     "plain{complex[]} undo{complex[] undo[A(2)] redo[]} told 0,0 2,1",
     {"A.do", "A+2", "X-1"}},
    {"OnAddCommandThrowsWhileRecordingIntoComplex",
     [](World& w) {
         redoEntryAndGroup(w);
         // Same outcome as recording outside a group, with A as a child of Group. Sink 0 reaches 3
         // through the add of X, the open and the add of A; sink 1 stops at 2.
         w.undoSinks[0].throwOn = Event::Add;
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     "plain{complex[]} undo{complex[Group(2)[A(2)]] undo[Group(2)[A(2)]] redo[]} told 0,0 3,2",
     {"A.do", "A+2", "X-1"}},
    {"OnOpenComplexThrowsOnPlainManager",
     [](World& w) { w.plainSinks[0].throwOn = Event::Open; },
     [](World& w) { w.plain.CreateComplex("Group", nullptr); },
     "plain{complex[Group(1)]} undo{complex[] undo[] redo[]} told 1,0 0,0",
     {}},
    {"OnOpenComplexThrowsOnUndoManager",
     [](World& w) { w.undoSinks[0].throwOn = Event::Open; },
     [](World& w) { w.undo.CreateComplex("Group", nullptr); },
     "plain{complex[]} undo{complex[Group(2)] undo[Group(2)] redo[]} told 0,0 1,0",
     {}},
    {"OnCloseComplexThrowsOnPlainManager",
     [](World& w) {
         w.plain.CreateComplex("Group", nullptr);
         w.plain.ExecuteCommand(w.a, true);
         // The sinks are told before the group is taken off the complex stack, so Group is still
         // open with its child after the throw and CloseComplex can be called again.
         w.plainSinks[0].throwOn = Event::Close;
     },
     [](World& w) { w.plain.CloseComplex(); },
     "plain{complex[Group(1)[A(2)]]} undo{complex[] undo[] redo[]} told 3,2 0,0",
     {}},
    {"OnCloseComplexThrowsForEmptyOutermostComplex",
     [](World& w) {
         w.undo.CreateComplex("Group", nullptr);
         // Even with no children the group stays open and keeps its place in the undo history,
         // since the exception comes before the close takes effect.
         w.undoSinks[0].throwOn = Event::Close;
     },
     [](World& w) { w.undo.CloseComplex(); },
     "plain{complex[]} undo{complex[Group(2)] undo[Group(2)] redo[]} told 0,0 2,1",
     {}},
};

class HostExceptionTest : public probe::ProbeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HostExceptionTest, ReachesTheCallerAndLeavesAUsableManager) {
    const Case& c = GetParam();
    World w;
    c.setup(w);
    // Discards what the setup logged, so the comparison below covers the throwing call alone.
    log().clear();
    EXPECT_THROW(c.operation(w), ProbeError);
    EXPECT_EQ(w.state(), c.expectedState);
    EXPECT_THAT(log().take(), ElementsAreArray(c.expectedLog));

    // Usable afterwards: recording, a complex command, undo and redo all work.
    for (ThrowingSink* sink : {&w.plainSinks[0], &w.plainSinks[1], &w.undoSinks[0], &w.undoSinks[1]}) {
        sink->throwOn = Event::None;
    }
    // The setups change outcomes on A alone, so A is the one command to reset.
    w.a->setDo(Outcome::Succeed);
    w.a->setUndo(Outcome::Succeed);
    // A group left open by the row would take After in as a child instead of letting it become an
    // entry of its own. Groups left open on the plain manager are closed by the world's
    // destructor.
    while (w.undo.GetComplexStackCount() > 0) {
        w.undo.CloseComplex();
    }
    // Taken after the closing above and null when the history is empty. The last check compares
    // against it, so undoing After must uncover exactly the entry that was on top here.
    ICommand* const newest = w.undo.GetNextUndoCommand();
    w.undo.CreateComplex("After", nullptr);
    EXPECT_TRUE(w.undo.ExecuteCommand(w.b, true));
    w.undo.CloseComplex();
    EXPECT_TRUE(w.undo.Undo());
    EXPECT_TRUE(w.undo.Redo());
    ASSERT_NE(w.undo.GetNextUndoCommand(), nullptr);
    EXPECT_STREQ(w.undo.GetNextUndoCommand()->GetName(), "After");
    EXPECT_TRUE(w.undo.Undo());
    EXPECT_EQ(w.undo.GetNextUndoCommand(), newest);
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, HostExceptionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// A throwing sink under the undo manager: the history is completed all the same

struct ThrowingSinkCase {
    const char* label;
    // G is opened before the sink is registered. The row that throws on open leaves this false,
    // because opening G is then the step under test.
    bool groupOpen;
    bool throwOnOpen;  // the sink throws when G opens, else when A is recorded
    // Expected undo stack, newest first: X is recorded, Y is undone, then A is recorded, which
    // gives A, X.
    std::vector<std::string> undo;
};

void PrintTo(const ThrowingSinkCase& each, std::ostream* out) { *out << each.label; }

class ThrowingSinkTest : public probe::UndoTest, public ::testing::WithParamInterface<ThrowingSinkCase> {};

// X and Y recorded, Y undone, then the row's step with a sink that throws.
TEST_P(ThrowingSinkTest, ASinkThatThrowsDoesNotStopTheHistory) {
    const ThrowingSinkCase& each = GetParam();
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
    // A strict mock fails the test on any call without an expectation. Registering it after G is
    // open keeps that opening from counting as one.
    StrictMock<MockSink> sink;
    history.RegisterSink(&sink);
    log().clear();

    std::vector<std::pair<ICommand*, int>> refs;
    if (each.throwOnOpen) {
        EXPECT_CALL(sink, OnOpenComplex(_, 0u)).WillOnce(Invoke([](CBaseCommand*, size_t) {
            throw probe::ProbeError();
        }));
        EXPECT_THROW(history.CreateComplex("G", nullptr), probe::ProbeError);
        // CreateComplex threw and returned no pointer, so the group is fetched from the stack. The
        // assertion stops the test before front() could be called on an empty stack.
        ASSERT_EQ(history.complexStack().size(), 1u);
        watch(history.complexStack().front());
        // Y still has 2 references because opening a group keeps the redo stack, and A has 1
        // because it was not recorded.
        refs = {{x, 2}, {y, 2}, {a, 1}, {history.complexStack().front(), 2}};
        checkState(
            "G opened", history,
            {.undo = each.undo, .redo = {"Y"}, .refs = refs, .complexCount = 1, .top = history.complexStack().front()});
    } else {
        EXPECT_CALL(sink, OnAddCommand(a, _, _)).WillOnce(Invoke([](ICommand*, CBaseCommand*, size_t) {
            throw probe::ProbeError();
        }));
        EXPECT_THROW(history.ExecuteCommand(a, true), probe::ProbeError);
        CBaseCommand* top = each.groupOpen ? history.complexStack().front() : nullptr;
        // Recording A discards the redo entry, so Y falls from 2 references to 1 while A rises to
        // 2.
        refs = {{x, 2}, {y, 1}, {a, 2}};
        if (top) {
            refs.emplace_back(top, 2);
            EXPECT_THAT(childrenOf(top), ElementsAre(a));
        }
        checkState("A recorded", history,
                   {.undo = each.undo,
                    .refs = refs,
                    .events = {"A.do", "A+2", "Y-1"},
                    .complexCount = each.groupOpen ? 1u : 0u,
                    .top = top});
    }
    // Must come before CloseComplex, whose notification would be an unexpected call on the strict
    // mock. The sink is also destroyed before the history, being declared after it.
    history.UnregisterSink(&sink);
    history.CloseComplex();
}

INSTANTIATE_TEST_SUITE_P(Places, ThrowingSinkTest,
                         ::testing::Values(ThrowingSinkCase{"RecordingWithNothingOpen", false, false, {"A", "X"}},
                                           ThrowingSinkCase{"RecordingIntoAComplexCommand", true, false, {"G", "X"}},
                                           ThrowingSinkCase{"OpeningAComplexCommand", false, true, {"G", "X"}}),
                         probe::ByLabel());

// ---------------------------------------------------------------------------
// A host AddRef that counts and then throws while its command is recorded into a
// group: the child keeps its entry and the reference it counted, the redo stack is
// discarded as for any recording, and no sink is told. With a sink and without: the
// recording takes a road of its own for each.

class CountThenThrow : public ProbeCommand {
public:
    CountThenThrow() : ProbeCommand("A") {}
    // The base class counts first, so the reference exists although the caller gets an exception
    // instead of a number. Disarming before the throw makes it happen once, and later AddRef calls
    // succeed.
    int AddRef() override {
        const int count = ProbeCommand::AddRef();
        if (armed) {
            armed = false;
            throw probe::ProbeError();
        }
        return count;
    }
    bool armed = false;
};

class ThrowingAddRefTest : public probe::UndoTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ThrowingAddRefTest, LeavesTheChildRecordedWithTheReferenceItCounted) {
    const bool withSink = GetParam();
    Peek<CBaseUndoManager> history;
    ProbeCommand* y = command("Y");
    CountThenThrow* a = new CountThenThrow;
    history.ExecuteCommand(y, true);
    history.Undo();
    CBaseCommand* group = history.CreateComplex("G", nullptr);
    StrictMock<MockSink> sink;  // told nothing: the exception comes before the telling
    if (withSink) {
        history.RegisterSink(&sink);
    }
    log().clear();

    // Armed just before the recording, so the AddRef made while A is stored in the group is the
    // one that throws.
    a->armed = true;
    EXPECT_THROW(history.ExecuteCommand(a, true), probe::ProbeError);
    EXPECT_THAT(childrenOf(group), ElementsAre(a));
    // A has the test's own reference plus the one counted before the throw. A+2 in the events
    // shows that it was not taken back, and Y-1 that the redo stack was still discarded.
    checkState("A recorded", history,
               {.undo = {"G"},
                .refs = {{y, 1}, {a, 2}, {group, 2}},
                .events = {"A.do", "A+2", "Y-1"},
                .complexCount = 1,
                .top = group});

    history.UnregisterSink(&sink);
    history.CloseComplex();
    // Undoing and redoing the group shows that the child stored during the exception is still a
    // working entry.
    EXPECT_TRUE(history.Undo());
    EXPECT_TRUE(history.Redo());
    // Gives back the reference from new; the one counted during the failed recording belongs to
    // the history.
    a->Release();
}

INSTANTIATE_TEST_SUITE_P(Roads, ThrowingAddRefTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& row) {
    return std::string(row.param ? "WithASink" : "WithNoSink");
});

}  // namespace
