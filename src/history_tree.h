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
