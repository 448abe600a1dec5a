// Private: the facts a history manager derives from its stacks, each kept by one
// small class with its own rules, so that every path that edits the stacks moves
// them the same way instead of writing the numbers by hand.
#ifndef KEST_FWK_SRC_HISTORY_LEDGER_H
#define KEST_FWK_SRC_HISTORY_LEDGER_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/history_change.h>

#include <algorithm>
#include <cstddef>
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
    /// Since the count stood at `start`.
    EditWatch(const EditCount& count, unsigned long long start) : m_count(count), m_start(start) {}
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

/// Whatever takes a step or a recording off its usual path, one bit per fact, so
/// that the usual path tests one word before its host code runs and one after it.
/// Each fact has one setter (CHistoryUndoManager::Impl's), called where it changes.
class UnusualFacts {
public:
    enum Fact : unsigned {
        kObservers = 1u << 0,
        /// A change observer registered, or records still to hand over.
        kChangeRecords = 1u << 1,
        kBudget = 1u << 2,
        kBranching = 1u << 3,
        kGroup = 1u << 4,
        kLinkedParts = 1u << 5,
        kDestroying = 1u << 6,
    };
    bool any() const { return m_word != 0; }
    bool any(unsigned facts) const { return (m_word & facts) != 0; }
    unsigned word() const { return m_word; }
    void set(Fact fact, bool on) { m_word = on ? (m_word | fact) : (m_word & ~static_cast<unsigned>(fact)); }

private:
    unsigned m_word = 0;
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
    struct Numbers {
        unsigned long long sequence;
        long long time;
    };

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
        const size_t count = inUndo ? undoSize() : redoSize();
        const size_t base = inUndo ? m_undoBase : m_redoBase;
        if (slot.made == m_made && slot.at >= base && slot.at - base < count &&
            sideAt(inUndo, slot.at - base) == command) {
            return true;
        }
        // Newest first: a part is mostly near the current point.
        for (size_t index = count; index-- > 0;) {
            if (sideAt(inUndo, index) == command) {
                slot.made = m_made;
                slot.at = base + index;
                return true;
            }
        }
        return false;
    }

    /// `command` became the newest undo entry.
    void pushed(ICommand* command) {
        if (m_stale || goesStale(redoSize() != 0) || !roomAtGap()) {
            return;
        }
        if (m_keep) {
            m_numbers[m_undoEnd] = Numbers{0, 0};
        }
        m_items[m_undoEnd++] = command;
        ++m_pushed;
        ++m_generation;
    }
    /// The next entry of one stack moved to the other.
    void stepped(bool undo) {
        if (m_stale) {
            return;
        }
        if (undo ? undoSize() == 0 : redoSize() == 0) {
            markStale();
            return;
        }
        if (!roomAtGap()) {
            return;
        }
        const size_t from = undo ? --m_undoEnd : m_redoStart++;
        const size_t to = undo ? --m_redoStart : m_undoEnd++;
        m_items[to] = m_items[from];
        if (m_keep) {
            m_numbers[to] = m_numbers[from];
        }
        ++m_generation;
    }
    /// The next entry of the undo (or the redo) stack left.
    void nextRemoved(bool fromUndo) {
        if (goesStale(true)) {
            return;
        }
        edit(fromUndo, [this, fromUndo] {
            if (fromUndo) {
                --m_undoEnd;
            } else {
                ++m_redoStart;
            }
        });
    }
    /// The oldest undo entry left.
    void oldestDropped(ICommand* command) {
        if (m_stale && m_keep) {
            // Told to the tree all the same: a stale index says nothing of the start.
            ++m_trimmedUnfollowedCount;
            m_trimmedUnfollowedNewest = command;
            try {
                m_trimmedUnfollowed.push_back(command);
            } catch (...) {
                m_trimmedUnlisted = true;  // out of memory: the count and the newest still tell
            }
            return;
        }
        edit(true, [this] {
            m_trimmedNewest = at(0);
            ++m_trimmed;
            ++m_head;
            ++m_undoBase;
        });
    }
    /// The redo entry farthest from the current point left.
    void farthestRedoDropped() {
        if (goesStale(true)) {
            return;
        }
        edit(false, [this] {
            m_items.pop_back();
            m_numbers.resize(m_numbers.empty() ? 0 : m_items.size());
            ++m_redoBase;
        });
    }
    void redoDiscarded() {
        if (!m_stale && !goesStale(redoSize() != 0)) {
            m_redoBase += redoSize();
            redoEmptied();
            ++m_generation;
        }
    }
    void cleared() {
        if (!m_stale && !goesStale(size() != 0)) {
            m_undoBase += undoSize();
            m_redoBase += redoSize();
            empty();
            ++m_generation;
        }
    }

    // --- the current path of a branching history --------------------------------

    /// Whether the stamps are kept; either way the index starts over, stale.
    void keepStamps(bool keep) {
        m_keep = keep;
        empty();
        m_trimmed = 0;
        m_pushed = 0;
        forgetTrimmedUnfollowed();
        markStale();
    }
    bool keepsStamps() const { return m_keep; }
    /// Whether it holds exactly the entries of the stacks now.
    bool current(const Stack& undo, const Stack& redo) const { return !m_stale && agrees(undo, redo); }
    /// What it holds, current or not (a stale index holds what it last followed).
    size_t size() const { return undoSize() + redoSize(); }
    size_t undoSize() const { return m_undoEnd - m_head; }
    Stamp at(size_t position) const {
        const size_t slot = slotOf(position);
        const Numbers numbers = m_keep ? m_numbers[slot] : Numbers{0, 0};
        return Stamp{m_items[slot], numbers.sequence, numbers.time};
    }
    /// Numbers the state entry `position` leads to (stamps kept).
    void restamp(size_t position, unsigned long long sequence, long long time) {
        m_numbers[slotOf(position)] = Numbers{sequence, time};
        ++m_generation;
    }
    /// The entries trimmed from the start since the last call, and the newest of them.
    size_t takeTrimmed(Stamp& newest) {
        const size_t count = m_trimmed;
        newest = m_trimmedNewest;
        m_trimmed = 0;
        return count;
    }
    /// The entries trimmed while the index was stale: kept until the index is made again,
    /// so that a remaking that runs out of memory finds them at the next try.
    size_t trimmedUnfollowed() const { return m_trimmedUnfollowedCount; }
    ICommand* newestTrimmedUnfollowed() const { return m_trimmedUnfollowedNewest; }
    /// Whether `command` is one of them; any entry, when memory ran out to list them (an
    /// entry that left the start otherwise meanwhile then counts as trimmed too).
    bool trimmedUnfollowed(const ICommand* command) const {
        return m_trimmedUnlisted ||
               std::find(m_trimmedUnfollowed.begin(), m_trimmedUnfollowed.end(), command) != m_trimmedUnfollowed.end();
    }
    /// Whether nothing was trimmed or pushed since they were last taken.
    bool settled() const { return m_trimmed == 0 && m_pushed == 0 && m_trimmedUnfollowedCount == 0; }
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
        std::vector<Stamp> leaving;
        leaving.reserve(redoSize());
        for (size_t position = undoSize(); position < size(); ++position) {
            leaving.push_back(at(position));
        }
        m_items.reserve(m_redoStart + entries.size());
        m_numbers.reserve(m_redoStart + entries.size());
        // Nothing throws from here.
        m_items.resize(m_redoStart);
        m_numbers.resize(m_redoStart);
        for (const Stamp& stamp : entries) {
            m_items.push_back(stamp.command);
            m_numbers.push_back(Numbers{stamp.sequence, stamp.time});
        }
        if (entries.empty()) {
            redoEmptied();
        }
        entries.swap(leaving);
        m_redoBase += entries.size();  // the slots found there name nothing now
        ++m_generation;
    }
    /// The whole path, oldest first, the first `undoCount` being the undo entries:
    /// current from here on, its stamps kept. On failure nothing changed.
    void adopt(const std::vector<Stamp>& path, size_t undoCount) {
        std::vector<ICommand*> items;
        std::vector<Numbers> numbers;
        items.reserve(path.size());
        numbers.reserve(path.size());
        for (const Stamp& stamp : path) {
            items.push_back(stamp.command);
            numbers.push_back(Numbers{stamp.sequence, stamp.time});
        }
        const size_t gap = gapFor(path.size());
        items = spaced(items, 0, undoCount, undoCount, gap);
        numbers = spaced(numbers, 0, undoCount, undoCount, gap);
        take(items, numbers, undoCount, path.size() - undoCount);
    }

private:
    size_t redoSize() const { return m_items.size() - m_redoStart; }
    /// Entry `index` of one side counted from its far end, as the slots count.
    ICommand* sideAt(bool undo, size_t index) const {
        return undo ? m_items[m_head + index] : m_items[m_items.size() - 1 - index];
    }
    size_t slotOf(size_t position) const {
        return position < undoSize() ? m_head + position : m_redoStart + (position - undoSize());
    }
    bool agrees(const Stack& undo, const Stack& redo) const {
        return undoSize() == undo.size() && redoSize() == redo.size() &&
               (undo.empty() || (m_items[m_undoEnd - 1] == undo.front() && m_items[m_head] == undo.back())) &&
               (redo.empty() || (m_items[m_redoStart] == redo.front() && m_items.back() == redo.back()));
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
    void edit(bool undoSide, Change change) {
        if (m_stale) {
            return;
        }
        if (undoSide ? undoSize() == 0 : redoSize() == 0) {
            markStale();
            return;
        }
        change();
        ++m_generation;
    }
    /// Room at the current point, where entries come and go: it grows with the path.
    static size_t gapFor(size_t count) { return count / 4 + 16; }
    /// `from`'s entries in [head, undoEnd) and [redoStart, end) with `gap` between them.
    template <typename T>
    static std::vector<T> spaced(const std::vector<T>& from, size_t head, size_t undoEnd, size_t redoStart,
                                 size_t gap) {
        std::vector<T> to;
        to.reserve(undoEnd - head + gap + (from.size() - redoStart));
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(head),
                  from.begin() + static_cast<std::ptrdiff_t>(undoEnd));
        to.resize(to.size() + gap);
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(redoStart), from.end());
        return to;
    }
    void take(std::vector<ICommand*>& items, std::vector<Numbers>& numbers, size_t undoCount, size_t redoCount) {
        m_items.swap(items);
        m_numbers.swap(numbers);
        m_head = 0;
        m_undoEnd = undoCount;
        m_redoStart = m_items.size() - redoCount;
        made();
    }
    bool roomAtGap() {
        if (m_undoEnd < m_redoStart) {
            return true;
        }
        try {
            const size_t gap = gapFor(size());
            std::vector<ICommand*> items = spaced(m_items, m_head, m_undoEnd, m_redoStart, gap);
            std::vector<Numbers> numbers;
            if (m_keep) {
                numbers = spaced(m_numbers, m_head, m_undoEnd, m_redoStart, gap);
            }
            const size_t undoCount = undoSize();
            m_items.swap(items);
            m_numbers.swap(numbers);
            m_head = 0;
            m_undoEnd = undoCount;
            m_redoStart = undoCount + gap;
        } catch (...) {
            markStale();  // the edit stands; the next read remakes the index
            return false;
        }
        return true;
    }
    /// With no redo entries the gap reaches the end of the room the buffers have: an
    /// edit after an undo, at the same depth each time, never runs out of it.
    void redoEmptied() {
        const size_t end = m_keep ? std::min(m_items.capacity(), m_numbers.capacity()) : m_items.capacity();
        m_items.resize(end);  // within capacity: nothing throws
        m_numbers.resize(m_keep ? end : 0);
        m_redoStart = end;
    }
    void empty() {
        m_items.clear();
        m_numbers.clear();
        m_head = 0;
        m_undoEnd = 0;
        m_redoStart = 0;
    }
    bool remake(const Stack& undo, const Stack& redo) {
        ++m_generation;
        try {
            // Oldest first: the undo stack from its back, the redo stack from its front.
            const size_t gap = gapFor(undo.size() + redo.size());
            std::vector<ICommand*> items;
            items.reserve(undo.size() + gap + redo.size());
            items.assign(undo.rbegin(), undo.rend());
            items.resize(undo.size() + gap);
            items.insert(items.end(), redo.begin(), redo.end());
            std::vector<Numbers> none;
            take(items, none, undo.size(), redo.size());
        } catch (...) {
            m_stale = true;
            return false;
        }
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
        forgetTrimmedUnfollowed();
    }
    void forgetTrimmedUnfollowed() {
        m_trimmedUnfollowed.clear();
        m_trimmedUnfollowedCount = 0;
        m_trimmedUnfollowedNewest = nullptr;
        m_trimmedUnlisted = false;
    }

    /// The path in one buffer: the undo entries oldest first in [m_head, m_undoEnd),
    /// a gap, then the redo entries from the next one in [m_redoStart, end).
    std::vector<ICommand*> m_items;
    /// Their stamps, laid out alike, while they are kept; empty otherwise.
    std::vector<Numbers> m_numbers;
    size_t m_head = 0;
    size_t m_undoEnd = 0;
    size_t m_redoStart = 0;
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
    std::vector<ICommand*> m_trimmedUnfollowed;
    size_t m_trimmedUnfollowedCount = 0;
    ICommand* m_trimmedUnfollowedNewest = nullptr;
    bool m_trimmedUnlisted = false;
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
    /// An edit was made that cannot be told as it happened: the batch ends in kRecordsLost.
    void lose() {
        if (m_listening) {
            m_lost = true;
        }
    }
    bool empty() const { return m_pending.empty() && !m_lost; }
    /// Moves what was recorded into `batch` (empty before), leaving the log empty.
    /// The caller releases the commands once told (release()).
    void take(std::vector<HistoryChange>& batch) {
        batch.swap(m_pending);
        m_pending.swap(m_spare);  // the room of a batch told before: recording needs no allocation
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
    /// Releases the references of a published batch and empties it, keeping its room
    /// for a later batch unless it is a large one.
    void release(std::vector<HistoryChange>& batch) {
        std::vector<HistoryChange> done;
        done.swap(batch);  // a destructor run here may record again
        releaseEach(done);
        done.clear();
        if (done.capacity() <= kSpareRecords && done.capacity() > m_spare.capacity()) {
            m_spare.swap(done);
        }
    }
    /// Drops what is pending, releasing its references.
    void discard() {
        std::vector<HistoryChange> pending;
        pending.swap(m_pending);
        m_lost = false;
        releaseEach(pending);
    }

private:
    static void releaseEach(const std::vector<HistoryChange>& changes) {
        for (const HistoryChange& change : changes) {
            if (change.command) {
                change.command->Release();
            }
        }
    }
    /// The most records whose room is kept between batches: an operation that moved
    /// many entries gives its room back.
    static const size_t kSpareRecords = 256;

    std::vector<HistoryChange> m_pending;
    /// Empty, with the room of a batch already told.
    std::vector<HistoryChange> m_spare;
    bool m_listening = false;
    bool m_lost = false;
};

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_LEDGER_H
