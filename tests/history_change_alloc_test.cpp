// Running out of memory for a change record: the edit stands, and the batch says
// that records were lost.
#include "support/failing_alloc.h"

#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace {

using kest::fwk::CBaseCommand;
using kest::fwk::CHistoryUndoManager;
using kest::fwk::HistoryChange;
using kest::fwk::HistoryChangeKind;
using kest::fwk::IHistoryChangeObserver;

class Plain : public CBaseCommand {
public:
    Plain() : CBaseCommand("p") {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }
};

/// Remembers the last record it was told and allocates nothing itself.
class LastRecord : public IHistoryChangeObserver {
public:
    void OnHistoryChanges(CHistoryUndoManager*, const HistoryChange* changes, size_t count) override {
        last = changes[count - 1].kind;
        ++batches;
    }
    HistoryChangeKind last = HistoryChangeKind::kRecorded;
    int batches = 0;
};

// Every allocation of a recording fails in turn: those before the record is kept fail
// the recording itself, as without an observer; the record's own is swallowed.
TEST(ChangeRecordAllocationTest, ARecordThatCannotBeKeptEndsTheBatchInLost) {
    bool lostSeen = false;
    for (std::size_t k = 1; k < 16; ++k) {
        CHistoryUndoManager history;
        LastRecord observer;
        history.RegisterChangeObserver(&observer);
        Plain* command = new Plain;
        bool threw = false;
        failing_alloc::arm(k);
        try {
            history.ExecuteCommand(command, true);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        failing_alloc::disarm();
        const bool fired = failing_alloc::fired();
        if (fired && !threw) {
            EXPECT_EQ(history.GetUndoCount(), 1u) << "the edit stands";
            EXPECT_EQ(observer.batches, 1);
            EXPECT_EQ(observer.last, HistoryChangeKind::kRecordsLost);
            lostSeen = true;
        }
        history.UnregisterChangeObserver(&observer);
        history.ClearUndoStack();
        EXPECT_EQ(command->Release(), 0) << "no record kept a reference";
        if (!fired) {
            break;
        }
    }
    EXPECT_TRUE(lostSeen);
}

}  // namespace
