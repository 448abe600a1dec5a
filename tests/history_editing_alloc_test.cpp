// Running out of memory while the history manager merges or applies its limits.
#include "support/failing_alloc.h"

#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::ICommand;
using kest::fwk::ICommandManagerSink;
using kest::fwk::ICostReport;
using kest::fwk::IMergeableCommand;
using kest::fwk::MergeResult;

/// Merges everything after it, costs one byte, allocates nothing in its counting.
class Key : public CBaseCommand, public IMergeableCommand, public ICostReport {
public:
    Key() : CBaseCommand(nullptr) {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }
    MergeResult MergeWith(ICommand*) override {
        ++merged;
        return MergeResult::kMerged;
    }
    size_t GetCost() override { return 1; }
    int merged = 0;
};

class CountingSink : public ICommandManagerSink {
public:
    void OnOpenComplex(CBaseCommand*, size_t) override {}
    void OnCloseComplex(CBaseCommand*, size_t) override {}
    void OnAddCommand(ICommand*, CBaseCommand*, size_t) override { ++adds; }
    int adds = 0;
};

struct Keys {
    ~Keys() {
        for (Key* key : keys) {
            key->Release();
        }
    }
    Key* make() {
        keys.push_back(new Key);
        return keys.back();
    }
    std::vector<Key*> keys;
};

TEST(HistoryEditingAllocationTest, MergeAndTrimAllocateNothingAtTheTop) {
    Keys keys;
    CHistoryUndoManager history;
    history.SetCostBudget(1, 1);
    Key* first = keys.make();
    history.ExecuteCommand(first, true);
    Key* next = keys.make();
    failing_alloc::arm(1);
    history.ExecuteCommand(next, true);  // merged
    failing_alloc::disarm();
    EXPECT_FALSE(failing_alloc::fired());
    EXPECT_EQ(first->merged, 1);
    EXPECT_EQ(next->AddRef(), 2);  // ours only
    next->Release();
    // A recording past the budget: its node is the one allocation, and the trim needs none.
    history.ClearUndoStack();
    history.ExecuteCommand(keys.make(), true);
    history.ExecuteCommand(keys.make(), true);  // a Key merges: make the run end first
    history.Undo();
    history.Redo();
    Key* third = keys.make();
    failing_alloc::arm(2);
    history.ExecuteCommand(third, true);
    failing_alloc::disarm();
    EXPECT_FALSE(failing_alloc::fired());
    EXPECT_EQ(failing_alloc::allocations(), 1u);
    EXPECT_EQ(history.GetUndoCount(), 1u);  // the older entry went for the budget
    EXPECT_EQ(history.GetNextUndoCommand(), third);
}

TEST(HistoryEditingAllocationTest, MergeInAGroupThatCannotTellItsSinksStillStands) {
    Keys keys;
    CHistoryUndoManager history;
    CountingSink sink;
    history.RegisterSink(&sink);
    CBaseCommand* group = history.CreateComplex("g", nullptr);
    Key* first = keys.make();
    history.ExecuteCommand(first, true);
    kest::fwk::CInternalCommandUnlock::GetCommandList(group).shrink_to_fit();
    Key* next = keys.make();
    const int addsBefore = sink.adds;
    failing_alloc::arm(1);
    EXPECT_THROW(history.ExecuteCommand(next, true), std::bad_alloc);
    failing_alloc::disarm();
    EXPECT_EQ(first->merged, 1);  // what next did lives in first
    EXPECT_EQ(sink.adds, addsBefore);
    EXPECT_EQ(kest::fwk::CInternalCommandUnlock::GetCommandList(group).size(), 1u);
    EXPECT_EQ(next->AddRef(), 2);
    next->Release();
    history.CloseComplex();
    history.UnregisterSink(&sink);
}

}  // namespace
