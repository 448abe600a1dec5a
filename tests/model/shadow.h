// A change observer that keeps a shadow of a history's path and branches by applying
// the change records it is told, so that the run can compare it with the history.
#ifndef BASECOMMAND_TESTS_MODEL_SHADOW_H
#define BASECOMMAND_TESTS_MODEL_SHADOW_H

#include <kest/fwk/history.h>

#include <string>
#include <vector>

namespace model {

class ChangeShadow : public kest::fwk::IHistoryChangeObserver {
public:
    void OnHistoryChanges(kest::fwk::CHistoryUndoManager* manager, const kest::fwk::HistoryChange* changes,
                          size_t count) override;
    /// Starts over from what `history` holds now (records describe the edits from then on).
    void follow(kest::fwk::CHistoryUndoManager& history);
    /// What differs between the shadow and `history`, or empty; a history replaced
    /// wholesale (assignment, records lost) is followed afresh.
    std::string compare(kest::fwk::CHistoryUndoManager& history);
    /// The history is another one now (a copy, a new manager): no records come.
    bool following = false;

private:
    void apply(const kest::fwk::HistoryChange& change);
    void fail(const std::string& what);

    std::vector<kest::fwk::ICommand*> m_entries;  ///< the path, oldest first
    size_t m_current = 0;
    size_t m_open = 0;  ///< groups open
    /// The abandoned branches, each first entry to last.
    std::vector<std::vector<kest::fwk::ICommand*>> m_branches;
    size_t m_unknown = 0;  ///< abandoned entries from before the shadow followed
    bool m_afresh = false;
    std::string m_problem;
    std::string m_told;  ///< the records since the last comparison, for the report
};

}  // namespace model

#endif  // BASECOMMAND_TESTS_MODEL_SHADOW_H
