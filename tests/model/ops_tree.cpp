// Operations of a branching history: turning it on and off, switching branches,
// going to a state, and callbacks armed to do so.
#include "run.h"

namespace model {

void Run::setBranching(const Op& op) {
    const bool on = op.a % 4 != 0;
    m_line << (on ? "(on)" : "(off)");
    toldGuarded([&] { m_history->SetBranching(on); });
    m_model.setBranching(historySlot, on);
}

void Run::selectBranch(const Op& op) {
    const size_t index = op.a % (m_model.ways(historySlot).size() + 1);
    m_line << "(" << index << ")";
    const Result library = guarded([&] { return m_history->SelectBranch(index); });
    const Result expected = m_model.selectBranch(historySlot, index);
    m_line << " -> " << text(expected);
    expectSame("SelectBranch", library, expected);
}

void Run::goToSequence(const Op& op) {
    const std::vector<TreeState> states = m_model.treeStates(historySlot);
    const unsigned long long sequence = op.a % ((states.empty() ? 0 : states.back().sequence) + 2);
    m_line << "(" << sequence << ")";
    if (m_model.treeActionCost(historySlot) > maxActionCost) {
        return skip("too costly");
    }
    const Result library = guarded([&] { return m_history->GoToSequence(sequence); });
    const Result expected = m_model.goToSequence(historySlot, sequence);
    m_line << " -> " << text(expected);
    expectSame("GoToSequence", library, expected);
}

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
    switch (op.a % 5) {
    case 0: {
        const size_t armed = (op.a / 5u) % observerCount;
        m_line << "(o" << armed + 1 << " will call " << describe(call) << ")";
        m_observers[armed].arm(ObserverMove::Call, &m_observers[armed], call);
        m_model.armObserver(static_cast<Id>(armed) + 1, ObserverMove::Call, static_cast<Id>(armed) + 1, call);
        return;
    }
    case 4: {
        const size_t armed = op.b % sinkCount;
        m_line << "(s" << armed + 1 << " of m" << historySlot << " will call " << describe(call) << ")";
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
    m_line << "(#" << command << (destructor ? " destroyed" : ofUndo ? ".undo" : ".do") << " will call "
           << describe(call) << ")";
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

void Run::setMergeNewest(const Op&) { skip("not modelled yet"); }

void Run::changeObserver(const Op&) { skip("not modelled yet"); }

// The tree's reads.
void Run::checkTree() {
    const kest::fwk::CHistoryUndoManager& reader = *m_history;
    const ManagerState& expected = m_model.manager(historySlot);
    if (reader.IsBranching() != expected.branching) {
        throw Mismatch("m3 IsBranching differs");
    }
    if (!expected.branching) {
        if (reader.GetStateCount() != 0 || reader.GetBranchCount() != 0 || reader.GetAbandonedCount() != 0) {
            throw Mismatch("m3 shows a tree with branching off");
        }
        return;
    }
    const std::vector<TreeState> states = m_model.treeStates(historySlot);
    const auto tree = [&] {
        std::string out = "; library";
        kest::fwk::HistoryState state;
        for (size_t index = 0; reader.GetState(index, &state); ++index) {
            out += " s" + std::to_string(state.sequence) + "<s" + std::to_string(state.parentSequence) + ":#" +
                   std::to_string(m_registry.idOf(state.command)) + (state.isCurrent ? "*" : "");
        }
        out += ", model";
        for (const TreeState& each : states) {
            out += " s" + std::to_string(each.sequence) + "<s" + std::to_string(each.parent) + ":#" +
                   std::to_string(each.command) + (each.isCurrent ? "*" : "");
        }
        return out;
    };
    if (reader.GetSequence() != m_model.currentSequence(historySlot) ||
        reader.GetLatestSequence() != states.back().sequence ||
        reader.GetAbandonedCount() != m_model.abandonedCount(historySlot) || reader.GetStateCount() != states.size()) {
        throw Mismatch("m3 sequence " + std::to_string(reader.GetSequence()) + " of " +
                       std::to_string(reader.GetLatestSequence()) + ", " + std::to_string(reader.GetStateCount()) +
                       " states, " + std::to_string(reader.GetAbandonedCount()) + " abandoned; model " +
                       std::to_string(m_model.currentSequence(historySlot)) + " of " +
                       std::to_string(states.back().sequence) + ", " + std::to_string(states.size()) + ", " +
                       std::to_string(m_model.abandonedCount(historySlot)) + tree());
    }
    for (size_t index = 0; index < states.size(); ++index) {
        kest::fwk::HistoryState state;
        const TreeState& want = states[index];
        if (!reader.GetState(index, &state) || state.sequence != want.sequence ||
            state.parentSequence != want.parent || m_registry.idOf(state.command) != want.command ||
            state.depth != want.depth || state.onCurrentPath != want.onPath || state.isCurrent != want.isCurrent) {
            throw Mismatch("m3 GetState(" + std::to_string(index) + ") differs: model s" +
                           std::to_string(want.sequence) + " from s" + std::to_string(want.parent) + " by #" +
                           std::to_string(want.command) + ", library s" + std::to_string(state.sequence) +
                           " from s" + std::to_string(state.parentSequence) + " by #" +
                           std::to_string(m_registry.idOf(state.command)) + tree());
        }
    }
    const std::vector<Way> ways = m_model.ways(historySlot);
    if (reader.GetBranchCount() != ways.size()) {
        throw Mismatch("m3 GetBranchCount: library " + std::to_string(reader.GetBranchCount()) + ", model " +
                       std::to_string(ways.size()));
    }
    for (size_t index = 0; index < ways.size(); ++index) {
        kest::fwk::HistoryBranch branch;
        const Way& want = ways[index];
        if (!reader.GetBranch(index, &branch) || m_registry.idOf(branch.first) != want.first ||
            m_registry.idOf(branch.newest) != want.newest || branch.newestSequence != want.newestSequence ||
            branch.length != want.length || branch.isRedoPath != want.isRedoPath ||
            branch.holdsSavedPoint != want.holdsSaved) {
            throw Mismatch("m3 GetBranch(" + std::to_string(index) + ") differs");
        }
    }
    unsigned long long saved = 0;
    unsigned long long savedWanted = 0;
    const bool hasSaved = reader.GetSavedSequence(&saved);
    if (hasSaved != m_model.savedSequence(historySlot, &savedWanted) || (hasSaved && saved != savedWanted)) {
        throw Mismatch("m3 GetSavedSequence differs");
    }
    const size_t undo = expected.undoStates.size();
    for (size_t position = 0; position <= undo + expected.redoStates.size(); ++position) {
        const unsigned long long want = position == 0      ? expected.startSequence
                                        : position <= undo ? expected.undoStates[undo - position]
                                                           : expected.redoStates[position - undo - 1];
        unsigned long long sequence = 0;
        long long time = 0;
        if (!reader.GetStateStamp(position, &sequence, &time) || sequence != want) {
            throw Mismatch("m3 GetStateStamp(" + std::to_string(position) + ") differs");
        }
    }
}

}  // namespace model
