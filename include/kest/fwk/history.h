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
#ifndef KEST_FWK_HISTORY_H
#define KEST_FWK_HISTORY_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/command.h>
#include <kest/fwk/command_manager.h>
#include <kest/fwk/export.h>
#include <kest/fwk/history_change.h>
#include <kest/fwk/undo_manager.h>

#include <cstddef>
#include <utility>

namespace kest {
namespace fwk {

class CHistoryUndoManager;

KEST_FWK_EXPORT bool RecordCommand(CBaseCommandManager* manager, ICommand* command);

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

/// What IMergeableCommand::MergeWith made of two commands.
enum class MergeResult {
    /// Nothing: the new command becomes an entry (or child) of its own.
    kRefused,
    /// The older command took the newer one in: one entry undoes and redoes both.
    kMerged,
    /// The two cancel out: the older command's entry leaves the history as well.
    kAnnulled
};

/// Merging, opt in per command: a CHistoryUndoManager finds this interface on the
/// newest entry by cross cast (dynamic_cast from ICommand*) and offers it the command
/// being recorded, as typing, dragging or recolouring want one undo step.
///
/// Offered only right after the entry was itself recorded (or merged into): to the
/// front undo entry when no group is open, or to the previous child of the innermost
/// open group. An undo, a redo, a clear, the opening or closing of a group, an annul
/// or an assignment of the manager ends the run (a copy starts none); the entry at
/// the saved point is never offered, so that undo still reaches the saved state.
struct KEST_FWK_EXPORT IMergeableCommand {
    /// An interface: construction, copies and destruction do nothing.
    IMergeableCommand();
    IMergeableCommand(const IMergeableCommand&);
    IMergeableCommand& operator=(const IMergeableCommand&);
    virtual ~IMergeableCommand();

    /// `next` has already run (or was done by the host, for RecordCommand); this
    /// command is the newest entry. Return kMerged after taking `next`'s effect into
    /// this command, so that this command's UndoAction and DoAction now cover both;
    /// kAnnulled when together they changed nothing; kRefused, changing nothing, when
    /// `next` is not a continuation (tell by cross cast and by the document).
    ///
    /// `next` is lent for the call: keep what it holds by copying, or by a reference
    /// of your own (AddRef). On kMerged and kAnnulled the manager keeps no reference
    /// on `next` (a reference handed over to it is released), on kAnnulled none on
    /// this command either. Sinks are told of `next` as of any recording, after the
    /// merge; inside a group they find it as the group's last child while they are
    /// told, and it leaves the list right after (the one allocation a merge may make:
    /// when it cannot be had, the merge stands, the sinks are not told and
    /// std::bad_alloc passes on).
    ///
    /// A callback: an exception counts as kRefused (`next` is recorded on its own),
    /// then passes on to the caller of the recording (an exception from a sink during
    /// that recording is dropped). A call that changes this
    /// manager's history (records, undoes, redoes, clears, opens or closes a group,
    /// sets the saved point) has its answer ignored: `next` is recorded on its own on
    /// top of what the call did, and no merge is offered during the call.
    virtual MergeResult MergeWith(ICommand* next) = 0;
};

/// A no-op report: a command that can tell, after its action, that it changed
/// nothing implements this interface (found by cross cast).
struct KEST_FWK_EXPORT IEffectReport {
    /// An interface: construction, copies and destruction do nothing.
    IEffectReport();
    IEffectReport(const IEffectReport&);
    IEffectReport& operator=(const IEffectReport&);
    virtual ~IEffectReport();

    /// Whether the DoAction or UndoAction that just succeeded left the document as it
    /// was. Asked of a command being recorded (true: it is dropped, recorded nowhere
    /// and told to no sink), of the older command after a merge (true: as kAnnulled),
    /// and of an entry just undone or redone (true: the entry leaves the history; the
    /// positions on either side of it were the same state, so a saved point past it
    /// moves down by one and stays reachable).
    /// A callback: an exception counts as false (the command stays) and passes on
    /// once the history is settled. A call that changes the history is answered as
    /// false: the command is kept wherever the call left it.
    virtual bool ChangedNothing() = 0;
};

/// A cost report: the bytes a command keeps alive, for the cost budget of a
/// CHistoryUndoManager (found by cross cast). A CBaseCommand that does not report
/// (a group) costs what its children cost together, also while it is open; other
/// commands that report nothing cost nothing.
struct KEST_FWK_EXPORT ICostReport {
    /// An interface: construction, copies and destruction do nothing.
    ICostReport();
    ICostReport(const ICostReport&);
    ICostReport& operator=(const ICostReport&);
    virtual ~ICostReport();

    /// The bytes this command keeps alive. Asked when the command is recorded, before
    /// and after a merge into it, when it leaves the history and whenever the history
    /// recounts; the answer must stay the same while nothing merges into the command
    /// (a host that changes it otherwise, or edits a recorded group's children, also
    /// through OpenComplexWithCommand or another manager, sets the budget again: that
    /// recounts). A change inside the open groups is counted once, for the entry of
    /// the outermost one: while a group that more entries hold is open, the total
    /// and what the budget drops are off until the budget is set again. A query: an exception counts as 0 and is
    /// dropped; a call that changes the history makes the history recount.
    virtual size_t GetCost() = 0;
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
    /// Whether the undo stack has an entry.
    bool CanUndo();
    /// Whether the redo stack has an entry.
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
    /// below GetUndoCount() + GetRedoCount(); null past them. Walks from the nearer
    /// end of its stack.
    ICommand* GetEntry(size_t position) const;
    /// The position of the saved point, or -1 when it is unreachable (also before
    /// the first SetClean).
    long long GetCleanIndex() const;
    /// Undoes or redoes to `position` as one change. Returns whether the history is
    /// there: false for a position past the entries (nothing happens) or when a step
    /// on the way fails. An entry that leaves on the way as a no-op (IEffectReport)
    /// moves the positions past it, the target included, down by one.
    bool SetIndex(size_t position);

    /// Limits that hold after every operation. The undo depth (SetUndoDepth, n >= 0)
    /// bounds the entries of both stacks together: it is applied at every recording,
    /// group opening and outermost group close (an open group's entry always stays),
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

    struct Impl;
    /// Owned: the observers, the clean point and the change bookkeeping. Kept
    /// behind one pointer so that the toolkit can grow without changing this layout.
    Impl* m_impl;
};

/// Closes the complex command it opened through CreateComplex when it goes out of
/// scope, also when an exception leaves the scope. Cancel() first undoes what was
/// recorded into the group and drops it, so that the close leaves no trace: no undo
/// entry, no child of the enclosing group (the redo stack stays as the group's first
/// recording left it). Holds a reference on the group while it lives. The manager
/// must outlive the scope.
class KEST_FWK_EXPORT ComplexCommandScope {
public:
    /// Opens a complex command called `name` (null: the empty name) on `manager`
    /// through CreateComplex. A null manager, or a CreateComplex returning null, makes
    /// an inactive scope: nothing is open and every operation returns false or null.
    ComplexCommandScope(ICommandManager* manager, const char* name);
    /// Closes the group if it is still open and the innermost one, then releases the
    /// scope's reference (a group already out of every stack is destroyed here). An
    /// exception from a sink during that close is swallowed (a destructor must not
    /// throw); the group then stays open on the manager.
    ~ComplexCommandScope();
    ComplexCommandScope(const ComplexCommandScope&) = delete;
    ComplexCommandScope& operator=(const ComplexCommandScope&) = delete;

    /// The group, lent (valid while the scope lives), or null when nothing could be opened.
    CBaseCommand* GetComplex() const;
    /// Whether the scope has not closed or cancelled its group yet (a close made
    /// directly on the manager goes unnoticed).
    bool IsOpen() const;
    /// Closes the group now. False when it is closed already or is not the innermost
    /// open complex command (close the inner scopes first). A sink that throws out of
    /// the close leaves the group, and the scope, open; so does a sink that opens
    /// another group during the close (false: close that one first).
    bool Close();
    /// Undoes the group's children (last to first), drops them and closes the group;
    /// on a CHistoryUndoManager, observers are told once and a clean point saved inside
    /// the group becomes unreachable. The children leave the group before they are
    /// released, so a destructor that calls back finds it empty.
    /// On an undo manager whose Undo took back the entry of the open groups (it lies
    /// in the redo stack), the children are undone already: they are dropped without
    /// an undo, the entry of a cancelled outermost group leaves the redo stack, and a
    /// point saved past that entry becomes unreachable.
    /// Returns false when the group is not open and innermost (nothing happens), an
    /// undo failed (the children are dropped and the group closed all the same), or
    /// the close did not happen (see Close). An exception from an undo leaves the
    /// group open with its children. While it runs, a Close or Cancel of this scope
    /// that a callback makes is refused (false): it would undo the children twice.
    bool Cancel();

private:
    struct Impl;
    /// Owned: the manager (not owned by the scope), the group (a reference of the
    /// scope's own) and whether the scope still has it open.
    Impl* m_impl;
};

/// Records `command`, which the host has already carried out, on `manager` as if
/// ExecuteCommand(command, true) had run it: into the innermost complex command, to
/// the sinks and into the undo history, without calling DoAction. The caller keeps
/// its reference. Returns false, doing nothing, when either pointer is null. On a
/// CHistoryUndoManager the recording is one change, with whatever an overriding
/// AddCommand does besides (trimming, say), as through ExecuteCommand.
KEST_FWK_EXPORT bool RecordCommand(CBaseCommandManager* manager, ICommand* command);

/// A command whose action and undo are two callables returning success (anything
/// convertible to bool). It owns the callables: they are destroyed with it, so what
/// they capture by reference must outlive every reference on the command.
template <typename DoFunction, typename UndoFunction>
class CFunctionCommand : public CBaseCommand {
public:
    /// Named `name` (null: the empty name); the callables are moved in. Create it with
    /// new (or MakeFunctionCommand): the last Release deletes it.
    CFunctionCommand(const char* name, DoFunction doFunction, UndoFunction undoFunction)
        : CBaseCommand(name), m_do(std::move(doFunction)), m_undo(std::move(undoFunction)) {}

    /// Calls the action callable (no child commands are run); its exceptions pass through.
    bool DoAction() override { return static_cast<bool>(m_do()); }
    /// Calls the undo callable.
    bool UndoAction() override { return static_cast<bool>(m_undo()); }

protected:
    ~CFunctionCommand() override {}

private:
    DoFunction m_do;
    UndoFunction m_undo;
};

/// A new CFunctionCommand named `name` (null: the empty name), held by the returned
/// handle (its only reference). Throws what `new` or moving the callables throws.
template <typename DoFunction, typename UndoFunction>
RefCountedAutoPtr<ICommand> MakeFunctionCommand(const char* name, DoFunction doFunction, UndoFunction undoFunction) {
    return RefCountedAutoPtr<ICommand>(
        new CFunctionCommand<DoFunction, UndoFunction>(name, std::move(doFunction), std::move(undoFunction)));
}

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_HISTORY_H
