// What a command may tell a CHistoryUndoManager (history.h) about itself, each opt
// in and found by cross cast from ICommand*: whether it takes in the command recorded
// after it, whether its action changed nothing, and what it costs to keep. A command
// derives from the interfaces it answers besides CBaseCommand; other managers ask
// none of them. Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_COMMAND_REPORTS_H
#define KEST_FWK_COMMAND_REPORTS_H

#include <kest/fwk/command.h>
#include <kest/fwk/export.h>

#include <cstddef>

namespace kest {
namespace fwk {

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
/// CHistoryUndoManager::SetMergeNewestEntry offers the newest entry instead, whatever
/// ended the run.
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
    /// told, and it leaves the list right after, also when a sink recorded behind it;
    /// meanwhile it is not part of the history: it costs nothing and is offered no
    /// merge (the one allocation a merge may make: when it cannot be had, the merge
    /// stands, the sinks are not told and std::bad_alloc passes on).
    ///
    /// A callback: an exception counts as kRefused (`next` is recorded on its own),
    /// then passes on to the caller of the recording (an exception from a sink during
    /// that recording is dropped). A call that changes this
    /// manager's history (records, undoes, redoes, clears, opens or closes a group,
    /// moves the saved point) has its answer ignored: `next` is recorded on its own on
    /// top of what the call did, and no merge is offered during the call. A call that
    /// changes nothing (a Redo with nothing to redo, UndoSteps(0), the same budget
    /// again) leaves the answer standing.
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
    /// once the history is settled. A call that changes the history (as for
    /// MergeWith) is answered as false: the command is kept wherever the call left it.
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

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_COMMAND_REPORTS_H
