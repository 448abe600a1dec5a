// Branching history: the abandoned branches beside the stacks, switching the redo
// path between them, and travelling through the states in the order they were made.
#include <kest/fwk/history.h>

#include "history_group_impl.h"
#include "history_impl.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <iterator>
#include <list>
#include <utility>
#include <vector>

namespace kest {
namespace fwk {

namespace {

using detail::Branch;
using detail::BranchTree;
using detail::EntryIndex;
using detail::Stamp;

long long systemNow() {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

long long now(const BranchTree& tree) { return tree.clock ? tree.clock(tree.clockContext) : systemNow(); }

Stamp stamped(BranchTree& tree, ICommand* command) {
    Stamp stamp = {command, tree.nextSequence++, now(tree)};
    return stamp;
}

/// A way on from the current point: an abandoned branch, or the redo path (null).
struct Way {
    unsigned long long firstSequence;
    const Branch* branch;
};

/// Where a state of the tree is: `depth` entries down the current path (`branch` 0),
/// or `depth` entries down the abandoned branch `branch`.
struct Place {
    unsigned long long branch;
    size_t depth;
    long long time;
};

}  // namespace

// The current path is the entry index with its stamps, read while it agrees with the stacks.
struct TreeAccess {
    typedef CHistoryUndoManager::Impl Impl;

    static const std::list<ICommand*>& undo(const CHistoryUndoManager& self) { return self.m_undoStack; }
    static const std::list<ICommand*>& redo(const CHistoryUndoManager& self) { return self.m_redoStack; }
    static Impl& impl(const CHistoryUndoManager& self) { return *self.m_impl; }

    static EntryIndex& path(const CHistoryUndoManager& self) { return self.m_impl->entries; }
    /// Whether the tree's reads hold: the index is current, and nothing was recorded or
    /// trimmed since the tree last followed it.
    static bool inLine(const CHistoryUndoManager& self) {
        return path(self).keepsStamps() && path(self).current(self.m_undoStack, self.m_redoStack) &&
               path(self).settled();
    }

    /// The sequence number of the state at `position` of the current path.
    static unsigned long long sequenceAt(const CHistoryUndoManager& self, size_t position) {
        if (position == 0) {
            return self.m_impl->tree.rootSequence();
        }
        return position > path(self).size() ? 0 : path(self).at(position - 1).sequence;
    }

    /// The ways on from the current point, oldest first, counted (and the one at
    /// `index` found) without allocating: a read that cannot fail.
    static size_t ways(const CHistoryUndoManager& self, size_t index, Way* found) {
        const BranchTree& tree = self.m_impl->tree;
        if (!tree.on || !inLine(self)) {
            return 0;
        }
        const size_t position = self.m_undoStack.size();
        const auto forks = [position](const Branch& branch) {
            return branch.parent == 0 && branch.anchor == position && !branch.entries.empty();
        };
        size_t count = 0;
        const auto consider = [&](const Way& way) {
            if (found) {
                // Its index: the number of ways older than it.
                size_t older = !self.m_redoStack.empty() && path(self).at(position).sequence < way.firstSequence;
                for (const Branch& branch : tree.branches()) {
                    older += forks(branch) && branch.entries.front().sequence < way.firstSequence;
                }
                if (older == index) {
                    *found = way;
                }
            }
            ++count;
        };
        if (!self.m_redoStack.empty()) {
            consider(Way{path(self).at(position).sequence, nullptr});
        }
        for (const Branch& branch : tree.branches()) {
            if (forks(branch)) {
                consider(Way{branch.entries.front().sequence, &branch});
            }
        }
        return count;
    }

    /// Every state by sequence number; the start of the history is 0.
    static std::vector<std::pair<unsigned long long, Place>> states(const CHistoryUndoManager& self) {
        const BranchTree& tree = self.m_impl->tree;
        std::vector<std::pair<unsigned long long, Place>> all;
        const EntryIndex& current = path(self);
        all.reserve(current.size() + tree.abandoned() + 1);
        all.push_back(std::make_pair(tree.rootSequence(), Place{0, 0, tree.rootTime()}));
        for (size_t i = 0; i < current.size(); ++i) {
            all.push_back(std::make_pair(current.at(i).sequence, Place{0, i + 1, current.at(i).time}));
        }
        for (const Branch& branch : tree.branches()) {
            for (size_t i = 0; i < branch.entries.size(); ++i) {
                const Stamp& stamp = branch.entries[i];
                all.push_back(std::make_pair(stamp.sequence, Place{branch.id, i + 1, stamp.time}));
            }
        }
        std::sort(all.begin(), all.end(),
                  [](const std::pair<unsigned long long, Place>& a, const std::pair<unsigned long long, Place>& b) {
                      return a.first < b.first;
                  });
        // The history starts when its first state was made.
        if (all.size() > 1 && all.front().second.time == LLONG_MIN) {
            all.front().second.time = all[1].second.time;
        }
        return all;
    }

    static const std::vector<HistoryState>& ordered(const CHistoryUndoManager& self);
    static void follow(CHistoryUndoManager& self);
    static void trimmed(CHistoryUndoManager& self, size_t count, const Stamp& newest, std::vector<ICommand*>& released);
    static void rebuild(CHistoryUndoManager& self, std::vector<ICommand*>& released);
    /// The one place the redo path changes hands: the redo entries, their stamps and
    /// their nodes go to `left`, and those of `chosen` (none: a recording) take their place.
    static void swapRedo(CHistoryUndoManager& self, Branch& left, Branch* chosen);
    /// Takes the branch `id` and those under it out of the tree; their commands go to
    /// `released`, to be released once the tree is whole again.
    static void erase(CHistoryUndoManager& self, unsigned long long id, std::vector<ICommand*>& released);
    static bool dropFarthest(CHistoryUndoManager& self, size_t* cost);
    static bool travel(CHistoryUndoManager& self, unsigned long long sequence);
};

// Kept until the path or the tree changes: reading every state costs one walk and a
// sort, not one per state.
const std::vector<HistoryState>& TreeAccess::ordered(const CHistoryUndoManager& self) {
    BranchTree::Order& order = self.m_impl->tree.order;
    const BranchTree& tree = self.m_impl->tree;  // read only: a read is no change
    const EntryIndex& current = path(self);
    if (order.made && order.generation == current.generation() && order.shape == tree.shape()) {
        return order.states;
    }
    const std::vector<std::pair<unsigned long long, Place>> all = states(self);
    const std::vector<Branch>& branches = tree.branches();
    // Each branch by id, with the entries above its fork and the state it forks from.
    std::vector<std::pair<unsigned long long, size_t>> byId;
    byId.reserve(branches.size());
    for (size_t i = 0; i < branches.size(); ++i) {
        byId.push_back(std::make_pair(branches[i].id, i));
    }
    std::sort(byId.begin(), byId.end());
    constexpr size_t unknown = static_cast<size_t>(-1);
    const auto indexOf = [&byId](unsigned long long id) {
        const auto found = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, size_t(0)));
        return found != byId.end() && found->first == id ? found->second : unknown;
    };
    std::vector<size_t> above(branches.size(), unknown);
    std::vector<unsigned long long> forkSequence(branches.size(), 0);
    std::vector<size_t> chain;
    for (size_t i = 0; i < branches.size(); ++i) {
        // Up to a branch already done or to the current path, then down again.
        for (size_t at = i; at != unknown && above[at] == unknown;) {
            chain.push_back(at);
            at = branches[at].parent ? indexOf(branches[at].parent) : unknown;
        }
        for (size_t k = chain.size(); k-- > 0;) {
            const Branch& branch = branches[chain[k]];
            const size_t parent = branch.parent ? indexOf(branch.parent) : unknown;
            if (parent == unknown) {
                above[chain[k]] = branch.anchor;
                forkSequence[chain[k]] = sequenceAt(self, branch.anchor);
            } else {
                above[chain[k]] = above[parent] + branch.anchor;
                forkSequence[chain[k]] = branches[parent].entries[branch.anchor - 1].sequence;
            }
        }
        chain.clear();
    }
    std::vector<HistoryState> rows;
    rows.reserve(all.size());
    for (const auto& each : all) {
        const Place& place = each.second;
        HistoryState info = {each.first, 0, nullptr, place.time, place.depth, place.branch == 0, false};
        if (place.branch == 0) {
            info.isCurrent = place.depth == self.m_undoStack.size();
            if (place.depth > 0) {
                info.command = current.at(place.depth - 1).command;
                info.parentSequence = sequenceAt(self, place.depth - 1);
            }
        } else {
            const size_t at = indexOf(place.branch);
            const Branch& branch = branches[at];
            info.command = branch.entries[place.depth - 1].command;
            info.parentSequence = place.depth > 1 ? branch.entries[place.depth - 2].sequence : forkSequence[at];
            info.depth = above[at] + place.depth;
        }
        rows.push_back(info);
    }
    order.states.swap(rows);
    order.generation = current.generation();
    order.shape = tree.shape();
    order.made = true;
    return order.states;
}

void TreeAccess::follow(CHistoryUndoManager& self) {
    EntryIndex& current = path(self);
    if (!current.keepsStamps()) {
        current.keepStamps(true);
    }
    std::vector<ICommand*> released;
    Stamp newest = {nullptr, 0, 0};
    const size_t trims = current.takeTrimmed(newest);
    if (trims > 0) {
        trimmed(self, trims, newest, released);
    }
    const size_t pushed = current.takePushed();
    if (!inLine(self)) {
        rebuild(self, released);
    } else if (pushed > 0) {
        // The usual edit: the entries recorded are the newest undo entries, numbered in
        // order. Anything else (one stepped or taken away since) takes a walk.
        const size_t undoCount = current.undoSize();
        size_t from = pushed <= undoCount ? undoCount - pushed : 0;
        for (size_t i = from; i < undoCount; ++i) {
            if (current.at(i).sequence != 0) {
                from = 0;
            }
        }
        for (size_t i = from; i < current.size(); ++i) {
            if (current.at(i).sequence == 0) {
                const Stamp stamp = stamped(self.m_impl->tree, current.at(i).command);
                current.restamp(i, stamp.sequence, stamp.time);
            }
        }
    }
    for (ICommand* command : released) {
        command->Release();
    }
}

// The oldest entries were trimmed: the start of the history is the state the newest of
// them led to, and what forked before it left with them.
void TreeAccess::trimmed(CHistoryUndoManager& self, size_t count, const Stamp& newest,
                         std::vector<ICommand*>& released) {
    BranchTree& tree = self.m_impl->tree;
    const Stamp start = newest.sequence != 0 ? newest : stamped(tree, newest.command);
    tree.setRoot(start.sequence, start.time);
    std::vector<unsigned long long> gone;
    for (Branch& branch : tree.branches()) {
        if (branch.parent == 0 && branch.anchor < count) {
            gone.push_back(branch.id);
        } else if (branch.parent == 0) {
            branch.anchor -= count;
        }
    }
    for (unsigned long long id : gone) {
        erase(self, id, released);
    }
}

// The stacks went another way than the usual edits (a step that failed, an entry that
// left as a no-op, a group's entry made below the redo entries): the stamps kept are
// matched to the entries by command, the others made now, and the forks moved along.
void TreeAccess::rebuild(CHistoryUndoManager& self, std::vector<ICommand*>& released) {
    BranchTree& tree = self.m_impl->tree;
    EntryIndex& old = path(self);
    std::vector<ICommand*> entries;
    entries.reserve(self.m_undoStack.size() + self.m_redoStack.size());
    entries.assign(self.m_undoStack.rbegin(), self.m_undoStack.rend());
    entries.insert(entries.end(), self.m_redoStack.begin(), self.m_redoStack.end());
    std::vector<Stamp> stamps;
    stamps.reserve(entries.size());
    std::vector<size_t> movedTo(old.size(), static_cast<size_t>(-1));
    // In order: an entry kept is found past the last one matched.
    size_t next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t match = next;
        while (match < old.size() && old.at(match).command != entries[i]) {
            ++match;
        }
        if (match < old.size() && old.at(match).sequence != 0) {
            stamps.push_back(old.at(match));
        } else {
            stamps.push_back(stamped(tree, entries[i]));
        }
        if (match < old.size()) {
            movedTo[match] = i;
            next = match + 1;
        }
    }
    // Entries trimmed meanwhile: the start of the history is the state they led to (one
    // never numbered when the index never held them). An entry that left the start
    // otherwise (a failed step) leaves the start where it was.
    // (adopt() forgets them: until then a failure leaves them for the next try.)
    size_t firstKept = 0;
    while (firstKept < old.size() && movedTo[firstKept] == static_cast<size_t>(-1) &&
           old.trimmedUnfollowed(old.at(firstKept).command)) {
        ++firstKept;
    }
    const bool unheld = old.trimmedUnfollowed() > firstKept && firstKept == old.size();
    const bool newStart = firstKept > 0 || unheld;
    const Stamp start = unheld          ? Stamp{old.newestTrimmedUnfollowed(), 0, 0}
                        : firstKept > 0 ? old.at(firstKept - 1)
                                        : Stamp{nullptr, 0, 0};
    if (unheld) {
        ++firstKept;  // every fork from the old path goes
    }
    // What forked before the new start left with the entries before it, as at a trim.
    std::vector<unsigned long long> gone;
    for (const Branch& branch : static_cast<const BranchTree&>(tree).branches()) {
        if (branch.parent == 0 && newStart && branch.anchor < firstKept) {
            gone.push_back(branch.id);
        }
    }
    const Stamp begin = !newStart || start.sequence != 0 ? start : stamped(tree, start.command);
    const size_t oldSize = old.size();
    old.adopt(stamps, self.m_undoStack.size());
    // The path is made; the forks move to it.
    if (newStart) {
        tree.setRoot(begin.sequence, begin.time);
    }
    for (Branch& branch : tree.branches()) {
        if (branch.parent != 0 || branch.anchor == 0 || (newStart && branch.anchor < firstKept)) {
            continue;
        }
        // The fork is the state after the newest entry below it that is still there.
        size_t anchor = 0;
        for (size_t below = std::min(branch.anchor, oldSize); below > 0; --below) {
            if (movedTo[below - 1] != static_cast<size_t>(-1)) {
                anchor = movedTo[below - 1] + 1;
                break;
            }
        }
        branch.anchor = anchor;
        tree.anchoredAt(anchor);
    }
    for (unsigned long long id : gone) {
        erase(self, id, released);
    }
}

void TreeAccess::erase(CHistoryUndoManager& self, unsigned long long id, std::vector<ICommand*>& released) {
    Impl& state = *self.m_impl;
    BranchTree& tree = state.tree;
    if (state.saved.branch() != 0 && tree.holds(id, state.saved.branch())) {
        state.saved.lose();
    }
    std::vector<unsigned long long> doomed(1, id);
    while (!doomed.empty()) {
        const unsigned long long each = doomed.back();
        doomed.pop_back();
        for (size_t i = 0; i < tree.branches().size();) {
            Branch& branch = tree.branches()[i];
            if (branch.parent == each) {
                doomed.push_back(branch.id);
            }
            if (branch.id == each) {
                for (const Stamp& stamp : branch.entries) {
                    released.push_back(stamp.command);
                }
                tree.branches().erase(tree.branches().begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
}

// The entry farthest from the current point in the tree: the newest of the branch
// whose tip is the most steps away (an older branch first among equals).
bool TreeAccess::dropFarthest(CHistoryUndoManager& self, size_t* cost) {
    Impl& state = *self.m_impl;
    BranchTree& tree = state.tree;
    const size_t position = self.m_undoStack.size();
    Branch* farthest = nullptr;
    size_t farthestDistance = 0;
    for (Branch& branch : tree.branches()) {
        // Steps from the current point to the fork, then down the branch.
        size_t distance = branch.entries.size();
        size_t top = branch.anchor;
        for (const Branch* up = &branch; up->parent != 0;) {
            up = tree.find(up->parent);
            if (!up) {
                break;
            }
            distance += top;
            top = up->anchor;
        }
        distance += top > position ? top - position : position - top;
        if (!farthest || distance > farthestDistance) {
            farthest = &branch;
            farthestDistance = distance;
        }
    }
    if (!farthest) {
        return false;
    }
    const Branch* top = farthest;
    while (top->parent != 0 && tree.find(top->parent)) {
        top = tree.find(top->parent);
    }
    const size_t fork = top->anchor;
    ICommand* const command = farthest->entries.back().command;
    if (state.saved.branch() == farthest->id && state.saved.offset() == farthest->entries.size()) {
        state.saved.lose();
    }
    farthest->entries.pop_back();
    farthest->nodes.pop_back();
    if (farthest->entries.empty()) {
        std::vector<ICommand*> none;
        erase(self, farthest->id, none);  // nothing forks from an empty branch
    }
    Impl::record(self, HistoryChangeKind::kBranchDropped, command, fork);
    ++state.revision;  // the tree changed: observers hear of it (not a host's edit)
    if (cost) {
        *cost = Impl::costOf(state, command);
    }
    command->Release();
    return true;
}

bool TreeAccess::travel(CHistoryUndoManager& self, unsigned long long sequence) {
    Impl& state = *self.m_impl;
    // Each round goes to the fork of the branch holding the state and switches to it;
    // a callback on the way may reshape the tree, so the state is looked for afresh.
    for (size_t rounds = state.tree.branches().size() + 2; rounds > 0; --rounds) {
        if (!inLine(self)) {
            return false;
        }
        const std::vector<std::pair<unsigned long long, Place>> all = states(self);
        const auto found = std::lower_bound(all.begin(), all.end(), sequence,
                                            [](const std::pair<unsigned long long, Place>& each,
                                               unsigned long long wanted) { return each.first < wanted; });
        if (found == all.end() || found->first != sequence) {
            return false;
        }
        if (found->second.branch == 0) {
            // (A step that fails on the way may take the state with it.)
            return self.SetIndex(found->second.depth) && inLine(self) &&
                   sequenceAt(self, self.m_undoStack.size()) == sequence;
        }
        const Branch* top = state.tree.find(found->second.branch);
        while (top && top->parent != 0) {
            top = state.tree.find(top->parent);
        }
        if (!top || !self.SetIndex(top->anchor) || !Impl::selectBranch(self, top->id)) {
            return false;
        }
    }
    return false;
}

void TreeAccess::swapRedo(CHistoryUndoManager& self, Branch& left, Branch* chosen) {
    std::vector<Stamp> stamps;
    if (chosen) {
        stamps.swap(chosen->entries);
    }
    try {
        path(self).swapRedo(stamps);
    } catch (...) {
        if (chosen) {
            stamps.swap(chosen->entries);
        }
        throw;
    }
    left.entries.swap(stamps);
    std::list<ICommand*> nodes;
    if (chosen) {
        nodes.swap(chosen->nodes);
    }
    left.nodes.splice(left.nodes.end(), self.m_redoStack);  // the references go with them
    self.m_redoStack.splice(self.m_redoStack.end(), nodes);
}

void CHistoryUndoManager::Impl::followPath(CHistoryUndoManager& self) noexcept {
    if (!self.m_impl->tree.on) {
        return;
    }
    try {
        TreeAccess::follow(self);
    } catch (...) {
        // Out of memory: the stamps are made at the next try, with a later time.
    }
}

void CHistoryUndoManager::Impl::branchRedo(CHistoryUndoManager& self) {
    Impl& state = *self.m_impl;
    BranchTree& tree = state.tree;
    if (!tree.on || self.m_redoStack.empty()) {
        return;
    }
    TreeAccess::follow(self);
    if (!TreeAccess::inLine(self)) {
        return;
    }
    const size_t position = self.m_undoStack.size();
    const size_t count = self.m_redoStack.size();
    // Recorded into a group just opened: the group's entry is the first of the new way.
    const bool groupEntry = !self.m_complexStack.empty() && !self.m_undoStack.empty() &&
                            self.m_undoStack.front() == self.m_complexStack.back();
    const size_t fork = groupEntry ? position - 1 : position;
    Branch branch;
    branch.id = tree.nextId;
    branch.parent = 0;
    branch.anchor = fork;
    tree.roomForOneMore();
    TreeAccess::swapRedo(self, branch, nullptr);
    // Nothing throws from here. The references went with the entries.
    for (const Stamp& stamp : branch.entries) {
        const auto part = state.linkedParts.find(stamp.command);
        if (part != state.linkedParts.end()) {
            part->second->leaveAction();  // a plain entry from here on, as when released
        }
    }
    if (tree.anchorBound > position || (fork != position && tree.anchorBound == position)) {
        for (Branch& other : tree.branches()) {
            if (other.parent == 0 && other.anchor > position) {
                other.parent = branch.id;
                other.anchor -= position;
            } else if (other.parent == 0 && other.anchor == position) {
                other.anchor = fork;
            }
        }
    }
    if (state.saved.index() > static_cast<long long>(position)) {
        state.saved.park(branch.id, position);
    }
    state.costs.redoDiscarded();
    record(self, HistoryChangeKind::kBranched, nullptr, fork, count);
    ++tree.nextId;
    tree.branches().push_back(std::move(branch));
    tree.anchorBound = position;  // what forked further on moved under the new branch
}

bool CHistoryUndoManager::Impl::selectBranch(CHistoryUndoManager& self, unsigned long long id) {
    Impl& state = *self.m_impl;
    BranchTree& tree = state.tree;
    const size_t position = self.m_undoStack.size();
    tree.roomForOneMore();  // before a branch is pointed to
    Branch* chosen = tree.find(id);
    if (!chosen || chosen->parent != 0 || chosen->anchor != position || chosen->entries.empty() ||
        !self.m_complexStack.empty() || !TreeAccess::inLine(self)) {
        return false;
    }
    // Leaving a linked part behind would split its action between two paths.
    for (ICommand* command : self.m_redoStack) {
        const auto part = state.linkedParts.find(command);
        if (part != state.linkedParts.end() && part->second->action && part->second->action->parts.size() > 1) {
            return false;
        }
    }
    return asOneChange(self, [&] {
        const size_t count = self.m_redoStack.size();
        Branch left;
        left.id = tree.nextId;
        left.parent = 0;
        left.anchor = position;
        ICommand* const first = chosen->entries.front().command;
        TreeAccess::swapRedo(self, left, chosen);
        // Nothing throws from here.
        for (Branch& other : tree.branches()) {
            if (other.parent == 0 && other.anchor > position) {
                other.parent = left.id;
                other.anchor -= position;
            }
        }
        for (Branch& other : tree.branches()) {
            if (other.parent == id) {
                other.parent = 0;
                other.anchor += position;
                tree.anchoredAt(other.anchor);
            }
        }
        const bool savedOnChosen = state.saved.branch() == id;
        if (state.saved.index() > static_cast<long long>(position)) {
            state.saved.park(left.id, position);
        }
        if (savedOnChosen) {
            state.saved.unpark(position);
        }
        tree.branches().erase(tree.branches().begin() + (chosen - tree.branches().data()));
        ++tree.nextId;
        if (!left.entries.empty()) {
            tree.branches().push_back(std::move(left));
            tree.anchoredAt(position);
        }
        costsStale(self);
        breakMerge(self);
        record(self, HistoryChangeKind::kBranchSelected, first, position, count);
        return true;
    });
}

void CHistoryUndoManager::Impl::limitBranches(CHistoryUndoManager& self) {
    Impl& state = *self.m_impl;
    if (state.tree.branches().empty()) {
        return;
    }
    if (self.m_undoDepth >= 0) {
        const size_t depth = static_cast<size_t>(self.m_undoDepth);
        while (!state.tree.branches().empty() &&
               self.m_undoStack.size() + self.m_redoStack.size() + state.tree.abandoned() > depth &&
               TreeAccess::dropFarthest(self, nullptr)) {
        }
    }
    if (state.costs.budget() == 0 || state.tree.branches().empty()) {
        return;
    }
    // A report that edits the history ends the count: the next limits count again.
    const detail::EditWatch before(state.edits);
    size_t abandonedCost = 0;
    for (const Branch& branch : state.tree.branches()) {
        for (const Stamp& stamp : branch.entries) {
            abandonedCost += costOf(state, stamp.command);
        }
    }
    if (before.changed()) {
        return;
    }
    while (!state.tree.branches().empty() && totalCost(self) + abandonedCost > state.costs.budget()) {
        const detail::EditWatch dropping(state.edits);
        size_t cost = 0;
        if (!TreeAccess::dropFarthest(self, &cost)) {
            return;
        }
        abandonedCost -= std::min(cost, abandonedCost);
        if (dropping.changed()) {
            return;
        }
    }
}

void CHistoryUndoManager::Impl::dropTree(CHistoryUndoManager& self, bool told) {
    Impl& state = *self.m_impl;
    std::vector<Branch> branches;
    branches.swap(state.tree.branches());
    if (state.saved.branch() != 0) {
        state.saved.lose();
    }
    for (const Branch& branch : branches) {
        for (const Stamp& stamp : branch.entries) {
            if (told) {
                record(self, HistoryChangeKind::kBranchDropped, stamp.command, 0);
            }
        }
    }
    if (!branches.empty()) {
        ++state.revision;  // the tree changed: observers hear of it (not a host's edit)
    }
    // Released once the tree is empty: a destructor may call back.
    for (const Branch& branch : branches) {
        for (const Stamp& stamp : branch.entries) {
            stamp.command->Release();
        }
    }
}

void CHistoryUndoManager::Impl::treeCleared(CHistoryUndoManager& self) {
    BranchTree& tree = self.m_impl->tree;
    if (tree.branches().empty() && self.m_undoStack.empty() && self.m_redoStack.empty()) {
        if (!TreeAccess::inLine(self)) {
            TreeAccess::path(self).keepStamps(tree.on);  // nothing kept names a released entry
        }
        tree.nextSequence = 1;
        tree.setRoot(0, LLONG_MIN);
    }
}

// --- the public members -------------------------------------------------------------

void CHistoryUndoManager::SetBranching(bool on) {
    Impl::asOneChange(*this, [&] {
        if (on != m_impl->tree.on) {
            Impl::record(*this, HistoryChangeKind::kBranchingSet, nullptr, 0, on ? 1 : 0);
        }
        if (!on) {
            m_impl->setBranching(false);
            m_impl->entries.keepStamps(false);
            Impl::dropTree(*this, true);
        } else if (!m_impl->tree.on) {
            m_impl->setBranching(true);
            Impl::followPath(*this);
            ++m_impl->revision;  // the tree's reads have something to say now
        }
        return true;
    });
}

bool CHistoryUndoManager::IsBranching() const { return m_impl->tree.on; }

size_t CHistoryUndoManager::GetBranchCount() const { return TreeAccess::ways(*this, 0, nullptr); }

bool CHistoryUndoManager::GetBranch(size_t index, HistoryBranch* branch) const {
    Way way = {0, nullptr};
    if (!branch || index >= TreeAccess::ways(*this, index, &way)) {
        return false;
    }
    const size_t position = m_undoStack.size();
    const detail::SavedPoint& saved = m_impl->saved;
    HistoryBranch info = {nullptr, nullptr, 0, 0, 0, false, false};
    const Stamp* newest = nullptr;
    Stamp redoNewest = {nullptr, 0, 0};
    if (way.branch) {
        for (const Stamp& stamp : way.branch->entries) {
            if (!newest || stamp.sequence > newest->sequence) {
                newest = &stamp;
            }
        }
        info.first = way.branch->entries.front().command;
        info.length = way.branch->entries.size();
        info.holdsSavedPoint = saved.branch() != 0 && m_impl->tree.holds(way.branch->id, saved.branch());
    } else {
        const EntryIndex& path = m_impl->entries;
        for (size_t i = position; i < path.size(); ++i) {
            if (!newest || path.at(i).sequence > newest->sequence) {
                redoNewest = path.at(i);
                newest = &redoNewest;
            }
        }
        info.first = m_redoStack.front();
        info.length = m_redoStack.size();
        info.isRedoPath = true;
        // Also when it waits on a branch forking from a state of the redo path.
        const detail::BranchTree& tree = m_impl->tree;
        const detail::Branch* top = saved.branch() != 0 ? tree.find(saved.branch()) : nullptr;
        while (top && top->parent != 0) {
            top = tree.find(top->parent);
        }
        info.holdsSavedPoint = saved.index() > static_cast<long long>(position) || (top && top->anchor > position);
    }
    info.newest = newest->command;
    info.newestSequence = newest->sequence;
    info.newestTime = newest->time;
    *branch = info;
    return true;
}

bool CHistoryUndoManager::SelectBranch(size_t index) {
    Way way = {0, nullptr};
    if (index >= TreeAccess::ways(*this, index, &way) || !m_complexStack.empty()) {
        return false;
    }
    return !way.branch || Impl::selectBranch(*this, way.branch->id);
}

size_t CHistoryUndoManager::GetAbandonedCount() const { return m_impl->tree.abandoned(); }

size_t CHistoryUndoManager::GetStateCount() const {
    return m_impl->tree.on && TreeAccess::inLine(*this) ? m_impl->entries.size() + m_impl->tree.abandoned() + 1 : 0;
}

bool CHistoryUndoManager::GetState(size_t index, HistoryState* state) const {
    if (!state || !m_impl->tree.on || !TreeAccess::inLine(*this)) {
        return false;
    }
    const std::vector<HistoryState>& states = TreeAccess::ordered(*this);
    if (index >= states.size()) {
        return false;
    }
    *state = states[index];
    return true;
}

unsigned long long CHistoryUndoManager::GetSequence() const {
    return TreeAccess::inLine(*this) ? TreeAccess::sequenceAt(*this, m_undoStack.size()) : 0;
}

unsigned long long CHistoryUndoManager::GetLatestSequence() const {
    unsigned long long latest = m_impl->tree.rootSequence();
    for (size_t i = 0; TreeAccess::inLine(*this) && i < m_impl->entries.size(); ++i) {
        latest = std::max(latest, m_impl->entries.at(i).sequence);
    }
    for (const Branch& branch : m_impl->tree.branches()) {
        for (const Stamp& stamp : branch.entries) {
            latest = std::max(latest, stamp.sequence);
        }
    }
    return latest;
}

bool CHistoryUndoManager::GoToSequence(unsigned long long sequence) {
    if (!m_complexStack.empty() || !m_impl->tree.on) {
        return false;
    }
    return Impl::asOneChange(*this, [&] { return TreeAccess::travel(*this, sequence); });
}

namespace {

/// The sequence number `count` states before (negative) or after the current one.
template <typename States>
unsigned long long stepped(const States& all, unsigned long long current, long long count) {
    size_t at = 0;
    while (at + 1 < all.size() && all[at].first < current) {
        ++at;
    }
    if (count < 0) {
        const size_t back = static_cast<size_t>(-count);
        return all[back > at ? 0 : at - back].first;
    }
    const size_t ahead = static_cast<size_t>(count);
    return all[ahead >= all.size() - at ? all.size() - 1 : at + ahead].first;
}

/// The sequence number of the newest state made at least `milliseconds` before the
/// current one (the start when none was), or of the oldest made at least that long
/// after it (the newest state when none was); the current one for no time at all.
template <typename States>
unsigned long long steppedBy(const States& all, unsigned long long current, long long milliseconds, bool earlier) {
    long long time = LLONG_MIN;
    for (const auto& each : all) {
        if (each.first == current) {
            time = each.second.time;
        }
    }
    if (milliseconds <= 0) {
        return current;
    }
    if (earlier) {
        unsigned long long target = 0;
        if (time >= LLONG_MIN + milliseconds) {
            const long long before = time - milliseconds;
            for (const auto& each : all) {
                if (each.first < current && each.second.time <= before) {
                    target = each.first;  // the newest such, as the states are in order
                }
            }
        }
        return target;
    }
    for (const auto& each : all) {
        if (each.first > current && each.second.time >= time && each.second.time - time >= milliseconds) {
            return each.first;  // the oldest such
        }
    }
    return all.back().first;
}

}  // namespace

bool CHistoryUndoManager::StepEarlier(size_t count) {
    if (!m_impl->tree.on || !TreeAccess::inLine(*this)) {
        return false;
    }
    const auto all = TreeAccess::states(*this);
    const long long back = count > static_cast<size_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(count);
    return GoToSequence(stepped(all, GetSequence(), -back));
}

bool CHistoryUndoManager::StepLater(size_t count) {
    if (!m_impl->tree.on || !TreeAccess::inLine(*this)) {
        return false;
    }
    const auto all = TreeAccess::states(*this);
    const long long ahead = count > static_cast<size_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(count);
    return GoToSequence(stepped(all, GetSequence(), ahead));
}

bool CHistoryUndoManager::StepEarlierBy(long long milliseconds) {
    if (!m_impl->tree.on || !TreeAccess::inLine(*this)) {
        return false;
    }
    return GoToSequence(steppedBy(TreeAccess::states(*this), GetSequence(), milliseconds, true));
}

bool CHistoryUndoManager::StepLaterBy(long long milliseconds) {
    if (!m_impl->tree.on || !TreeAccess::inLine(*this)) {
        return false;
    }
    return GoToSequence(steppedBy(TreeAccess::states(*this), GetSequence(), milliseconds, false));
}

void CHistoryUndoManager::SetClock(HistoryClock clock, void* context) {
    m_impl->tree.clock = clock;
    m_impl->tree.clockContext = context;
}

bool CHistoryUndoManager::GetStateStamp(size_t position, unsigned long long* sequence, long long* time) const {
    const BranchTree& tree = m_impl->tree;
    const EntryIndex& path = m_impl->entries;
    if (!tree.on || !TreeAccess::inLine(*this) || position > path.size()) {
        return false;
    }
    if (sequence) {
        *sequence = TreeAccess::sequenceAt(*this, position);
    }
    if (time) {
        *time = position == 0 ? tree.rootTime() : path.at(position - 1).time;
    }
    return true;
}

bool CHistoryUndoManager::SetStateStamp(size_t position, unsigned long long sequence, long long time) {
    BranchTree& tree = m_impl->tree;
    EntryIndex& path = m_impl->entries;
    if (!tree.on || !TreeAccess::inLine(*this) || position == 0 || position > path.size()) {
        return false;
    }
    const Stamp stamp = path.at(position - 1);
    // A replay numbers its states as the journal did: the common case needs no search.
    if (stamp.sequence != sequence) {
        if (sequence == tree.rootSequence()) {
            return false;
        }
        for (size_t i = 0; i < path.size(); ++i) {
            if (path.at(i).sequence == sequence) {
                return false;
            }
        }
        for (const Branch& branch : tree.branches()) {
            for (const Stamp& each : branch.entries) {
                if (each.sequence == sequence) {
                    return false;
                }
            }
        }
    }
    path.restamp(position - 1, sequence, time);
    tree.nextSequence = std::max(tree.nextSequence, sequence + 1);
    return true;
}

bool CHistoryUndoManager::GetSavedSequence(unsigned long long* sequence) const {
    const detail::SavedPoint& saved = m_impl->saved;
    BranchTree& tree = m_impl->tree;
    if (!sequence || !tree.on || !TreeAccess::inLine(*this)) {
        return false;
    }
    if (saved.branch() == 0) {
        if (saved.index() < 0 || static_cast<size_t>(saved.index()) > m_impl->entries.size()) {
            return false;
        }
        *sequence = TreeAccess::sequenceAt(*this, static_cast<size_t>(saved.index()));
        return true;
    }
    const Branch* branch = tree.find(saved.branch());
    if (!branch || saved.offset() == 0 || saved.offset() > branch->entries.size()) {
        return false;
    }
    *sequence = branch->entries[saved.offset() - 1].sequence;
    return true;
}

}  // namespace fwk
}  // namespace kest
