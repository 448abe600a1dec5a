// The crash journal's writer: follows a history manager and appends one
// checksummed line to the journal for every change of its history.
//
//   JournalWriter journal;
//   if (!journal.Create("doc.journal", &history, &registry, fingerprint)) report(journal.GetError());
//   ... edit: every recording, group, undo, redo, saved point, clear and limit is appended ...
//   journal.Close();                               // before the history goes
//
// Groups: see docs/guide.md, "Concepts".
#ifndef KEST_FWK_JOURNAL_WRITER_H
#define KEST_FWK_JOURNAL_WRITER_H

#include <kest/fwk/history.h>
#include <kest/fwk/journal/export.h>
#include <kest/fwk/journal/registry.h>

#include <cstddef>
#include <string>

namespace kest {
namespace fwk {
namespace journal {

class JournalRecovery;

/// When a record written to the journal is forced to the storage device.
enum class Durability {
    /// Copied into a shared mapping of the file (one write per record where it
    /// cannot be mapped): survives the process being killed, not the machine
    /// stopping. The default.
    kFlush,
    /// Written and then forced with fsync per record: survives the machine
    /// stopping; each recording waits for the device.
    kSyncEach,
    /// Written per record, and forced by the first record that comes at least
    /// `syncIntervalMs` after the last forcing (and by Sync and Close): a machine
    /// stop loses at most the records of the last interval, plus those written
    /// since the last record when the host calls Sync no more.
    kSyncInterval
};

/// How a writer writes.
struct JournalOptions {
    Durability durability = Durability::kFlush;
    /// For Durability::kSyncInterval.
    unsigned syncIntervalMs = 1000;
};

/// Appends a journal of one CHistoryUndoManager's history, as a sink and a history
/// observer of its own that it registers on the manager.
///
/// What it writes: a recording (the command as the registry describes it), a group
/// opened, closed or cancelled, undo and redo by a number of steps, a command
/// dropped because its undo or redo failed, the oldest entries trimmed, a clear,
/// the saved point set, and the undo depth. Undo, redo, trims, clears and the saved
/// point are seen when the public call that made them ends; a depth that changed
/// without trimming is written with the next change. What the manager itself makes
/// of a recording (merging it into the newest entry, annulling both, trimming the
/// oldest entries by its depth or budget) is followed, not written: replay records
/// the same command on the same kind of manager, which does the same again; trims
/// are written as well, for a replay onto a manager that would not. Groups must be opened with
/// CreateComplex (a ComplexCommandScope does): a complex command opened with
/// OpenComplexWithCommand is not something replay can make again.
///
/// The writer never throws out of the manager's callbacks and never changes the
/// history. When it cannot write a record (the file cannot be written, a command's
/// type is not registered, a parameter or the translator throws, memory runs out,
/// or the history changed in a way the journal cannot describe: a host callback
/// that calls back into the manager while the writer describes a command, or an
/// undo or redo whose action fails while a group is open),
/// it stops: it unregisters itself, writes nothing more, and HasFailed() and
/// GetError() say why. The journal then ends with the last complete record, and
/// replaying it restores the history as it was then.
///
/// Not copyable. Close it (or destroy it) before the manager is destroyed. The
/// registry must outlive the writer; its translator and types are used by every
/// recording.
class KEST_JOURNAL_EXPORT JournalWriter {
public:
    JournalWriter();
    /// Closes the journal.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    /// Creates the journal `path` (an existing file is refused and left alone),
    /// writes its header naming the starting document by `fingerprint` (any text),
    /// the depth and saved point the history starts with, and follows `manager`.
    /// The history must be empty with no group open. False, with GetError, when
    /// anything fails; the writer is then closed (a partly written file stays).
    bool Create(const std::string& path, CHistoryUndoManager* manager, const CommandRegistry* registry,
                const std::string& fingerprint, const JournalOptions& options = JournalOptions());
    /// Goes on appending to the journal that `recovery` replayed (onto its manager,
    /// with its registry), after a record that marks the new session. Refused when
    /// the replay did not reach the end of the journal (JournalRecovery::CanContinue).
    /// The records of the groups the recovery left open are the recovery's to close,
    /// after this call, so that the journal holds their close.
    bool Continue(JournalRecovery& recovery, const JournalOptions& options = JournalOptions());

    /// Forces what was written to the device now (any mode). False, with GetError,
    /// when it fails or nothing is open.
    bool Sync();
    /// Unregisters from the manager, forces the journal to the device (kSyncEach and
    /// kSyncInterval) and closes the file. Closing a closed writer does nothing.
    void Close();

    /// Whether a journal is open and followed.
    bool IsOpen() const;
    /// Whether the writer stopped because of a failure (see the class comment).
    bool HasFailed() const;
    /// Why the last Create, Continue or Sync failed or the writer stopped; empty otherwise.
    std::string GetError() const;
    /// The number of records written, the header not included, across the sessions
    /// of the journal.
    size_t GetRecordCount() const;

private:
    struct Impl;
    /// Owned: the open journal file, the options, and the sink and observer registered
    /// on the manager.
    Impl* m_impl;
};

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_WRITER_H
