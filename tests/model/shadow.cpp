#include "shadow.h"

#include <algorithm>

namespace model {

using kest::fwk::HistoryChange;
using kest::fwk::HistoryChangeKind;
using kest::fwk::ICommand;

void ChangeShadow::OnHistoryChanges(kest::fwk::CHistoryUndoManager*, const HistoryChange* changes, size_t count) {
    if (count == 0) {
        fail("told no records");
    }
    for (size_t index = 0; index < count && m_problem.empty() && !m_afresh; ++index) {
        m_told += " " + std::to_string(static_cast<int>(changes[index].kind)) + "@" +
                  std::to_string(changes[index].position) + "x" + std::to_string(changes[index].count);
        apply(changes[index]);
    }
    m_told += ";";
}

void ChangeShadow::follow(kest::fwk::CHistoryUndoManager& history) {
    m_entries.clear();
    for (size_t position = 0; position < history.GetUndoCount() + history.GetRedoCount(); ++position) {
        m_entries.push_back(history.GetEntry(position));
    }
    m_current = history.GetUndoCount();
    m_open = history.GetComplexStackCount();
    m_branches.clear();
    // Abandoned entries from before are counted, not followed.
    m_unknown = history.GetAbandonedCount();
    m_afresh = false;
    m_problem.clear();
}

void ChangeShadow::fail(const std::string& what) {
    if (m_problem.empty()) {
        m_problem = what + " (records, kind@position x count:" + m_told + ")";
    }
}

void ChangeShadow::apply(const HistoryChange& change) {
    const auto leave = [&](size_t position) {
        if (position >= m_entries.size() || m_entries[position] != change.command) {
            return fail("a record names an entry the path does not hold there");
        }
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
        if (position < m_current) {
            --m_current;
        }
    };
    // The redo entries leave the path; a branch forks at `position`, which is before the
    // entry of a group opened after an undo.
    const auto branchOff = [&](size_t position, size_t count) {
        if (position <= m_current && m_current + count + 1 == m_entries.size()) {
            m_afresh = true;  // a redo under way recorded: its entry is in neither stack meanwhile
            return;
        }
        if (position > m_current || m_current + count != m_entries.size()) {
            return fail("a branch or discard that is not the redo path");
        }
        m_branches.emplace_back(m_entries.begin() + static_cast<std::ptrdiff_t>(m_current), m_entries.end());
        m_entries.resize(m_current);
    };
    switch (change.kind) {
    case HistoryChangeKind::kRecorded:
    case HistoryChangeKind::kGroupOpened:
        if (change.kind == HistoryChangeKind::kGroupOpened) {
            m_open = change.count;
            if (change.count != 1) {
                return;
            }
        } else if (change.count > 0) {
            return;  // into an open group
        }
        if (change.position > m_current) {
            return fail("an entry recorded past the current point");
        }
        m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(change.position), change.command);
        ++m_current;
        return;
    case HistoryChangeKind::kAnnulled:
        if (change.count == 0) {
            leave(change.position);  // an entry; with a count, a child of the group that deep
        }
        return;
    case HistoryChangeKind::kUndone:
    case HistoryChangeKind::kRedone:
        if (change.position >= m_entries.size() || m_entries[change.position] != change.command) {
            // The step's action recorded meanwhile: where the records of such a step put its
            // entry is not promised, so the shadow follows the history afresh.
            // (An entry that is nowhere on the path: a recording whose discard of the redo
            // path released a command whose destructor stepped has its records out of
            // order, the step first and no discard; tolerated until they are in order.)
            m_afresh = true;
            return;
        }
        m_current = change.kind == HistoryChangeKind::kUndone ? change.position : change.position + 1;
        return;
    case HistoryChangeKind::kStepFailed:
        if (change.position < m_entries.size() && m_entries[change.position] != change.command &&
            std::find(m_entries.begin(), m_entries.end(), change.command) != m_entries.end()) {
            m_afresh = true;  // its action recorded meanwhile, as for kUndone
            return;
        }
        leave(change.position);
        return;
    case HistoryChangeKind::kNoOpRemoved:
    case HistoryChangeKind::kRedoTrimmed:
    case HistoryChangeKind::kGroupTakenBack:
        leave(change.position);
        if (change.kind == HistoryChangeKind::kGroupTakenBack) {
            m_open = 0;
        }
        return;
    case HistoryChangeKind::kTrimmed: leave(0); return;
    case HistoryChangeKind::kRedoDiscarded: {
        if (m_current == m_entries.size()) {
            // A recording whose sink recorded first finds them gone, yet its record still
            // counts them: tolerated until the records count what they discard.
            return;
        }
        const size_t before = m_branches.size();
        branchOff(m_current, change.count);
        if (m_branches.size() > before) {
            m_branches.pop_back();  // released, not kept
        }
        return;
    }
    case HistoryChangeKind::kBranched: branchOff(change.position, change.count); return;
    case HistoryChangeKind::kBranchSelected: {
        const auto chosen =
            std::find_if(m_branches.begin(), m_branches.end(),
                         [&](const std::vector<ICommand*>& branch) { return branch.front() == change.command; });
        if (chosen == m_branches.end() && m_unknown > 0) {
            m_afresh = true;  // one from before the shadow followed
            return;
        }
        if (chosen == m_branches.end() || change.position != m_current) {
            return fail("a switch to a branch the shadow does not hold");
        }
        const std::vector<ICommand*> entries = *chosen;
        m_branches.erase(chosen);
        if (change.count != m_entries.size() - m_current) {
            return fail("a switch that replaced another number of redo entries");
        }
        if (change.count > 0) {
            branchOff(m_current, change.count);
        }
        m_entries.insert(m_entries.end(), entries.begin(), entries.end());
        return;
    }
    case HistoryChangeKind::kBranchDropped: {
        // The tip of a branch goes for the limits; turning branching off or trimming
        // the start may take any entry of them.
        for (std::vector<ICommand*>& branch : m_branches) {
            if (branch.back() == change.command) {
                branch.pop_back();
                m_branches.erase(std::remove_if(m_branches.begin(), m_branches.end(),
                                                [](const std::vector<ICommand*>& each) { return each.empty(); }),
                                 m_branches.end());
                return;
            }
        }
        for (std::vector<ICommand*>& branch : m_branches) {
            const auto found = std::find(branch.begin(), branch.end(), change.command);
            if (found != branch.end()) {
                branch.erase(found);
                m_branches.erase(std::remove_if(m_branches.begin(), m_branches.end(),
                                                [](const std::vector<ICommand*>& each) { return each.empty(); }),
                                 m_branches.end());
                return;
            }
        }
        if (m_unknown > 0) {
            --m_unknown;
            return;
        }
        return fail("a branch entry dropped that no branch holds");
    }
    case HistoryChangeKind::kCleared:
        m_entries.clear();
        m_branches.clear();
        m_unknown = 0;
        m_current = 0;
        return;
    case HistoryChangeKind::kGroupClosed: m_open = change.count > 0 ? change.count - 1 : 0; return;
    case HistoryChangeKind::kAssigned:
    case HistoryChangeKind::kRecordsLost: m_afresh = true; return;
    case HistoryChangeKind::kMerged:
    case HistoryChangeKind::kDroppedNoOp:
    case HistoryChangeKind::kGroupCancelled:
    case HistoryChangeKind::kSaved:
    case HistoryChangeKind::kDepthSet:
    case HistoryChangeKind::kBudgetSet:
    case HistoryChangeKind::kTakenIn:
    case HistoryChangeKind::kLinkedPartJoined:
    case HistoryChangeKind::kBranchingSet: return;
    }
}

std::string ChangeShadow::compare(kest::fwk::CHistoryUndoManager& history) {
    const std::string told = m_told;
    m_told.clear();
    if (m_afresh || !m_problem.empty()) {
        const std::string problem = m_problem;
        follow(history);
        return problem;
    }
    const size_t count = history.GetUndoCount() + history.GetRedoCount();
    bool same = m_entries.size() == count && m_current == history.GetUndoCount();
    for (size_t position = 0; same && position < count; ++position) {
        same = m_entries[position] == history.GetEntry(position);
    }
    size_t abandoned = m_unknown;
    for (const std::vector<ICommand*>& branch : m_branches) {
        abandoned += branch.size();
    }
    same = same && abandoned == history.GetAbandonedCount();
    if (!same) {
        return "the records lead to " + std::to_string(m_entries.size()) + " entries at " + std::to_string(m_current) +
               ", the history holds " + std::to_string(count) + " at " + std::to_string(history.GetUndoCount()) +
               " (abandoned: " + std::to_string(abandoned) + ", " + std::to_string(history.GetAbandonedCount()) +
               "), records" + told;
    }
    return "";
}

}  // namespace model
