// Private: the abandoned branches of a branching history and the stamps of the states
// on its current path. The stacks stay the current path; what forks off it lives here.
#ifndef KEST_FWK_SRC_HISTORY_TREE_H
#define KEST_FWK_SRC_HISTORY_TREE_H

#include <kest/fwk/command.h>
#include <kest/fwk/history.h>

#include <cstddef>
#include <list>
#include <vector>

namespace kest {
namespace fwk {
namespace detail {

/// An entry with the state it leads to: its sequence number and when it was made.
struct Stamp {
    ICommand* command;
    unsigned long long sequence;
    long long time;
};

/// The stamps of the current path by position, with the oldest dropped in constant time.
class StampPath {
public:
    size_t size() const { return m_items.size() - m_head; }
    bool empty() const { return size() == 0; }
    Stamp& operator[](size_t position) { return m_items[m_head + position]; }
    const Stamp& operator[](size_t position) const { return m_items[m_head + position]; }
    const Stamp& back() const { return m_items.back(); }
    void reserve(size_t count) { m_items.reserve(m_head + count); }
    void push_back(const Stamp& stamp) { m_items.push_back(stamp); }
    void truncate(size_t count) { m_items.resize(m_head + count); }
    void popFront() {
        ++m_head;
        if (m_head > 32 && m_head * 2 > m_items.size()) {
            m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
    }
    void clear() {
        m_items.clear();
        m_head = 0;
    }
    void swap(std::vector<Stamp>& items) {
        m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
        m_items.swap(items);
    }

private:
    std::vector<Stamp> m_items;
    size_t m_head = 0;
};

/// An abandoned branch: entries that led on from a state of its parent.
struct Branch {
    unsigned long long id;
    /// 0: forks from the current path, at position `anchor`; otherwise from the branch
    /// of that id, after `anchor` (at least 1) of its entries.
    unsigned long long parent;
    size_t anchor;
    /// Oldest (nearest the fork) first; one reference each.
    std::vector<Stamp> entries;
    /// The redo stack's nodes of the same entries, in the same order: a switch
    /// moves them back without allocating.
    std::list<ICommand*> nodes;
};

class BranchTree {
public:
    bool on = false;
    /// Stamps of the current path; the stacks own the commands. Checked against the
    /// stacks at the end of every operation and rebuilt when they went another way.
    StampPath path;
    std::vector<Branch> branches;
    /// No branch forks from the current path past this position: an edit where
    /// nothing forks further on moves no branch and need not look at them.
    size_t anchorBound = 0;
    void anchoredAt(size_t anchor) {
        if (anchor > anchorBound) {
            anchorBound = anchor;
        }
    }
    unsigned long long nextId = 1;
    unsigned long long nextSequence = 1;
    /// The start of the history: 0 until the oldest entry is trimmed, then the state
    /// that entry led to (LLONG_MIN as the time: that of the first state).
    unsigned long long rootSequence = 0;
    long long rootTime = (-9223372036854775807LL - 1);
    HistoryClock clock = nullptr;
    void* clockContext = nullptr;
    /// Room for one more branch, growing geometrically (a reserve of one more each
    /// time would move every branch at every edit).
    void roomForOneMore() {
        if (branches.size() == branches.capacity()) {
            branches.reserve(branches.size() < 4 ? 8 : 2 * branches.size());
        }
    }
    /// Entries on all branches.
    size_t abandoned() const {
        size_t count = 0;
        for (const Branch& branch : branches) {
            count += branch.entries.size();
        }
        return count;
    }
    Branch* find(unsigned long long id) {
        for (Branch& branch : branches) {
            if (branch.id == id) {
                return &branch;
            }
        }
        return nullptr;
    }
    /// Whether the branch `id` is `ancestor` or lies under it.
    bool holds(unsigned long long ancestor, unsigned long long id) {
        for (Branch* branch = find(id); branch; branch = branch->parent ? find(branch->parent) : nullptr) {
            if (branch->id == ancestor) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_TREE_H
