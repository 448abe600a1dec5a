// Private: the facts a history manager derives from its stacks, each kept by one
// small class with its own rules, so that every path that edits the stacks moves
// them the same way instead of writing the numbers by hand.
#ifndef KEST_FWK_SRC_HISTORY_LEDGER_H
#define KEST_FWK_SRC_HISTORY_LEDGER_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/history_change.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <list>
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

/// An entry with the state it leads to: its sequence number (0: not numbered yet) and
/// when it was made. Numbered only while the history branches.
struct Stamp {
    ICommand* command;
    unsigned long long sequence;
    long long time;
};

/// The entries of both stacks by position, so that reading any entry costs O(1)
/// while the stacks stay the lists the binary interface fixes. Made at the first
/// read and followed edit by edit from then on; an edit it cannot follow makes it
/// stale, and the next read makes it again. Nobody pays for it before a first read.
///
/// Host code may run between an edit of a stack and the update here (an action, a
/// sink, a destructor) and may edit or read the history meanwhile: such an update
/// passes the generation it took before the host code ran, and any other update or
/// remaking since makes the index stale instead. After every operation the index
/// must also agree with the stacks in size and at both ends.
///
/// While the history branches, the index is the current path of the tree: each entry
/// carries its stamp, which the stacks cannot give back. A read then never remakes
/// it (the stamps would go); a stale index is read past, and the tree remakes it with
/// the stamps it kept (adopt()) when the operation ends. The tree's forks are positions
/// on the path: an edit that moves entries other than at the far ends makes the index
/// stale then, for the tree to move its forks from the positions it last saw.
class EntryIndex {
public:
    typedef std::list<ICommand*> Stack;

    /// Where a command was last found in one stack. An entry keeps its slot while it
    /// stays in that stack: both sides grow and shrink at the current point, and the
    /// far ends count what they dropped.
    struct Slot {
        unsigned long long made = 0;  // 0: never found
        size_t at = 0;
    };

    unsigned long long generation() const { return m_generation; }
    /// True when nothing touched the index since `generation`; otherwise it goes stale.
    bool unchangedSince(unsigned long long generation) {
        if (generation != m_generation) {
            markStale();
        }
        return !m_stale;
    }
    void markStale() {
        m_stale = true;
        ++m_generation;
    }
    /// Stale unless it agrees with the stacks in size and at either end.
    void check(const Stack& undo, const Stack& redo) {
        if (!m_stale && !agrees(undo, redo)) {
            markStale();
        }
    }
    /// Entry `position` (null past both stacks); false when the index cannot be made,
    /// the caller then walks the stacks.
    bool find(const Stack& undo, const Stack& redo, size_t position, ICommand*& entry) {
        if (!readable(undo, redo)) {
            return false;
        }
        entry = position < size() ? at(position).command : nullptr;
        return true;
    }

    /// Whether `command` is in the undo (or the redo) stack: constant time while it
    /// stays where `slot` last found it; otherwise one walk, which moves the slot.
    bool holds(const Stack& undo, const Stack& redo, bool inUndo, const ICommand* command, Slot& slot) {
        if (!readable(undo, redo)) {
            const Stack& stack = inUndo ? undo : redo;
            return std::find(stack.begin(), stack.end(), command) != stack.end();
        }
        const std::deque<Stamp>& side = inUndo ? m_undo : m_redo;
        const size_t base = inUndo ? m_undoBase : m_redoBase;
        if (slot.made == m_made && slot.at >= base && slot.at - base < side.size() &&
            side[slot.at - base].command == command) {
            return true;
        }
        // Newest first: a part is mostly near the current point.
        for (size_t index = side.size(); index-- > 0;) {
            if (side[index].command == command) {
                slot.made = m_made;
                slot.at = base + index;
                return true;
            }
        }
        return false;
    }

    /// `command` became the newest undo entry.
    void pushed(ICommand* command) {
        if (m_stale || goesStale(!m_redo.empty())) {
            return;
        }
        try {
            m_undo.push_back(Stamp{command, 0, 0});
        } catch (...) {
            markStale();  // the edit stands; the next read remakes the index
            return;
        }
        ++m_pushed;
        ++m_generation;
    }
    /// The next entry of one stack moved to the other.
    void stepped(bool undo) {
        if (m_stale) {
            return;
        }
        std::deque<Stamp>& from = undo ? m_undo : m_redo;
        std::deque<Stamp>& to = undo ? m_redo : m_undo;
        try {
            to.push_back(from.back());
        } catch (...) {
            markStale();
            return;
        }
        from.pop_back();
        ++m_generation;
    }
    /// The next entry of the undo (or the redo) stack left.
    void nextRemoved(bool fromUndo) {
        if (goesStale(true)) {
            return;
        }
        edit(fromUndo ? m_undo : m_redo, [](std::deque<Stamp>& side) { side.pop_back(); });
    }
    /// The oldest undo entry left.
    void oldestDropped() {
        edit(m_undo, [this](std::deque<Stamp>& side) {
            m_trimmedNewest = side.front();
            ++m_trimmed;
            side.pop_front();
            ++m_undoBase;
        });
    }
    /// The redo entry farthest from the current point left.
    void farthestRedoDropped() {
        if (goesStale(true)) {
            return;
        }
        edit(m_redo, [this](std::deque<Stamp>& side) {
            side.pop_front();
            ++m_redoBase;
        });
    }
    void redoDiscarded() {
        if (!m_stale && !goesStale(!m_redo.empty())) {
            m_redoBase += m_redo.size();
            m_redo.clear();
            ++m_generation;
        }
    }
    void cleared() {
        if (!m_stale && !goesStale(size() != 0)) {
            m_undoBase += m_undo.size();
            m_redoBase += m_redo.size();
            m_undo.clear();
            m_redo.clear();
            ++m_generation;
        }
    }

    // --- the current path of a branching history --------------------------------

    /// Whether the stamps are kept; either way the index starts over, stale.
    void keepStamps(bool keep) {
        m_keep = keep;
        m_undo.clear();
        m_redo.clear();
        m_trimmed = 0;
        m_pushed = 0;
        markStale();
    }
    bool keepsStamps() const { return m_keep; }
    /// Whether it holds exactly the entries of the stacks now.
    bool current(const Stack& undo, const Stack& redo) const { return !m_stale && agrees(undo, redo); }
    /// What it holds, current or not (a stale index holds what it last followed).
    size_t size() const { return m_undo.size() + m_redo.size(); }
    size_t undoSize() const { return m_undo.size(); }
    Stamp& at(size_t position) {
        return position < m_undo.size() ? m_undo[position] : m_redo[m_redo.size() - 1 - (position - m_undo.size())];
    }
    const Stamp& at(size_t position) const { return const_cast<EntryIndex&>(*this).at(position); }
    /// The entries trimmed from the start since the last call, and the newest of them.
    size_t takeTrimmed(Stamp& newest) {
        const size_t count = m_trimmed;
        newest = m_trimmedNewest;
        m_trimmed = 0;
        return count;
    }
    /// Entries pushed since the last call: none of them is numbered yet.
    size_t takePushed() {
        const size_t count = m_pushed;
        m_pushed = 0;
        return count;
    }
    /// The redo entries swap places with `entries` (nearest the current point first, as
    /// `entries` is left holding the ones that went). A current index only; on failure
    /// nothing changed.
    void swapRedo(std::vector<Stamp>& entries) {
        std::vector<Stamp> leaving(m_redo.rbegin(), m_redo.rend());
        if (entries.empty()) {
            m_redo.clear();  // a recording's branch: no allocation but the branch's
        } else {
            std::deque<Stamp> incoming(entries.rbegin(), entries.rend());
            m_redo.swap(incoming);  // nothing throws from here
        }
        entries.swap(leaving);
        m_redoBase += entries.size();  // the slots found there name nothing now
        ++m_generation;
    }
    /// The whole path, oldest first, the first `undoCount` being the undo entries:
    /// current from here on. On failure nothing changed.
    void adopt(const std::vector<Stamp>& path, size_t undoCount) {
        std::deque<Stamp> undoSide(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(undoCount));
        std::deque<Stamp> redoSide(path.rbegin(), path.rend() - static_cast<std::ptrdiff_t>(undoCount));
        m_undo.swap(undoSide);
        m_redo.swap(redoSide);
        made();
    }

private:
    bool agrees(const Stack& undo, const Stack& redo) const {
        return m_undo.size() == undo.size() && m_redo.size() == redo.size() &&
               (undo.empty() || (m_undo.back().command == undo.front() && m_undo.front().command == undo.back())) &&
               (redo.empty() || (m_redo.back().command == redo.front() && m_redo.front().command == redo.back()));
    }
    /// Makes an index that keeps stamps stale for an edit that `moves` entries; whether
    /// it is stale.
    bool goesStale(bool moves) {
        if (moves && m_keep && !m_stale) {
            markStale();
            return true;
        }
        return m_stale;
    }
    /// Current, or made so from the stacks when no stamps are kept.
    bool readable(const Stack& undo, const Stack& redo) {
        return current(undo, redo) || (!m_keep && remake(undo, redo));
    }
    template <typename Change>
    void edit(std::deque<Stamp>& side, Change change) {
        if (m_stale) {
            return;
        }
        if (side.empty()) {
            markStale();
            return;
        }
        change(side);
        ++m_generation;
    }
    bool remake(const Stack& undo, const Stack& redo) {
        ++m_generation;
        try {
            // Oldest undo entry first; the redo entry farthest from the current point first.
            std::deque<Stamp> undoSide;
            std::deque<Stamp> redoSide;
            for (auto entry = undo.rbegin(); entry != undo.rend(); ++entry) {
                undoSide.push_back(Stamp{*entry, 0, 0});
            }
            for (auto entry = redo.rbegin(); entry != redo.rend(); ++entry) {
                redoSide.push_back(Stamp{*entry, 0, 0});
            }
            m_undo.swap(undoSide);
            m_redo.swap(redoSide);
        } catch (...) {
            m_stale = true;
            return false;
        }
        made();
        return true;
    }
    void made() {
        m_stale = false;
        ++m_generation;
        ++m_made;  // the slots found before name nothing now
        m_undoBase = 0;
        m_redoBase = 0;
        m_trimmed = 0;
        m_pushed = 0;
    }

    /// m_undo[i] is entry i; the next redo entry is m_redo.back().
    std::deque<Stamp> m_undo;
    std::deque<Stamp> m_redo;
    bool m_stale = true;
    bool m_keep = false;
    unsigned long long m_generation = 0;
    /// Counts the times the index was made, for the slots.
    unsigned long long m_made = 0;
    /// Entries dropped at the far ends since it was made: a slot minus these is an index.
    size_t m_undoBase = 0;
    size_t m_redoBase = 0;
    /// For the tree: what left the start, and what was pushed, since it last looked.
    size_t m_trimmed = 0;
    Stamp m_trimmedNewest = {nullptr, 0, 0};
    size_t m_pushed = 0;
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
