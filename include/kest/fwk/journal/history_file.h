// Persistent undo: a whole history saved next to a document and loaded when the
// document is opened again at the state it was saved in.
//
//   SaveHistory("doc.txt.history", &history, &registry, fingerprint(text), &error);
//   ... later, the document opened again ...
//   if (!LoadHistory("doc.txt.history", &history, &registry, fingerprint(text), &error)) warn(error);
//
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_JOURNAL_HISTORY_FILE_H
#define KEST_FWK_JOURNAL_HISTORY_FILE_H

#include <kest/fwk/history.h>
#include <kest/fwk/journal/export.h>
#include <kest/fwk/journal/registry.h>

#include <string>

namespace kest {
namespace fwk {
namespace journal {

/// Writes both stacks of `manager` (each entry with its children, so groups), its
/// saved point and its undo depth to `path`, naming the document as it is now by
/// `fingerprint`. The file is written beside `path` and then renamed over it, so
/// an earlier file stays whole until the new one is. No group may be open. False,
/// with `error` (may be null) set, when a command cannot be written or the file
/// cannot. Exceptions of the host's code (parameters, translator) pass to the caller.
/// With branching on, the whole tree is saved (a file of version 2): every abandoned
/// branch, each state's number and time, and a saved point on a branch; an abandoned
/// entry that cannot be written is left out with the states that lead on from it.
KEST_JOURNAL_EXPORT bool SaveHistory(const std::string& path, CHistoryUndoManager* manager,
                                     const CommandRegistry* registry, const std::string& fingerprint,
                                     std::string* error);

/// Loads the history saved in `path` onto `manager`, whose history must be empty
/// with no group open and whose document must be the one `fingerprint` names (as
/// SaveHistory was given it). All or nothing: on any failure the document and the
/// history are as before (both stacks empty, the saved point and the depth where
/// they were), with `error` (may be null) saying why; a damaged, truncated, foreign,
/// other-version or oversized file, another fingerprint or a command that cannot be
/// built is found before the history is touched ("line N: ..."). The loaded history
/// holds exactly the saved entries: none is merged into another or dropped, and a
/// manager whose depth or budget would trim some refuses the file.
///
/// The history is made through public calls, which its sinks and observers hear:
/// the undo entries recorded oldest first with RecordCommand (not run), the redo
/// entries executed in the order Redo would repeat them and undone again with
/// UndoSteps (the document ends as it started), the saved point set with SetClean
/// where it lay, the depth with SetUndoDepth; after an entry that could merge
/// (IMergeableCommand) an empty group is opened and closed, which leaves no entry
/// but ends the merge run. When an action fails on the way (false) or the host's
/// code throws (the exception passes on), what was made is taken back: the redo
/// entries done so far are undone and both stacks cleared, and `error` says so
/// when one of those undos fails too.
///
/// A tree (version 2) turns branching on and is made the same way, then each abandoned
/// state, in the order the states were made, by going to the state it leads on from
/// (GoToSequence) and executing its entry; the states are numbered and stamped as saved
/// (SetStateStamp), and the document brought back to its state with the saved redo
/// path. The depth counts the abandoned entries too. Taken back on failure as above,
/// branching as it was.
KEST_JOURNAL_EXPORT bool LoadHistory(const std::string& path, CHistoryUndoManager* manager,
                                     const CommandRegistry* registry, const std::string& fingerprint,
                                     std::string* error);

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_HISTORY_FILE_H
