// Operations of a branching history: turning it on and off, switching branches,
// going to a state, and callbacks armed to do so.
#include "run.h"

namespace model {

// Three of four values turn branching on, so trees live long enough to grow. Setting the state it
// already has is allowed.
void Run::setBranching(const Op& op) {
    const bool on = op.a % 4 != 0;
    m_line << (on ? "(on)" : "(off)");
    toldGuarded([&] { m_history->SetBranching(on); });
    m_model.setBranching(historySlot, on);
}

void Run::selectBranch(const Op& op) {
    // One more than the number of ways, so that an index past the last is tried: with two ways it
    // runs from 0 to 2. With none the divisor is 1 and the index 0.
    const size_t index = op.a % (m_model.ways(historySlot).size() + 1);
    m_line << "(" << index << ")";
    const Result library = guarded([&] { return m_history->SelectBranch(index); });
    const Result expected = m_model.selectBranch(historySlot, index);
    m_line << " -> " << text(expected);
    expectSame("SelectBranch", library, expected);
}

// A state by its place in sequence order (one past the last names none).
void Run::goToSequence(const Op& op) {
    const std::vector<TreeState> states = m_model.treeStates(historySlot);
    // With four states the rank runs from 0 to 4, and 4 names no state.
    const size_t rank = op.a % (states.size() + 1);
    m_line << "(the state " << rank << " in order)";
    if (m_model.treeActionCost(historySlot) > maxActionCost) {
        return skip("too costly");
    }
    // Each side turns the rank into its own sequence number. Passing one number to both would go
    // wrong, as the two may number the same state differently.
    const Result library = guarded([&] { return m_history->GoToSequence(nthState(*m_history, rank)); });
    const Result expected = m_model.goToSequence(historySlot, m_model.nthState(historySlot, rank));
    m_line << " -> " << text(expected);
    expectSame("GoToSequence", library, expected);
}

// Takes 0 to 3 steps along the sequence order, so a step of nothing and one beyond the last state
// can both come up. With op.a 6 and an odd op.b it goes two earlier.
void Run::stepInOrder(const Op& op) {
    const bool earlier = (op.b & 1) != 0;
    const size_t count = op.a % 4;
    m_line << (earlier ? "(earlier " : "(later ") << count << ")";
    if (m_model.treeActionCost(historySlot) > maxActionCost) {
        return skip("too costly");
    }
    const Result library =
        guarded([&] { return earlier ? m_history->StepEarlier(count) : m_history->StepLater(count); });
    const Result expected = m_model.stepInOrder(historySlot, earlier, count);
    m_line << " -> " << text(expected);
    expectSame(earlier ? "StepEarlier" : "StepLater", library, expected);
}

// An observer, an action, a destructor or a sink of the history that walks the tree.
void Run::armTreeCall(const Op& op) {
    const CallBack call = treeCallOf(op.c);
    // The remainder picks who makes the call: 0 an observer, 1 a command's do, 2 its undo, 3 its
    // destructor and 4 a sink. The middle three leave the switch and share the code after it.
    switch (op.a % 5) {
    case 0: {
        // The remainder is already spent on the case, so the quotient picks the observer: op.a 15
        // is case 0 with quotient 3.
        const size_t armed = (op.a / 5u) % observerCount;
        m_line << "(o" << armed + 1 << " will call " << describe(call) << ")";
        m_observers[armed].arm(ObserverMove::Call, &m_observers[armed], call);
        m_model.armObserver(static_cast<Id>(armed) + 1, ObserverMove::Call, static_cast<Id>(armed) + 1, call);
        return;
    }
    case 4: {
        const size_t armed = op.b % sinkCount;
        m_line << "(s" << armed + 1 << " of m" << historySlot << " will call " << describe(call) << ")";
        // As in armSink, the manager is looked up at the time of the call, since the one in the
        // slot may have been replaced by then.
        m_sinks[armed].arm(
            SinkMove::Call, [this] { return manager(historySlot); }, &m_sinks[armed], call);
        m_model.armSink(static_cast<Id>(armed) + 1, SinkMove::Call, historySlot, static_cast<Id>(armed) + 1, call);
        return;
    }
    default: break;
    }
    const Id command = pick(op.b);
    const bool destructor = op.a % 5 == 3;
    const bool ofUndo = op.a % 5 == 2;
    m_line << "(#" << command
           << (destructor ? " destroyed"
               : ofUndo   ? ".undo"
                          : ".do")
           << " will call " << describe(call) << ")";
    // Has to come before the cast below. Complex commands are made by the managers and are not
    // TracedCommand objects, so casting one would be undefined behaviour; id 0 has no command to
    // arm.
    if (command == 0 || m_model.command(command).complex) {
        return skip("no host command");
    }
    TracedCommand* traced = static_cast<TracedCommand*>(pointer(command));
    if (destructor) {
        traced->armDestructor(call);
        m_model.armDestructor(command, call);
    } else {
        traced->armAction(ofUndo, call);
        m_model.armAction(command, ofUndo, call);
    }
}

// Nothing is compared here. A difference would show later, when commands merge and the stacks are
// checked.
void Run::setMergeNewest(const Op& op) {
    const bool newest = op.a % 3 != 0;
    m_line << (newest ? "(newest entry)" : "(the run's entry)");
    m_history->SetMergeNewestEntry(newest);
    m_model.setMergeNewest(historySlot, newest);
}

// The shadow follows the history slot's manager from its registration on; a copy or a
// new manager in the slot starts with no change observer.
void Run::changeObserver(const Op& op) {
    const bool on = op.a % 3 != 0;
    m_line << (on ? "(register)" : "(unregister)");
    // Registers only while not following, so the shadow is not added twice. Unregistering has no
    // such test, so removing an observer that was not registered is tried as well.
    if (on && !m_shadow.following) {
        m_history->RegisterChangeObserver(&m_shadow);
        m_shadow.follow(*m_history);
        m_shadow.following = true;
    } else if (!on) {
        m_history->UnregisterChangeObserver(&m_shadow);
        m_shadow.following = false;
    }
}

// The tree's reads. The numbers are compared by their order: a state the library
// makes anew where the model keeps one (a step whose action changed the history)
// numbers the rest apart without breaking the order they promise.
void Run::checkTree() {
    // Compares every read of the tree with the model and throws at the first difference. Commands,
    // depths and flags must match exactly; sequence numbers are turned into ranks first.
    const kest::fwk::CHistoryUndoManager& reader = *m_history;
    const ManagerState& expected = m_model.manager(historySlot);
    if (reader.IsBranching() != expected.branching) {
        throw Mismatch("m3 IsBranching differs");
    }
    if (!expected.branching) {
        // With branching off the counts must all be zero, and the remaining reads are not tried.
        if (reader.GetStateCount() != 0 || reader.GetBranchCount() != 0 || reader.GetAbandonedCount() != 0) {
            throw Mismatch("m3 shows a tree with branching off");
        }
        return;
    }
    const std::vector<TreeState> states = m_model.treeStates(historySlot);
    std::vector<kest::fwk::HistoryState> found;
    kest::fwk::HistoryState each;
    // Reads until GetState refuses an index instead of trusting GetStateCount, so the count can be
    // checked against what was really found.
    for (size_t index = 0; reader.GetState(index, &each); ++index) {
        found.push_back(each);
    }
    std::map<unsigned long long, size_t> libraryRank;
    std::map<unsigned long long, size_t> modelRank;
    for (size_t index = 0; index < found.size(); ++index) {
        // Two states with the same number would share one key, leaving the map smaller than the
        // list; the size test below catches that.
        libraryRank[found[index].sequence] = index;
    }
    for (size_t index = 0; index < states.size(); ++index) {
        modelRank[states[index].sequence] = index;
    }
    // If the library has states 1, 4, 9 and the model 1, 3, 5, then 4 and 3 both have rank 1 and
    // count as equal. A number not in the map gives the largest size_t, so one that is unknown on
    // both sides also compares equal.
    const auto rankOf = [](const std::map<unsigned long long, size_t>& ranks, unsigned long long sequence) {
        const auto at = ranks.find(sequence);
        return at == ranks.end() ? static_cast<size_t>(-1) : at->second;
    };
    // Builds the text only when a mismatch calls it. A state reads as s4<s1:#7*, which is number
    // 4, parent 1, command 7, with the star on the current state.
    const auto tree = [&] {
        std::string out = "; library";
        for (const kest::fwk::HistoryState& state : found) {
            out += " s" + std::to_string(state.sequence) + "<s" + std::to_string(state.parentSequence) + ":#" +
                   std::to_string(m_registry.idOf(state.command)) + (state.isCurrent ? "*" : "");
        }
        out += ", model";
        for (const TreeState& state : states) {
            out += " s" + std::to_string(state.sequence) + "<s" + std::to_string(state.parent) + ":#" +
                   std::to_string(state.command) + (state.isCurrent ? "*" : "");
        }
        return out;
    };
    // The sizes are compared first, and the chain stops at the first difference, so found.back()
    // is read only when the library gave as many states as the model. The latest number is held
    // against the library's own last state, because the model's value may differ.
    if (found.size() != states.size() || reader.GetStateCount() != states.size() ||
        libraryRank.size() != found.size() ||
        rankOf(libraryRank, reader.GetSequence()) != rankOf(modelRank, m_model.currentSequence(historySlot)) ||
        reader.GetLatestSequence() != found.back().sequence ||
        reader.GetAbandonedCount() != m_model.abandonedCount(historySlot)) {
        throw Mismatch("m3 at s" + std::to_string(reader.GetSequence()) + " of " +
                       std::to_string(reader.GetLatestSequence()) + ", " + std::to_string(reader.GetStateCount()) +
                       " states, " + std::to_string(reader.GetAbandonedCount()) + " abandoned; model at s" +
                       std::to_string(m_model.currentSequence(historySlot)) + ", " + std::to_string(states.size()) +
                       ", " + std::to_string(m_model.abandonedCount(historySlot)) + tree());
    }
    for (size_t index = 0; index < states.size(); ++index) {
        const kest::fwk::HistoryState& state = found[index];
        const TreeState& want = states[index];
        // The start state has no parent, so that field is left out for it; the others are compared
        // for every state.
        const bool start = index == 0;
        if ((!start && rankOf(libraryRank, state.parentSequence) != rankOf(modelRank, want.parent)) ||
            m_registry.idOf(state.command) != want.command || state.depth != want.depth ||
            state.onCurrentPath != want.onPath || state.isCurrent != want.isCurrent) {
            throw Mismatch("m3 GetState(" + std::to_string(index) + ") differs" + tree());
        }
    }
    const std::vector<Way> ways = m_model.ways(historySlot);
    if (reader.GetBranchCount() != ways.size()) {
        throw Mismatch("m3 GetBranchCount: library " + std::to_string(reader.GetBranchCount()) + ", model " +
                       std::to_string(ways.size()) + tree());
    }
    // A refused GetBranch ends the chain at once, so the fields of `branch` are compared only
    // after it was filled. The newest state goes by rank, everything else by value.
    for (size_t index = 0; index < ways.size(); ++index) {
        kest::fwk::HistoryBranch branch;
        const Way& want = ways[index];
        if (!reader.GetBranch(index, &branch) || m_registry.idOf(branch.first) != want.first ||
            m_registry.idOf(branch.newest) != want.newest ||
            rankOf(libraryRank, branch.newestSequence) != rankOf(modelRank, want.newestSequence) ||
            branch.length != want.length || branch.isRedoPath != want.isRedoPath ||
            branch.holdsSavedPoint != want.holdsSaved) {
            throw Mismatch("m3 GetBranch(" + std::to_string(index) + ") differs: library #" +
                           std::to_string(m_registry.idOf(branch.first)) + "..#" +
                           std::to_string(m_registry.idOf(branch.newest)) + " s" +
                           std::to_string(branch.newestSequence) + " x" + std::to_string(branch.length) +
                           (branch.isRedoPath ? " redo" : "") + (branch.holdsSavedPoint ? " saved" : "") + ", model #" +
                           std::to_string(want.first) + "..#" + std::to_string(want.newest) + " s" +
                           std::to_string(want.newestSequence) + " x" + std::to_string(want.length) +
                           (want.isRedoPath ? " redo" : "") + (want.holdsSaved ? " saved" : "") + "; saved " +
                           std::to_string(reader.GetCleanIndex()) + tree());
        }
    }
    unsigned long long saved = 0;
    unsigned long long savedWanted = 0;
    const bool hasSaved = reader.GetSavedSequence(&saved);
    // The model is asked first in either case, which fills savedWanted before its rank is taken.
    // The ranks matter only if both sides have a saved state.
    if (hasSaved != m_model.savedSequence(historySlot, &savedWanted) ||
        (hasSaved && rankOf(libraryRank, saved) != rankOf(modelRank, savedWanted))) {
        throw Mismatch("m3 GetSavedSequence differs" + tree());
    }
    // Position 0 is the start, then come the undo states from oldest to newest, then the redo
    // states. Both deques keep the nearest state in front, so the undo index runs backwards: with
    // three undo and two redo states, position 1 is undoStates[2], 3 is undoStates[0], 4 is
    // redoStates[0] and 5 is redoStates[1].
    const size_t undo = expected.undoStates.size();
    for (size_t position = 0; position <= undo + expected.redoStates.size(); ++position) {
        const unsigned long long want = position == 0      ? expected.startSequence
                                        : position <= undo ? expected.undoStates[undo - position]
                                                           : expected.redoStates[position - undo - 1];
        unsigned long long sequence = 0;
        long long time = 0;
        // The time is fetched but not compared; only the sequence has a counterpart here.
        if (!reader.GetStateStamp(position, &sequence, &time) ||
            rankOf(libraryRank, sequence) != rankOf(modelRank, want)) {
            throw Mismatch("m3 GetStateStamp(" + std::to_string(position) + ") differs" + tree());
        }
    }
}

}  // namespace model
