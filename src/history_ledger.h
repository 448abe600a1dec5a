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
        ++m_marks;
    }
    /// Copied with the history it lies on.
    void copy(const SavedPoint& other) { m_index = other.m_index; }
    void lose() { m_index = -1; }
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
    void cleared(bool wasClean) { m_index = wasClean ? 0 : -1; }

private:
    long long m_index = -1;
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

/// The change records of the operation under way, published when it ends.
class ChangeLog {
public:
    void append(HistoryChangeKind kind, ICommand* command, size_t position, size_t count) {
        if (m_listening) {
            HistoryChange change;
            change.kind = kind;
            change.command = command;
            change.position = position;
            change.count = count;
            m_pending.push_back(change);
        }
    }
    /// Nothing is recorded while nobody listens: the hot paths stay as they were.
    void setListening(bool listening) {
        m_listening = listening;
        if (!listening) {
            m_pending.clear();
        }
    }
    bool listening() const { return m_listening; }
    bool empty() const { return m_pending.empty(); }
    /// Takes what was recorded, leaving the log empty.
    void take(std::vector<HistoryChange>& into) {
        into.clear();
        into.swap(m_pending);
    }

private:
    std::vector<HistoryChange> m_pending;
    bool m_listening = false;
};

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_LEDGER_H
