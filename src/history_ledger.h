// Private: the facts a history manager derives from its stacks, each kept by one
// small class with its own rules, so that every path that edits the stacks moves
// them the same way instead of writing the numbers by hand.
#ifndef KEST_FWK_SRC_HISTORY_LEDGER_H
#define KEST_FWK_SRC_HISTORY_LEDGER_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/history_change.h>

#include <cstddef>
#include <vector>

namespace kest {
namespace fwk {
namespace detail {

/// The saved point as a position (a number of undo entries), or -1 once unreachable.
/// Entry `i` leads from position `i` to `i + 1`; each edit says what it did to the
/// positions, and the point follows.
class SavedPoint {
public:
    long long index() const { return m_index; }
    bool isAt(size_t position) const { return m_index == static_cast<long long>(position); }
    /// Counts marks: a step that fails keeps a point marked while its action ran.
    unsigned long long marks() const { return m_marks; }

    void mark(size_t position) {
        m_index = static_cast<long long>(position);
        m_branch = 0;
        ++m_marks;
    }
    /// Copied with the history it lies on (a copy holds the current path only).
    void copy(const SavedPoint& other) {
        m_index = other.m_index;
        m_branch = 0;
    }
    void lose() {
        m_index = -1;
        m_branch = 0;
    }
    /// Branching: the abandoned branch `branch` holds the point, `offset` of its
    /// entries past its fork (0: on the current path, or unreachable).
    unsigned long long branch() const { return m_branch; }
    size_t offset() const { return m_offset; }
    /// The point left the current path with the entries past `position`.
    void park(unsigned long long branch, size_t position) {
        m_offset = static_cast<size_t>(m_index) - position;
        m_branch = branch;
        m_index = -1;
    }
    /// Its branch became the redo path, forking at `position`.
    void unpark(size_t position) {
        m_index = static_cast<long long>(position + m_offset);
        m_branch = 0;
    }
    /// The state at `position` is not what it was (a recording into a group there, a
    /// step that failed from there).
    void changedAt(size_t position) {
        if (isAt(position)) {
            lose();
        }
    }
    /// The states past `position` are gone (the redo stack was discarded).
    void discardedPast(size_t position) {
        if (m_index > static_cast<long long>(position)) {
            lose();
        }
    }
    /// Entry `position` was inserted: the states past it move up.
    void inserted(size_t position) {
        if (m_index > static_cast<long long>(position)) {
            ++m_index;
        }
    }
    /// Entry `position` left, the states on either side of it being one.
    void removed(size_t position) {
        if (m_index > static_cast<long long>(position)) {
            --m_index;
        }
    }
    /// The oldest entry left with the start of the history.
    void oldestDropped() {
        if (m_index >= 0) {
            --m_index;
        }
    }
    /// Both stacks were emptied; the document is where it was.
    void cleared(bool wasClean) {
        m_index = wasClean ? 0 : -1;
        m_branch = 0;
    }

private:
    long long m_index = -1;
    unsigned long long m_branch = 0;
    size_t m_offset = 0;
    unsigned long long m_marks = 0;
};

/// Counts the edits made through one manager, so that a callback that changed the
/// history is told apart from one whose calls changed nothing.
class EditCount {
public:
    unsigned long long value() const { return m_value; }
    void bump() { ++m_value; }

private:
    unsigned long long m_value = 0;
};

/// Whether anything was edited since it was made.
class EditWatch {
public:
    explicit EditWatch(const EditCount& count) : m_count(count), m_start(count.value()) {}
    bool changed() const { return m_count.value() != m_start; }

private:
    const EditCount& m_count;
    unsigned long long m_start;
};

/// What the entries of each stack cost, for the cost budget. Counted edit by edit
/// only while a budget is set and nothing unforeseen happened; otherwise stale, and
/// recounted when next needed. The updates do nothing while the count is stale.
class CostLedger {
public:
    size_t budget() const { return m_budget; }
    size_t minimumSteps() const { return m_minimumSteps; }
    void setBudget(size_t bytes, size_t minimumSteps) {
        m_budget = bytes;
        m_minimumSteps = minimumSteps;
        m_stale = true;
    }
    /// Whether edits are counted one by one now.
    bool tracking() const { return m_budget != 0 && !m_stale; }
    bool stale() const { return m_stale; }
    /// Something the ledger cannot follow happened: recount when next needed.
    void markStale() { m_stale = true; }
    /// Nothing is counted without a budget.
    void operationStarts() {
        if (m_budget == 0) {
            m_stale = true;
        }
    }
    void recounted(size_t undo, size_t redo) {
        m_undo = undo;
        m_redo = redo;
        m_stale = false;
    }
    size_t total() const { return m_undo + m_redo; }

    /// A new undo entry that costs `cost`.
    void entryAdded(size_t cost) {
        if (tracking()) {
            m_undo += cost;
        }
    }
    /// What an undo entry costs went from `before` to `after` (a merge, a child).
    void entryChanged(size_t before, size_t after) {
        if (!tracking()) {
            return;
        }
        if (m_undo < before) {
            markStale();
            return;
        }
        m_undo = m_undo - before + after;
    }
    /// An entry that costs `cost` moved to the other stack.
    void stepped(bool undo, size_t cost) {
        if (!tracking()) {
            return;
        }
        size_t& from = undo ? m_undo : m_redo;
        size_t& to = undo ? m_redo : m_undo;
        if (from < cost) {
            markStale();
            return;
        }
        from -= cost;
        to += cost;
    }
    /// An entry that cost `cost` left the undo (or the redo) stack.
    void removed(bool fromUndo, size_t cost) {
        if (tracking()) {
            size_t& side = fromUndo ? m_undo : m_redo;
            side -= side < cost ? side : cost;
        }
    }
    void redoDiscarded() {
        if (tracking()) {
            m_redo = 0;
        }
    }

private:
    size_t m_budget = 0;
    size_t m_minimumSteps = 0;
    size_t m_undo = 0;
    size_t m_redo = 0;
    bool m_stale = true;
};

/// The run merging continues: the entry (no group open) or the child of `group`
/// recorded or merged into last. Compared by address with what is there now, never
/// followed; broken by anything but a recording there.
class MergeRun {
public:
    const ICommand* candidate() const { return m_candidate; }
    const CBaseCommand* group() const { return m_group; }
    /// A merge hook runs: recordings meanwhile are offered to nobody.
    bool hookRunning() const { return m_hookRunning; }
    void setHookRunning(bool running) { m_hookRunning = running; }

    void continueFrom(const ICommand* command, const CBaseCommand* group) {
        m_candidate = command;
        m_group = group;
    }
    void broken() {
        m_candidate = nullptr;
        m_group = nullptr;
    }

private:
    const ICommand* m_candidate = nullptr;
    const CBaseCommand* m_group = nullptr;
    bool m_hookRunning = false;
};

/// The change records of the operations under way, published when the outermost one
/// ends. Each record holds a reference on its command until it is published, so that
/// an edit that released the command still hands out a live one.
class ChangeLog {
public:
    ChangeLog() = default;
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;
    ~ChangeLog() { discard(); }

    /// Never throws: when the record cannot be kept, the batch ends in kRecordsLost.
    void append(HistoryChangeKind kind, ICommand* command, size_t position, size_t count) {
        if (!m_listening) {
            return;
        }
        try {
            m_pending.emplace_back();
        } catch (...) {
            m_lost = true;
            return;
        }
        // Filled in place: GCC 12 takes a pushed local for a dangling pointer at -O2.
        HistoryChange& change = m_pending.back();
        change.kind = kind;
        change.command = command;
        change.position = position;
        change.count = count;
        if (command) {
            command->AddRef();
        }
    }
    /// Nothing is recorded while nobody listens: the hot paths pay one test.
    void setListening(bool listening) {
        m_listening = listening;
        if (!listening) {
            discard();
        }
    }
    bool listening() const { return m_listening; }
    bool empty() const { return m_pending.empty() && !m_lost; }
    /// Moves what was recorded into `batch` (empty before), leaving the log empty.
    /// The caller releases the commands once told (release()).
    void take(std::vector<HistoryChange>& batch) {
        batch.swap(m_pending);
        if (m_lost) {
            m_lost = false;
            try {
                batch.emplace_back();
                HistoryChange& lost = batch.back();
                lost.kind = HistoryChangeKind::kRecordsLost;
                lost.command = nullptr;
                lost.position = 0;
                lost.count = 0;
            } catch (...) {
                // The batch ends without saying so only when not even that fits.
            }
        }
    }
    /// Releases the references of a published batch and empties it.
    static void release(std::vector<HistoryChange>& batch) {
        std::vector<HistoryChange> done;
        done.swap(batch);  // a destructor run here may record again
        for (const HistoryChange& change : done) {
            if (change.command) {
                change.command->Release();
            }
        }
    }
    /// Drops what is pending, releasing its references.
    void discard() {
        std::vector<HistoryChange> pending;
        pending.swap(m_pending);
        m_lost = false;
        release(pending);
    }

private:
    std::vector<HistoryChange> m_pending;
    bool m_listening = false;
    bool m_lost = false;
};

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_LEDGER_H
