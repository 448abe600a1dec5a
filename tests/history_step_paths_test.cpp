// Undo and Redo take a shorter road through the bookkeeping while nobody listens;
// whoever listens must not change what a step does to the history.
#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::HistoryChange;
using kest::fwk::HistoryStatus;
using kest::fwk::ICommand;
using kest::fwk::IEffectReport;
using kest::fwk::IHistoryChangeObserver;
using kest::fwk::IHistoryObserver;

/// A step whose action and report the case scripts.
class Step : public CBaseCommand, public IEffectReport {
public:
    explicit Step(const char* name) : CBaseCommand(name) {}
    std::function<bool()> onUndo = [] { return true; };
    bool changedNothing = false;

    bool DoAction() override { return true; }
    bool UndoAction() override { return onUndo(); }
    bool ChangedNothing() override { return changedNothing; }
};

class CountingObserver : public IHistoryObserver {
public:
    void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus&) override { ++changes; }
    void OnCleanChanged(CHistoryUndoManager*, bool) override { ++cleanFlips; }
    int changes = 0;
    int cleanFlips = 0;
};

class QuietChangeObserver : public IHistoryChangeObserver {
public:
    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange*, size_t) override {}
};

/// What a step leaves behind, as far as a host can read it.
std::string describe(CHistoryUndoManager& history) {
    std::string text;
    const size_t count = history.GetUndoCount() + history.GetRedoCount();
    for (size_t position = 0; position < count; ++position) {
        text += history.GetEntry(position)->GetName();
        text += position + 1 == history.GetUndoCount() ? "|" : " ";
    }
    text += " undo=" + std::to_string(history.GetUndoCount()) + " clean=" + std::to_string(history.GetCleanIndex()) +
            " canUndo=" + std::to_string(history.CanUndo()) + " canRedo=" + std::to_string(history.CanRedo());
    return text;
}

enum class Listener { kNobody, kObserver, kChangeObserver };

struct StepCase {
    const char* name;
    /// Scripts the entries "a", "b", "c" (recorded in that order, saved after "b"), then steps.
    std::function<void(CHistoryUndoManager&, std::vector<Step*>&)> run;
};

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
         while (h.Undo()) {
         }
         h.Undo();
         while (h.Redo()) {
         }
         h.Redo();
     }},
    {"EntryThatChangedNothingLeaves",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         s[2]->changedNothing = true;
         h.Undo();
         h.Undo();
     }},
    {"FailedUndoDropsTheEntry",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         s[1]->onUndo = [] { return false; };
         h.Undo();
         h.Undo();
     }},
    {"ThrowingUndoDropsTheEntry",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         h.Undo();
         s[1]->onUndo = []() -> bool { throw std::runtime_error("undo"); };
         EXPECT_THROW(h.Undo(), std::runtime_error);
     }},
    {"UndoThatRecords",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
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
         s[2]->onUndo = [&h] {
             h.SetClean();
             return true;
         };
         h.Undo();
         h.Redo();
     }},
    {"UndoThatClears",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
         s[2]->onUndo = [&h] {
             h.ClearUndoStack();
             return true;
         };
         h.Undo();
     }},
    {"UndoThatUndoes",
     [](CHistoryUndoManager& h, std::vector<Step*>& s) {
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
    std::string runWith(Listener listener) {
        CHistoryUndoManager history;
        CountingObserver observer;
        QuietChangeObserver changes;
        if (listener == Listener::kObserver) {
            history.RegisterHistoryObserver(&observer);
        } else if (listener == Listener::kChangeObserver) {
            history.RegisterChangeObserver(&changes);
        }
        std::vector<Step*> steps;
        for (const char* name : {"a", "b", "c"}) {
            steps.push_back(new Step(name));
            EXPECT_TRUE(history.ExecuteCommand(steps.back(), true));
            if (steps.size() == 2) {
                history.SetClean();
            }
        }
        GetParam().run(history, steps);
        const std::string result = describe(history);
        for (Step* step : steps) {
            step->Release();
        }
        history.UnregisterHistoryObserver(&observer);
        history.UnregisterChangeObserver(&changes);
        return result;
    }
};

TEST_P(StepPathTest, ListenersChangeNothingAStepDoes) {
    const std::string quiet = runWith(Listener::kNobody);
    EXPECT_EQ(runWith(Listener::kObserver), quiet);
    EXPECT_EQ(runWith(Listener::kChangeObserver), quiet);
}

INSTANTIATE_TEST_SUITE_P(Cases, StepPathTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepCase>& each) { return each.param.name; });

/// Registers an observer from inside an action, which the step began without one.
TEST(StepPathListenerTest, ObserverRegisteredByAnActionIsToldOfThatStep) {
    CHistoryUndoManager history;
    CountingObserver observer;
    Step* step = new Step("a");
    ASSERT_TRUE(history.ExecuteCommand(step, true));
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
    step->onUndo = [&] {
        history.UnregisterHistoryObserver(&observer);
        return true;
    };
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(observer.changes, 2);
    step->Release();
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
    history.SetClean();
    history.RegisterHistoryObserver(&observer);
    ASSERT_TRUE(history.Undo());
    ASSERT_TRUE(history.Undo());
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(observer.changes, 3);
    EXPECT_EQ(observer.cleanFlips, 1);
    history.UnregisterHistoryObserver(&observer);
}

}  // namespace
