// What a history manager did, edit by edit: the records a journal, a panel or a
// mirror of the history reads instead of comparing the stacks before and after.
//
//   struct Mirror : kest::fwk::IHistoryChangeObserver {
//       void OnHistoryChanges(kest::fwk::CHistoryUndoManager* history,
//                             const kest::fwk::HistoryChange* changes, size_t count) override {
//           for (size_t i = 0; i < count; ++i) {
//               if (changes[i].kind == kest::fwk::HistoryChangeKind::kUndone) rows.moveCurrent(-1);
//               // ... one case per kind
//           }
//       }
//   };
//   history.RegisterChangeObserver(&mirror);   // told once per public call, with every edit it made
#ifndef KEST_FWK_HISTORY_CHANGE_H
#define KEST_FWK_HISTORY_CHANGE_H

#include <kest/fwk/command.h>
#include <kest/fwk/export.h>

#include <cstddef>

namespace kest {
namespace fwk {

class CHistoryUndoManager;

/// One kind of edit of a history. Positions count undo entries as the history reads
/// do (entry `i` leads from position `i` to `i + 1`), taken when the edit was made.
enum class HistoryChangeKind {
    /// `command` became entry `position`; with `count` > 0 it went into the open
    /// group `count` levels deep instead (`position` is then that nest's entry).
    kRecorded,
    /// `command`, the newest entry (or child), took the recorded command in.
    kMerged,
    /// `command` and the recorded command cancelled out: `command` left.
    kAnnulled,
    /// The recorded `command` reported that it changed nothing: recorded nowhere.
    kDroppedNoOp,
    /// Entry `position`, `command`, was undone (it now leads the redo stack).
    kUndone,
    /// Entry `position`, `command`, was redone.
    kRedone,
    /// The action of entry `position` failed or threw: `command` left the history.
    kStepFailed,
    /// Entry `position`, just stepped, reported that it changed nothing and left.
    kNoOpRemoved,
    /// The oldest entry, `command`, left for the depth or the cost budget.
    kTrimmed,
    /// The redo entry farthest from the current point, `command` at `position`, left
    /// for the depth.
    kRedoTrimmed,
    /// A recording discarded the `count` redo entries.
    kRedoDiscarded,
    /// Both stacks were emptied: `count` entries left.
    kCleared,
    /// The group `command` opened `count` levels deep; at the top it is entry `position`.
    kGroupOpened,
    /// The group `command`, `count` levels deep, closed.
    kGroupClosed,
    /// The empty outermost group `command` closed and its entry `position` left.
    kGroupTakenBack,
    /// The group `command` was cancelled: its children were undone and dropped.
    kGroupCancelled,
    /// The saved point was set at `position`.
    kSaved,
    /// The whole history was replaced by a copy of another one (`count` entries).
    kAssigned,
    /// Records of this change could not be kept (out of memory, or a sink that edited the
    /// history during a recording and then threw): read the history afresh.
    kRecordsLost,
    /// The undo depth was set to `count` (SIZE_MAX: no limit), before anything it trims.
    kDepthSet,
    /// The cost budget was set to `count` bytes keeping at least `position` undo
    /// entries, before anything it trims.
    kBudgetSet,
    /// `command`, being recorded, was taken in by the entry (or child) of the kMerged or
    /// kAnnulled record that follows.
    kTakenIn,
    /// Branching: a recording kept the `count` redo entries as an abandoned branch
    /// forking at `position` instead of discarding them.
    kBranched,
    /// Branching: the abandoned branch whose first entry is `command` became the redo
    /// path at `position`; the `count` redo entries it replaced became a branch.
    kBranchSelected,
    /// Branching: `command`, an entry of an abandoned branch, left for the depth or the
    /// cost budget, or because branching was turned off.
    kBranchDropped,
    /// The group `command` of the kGroupOpened record before it is the part `position`
    /// (counted from 0 in joining order) of a linked action (LinkedActionScope).
    kLinkedPartJoined,
    /// Branching was turned on (`count` 1) or off (0), before the branches it drops.
    kBranchingSet
};

/// One edit. `command` is lent for the call that hands the record over; the manager
/// keeps it alive until then, also when the edit released it.
struct HistoryChange {
    HistoryChangeKind kind;
    ICommand* command;
    size_t position;
    size_t count;
};

/// Told the edits of each public operation of a CHistoryUndoManager, in the order they
/// were made, once the operation (nested calls included) is complete and before the
/// history observers are told. Not owned: unregister before destroying it.
///
/// A callback: it may call any public function of the manager. What such a call
/// edits is told in a further call once it returns; an exception is handled as a
/// history observer's is (the others are told, the first one reaches the caller).
struct KEST_FWK_EXPORT IHistoryChangeObserver {
    /// An interface: construction, copies and destruction do nothing (a copy is not registered).
    IHistoryChangeObserver();
    IHistoryChangeObserver(const IHistoryChangeObserver&);
    IHistoryChangeObserver& operator=(const IHistoryChangeObserver&);
    virtual ~IHistoryChangeObserver();

    /// `count` records, never 0; the array and the commands are lent for the call.
    virtual void OnHistoryChanges(CHistoryUndoManager* manager, const HistoryChange* changes, size_t count) = 0;
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_HISTORY_CHANGE_H
