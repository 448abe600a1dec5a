// Many documents: a group of histories with one active, and linked actions, one
// user action that changed several documents and is undone and redone as a unit.
//
//   CHistoryGroup documents;
//   documents.AddMember(&notes);                  // one CHistoryUndoManager per document
//   documents.AddMember(&draft);
//   documents.SetActive(&draft);                  // the menus follow the active document
//   documents.Undo();                             // undoes in draft
//   {
//       LinkedActionScope replace(&documents, "Replace in all files");
//       notes.ExecuteCommand(replaceInNotes, true);
//       draft.ExecuteCommand(replaceInDraft, true);
//   }                                             // one entry on each, parts of one action
//   draft.Undo();                                 // undoes both parts, draft's and notes'
//   if (!notes.Redo())                            // refused while draft has newer edits:
//       blockers = LinkedRedoBlockers(&notes);    // "redo in draft first"
//
// "The group" here is the CHistoryGroup; a group of commands (docs/guide.md,
// "Concepts") is called a complex command.
#ifndef KEST_FWK_HISTORY_GROUP_H
#define KEST_FWK_HISTORY_GROUP_H

#include <kest/fwk/command.h>
#include <kest/fwk/export.h>
#include <kest/fwk/history.h>

#include <cstddef>
#include <vector>

namespace kest {
namespace fwk {

class CHistoryGroup;

/// Observes a CHistoryGroup. Not owned: the host keeps a registered observer alive and
/// unregisters it before destroying it.
///
/// Every call is made synchronously, once per change, when the change has been made. An
/// observer may call any public function of the group or of any manager while told
/// (the change it makes is told at once, nested in the call in progress), and may
/// register or unregister group observers (itself included): one removed is not called
/// any more. An exception from an observer does not stop the others being told; the
/// first one then passes to the caller of the operation, which has been carried out.
/// The exceptions: a member destroyed, and a change of the active history, see below.
struct KEST_FWK_EXPORT IHistoryGroupObserver {
    /// An interface: construction, copies and destruction do nothing (a copy is not registered).
    IHistoryGroupObserver();
    IHistoryGroupObserver(const IHistoryGroupObserver&);
    IHistoryGroupObserver& operator=(const IHistoryGroupObserver&);
    virtual ~IHistoryGroupObserver();

    /// The active member became `active` (null: none). An observer that changes it
    /// again while told ends this telling: the observers not yet told hear only of
    /// the newer one.
    virtual void OnActiveChanged(CHistoryGroup* group, CHistoryUndoManager* active) = 0;
    /// The history of the active member changed, or its clean state flipped: told once
    /// per operation of that manager, after its own history observers, as they are
    /// (an exception passes to the caller of the manager's operation, see
    /// IHistoryObserver). `status` and the commands it points to are lent for the call.
    virtual void OnActiveHistoryChanged(CHistoryGroup* group, CHistoryUndoManager* active,
                                        const HistoryStatus& status) = 0;
    /// `member` joined the group (it is not made active).
    virtual void OnMemberAdded(CHistoryGroup* group, CHistoryUndoManager* member) = 0;
    /// `member` left the group: removed, or being destroyed. In the latter case it is
    /// told from the member's destructor: `member` is then only an address to forget
    /// (call nothing on it), and an exception from the observer is dropped.
    virtual void OnMemberRemoved(CHistoryGroup* group, CHistoryUndoManager* member) = 0;
};

/// A set of history managers, one per document, of which at most one is active: the
/// one the Undo and Redo menu entries and the history panel follow. The group owns
/// neither its members nor its observers. A manager is a member of at most one group.
/// Destroying a member removes it from its group (its observers told); destroying the
/// group lets its members go and tells nobody. Members, group and observers may thus be
/// destroyed in any order. A copy of a member is no member.
///
/// The group changes nothing of a member's history by itself; its operations on the
/// active member are those of the manager (observers of both told as the manager
/// tells them). With no active member they do nothing and return false, 0 or null.
class KEST_FWK_EXPORT CHistoryGroup {
public:
    /// No member, none active, no observer.
    CHistoryGroup();
    /// The members leave the group, told nothing; the observers are told nothing.
    /// Must not be called from inside a call of the group's own.
    ~CHistoryGroup();
    CHistoryGroup(const CHistoryGroup&) = delete;
    CHistoryGroup& operator=(const CHistoryGroup&) = delete;

    /// Adds `manager` (not owned) as the last member, not active. False, changing
    /// nothing, for null, a member already, or a member of another group.
    bool AddMember(CHistoryUndoManager* manager);
    /// Removes `manager`; when it was the active one, none is active afterwards
    /// (OnMemberRemoved, then OnActiveChanged). False for a manager not a member.
    /// Its history and its linked actions are left as they are.
    bool RemoveMember(CHistoryUndoManager* manager);
    /// Whether `manager` is a member of this group.
    bool IsMember(CHistoryUndoManager* manager) const;
    /// The members in the order they were added.
    std::vector<CHistoryUndoManager*> GetMembers() const;
    /// The number of members.
    size_t GetMemberCount() const;

    /// Makes `manager` the active member; null makes none active. False, changing
    /// nothing, for a manager not a member. Observers hear of a change only.
    bool SetActive(CHistoryUndoManager* manager);
    /// The active member, or null.
    CHistoryUndoManager* GetActive() const;

    /// Adds `observer` (not owned); null is ignored, registering twice keeps it once.
    void RegisterObserver(IHistoryGroupObserver* observer);
    /// Removes `observer`; one not registered is ignored. Allowed while observers are told.
    void UnregisterObserver(IHistoryGroupObserver* observer);

    /// Undo and Redo of the active member (a linked entry with its whole action).
    bool Undo();
    bool Redo();
    /// What a menu shows for the active member: its status (all false and null with
    /// none active), whether it can undo or redo, whether it is clean, and the names
    /// of the next entries (lent, valid while the entries stay; null when none).
    HistoryStatus GetStatus();
    bool CanUndo();
    bool CanRedo();
    bool IsClean();
    const char* GetUndoName();
    const char* GetRedoName();
    /// The history reads of the active member (see CHistoryUndoManager); 0, null, -1
    /// and false with none active.
    size_t GetUndoCount() const;
    size_t GetRedoCount() const;
    ICommand* GetEntry(size_t position) const;
    long long GetCleanIndex() const;
    bool SetIndex(size_t position);

private:
    friend struct HistoryLinks;  // a member destroyed, or changed, tells its group

    struct Impl;
    /// Owned: the members, the active one and the observers.
    Impl* m_impl;
};

/// Opens one part of a linked action on each manager it is given, as an outermost
/// complex command (its undo entry is made at once, as CreateComplex makes one): what
/// is then recorded on that manager goes into its part. Closed (at the end of the
/// scope, also on an exception), each part that received something is one entry of
/// its manager's history, and all of them are parts of one action:
///
/// - Undo (or Redo) of such an entry on its manager, also through UndoSteps, UndoTo,
///   SetIndex or a group, undoes (redoes) every part, on every manager, the last
///   added first (redo: the first first), each manager's step told to its observers as
///   one change of its own once all parts have moved. A call that steps several such
///   entries (UndoSteps(2)) is one change on its own manager and one per action on the
///   others: a journal of another manager holds a record per action.
/// - It is refused (false, nothing changes, nobody told) unless every part is the next
///   undo (redo) entry of its manager and no part's manager has a complex command open;
///   LinkedUndoBlockers and LinkedRedoBlockers name the managers with newer entries on
///   top or a group open. Refused too while the scope is open.
/// - While the parts move, an Undo or Redo that reaches a part of the same action (a
///   part's action, a sink or a destructor stepping another of its managers) is
///   refused: that part is being stepped already, moved or still to move. The
///   managers' observers, told once all parts have moved, may step it again.
/// - When the undo (redo) of a part fails or throws, that part leaves its history as
///   any failing entry does (its clean point becomes unreachable), the parts already
///   moved are moved back (redo for undo) and the undo returns false or passes the
///   exception on. A part that cannot be moved back leaves its history the same way.
///   An action that records, or opens a group, on a manager whose part is still to
///   move stops the step the same way.
/// - The clean point of each manager follows its own document: positions, as for any
///   entry.
/// - A part that leaves its history (failure, trimming, clearing, discarded redo, its
///   manager destroyed) leaves the action; the other parts stay linked among
///   themselves. One left alone is a plain entry. DissolveLinkedActions makes every
///   part of an action plain. Removing a manager from a group changes nothing here:
///   an action links managers, not group members.
/// - A copy of a manager holds its parts as plain entries. ClearUndoStack (also through
///   SetUndoDepth(0)) and assignment to a manager make all its parts plain at once,
///   also those still held elsewhere or brought back by the history assigned.
/// - A part still open when the scope ends (the host opened a group inside it and has
///   not closed it, or a sink threw out of its close) stays open on its manager, whose
///   open group blocks the action until the host has closed it; closed, it is a part
///   of the action.
///
/// The managers must outlive the open scope; each must have no complex command open
/// when it joins. Undoing the entries of an open part is not supported (as for an open
/// complex command). A part's actions, the sinks and the observers may call any public function
/// of any manager or throw, as above; destroying a manager from inside a linked step
/// is not allowed (as from inside any of its own operations).
class KEST_FWK_EXPORT LinkedActionScope {
public:
    /// A linked action called `name` (null: the empty name) on no manager yet.
    explicit LinkedActionScope(const char* name);
    /// The same, joined by every member of `group` in the group's order (a null group:
    /// none). Throws what Join throws; the parts opened so far are then closed.
    LinkedActionScope(CHistoryGroup* group, const char* name);
    /// Closes what is still open; exceptions are swallowed (a part whose close a sink
    /// threw out of stays open on its manager, with its entry).
    ~LinkedActionScope();
    LinkedActionScope(const LinkedActionScope&) = delete;
    LinkedActionScope& operator=(const LinkedActionScope&) = delete;

    /// Opens a part on `manager` as the last one. False, changing nothing, when the scope
    /// is closed, `manager` is null or has joined already, or has a complex command
    /// open. Running out of memory changes nothing; a sink that throws out of the
    /// opening leaves the part open with its entry (the exception passes on).
    bool Join(CHistoryUndoManager* manager);
    /// The managers joined, in order.
    std::vector<CHistoryUndoManager*> GetManagers() const;
    /// The part opened on `manager` (lent, valid while the scope lives), or null.
    CBaseCommand* GetPart(CHistoryUndoManager* manager) const;
    /// Whether the scope has not been closed or cancelled.
    bool IsOpen() const;
    /// Closes every part, first to last; one that received nothing leaves no entry.
    /// False when closed already, or when a part is not the innermost open complex
    /// command of its manager (that part stays open, the others are closed). A sink
    /// that throws out of a close leaves that part open; the others are closed, then the
    /// first exception passes on.
    bool Close();
    /// Undoes every part, last to first, drops their children and closes them, leaving
    /// no entry; on each manager as ComplexCommandScope::Cancel does (a point saved
    /// while the part was open becomes unreachable). False when closed
    /// already, when a part is not innermost (nothing happens) or an undo failed (the
    /// parts are dropped and closed all the same). An exception from an undo leaves
    /// the parts not yet dropped open; the parts already dropped stay dropped.
    bool Cancel();

private:
    struct Impl;
    /// Owned: the action, the parts and the managers (not owned).
    Impl* m_impl;
};

/// The managers whose newer undo entries keep the linked action of `manager`'s next
/// undo from being undone (each has its part below them), in the action's order.
/// Empty when that entry is no linked part or nothing blocks it.
KEST_FWK_EXPORT std::vector<CHistoryUndoManager*> LinkedUndoBlockers(CHistoryUndoManager* manager);
/// The same for the next redo entry and newer entries of the redo stacks.
KEST_FWK_EXPORT std::vector<CHistoryUndoManager*> LinkedRedoBlockers(CHistoryUndoManager* manager);
/// The managers holding the parts of the action that `entry` of `manager` is a part
/// of, `manager` included, in the action's order; empty for a plain entry.
KEST_FWK_EXPORT std::vector<CHistoryUndoManager*> LinkedActionManagers(CHistoryUndoManager* manager, ICommand* entry);
/// Makes every part of every linked action that `manager` holds a part of a plain
/// entry, on every manager: for a host that lets each document go its own way.
KEST_FWK_EXPORT void DissolveLinkedActions(CHistoryUndoManager* manager);

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_HISTORY_GROUP_H
