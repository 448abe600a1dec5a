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
KEST_JOURNAL_EXPORT bool SaveHistory(const std::string& path, CHistoryUndoManager* manager,
                                     const CommandRegistry* registry, const std::string& fingerprint,
                                     std::string* error);

/// Loads the history saved in `path` onto `manager`, whose history must be empty
/// with no group open and whose document must be the one `fingerprint` names (as
/// SaveHistory was given it). All or nothing: the whole file is read and every
/// command built before the history is touched; a damaged, truncated, foreign or
/// other-version file, another fingerprint or a command that cannot be built
/// leaves the manager as it was, with `error` (may be null) saying why as "line N: ...".
///
/// The history is made through public calls: the undo entries recorded oldest
/// first with RecordCommand (not run), the redo entries executed in the order Redo
/// would repeat them and undone again with UndoSteps (the document ends as it
/// started), the saved point set with SetClean where it lay, the depth with
/// SetUndoDepth. An action that fails or throws on the way leaves what was loaded
/// until then (false, or the exception passes).
KEST_JOURNAL_EXPORT bool LoadHistory(const std::string& path, CHistoryUndoManager* manager,
                                     const CommandRegistry* registry, const std::string& fingerprint,
                                     std::string* error);

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_HISTORY_FILE_H
