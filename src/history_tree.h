// Private: the abandoned branches of a branching history. The stacks stay the current
// path, and the entry index (history_ledger.h) keeps its stamps; what forks off it lives here.
#ifndef KEST_FWK_SRC_HISTORY_TREE_H
#define KEST_FWK_SRC_HISTORY_TREE_H

#include <kest/fwk/command.h>
#include <kest/fwk/history.h>

#include "history_ledger.h"

#include <cstddef>
#include <list>
#include <vector>

namespace kest {
namespace fwk {
namespace detail {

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
    /// The branches, for an edit: each call counts as a change of the tree's shape.
    std::vector<Branch>& branches() {
        ++m_shape;
        return m_branches;
    }
    const std::vector<Branch>& branches() const { return m_branches; }
    /// Changes with every edit of the branches or of the start (with the entry index's
    /// generation, what the order of the states is kept by).
    unsigned long long shape() const { return m_shape; }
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
    unsigned long long rootSequence() const { return m_rootSequence; }
    long long rootTime() const { return m_rootTime; }
    void setRoot(unsigned long long sequence, long long time) {
        ++m_shape;
        m_rootSequence = sequence;
        m_rootTime = time;
    }
    HistoryClock clock = nullptr;
    void* clockContext = nullptr;
    /// Room for one more branch, growing geometrically (a reserve of one more each
    /// time would move every branch at every edit).
    void roomForOneMore() {
        if (m_branches.size() == m_branches.capacity()) {
            m_branches.reserve(m_branches.size() < 4 ? 8 : 2 * m_branches.size());
        }
    }
    /// Entries on all branches.
    size_t abandoned() const {
        size_t count = 0;
        for (const Branch& branch : m_branches) {
            count += branch.entries.size();
        }
        return count;
    }
    Branch* find(unsigned long long id) {
        ++m_shape;  // what is found may be edited
        return const_cast<Branch*>(static_cast<const BranchTree&>(*this).find(id));
    }
    const Branch* find(unsigned long long id) const {
        for (const Branch& branch : m_branches) {
            if (branch.id == id) {
                return &branch;
            }
        }
        return nullptr;
    }
    /// Whether the branch `id` is `ancestor` or lies under it.
    bool holds(unsigned long long ancestor, unsigned long long id) const {
        for (const Branch* branch = find(id); branch; branch = branch->parent ? find(branch->parent) : nullptr) {
            if (branch->id == ancestor) {
                return true;
            }
        }
        return false;
    }

    /// Every state in sequence order, described, for the reads that go through them
    /// all: made at the first such read after a change, from one walk of the tree.
    struct Order {
        std::vector<HistoryState> states;
        unsigned long long generation = 0;
        unsigned long long shape = 0;
        bool made = false;
    };
    Order order;

private:
    std::vector<Branch> m_branches;
    unsigned long long m_shape = 0;
    unsigned long long m_rootSequence = 0;
    long long m_rootTime = (-9223372036854775807LL - 1);
};

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_HISTORY_TREE_H
