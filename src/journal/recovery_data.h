// What a recovery hands on to the writer that continues its journal.
#ifndef KEST_FWK_JOURNAL_RECOVERY_DATA_H
#define KEST_FWK_JOURNAL_RECOVERY_DATA_H

#include "file_io.h"
#include "history_model.h"

#include <kest/fwk/journal/recovery.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {

namespace detail {

/// The library supports nests of groups this deep (docs/guide.md, "How deep"): a
/// journal that opens more is refused there rather than exhaust the stack.
const size_t kMaxOpenGroups = 10000;

/// A group a replay holds open: through a scope, or its own command (opened with
/// OpenComplexWithCommand), held while open.
struct ReplayGroup {
    std::unique_ptr<ComplexCommandScope> scope;
    RefCountedAutoPtr<ICommand> held;
    CBaseCommand* complex = nullptr;
};

/// Closes `group` when it is the innermost open one; whether it is closed.
bool closeGroup(CHistoryUndoManager& manager, ReplayGroup& group);

struct RecoveryState {
    CHistoryUndoManager* manager;
    const CommandRegistry* registry;
    RecoveryStatus status = RecoveryStatus::kNotRun;
    std::vector<std::string> problems;
    size_t replayed = 0;
    detail::HistoryModel model;
    std::vector<ReplayGroup> groups;  // innermost last
    std::string path;                 // empty when replayed from text
    AppendFile file;                  // the journal replayed, held locked for the writer that continues it
    unsigned long long nextSequence = 1;
    bool tornTail = false;  // the file does not end with a newline
    bool continued = false;
    /// Branching: the sequence number each entry's state was stamped with, which names
    /// a branch to select (handed on to the writer that continues).
    std::unordered_map<const ICommand*, unsigned long long> sequences;
};

}  // namespace detail

struct JournalRecovery::Impl : detail::RecoveryState {};

}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_RECOVERY_DATA_H
