// Branching history: branches kept by an edit after an undo, switching the redo path,
// time travel in the order states were made, the saved point, the limits, groups and
// linked actions across branches, and hosts that call back or throw meanwhile.
#include <kest/fwk/history.h>
#include <kest/fwk/history_group.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::ComplexCommandScope;
using kest::fwk::HistoryBranch;
using kest::fwk::HistoryChange;
using kest::fwk::HistoryChangeKind;
using kest::fwk::HistoryStatus;
using kest::fwk::ICommand;
using kest::fwk::ICostReport;
using kest::fwk::IHistoryChangeObserver;
using kest::fwk::IHistoryObserver;
using kest::fwk::LinkedActionScope;

int& alive() {
    static int count = 0;
    return count;
}

/// Appends its piece to a text; undone, takes it off again. Costs its piece's size.
class Type : public CBaseCommand, public ICostReport {
public:
    Type(std::string& text, std::string piece) : CBaseCommand(piece.c_str()), m_text(text), m_piece(piece) {
        ++alive();
    }
    bool DoAction() override {
        if (failDo) throw std::runtime_error("do");
        m_text += m_piece;
        return true;
    }
    bool UndoAction() override {
        if (failUndo) throw std::runtime_error("undo");
        m_text.resize(m_text.size() - m_piece.size());
        return true;
    }
    size_t GetCost() override { return m_piece.size(); }
    bool failDo = false;
    bool failUndo = false;

protected:
    ~Type() override { --alive(); }

private:
    std::string& m_text;
    std::string m_piece;
};

/// A document with a branching history and a clock the test moves by hand.
class TreeTest : public ::testing::Test {
public:
    TreeTest() {
        history.SetBranching(true);
        history.SetClock([](void* context) { return *static_cast<long long*>(context); }, &clock);
    }
    ~TreeTest() override { history.ClearUndoStack(); }

protected:
    void TearDown() override {
        history.ClearUndoStack();
        EXPECT_EQ(alive(), 0) << "every command released once";
    }

public:
    Type* type(const std::string& piece) {
        clock += 10;
        Type* command = new Type(text, piece);
        history.ExecuteCommand(command, true);
        command->Release();  // the history's reference keeps it
        return command;
    }
    /// What the way `index` at the current point starts with.
    std::string way(size_t index) {
        HistoryBranch branch;
        return history.GetBranch(index, &branch) ? branch.first->GetName() : "-";
    }
    size_t entries() const { return history.GetUndoCount() + history.GetRedoCount() + history.GetAbandonedCount(); }
    /// root -> z; root -> a -> x -> y; a -> b -> c, saved at "abc"; states 0.."z" in
    /// that order: "", a, ab, abc, ax, axy, z, made at 0, 10, 20... 60.
    void threeBranches() {
        type("a");
        type("b");
        type("c");
        history.SetClean();
        history.UndoSteps(2);
        type("x");
        type("y");
        history.UndoSteps(3);
        type("z");
    }

    std::string text;
    long long clock = 0;
    CHistoryUndoManager history;
};

TEST_F(TreeTest, AnEditAfterAnUndoKeepsTheRedoEntriesAsABranch) {
    type("a");
    type("b");
    type("c");
    history.UndoSteps(2);
    type("x");
    EXPECT_EQ(text, "ax");
    EXPECT_EQ(history.GetRedoCount(), 0u);
    EXPECT_EQ(history.GetAbandonedCount(), 2u);
    EXPECT_EQ(history.GetBranchCount(), 0u) << "the branch forks one state back";
    history.Undo();
    ASSERT_EQ(history.GetBranchCount(), 2u);
    EXPECT_EQ(way(0), "b") << "oldest first";
    EXPECT_EQ(way(1), "x");
    HistoryBranch branch;
    ASSERT_TRUE(history.GetBranch(0, &branch));
    EXPECT_FALSE(branch.isRedoPath);
    EXPECT_EQ(branch.length, 2u);
    EXPECT_STREQ(branch.newest->GetName(), "c");
    EXPECT_EQ(branch.newestTime, 30);
    EXPECT_FALSE(history.GetBranch(2, &branch));
    EXPECT_FALSE(history.GetBranch(0, nullptr));

    ASSERT_TRUE(history.SelectBranch(0));
    EXPECT_EQ(way(0), "b") << "an index stays with its branch";
    ASSERT_TRUE(history.GetBranch(0, &branch));
    EXPECT_TRUE(branch.isRedoPath);
    EXPECT_EQ(history.RedoSteps(5), 2u);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(entries(), 4u);
    EXPECT_FALSE(history.SelectBranch(2));
}

TEST_F(TreeTest, WithBranchingOffAnEditReleasesTheRedoEntries) {
    history.SetBranching(false);
    type("a");
    type("b");
    history.Undo();
    type("x");
    EXPECT_EQ(history.GetAbandonedCount(), 0u);
    EXPECT_EQ(alive(), 2);
    history.Undo();
    EXPECT_EQ(history.GetBranchCount(), 0u) << "no tree is read while branching is off";
}

TEST_F(TreeTest, TurningBranchingOffReleasesTheBranchesAndTheSavedPointOnThem) {
    threeBranches();
    EXPECT_EQ(alive(), 6);
    history.SetBranching(false);
    EXPECT_EQ(history.GetAbandonedCount(), 0u);
    EXPECT_EQ(alive(), 1);
    EXPECT_EQ(history.GetCleanIndex(), -1);
    EXPECT_EQ(text, "z");
}

// The task's session: every state in the order it was made, forth and back, each
// text and the saved point checked on the way.
TEST_F(TreeTest, TimeTravelVisitsEveryStateInTheOrderItWasMade) {
    threeBranches();
    const std::vector<std::string> order = {"", "a", "ab", "abc", "ax", "axy", "z"};
    EXPECT_EQ(history.GetSequence(), 6u);
    EXPECT_EQ(history.GetLatestSequence(), 6u);
    for (size_t state = order.size() - 1; state-- > 0;) {
        ASSERT_TRUE(history.StepEarlier(1)) << order[state];
        EXPECT_EQ(text, order[state]);
        EXPECT_EQ(history.GetSequence(), state);
        EXPECT_EQ(history.IsClean(), order[state] == "abc") << order[state];
    }
    EXPECT_TRUE(history.StepEarlier(1)) << "at the start already";
    EXPECT_EQ(text, "");
    for (size_t state = 1; state < order.size(); ++state) {
        ASSERT_TRUE(history.StepLater(1)) << order[state];
        EXPECT_EQ(text, order[state]);
        EXPECT_EQ(history.IsClean(), order[state] == "abc") << order[state];
    }
    EXPECT_EQ(entries(), 6u) << "nothing lost on the way";
    ASSERT_TRUE(history.StepEarlier(3));
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(history.IsClean());
    EXPECT_EQ(history.GetCleanIndex(), 3);
    ASSERT_TRUE(history.StepLater(100));
    EXPECT_EQ(text, "z");
    EXPECT_FALSE(history.GoToSequence(7));
    EXPECT_EQ(text, "z");
}

// What a journal's replay or a loaded history uses to bring the numbers and times back.
TEST_F(TreeTest, AStateIsRestampedOnlyWithANumberNoOtherStateHas) {
    threeBranches();  // at "z", state 6, made at 60; "abc" (state 3) saved on a branch
    unsigned long long sequence = 0;
    long long time = 0;
    ASSERT_TRUE(history.GetStateStamp(1, &sequence, &time));
    EXPECT_EQ(sequence, 6u);
    EXPECT_EQ(time, 60);
    EXPECT_FALSE(history.GetStateStamp(2, &sequence, &time)) << "past the entries";
    ASSERT_TRUE(history.GetSavedSequence(&sequence));
    EXPECT_EQ(sequence, 3u) << "the saved state on an abandoned branch";

    EXPECT_FALSE(history.SetStateStamp(1, 2, 0)) << "another state's number";
    EXPECT_FALSE(history.SetStateStamp(1, 0, 0)) << "the start's";
    EXPECT_FALSE(history.SetStateStamp(0, 40, 0)) << "the start is not restamped";
    EXPECT_FALSE(history.SetStateStamp(2, 40, 0));
    ASSERT_TRUE(history.SetStateStamp(1, 40, 5));
    ASSERT_TRUE(history.GetStateStamp(1, &sequence, &time));
    EXPECT_EQ(sequence, 40u);
    EXPECT_EQ(time, 5);
    EXPECT_EQ(history.GetLatestSequence(), 40u);
    history.Undo();
    type("w");
    EXPECT_EQ(history.GetSequence(), 41u) << "later states are numbered past it";
    ASSERT_TRUE(history.GoToSequence(40));
    EXPECT_EQ(text, "z");

    history.SetBranching(false);
    EXPECT_FALSE(history.GetStateStamp(0, &sequence, &time));
    EXPECT_FALSE(history.SetStateStamp(1, 50, 0));
    EXPECT_FALSE(history.GetSavedSequence(&sequence));
}

TEST_F(TreeTest, TheStatesOfTheTreeWithTheirParents) {
    threeBranches();
    struct Row {
        unsigned long long parent;
        const char* entry;
        size_t depth;
        bool onPath;
    };
    const Row rows[] = {{0, "", 0, true},   {0, "a", 1, false}, {1, "b", 2, false}, {2, "c", 3, false},
                        {1, "x", 2, false}, {4, "y", 3, false}, {0, "z", 1, true}};
    ASSERT_EQ(history.GetStateCount(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        kest::fwk::HistoryState state;
        ASSERT_TRUE(history.GetState(i, &state));
        EXPECT_EQ(state.sequence, i);
        EXPECT_EQ(state.parentSequence, rows[i].parent) << i;
        EXPECT_EQ(state.command ? std::string(state.command->GetName()) : std::string(), rows[i].entry) << i;
        EXPECT_EQ(state.depth, rows[i].depth) << i;
        EXPECT_EQ(state.onCurrentPath, rows[i].onPath) << i;
        EXPECT_EQ(state.isCurrent, i == 6) << i;
        EXPECT_EQ(state.time, static_cast<long long>(i == 0 ? 10 : 10 * i)) << i;
    }
    kest::fwk::HistoryState state;
    EXPECT_FALSE(history.GetState(7, &state));
    EXPECT_FALSE(history.GetState(0, nullptr));
    history.SetBranching(false);
    EXPECT_EQ(history.GetStateCount(), 0u);
}

// The states are read from an order kept between changes: after each kind of change,
// including those that leave the stacks as they were, they must agree with the reads
// that do not go through it.
TEST_F(TreeTest, TheStatesAgreeWithThePathAfterEveryKindOfChange) {
    const auto agree = [this](const std::string& after) {
        const size_t count = history.GetStateCount();
        ASSERT_EQ(count, history.GetUndoCount() + history.GetRedoCount() + history.GetAbandonedCount() + 1) << after;
        std::vector<kest::fwk::HistoryState> states(count);
        for (size_t i = 0; i < count; ++i) ASSERT_TRUE(history.GetState(i, &states[i])) << after;
        size_t onPath = 0;
        for (size_t i = 0; i < count; ++i) {
            const kest::fwk::HistoryState& state = states[i];
            if (i > 0) {
                EXPECT_LT(states[i - 1].sequence, state.sequence) << after;
            }
            EXPECT_EQ(state.isCurrent, state.sequence == history.GetSequence()) << after << " " << i;
            if (state.onCurrentPath) {
                ++onPath;
                unsigned long long sequence = 0;
                ASSERT_TRUE(history.GetStateStamp(state.depth, &sequence, nullptr)) << after;
                EXPECT_EQ(sequence, state.sequence) << after << " " << i;
                EXPECT_EQ(state.command, state.depth ? history.GetEntry(state.depth - 1) : nullptr)
                    << after << " " << i;
            }
            if (i > 0) {
                // Its parent is a state one entry nearer the start.
                bool found = false;
                for (const kest::fwk::HistoryState& parent : states) {
                    found = found || (parent.sequence == state.parentSequence && parent.depth + 1 == state.depth);
                }
                EXPECT_TRUE(found) << after << " " << i;
            }
        }
        EXPECT_EQ(onPath, history.GetUndoCount() + history.GetRedoCount() + 1) << after;
    };
    threeBranches();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a step", [this] { history.Undo(); }},
        {"a time step", [this] { history.StepEarlier(2); }},
        {"a switch", [this] { history.SelectBranch(history.GetBranchCount() - 1); }},
        {"travel", [this] { history.GoToSequence(5); }},
        {"a restamp", [this] { history.SetStateStamp(1, 40, 1); }},
        {"an edit", [this] { type("q"); }},
        {"a branch dropped by the depth", [this] { history.SetUndoDepth(5); }},
        {"the oldest entry trimmed", [this] { history.SetUndoDepth(2); }},
        {"no depth", [this] { history.SetUndoDepth(-1); }},
        {"cleared", [this] { history.ClearUndoStack(); }},
        {"a new history", [this] { threeBranches(); }},
        {"branching off and on",
         [this] {
             history.SetBranching(false);
             history.SetBranching(true);
         }},
    };
    agree("the start");
    for (const auto& change : changes) {
        change.second();
        agree(change.first);
    }
}

TEST_F(TreeTest, TimeStepsByElapsedTime) {
    threeBranches();  // made at 10..60
    struct Case {
        bool earlier;
        long long by;
        const char* text;
    };
    const Case cases[] = {
        {true, 25, "abc"},   // from z (60): the newest made by 35
        {false, 15, "axy"},  // from abc (30): the oldest made from 45 on
        {false, 5, "z"},     // from axy (50): 60
        {true, 1000, ""},    // before everything: the start
        {false, 1000, "z"},  // after everything: the newest
        {true, 0, "z"},      // nothing earlier at 0 ms: stays
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.earlier ? history.StepEarlierBy(c.by) : history.StepLaterBy(c.by));
        EXPECT_EQ(text, c.text) << (c.earlier ? "earlier " : "later ") << c.by;
    }
}

TEST_F(TreeTest, TheSavedPointFollowsItsStateAcrossBranches) {
    threeBranches();
    EXPECT_FALSE(history.IsClean());
    EXPECT_EQ(history.GetCleanIndex(), -1) << "not on the current path";
    history.Undo();
    ASSERT_EQ(history.GetBranchCount(), 2u);
    HistoryBranch branch;
    ASSERT_TRUE(history.GetBranch(0, &branch));
    EXPECT_TRUE(branch.holdsSavedPoint) << "on a sub-branch of it";
    ASSERT_TRUE(history.GetBranch(1, &branch));
    EXPECT_FALSE(branch.holdsSavedPoint);
    ASSERT_TRUE(history.SelectBranch(0));
    ASSERT_TRUE(history.GetBranch(0, &branch));
    EXPECT_TRUE(branch.isRedoPath && branch.holdsSavedPoint) << "the redo path holds what forks from it too";
    history.Redo();
    ASSERT_TRUE(history.SelectBranch(0));
    EXPECT_EQ(history.GetCleanIndex(), 3);
    history.RedoSteps(2);
    EXPECT_TRUE(history.IsClean());
    // Saved where a branch forks: the point stays on the path an edit leaves.
    history.UndoSteps(2);
    history.SetClean();
    type("q");
    EXPECT_EQ(history.GetCleanIndex(), 1);
}

/// Collects the kinds of the change records.
class Kinds : public IHistoryChangeObserver {
public:
    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            seen.push_back(changes[i]);
        }
    }
    bool has(HistoryChangeKind kind, size_t position, size_t count) const {
        for (const HistoryChange& change : seen) {
            if (change.kind == kind && change.position == position && change.count == count) return true;
        }
        return false;
    }
    bool has(HistoryChangeKind kind) const {
        for (const HistoryChange& change : seen) {
            if (change.kind == kind) return true;
        }
        return false;
    }
    std::vector<HistoryChange> seen;
};

TEST_F(TreeTest, ChangeRecordsAndObserversDescribeTheSwitch) {
    Kinds kinds;
    history.RegisterChangeObserver(&kinds);
    type("a");
    type("b");
    history.Undo();
    type("x");
    EXPECT_TRUE(kinds.has(HistoryChangeKind::kBranched, 1, 1));
    EXPECT_FALSE(kinds.has(HistoryChangeKind::kRedoDiscarded)) << "nothing was discarded";
    history.Undo();
    kinds.seen.clear();
    struct Menu : IHistoryObserver {
        void OnHistoryChanged(CHistoryUndoManager*, const HistoryStatus& status) override {
            next = status.nextRedo ? status.nextRedo->GetName() : "";
        }
        void OnCleanChanged(CHistoryUndoManager*, bool) override {}
        std::string next;
    } menu;
    history.RegisterHistoryObserver(&menu);
    ASSERT_TRUE(history.SelectBranch(0));
    EXPECT_EQ(menu.next, "b");
    ASSERT_EQ(kinds.seen.size(), 1u);
    EXPECT_EQ(kinds.seen[0].kind, HistoryChangeKind::kBranchSelected);
    EXPECT_STREQ(kinds.seen[0].command->GetName(), "b");
    EXPECT_EQ(kinds.seen[0].count, 1u) << "the redo entries it replaced";
    kinds.seen.clear();
    history.SetBranching(false);
    EXPECT_TRUE(kinds.has(HistoryChangeKind::kBranchDropped));
    history.UnregisterHistoryObserver(&menu);
    history.UnregisterChangeObserver(&kinds);
}

// The depth and the budget count the branches; the farthest entries go first, whole
// branches before the current path, and a saved point on what goes is lost.
TEST_F(TreeTest, LimitsDropAbandonedEntriesFarthestFirst) {
    struct Case {
        int depth;
        size_t budget;
        size_t abandoned;
        size_t path;
    };
    const Case cases[] = {
        {6, 0, 2, 3},   // within the depth
        {4, 0, 1, 3},   // c, the tip of the branch farthest away
        {3, 0, 0, 3},   // every branch before the path
        {2, 0, 0, 2},   // then the far end of the path, as without branches
        {-1, 5, 1, 3},  // costs 6: c goes
        {-1, 4, 0, 3},  // then bb, never the path
    };
    for (const Case& c : cases) {
        history.ClearUndoStack();
        text.clear();
        type("a");
        type("bb");
        type("c");
        history.SetClean();
        history.UndoSteps(2);
        type("x");
        type("y");
        history.UndoSteps(1);  // path a x | y, branch bb c at 1
        if (c.depth >= 0) history.SetUndoDepth(c.depth);
        if (c.budget) history.SetCostBudget(c.budget, 0);
        EXPECT_EQ(history.GetAbandonedCount(), c.abandoned) << c.depth << " " << c.budget;
        EXPECT_EQ(history.GetUndoCount() + history.GetRedoCount(), c.path) << c.depth << " " << c.budget;
        history.SetUndoDepth(-1);
        history.SetCostBudget(0, 0);
    }
    // Dropping the saved state makes it unreachable.
    history.ClearUndoStack();
    type("a");
    type("b");
    history.SetClean();
    history.Undo();
    type("x");
    history.SetUndoDepth(2);
    history.Undo();
    EXPECT_EQ(history.GetBranchCount(), 1u);
    HistoryBranch branch;
    ASSERT_TRUE(history.GetBranch(0, &branch));
    EXPECT_FALSE(branch.holdsSavedPoint);
    EXPECT_EQ(history.GetCleanIndex(), -1);
}

TEST_F(TreeTest, AGroupAfterAnUndoForksBeforeItsEntryAndACancelLeavesTheBranch) {
    type("a");
    type("b");
    history.Undo();
    {
        ComplexCommandScope group(&history, "g");
        type("x");
        type("y");
    }
    EXPECT_EQ(text, "axy");
    history.Undo();
    EXPECT_EQ(text, "a");
    EXPECT_EQ(history.GetBranchCount(), 2u);
    history.Redo();
    {
        ComplexCommandScope group(&history, "h");
        type("q");
        group.Cancel();
    }
    EXPECT_EQ(text, "axy");
    EXPECT_EQ(history.GetUndoCount(), 2u);
    ASSERT_EQ(history.GetBranchCount(), 0u) << "the cancelled group left no entry and no branch";
    history.Undo();
    ASSERT_TRUE(history.SelectBranch(0));
    history.Redo();
    EXPECT_EQ(text, "ab");
}

TEST_F(TreeTest, NoSwitchOrTravelWhileAGroupIsOpen) {
    threeBranches();
    history.Undo();
    ComplexCommandScope group(&history, "g");
    EXPECT_FALSE(history.SelectBranch(0));
    EXPECT_FALSE(history.StepEarlier(1));
    EXPECT_FALSE(history.GoToSequence(3));
    group.Cancel();
    EXPECT_EQ(text, "");
}

// A linked action's part on an abandoned branch is a plain entry; a switch that would
// leave a part still linked behind is refused.
TEST_F(TreeTest, LinkedPartsAcrossBranches) {
    std::string other;
    CHistoryUndoManager second;
    second.SetBranching(true);
    type("a");
    history.Undo();
    {
        LinkedActionScope both("both");
        both.Join(&history);
        both.Join(&second);
        Type* mine = new Type(text, "L");
        Type* theirs = new Type(other, "L");
        history.ExecuteCommand(mine, true);
        second.ExecuteCommand(theirs, true);
        mine->Release();
        theirs->Release();
    }
    history.Undo();  // both parts
    EXPECT_EQ(second.GetUndoCount(), 0u);
    ASSERT_EQ(history.GetBranchCount(), 2u);
    EXPECT_FALSE(history.SelectBranch(0)) << "the part would leave the action behind";
    EXPECT_EQ(way(1), "both");
    // An edit keeps the part on a branch, out of the action: the other document redoes alone.
    type("e");
    EXPECT_TRUE(kest::fwk::LinkedActionManagers(&second, second.GetNextRedoCommand()).empty());
    EXPECT_TRUE(second.Redo());
    EXPECT_EQ(other, "L");
    EXPECT_EQ(text, "e");
    second.ClearUndoStack();
}

/// Runs `call` once, from its first OnHistoryChanged.
class Once : public IHistoryObserver {
public:
    void OnHistoryChanged(CHistoryUndoManager* history, const HistoryStatus&) override {
        if (call) {
            std::function<void(CHistoryUndoManager*)> now;
            now.swap(call);
            now(history);
        }
    }
    void OnCleanChanged(CHistoryUndoManager*, bool) override {}
    std::function<void(CHistoryUndoManager*)> call;
};

// Hosts that call back or throw while the tree changes: nothing recorded is lost or
// kept twice (every entry is released once, by TearDown's check), and each operation
// ends where its rules say.
TEST_F(TreeTest, HostsThatCallBackOrThrow) {
    struct Case {
        const char* name;
        std::function<void(TreeTest&, Once&)> arrange;
        std::function<void(CHistoryUndoManager&)> act;
        bool throws;
        size_t entriesLost;
    };
    const Case cases[] = {
        {"an undo on the way throws",
         [](TreeTest& t, Once&) { static_cast<Type*>(t.history.GetNextUndoCommand())->failUndo = true; },
         [](CHistoryUndoManager& h) { h.GoToSequence(3); }, true, 1},
        {"a redo on the way throws",
         [](TreeTest& t, Once&) {
             t.history.GoToSequence(0);
             CHistoryUndoManager& h = t.history;
             h.SelectBranch(0);
             static_cast<Type*>(h.GetNextRedoCommand())->failDo = true;
         },
         [](CHistoryUndoManager& h) { h.GoToSequence(5); }, true, 1},
        {"an observer steps back while told of a switch",
         [](TreeTest& t, Once& once) {
             t.history.Undo();
             once.call = [](CHistoryUndoManager* h) { h->StepEarlier(2); };
         },
         [](CHistoryUndoManager& h) { h.SelectBranch(0); }, false, 0},
        {"an observer records while told of a time step",
         [](TreeTest& t, Once& once) { once.call = [&t](CHistoryUndoManager*) { t.type("w"); }; },
         [](CHistoryUndoManager& h) { h.StepEarlier(4); }, false, 0},
        {"an observer throws while told of a switch",
         [](TreeTest& t, Once& once) {
             t.history.Undo();
             once.call = [](CHistoryUndoManager*) { throw std::runtime_error("observer"); };
         },
         [](CHistoryUndoManager& h) { h.SelectBranch(0); }, true, 0},
        {"an observer turns branching off while told of a branch",
         [](TreeTest& t, Once& once) {
             t.history.Undo();
             once.call = [](CHistoryUndoManager* h) { h->SetBranching(false); };
         },
         [](CHistoryUndoManager& h) { h.SelectBranch(0); }, false, 3},
    };
    for (const Case& c : cases) {
        history.ClearUndoStack();
        text.clear();
        threeBranches();
        Once once;
        c.arrange(*this, once);
        const size_t before = entries() + (once.call && std::string(c.name).find("records") != std::string::npos);
        history.RegisterHistoryObserver(&once);
        bool threw = false;
        try {
            c.act(history);
        } catch (const std::exception&) {
            threw = true;
        }
        history.UnregisterHistoryObserver(&once);
        EXPECT_EQ(threw, c.throws) << c.name;
        EXPECT_EQ(entries() + c.entriesLost, before) << c.name;
        EXPECT_EQ(alive(), static_cast<int>(entries())) << c.name << ": held by the history only";
    }
}

}  // namespace
