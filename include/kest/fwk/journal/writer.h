// The crash journal's writer: follows a history manager and appends one
// checksummed line to the journal for every change of its history.
//
//   JournalWriter journal;
//   if (!journal.Create("doc.journal", &history, &registry, fingerprint)) report(journal.GetError());
//   ... edit: every change of the history is appended as the manager tells it ...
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
namespace detail {
struct WriterAccess;
}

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

/// Appends a journal of one CHistoryUndoManager's history, as a change observer
/// (IHistoryChangeObserver) and a sink of its own that it registers on the manager.
///
/// What it writes: one record for each change record the manager makes, in the
/// order it made them, all the records of one public call in one write: a
/// recording, a merge or annulment (with the command taken in), a command that
/// changed nothing, a group opened (by CreateComplex, or with its own command by
/// OpenComplexWithCommand), closed, taken back or cancelled, each undo and redo
/// step, an entry dropped because its action failed or because it changed nothing,
/// each trim of either stack by the depth or the budget, a discarded redo stack, a
/// clear, the saved point set, the depth and the budget when they are set, and an
/// assignment of the whole history; with branching, each branch made, selected (also
/// by a time step) or dropped, branching turned on or off, and the number and time of
/// each state made, so that a replay brings the tree back as it was.
/// docs/journal-format.md lists the record kinds.
///
/// The writer never throws out of the manager's callbacks and never changes the
/// history. A host callback that edits the history while the writer describes a
/// command (a parameter's readable form, the translator) is journaled after the
/// change being written, as the manager tells it. When it cannot write a change
/// (the file cannot be written, a command's type is not registered, a parameter or
/// the translator throws, memory runs out, or the manager lost the records of a
/// change), it stops: it unregisters itself, writes nothing of that change nor
/// after it, and HasFailed() and GetError() say why. The journal then ends with
/// the last complete change, and replaying it restores the history as it was then.
///
/// Threads: the manager's callbacks are handled on the thread that calls the
/// manager. On Linux, where the file is mapped (in every durability), the writer
/// also runs one worker thread of its own from Create or Continue to Close (or
/// destruction), which makes the journal's next pages ahead of the records and
/// touches nothing of the host's; no record waits for it or depends on it
/// (docs/guide.md, "Threads"). A child forked with a writer open may use and close
/// the writer, which goes on there without the worker.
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
    /// the replay did not reach the end of the journal (JournalRecovery::CanContinue);
    /// refused when memory runs out, with the file and the recovery as the replay left
    /// them, so that it may be tried again.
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
    friend struct detail::WriterAccess;  // a group journal's writer of one member

    struct Impl;
    /// Owned: the open journal file, the options, and the sink and observer registered
    /// on the manager.
    Impl* m_impl;
};

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_WRITER_H
