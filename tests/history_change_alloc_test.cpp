// Running out of memory for a change record: the edit stands, and the batch says
// that records were lost.
#include "support/entry_sweep.h"
#include "support/failing_alloc.h"
#include "support/peek.h"

#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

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

/// Takes every following key in.
class Key : public CBaseCommand, public kest::fwk::IMergeableCommand {
public:
    Key() : CBaseCommand("key") {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }
    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand*) override { return kest::fwk::MergeResult::kMerged; }
};

// With a change observer listening, each change's records go to a batch and back:
// once a change of each kind has been told, telling the next one allocates nothing.
TEST(ChangeRecordAllocationTest, TellingAChangeAllocatesNothingOnceWarm) {
    CHistoryUndoManager history;
    LastRecord observer;
    history.RegisterChangeObserver(&observer);
    struct Edit {
        const char* name;
        void (*run)(CHistoryUndoManager&, kest::fwk::ICommand*);
    };
    const Edit edits[] = {
        {"merged key", [](CHistoryUndoManager& h, kest::fwk::ICommand* key) { h.ExecuteCommand(key, true); }},
        {"undo", [](CHistoryUndoManager& h, kest::fwk::ICommand*) { h.Undo(); }},
        {"redo", [](CHistoryUndoManager& h, kest::fwk::ICommand*) { h.Redo(); }},
        {"saved", [](CHistoryUndoManager& h, kest::fwk::ICommand*) { h.SetClean(); }},
    };
    for (int round = 0; round < 4; ++round) {
        const kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> entry(new Key);
        history.ExecuteCommand(entry, true);  // the entry the key merges into, with its node
        for (const Edit& edit : edits) {
            SCOPED_TRACE(edit.name);
            const kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> key(new Key);
            const int batchesBefore = observer.batches;
            failing_alloc::arm(static_cast<std::size_t>(-1));
            edit.run(history, key);
            failing_alloc::disarm();
            EXPECT_EQ(observer.batches, batchesBefore + 1);
            if (round > 1) {  // each of the two buffers that take turns has grown
                EXPECT_EQ(failing_alloc::allocations(), 0u) << "round " << round;
            }
        }
    }
    EXPECT_EQ(history.GetUndoCount(), 4u) << "each key merged";
    history.UnregisterChangeObserver(&observer);
}

// The index GetEntry reads allocates as it follows an edit and when it is made: a
// failure there must fail no edit, and no read may then answer wrongly.
void execute(CHistoryUndoManager& history) {
    const kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> held(new Plain);
    history.ExecuteCommand(held, true);
}

struct IndexedEdit {
    const char* name;
    void (*edit)(probe::Peek<CHistoryUndoManager>&);
};

const IndexedEdit indexedEdits[] = {
    {"record", [](probe::Peek<CHistoryUndoManager>& h) { execute(h); }},
    {"undo", [](probe::Peek<CHistoryUndoManager>& h) { h.Undo(); }},
    {"redo after undo",
     [](probe::Peek<CHistoryUndoManager>& h) {
         h.Undo();
         h.Redo();
     }},
    {"open a group", [](probe::Peek<CHistoryUndoManager>& h) { h.CreateComplex("g", nullptr); }},
};

TEST(EntryIndexAllocationTest, AnIndexWithoutMemoryFailsNoEditAndReadsRight) {
    for (const IndexedEdit& row : indexedEdits) {
        SCOPED_TRACE(row.name);
        for (std::size_t k = 1; k < 32; ++k) {
            probe::Peek<CHistoryUndoManager> history;
            for (int i = 0; i < 3; ++i) {
                execute(history);
            }
            history.GetEntry(0);  // the index is made and follows from here
            const std::size_t undoBefore = history.GetUndoCount();
            failing_alloc::arm(k);
            bool threw = false;
            try {
                row.edit(history);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failing_alloc::disarm();
            const bool fired = failing_alloc::fired();
            EXPECT_TRUE(probe::entriesMatchStacks(history)) << "allocation " << k;
            while (history.GetComplexStackCount() != 0) {
                history.CloseComplex();  // an open group is the host's to close
            }
            if (fired && threw) {
                EXPECT_EQ(history.GetUndoCount(), undoBefore) << "allocation " << k << ": the edit failed as a whole";
            }
            EXPECT_TRUE(probe::entriesMatchStacks(history)) << "allocation " << k;
            if (!fired) {
                break;
            }
        }
    }
}

TEST(EntryIndexAllocationTest, AReadThatCannotMakeTheIndexWalksTheStacks) {
    probe::Peek<CHistoryUndoManager> history;
    for (int i = 0; i < 5; ++i) {
        execute(history);
    }
    history.Undo();
    history.Undo();
    for (std::size_t k = 1; k < 8; ++k) {
        failing_alloc::arm(k);
        const ::testing::AssertionResult matches = probe::entriesMatchStacks(history);
        failing_alloc::disarm();
        EXPECT_TRUE(matches) << "allocation " << k;
        history.ClearUndoStack();  // the next round makes the index again
        for (int i = 0; i < 5; ++i) {
            execute(history);
        }
        history.Undo();
    }
}

}  // namespace
