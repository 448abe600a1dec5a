// Running out of memory in a branching history: at every allocation of an edit after
// an undo, a switch, a time step and a trim, nothing recorded is lost or kept twice, a
// failure that reaches the caller leaves the tree as it was, and one that the history
// absorbs leaves the next operation to finish the tree.
#include "support/allocation_sweep.h"

#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <new>
#include <string>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::HistoryBranch;

int alive = 0;

class Type : public CBaseCommand, public kest::fwk::ICostReport {
public:
    Type(std::string& text, const char* piece) : CBaseCommand(piece), m_text(text), m_piece(piece) { ++alive; }
    bool DoAction() override {
        m_text += m_piece;
        return true;
    }
    bool UndoAction() override {
        m_text.resize(m_text.size() - m_piece.size());
        return true;
    }
    size_t GetCost() override { return 1; }

protected:
    ~Type() override { --alive; }

private:
    std::string& m_text;
    std::string m_piece;
};

/// A history with three branches: "" -> z, "" -> a -> x -> y, a -> b -> c; at z.
struct World {
    World() {
        history.SetBranching(true);
        for (const char* piece : {"a", "b", "c"}) type(piece);
        history.UndoSteps(2);
        type("x");
        type("y");
        history.UndoSteps(3);
        type("z");
    }
    ~World() { history.ClearUndoStack(); }
    void type(const char* piece) {
        Type* command = new Type(text, piece);
        try {
            history.ExecuteCommand(command, true);
        } catch (...) {
            command->Release();
            throw;
        }
        command->Release();
    }
    size_t entries() const { return history.GetUndoCount() + history.GetRedoCount() + history.GetAbandonedCount(); }
    /// The text, the counts and the ways on from here.
    std::string state() const {
        std::string ways;
        HistoryBranch branch;
        for (size_t i = 0; history.GetBranch(i, &branch); ++i) ways += branch.first->GetName();
        return text + "|" + std::to_string(history.GetUndoCount()) + "/" + std::to_string(history.GetRedoCount()) +
               "/" + std::to_string(history.GetAbandonedCount()) + "|" + ways + "|" +
               std::to_string(history.GetSequence());
    }
    std::string text;
    CHistoryUndoManager history;
};

struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::function<void(World&)> act;
    /// Entries the operation adds when it completes.
    size_t adds;
    /// Whether a failure leaves everything as it was; a time step stays where it got.
    bool whole;
};

// Named, not dumped byte by byte: the padding is uninitialised.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TreeAllocationTest : public ::testing::TestWithParam<Case> {};

TEST_P(TreeAllocationTest, NothingIsLostAtAnyAllocation) {
    const Case& c = GetParam();
    failing_alloc::everyAllocation([&](std::size_t k) {
        bool failed = false;
        {
            World w;
            c.arrange(w);
            const std::string before = w.state();
            const size_t entries = w.entries();
            bool threw = false;
            failing_alloc::arm(k);
            try {
                c.act(w);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failing_alloc::disarm();
            failed = failing_alloc::fired();
            EXPECT_EQ(alive, static_cast<int>(w.entries())) << c.name << " " << k << ": held once each";
            if (threw) {
                // Recorded nowhere when the recording failed; otherwise as it was.
                EXPECT_EQ(w.entries(), entries) << c.name << " " << k;
                if (c.whole) {
                    EXPECT_EQ(w.state(), before) << c.name << " " << k;
                }
            } else {
                EXPECT_EQ(w.entries(), entries + c.adds) << c.name << " " << k;
            }
            // Stamps that could not be made are made by the next operation.
            w.history.SetClean();
            EXPECT_LE(w.history.GetLatestSequence(), 8u);
        }
        EXPECT_EQ(alive, 0) << c.name << " " << k;
        return failed;
    });
}

/// Every state of the tree: "sequence:name@depth", the current one starred.
std::string states(const CHistoryUndoManager& history) {
    std::string all;
    kest::fwk::HistoryState state;
    for (size_t i = 0; history.GetState(i, &state); ++i) {
        all += std::to_string(state.sequence) + ":" + (state.command ? state.command->GetName() : "") + "@" +
               std::to_string(state.depth) + (state.isCurrent ? "* " : " ");
    }
    return all;
}

// A depth that drops a redo entry leaves the path's index stale, and the budget then
// trims the oldest entry: the index's rebuild must move the start of the history even
// when a first try runs out of memory after it looked at the trims.
TEST(TreeAllocationTest, ARebuildThatFailsKeepsTheTrimsForTheNextTry) {
    const auto arrange = [](World& w) {
        w.history.ClearUndoStack();
        w.text.clear();
        for (const char* piece : {"a", "b", "c", "d", "e"}) w.type(piece);
        w.history.UndoSteps(4);
        w.history.SetCostBudget(3, 1);  // one undo entry stays
        w.history.Redo();               // a b | c d e
    };
    std::string expected;
    {
        World w;
        arrange(w);
        w.history.SetUndoDepth(4);
        expected = states(w.history);
    }
    ASSERT_EQ(expected, "1:@0 2:b@1* 3:c@2 4:d@3 ") << "the start is the state a led to";
    failing_alloc::everyAllocation([&](std::size_t k) {
        bool failed = false;
        {
            World w;
            arrange(w);
            failing_alloc::arm(k);
            try {
                w.history.SetUndoDepth(4);
            } catch (const std::bad_alloc&) {
            }
            failing_alloc::disarm();
            failed = failing_alloc::fired();
            w.history.SetClean();  // the next operation finishes what the failed one left
            EXPECT_EQ(states(w.history), expected) << "allocation " << k;
            EXPECT_EQ(alive, static_cast<int>(w.entries())) << k << ": held once each";
        }
        EXPECT_EQ(alive, 0) << k;
        return failed;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Every, TreeAllocationTest,
    ::testing::Values(
        Case{"EditAfterUndo", [](World& w) { w.history.Undo(); }, [](World& w) { w.type("q"); }, 1, false},
        Case{"SelectBranch", [](World& w) { w.history.Undo(); }, [](World& w) { w.history.SelectBranch(0); }, 0, true},
        Case{"GoAcrossBranches", [](World&) {}, [](World& w) { w.history.GoToSequence(3); }, 0, false},
        Case{"StepEarlier", [](World&) {}, [](World& w) { w.history.StepEarlier(2); }, 0, false},
        Case{"ReadTheTree", [](World&) {},
             [](World& w) {
                 kest::fwk::HistoryState state;
                 w.history.GetState(3, &state);
             },
             0, true}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
