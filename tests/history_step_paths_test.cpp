// Undo, Redo and recordings take a shorter road through the bookkeeping while nobody
// listens; whoever listens must not change what a step or a recording does to the
// history.
#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryGroup;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::HistoryChange;
using kest::fwk::HistoryChangeKind;
using kest::fwk::HistoryStatus;
using kest::fwk::ICommand;
using kest::fwk::ICostReport;
using kest::fwk::IEffectReport;
using kest::fwk::IHistoryChangeObserver;
using kest::fwk::IHistoryGroupObserver;
using kest::fwk::IHistoryObserver;
using kest::fwk::IMergeableCommand;
using kest::fwk::MergeResult;

/// A step whose action and report the case scripts.
class Step : public CBaseCommand, public IEffectReport {
public:
    explicit Step(const char* name) : CBaseCommand(name) {}
    // Replaced by a case once the step is recorded, so recording runs no script. The bool it
    // returns is what UndoAction reports, and a throw from it passes straight out of UndoAction.
    std::function<bool()> onUndo = [] { return true; };
    // Read through ChangedNothing, so a case can set it on a step that is already in the history.
    bool changedNothing = false;

    bool DoAction() override { return true; }
    bool UndoAction() override { return onUndo(); }
    bool ChangedNothing() override { return changedNothing; }
};

// Keeps the two notifications apart, so a test can tell a step that crossed the saved point (both
// counts rise) from one that did not (only `changes` rises).
class CountingObserver : public IHistoryObserver {
public:
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override { ++changes; }
    void OnCleanChanged(CHistoryUndoManager*, bool) override { ++cleanFlips; }
    int changes = 0;
    int cleanFlips = 0;
};

// Flattens the records of successive calls into `kinds` and counts the calls in `batches`, so a
// test can check both which records came and how they were grouped. It copies the kinds out and
// keeps no pointer to the array it is handed.
class QuietChangeObserver : public IHistoryChangeObserver {
public:
    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
        ++batches;
        for (size_t i = 0; i < count; ++i) {
            kinds.push_back(changes[i].kind);
        }
    }
    int batches = 0;
    std::vector<HistoryChangeKind> kinds;
};

/// What a step leaves behind, as far as a host can read it.
std::string describe(CHistoryUndoManager& history) {
    std::string text;
    // Positions run through the done entries first and then the undone ones, so one loop over both
    // counts reads the whole history.
    const size_t count = history.GetUndoCount() + history.GetRedoCount();
    for (size_t position = 0; position < count; ++position) {
        text += history.GetEntry(position)->GetName();
        // The bar follows the last done entry. With c done and d undone the text is "c|d " and,
        // with the space of the next part, "c|d  undo=1". With nothing done no position matches
        // and there is no bar.
        text += position + 1 == history.GetUndoCount() ? "|" : " ";
    }
    // The clean index reads -1 in the cases that never save. Flags print as 0 or 1, which keeps
    // the whole state in one string that two runs can compare.
    text += " undo=" + std::to_string(history.GetUndoCount()) + " clean=" + std::to_string(history.GetCleanIndex()) +
            " canUndo=" + std::to_string(history.CanUndo()) + " canRedo=" + std::to_string(history.CanRedo());
    return text;
}

// Who is registered while a case runs. kNobody is the reference run, and the other two are held
// against it.
enum class Listener { kNobody, kObserver, kChangeObserver };

/// `listener` registered on `history` for the object's lifetime.
class Listening {
public:
    Listening(CHistoryUndoManager& history, Listener listener) : m_history(history) {
        // Registers at most one of the two observers, so each kind of listener is tried alone. For
        // kNobody both stay idle.
        if (listener == Listener::kObserver) {
            history.RegisterHistoryObserver(&m_observer);
        } else if (listener == Listener::kChangeObserver) {
            history.RegisterChangeObserver(&m_changes);
        }
    }
    ~Listening() { stop(); }
    // Takes both observers off, whichever was registered. It may run twice, once by hand and again
    // from the destructor, so it relies on unregistering an absent observer doing nothing.
    void stop() {
        m_history.UnregisterHistoryObserver(&m_observer);
        m_history.UnregisterChangeObserver(&m_changes);
    }

private:
    CHistoryUndoManager& m_history;
    CountingObserver m_observer;
    QuietChangeObserver m_changes;
};

// One script of steps. It names no expected result: StepPathTest compares the run without a
// listener to the runs with one.
struct StepCase {
    const char* name;
    /// Scripts the entries "a", "b", "c" (recorded in that order, saved after "b"), then steps.
    std::function<void(CHistoryUndoManager&, std::vector<Step*>&)> run;
};

// GoogleTest prints a parameter through this operator. Without it a failure would show the raw
// bytes of the struct instead of the case's name.
std::ostream& operator<<(std::ostream& out, const StepCase& c) { return out << c.name; }

const StepCase kCases[] = {
    {"UndoAndRedo",
     [](CHistoryUndoManager& h, std::vector<Step*>&) {
         h.Undo();
         h.Undo();
         h.Redo();
     }},
    {"PastBothEnds",
     [](CHistoryUndoManager& h, std::vector<Step*>&) {
         // Undo returning false ends the loop. The extra call after it steps once more from the
         // end already reached, and the same is done at the redo end below.
         while (h.Undo()) {
         }
         h.Undo();
         while (h.Redo()) {
         }
         h.Redo();
     }},
    {"EntryThatChangedNothingLeaves",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         // s[2] is "c", the newest entry, so the first Undo meets the flag and the second goes on
         // from whatever that left.
         s[2]->changedNothing = true;
         h.Undo();
         h.Undo();
     }},
    {"FailedUndoDropsTheEntry",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         // s[1] is "b": the first Undo takes "c" normally and the second one runs the failing
         // action.
         s[1]->onUndo = [] { return false; };
         h.Undo();
         h.Undo();
     }},
    {"ThrowingUndoDropsTheEntry",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         // Moves "c" out of the way so that the next Undo reaches "b", whose action throws. The
         // exception has to come out of Undo to the caller, with or without a listener.
         h.Undo();
         s[1]->onUndo = []() -> bool { throw std::runtime_error("undo"); };
         EXPECT_THROW(h.Undo(), std::runtime_error);
     }},
    {"UndoThatRecords",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         // Records a new command while the undo of "c" is still under way. Releasing the creation
         // reference leaves "inner" to the history alone.
         s[2]->onUndo = [&h] {
             Step* inner = new Step("inner");
             h.ExecuteCommand(inner, true);
             inner->Release();
             return true;
         };
         h.Undo();
     }},
    {"UndoThatSaves",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         // "b" was the saved point, and this moves it from inside the undo of "c". The Redo
         // afterwards shows in the clean index and flags where the mark ended up.
         s[2]->onUndo = [&h] {
             h.SetClean();
             return true;
         };
         h.Undo();
         h.Redo();
     }},
    {"UndoThatClears",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         // Empties the history while one of its own entries is being undone. "c" outlives this
         // because runWith still holds its creation reference.
         s[2]->onUndo = [&h] {
             h.ClearUndoStack();
             return true;
         };
         h.Undo();
     }},
    {"UndoThatUndoes",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         // A nested step: "c" is still being undone when Undo is called again. The Redo that
         // follows shows which entry the two steps left next in line.
         s[2]->onUndo = [&h] {
             h.Undo();
             return true;
         };
         h.Undo();
         h.Redo();
     }},
};

class StepPathTest : public ::testing::TestWithParam<StepCase> {
protected:
    // Runs the case on a fresh history and returns describe's text. `listening` is declared after
    // `history` and so destroyed before it, which takes the observers off while the manager still
    // exists.
    std::string runWith(Listener listener) {
        CHistoryUndoManager history;
        Listening listening(history, listener);
        std::vector<Step*> steps;
        for (const char* name : {"a", "b", "c"}) {
            steps.push_back(new Step(name));
            EXPECT_TRUE(history.ExecuteCommand(steps.back(), true));
            // True right after "b" is recorded, so the saved point is at index 2 and "c" lies
            // beyond it: the first undo of a case arrives at the saved point.
            if (steps.size() == 2) {
                history.SetClean();
            }
        }
        GetParam().run(history, steps);
        const std::string result = describe(history);
        // The creation references are kept until here so that a script can touch s[i] even after
        // its entry has left the history.
        for (Step* step : steps) {
            step->Release();
        }
        return result;
    }
};

// The three runs build their own history from the same script, so a difference in the text can
// only come from the listener.
TEST_P(StepPathTest, ListenersChangeNothingAStepDoes) {
    const std::string quiet = runWith(Listener::kNobody);
    EXPECT_EQ(runWith(Listener::kObserver), quiet);
    EXPECT_EQ(runWith(Listener::kChangeObserver), quiet);
}

// The case name becomes part of the test's name, so it has to be unique in the table and made of
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Cases, StepPathTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepCase>& each) { return each.param.name; });

/// A step with no report of what it changed, so that it can take the shortest road.
class PlainStep : public CBaseCommand, public ICostReport {
public:
    explicit PlainStep(const char* name) : CBaseCommand(name) {}
    std::function<void()> onUndo = [] {};

    bool DoAction() override { return true; }
    bool UndoAction() override {
        onUndo();
        return true;
    }
    // A fixed cost makes the total easy to check: the three entries a, b and d give cost=6 in the
    // expected texts.
    size_t GetCost() override { return 2; }
};

// Counts only what the group passes on about its active history. Adding a member or making it
// active goes to the empty methods, so switching the group on does not itself add to `told`.
class ActiveCounter : public IHistoryGroupObserver {
public:
    void OnActiveChanged(CHistoryGroup*, CHistoryUndoManager*) override {}
    void OnActiveHistoryChanged(CHistoryGroup*, CHistoryUndoManager*, const HistoryStatus&) override { ++told; }
    void OnMemberAdded(CHistoryGroup*, CHistoryUndoManager*) override {}
    void OnMemberRemoved(CHistoryGroup*, CHistoryUndoManager*) override {}
    int told = 0;
};

/// A history and whatever a case may switch on for it, with what each of them saw.
struct Surroundings {
    CHistoryUndoManager history;
    CountingObserver observer;
    QuietChangeObserver changes;
    CHistoryGroup group;
    ActiveCounter groupObserver;

    Surroundings() { group.RegisterObserver(&groupObserver); }
    // The observers and the group are declared after `history` and are destroyed before it. They
    // have to be detached here, while all of them are still alive.
    ~Surroundings() {
        group.RemoveMember(&history);
        history.UnregisterHistoryObserver(&observer);
        history.UnregisterChangeObserver(&changes);
    }
    std::string readout() {
        size_t steps = 0;
        // Counts undone and redone records only. The script has two undos and a redo, so a change
        // observer gives steps=3, while told=4 also includes the recording of d.
        for (HistoryChangeKind kind : changes.kinds) {
            steps += kind == HistoryChangeKind::kUndone || kind == HistoryChangeKind::kRedone ? 1 : 0;
        }
        return describe(history) + " told=" + std::to_string(observer.changes) + " steps=" + std::to_string(steps) +
               " group=" + std::to_string(groupObserver.told) + " states=" + std::to_string(history.GetStateCount()) +
               " cost=" + std::to_string(history.GetTotalCost());
    }
};

// A fact is something about a history that may be switched on, such as an observer, a budget or a
// group. One expected text serves both moments of switching it on.
struct FactCase {
    const char* name;
    std::function<void(Surroundings&)> switchOn;
    /// What Surroundings::readout gives after the steps.
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const FactCase& c) { return out << c.name; }

// Each fact takes a step off its shortest road; switched on from inside the first
// step's action, it must be seen by that very step.
const FactCase kFactCases[] = {
    {"Observer", [](Surroundings& s) { s.history.RegisterHistoryObserver(&s.observer); },
     "a b d| undo=3 clean=-1 canUndo=1 canRedo=0 told=4 steps=0 group=0 states=0 cost=6"},
    {"ChangeObserver", [](Surroundings& s) { s.history.RegisterChangeObserver(&s.changes); },
     "a b d| undo=3 clean=-1 canUndo=1 canRedo=0 told=0 steps=3 group=0 states=0 cost=6"},
    {"Budget", [](Surroundings& s) { s.history.SetCostBudget(100, 0); },
     "a b d| undo=3 clean=-1 canUndo=1 canRedo=0 told=0 steps=0 group=0 states=0 cost=6"},
    {"Branching", [](Surroundings& s) { s.history.SetBranching(true); },
     "a b d| undo=3 clean=-1 canUndo=1 canRedo=0 told=0 steps=0 group=0 states=5 cost=6"},
    {"Group",
     [](Surroundings& s) {
         // The history joins the group before it is made active. From then on the group's observer
         // hears of it: two undos, a redo and a recording make group=4.
         s.group.AddMember(&s.history);
         s.group.SetActive(&s.history);
     },
     "a b d| undo=3 clean=-1 canUndo=1 canRedo=0 told=0 steps=0 group=4 states=0 cost=6"},
};

class FactPathTest : public ::testing::TestWithParam<FactCase> {
protected:
    /// Records a, b, c; undoes twice, redoes once and records d, the fact switched on
    /// before the first undo or from inside its action.
    static std::string runWith(bool fromAction) {
        // Declared before the steps and alive until the function returns, so the reference to it
        // in the hook below stays valid through the whole script.
        Surroundings s;
        std::vector<PlainStep*> steps;
        for (const char* name : {"a", "b", "c", "d"}) {
            steps.push_back(new PlainStep(name));
        }
        // Only a, b and c are recorded here. "d" is held back to be recorded last, over the redo
        // entry that is left by then.
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(s.history.ExecuteCommand(steps[i], true));
        }
        if (fromAction) {
            // steps[2] is "c", the first to be undone. The script undoes it only once, since the
            // Redo brings back "b", so the fact is switched on exactly once.
            steps[2]->onUndo = [&s] { GetParam().switchOn(s); };
        } else {
            GetParam().switchOn(s);
        }
        // The history goes from "a b c|" to "a b|c", "a|b c" and back to "a b|c". Recording d then
        // drops the redo entry and gives "a b d|".
        EXPECT_TRUE(s.history.Undo());
        EXPECT_TRUE(s.history.Undo());
        EXPECT_TRUE(s.history.Redo());
        EXPECT_TRUE(s.history.ExecuteCommand(steps[3], true));
        const std::string result = s.readout();
        for (PlainStep* step : steps) {
            step->Release();
        }
        return result;
    }
};

// The second line is the stricter one. If the first undo missed a fact switched on inside it, the
// observer would read told=3 instead of 4 and the change observer steps=2 instead of 3.
TEST_P(FactPathTest, AFactSwitchedOnIsSeenByTheStepUnderWay) {
    EXPECT_EQ(runWith(false), GetParam().expected);
    EXPECT_EQ(runWith(true), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Facts, FactPathTest, ::testing::ValuesIn(kFactCases),
                         [](const ::testing::TestParamInfo<FactCase>& each) { return each.param.name; });

/// A keystroke: merges what its hook answers, costs its length, and its action runs
/// what the case scripts.
class Key : public CBaseCommand, public IMergeableCommand, public ICostReport {
public:
    explicit Key(const char* name) : CBaseCommand(name) {}
    // Accepts whatever follows unless a case scripts another answer. Since a case usually sets it
    // after typing the key, it governs only the keys that come next.
    std::function<MergeResult(ICommand*)> onMerge = [](ICommand*) { return MergeResult::kMerged; };
    std::function<void()> onDo = [] {};

    bool DoAction() override {
        onDo();
        return true;
    }
    bool UndoAction() override { return true; }
    // The length grows on the hook's answer, not on what the manager makes of it. A merge the
    // manager then turns down still leaves the key one longer.
    MergeResult MergeWith(ICommand* next) override {
        const MergeResult result = onMerge(next);
        if (result == MergeResult::kMerged) {
            ++length;
        }
        return result;
    }
    // Cost is the current length, so an entry gets dearer as it takes keys in, and the history's
    // total has to follow a cost that changes after recording.
    size_t GetCost() override { return length; }
    size_t length = 1;
};

// Unlike StepCase this names its result: the lengths come last, in the order typed, and cover only
// keys made through `type`.
struct RecordCase {
    const char* name;
    /// Types into an empty history through `type`, which executes a new key named as
    /// given and returns it (held until the case ends).
    std::function<void(CHistoryUndoManager&, const std::function<Key*(const char*)>& type)> run;
    /// The history, its total cost and each key's length afterwards.
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const RecordCase& c) { return out << c.name; }

const RecordCase kRecordCases[] = {
    {"KeysMergeIntoOneEntry",
     [](CHistoryUndoManager&, const std::function<Key*(const char*)>& type) {
         // "a" takes in b and c and grows from 1 to 3, hence cost=3 and the lengths 3 1 1.
         for (const char* name : {"a", "b", "c"}) {
             type(name);
         }
     },
     "a| undo=1 clean=-1 canUndo=1 canRedo=0 cost=3 3 1 1"},
    {"AnUndoEndsTheRun",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         type("a");
         type("b");
         // Undoes "a" with "b" merged into it. "c" then starts an entry of its own and discards
         // that redo entry, and "d" merges into "c": lengths 2 1 2 1.
         h.Undo();
         type("c");
         type("d");
     },
     "c| undo=1 clean=-1 canUndo=1 canRedo=0 cost=2 2 1 2 1"},
    {"TheNewestEntryMergesAfterAnUndoAndTheRedoGoes",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         h.SetMergeNewestEntry(true);
         int offers = 0;
         // The counter is copied into the hook and kept there between calls, so it does not depend
         // on the local variable. "a" refuses the first offer, "b", and accepts the next one.
         type("a")->onMerge = [offers](ICommand*) mutable {
             return offers++ == 0 ? MergeResult::kRefused : MergeResult::kMerged;
         };
         type("b");
         type("c");
         // Undoes "b", which holds "c", and leaves "a" as the newest done entry. "d" is offered to
         // it and merges, and the redo entry goes although no new entry was made.
         h.Undo();
         type("d");
     },
     "a| undo=1 clean=-1 canUndo=1 canRedo=0 cost=2 2 2 1 1"},
    {"AnnulledKeysLeave",
     [](CHistoryUndoManager&, const std::function<Key*(const char*)>& type) {
         // The answer to "b" takes both "a" and "b" out, so "c" begins on an empty history. No
         // length changes because only kMerged adds to it.
         type("a")->onMerge = [](ICommand*) { return MergeResult::kAnnulled; };
         type("b");
         type("c");
     },
     "c| undo=1 clean=-1 canUndo=1 canRedo=0 cost=1 1 1 1"},
    {"TheSavedEntryTakesNothingIn",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         type("a");
         // Puts the saved point at index 1, just after "a". Merging "b" into "a" would change the
         // saved state, so "b" gets its own entry and then takes in "c": cost 1 + 2 = 3.
         h.SetClean();
         type("b");
         type("c");
     },
     "a b| undo=2 clean=1 canUndo=1 canRedo=0 cost=3 1 2 1"},
    {"AHookThatRecordsIsRefused",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         Key* first = type("a");
         // Records "inner" while "a" is being asked about "b". The answer kMerged is not followed,
         // as the history has changed meanwhile, and "b" becomes an entry. "a" still counts the
         // answer: cost 2 + 1 + 1 = 4.
         first->onMerge = [&h](ICommand*) {
             Key* inner = new Key("inner");
             // Keeps "b" from merging into "inner" instead, which would hide whether the refused
             // merge really gave "b" an entry.
             inner->onMerge = [](ICommand*) { return MergeResult::kRefused; };
             h.ExecuteCommand(inner, true);
             inner->Release();
             return MergeResult::kMerged;
         };
         type("b");
     },
     "a inner b| undo=3 clean=-1 canUndo=1 canRedo=0 cost=4 2 1"},
    {"AnActionThatRecordsGoesFirst",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         type("a")->onMerge = [](ICommand*) { return MergeResult::kRefused; };
         Key* outer = new Key("outer");
         // The action runs before its own command is recorded, so "inner" gets its entry ahead of
         // "outer".
         outer->onDo = [&h] {
             Key* inner = new Key("inner");
             inner->onMerge = [](ICommand*) { return MergeResult::kRefused; };
             h.ExecuteCommand(inner, true);
             inner->Release();
         };
         h.ExecuteCommand(outer, true);
         outer->Release();
         // "outer" has the default hook and takes "b" in, so its length is 2 and the total 1 + 1 +
         // 2 = 4. The lengths list only a and b, the keys made by `type`.
         type("b");
     },
     "a inner outer| undo=3 clean=-1 canUndo=1 canRedo=0 cost=4 1 1"},
    {"TheBudgetTrimsAsMergesGrow",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         // "a" stays at 1 while "b" takes in c, d and e. The total reaches 4 with "d", which still
         // fits, and 5 with "e", so "a" is trimmed and "b" remains at cost 4.
         h.SetCostBudget(4, 1);
         type("a")->onMerge = [](ICommand*) { return MergeResult::kRefused; };
         type("b");
         type("c");
         type("d");
         type("e");
         h.Undo();
         h.Redo();
     },
     "b| undo=1 clean=-1 canUndo=1 canRedo=0 cost=4 1 4 1 1 1"},
    {"AnActionThatSetsTheBudgetTrims",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         for (const char* name : {"a", "b", "c"}) {
             type(name)->onMerge = [](ICommand*) { return MergeResult::kRefused; };
         }
         Key* setter = new Key("setter");
         // The budget comes into force while the command that sets it is not yet recorded. With it
         // the total would be 4, so "a" and "b" go and "c setter" is left at cost 2.
         setter->onDo = [&h] { h.SetCostBudget(2, 1); };
         h.ExecuteCommand(setter, true);
         setter->Release();
     },
     "c setter| undo=2 clean=-1 canUndo=1 canRedo=0 cost=2 1 1 1"},
    {"TheDepthTrims",
     [](CHistoryUndoManager& h, const std::function<Key*(const char*)>& type) {
         h.SetUndoDepth(2);
         for (const char* name : {"a", "b", "c", "d"}) {
             type(name)->onMerge = [](ICommand*) { return MergeResult::kRefused; };
         }
         // Depth 2 has kept c and d. The undone "d" still counts towards the cost, so the total
         // stays 2 with one entry on each side.
         h.Undo();
     },
     "c|d  undo=1 clean=-1 canUndo=1 canRedo=1 cost=2 1 1 1 1"},
};

/// Wraps both recording hooks: its ExecuteCommand goes through them virtually, where a
/// manager of the toolkit's own class takes them directly.
class HookedHistory : public CHistoryUndoManager {
public:
    int executions = 0;
    int additions = 0;

protected:
    // Counts the call and hands on to the base class, so any difference in the result comes from
    // the route through the overrides and not from what they do.
    bool InternalExecuteCommand(ICommand* command) override {
        ++executions;
        return CHistoryUndoManager::InternalExecuteCommand(command);
    }
    void AddCommand(ICommand* command, bool addRef) override {
        ++additions;
        CHistoryUndoManager::AddCommand(command, addRef);
    }
};

class RecordPathTest : public ::testing::TestWithParam<RecordCase> {
protected:
    std::string runWith(Listener listener, bool hooked = false) {
        // Held through the base class, so the script runs the same calls on both kinds of manager.
        // It is declared before `listening`, which therefore unregisters before the manager is
        // destroyed.
        std::unique_ptr<CHistoryUndoManager> made(hooked ? new HookedHistory : new CHistoryUndoManager);
        CHistoryUndoManager& history = *made;
        Listening listening(history, listener);
        std::vector<Key*> keys;
        GetParam().run(history, [&](const char* name) {
            // The key is listed before it is executed, and the list's reference keeps it readable
            // after a merge, an annulment or a trim has taken it out of the history.
            keys.push_back(new Key(name));
            EXPECT_TRUE(history.ExecuteCommand(keys.back(), true));
            return keys.back();
        });
        std::string result = describe(history) + " cost=" + std::to_string(history.GetTotalCost());
        for (Key* key : keys) {
            result += ' ';
            result += std::to_string(key->length);
        }
        if (hooked) {
            const HookedHistory& wrapped = static_cast<const HookedHistory&>(history);
            // At least, not exactly: some cases also execute keys of their own ("inner", "outer",
            // "setter") that are not in `keys`.
            EXPECT_GE(wrapped.executions, static_cast<int>(keys.size()));
            EXPECT_EQ(wrapped.additions, wrapped.executions) << "each key run is recorded";
        }
        // The listener goes first so that it hears nothing of the clearing. The keys are still
        // held while the history lets go of its entries, and are released last.
        listening.stop();
        history.ClearUndoStack();
        for (Key* key : keys) {
            key->Release();
        }
        return result;
    }
};

// The run without listeners is checked against the written result first, so the later comparisons
// are against a known text and not just against each other.
TEST_P(RecordPathTest, ListenersChangeNothingARecordingDoes) {
    const std::string quiet = runWith(Listener::kNobody);
    EXPECT_EQ(quiet, GetParam().expected);
    EXPECT_EQ(runWith(Listener::kObserver), quiet);
    EXPECT_EQ(runWith(Listener::kChangeObserver), quiet);
}

// Adds a change observer to the overridden hooks as well, since both take a recording off its
// direct road and have to work together.
TEST_P(RecordPathTest, OverriddenHooksChangeNothingARecordingDoes) {
    const std::string direct = runWith(Listener::kNobody);
    EXPECT_EQ(runWith(Listener::kNobody, true), direct);
    EXPECT_EQ(runWith(Listener::kChangeObserver, true), direct);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordPathTest, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& each) { return each.param.name; });

/// ExecuteCommand and the recording inside it are one change: one call to each
/// observer, one batch of records, per keystroke merged or not.
TEST(RecordPathListenerTest, EachKeystrokeIsOneChange) {
    CHistoryUndoManager history;
    CountingObserver observer;
    QuietChangeObserver changes;
    history.RegisterHistoryObserver(&observer);
    history.RegisterChangeObserver(&changes);
    for (const char* name : {"a", "b", "c"}) {
        Key* key = new Key(name);
        ASSERT_TRUE(history.ExecuteCommand(key, true));
        key->Release();
    }
    EXPECT_EQ(history.GetUndoCount(), 1u);
    EXPECT_EQ(observer.changes, 3);
    EXPECT_EQ(changes.batches, 3);
    // The first key is recorded. Each later one is taken in and then merged, two records in one
    // batch, so five records arrive in three calls.
    const std::vector<HistoryChangeKind> expected = {HistoryChangeKind::kRecorded, HistoryChangeKind::kTakenIn,
                                                     HistoryChangeKind::kMerged, HistoryChangeKind::kTakenIn,
                                                     HistoryChangeKind::kMerged};
    EXPECT_EQ(changes.kinds, expected);
    history.UnregisterHistoryObserver(&observer);
    history.UnregisterChangeObserver(&changes);
}

/// Observers that an action or a merge hook registers hear of the change under way.
TEST(RecordPathListenerTest, ObserversRegisteredDuringARecordingAreToldOfIt) {
    CHistoryUndoManager history;
    CountingObserver observer;
    QuietChangeObserver changes;
    Key* first = new Key("a");
    // The observer is registered after ExecuteCommand has started and before "a" is recorded. A
    // count of 1 shows that who listens is not settled at the start of the call.
    first->onDo = [&] { history.RegisterHistoryObserver(&observer); };
    ASSERT_TRUE(history.ExecuteCommand(first, true));
    EXPECT_EQ(observer.changes, 1);
    history.UnregisterHistoryObserver(&observer);

    // Registers while "a" is being asked about "b". The kTakenIn record must reach the new
    // observer along with kMerged, or it would be told of only half the change.
    first->onMerge = [&](ICommand*) {
        history.RegisterChangeObserver(&changes);
        return MergeResult::kMerged;
    };
    Key* second = new Key("b");
    ASSERT_TRUE(history.ExecuteCommand(second, true));
    const std::vector<HistoryChangeKind> expected = {HistoryChangeKind::kTakenIn, HistoryChangeKind::kMerged};
    EXPECT_EQ(changes.kinds, expected);
    EXPECT_EQ(first->length, 2u);
    history.UnregisterChangeObserver(&changes);
    second->Release();
    first->Release();
}

/// Registers an observer from inside an action, which the step began without one.
TEST(StepPathListenerTest, ObserverRegisteredByAnActionIsToldOfThatStep) {
    CHistoryUndoManager history;
    CountingObserver observer;
    Step* step = new Step("a");
    ASSERT_TRUE(history.ExecuteCommand(step, true));
    // Saved with "a" done, so the undo below leaves the saved point and must produce a clean flip
    // besides the change.
    history.SetClean();
    step->onUndo = [&] {
        history.RegisterHistoryObserver(&observer);
        return true;
    };
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(observer.changes, 1);
    EXPECT_EQ(observer.cleanFlips, 1);

    // And one unregistered by an action hears nothing more of it.
    step->onUndo = [] { return true; };
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(observer.changes, 2);
    // Takes the observer off in the middle of the undo. The count stays at 2, so the list of
    // observers is read after the action and not before it.
    step->onUndo = [&] {
        history.UnregisterHistoryObserver(&observer);
        return true;
    };
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(observer.changes, 2);
    step->Release();
}

/// The same for a change observer: the step began with nobody recording, and its record
/// is published all the same, at the entry's position.
TEST(StepPathListenerTest, ChangeObserverRegisteredByAnActionHearsThatStep) {
    class Positions : public IHistoryChangeObserver {
    public:
        void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
            for (size_t i = 0; i < count; ++i) {
                // Keeps the position beside the kind, since a record published late could carry
                // the right kind and the wrong place.
                told.push_back(std::make_pair(changes[i].kind, changes[i].position));
            }
        }
        std::vector<std::pair<HistoryChangeKind, size_t>> told;
    } positions;
    CHistoryUndoManager history;
    std::vector<Step*> steps;
    for (const char* name : {"a", "b"}) {
        steps.push_back(new Step(name));
        ASSERT_TRUE(history.ExecuteCommand(steps.back(), true));
    }
    ASSERT_NE(history.GetEntry(1), nullptr);  // the entry index is followed step by step from here
    steps[1]->onUndo = [&] {
        history.RegisterChangeObserver(&positions);
        return true;
    };
    ASSERT_TRUE(history.Undo());
    // Positions count from zero, so "b" is at 1. Undoing moves it across to the redo side without
    // changing its position, which is why GetEntry(1) still returns it.
    const std::vector<std::pair<HistoryChangeKind, size_t>> undone = {{HistoryChangeKind::kUndone, 1}};
    EXPECT_EQ(positions.told, undone);
    EXPECT_EQ(history.GetEntry(1), steps[1]);
    ASSERT_TRUE(history.Redo());
    // `told` is not cleared between the steps, so the expected list holds the undo as well as the
    // redo.
    const std::vector<std::pair<HistoryChangeKind, size_t>> redone = {{HistoryChangeKind::kUndone, 1},
                                                                      {HistoryChangeKind::kRedone, 1}};
    EXPECT_EQ(positions.told, redone);
    history.UnregisterChangeObserver(&positions);
    for (Step* step : steps) {
        step->Release();
    }
}

/// One call per change: a step tells each observer once, a flip of the saved point once more.
TEST(StepPathListenerTest, EachStepIsOneCall) {
    CHistoryUndoManager history;
    CountingObserver observer;
    for (const char* name : {"a", "b"}) {
        Step* step = new Step(name);
        ASSERT_TRUE(history.ExecuteCommand(step, true));
        step->Release();
    }
    // Saved with both steps done and before the observer is registered, so neither the recordings
    // nor the saving are counted.
    history.SetClean();
    history.RegisterHistoryObserver(&observer);
    ASSERT_TRUE(history.Undo());
    ASSERT_TRUE(history.Undo());
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(observer.changes, 3);
    // Only the first Undo leaves the saved point, going from index 2 to 1. The next two steps go
    // to 0 and back to 1 without reaching it again.
    EXPECT_EQ(observer.cleanFlips, 1);
    history.UnregisterHistoryObserver(&observer);
}

}  // namespace
