// The history toolkit's operations that allocate or call back, failed at each
// allocation in turn and with each callback throwing: the exception reaches the
// caller, nothing leaks, no reference is lost or taken twice, the saved point
// follows the documented rule and the observers end with the true status.
#include "support/allocation_sweep.h"
#include "support/failing_alloc.h"
#include "support/inspect.h"
#include "support/probe.h"

#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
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
using probe::describeStack;
using probe::Outcome;
using probe::ProbeCommand;
using probe::ProbeError;

// Longer than any short-string buffer, so that copying it allocates.
const char* const kLongName = "a name far too long for the short string buffer";

/// A command counted among the probes that allocates nothing in AddRef and Release.
class QuietCommand : public CBaseCommand {
public:
    // Paired with the decrement in the destructor, so a leaked command shows up as a difference in
    // the count taken before and after a World lives.
    explicit QuietCommand(const char* name) : CBaseCommand(name) { ++probe::aliveCount(); }
    bool UndoAction() override {
        // Throws before the base class has done anything, so the command's own state is untouched.
        // The flag stays set after the throw, unlike those of the observers and the sink, and the
        // test clears it before going on.
        if (throwOnUndo) {
            throw ProbeError();
        }
        return CBaseCommand::UndoAction();
    }
    bool throwOnUndo = false;

protected:
    ~QuietCommand() override { --probe::aliveCount(); }
};

// A type of its own, so that a ThrowCase can tell an observer's exception from the ProbeError
// thrown by commands and the sink.
struct ObserverError : std::runtime_error {
    ObserverError() : std::runtime_error("observer threw") {}
};

/// Keeps the last status it was told, without allocating; throws once when armed.
class CountingObserver : public IHistoryObserver {
public:
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus& status) override {
        // Counted and stored before the throw, so an observer that throws still counts as told and
        // its last status can be checked.
        ++changed;
        last = status;
        if (throwOnChanged) {
            // Disarmed before throwing: the notifications that follow, including those while the
            // World is torn down, go through normally.
            throwOnChanged = false;
            throw ObserverError();
        }
    }
    void OnCleanChanged(CHistoryUndoManager*, bool isClean) override {
        ++cleanFlips;
        lastClean = isClean;
        if (throwOnClean) {
            throwOnClean = false;
            throw ObserverError();
        }
    }
    // Clears just the counters. The throw flags survive, which lets a setup arm an observer before
    // the test resets it ahead of the operation.
    void reset() { changed = cleanFlips = 0; }

    int changed = 0;
    int cleanFlips = 0;
    // A placeholder that expectTrueStatus() does not read until changed is above zero.
    HistoryStatus last = {false, false, false, nullptr, nullptr};
    bool lastClean = false;
    bool throwOnChanged = false;
    bool throwOnClean = false;
};

/// Throws once at its next notification of recording or closing, when armed.
class ThrowingSink : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override {}
    void OnCloseComplex(CBaseCommand*, size_t) override { fire(throwOnClose); }
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override { fire(throwOnAdd); }
    bool throwOnAdd = false;
    bool throwOnClose = false;

private:
    // Takes the flag by reference so that it can disarm the caller's own flag before the exception
    // leaves.
    static void fire(bool& armed) {
        if (armed) {
            armed = false;
            throw ProbeError();
        }
    }
};

class ReadableHistory : public CHistoryUndoManager {
public:
    const std::list<CBaseCommand*>& complexStack() const { return m_complexStack; }
    const std::list<ICommand*>& undoStack() const { return m_undoStack; }
    const std::list<ICommand*>& redoStack() const { return m_redoStack; }
};

// Renders the three stacks with the newest entry first and the reference count in parentheses.
// With X, A and B recorded and two steps undone it gives "complex[] undo[X(2)] redo[A(2),B(2)]", A
// being the next to redo.
std::string describe(const ReadableHistory& history) {
    return describeStack("complex", history.complexStack()) + " " + describeStack("undo", history.undoStack()) + " " +
           describeStack("redo", history.redoStack());
}

/// A history manager with two observers (in ascending address order) and a sink,
/// and the commands A, B, X held by the world.
struct World {
    World() : a(make("A")), b(make("B")), x(make("X")) {
        history.RegisterHistoryObserver(&observers[0]);
        history.RegisterHistoryObserver(&observers[1]);
        history.RegisterSink(&sink);
    }
    ~World() {
        // The scope was given a pointer to the history, so it goes first, while the history is
        // still whole and before the loop below closes what remains open.
        scope.reset();
        copy.reset();
        // Done before the groups are closed: a sink still armed to throw on close would otherwise
        // throw out of this destructor and end the program.
        history.UnregisterSink(&sink);
        // Needed for groups opened directly with CreateComplex, which no scope looks after.
        while (history.GetComplexStackCount() > 0) {
            history.CloseComplex();
        }
        history.ClearUndoStack();
        // Gives up the references taken in make(). A command that nothing else holds dies here,
        // which the alive count then confirms.
        for (QuietCommand* command : commands) {
            command->Release();
        }
    }
    // The vector keeps the reference a new command starts with, so a command recorded nowhere
    // prints as A(1) and one held by the history as well as A(2).
    QuietCommand* make(const char* name) {
        commands.push_back(new QuietCommand(name));
        return commands.back();
    }
    // The stacks followed by the commands in the order they were made, such as "complex[]
    // undo[A(2)] redo[] A(2) B(1) X(1)". The counts make a lost or doubled reference visible even
    // for a command that is on no stack.
    std::string state() const {
        std::string out = describe(history);
        for (QuietCommand* command : commands) {
            out += " " + probe::describe(command);
        }
        return out;
    }
    /// Whether every observer that was told last heard the status as it is now.
    void expectTrueStatus() {
        const HistoryStatus now = history.GetStatus();
        for (const CountingObserver& observer : observers) {
            // An observer not told since the last reset may hold an older status or the initial
            // placeholder, so it is skipped. The clean flips have their own counter and are
            // checked separately below.
            if (observer.changed > 0) {
                EXPECT_EQ(observer.last.nextUndo, now.nextUndo);
                EXPECT_EQ(observer.last.nextRedo, now.nextRedo);
                EXPECT_EQ(observer.last.isClean, now.isClean);
            }
            if (observer.cleanFlips > 0) {
                EXPECT_EQ(observer.lastClean, now.isClean);
            }
        }
    }

    ReadableHistory history;
    CountingObserver observers[2];
    // Left unregistered by the constructor, for the case that tests registration itself. It is not
    // among the observers that expectTrueStatus() looks at.
    CountingObserver extra;
    ThrowingSink sink;
    // Must stay declared before a, b and x: their initialisers call make(), which appends to this
    // vector.
    std::vector<QuietCommand*> commands;
    QuietCommand* a;
    QuietCommand* b;
    QuietCommand* x;
    std::unique_ptr<ComplexCommandScope> scope;
    std::unique_ptr<ReadableHistory> copy;
};

// The runner calls setup without testing for an empty function, so a case with nothing to prepare
// needs this.
void noSetup(World&) {}

// X recorded and the saved point marked there.
void savedAfterX(World& w) {
    w.history.ExecuteCommand(w.x, true);
    w.history.SetClean();
}

// --- running out of memory ----------------------------------------------------------

struct AllocationCase {
    const char* name;
    std::function<void(World&)> setup;
    std::function<void(World&)> operation;
    /// What a failure leaves beyond unchanged stacks and references, and what a
    /// success shows.
    std::function<void(World&, bool failed)> verify;
};

// GoogleTest finds this by argument lookup and prints the case name in its messages; without it
// the parameter would be dumped as raw bytes.
void PrintTo(const AllocationCase& c, std::ostream* out) { *out << c.name; }

// The command ran but is recorded nowhere: the document left the saved point, and
// the observers hear it once.
void savedPointGoneAndTold(World& w, bool failed) {
    if (failed) {
        // An index of -1 means that no position in the history matches the saved document any
        // more.
        EXPECT_EQ(w.history.GetCleanIndex(), -1);
        EXPECT_FALSE(w.history.IsClean());
        for (const CountingObserver& observer : w.observers) {
            // The counters were reset after the setup, so the flip caused by SetClean() there is
            // not included.
            EXPECT_EQ(observer.changed, 1);
            EXPECT_EQ(observer.cleanFlips, 1);
        }
    }
}

void toldNothing(World& w, bool failed) {
    if (failed) {
        EXPECT_EQ(w.observers[0].changed + w.observers[0].cleanFlips, 0);
    }
}

const AllocationCase kAllocationCases[] = {
    {"ExecuteAtTheSavedPoint", savedAfterX, [](World& w) { w.history.ExecuteCommand(w.a, true); },
     savedPointGoneAndTold},
    {"RecordCommandAtTheSavedPoint", savedAfterX, [](World& w) { RecordCommand(&w.history, w.a); },
     savedPointGoneAndTold},
    {"RecordCommandIntoAGroupAtTheSavedPoint",
     [](World& w) {
         w.history.CreateComplex("G", nullptr);
         // Marks the saved point while the group is open, so the failing recording starts from it
         // inside a group rather than on the plain undo stack.
         w.history.SetClean();
     },
     [](World& w) { RecordCommand(&w.history, w.a); }, savedPointGoneAndTold},
    // A point below the current one is still on the history's way back.
    {"ExecuteAboveTheSavedPoint",
     [](World& w) {
         // X is saved at index 1 and B moves the history to 2. Losing A leaves undoing B as a way
         // back to 1, so the index stays; the history was not clean before either, so no flip is
         // told.
         savedAfterX(w);
         w.history.ExecuteCommand(w.b, true);
     },
     [](World& w) { w.history.ExecuteCommand(w.a, true); },
     [](World& w, bool failed) {
         EXPECT_EQ(w.history.GetCleanIndex(), 1);
         if (failed) {
             EXPECT_EQ(w.observers[0].cleanFlips, 0);
         }
     }},
    {"CreateComplex", savedAfterX, [](World& w) { w.history.CreateComplex(kLongName, nullptr); }, toldNothing},
    {"ScopeOpening", savedAfterX, [](World& w) { w.scope.reset(new ComplexCommandScope(&w.history, kLongName)); },
     toldNothing},
    {"RegisterHistoryObserver", noSetup, [](World& w) { w.history.RegisterHistoryObserver(&w.extra); },
     [](World& w, bool failed) {
         // Runs after the injected failure is over, so this command is recorded normally and shows
         // whether the extra observer is really registered.
         w.history.ExecuteCommand(w.a, true);
         EXPECT_EQ(w.extra.changed, failed ? 0 : 1) << "an observer that failed to register is told nothing";
         w.history.UnregisterHistoryObserver(&w.extra);
     }},
    {"CopyConstruct",
     [](World& w) {
         savedAfterX(w);
         w.history.ExecuteCommand(w.a, true);
         // Leaves X to undo and A to redo, so the copy has both stacks to reproduce, and puts the
         // history back on its saved point, which the copy must report as clean.
         w.history.Undo();
     },
     [](World& w) { w.copy.reset(new ReadableHistory(w.history)); },
     [](World& w, bool failed) {
         if (!failed) {
             EXPECT_EQ(describe(*w.copy), describe(w.history));
             EXPECT_TRUE(w.copy->IsClean());
         }
     }},
    {"CopyAssign",
     [](World& w) {
         savedAfterX(w);
         w.history.ExecuteCommand(w.a, true);
         // The target already holds B, so a failed assignment can be seen to leave its old
         // contents whole: B(2) is one reference of the World and one of the target.
         w.copy.reset(new ReadableHistory);
         w.copy->ExecuteCommand(w.b, true);
     },
     [](World& w) { *w.copy = w.history; },
     [](World& w, bool failed) {
         EXPECT_EQ(describe(*w.copy), failed ? "complex[] undo[B(2)] redo[]" : describe(w.history));
     }},
};

class HistoryAllocationFailureTest : public probe::ProbeTest, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(HistoryAllocationFailureTest, FailsCleanlyAtEveryAllocation) {
    const AllocationCase& c = GetParam();
    failing_alloc::everyAllocation([&](size_t k) {
        const int aliveBefore = probe::aliveCount();
        // Declared outside the inner block because the World has to be destroyed before the alive
        // count is compared, while the result is still needed afterwards.
        bool failed = false;
        {
            // Built anew for each allocation number, so one failure cannot influence the next.
            World w;
            c.setup(w);
            w.observers[0].reset();
            w.observers[1].reset();
            const std::string before = w.state();
            // The injection covers the operation alone; setup and verification allocate freely.
            // The result is handed back to the sweep at the end.
            failed = failing_alloc::failAt(k, [&] { c.operation(w); });
            if (failed) {
                EXPECT_EQ(w.state(), before) << "allocation " << k << " failed";
            }
            // Comes before verify, which may run further commands on the history and so change the
            // counters.
            w.expectTrueStatus();
            for (const CountingObserver& observer : w.observers) {
                EXPECT_LE(observer.changed, 1) << "one change at most";
            }
            c.verify(w, failed);
        }
        EXPECT_EQ(probe::aliveCount(), aliveBefore) << "allocation " << k;
        return failed;
    });
}

// The case name becomes part of the test name, so it has to be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryOperation, HistoryAllocationFailureTest, ::testing::ValuesIn(kAllocationCases),
                         [](const ::testing::TestParamInfo<AllocationCase>& row) {
                             return std::string(row.param.name);
                         });

// --- callbacks that throw -----------------------------------------------------------

struct ThrowCase {
    const char* name;
    std::function<void(World&)> setup;
    std::function<void(World&)> operation;
    /// True when the observer's exception reaches the caller, false for ProbeError.
    bool observerError;
    // Compared with the whole of World::state(), reference counts included.
    const char* expectedState;
    // May be null, in which case the state and status checks suffice.
    std::function<void(World&)> verify;
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }

void threeRecorded(World& w) {
    w.history.ExecuteCommand(w.x, true);
    w.history.ExecuteCommand(w.a, true);
    w.history.ExecuteCommand(w.b, true);
}

void groupWithA(World& w) {
    w.scope.reset(new ComplexCommandScope(&w.history, "G"));
    w.history.ExecuteCommand(w.a, true);
}

// An observer's exception does not roll the operation back: the expected states show the
// recording, the undone steps or the cancel completed. When a command or the sink throws, the
// state shows how far the operation got.
const ThrowCase kThrowCases[] = {
    {"ObserverThrowsAtARecording", [](World& w) { w.observers[0].throwOnChanged = true; },
     [](World& w) { w.history.ExecuteCommand(w.a, true); }, true, "complex[] undo[A(2)] redo[] A(2) B(1) X(1)",
     nullptr},
    {"ObserverThrowsAtSteps",
     [](World& w) {
         threeRecorded(w);
         w.observers[0].throwOnChanged = true;
     },
     [](World& w) { w.history.UndoSteps(2); }, true, "complex[] undo[X(2)] redo[A(2),B(2)] A(2) B(2) X(2)", nullptr},
    {"ObserverThrowsAtTheCleanFlip", [](World& w) { w.observers[1].throwOnClean = true; },
     [](World& w) { w.history.SetClean(); }, true, "complex[] undo[] redo[] A(1) B(1) X(1)",
     [](World& w) { EXPECT_EQ(w.observers[0].cleanFlips, 1); }},
    {"ObserverThrowsAtACancel",
     [](World& w) {
         // The cancel still completes: A is undone and back to A(1), the group is gone and the
         // scope is closed, although the caller gets an exception.
         groupWithA(w);
         w.observers[1].throwOnChanged = true;
     },
     [](World& w) { w.scope->Cancel(); }, true, "complex[] undo[] redo[] A(1) B(1) X(1)",
     [](World& w) { EXPECT_FALSE(w.scope->IsOpen()); }},
    // The operation's own exception goes on; the observer's is dropped.
    {"ObserverThrowsWhileAnUndoThrows",
     [](World& w) {
         threeRecorded(w);
         // B leaves the undo stack without reaching the redo stack, hence B(1) and an empty redo
         // list.
         w.b->throwOnUndo = true;
         w.observers[0].throwOnChanged = true;
     },
     [](World& w) { w.history.Undo(); }, false, "complex[] undo[A(2),X(2)] redo[] A(2) B(1) X(2)", nullptr},
    {"SinkThrowsAtRecordCommandAtTheSavedPoint",
     [](World& w) {
         savedAfterX(w);
         // A is already on the undo stack when the sink throws and stays there, yet the saved
         // point is given up.
         w.sink.throwOnAdd = true;
     },
     [](World& w) { RecordCommand(&w.history, w.a); }, false, "complex[] undo[A(2),X(2)] redo[] A(2) B(1) X(2)",
     [](World& w) {
         EXPECT_EQ(w.history.GetCleanIndex(), -1) << "a recording cut short by an exception";
         EXPECT_EQ(w.observers[0].changed, 1);
     }},
    {"SinkThrowsAtTheScopesClose",
     [](World& w) {
         groupWithA(w);
         // The group is still on the complex stack afterwards, so the scope must go on reporting
         // itself open.
         w.sink.throwOnClose = true;
     },
     [](World& w) { w.scope->Close(); }, false, "complex[G(3)[A(2)]] undo[G(3)[A(2)]] redo[] A(2) B(1) X(1)",
     [](World& w) { EXPECT_TRUE(w.scope->IsOpen()); }},
    {"ActionThrowsOnTheWayOfUndoTo",
     [](World& w) {
         threeRecorded(w);
         // B is undone first and moves to the redo stack; then A throws and is dropped from both,
         // leaving A(1). The observers hear one change for the whole walk.
         w.a->throwOnUndo = true;
     },
     [](World& w) { w.history.UndoTo(w.x); }, false, "complex[] undo[X(2)] redo[B(2)] A(1) B(2) X(2)",
     [](World& w) { EXPECT_EQ(w.observers[0].changed, 1); }},
    {"ActionThrowsInACancel",
     [](World& w) {
         groupWithA(w);
         // Unlike a throwing observer, a throwing action stops the cancel: the group keeps A and
         // remains open, and so does the scope.
         w.a->throwOnUndo = true;
     },
     [](World& w) { w.scope->Cancel(); }, false, "complex[G(3)[A(2)]] undo[G(3)[A(2)]] redo[] A(2) B(1) X(1)",
     [](World& w) { EXPECT_TRUE(w.scope->IsOpen()); }},
};

class HistoryHostExceptionTest : public probe::ProbeTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(HistoryHostExceptionTest, ReachesTheCallerAndLeavesTheTrueStatus) {
    const ThrowCase& c = GetParam();
    {
        World w;
        c.setup(w);
        w.observers[0].reset();
        w.observers[1].reset();
        if (c.observerError) {
            EXPECT_THROW(c.operation(w), ObserverError);
        } else {
            EXPECT_THROW(c.operation(w), ProbeError);
        }
        EXPECT_EQ(w.state(), c.expectedState);
        w.expectTrueStatus();
        for (const CountingObserver& observer : w.observers) {
            EXPECT_LE(observer.changed, 1) << "one change at most";
        }
        if (c.verify) {
            c.verify(w);
        }

        // Balanced afterwards: each change is told once to each observer.
        for (QuietCommand* command : w.commands) {
            // These flags do not clear themselves, and an armed command would throw again when
            // undone below.
            command->throwOnUndo = false;
        }
        // Ends a group the case left open, so that B is recorded outside it.
        w.scope.reset();
        w.observers[0].reset();
        w.observers[1].reset();
        w.history.ExecuteCommand(w.b, true);
        EXPECT_TRUE(w.history.Undo());
        // One change for the recording and one for the undo. Another count would mean that the
        // earlier exception had left the notifications out of balance.
        EXPECT_EQ(w.observers[0].changed, 2);
        EXPECT_EQ(w.observers[1].changed, 2);
        w.expectTrueStatus();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, HistoryHostExceptionTest, ::testing::ValuesIn(kThrowCases),
                         [](const ::testing::TestParamInfo<ThrowCase>& row) { return std::string(row.param.name); });

}  // namespace
