// What a journal knows of a history: both stacks, the open groups, the saved
// point and the depth, kept by the rules of CHistoryUndoManager so that the writer
// can tell what a change did and the reader can check what a replay made.
#ifndef KEST_FWK_JOURNAL_HISTORY_MODEL_H
#define KEST_FWK_JOURNAL_HISTORY_MODEL_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/history.h>

#include <cstddef>
#include <deque>
#include <list>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

/// The undo manager's stacks and depth, read through the protected interface that
/// every derived manager sees (newest first).
const std::list<ICommand*>& undoStackOf(CBaseUndoManager& manager);
const std::list<ICommand*>& redoStackOf(CBaseUndoManager& manager);
int undoDepthOf(CBaseUndoManager& manager);

/// The commands are identities only: the model holds no references.
class HistoryModel {
public:
    struct Group {
        CBaseCommand* complex;
        size_t children;
    };

    /// The state of an empty history: no entries, its saved point and depth.
    void start(CHistoryUndoManager& manager);

    void record(ICommand* command);
    /// A recording the manager merged into the newest entry (or the last child of the
    /// innermost group) instead of storing it; `annulled` when that entry left too.
    void recordMerged(bool annulled);
    /// `withEntry`: an outermost group CreateComplex opened is an entry as well.
    void open(CBaseCommand* complex, bool withEntry = true);
    /// The innermost group closes; `cancelled` when its children were undone and dropped.
    void close(bool cancelled);
    void undoSteps(size_t count);
    void redoSteps(size_t count);
    /// An undo (or redo) whose action failed: the entry left the history.
    void drop(bool fromUndo);
    void trim(size_t keep);
    /// The redo entries farthest from the current point left until `keep` remain.
    void trimRedo(size_t keep);
    /// A recording discarded the redo stack.
    void discardRedo();
    /// Another branch became the redo path: `redo` next first.
    void replaceRedo(const std::vector<ICommand*>& redo) { m_redo.assign(redo.rbegin(), redo.rend()); }
    /// The newest entry of a stack left, the states on either side of it being one
    /// (an entry that changed nothing, after its step).
    void removeNewest(bool fromUndo);
    /// The whole history replaced: `undo` oldest first, `redo` next first.
    void assign(const std::vector<ICommand*>& undo, const std::vector<ICommand*>& redo, long long saved);
    void clear();
    /// The depth alone: what it trims is followed, or told by records of its own.
    void setDepth(int depth) { m_depth = depth; }
    void saved() { m_clean = static_cast<long long>(m_undo.size()); }
    /// The saved point where the manager's own rules put it.
    void setCleanIndex(long long clean) { m_clean = clean; }
    /// Entries taken off or put on the newest end of the undo stack as such, the
    /// saved point left where it is.
    void dropNewest(size_t count) {
        for (size_t i = 0; i < count && !m_undo.empty(); ++i) m_undo.pop_back();
    }
    void pushNewest(ICommand* command) { m_undo.push_back(command); }

    bool isClean() const { return m_clean == static_cast<long long>(m_undo.size()); }
    int depth() const { return m_depth; }
    long long cleanIndex() const { return m_clean; }
    /// Oldest first: the back is the entry Undo (or Redo) would take next.
    const std::deque<ICommand*>& undo() const { return m_undo; }
    const std::deque<ICommand*>& redo() const { return m_redo; }
    const std::vector<Group>& groups() const { return m_groups; }

    /// Whether the manager's stacks look as expected: sizes, newest entries, oldest undo entry.
    bool matches(CBaseUndoManager& manager) const;

private:
    // A recording almost always finds the redo stack empty, and a deque's clear walks
    // its blocks even then.
    void clearRedo() {
        if (!m_redo.empty()) m_redo.clear();
    }

    std::deque<ICommand*> m_undo;
    std::deque<ICommand*> m_redo;
    std::vector<Group> m_groups;
    long long m_clean = -1;
    int m_depth = -1;
};

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_HISTORY_MODEL_H
