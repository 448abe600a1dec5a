// The tree of a branching history manager, kept by the documented rules: what a
// recording abandons, what a switch and a time step do, and what the limits drop.
#include "model.h"

#include <algorithm>
#include <stdexcept>

namespace model {

// Positions run from the start state upwards: 0 is the start, then come the undo states from
// oldest to newest, then the redo states. undoStates has its newest at the front, so with two undo
// states position 1 reads undoStates[1], position 2 undoStates[0] and position 3 redoStates[0]. A
// position past the last redo state throws from `at`.
unsigned long long Model::stateAt(const ManagerState& manager, size_t position) const {
    const size_t undo = manager.undoStates.size();
    if (position == 0) {
        return manager.startSequence;
    }
    return position <= undo ? manager.undoStates[undo - position] : manager.redoStates.at(position - undo - 1);
}

// The newest undo state sits at the position equal to their number; with no undo states that is
// position 0, the start.
unsigned long long Model::currentState(const ManagerState& manager) const {
    return stateAt(manager, manager.undoStates.size());
}

// Counts the parent links up to a state that has none. The start has no parent and gets 0, but so
// does a sequence the tree does not hold; inTree tells the two apart.
size_t Model::depthOf(const ManagerState& manager, unsigned long long sequence) const {
    size_t depth = 0;
    for (auto parent = manager.parentOf.find(sequence); parent != manager.parentOf.end();
         parent = manager.parentOf.find(parent->second)) {
        ++depth;
    }
    return depth;
}

bool Model::inTree(const ManagerState& manager, unsigned long long sequence) const {
    return sequence == manager.startSequence || manager.parentOf.count(sequence) != 0;
}

// Gives a state to the entry just put in at `at` of the undo stack, where 0 is the newest. The
// entry has to be on undoStack already while undoStates still lacks its state; the two line up
// again after the insert.
void Model::newState(size_t index, size_t at) {
    ManagerState& manager = m_managers.at(index);
    if (!manager.history) {
        return;
    }
    ++manager.records;
    const unsigned long long sequence = manager.branching ? manager.nextSequence++ : manager.nextUnnumbered++;
    // Read before the insert, while undoStates[at] is still the next older state. With undoStates
    // {3, 2, 1} and `at` 1, the new state 4 gets parent 2, the states become {3, 4, 2, 1} and 3 is
    // then hung under 4.
    const unsigned long long below = at < manager.undoStates.size() ? manager.undoStates[at] : manager.startSequence;
    manager.undoStates.insert(manager.undoStates.begin() + static_cast<std::ptrdiff_t>(at), sequence);
    manager.parentOf[sequence] = below;
    manager.entryOf[sequence] = manager.undoStack.at(at);
    if (at > 0) {
        manager.parentOf[manager.undoStates[at - 1]] = sequence;  // went in under an entry a callback made
    }
}

// Writes the parents and entries of the path anew from the two stacks, so that the tree agrees
// with them before it is read. States off the path keep their links.
void Model::chainPath(ManagerState& manager) {
    if (!manager.history) {
        return;
    }
    unsigned long long previous = manager.startSequence;
    const size_t undo = manager.undoStates.size();
    for (size_t position = 0; position < undo && position < manager.undoStack.size(); ++position) {
        const unsigned long long sequence = manager.undoStates[undo - 1 - position];
        manager.parentOf[sequence] = previous;
        manager.entryOf[sequence] = manager.undoStack[manager.undoStack.size() - 1 - position];
        previous = sequence;
    }
    // The bounds take the shorter of states and stack because the two can differ for a while:
    // discardRedo gets here through dropState with the redo states taken out and the redo stack
    // still full.
    for (size_t position = 0; position < manager.redoStates.size() && position < manager.redoStack.size(); ++position) {
        manager.parentOf[manager.redoStates[position]] = previous;
        manager.entryOf[manager.redoStates[position]] = manager.redoStack[position];
        previous = manager.redoStates[position];
    }
}

// Clears the links of abandoned states too and restores only those of the path, so `lines` has to
// be empty beforehand. With start 0, first 1, two undo states and one redo state, undoStates
// becomes {2, 1}, redoStates {3} and nextSequence 4.
void Model::renumberPath(ManagerState& manager, unsigned long long start, unsigned long long first) {
    manager.parentOf.clear();
    manager.entryOf.clear();
    manager.startSequence = start;
    unsigned long long sequence = first;
    const size_t undo = manager.undoStates.size();
    for (size_t position = 0; position < undo; ++position) {
        manager.undoStates[undo - 1 - position] = sequence++;
    }
    for (auto& each : manager.redoStates) {
        each = sequence++;
    }
    manager.nextSequence = sequence;
    chainPath(manager);
}

// Takes one state out of the tree and hands its children to its parent, so that what grew from it
// stays connected to the start. The caller has to take the state off undoStates or redoStates
// itself, or the next chainPath links it again.
void Model::dropState(ManagerState& manager, unsigned long long sequence) {
    chainPath(manager);
    const auto found = manager.parentOf.find(sequence);
    if (found == manager.parentOf.end()) {
        return;
    }
    const unsigned long long parent = found->second;
    for (auto& entry : manager.parentOf) {
        if (entry.second == sequence) {
            entry.second = parent;
        }
    }
    manager.parentOf.erase(sequence);
    manager.entryOf.erase(sequence);
    // 0 stands for no waiting saved state, so the saved point is lost together with its state.
    if (manager.waitingSaved == sequence) {
        manager.waitingSaved = 0;
    }
}

// `firstPosition` is the path position of the first redo state, on the same scale as `clean`. With
// branching the redo path becomes an abandoned line; without it the states are dropped and the
// entries released.
void Model::discardRedo(size_t index, long long firstPosition) {
    ManagerState& manager = m_managers.at(index);
    if (!manager.history) {
        releaseAll(manager.redoStack);
        return;
    }
    // Leaving here keeps an empty line out of `lines`, whose readers take front() and back()
    // unchecked.
    if (manager.redoStack.empty()) {
        return;
    }
    if (manager.branching) {
        // The branch forks where the redo path began; one opened after an undo, before
        // the open group's own entry.
        const unsigned long long first = manager.redoStates.front();
        if (!manager.complexStack.empty() && !manager.undoStack.empty() &&
            manager.undoStack.front() == manager.complexStack.back() &&
            manager.parentOf.at(first) == manager.undoStates.front()) {
            // Say the path ends at state 1 with redo state 2, and a group is opened as state 3. If
            // 2 is linked to 3 by now, it goes back under 1, the parent of 3.
            manager.parentOf[first] = manager.parentOf.at(manager.undoStates.front());
        }
        if (manager.clean >= firstPosition &&
            manager.clean < firstPosition + static_cast<long long>(manager.redoStack.size())) {
            // The saved state leaves the path, so it is remembered by number and no longer by
            // position: with firstPosition 3, two redo states and clean 4, it is redoStates[1].
            manager.waitingSaved = manager.redoStates[static_cast<size_t>(manager.clean - firstPosition)];
        }
        for (Id entry : manager.redoStack) {
            const auto part = m_partManager.find(entry);
            if (part != m_partManager.end() && part->second == index) {
                leaveAction(entry);  // an abandoned part is a plain entry
            }
        }
        manager.lines.emplace_back(manager.redoStates.begin(), manager.redoStates.end());
        manager.redoStates.clear();
        manager.redoStack.clear();  // the branch's states keep the references
        return;
    }
    std::deque<unsigned long long> states;
    // Swapped out first because dropState calls chainPath, which would link states still in
    // redoStates again after they were dropped.
    states.swap(manager.redoStates);
    for (unsigned long long sequence : states) {
        dropState(manager, sequence);
    }
    releaseAll(manager.redoStack);
}

// Removes one abandoned leaf, the one most steps away from the current state, and answers false
// when there is none. Only the last states of `lines` are candidates, so the current path is not
// shortened here.
bool Model::dropFarthest(size_t index) {
    ManagerState& manager = m_managers.at(index);
    chainPath(manager);
    std::map<unsigned long long, size_t> ancestors;  // of the current state, with their depths
    const unsigned long long current = currentState(manager);
    for (unsigned long long at = current;;) {
        ancestors[at] = depthOf(manager, at);
        const auto parent = manager.parentOf.find(at);
        if (parent == manager.parentOf.end()) {
            break;
        }
        at = parent->second;
    }
    // Steps from the state up to the first ancestor it shares with the current state, plus those
    // from there to the current state. With the current state at depth 5, the fork at depth 3 and
    // a tip two steps beyond the fork, that is 2 + 5 - 3 = 4.
    const auto distance = [&](unsigned long long sequence) {
        size_t up = 0;
        unsigned long long at = sequence;
        while (!ancestors.count(at)) {
            at = manager.parentOf.at(at);
            ++up;
        }
        return up + ancestors.at(current) - ancestors.at(at);
    };
    size_t chosen = manager.lines.size();
    size_t farthest = 0;
    unsigned long long chosenSequence = 0;
    for (size_t line = 0; line < manager.lines.size(); ++line) {
        const unsigned long long tip = manager.lines[line].back();
        bool leaf = true;
        for (const auto& entry : manager.parentOf) {
            // Another line may fork from this tip, and dropping the tip would leave that line
            // without its parent.
            leaf = leaf && entry.second != tip;
        }
        if (!leaf) {
            continue;
        }
        const size_t steps = distance(tip);
        // Equal distances go to the lower number, so the choice does not depend on the order of
        // `lines`.
        if (chosen == manager.lines.size() || steps > farthest || (steps == farthest && tip < chosenSequence)) {
            chosen = line;
            farthest = steps;
            chosenSequence = tip;
        }
    }
    if (chosen == manager.lines.size()) {
        return false;
    }
    manager.lines[chosen].pop_back();
    if (manager.lines[chosen].empty()) {
        manager.lines.erase(manager.lines.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    // Looked up before the erase; the entry is released only when neither the lines nor the maps
    // name its state.
    const Id entry = manager.entryOf.at(chosenSequence);
    manager.parentOf.erase(chosenSequence);
    manager.entryOf.erase(chosenSequence);
    if (manager.waitingSaved == chosenSequence) {
        manager.waitingSaved = 0;
    }
    ++manager.revision;  // told as a change of the history
    release(entry);
    return true;
}

// Gives up all branches at once. The entries are gathered while entryOf still has them, and
// released after the lines and maps are settled.
void Model::releaseLines(size_t index) {
    ManagerState& manager = m_managers.at(index);
    std::vector<std::vector<unsigned long long>> lines;
    lines.swap(manager.lines);
    manager.waitingSaved = 0;
    std::vector<Id> entries;
    for (const auto& line : lines) {
        for (unsigned long long sequence : line) {
            entries.push_back(manager.entryOf.at(sequence));
            manager.parentOf.erase(sequence);
            manager.entryOf.erase(sequence);
        }
    }
    for (Id entry : entries) {
        release(entry);
    }
}

// Drops the lines that grow out of `sequence`, directly or through other dropped lines. The state
// itself stays in the maps.
void Model::releaseLinesBelow(size_t index, unsigned long long sequence) {
    ManagerState& manager = m_managers.at(index);
    std::set<unsigned long long> gone{sequence};
    std::vector<bool> dropped(manager.lines.size(), false);
    // Passes repeat because a line may be stored before the one it forks from. If {7} forks from 6
    // and stands before {5, 6}, which grows from the given state 4, the first pass takes {5, 6}
    // and the second takes {7}.
    for (bool more = true; more;) {
        more = false;
        for (size_t line = 0; line < manager.lines.size(); ++line) {
            if (!dropped[line] && gone.count(manager.parentOf.at(manager.lines[line].front()))) {
                dropped[line] = more = true;
                gone.insert(manager.lines[line].begin(), manager.lines[line].end());
            }
        }
    }
    std::vector<Id> entries;
    std::vector<std::vector<unsigned long long>> kept;
    for (size_t line = 0; line < manager.lines.size(); ++line) {
        if (!dropped[line]) {
            kept.push_back(manager.lines[line]);
            continue;
        }
        for (unsigned long long state : manager.lines[line]) {
            entries.push_back(manager.entryOf.at(state));
            manager.parentOf.erase(state);
            manager.entryOf.erase(state);
            if (manager.waitingSaved == state) {
                manager.waitingSaved = 0;
            }
        }
    }
    manager.lines.swap(kept);
    // However many lines went, this counts as one change, and as none when nothing was dropped.
    if (!entries.empty()) {
        ++manager.revision;
    }
    for (Id entry : entries) {
        release(entry);
    }
}

void Model::setBranching(size_t index, bool on) {
    Change change(*this, index);
    ManagerState& manager = m_managers.at(index);
    if (manager.branching == on) {
        return;
    }
    manager.branching = on;
    // Turning branching off keeps the path and its numbers; states recorded from then on draw from
    // nextUnnumbered and leave nextSequence alone.
    if (!on) {
        if (!manager.lines.empty()) {
            ++manager.revision;  // told as a change of the history
        }
        releaseLines(index);
        return;
    }
    ++manager.revision;
    // The path's entries are numbered afresh; the start keeps a number it has.
    const unsigned long long start =
        manager.startSequence >= (1ull << 40) ? manager.nextSequence++ : manager.startSequence;
    // nextSequence is read after the start may have taken a number from it: if it stood at 7 and
    // the start took 7, the path begins at 8.
    renumberPath(manager, start, manager.nextSequence);
}

// Lists the ways on from the current state: the redo path, if it has entries, and the lines whose
// first state has the current one as parent. switchTo and selectBranch take an index into this
// list as `way`.
std::vector<Way> Model::ways(size_t index) const {
    const ManagerState& manager = m_managers.at(index);
    std::vector<Way> out;
    if (!manager.branching) {
        return out;
    }
    unsigned long long saved = 0;
    const bool hasSaved = savedSequence(index, &saved);
    // Climbs from the saved state towards the start. A branch also holds the saved state when that
    // lies on another line forking from further along the branch.
    const auto holds = [&](unsigned long long first) {
        if (!hasSaved) {
            return false;
        }
        for (unsigned long long at = saved;;) {
            if (at == first) {
                return true;
            }
            const auto parent = manager.parentOf.find(at);
            if (parent == manager.parentOf.end()) {
                return false;
            }
            at = parent->second;
        }
    };
    const auto describe = [&](const auto& chain, bool redoPath) {
        Way way;
        way.firstSequence = chain.front();
        way.first = manager.entryOf.at(chain.front());
        // The highest number need not be last in the chain, because newState can put an entry in
        // below a newer one: in {5, 9, 6} the newest is 9.
        way.newestSequence = *std::max_element(chain.begin(), chain.end());
        way.newest = manager.entryOf.at(way.newestSequence);
        way.length = chain.size();
        way.isRedoPath = redoPath;
        way.holdsSaved = holds(chain.front());
        out.push_back(way);
    };
    const unsigned long long current = currentState(manager);
    if (!manager.redoStates.empty()) {
        describe(manager.redoStates, true);
        // A saved point past the end (left by a trim during a step's action) still counts.
        out.back().holdsSaved =
            out.back().holdsSaved || manager.clean > static_cast<long long>(manager.undoStack.size());
    }
    for (const auto& line : manager.lines) {
        if (manager.parentOf.at(line.front()) == current) {
            describe(line, false);
        }
    }
    // Sorting by number makes an index independent of how the lines are stored. The redo path can
    // land anywhere in the list, hence the isRedoPath mark.
    std::sort(out.begin(), out.end(),
              [](const Way& left, const Way& right) { return left.firstSequence < right.firstSequence; });
    return out;
}

// The whole tree in the order of its numbers, or nothing without branching. The start is added
// separately, as parentOf has no key for it, and gets parent 0, command 0 and depth 0.
std::vector<TreeState> Model::treeStates(size_t index) const {
    const ManagerState& manager = m_managers.at(index);
    std::vector<TreeState> out;
    if (!manager.branching) {
        return out;
    }
    std::set<unsigned long long> path(manager.undoStates.begin(), manager.undoStates.end());
    path.insert(manager.redoStates.begin(), manager.redoStates.end());
    path.insert(manager.startSequence);
    const unsigned long long current = currentState(manager);
    std::vector<unsigned long long> sequences{manager.startSequence};
    for (const auto& entry : manager.parentOf) {
        sequences.push_back(entry.first);
    }
    std::sort(sequences.begin(), sequences.end());
    for (unsigned long long sequence : sequences) {
        TreeState state;
        state.sequence = sequence;
        const auto parent = manager.parentOf.find(sequence);
        state.parent = parent == manager.parentOf.end() ? 0 : parent->second;
        state.command = parent == manager.parentOf.end() ? 0 : manager.entryOf.at(sequence);
        state.depth = depthOf(manager, sequence);
        state.onPath = path.count(sequence) != 0;
        state.isCurrent = sequence == current;
        out.push_back(state);
    }
    return out;
}

// 0 is the answer without branching, but restartNumbers also gives the start the number 0, so the
// value alone does not tell the cases apart.
unsigned long long Model::currentSequence(size_t index) const {
    const ManagerState& manager = m_managers.at(index);
    return manager.branching ? currentState(manager) : 0;
}

// A rank past the end gives a number one above the highest in the tree, which goToSequence
// refuses.
unsigned long long Model::nthState(size_t index, size_t rank) const {
    const std::vector<TreeState> states = treeStates(index);
    if (rank < states.size()) {
        return states[rank].sequence;
    }
    return states.empty() ? 0 : states.back().sequence + 1;
}

size_t Model::abandonedCount(size_t index) const {
    size_t count = 0;
    for (const auto& line : m_managers.at(index).lines) {
        count += line.size();
    }
    return count;
}

// A saved position on the path wins over waitingSaved. With two undo states, one redo state and
// clean 3, the answer is redoStates[0]. `sequence` is written only when the result is true.
bool Model::savedSequence(size_t index, unsigned long long* sequence) const {
    const ManagerState& manager = m_managers.at(index);
    if (!manager.branching) {
        return false;
    }
    if (manager.clean >= 0 &&
        static_cast<size_t>(manager.clean) <= manager.undoStack.size() + manager.redoStack.size()) {
        *sequence = stateAt(manager, static_cast<size_t>(manager.clean));
        return true;
    }
    if (manager.waitingSaved != 0) {
        *sequence = manager.waitingSaved;
        return true;
    }
    return false;
}

// Without branching only the counters go back; the path's states keep their numbers until
// setBranching numbers them afresh.
void Model::restartNumbers(ManagerState& manager) {
    if (manager.branching) {
        renumberPath(manager, 0, 1);
    } else {
        manager.startSequence = 0;
        manager.nextSequence = 1;
    }
}

// The lines have to go first, because renumbering empties entryOf, where releaseLines looks up
// what to release.
void Model::keepCurrentPath(size_t index) {
    releaseLines(index);
    restartNumbers(m_managers.at(index));
}

uint64_t Model::treeActionCost(size_t index) const {
    uint64_t cost = 0;
    if (!m_managers.at(index).branching) {
        return 0;  // no tree to read
    }
    for (const auto& entry : m_managers.at(index).entryOf) {
        // Capped after each addition, so the total stays bounded however many entries there are.
        // entryOf covers abandoned entries as well as the path.
        cost = std::min<uint64_t>(cost + actionCost(entry.second), uint64_t(1) << 40);
    }
    return cost;
}

// Makes a branch the redo path and leaves the former redo path behind as a line. References only
// move between the two, so nothing is released. entryOf and parentOf have to be current, which
// selectBranch sees to with chainPath.
Result Model::switchTo(size_t index, size_t way) {
    ManagerState& manager = m_managers.at(index);
    const unsigned long long first = ways(index).at(way).firstSequence;
    const auto line = std::find_if(manager.lines.begin(), manager.lines.end(),
                                   [&](const std::vector<unsigned long long>& each) { return each.front() == first; });
    if (line == manager.lines.end()) {
        return Result::Ok;  // the redo path itself
    }
    // Copied before the erase, which destroys the line's own vector.
    std::vector<unsigned long long> chosen = *line;
    manager.lines.erase(line);
    const long long undo = static_cast<long long>(manager.undoStack.size());
    if (!manager.redoStack.empty()) {
        if (manager.clean > undo) {
            // The position is about to mean another state, so a saved point on the old redo path
            // is turned into a number: with two undo states and clean 4, it is redoStates[1].
            manager.waitingSaved = manager.redoStates.at(static_cast<size_t>(manager.clean - undo - 1));
            manager.clean = -1;
        }
        manager.lines.emplace_back(manager.redoStates.begin(), manager.redoStates.end());
    }
    manager.redoStates.assign(chosen.begin(), chosen.end());
    manager.redoStack.clear();
    for (size_t at = 0; at < chosen.size(); ++at) {
        manager.redoStack.push_back(manager.entryOf.at(chosen[at]));
        if (manager.waitingSaved == chosen[at]) {
            manager.waitingSaved = 0;
            // The reverse for the chosen branch: with two undo states, a saved state at index 1 of
            // the branch gives clean 4.
            manager.clean = undo + 1 + static_cast<long long>(at);
        }
    }
    ++manager.revision;
    ++manager.edits;
    return Result::Ok;
}

// Decides whether the branch may be taken and leaves the exchange to switchTo. A refusal returns
// before any Change is opened, and choosing the redo path itself is accepted.
Result Model::selectBranch(size_t index, size_t way) {
    ManagerState& manager = m_managers.at(index);
    chainPath(manager);
    if (stepsRefused(index) || way >= ways(index).size()) {
        return Result::Fail;
    }
    for (Id entry : manager.redoStack) {
        const auto action = m_partAction.find(entry);
        const auto part = m_partManager.find(entry);
        if (action != m_partAction.end() && part != m_partManager.end() && part->second == index &&
            m_actions.at(action->second).parts.size() > 1 && !ways(index).at(way).isRedoPath) {
            return Result::Fail;  // a part still linked to another document stays on the redo path
        }
    }
    Change change(*this, index);
    return switchTo(index, way);
}

// Each round goes to where the target's branch forks from the current path, as
// SetIndex does (it answers whether the history got there), and switches to it; the
// target is looked for afresh after each switch.
Result Model::goToSequence(size_t index, unsigned long long sequence) {
    if (!m_managers.at(index).branching || stepsRefused(index)) {
        return Result::Fail;
    }
    Change change(*this, index);
    // A round switches at most one line, so the number of lines bounds the search even if the
    // history keeps changing underway; running out of rounds is a failure.
    for (size_t rounds = m_managers.at(index).lines.size() + 2; rounds > 0; --rounds) {
        chainPath(m_managers.at(index));
        const ManagerState& manager = m_managers.at(index);
        // Checked anew each round because the steps of the round before may have changed the
        // manager. A sequence outside the tree would also make the climb below throw.
        if (!manager.exists || !manager.branching || !inTree(manager, sequence) || stepsRefused(index)) {
            return Result::Fail;
        }
        std::vector<unsigned long long> chain{sequence};  // the target and its ancestors
        while (chain.back() != manager.startSequence) {
            chain.push_back(manager.parentOf.at(chain.back()));
        }
        // The deepest of them on the path, and its position.
        const size_t length = manager.undoStates.size() + manager.redoStates.size();
        // Take the path 0, 1, 2, 3, a line {4, 5} forking from 1, and target 5. The chain is {5,
        // 4, 1, 0}, so `at` stops at 2 with fork 1. After the switch to 4 the path is 0, 1, 4, 5,
        // and the next round finds 5 at position 3 with `at` 0.
        size_t at = 0;
        size_t fork = 0;
        for (; at < chain.size(); ++at) {
            bool found = false;
            for (size_t position = 0; position <= length && !found; ++position) {
                if (stateAt(manager, position) == chain[at]) {
                    fork = position;
                    found = true;
                }
            }
            if (found) {
                break;
            }
        }
        const Result reached = setIndex(index, fork);
        if (reached == Result::Throw) {
            return reached;
        }
        if (at == 0) {
            const ManagerState& after = m_managers.at(index);
            // Arrival is judged by the number of the current state as well, since the position
            // reached could hold another state by now.
            return reached == Result::Ok && after.branching && currentState(after) == sequence ? Result::Ok
                                                                                               : Result::Fail;
        }
        if (reached != Result::Ok) {
            return Result::Fail;
        }
        // The ancestor just beyond the fork is off the path while its parent is on it, so it is
        // the first state of a line.
        const unsigned long long next = chain.at(at - 1);
        const std::vector<Way> all = ways(index);
        const auto way =
            std::find_if(all.begin(), all.end(), [&](const Way& each) { return each.firstSequence == next; });
        if (way == all.end() || selectBranch(index, static_cast<size_t>(way - all.begin())) != Result::Ok) {
            return Result::Fail;
        }
    }
    return Result::Fail;
}

// Moves by number and not along the path, so a step can cross into another branch. The target is
// held to the ends: at index 3 of five states, 5 earlier gives index 0 and 4 later gives index 4.
Result Model::stepInOrder(size_t index, bool earlier, size_t count) {
    chainPath(m_managers.at(index));
    const std::vector<TreeState> states = treeStates(index);
    if (states.empty()) {
        return Result::Fail;
    }
    const unsigned long long current = currentSequence(index);
    size_t at = 0;
    while (at < states.size() && states[at].sequence != current) {
        ++at;
    }
    const size_t target = earlier ? (at >= count ? at - count : 0) : std::min(at + count, states.size() - 1);
    return goToSequence(index, states.at(target).sequence);
}

}  // namespace model
