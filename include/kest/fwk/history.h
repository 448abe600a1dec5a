// The host toolkit on top of the undo manager: what every editor ends up writing.
//
//   CHistoryUndoManager history;
//   history.RegisterHistoryObserver(&menus);      // told after every change of either stack
//   {
//       ComplexCommandScope paste(&history, "Paste");
//       history.ExecuteCommand(MakeFunctionCommand("Insert", doInsert, undoInsert), true);
//       if (!clipboardValid) paste.Cancel();       // undoes the group; its close leaves no trace
//   }                                              // closed here, also on an exception
//   history.SetClean();                            // the document was saved
//   history.UndoSteps(3);                          // observers told once
//   bool modified = !history.IsClean();
//   RecordCommand(&history, alreadyDone);          // recorded without running DoAction
//
// The interfaces a command may answer (command_reports.h), the scope
// (complex_command_scope.h), RecordCommand (record_command.h) and the function
// command (function_command.h) have headers of their own, all included here.
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_HISTORY_H
#define KEST_FWK_HISTORY_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/command.h>
#include <kest/fwk/command_manager.h>
#include <kest/fwk/command_reports.h>
#include <kest/fwk/complex_command_scope.h>
#include <kest/fwk/export.h>
#include <kest/fwk/function_command.h>
#include <kest/fwk/history_change.h>
#include <kest/fwk/record_command.h>
#include <kest/fwk/undo_manager.h>

#include <cstddef>

namespace kest {
namespace fwk {

class CHistoryUndoManager;

/// One way the history can go on from the current point when branching is on: the
/// redo path or an abandoned branch (CHistoryUndoManager::GetBranch). The commands
/// are lent: valid while their entries stay in the history.
struct HistoryBranch {
    /// The entry Redo would repeat once the branch is the redo path.
    ICommand* first;
    /// The entry of the branch made last (its own entries, not its sub-branches).
    ICommand* newest;
    /// The sequence number of the state `newest` leads to.
    unsigned long long newestSequence;
    /// When `newest` was made, by the history's clock (milliseconds).
    long long newestTime;
    /// Its own entries, from the current point on.
    size_t length;
    /// Whether it is the redo path now.
    bool isRedoPath;
    /// Whether the saved point lies on it (or on one of its sub-branches).
    bool holdsSavedPoint;
};

/// One state of a branching history's tree (CHistoryUndoManager::GetState). The
/// command is lent: valid while its entry stays in the history.
struct HistoryState {
    /// Its number in the order states were first reached.
    unsigned long long sequence;
    /// The state it was reached from (the start of the history has none: 0).
    unsigned long long parentSequence;
    /// The entry that leads to it from its parent; null for the start of the history.
    ICommand* command;
    /// When it was made, by the history's clock.
    long long time;
    /// Entries from the start of the history to it.
    size_t depth;
    /// Whether it lies on the current path (the stacks), and whether it is the current state.
    bool onCurrentPath;
    bool isCurrent;
};

/// The time a history stamps its states with, in milliseconds; `context` is what was
/// handed to SetClock. Must not call back into the history.
typedef long long (*HistoryClock)(void* context);

/// What a menu needs after a change of the history. The command pointers are lent:
/// valid while their entries stay in the history.
struct HistoryStatus {
    bool canUndo;
    bool canRedo;
    /// Whether the document is at the point last marked with SetClean.
    bool isClean;
    /// The command Undo would take back, or null.
    ICommand* nextUndo;
    /// The command Redo would repeat, or null.
    ICommand* nextRedo;
};

/// Observes the history of a CHistoryUndoManager. Not owned: the host keeps a
/// registered observer alive and unregisters it before destroying it.
struct KEST_FWK_EXPORT IHistoryObserver {
    /// An interface: construction, copies and destruction do nothing (a copy is not registered).
    IHistoryObserver();
    IHistoryObserver(const IHistoryObserver&);
    IHistoryObserver& operator=(const IHistoryObserver&);
    virtual ~IHistoryObserver();

    /// Either stack of `manager` changed during the operation that just finished (once
    /// per public call, however many entries it moved). `status` and the commands it
    /// points to are lent for the call.
    virtual void OnHistoryChanged(CHistoryUndoManager* manager, const HistoryStatus& status) = 0;
    /// The answer of manager->IsClean() flipped to `isClean`; called after
    /// OnHistoryChanged of the same operation, or alone when only SetClean moved it.
    virtual void OnCleanChanged(CHistoryUndoManager* manager, bool isClean) = 0;
};

/// An undo manager that tells history observers after every change of either stack
/// (recording, undo, redo, failure drops, trimming, clearing, a group's entry made or
/// taken back), keeps a clean (saved) point, and undoes or redoes several steps at once.
///
/// The clean point is a position in the history, not a command pointer: it survives
/// undo and redo, moves with trimming, and becomes unreachable (IsClean stays false
/// until the next SetClean) when the history it lies on is discarded: a recording
/// while it lies in the redo stack, a recording into an open group at that point,
/// trimming past it, clearing while the document is not at it, an undo or redo
/// whose action fails or throws (the document's state is then unknown), or a
/// ComplexCommandScope::Cancel while the document is at a point saved inside the group.
///
/// No step while a group is open: Undo, Redo, UndoSteps, RedoSteps, UndoTo, RedoTo
/// and SetIndex refuse (false or 0, nothing changes) while any complex command is
/// open on the manager, since an undo inside a group would leave the children
/// recorded after it covered by no entry; CanUndo, CanRedo and the status say so.
/// (CBaseUndoManager steps while a group is open.)
///
/// A recording that would make a command its own descendant (the command is the
/// innermost open group or holds it among its children) is refused before anything
/// runs, as in the base class: ExecuteCommand returns false without DoAction,
/// RecordCommand returns false, AddCommand records nothing.
///
/// Undo and Redo: an entry that reports after its action that it changed nothing
/// (IEffectReport) leaves the history instead of moving to the other stack; its
/// reference is released and positions past it move down by one, the saved point
/// included (the states on either side of it were the same).
///
/// Observers are called in ascending address order; one may register or unregister
/// observers (itself included) while it is being told. One that changes the history
/// while told (an undo, a recording, a clear, a SetClean...) is not told from inside
/// its call: the telling starts over from the first observer once it returns, so
/// that every observer's last call carries the status as it is then. An observer that throws
/// does not stop the telling: the others are told, and the first exception then
/// reaches the caller of an operation that returned (the operation itself is done);
/// when the operation threw, its exception goes on and the observers' are dropped.
///
/// Running out of memory while recording: the command has run (or the host did the
/// work), but it is recorded nowhere and the std::bad_alloc reaches the caller. The
/// document is then at no point of the history, so the saved point becomes
/// unreachable unless it lies below the current point, and observers are told.
///
/// The manager must not be destroyed from inside one of its own callbacks (an
/// observer, a sink, an action or a destructor it runs): the operation under way
/// would go on in freed memory. Debug builds assert it.
class KEST_FWK_EXPORT CHistoryUndoManager : public CBaseUndoManager {
public:
    /// An empty history with no clean point and no observers.
    CHistoryUndoManager();
    /// Copies the history (with references of its own), the clean point and the history
    /// observers (not the change observers).
    CHistoryUndoManager(const CHistoryUndoManager& other);
    /// Releases the entries of both stacks; tells nobody. A released command's
    /// destructor may call back into the manager meanwhile: it is told nothing, and
    /// what it records is released as well.
    ~CHistoryUndoManager() override;
    /// Copies the history, the clean point and the history observers; tells nobody but
    /// this manager's own change observers, which stay and hear kAssigned.
    CHistoryUndoManager& operator=(const CHistoryUndoManager& other);

    /// Adds `observer` (not owned); null is ignored, registering twice keeps it once.
    void RegisterHistoryObserver(IHistoryObserver* observer);
    /// Removes `observer`; one not registered (null included) is ignored. Allowed
    /// while observers are told: a removed observer is not called any more.
    void UnregisterHistoryObserver(IHistoryObserver* observer);
    /// Adds `observer` (not owned) to those told each operation's change records
    /// (history_change.h); null is ignored, registering twice keeps it once. Records
    /// are kept only while one is registered. A copy of the manager starts with none:
    /// the records describe this history's edits.
    void RegisterChangeObserver(IHistoryChangeObserver* observer);
    /// Removes `observer`, as UnregisterHistoryObserver does.
    void UnregisterChangeObserver(IHistoryChangeObserver* observer);

    /// The state a menu shows, as observers receive it (the commands are lent).
    HistoryStatus GetStatus();
    /// Whether Undo would take an entry: the undo stack has one and no group is open.
    bool CanUndo();
    /// Whether Redo would repeat an entry: the redo stack has one and no group is open.
    bool CanRedo();

    /// Marks the current point of the history as the saved state of the document.
    /// Observers hear only of a flip of IsClean (no stack changes).
    void SetClean();
    /// Whether the document is at the point last marked (false before any SetClean).
    bool IsClean();

    /// Undoes up to `count` entries, stopping at the first failure or an empty undo
    /// stack; returns how many were undone. Observers are told once.
    size_t UndoSteps(size_t count);
    /// Redoes up to `count` entries, as UndoSteps does.
    size_t RedoSteps(size_t count);
    /// Undoes entries until `command` has been undone. Returns false, changing
    /// nothing, when `command` is not in the undo stack; false as well when an undo
    /// on the way fails. Observers are told once.
    bool UndoTo(ICommand* command);
    /// Redoes entries until `command` has been redone, as UndoTo does.
    bool RedoTo(ICommand* command);

    /// The undo manager's operations, each told to observers as one change (nested
    /// calls they make included), with the clean point kept as the class comment says.
    bool ExecuteCommand(ICommand* command, bool record) override;
    bool Undo() override;
    bool Redo() override;
    void SetUndoDepth(int depth) override;
    void ClearUndoStack() override;
    CBaseCommand* CreateComplex(const char* name, bool* isOutermost) override;
    void CloseComplex() override;

    /// History reads for panels and menus. A position counts undo entries: 0 is the
    /// start of the history, GetUndoCount() the current point, and the entries are
    /// numbered oldest first, so entry `i` is what leads from position `i` to `i + 1`.
    /// The number of entries Undo can take back.
    size_t GetUndoCount() const;
    /// The number of entries Redo can repeat.
    size_t GetRedoCount() const;
    /// Entry `position` (lent: valid while it stays in the history), for positions
    /// below GetUndoCount() + GetRedoCount(); null past them. Constant time: the first
    /// read makes an index of the entries that follows every edit from then on (an
    /// edit it cannot follow costs the next read a walk of both stacks). Not safe to
    /// call from several threads at once, as no other member is.
    ICommand* GetEntry(size_t position) const;
    /// The position of the saved point, or -1 when it is unreachable (also before
    /// the first SetClean).
    long long GetCleanIndex() const;
    /// Undoes or redoes to `position` as one change. Returns whether the history is
    /// there: false for a position past the entries or while a group is open (nothing
    /// happens, also at the current position), or when a step on the way fails. An
    /// entry that leaves on the way as a no-op (IEffectReport) moves the positions
    /// past it, the target included, down by one.
    bool SetIndex(size_t position);

    /// Limits that hold after every operation. The undo depth (SetUndoDepth, n >= 0)
    /// bounds the entries of both stacks together: it is applied after every recording
    /// (into a group too), merge and outermost group close, never when a group opens,
    /// so that a group closed empty leaves no trace (an open group's entry always stays),
    /// and setting it also drops the redo entries farthest from the current point
    /// (0 clears both stacks, as in the base class, and keeps none from then on).
    /// -1 (no limit) and other negative depths change nothing.
    int GetUndoDepth() const;
    /// Sets the cost budget and recounts what the entries cost: while the entries of
    /// both stacks cost more than `bytes` in total (see ICostReport), the oldest undo
    /// entries are dropped, but never below `minimumSteps` undo entries, and never an
    /// open group's entry. Applied now and after every recording (into a group too),
    /// merge and outermost group close; redo entries count but are never dropped for
    /// it (the next recording discards them). 0 means no budget (and nothing is
    /// counted). Dropping an entry the saved point relies on makes it unreachable, as
    /// trimming by depth does. One change told to observers.
    void SetCostBudget(size_t bytes, size_t minimumSteps);
    /// The budget set last, 0 for none.
    size_t GetCostBudget() const;
    /// The minimum number of undo entries the budget keeps.
    size_t GetMinimumUndoSteps() const;
    /// What the entries of both stacks cost together (may ask ICostReport::GetCost
    /// when the history has to recount).
    size_t GetTotalCost() const;

    /// Which entry a recording is offered to (IMergeableCommand). false, the default:
    /// the entry the run continues, as command_reports.h says. true: the newest undo
    /// entry, or inside an open group its last child, whatever came before, an undo
    /// or redo included (QUndoStack's rule); a merge then discards the redo stack as a
    /// recording does. The saved point's entry is not offered either way. Kept by
    /// copies and assignment, as the depth is.
    void SetMergeNewestEntry(bool newest);
    bool GetMergeNewestEntry() const;

    /// Branching history (an undo tree). Off by default. With it on, a recording while
    /// there are redo entries keeps them as an abandoned branch forking at the current
    /// point instead of releasing them; the stacks and every read above describe the
    /// current path only, the reads below the tree. A saved point on the entries kept
    /// waits on their branch (IsClean false, GetCleanIndex -1) and is back when the
    /// branch is the redo path again. The depth and the budget count every branch:
    /// entries of abandoned branches go first, the farthest from the current point
    /// first, all before any entry of the current path. Turning it off releases the
    /// abandoned branches (one change). Linked actions: a recording that abandons a
    /// redo path takes its parts out of their actions (they become plain entries, as
    /// when the path is released), and a switch is refused while the redo path holds a
    /// part still linked to another document. A copy of the manager holds its current
    /// path only.
    void SetBranching(bool on);
    bool IsBranching() const;
    /// The ways on from the current point, the redo path included (none while the
    /// redo stack is empty and no branch forks here), oldest first: an index stays
    /// with its branch when another is selected.
    size_t GetBranchCount() const;
    /// Describes way `index`; false (nothing written) past GetBranchCount() or for null.
    bool GetBranch(size_t index, HistoryBranch* branch) const;
    /// Makes way `index` the redo path; the redo entries it replaces become an
    /// abandoned branch. False, changing nothing, past the count, while a group is
    /// open, or when the redo path holds a part of a linked action; true for the redo
    /// path itself. One change told to observers (the next redo changed); runs no other
    /// host code. Running out of memory changes nothing.
    bool SelectBranch(size_t index);
    /// Entries on abandoned branches (not on the current path).
    size_t GetAbandonedCount() const;
    /// The whole tree for a panel: every state, the start of the history first, in
    /// sequence order. 0 with branching off.
    size_t GetStateCount() const;
    /// Describes state `index` of that order; false (nothing written) past the count or
    /// for null. The first read after a change orders the states (N log N for N states);
    /// the others cost O(1). Running out of memory throws std::bad_alloc and changes nothing.
    bool GetState(size_t index, HistoryState* state) const;

    /// Time travel. Every state of the tree has a sequence number in the order it was
    /// first reached (0: the start of the history). The number of the current state.
    unsigned long long GetSequence() const;
    /// The highest number of a state still in the tree.
    unsigned long long GetLatestSequence() const;
    /// Goes to the state `sequence`, undoing to where its branch forks from the current
    /// path and redoing down that branch, as one change. False when there is no such
    /// state, while a group is open, or when a step or a switch on the way fails or is
    /// refused; the history then stays where it got to, as it does when an action
    /// throws or memory runs out on the way (the exception passes on). The actions and
    /// observers on the way may call back: the state is looked for again after each
    /// switch.
    bool GoToSequence(unsigned long long sequence);
    /// Goes `count` states back (forth) in sequence order among the states still in
    /// the tree, stopping at the first (last); returns whether it got there.
    bool StepEarlier(size_t count);
    bool StepLater(size_t count);
    /// Goes to the newest state made at least `milliseconds` before the current state
    /// was (the start of the history when none was), or to the oldest made at least
    /// that long after it (the newest state when none was).
    bool StepEarlierBy(long long milliseconds);
    bool StepLaterBy(long long milliseconds);
    /// Replaces the clock that stamps new states (null: the system clock).
    void SetClock(HistoryClock clock, void* context);
    /// The stamp of the state `position` entries down the current path (0: the start of
    /// the history): its sequence number and when it was made. False (nothing written)
    /// with branching off or past the entries. Constant time.
    bool GetStateStamp(size_t position, unsigned long long* sequence, long long* time) const;
    /// Restamps that state, for a journal's replay or a loaded history that brings a
    /// tree back as it was: later states are numbered past `sequence`. False, changing
    /// nothing, with branching off, for the start of the history, past the entries, or
    /// when another state has that number. Tells nobody (no entry changes).
    bool SetStateStamp(size_t position, unsigned long long sequence, long long time);
    /// The number of the saved state wherever it lies in the tree, also on an abandoned
    /// branch; false (nothing written) with branching off or when it is unreachable.
    bool GetSavedSequence(unsigned long long* sequence) const;

protected:
    /// Recording (also through RecordCommand): a command that reports ChangedNothing
    /// (IEffectReport) is dropped, leaving both stacks and the saved point as they are;
    /// one the newest entry merges (IMergeableCommand) is not stored. Otherwise it is
    /// stored as the base class does, then the depth and the budget are applied. Either
    /// way but the first, discards the redo stack and a clean point there, or one at the
    /// current point when the command goes into an open group.
    void AddCommand(ICommand* command, bool addRef) override;

private:
    friend class ComplexCommandScope;  // a cancel changes the document under the clean point
    friend struct HistoryLinks;        // groups and linked actions (history_group.h)
    friend struct HistoryAccess;       // RecordCommand makes one change, as ExecuteCommand does
    friend struct TreeAccess;          // the abandoned branches (history_tree.cpp)

    struct Impl;
    /// Owned: the observers, the clean point and the change bookkeeping. Kept
    /// behind one pointer so that the toolkit can grow without changing this layout.
    Impl* m_impl;
};

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_HISTORY_H
