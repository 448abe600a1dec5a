// Operations on the managers: executing, complex commands, undo and redo, depth,
// sinks, copies and resets.
#include "run.h"

namespace model {

// Runs one picked command on both sides and compares the results. linkedOpen also calls this to
// fill its parts. Id 0 stands for no command: it skips the cost check but is still passed to both
// sides.
void Run::executeCommand(const Op& op) {
    const size_t slot = op.a % managerCount;
    const Id command = pick(op.b);
    const bool record = (op.c & 1) != 0;
    m_line << "(m" << slot << ", #" << command << (record ? ", record)" : ", no record)");
    if (command != 0 && m_model.actionCost(command) > maxActionCost) {
        return skip("too costly");
    }
    // Only recording is held back here; the same command may still run unrecorded.
    if (record && slot == historySlot && sharedOpenGroup()) {
        return skip("a shared group under a budget");
    }
    Result library = Result::Ok;
    Result expected = Result::Ok;
    // A named local, so that it lasts through the call below; a temporary would end at this line.
    // Slots without a history pass null.
    const Registry::Recording recording(m_registry, isHistory(slot) ? history(slot) : nullptr);
    borrow(command);
    alongside(
        "ExecuteCommand",
        [&] { library = guarded([&] { return manager(slot)->ExecuteCommand(pointer(command), record); }); },
        [&] { expected = m_model.execute(slot, command, record); });
    // Handed back before the results are compared, so that a mismatch does not leave the command
    // borrowed.
    giveBack(command);
    m_line << " -> " << text(expected);
    expectSame("ExecuteCommand", library, expected);
}

void Run::createComplex(const Op& op) {
    const size_t slot = op.a % managerCount;
    // An odd op.b passes null for the out-parameter. Both flags then stay false and the comparison
    // further down holds by itself.
    const bool askOutermost = (op.b & 1) == 0;
    m_line << "(m" << slot << ")";
    // Both limits are tested before the registry is told to expect an id, so a skip leaves no
    // expectation behind.
    if (m_model.manager(slot).complexStack.size() >= maxNest) {
        return skip("deep enough");
    }
    if (m_model.aliveCommands().size() >= maxAlive) {
        return skip("enough commands");
    }
    bool libraryOutermost = false;
    bool modelOutermost = false;
    const Id expected = m_model.nextCommand();
    CBaseCommand* created = nullptr;
    m_registry.expect(expected);
    alongside(
        "CreateComplex",
        [&] { created = manager(slot)->CreateComplex("group", askOutermost ? &libraryOutermost : nullptr); },
        [&] { m_model.createComplex(slot, askOutermost ? &modelOutermost : nullptr); });
    if (!created) {
        created = base(expected);  // a sink threw; it saw the new command first
    }
    const Id got = m_registry.idOf(created);
    m_registry.expect(0);
    m_line << " -> #" << expected << (askOutermost ? (modelOutermost ? " outermost" : " nested") : "");
    if (got != expected) {
        throw Mismatch("CreateComplex returned #" + std::to_string(got) + ", model #" + std::to_string(expected));
    }
    if (libraryOutermost != modelOutermost) {
        throw Mismatch("CreateComplex isOutermost differs");
    }
    created->AddParam(LifeTracker::name, new LifeTracker(m_registry, expected));
}

// op.c holds several choices: bit 0 adds to the parent, bit 1 passes null for the out-parameter,
// bits 2 and 3 pick a group that is already open, and a high half of 15 picks no command. The
// tests run in that order and the first that fits wins, so 244 takes the innermost group if one is
// open, and 0 otherwise.
void Run::openComplex(const Op& op) {
    const size_t slot = op.a % managerCount;
    const bool addToParent = (op.c & 1) != 0;
    const bool askOutermost = (op.c & 2) == 0;
    // A reference to the model's own stack, which changes once the model opens the group; it is
    // read only before that.
    const std::deque<Id>& open = m_model.manager(slot).complexStack;
    Id complex = pick(op.b);
    if ((op.c & 4) && !open.empty()) {
        complex = open.front();  // the innermost: refused
    } else if ((op.c & 8) && open.size() >= 2) {
        // Index 0 is the innermost group, so the pick starts at 1. With three open and op.b 5 it
        // is 1 + 5 % 2, or 2, the outermost. The size test keeps the divisor above zero.
        complex = open[1 + op.b % (open.size() - 1)];  // open further out: alone it opens again
    } else if ((op.c >> 4) == 15) {
        complex = 0;
    }
    m_line << "(m" << slot << ", #" << complex << (addToParent ? ", to parent)" : ", alone)");
    if (open.size() >= maxNest) {
        return skip("deep enough");
    }
    bool libraryOutermost = false;
    bool modelOutermost = false;
    bool library = true;
    bool expected = true;
    alongside(
        "OpenComplexWithCommand",
        [&] {
            library = manager(slot)->OpenComplexWithCommand(base(complex), addToParent,
                                                            askOutermost ? &libraryOutermost : nullptr);
        },
        [&] { expected = m_model.openComplex(slot, complex, addToParent, askOutermost ? &modelOutermost : nullptr); });
    m_line << " -> " << (expected ? "opened" : "refused");
    // No id is checked here, because the command existed before the call. What can differ is the
    // answer and the flag.
    if (library != expected || libraryOutermost != modelOutermost) {
        throw Mismatch("OpenComplexWithCommand result or isOutermost differs");
    }
}

// Runs even with nothing open, so that both sides meet that case. There is no result to compare at
// this point.
void Run::closeComplex(const Op& op) {
    const size_t slot = op.a % managerCount;
    m_line << "(m" << slot << ")";
    alongside(
        "CloseComplex", [&] { manager(slot)->CloseComplex(); }, [&] { m_model.closeComplex(slot); });
}

// Only the front entry is costed, since one step takes one entry. An empty stack is not skipped:
// what both sides answer then is compared too.
void Run::undoOrRedo(const Op& op, bool undo) {
    const size_t slot = undoSlot(op.a);
    m_line << "(m" << slot << ")";
    const std::deque<Id>& stack = undo ? m_model.manager(slot).undoStack : m_model.manager(slot).redoStack;
    if (!stack.empty() && m_model.actionCost(stack.front()) > maxActionCost) {
        return skip("too costly");
    }
    const Result library = guarded([&] { return undo ? undoManager(slot)->Undo() : undoManager(slot)->Redo(); });
    const Result expected = undo ? m_model.undo(slot) : m_model.redo(slot);
    m_line << " -> " << text(expected);
    expectSame(undo ? "Undo" : "Redo", library, expected);
}

void Run::setDepth(const Op& op) {
    static const int depths[] = {-1, 0, 1, 2, 3, 5, -2};
    const size_t slot = undoSlot(op.a);
    // The divisor is the length of the table. For example op.b 10 gives index 3, a depth of 2; two
    // different negative depths are among the choices.
    const int depth = depths[op.b % 7];
    m_line << "(m" << slot << ", " << depth << ")";
    toldGuarded([&] { undoManager(slot)->SetUndoDepth(depth); });
    m_model.setUndoDepth(slot, depth);
}

void Run::clearHistory(const Op& op) {
    const size_t slot = undoSlot(op.a);
    m_line << "(m" << slot << ")";
    toldGuarded([&] { undoManager(slot)->ClearUndoStack(); });
    m_model.clearUndoStack(slot);
}

void Run::sink(const Op& op, bool add) {
    const size_t slot = op.a % managerCount;
    TracedSink& chosen = m_sinks[op.b % sinkCount];
    // The model numbers sinks from 1 while m_sinks starts at 0, so index 0 is s1 on both sides and
    // in the log. Repeated registrations and removals of unregistered sinks are let through.
    const Id id = static_cast<Id>(op.b % sinkCount) + 1;
    m_line << "(m" << slot << ", s" << id << ")";
    if (add) {
        manager(slot)->RegisterSink(&chosen);
        m_model.registerSink(slot, id);
    } else {
        manager(slot)->UnregisterSink(&chosen);
        m_model.unregisterSink(slot, id);
    }
}

// op.c is split in two: the remainder by 4 is the move, and the quotient feeds both the target and
// the call. With 13 the move is 1 and the quotient 3.
void Run::armSink(const Op& op) {
    const size_t armed = op.a % sinkCount;
    const size_t slot = op.b % managerCount;
    const SinkMove move = static_cast<SinkMove>(op.c % 4);
    const size_t target = static_cast<size_t>(op.c / 4) % sinkCount;
    const CallBack call = callOf(static_cast<uint8_t>(op.c / 4), pick(op.b));
    m_line << "(s" << armed + 1 << " of m" << slot;
    if (move == SinkMove::Throw) {
        m_line << " will throw)";
    } else if (move == SinkMove::Call) {
        m_line << " will call " << describe(call) << ")";
    } else {
        m_line << (move == SinkMove::Register ? " will register s" : " will unregister s") << target + 1
               << (move == SinkMove::Register ? " with m" : " from m") << slot << ")";
    }
    // The manager is looked up when the sink acts, not now. A reset or a copy may replace the one
    // in the slot in between, and a stored pointer would then be stale.
    m_sinks[armed].arm(
        move, [this, slot] { return manager(slot); }, &m_sinks[target], call);
    m_model.armSink(static_cast<Id>(armed) + 1, move, slot, static_cast<Id>(target) + 1, call);
}

void Run::copyConstruct(const Op& op) {
    const size_t target = undoSlot(op.a);
    const size_t source = undoSlot(op.b);
    m_line << "(m" << target << " = copy of m" << source << ")";
    if (!copyable(target, source)) {
        return skip("not copyable");
    }
    // Open groups are ruled out by the model's state before anything is destroyed or copied, so a
    // skip changes neither side.
    if (!m_model.manager(source).complexStack.empty()) {
        return skip("source has complex commands open");
    }
    if (target == historySlot) {
        // The copy takes references of its own before the original lets go of its
        // own: to the model, nothing changes but the merge run, which a copy starts afresh.
        // The original leaves its group and its linked actions; the copy holds their
        // parts as plain entries.
        dropScopesOf(target);  // they hold the original
        std::unique_ptr<ReadableHistoryManager> copy(new ReadableHistoryManager(*m_history));
        // After the swap `copy` holds the original, so the reset on the next line destroys that
        // one and leaves the new manager in the slot.
        m_history.swap(copy);
        copy.reset();
        m_shadow.following = false;
        // The model's history stays where it is and is only adjusted for what a copy does not
        // carry over, unlike the path below, where the model copies the manager too.
        m_model.breakMerge(historySlot);
        m_model.keepCurrentPath(historySlot);
        m_model.forgetManager(target);
        return;
    }
    destroy(target);
    // The undo managers sit one place below their slot number, so slot 1 is m_undo[0].
    m_undo[target - 1].reset(new ReadableUndoManager(*m_undo[source - 1]));
    m_model.copyConstruct(target, source);
}

void Run::copyAssign(const Op& op) {
    const size_t target = undoSlot(op.a);
    const size_t source = undoSlot(op.b);
    m_line << "(m" << target << " = m" << source << ")";
    // The first test lets through only pairs where both or neither are the first history slot; the
    // second manager takes no part in assignments.
    if ((target == historySlot) != (source == historySlot) || target == secondHistorySlot ||
        source == secondHistorySlot) {
        return skip("not copyable");
    }
    if (!m_model.manager(source).complexStack.empty() || !m_model.manager(target).complexStack.empty()) {
        return skip("complex commands open");
    }
    // Here target and source are both the history slot, so this is a self-assignment. The undo
    // managers get one too whenever both operands name the same slot.
    if (target == historySlot) {
        ReadableHistoryManager& assigned = *m_history;
        assigned = *m_history;
    } else {
        ReadableUndoManager& assigned = *m_undo[target - 1];
        assigned = *m_undo[source - 1];
    }
    m_model.copyAssign(target, source);
}

void Run::resetManager(const Op& op) {
    const size_t slot = op.a % managerCount;
    m_line << "(m" << slot << ")";
    // The old manager goes before the new one is made, so the two do not exist side by side.
    destroy(slot);
    if (slot == 0) {
        m_plain.reset(new ReadableManager);
    } else if (slot == historySlot) {
        m_history.reset(new ReadableHistoryManager);
        // The new manager does not know the shadow, and clearing this lets changeObserver register
        // it again.
        m_shadow.following = false;
    } else if (slot == secondHistorySlot) {
        m_history2.reset(new ReadableHistoryManager);
    } else {
        m_undo[slot - 1].reset(new ReadableUndoManager);
    }
    m_model.createManager(slot);
}

// These give each operation a method taking just an Op, while the shared bodies keep both
// directions of a pair checked in the same way.
void Run::undo(const Op& op) { undoOrRedo(op, true); }
void Run::redo(const Op& op) { undoOrRedo(op, false); }
void Run::registerSink(const Op& op) { sink(op, true); }
void Run::unregisterSink(const Op& op) { sink(op, false); }

}  // namespace model
