// Calls back into a manager from inside its own work, as real hosts do: commands
// that execute commands, sinks that execute, open, close and (un)register, and
// destructors that run while the manager releases entries.
#include "support/inspect.h"
#include "support/log_sink.h"
#include "support/probe.h"
#include "support/undo_fixture.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/undo_manager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CBaseCommandManager;
using kest::fwk::CBaseUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using probe::describe;
using probe::expectComplexStack;
using probe::log;
using probe::LogSink;
using probe::Outcome;
using probe::Peek;
using probe::ProbeCommand;
using probe::RawProbe;
using ::testing::ElementsAre;

/// Runs `hook` once, clearing it first so that a call it causes does not run it again.
void runOnce(std::function<void()>& hook) {
    if (hook) {
        // Moving the hook into a local keeps the callable alive while it runs, even when the call
        // assigns a new hook in its place.
        std::function<void()> once = std::move(hook);
        // A moved-from std::function is left in an unspecified state, so it takes this assignment
        // to make the `if` above fail on a nested call.
        hook = nullptr;
        once();
    }
}

/// A probe that calls back from its DoAction (once) and from its destructor.
class HookedCommand : public ProbeCommand {
public:
    using ProbeCommand::ProbeCommand;
    // The hook runs before the base action, so a command it executes is recorded first: when A's
    // hook executes B, the undo stack ends with A above B.
    bool DoAction() override {
        runOnce(onDo);
        return ProbeCommand::DoAction();
    }

    std::function<void()> onDo;
    // Not cleared when run, unlike the other hooks, as a destructor runs once. Cases must set it
    // before `letGo`, which nulls the pointer they reach the command through.
    std::function<void()> onDestroy;

protected:
    // Protected, so outside code can neither delete an instance nor put one on the stack; it goes
    // with its last Release. The hook runs while the probe's base part still exists.
    ~HookedCommand() override {
        if (onDestroy) {
            onDestroy();
        }
    }
};

/// Writes down what it hears and calls back once per kind of event.
class HookedSink : public ICommandManagerSink {
public:
    // The handlers write their event before running the hook, so in this sink's own list the outer
    // event precedes the nested ones. A sink told later can hear them the other way round: when
    // sink 1 executes B on hearing of A, it lists "add A add B" while sink 2 lists "add B add A".
    void OnOpenComplex(CBaseCommand* complex, size_t) override {
        heard.push_back(std::string("open ") + complex->GetName());
        runOnce(onOpen);
    }
    void OnCloseComplex(CBaseCommand* complex, size_t) override {
        heard.push_back(std::string("close ") + complex->GetName());
        runOnce(onClose);
    }
    void OnAddCommand(ICommand* command, CBaseCommand*, size_t) override {
        heard.push_back(std::string("add ") + command->GetName());
        runOnce(onAdd);
    }

    std::vector<std::string> heard;
    std::function<void()> onOpen;
    std::function<void()> onClose;
    std::function<void()> onAdd;
};

/// An undo manager with four sinks in ascending address order, of which the middle
/// two are registered, and the commands A, B, C held by the world.
struct World {
    // Each `new` gives the world one reference, returned by `letGo` or the destructor. Sinks 0 and
    // 3 stay unregistered so that a case can register one below or above the sink being told.
    World() : a(new HookedCommand("A")), b(new HookedCommand("B")), c(new HookedCommand("C")) {
        undo.RegisterSink(&sinks[1]);
        undo.RegisterSink(&sinks[2]);
    }
    // The hooks are emptied and the sinks unregistered before the complexes are closed, because a
    // close tells the sinks and an armed hook could record or open again. UnregisterSink is also
    // called here for sinks that were not registered or no longer are.
    ~World() {
        for (HookedSink& sink : sinks) {
            sink.onOpen = sink.onClose = sink.onAdd = nullptr;
            undo.UnregisterSink(&sink);
        }
        // Some cases end with two complexes open, such as Inner within Group, so a single close
        // would not be enough.
        while (undo.GetComplexStackCount() > 0) {
            undo.CloseComplex();
        }
        undo.ClearUndoStack();
        for (HookedCommand* command : {a, b, c}) {
            if (command) {
                command->Release();
            }
        }
    }
    /// Gives up the world's reference on `command`, which then lives by the manager alone.
    void letGo(HookedCommand*& command) {
        // The member itself is passed by reference and nulled, so that ~World does not release the
        // same reference twice.
        command->Release();
        command = nullptr;
    }
    // Appends one " |" section per sink to the stacks, in array order. An idle sink leaves a bare
    // bar, so "| | add A | add A |" means that sinks 1 and 2 heard of A while 0 and 3 heard
    // nothing.
    std::string state() const {
        std::string text = describe(undo);
        for (const HookedSink& sink : sinks) {
            text += " |";
            for (const std::string& event : sink.heard) {
                text += " " + event;
            }
        }
        return text;
    }

    // Declared before the sinks and therefore destroyed after them, which is why ~World has to
    // unregister them while they still exist.
    Peek<CBaseUndoManager> undo;
    HookedSink sinks[4];
    HookedCommand* a;
    HookedCommand* b;
    HookedCommand* c;
};

// `arrange` prepares the world and sets the hooks, and `act` makes the call under test. The sinks'
// lists are not cleared in between, so `expectedState` includes what they heard during `arrange`.
struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::function<void(World&)> act;
    const char* expectedState;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// In the expected states the number in parentheses is a reference count: A(2) is held by the world
// and by its undo entry, while a closed Group(1) is held by its entry alone. The complex and undo
// stacks read newest first, but the children of a group read in the order they were recorded.
const Case kCallbackCases[] = {
    {"DoActionExecutesCommand", [](World& w) { w.a->onDo = [&w] { w.undo.ExecuteCommand(w.b, true); }; },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     "complex[] undo[A(2),B(2)] redo[] | | add B add A | add B add A |"},
    {"DoActionExecutesCommandIntoComplex",
     [](World& w) {
         w.undo.CreateComplex("Group", nullptr);
         // B is recorded into the open group before A, so both become its children in that order
         // and neither gets an undo entry of its own.
         w.a->onDo = [&w] { w.undo.ExecuteCommand(w.b, true); };
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     "complex[Group(2)[B(2),A(2)]] undo[Group(2)[B(2),A(2)]] redo[] | | open Group add B add A | open Group add B add "
     "A |"},
    {"SinkExecutesCommandWhenTold", [](World& w) { w.sinks[1].onAdd = [&w] { w.undo.ExecuteCommand(w.b, true); }; },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     "complex[] undo[A(2),B(2)] redo[] | | add A add B | add B add A |"},
    {"SinkOpensComplexWhenTold", [](World& w) { w.sinks[1].onAdd = [&w] { w.undo.CreateComplex("Group", nullptr); }; },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     // A was recorded before the group opened: its entry lies below the group's.
     "complex[Group(2)] undo[Group(2),A(2)] redo[] | | add A open Group | open Group add A |"},
    {"SinkExecutesIntoComplexBeingOpened",
     [](World& w) { w.sinks[1].onOpen = [&w] { w.undo.ExecuteCommand(w.b, true); }; },
     [](World& w) { w.undo.CreateComplex("Group", nullptr); },
     "complex[Group(2)[B(2)]] undo[Group(2)[B(2)]] redo[] | | open Group add B | add B open Group |"},
    {"SinkRecordsIntoEmptyComplexBeingClosed",
     [](World& w) {
         w.undo.CreateComplex("Group", nullptr);
         // The group is still open while its close is told, so B becomes its child. The close then
         // completes and leaves Group(1)[B(2)] as the undo entry.
         w.sinks[1].onClose = [&w] { w.undo.ExecuteCommand(w.b, true); };
     },
     [](World& w) { w.undo.CloseComplex(); },
     "complex[] undo[Group(1)[B(2)]] redo[] | | open Group close Group add B | open Group add B close Group |"},
    {"SinkOpensComplexWhileEmptyOneCloses",
     [](World& w) {
         w.undo.CreateComplex("Group", nullptr);
         // Inner opens as a child of Group, which is then no longer the innermost complex. The
         // interrupted close goes no further, and both stay open.
         w.sinks[1].onClose = [&w] { w.undo.CreateComplex("Inner", nullptr); };
     },
     [](World& w) { w.undo.CloseComplex(); },
     "complex[Inner(2),Group(2)[Inner(2)]] undo[Group(2)[Inner(2)]] redo[] | | open Group close Group open Inner "
     "| open Group open Inner close Group |"},
    {"SinkClosesComplexItIsToldOf",
     [](World& w) {
         w.undo.CreateComplex("Group", nullptr);
         w.sinks[1].onAdd = [&w] { w.undo.CloseComplex(); };
     },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); },
     // A stays where it was recorded, the group's child, with no entry of its own.
     "complex[] undo[Group(1)[A(2)]] redo[] | | open Group add A close Group | open Group close Group add A |"},
    {"SinkUnregistersItself", [](World& w) { w.sinks[1].onAdd = [&w] { w.undo.UnregisterSink(&w.sinks[1]); }; },
     [](World& w) {
         // Two commands show both effects: sink 2 still hears of A although sink 1 left during
         // that round, and sink 1 no longer hears of B.
         w.undo.ExecuteCommand(w.a, true);
         w.undo.ExecuteCommand(w.b, true);
     },
     "complex[] undo[B(2),A(2)] redo[] | | add A | add A add B |"},
    {"SinkUnregistersTheNextOne", [](World& w) { w.sinks[1].onAdd = [&w] { w.undo.UnregisterSink(&w.sinks[2]); }; },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); }, "complex[] undo[A(2)] redo[] | | add A | |"},
    {"SinkRegistersOneAboveIt", [](World& w) { w.sinks[1].onAdd = [&w] { w.undo.RegisterSink(&w.sinks[3]); }; },
     [](World& w) { w.undo.ExecuteCommand(w.a, true); }, "complex[] undo[A(2)] redo[] | | add A | add A | add A"},
    {"SinkRegistersOneBelowIt", [](World& w) { w.sinks[2].onAdd = [&w] { w.undo.RegisterSink(&w.sinks[0]); }; },
     [](World& w) {
         // Sink 0 joins while sink 2 is being told of A. It lies below the sink being told, so it
         // misses A and first hears of B, whereas a sink registered above still hears of A in the
         // same round.
         w.undo.ExecuteCommand(w.a, true);
         w.undo.ExecuteCommand(w.b, true);
     },
     "complex[] undo[B(2),A(2)] redo[] | add B | add A add B | add A add B |"},
};

// Destructors that run while the manager releases an entry and call back into it.
const Case kDestructorCases[] = {
    {"ClearUndoStackReleasesOneThatRecords",
     [](World& w) {
         w.undo.ExecuteCommand(w.a, true);
         // Once the world lets go, the undo entry holds A alone, so the clear destroys A and this
         // hook records C in the middle of it. C must survive as the one entry left.
         w.a->onDestroy = [&w] { w.undo.ExecuteCommand(w.c, true); };
         w.letGo(w.a);
     },
     [](World& w) { w.undo.ClearUndoStack(); }, "complex[] undo[C(2)] redo[] | | add A add C | add A add C |"},
    {"ClearUndoStackReleasesOneThatClearsAgain",
     [](World& w) {
         w.undo.ExecuteCommand(w.b, true);
         w.undo.ExecuteCommand(w.a, true);
         // Moves A to the redo stack, so that the clear has an entry to release from each stack
         // and A's destructor starts a second clear inside the first.
         w.undo.Undo();
         w.a->onDestroy = [&w] { w.undo.ClearUndoStack(); };
         w.letGo(w.a);
     },
     [](World& w) { w.undo.ClearUndoStack(); }, "complex[] undo[] redo[] | | add B add A | add B add A |"},
    {"TrimReleasesOneThatRecords",
     [](World& w) {
         w.undo.ExecuteCommand(w.a, true);
         w.undo.ExecuteCommand(w.b, true);
         // A is the oldest entry and the one a depth of 1 drops. C, recorded from its destructor,
         // lands on top of B, so the expected stack holds two entries.
         w.a->onDestroy = [&w] { w.undo.ExecuteCommand(w.c, true); };
         w.letGo(w.a);
     },
     [](World& w) { w.undo.SetUndoDepth(1); },
     "complex[] undo[C(2),B(2)] redo[] | | add A add B add C | add A add B add C |"},
    {"FailedUndoReleasesOneThatUndoesAgain",
     [](World& w) {
         w.undo.ExecuteCommand(w.b, true);
         w.undo.ExecuteCommand(w.a, true);
         // The failed undo makes the manager drop A, whose destructor then undoes B. The outer
         // call still returns false, although the nested one moved B to the redo stack.
         w.a->setUndo(Outcome::Fail);
         w.a->onDestroy = [&w] { w.undo.Undo(); };
         w.letGo(w.a);
     },
     [](World& w) { EXPECT_FALSE(w.undo.Undo()); }, "complex[] undo[] redo[B(2)] | | add B add A | add B add A |"},
    {"CloseReleasesGroupWhoseChildRecords",
     [](World& w) {
         w.undo.OpenComplexWithCommand(w.b, true, nullptr);
         w.undo.ExecuteCommand(w.a, true);
         // The expected state lists neither B nor A: the close releases the group and its child
         // with it. C is recorded after "close B" and so becomes an entry of its own, not a child.
         w.a->onDestroy = [&w] { w.undo.ExecuteCommand(w.c, true); };
         w.letGo(w.a);
         w.letGo(w.b);
     },
     [](World& w) { w.undo.CloseComplex(); },
     "complex[] undo[C(2)] redo[] | | open B add A close B add C | open B add A close B add C |"},
};

class ReentrancyTest : public probe::ProbeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReentrancyTest, EndsInADefinedState) {
    const Case& c = GetParam();
    World w;
    c.arrange(w);
    c.act(w);
    // The state has to be read while `w` is alive, since its destructor closes the complexes and
    // clears the stacks.
    EXPECT_EQ(w.state(), c.expectedState);
}

// The row's name becomes the last part of the test's name, as in
// Callbacks/ReentrancyTest.EndsInADefinedState/SinkUnregistersItself. It must therefore be unique
// within its table and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Callbacks, ReentrancyTest, ::testing::ValuesIn(kCallbackCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });
INSTANTIATE_TEST_SUITE_P(Destructors, ReentrancyTest, ::testing::ValuesIn(kDestructorCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

using ManagerDestructionTest = probe::ProbeTest;

// The destructor's own clear must also release what a destructor records meanwhile.
TEST_F(ManagerDestructionTest, ReleasesWhatADestructorRecordsMeanwhile) {
    // Created outside the block so that the test's own reference outlives the manager and the
    // count can be read afterwards.
    ProbeCommand* recordedLate = new ProbeCommand("C");
    {
        kest::fwk::CBaseUndoManager manager;
        HookedCommand* a = new HookedCommand("A");
        manager.ExecuteCommand(a, true);
        a->onDestroy = [&manager, recordedLate] { manager.ExecuteCommand(recordedLate, true); };
        // Leaves A to its undo entry, so A is destroyed, and C recorded, while the manager's
        // destructor is running.
        a->Release();
    }
    // Recording C raised its count to 2. A count of 1 shows that the manager gave its reference
    // back before it was gone.
    EXPECT_EQ(recordedLate->refs(), 1);
    recordedLate->Release();
}

// ---------------------------------------------------------------------------
// Destructors that look at the undo manager while it releases

/// A command that, when destroyed, reports what the manager's stacks held then.
class WitnessProbe : public RawProbe {
public:
    WitnessProbe(const char* name, Peek<CBaseUndoManager>& history) : RawProbe(name), m_history(history) {}
    ~WitnessProbe() override {
        // Recorded ahead of the probe's own "W~" event, so the expected lists show the stack sizes
        // just before it.
        log().record("saw undo " + std::to_string(m_history.undoStack().size()) + " redo " +
                     std::to_string(m_history.redoStack().size()));
    }

private:
    Peek<CBaseUndoManager>& m_history;
};

struct ReleaseCase {
    const char* label;
    // Receives the command on the redo stack so that the FailedRedo row can make it fail; the
    // other rows ignore it.
    std::function<void(Peek<CBaseUndoManager>&, RawProbe* undone)> operation;
    std::vector<std::string> events;
};

void PrintTo(const ReleaseCase& each, std::ostream* out) { *out << each.label; }

class ReleaseOrderTest : public probe::UndoTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseOrderTest, ReleasesTakeEntriesOutOfTheirStackFirst) {
    const ReleaseCase& each = GetParam();
    Peek<CBaseUndoManager> history;
    // The test does not release K here, so K outlives its entry and shows up as "K-1", where W and
    // R go to 0.
    ProbeCommand* kept = command("K");
    // W's only reference is its undo entry, R's its redo entry.
    WitnessProbe* witness = new WitnessProbe("W", history);
    WitnessProbe* undone = new WitnessProbe("R", history);
    history.AddCommand(witness, false);
    witness->Release();
    history.AddCommand(kept, true);
    history.AddCommand(undone, false);
    undone->Release();
    // Moves R to the redo stack. Each operation thus starts with K above W on the undo stack and R
    // alone on the redo stack.
    history.Undo();
    log().clear();

    each.operation(history, undone);
    EXPECT_THAT(log().take(), ::testing::ElementsAreArray(each.events));
    // Witnesses still recorded read `history` as they die, so they are released here while it is
    // fully intact, and the events of that are dropped.
    history.ClearUndoStack();
    log().clear();
}

// The sizes seen show that an entry has left its stack before its command is released. Clear takes
// the whole undo stack out first, so W sees 0 and 1, and R later sees 0 and 0. Trimming to 1 keeps
// K and leaves the redo stack alone, so W sees 1 and 1.
INSTANTIATE_TEST_SUITE_P(
    Operations, ReleaseOrderTest,
    ::testing::Values(ReleaseCase{"Clear",
                                  [](Peek<CBaseUndoManager>& history, RawProbe*) { history.ClearUndoStack(); },
                                  {"K-1", "W-0", "saw undo 0 redo 1", "W~", "R-0", "saw undo 0 redo 0", "R~"}},
                      ReleaseCase{"Trim",
                                  [](Peek<CBaseUndoManager>& history, RawProbe*) { history.SetUndoDepth(1); },
                                  {"W-0", "saw undo 1 redo 1", "W~"}},
                      ReleaseCase{"Record",
                                  [](Peek<CBaseUndoManager>& history, RawProbe*) {
                                      // The back of the undo stack is its oldest entry, W, as
                                      // "W+2" shows. The new entry is in place before the redo
                                      // stack is released, so R sees 3 and 0.
                                      history.AddCommand(history.undoStack().back(), true);
                                  },
                                  {"W+2", "R-0", "saw undo 3 redo 0", "R~"}},
                      ReleaseCase{"FailedRedo",
                                  [](Peek<CBaseUndoManager>& history, RawProbe* undone) {
                                      undone->setDo(probe::Outcome::Fail);
                                      EXPECT_FALSE(history.Redo());
                                  },
                                  {"R.do", "R-0", "saw undo 2 redo 0", "R~"}}),
    probe::ByLabel());

// ---------------------------------------------------------------------------
// A sink that changes the complex stack while a close is told

/// Logs like LogSink and runs `onClose`, once, at the first close it is told of.
class ClosingHookSink : public LogSink {
public:
    // Logs before it runs the hook, so the events the hook causes follow the close that triggered
    // them. The hook is cleared first because it may itself close a complex and come back here.
    void OnCloseComplex(CBaseCommand* complex, size_t depth) override {
        LogSink::OnCloseComplex(complex, depth);
        if (onClose) {
            std::function<void()> once = std::move(onClose);
            onClose = nullptr;
            once();
        }
    }
    std::function<void()> onClose;
};

using ClosingSinkTest = probe::ProbeTest;

TEST_F(ClosingSinkTest, SinkClosingTheClosingCommandClosesItOnce) {
    Peek<CBaseCommandManager> manager;
    ClosingHookSink hook;
    manager.RegisterSink(&hook);
    ProbeCommand* x = new ProbeCommand("X");
    ProbeCommand* y = new ProbeCommand("Y");
    manager.OpenComplexWithCommand(x, true, nullptr);
    manager.OpenComplexWithCommand(y, true, nullptr);
    // Set after both opens and used up by the first close told, so the last close of the test runs
    // without it.
    hook.onClose = [&] { manager.CloseComplex(); };
    log().clear();

    manager.CloseComplex();
    // The nested close is told at the same depth because Y is still on the stack while sinks are
    // being told. Y's references are then given back once, not once per close, which leaves the
    // test's own.
    EXPECT_THAT(log().take(), ElementsAre("close:Y@2", "close:Y@2", "Y-2", "Y-1"));
    expectComplexStack(manager, {x});
    EXPECT_EQ(x->refs(), 2);

    manager.CloseComplex();
    // The sink is declared after the manager and destroyed before it, so it must be unregistered
    // first.
    manager.UnregisterSink(&hook);
    x->Release();
    y->Release();
}

TEST_F(ClosingSinkTest, SinkOpeningDuringACloseKeepsBothOpen) {
    Peek<CBaseCommandManager> manager;
    ClosingHookSink hook;
    manager.RegisterSink(&hook);
    ProbeCommand* x = new ProbeCommand("X");
    ProbeCommand* y = new ProbeCommand("Y");
    manager.OpenComplexWithCommand(x, true, nullptr);
    hook.onClose = [&] { manager.OpenComplexWithCommand(y, false, nullptr); };
    log().clear();

    manager.CloseComplex();  // X is no longer the innermost: the close does nothing more
    EXPECT_THAT(log().take(), ElementsAre("close:X@1", "Y+2", "open:Y@1"));
    expectComplexStack(manager, {y, x});
    // One reference is the test's and one the stack's: the interrupted close has released nothing.
    EXPECT_EQ(x->refs(), 2);

    manager.CloseComplex();
    manager.CloseComplex();
    EXPECT_THAT(log().take(), ElementsAre("close:Y@2", "Y-1", "close:X@1", "X-1"));
    manager.UnregisterSink(&hook);
    x->Release();
    y->Release();
}

}  // namespace
