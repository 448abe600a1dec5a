/*
 * Keeps a copy of an undo manager's two stacks, open groups and saved point, updated by one method
 * per kind of change, which matches can compare with the real manager. Both deques have the entry
 * nearest the present state at the back. m_clean counts entries from the oldest: up to the size of
 * m_undo it lies on the undo side, beyond that among the redo entries, and -1 means out of reach.
 * Each method that adds or removes entries therefore also has to shift or drop m_clean. The stack
 * readers at the top serve saving and loading too.
 */
#include "history_model.h"

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

namespace {

// The stacks are protected members of the undo manager, part of what every derived
// manager is compiled against; a pointer to member reads them from outside.
struct StackAccess : CBaseUndoManager {
    // Naming the member through the derived struct satisfies the access rule, while the pointer's
    // type belongs to the base class that declares it, so it applies to any manager. No
    // StackAccess object is needed.
    static const std::list<ICommand*>& undo(CBaseUndoManager& manager) { return manager.*(&StackAccess::m_undoStack); }
    static const std::list<ICommand*>& redo(CBaseUndoManager& manager) { return manager.*(&StackAccess::m_redoStack); }
    static int depth(CBaseUndoManager& manager) { return manager.*(&StackAccess::m_undoDepth); }
};

}  // namespace

// The references are to the live lists, not copies, and change as the manager does.
const std::list<ICommand*>& undoStackOf(CBaseUndoManager& manager) { return StackAccess::undo(manager); }
const std::list<ICommand*>& redoStackOf(CBaseUndoManager& manager) { return StackAccess::redo(manager); }
int undoDepthOf(CBaseUndoManager& manager) { return StackAccess::depth(manager); }

void HistoryModel::start(CHistoryUndoManager& manager) {
    m_undo.clear();
    m_redo.clear();
    m_groups.clear();
    m_clean = manager.IsClean() ? 0 : -1;
    m_depth = undoDepthOf(manager);
}

// Outside a group a new entry makes only the redo states unreachable: with 3 entries a saved point
// at 3 stays, one at 4 is lost. Inside a group the open entry itself changes, so 3 is lost too.
void HistoryModel::record(ICommand* command) {
    const long long position = static_cast<long long>(m_undo.size());
    if (m_groups.empty()) {
        if (m_clean > position) m_clean = -1;
        m_undo.push_back(command);
    } else {
        if (m_clean >= position) m_clean = -1;
        ++m_groups.back().children;
    }
    clearRedo();
}

void HistoryModel::recordMerged(bool annulled) {
    const long long position = static_cast<long long>(m_undo.size());
    if (m_clean >= position + (m_groups.empty() ? 1 : 0)) m_clean = -1;
    // The merge cancelled itself out, so the entry it went into disappears, or the group has one
    // child less.
    if (annulled) {
        if (m_groups.empty()) {
            if (!m_undo.empty()) m_undo.pop_back();
        } else if (m_groups.back().children > 0) {
            --m_groups.back().children;
        }
    }
    clearRedo();
}

void HistoryModel::open(CBaseCommand* complex, bool withEntry) {
    if (m_groups.empty() && !withEntry) {
        // No entry: what it gathers is the host's to record.
    } else if (m_groups.empty()) {
        // The group's entry slips in below the redo entries, which are not cleared yet: with 2
        // entries, a saved point at 3 moves to 4. Closing it empty moves it back.
        if (m_clean > static_cast<long long>(m_undo.size())) ++m_clean;
        m_undo.push_back(complex);
    } else {
        ++m_groups.back().children;
    }
    m_groups.push_back(Group{complex, 0});
}

void HistoryModel::close(bool cancelled) {
    if (m_groups.empty()) return;
    const Group group = m_groups.back();
    if (cancelled && group.children > 0 && isClean()) m_clean = -1;
    m_groups.pop_back();
    if (!cancelled && group.children > 0) return;
    // Closed empty: taken out of its parent, or its undo entry taken back.
    if (!m_groups.empty()) {
        // The pointer comparison in the next branch leaves m_undo alone for an outermost group
        // that was opened without an entry.
        --m_groups.back().children;
    } else if (!m_undo.empty() && m_undo.back() == group.complex) {
        if (m_clean >= static_cast<long long>(m_undo.size())) --m_clean;
        m_undo.pop_back();
    }
}

// m_clean needs no change, as it counts from the oldest entry across both stacks: a saved point at
// 3 stays 3 when 2 of 3 entries are undone, and now lies on the redo side.
void HistoryModel::undoSteps(size_t count) {
    for (size_t i = 0; i < count && !m_undo.empty(); ++i) {
        m_redo.push_back(m_undo.back());
        m_undo.pop_back();
    }
}

void HistoryModel::redoSteps(size_t count) {
    for (size_t i = 0; i < count && !m_redo.empty(); ++i) {
        m_undo.push_back(m_redo.back());
        m_redo.pop_back();
    }
}

// Gives up the saved point wherever it lay, even if the stack was empty; removeNewest is the
// variant that keeps it.
void HistoryModel::drop(bool fromUndo) {
    std::deque<ICommand*>& stack = fromUndo ? m_undo : m_redo;
    if (!stack.empty()) stack.pop_back();
    m_clean = -1;
}

void HistoryModel::trim(size_t keep) {
    if (m_undo.size() <= keep) return;
    const size_t dropped = m_undo.size() - keep;
    m_undo.erase(m_undo.begin(), m_undo.begin() + static_cast<std::ptrdiff_t>(dropped));
    const long long count = static_cast<long long>(dropped);
    // Dropping 2 of 5 entries turns a saved point at 4 into 2 and one at 2 into 0; one at 1 is
    // gone.
    if (m_clean >= 0) m_clean = m_clean >= count ? m_clean - count : -1;
}

void HistoryModel::clear() {
    // Decided before the stacks are emptied. A saved point elsewhere in the history goes with its
    // entries.
    m_clean = isClean() ? 0 : -1;
    m_undo.clear();
    m_redo.clear();
}

void HistoryModel::trimRedo(size_t keep) {
    if (m_redo.size() <= keep) return;
    // The state the farthest entry led to is gone.
    if (m_clean > static_cast<long long>(m_undo.size() + keep)) m_clean = -1;
    // The farthest redo entries are in front. With 2 undo entries, 4 redo entries and keep 1, a
    // saved point at 3 survives and one at 4 does not.
    m_redo.erase(m_redo.begin(), m_redo.begin() + static_cast<std::ptrdiff_t>(m_redo.size() - keep));
}

void HistoryModel::discardRedo() {
    if (m_clean > static_cast<long long>(m_undo.size())) m_clean = -1;
    m_redo.clear();
}

void HistoryModel::removeNewest(bool fromUndo) {
    std::deque<ICommand*>& stack = fromUndo ? m_undo : m_redo;
    if (stack.empty()) return;
    stack.pop_back();
    // With 3 undo entries and a saved point at 4, removing the newest undo entry leaves 2 and
    // moves the point to 3.
    if (m_clean > static_cast<long long>(m_undo.size())) --m_clean;
}

void HistoryModel::assign(const std::vector<ICommand*>& undo, const std::vector<ICommand*>& redo, long long saved) {
    m_undo.assign(undo.begin(), undo.end());
    // The caller lists the next redo first; reversing puts it at the back, where redoSteps takes
    // it.
    m_redo.assign(redo.rbegin(), redo.rend());
    m_clean = saved;
}

bool HistoryModel::matches(CBaseUndoManager& manager) const {
    const std::list<ICommand*>& undo = undoStackOf(manager);
    const std::list<ICommand*>& redo = redoStackOf(manager);
    if (undo.size() != m_undo.size() || redo.size() != m_redo.size()) return false;
    // Compares sizes and end entries only, so the cost does not grow with the history. The
    // manager's front is the model's back.
    if (!undo.empty() && (undo.front() != m_undo.back() || undo.back() != m_undo.front())) return false;
    return redo.empty() || redo.front() == m_redo.back();
}

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest
