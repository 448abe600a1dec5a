// What a group journal asks of the writer and the replay of one history: the
// writer's records tagged with their member and sent to the one ordered stream, and
// one record replayed onto one member's state.
#ifndef KEST_FWK_JOURNAL_MEMBER_JOURNAL_H
#define KEST_FWK_JOURNAL_MEMBER_JOURNAL_H

#include "file_io.h"
#include "line_format.h"
#include "recovery_data.h"

#include <kest/fwk/history.h>
#include <kest/fwk/journal/registry.h>
#include <kest/fwk/journal/writer.h>

#include <chrono>
#include <string>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

/// Forces `file` to the device after a write as `options` ask, `lastSync` being when
/// it was last forced.
bool syncAsAsked(AppendFile& file, const JournalOptions& options, std::chrono::steady_clock::time_point& lastSync,
                 std::string& problem);

/// Where the writer of one member of a group journal sends its records.
struct MemberOutput {
    virtual ~MemberOutput() = default;
    /// A record of this member begins: its number, and the member's tag appended
    /// after its kind. False with `problem` when the stream cannot take it now.
    virtual bool begin(LineBuilder& line, size_t pending, const char* kind, std::string& problem) = 0;
    /// Appends `count` whole records.
    virtual bool put(const std::string& text, size_t count, std::string& problem) = 0;
    /// The kind to write for an undo (redo) of `command`, or null to write none;
    /// `rolledBack` when the same batch moves it back.
    virtual const char* step(ICommand* command, bool undo, bool rolledBack) = 0;
    /// The group `part` just opened joined a linked action as its part `index`: the
    /// number the journal gives that action.
    virtual long long joined(ICommand* part, size_t index) = 0;
    /// The writer stopped for `why`.
    virtual void stopped(const std::string& why) = 0;
};

struct WriterAccess {
    /// Makes `writer` follow `manager` for a group journal: first the records of the
    /// limits, the saved point and (when it has one, or `whole`) its history as it is.
    static bool follow(JournalWriter& writer, CHistoryUndoManager* manager, const CommandRegistry* registry,
                       MemberOutput* output, bool whole, std::string& error);
    /// Makes `writer` follow the member a group journal's replay left as `from`, with
    /// no record: the journal has its state already.
    static void resume(JournalWriter& writer, const RecoveryState& from, MemberOutput* output);
};

/// A record that cannot be replayed: the message, without its line number.
struct RecordFailure {
    std::string why;
};

/// What a group journal's replay does with each record; throws RecordFailure for
/// one that does not fit.
struct RecordApplier {
    virtual ~RecordApplier() = default;
    virtual void apply(const std::string& kind, std::vector<Field>& fields) = 0;
};

/// Reads a group journal's lines as a journal's are read (header, numbering, torn
/// tail, problems and status in `lines`, whose manager is not touched), each record
/// handed to `records`.
void replayGroupJournal(RecoveryState& lines, const std::string& contents, const std::string& fingerprint,
                        RecordApplier& records);

/// Replays one record onto `state`'s manager. False with `problem` when the record
/// does not fit; the host's exceptions pass.
bool replayRecord(RecoveryState& state, const std::string& kind, const std::vector<Field>& fields,
                  std::string& problem);
/// After the last record: whether the replayed history is the journal's.
bool replayMatches(RecoveryState& state);

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_MEMBER_JOURNAL_H
