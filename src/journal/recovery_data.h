// What a recovery hands on to the writer that continues its journal.
#ifndef KEST_FWK_JOURNAL_RECOVERY_DATA_H
#define KEST_FWK_JOURNAL_RECOVERY_DATA_H

#include "file_io.h"
#include "history_model.h"

#include <kest/fwk/journal/recovery.h>

#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {

namespace detail {

struct RecoveryState {
    CHistoryUndoManager* manager;
    const CommandRegistry* registry;
    RecoveryStatus status = RecoveryStatus::kNotRun;
    std::vector<std::string> problems;
    size_t replayed = 0;
    detail::HistoryModel model;
    std::vector<std::unique_ptr<ComplexCommandScope>> groups;  // innermost last
    std::string path;                                          // empty when replayed from text
    AppendFile file;  // the journal replayed, held locked for the writer that continues it
    unsigned long long nextSequence = 1;
    bool tornTail = false;  // the file does not end with a newline
    bool continued = false;
};

}  // namespace detail

struct JournalRecovery::Impl : detail::RecoveryState {};

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_RECOVERY_DATA_H
