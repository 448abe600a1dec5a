// The history toolkit against a hostile host: observers, sinks, actions and
// destructors that call back into the history manager or throw. Whatever they do,
// no command is lost or in two places, no observer is left with a stale status, and
// the bookkeeping of changes stays balanced.
#include "support/probe.h"

#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include <gmock/gmock.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::ComplexCommandScope;
using kest::fwk::HistoryStatus;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using kest::fwk::IHistoryObserver;
using kest::fwk::RecordCommand;
using probe::log;
using probe::ProbeCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Runs `hook` once, clearing it first so that what it causes does not run it again.
void runOnce(std::function<void()>& hook) {
    if (hook) {
        std::function<void()> once = std::move(hook);
        hook = nullptr;
        once();
    }
}

struct ObserverError : std::runtime_error {
    ObserverError() : std::runtime_error("observer threw") {}
};

/// Writes down each status it is told as "u=<next undo> r=<next redo>[ saved]" (reading the
/// names, so a stale pointer shows under the sanitizers), and calls back once.
class HookedObserver : public IHistoryObserver {
public:
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus& status) override {
        told.push_back(std::string("u=") + nameOf(status.nextUndo) + " r=" + nameOf(status.nextRedo) +
                       (status.isClean ? " saved" : ""));
        runOnce(onChanged);
    }
    void OnCleanChanged(CHistoryUndoManager*, bool isClean) override { told.push_back(isClean ? "clean" : "modified"); }
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(told);
        return taken;
    }

    std::vector<std::string> told;
    std::function<void()> onChanged;

private:
    static const char* nameOf(ICommand* command) { return command ? command->GetName() : "-"; }
};

/// Calls back once at its next notification of each kind.
class HookedSink : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override { runOnce(onOpen); }
    void OnCloseComplex(CBaseCommand*, size_t) override { runOnce(onClose); }
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override { runOnce(onAdd); }

    std::function<void()> onOpen;
    std::function<void()> onClose;
    std::function<void()> onAdd;
};

/// A probe that calls back from its UndoAction and its destructor, once each.
class HookedCommand : public ProbeCommand {
public:
    using ProbeCommand::ProbeCommand;
    bool UndoAction() override {
        runOnce(onUndo);
        return ProbeCommand::UndoAction();
    }

    std::function<void()> onUndo;
    std::function<void()> onDestroy;

protected:
    ~HookedCommand() override { runOnce(onDestroy); }
};

/// A history manager with two observers in ascending address order and a sink.
class HostileHostTest : public probe::ProbeTest {
protected:
    void SetUp() override {
        ProbeTest::SetUp();
        history.RegisterHistoryObserver(&observers[0]);
        history.RegisterHistoryObserver(&observers[1]);
        history.RegisterSink(&sink);
    }
    void TearDown() override {
        for (HookedObserver& observer : observers) {
            history.UnregisterHistoryObserver(&observer);
        }
        history.UnregisterSink(&sink);
        while (history.GetComplexStackCount() > 0) {
            history.CloseComplex();
        }
        history.ClearUndoStack();
        for (HookedCommand* command : held) {
            command->Release();
        }
        ProbeTest::TearDown();
    }

    /// A command the test holds one reference on until the end.
    HookedCommand* make(const char* name) {
        held.push_back(new HookedCommand(name));
        return held.back();
    }
    /// A command only the history will hold once it is executed.
    HookedCommand* loose(const char* name) { return new HookedCommand(name); }
    HookedCommand* execute(const char* name) {
        HookedCommand* command = make(name);
        EXPECT_TRUE(history.ExecuteCommand(command, true));
        return command;
    }
    void forgetTold() {
        for (HookedObserver& observer : observers) {
            observer.take();
        }
    }

    CHistoryUndoManager history;
    HookedObserver observers[2];
    HookedSink sink;
    std::vector<HookedCommand*> held;
};

// The first observer clears the history while told of an undo: the second one's
// last word is the empty history, never the undo's status with its released commands.
TEST_F(HostileHostTest, AnObserverThatChangesTheHistoryLeavesEveryObserverWithTheTrueStatus) {
    history.ExecuteCommand(loose("A"), true);
    history.GetNextUndoCommand()->Release();
    history.ExecuteCommand(loose("B"), true);
    history.GetNextUndoCommand()->Release();
    forgetTold();
    observers[0].onChanged = [this] { history.ClearUndoStack(); };

    EXPECT_TRUE(history.Undo());
    EXPECT_EQ(observers[0].told.back(), "u=- r=-");
    EXPECT_EQ(observers[1].told.back(), "u=- r=-");
    EXPECT_THAT(observers[1].take(), ElementsAre("u=- r=-")) << "told once, with the status after the nested clear";
}

// The second observer marks the saved point while told of a recording: the first one,
// told "modified" in the status, hears the status again with the document saved.
TEST_F(HostileHostTest, AnObserverThatMarksTheSavedPointWhileToldHasTheStatusToldAgain) {
    history.SetClean();
    forgetTold();
    observers[1].onChanged = [this] { history.SetClean(); };

    execute("A");
    EXPECT_TRUE(history.IsClean());
    EXPECT_THAT(observers[0].take(), ElementsAre("u=A r=-", "u=A r=- saved"));
    EXPECT_THAT(observers[1].take(), ElementsAre("u=A r=-", "u=A r=- saved"));
}

// One throw out of an observer leaves the bookkeeping balanced: every later call
// tells once, and the throw reaches the caller after the other observer was told.
TEST_F(HostileHostTest, AnObserverThatThrowsOnceLeavesTheTellingBalanced) {
    execute("A");
    execute("B");
    execute("C");
    forgetTold();
    observers[0].onChanged = [] { throw ObserverError(); };

    EXPECT_THROW(history.Undo(), ObserverError);
    EXPECT_THAT(observers[1].take(), ElementsAre("u=B r=C")) << "told although the first threw";
    EXPECT_EQ(history.GetNextRedoCommand(), held[2]) << "the undo itself happened";

    EXPECT_TRUE(history.Redo());
    EXPECT_EQ(history.UndoSteps(3), 3u);
    history.ClearUndoStack();
    EXPECT_THAT(observers[0].take(), ElementsAre("u=B r=C", "u=C r=-", "u=- r=A", "u=- r=-"));
    EXPECT_THAT(observers[1].take(), ElementsAre("u=C r=-", "u=- r=A", "u=- r=-"));
}

// A sink cancels the group while it is told of the command recorded into it: the
// command is undone with the group and gets no entry of its own to be undone again.
TEST_F(HostileHostTest, ACancelFromASinkTakesTheCommandBeingRecordedWithTheGroup) {
    ComplexCommandScope group(&history, "G");
    HookedCommand* a = make("A");
    sink.onAdd = [&group] { EXPECT_TRUE(group.Cancel()); };
    log().clear();

    EXPECT_TRUE(history.ExecuteCommand(a, true));
    EXPECT_FALSE(group.IsOpen());
    EXPECT_EQ(history.GetNextUndoCommand(), nullptr);
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
    EXPECT_FALSE(history.Undo());
    EXPECT_THAT(log().take(), ElementsAre("A.do", "A+2", "A.undo", "A-1"));
}

// The child's destructor undoes while the cancel drops the children: it finds the
// group already empty, not released entries.
TEST_F(HostileHostTest, AChildsDestructorThatUndoesWhileACancelDropsTheChildren) {
    ComplexCommandScope group(&history, "G");
    HookedCommand* a = loose("A");
    history.ExecuteCommand(a, true);
    a->Release();  // the group holds it alone
    HookedCommand* b = loose("B");
    history.ExecuteCommand(b, true);
    b->Release();
    a->onDestroy = [this] { history.Undo(); };
    log().clear();

    EXPECT_TRUE(group.Cancel());
    EXPECT_FALSE(group.IsOpen());
    EXPECT_THAT(log().take(), ElementsAre("B.undo", "A.undo", "A-0", "A~", "B-0", "B~"));
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
}

// A sink opens another group while the scope's group closes: the close did not
// happen, and the scope says so.
TEST_F(HostileHostTest, ASinkThatOpensAGroupDuringTheScopesCloseLeavesTheScopeOpen) {
    ComplexCommandScope group(&history, "G");
    execute("A");
    sink.onClose = [this] { history.CreateComplex("Inner", nullptr); };

    EXPECT_FALSE(group.Close());
    EXPECT_TRUE(group.IsOpen());
    ASSERT_EQ(history.GetComplexStackCount(), 2u);
    history.CloseComplex();  // the sink's group first
    EXPECT_TRUE(group.Close());
    EXPECT_FALSE(group.IsOpen());
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
}

// Undone while open, the group's children are undone already: the cancel drops them
// and the group's redo entry, and a point saved with the group done goes with it.
// A command recorded into a group it holds would contain itself: costs, actions and
// destruction would recurse without end. Refused before anything runs, whichever
// way it is recorded, with nothing told and every reference as it was.
TEST_F(HostileHostTest, ARecordingThatWouldContainItselfIsRefused) {
    ComplexCommandScope outer(&history, "Outer");
    CBaseCommand* holder = outer.GetComplex();
    ComplexCommandScope inner(&history, "Inner");  // a child of Outer
    CBaseCommand* innermost = inner.GetComplex();
    const std::vector<std::pair<const char*, std::function<bool(ICommand*)>>> recordings = {
        {"ExecuteCommand", [&](ICommand* command) { return history.ExecuteCommand(command, true); }},
        {"RecordCommand", [&](ICommand* command) { return RecordCommand(&history, command); }},
    };
    observers[0].take();
    log().clear();
    for (ICommand* command : {static_cast<ICommand*>(innermost), static_cast<ICommand*>(holder)}) {
        for (const auto& recording : recordings) {
            SCOPED_TRACE(std::string(recording.first) + " of " + command->GetName());
            const int refs = probe::refsOf(command);
            EXPECT_FALSE(recording.second(command));
            EXPECT_EQ(probe::refsOf(command), refs);
        }
    }
    EXPECT_THAT(probe::childrenOf(innermost), IsEmpty());
    EXPECT_EQ(probe::childrenOf(holder).size(), 1u);
    EXPECT_THAT(observers[0].take(), IsEmpty());
    EXPECT_EQ(history.GetUndoCount(), 1u);
}

// An undo inside an open group would leave the children recorded after it covered by
// no entry (A; open G; B, C; undo; D; close gave a document A, D with one entry):
// every step is refused while a group is open, and menus see nothing to take.
TEST_F(HostileHostTest, EveryStepIsRefusedWhileAGroupIsOpen) {
    execute("A");
    execute("Z");
    history.Undo();
    ComplexCommandScope group(&history, "G");
    ICommand* b = execute("B");
    execute("C");
    const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
        {"Undo", [&] { return history.Undo(); }},
        {"Redo", [&] { return history.Redo(); }},
        {"UndoSteps", [&] { return history.UndoSteps(2) != 0; }},
        {"RedoSteps", [&] { return history.RedoSteps(1) != 0; }},
        {"UndoTo", [&] { return history.UndoTo(history.GetNextUndoCommand()); }},
        {"RedoTo", [&] { return history.RedoTo(history.GetNextRedoCommand()); }},
        {"SetIndex", [&] { return history.SetIndex(0); }},
        {"SetIndex(here)", [&] { return history.SetIndex(history.GetUndoCount()); }},
    };
    observers[0].take();
    log().clear();
    for (const auto& step : steps) {
        EXPECT_FALSE(step.second()) << step.first;
    }
    EXPECT_THAT(log().take(), IsEmpty()) << "no action ran";
    EXPECT_THAT(observers[0].take(), IsEmpty()) << "nothing changed";
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
    EXPECT_FALSE(history.GetStatus().canUndo);
    execute("D");
    EXPECT_TRUE(group.Close());
    EXPECT_TRUE(history.CanUndo());
    ASSERT_EQ(history.GetUndoCount(), 2u);  // A and G, which holds B, C and D
    EXPECT_EQ(probe::childrenOf(group.GetComplex()).size(), 3u);
    EXPECT_EQ(probe::childrenOf(group.GetComplex()).front(), b);
}

// A's undo cancels (and closes) the group again while its Cancel runs: refused, so
// nothing is undone twice.
TEST_F(HostileHostTest, ACancelOrCloseFromInsideTheScopesOwnCancelIsRefused) {
    ComplexCommandScope group(&history, "G");
    HookedCommand* a = execute("A");
    execute("B");
    bool cancelledAgain = true;
    bool closedAgain = true;
    a->onUndo = [&] {
        cancelledAgain = group.Cancel();
        closedAgain = group.Close();
    };
    log().clear();

    EXPECT_TRUE(group.Cancel());
    EXPECT_FALSE(cancelledAgain);
    EXPECT_FALSE(closedAgain);
    EXPECT_THAT(log().take(), ElementsAre("B.undo", "A.undo", "A-1", "B-1"));
    EXPECT_FALSE(group.IsOpen());
    EXPECT_FALSE(history.CanUndo());
}

// An observer of the second document throws when told of its part's cancel (the
// first one cancelled): the part of the first is cancelled all the same, and the
// exception comes after.
TEST_F(HostileHostTest, ALinkedCancelGoesOnThroughItsPartsWhenAnObserverThrows) {
    CHistoryUndoManager second;
    second.RegisterHistoryObserver(&observers[0]);
    kest::fwk::LinkedActionScope linked("Replace");
    ASSERT_TRUE(linked.Join(&history));
    ASSERT_TRUE(linked.Join(&second));
    second.ExecuteCommand(make("B"), true);
    history.ExecuteCommand(make("A"), true);
    observers[0].onChanged = [] { throw ObserverError(); };
    log().clear();

    EXPECT_THROW(linked.Cancel(), ObserverError);
    EXPECT_FALSE(linked.IsOpen());
    EXPECT_EQ(history.GetComplexStackCount(), 0u);
    EXPECT_EQ(second.GetComplexStackCount(), 0u);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(second.CanUndo());
    EXPECT_THAT(log().take(), ElementsAre("B.undo", "B-1", "A.undo", "A-1"));
    second.UnregisterHistoryObserver(&observers[0]);
}

// B's undo records D on the way to A: A is then still the next undo, not reached.
TEST_F(HostileHostTest, UndoToIsTrueOnlyWhenTheTargetHasJustCrossed) {
    HookedCommand* a = execute("A");
    HookedCommand* b = execute("B");
    execute("C");
    HookedCommand* d = make("D");
    b->onUndo = [this, d] { history.ExecuteCommand(d, true); };

    EXPECT_FALSE(history.UndoTo(a));
    EXPECT_EQ(history.GetNextRedoCommand(), d) << "the third step undid D";
    EXPECT_EQ(history.GetNextUndoCommand(), a);
    EXPECT_TRUE(history.UndoTo(a));
    EXPECT_EQ(history.GetNextRedoCommand(), a);
}

// Recording through RecordCommand on a manager whose AddCommand trims is one change,
// as through ExecuteCommand.
class TrimmingHistory : public CHistoryUndoManager {
protected:
    void AddCommand(ICommand* command, bool addRef) override {
        CHistoryUndoManager::AddCommand(command, addRef);
        SetUndoDepth(2);
    }
};

TEST_F(HostileHostTest, RecordCommandIsOneChangeAlsoWhenAddCommandTrims) {
    TrimmingHistory trimming;
    trimming.RegisterHistoryObserver(&observers[0]);
    HookedCommand* a = make("A");
    HookedCommand* b = make("B");
    HookedCommand* c = make("C");
    trimming.ExecuteCommand(a, true);
    trimming.ExecuteCommand(b, true);
    observers[0].take();

    trimming.ExecuteCommand(c, true);
    EXPECT_THAT(observers[0].take(), ElementsAre("u=C r=-"));
    EXPECT_TRUE(RecordCommand(&trimming, a));
    EXPECT_THAT(observers[0].take(), ElementsAre("u=A r=-"));
    trimming.UnregisterHistoryObserver(&observers[0]);
}

// While the manager is destroyed, a released command's destructor calls back into it
// (steps, records, registers): it is told nothing and leaks nothing.
TEST_F(HostileHostTest, ADestructorThatCallsBackWhileTheManagerIsDestroyed) {
    HookedObserver late;
    {
        CHistoryUndoManager doomed;
        doomed.RegisterHistoryObserver(&late);
        HookedCommand* a = loose("A");
        doomed.ExecuteCommand(a, true);
        a->Release();
        HookedCommand* b = loose("B");
        doomed.ExecuteCommand(b, true);
        b->Release();
        doomed.Undo();
        late.take();
        a->onDestroy = [&doomed, &late] {
            doomed.UndoSteps(1);
            doomed.RegisterHistoryObserver(&late);
            doomed.SetClean();
            HookedCommand* c = new HookedCommand("C");
            doomed.ExecuteCommand(c, true);
            c->Release();
        };
    }
    EXPECT_THAT(late.told, IsEmpty());
}

// Destroying a history manager from inside one of its own callbacks is the host's
// fault: the operation under way would go on in freed memory. Debug builds stop there.
#ifndef NDEBUG
class Destroyer : public IHistoryObserver {
public:
    explicit Destroyer(CHistoryUndoManager* manager) : m_manager(manager) {}
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override { delete m_manager; }
    void OnCleanChanged(CHistoryUndoManager*, bool) override {}

private:
    CHistoryUndoManager* m_manager;
};

TEST(HistoryDeathTest, AManagerDestroyedFromInsideItsOwnCallbackAsserts) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            CHistoryUndoManager* manager = new CHistoryUndoManager;
            Destroyer destroyer(manager);
            manager->RegisterHistoryObserver(&destroyer);
            manager->SetClean();
            manager->ExecuteCommand(new CBaseCommand("A"), true);
        },
        "destroyed from inside one of its own operations");
}
#endif

}  // namespace
