// Replaying a crash journal: the document and the whole history come back by
// running the recorded operations again from the document's starting state.
//
//   JournalRecovery recovery(&history, &registry);
//   recovery.ReplayFile("doc.journal", fingerprintOfStartingDocument);
//   for (const std::string& problem : recovery.GetProblems()) std::cerr << problem << "\n";
//   if (recovery.CanContinue()) journal.Continue(recovery);   // appends from here
//   recovery.CloseOpenGroups();                               // as at a stop, journaled
//
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_JOURNAL_RECOVERY_H
#define KEST_FWK_JOURNAL_RECOVERY_H

#include <kest/fwk/history.h>
#include <kest/fwk/journal/export.h>
#include <kest/fwk/journal/registry.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {

/// How a replay ended.
enum class RecoveryStatus {
    /// Nothing replayed yet.
    kNotRun,
    /// Every record was replayed.
    kComplete,
    /// Every record was replayed but a torn last one (a line without its end, as a
    /// write cut short leaves it), which was dropped with a warning.
    kCompleteTornTail,
    /// A damaged record (checksum, order, syntax, unknown kind, unknown command type,
    /// missing or malformed parameter) or a record that could not be replayed (an
    /// action failed or threw, the history differs) stopped the replay there: what
    /// the records before it restored stays.
    kStopped,
    /// Nothing was replayed: the file cannot be read, is not a journal, its header is
    /// damaged, it is of another version, or it names another starting document.
    kRefused
};

/// Replays a journal onto a history manager. It never writes, truncates or deletes
/// the journal it reads.
///
/// Replay runs every record through the manager's public operations: a recording
/// is built by the registry and executed (its DoAction runs on the document as the
/// host left it), a group is opened with a ComplexCommandScope (or, opened with its
/// own command, by OpenComplexWithCommand), undo and redo take their steps, the
/// saved point, the depth and the budget are set. Each record is checked against
/// the history before it is applied, so that one that does not fit changes nothing
/// (docs/journal-format.md). The manager must start with an empty history, no group
/// open, and the document in the state the journal's fingerprint names. The
/// manager's sinks and observers are told as for any edit.
///
/// The host's code called during a replay (factories, parameters, translator,
/// actions, sinks, observers) may throw: the exception is caught and stops the
/// replay at that record (running out of memory included). Groups still open when
/// the journal ends stay open, held by the recovery, until CloseOpenGroups or its
/// destruction.
class KEST_JOURNAL_EXPORT JournalRecovery {
public:
    /// Replays onto `manager` with `registry`; both must outlive the recovery.
    JournalRecovery(CHistoryUndoManager* manager, const CommandRegistry* registry);
    /// Closes the groups it still holds open.
    ~JournalRecovery();
    JournalRecovery(const JournalRecovery&) = delete;
    JournalRecovery& operator=(const JournalRecovery&) = delete;

    /// Reads `path` and replays it. Returns the status. A recovery replays once:
    /// a second call is refused.
    RecoveryStatus ReplayFile(const std::string& path, const std::string& fingerprint);
    /// Replays a journal's bytes, as read from its file (no file to continue).
    RecoveryStatus ReplayText(const std::string& contents, const std::string& fingerprint);

    RecoveryStatus GetStatus() const;
    /// Warnings and errors, each as "line N: what" (N counts lines from 1, the
    /// header's included), in the order found; the last one of a kStopped or kRefused
    /// replay says why and what was restored.
    std::vector<std::string> GetProblems() const;
    /// The number of records replayed.
    size_t GetRecordsReplayed() const;
    /// Whether a writer may go on appending: the file replayed to its end
    /// (kComplete or kCompleteTornTail) and no writer continued it yet.
    bool CanContinue() const;
    /// The number of groups the journal left open.
    size_t GetOpenGroupCount() const;
    /// Closes the groups the journal left open, innermost first, keeping their edits.
    void CloseOpenGroups();

private:
    friend class JournalWriter;  // continuing a replayed journal takes over its file

    struct Impl;
    /// Owned: the replay's state, the groups it holds open and its problems.
    Impl* m_impl;
};

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_RECOVERY_H
