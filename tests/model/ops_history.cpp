// Operations of the history toolkit: the clean point, steps and walks, recording,
// observers and group scopes.
#include "run.h"

namespace model {

void Run::setClean(const Op&) {
    toldGuarded([&] { m_history->SetClean(); });
    m_model.setClean(historySlot);
}

void Run::steps(const Op& op, bool undo) {
    // Zero to four steps, which may be more than the stack holds. Both sides then have to agree on
    // how many were really done.
    const size_t count = op.a % 5;
    m_line << "(" << count << ")";
    const ManagerState& state = m_model.manager(historySlot);
    // The front of each stack is the next command to run, so this prices the steps about to be
    // taken. The check comes before either side acts, because skipping after one had moved would
    // leave them apart.
    if (costOfFront(undo ? state.undoStack : state.redoStack, count) > maxActionCost) {
        return skip("too costly");
    }
    size_t libraryDone = 0;
    size_t modelDone = 0;
    // The callback returns true merely to say that the call came back. The number of steps travels
    // through libraryDone, which stays 0 when the call throws, and that is why the counts are not
    // compared after an expected throw.
    const Result library = guarded([&] {
        libraryDone = undo ? m_history->UndoSteps(count) : m_history->RedoSteps(count);
        return true;
    });
    const Result expected = m_model.steps(historySlot, undo, count, &modelDone);
    m_line << " -> " << text(expected);
    if (expected != Result::Throw) {
        m_line << " " << modelDone;
    }
    expectSame(undo ? "UndoSteps" : "RedoSteps", library, expected);
    if (expected != Result::Throw && !m_resultLost && libraryDone != modelDone) {
        throw Mismatch(std::string(undo ? "UndoSteps" : "RedoSteps") + " did " + std::to_string(libraryDone) +
                       ", model " + std::to_string(modelDone));
    }
}

void Run::walkTo(const Op& op, bool undo) {
    const ManagerState& state = m_model.manager(historySlot);
    const std::deque<Id>& stack = undo ? state.undoStack : state.redoStack;
    // Mostly a command in the stack, else any command (most often one that is not).
    const Id command = (op.b & 1) && !stack.empty() ? stack[op.a % stack.size()] : pickOrNull(op.a);
    m_line << "(#" << command << ")";
    const auto found = std::find(stack.begin(), stack.end(), command);
    // Counts the commands from the front up to and including the target: a command at index 2
    // costs three actions. When the target is not in the stack the number means nothing, and the
    // next test ignores it.
    const size_t reach = static_cast<size_t>(found - stack.begin()) + 1;
    if (found != stack.end() && costOfFront(stack, reach) > maxActionCost) {
        return skip("too costly");
    }
    // A target missing from the stack, or null, is still passed to both sides, so their answers to
    // a walk that cannot be made are compared too.
    const Result library =
        guarded([&] { return undo ? m_history->UndoTo(pointer(command)) : m_history->RedoTo(pointer(command)); });
    const Result expected = m_model.walkTo(historySlot, undo, command);
    m_line << " -> " << text(expected);
    expectSame(undo ? "UndoTo" : "RedoTo", library, expected);
}

void Run::recordCommand(const Op& op) {
    const size_t slot = op.a % managerCount;
    const Id command = pickOrNull(op.b);
    m_line << "(m" << slot << ", #" << command << ")";
    if (slot == historySlot && sharedOpenGroup()) {
        return skip("a shared group under a budget");
    }
    Result library = Result::Ok;
    Result expected = Result::Ok;
    const Registry::Recording recording(m_registry, isHistory(slot) ? history(slot) : nullptr);
    // Paired with giveBack below, which comes after both sides have recorded. The recording object
    // declared above lasts to the end of the function and so covers both calls.
    borrow(command);
    alongside(
        "RecordCommand",
        [&] { library = guarded([&] { return kest::fwk::RecordCommand(manager(slot), pointer(command)); }); },
        [&] { expected = m_model.record(slot, command); });
    giveBack(command);
    m_line << " -> " << text(expected);
    expectSame("RecordCommand", library, expected);
}

void Run::setBudget(const Op& op) {
    // A quarter of the op.a values give a budget of 0, and the others give 0 to 15: op.a 5 with
    // op.b 35 gives 3. The small numbers suit the costs of 0 to 7 that scriptCommand hands out.
    const size_t bytes = op.a % 4 == 0 ? 0 : op.b % 16;
    const size_t minimum = op.c % 4;
    m_line << "(" << bytes << ", " << minimum << ")";
    alongside(
        "SetCostBudget", [&] { m_history->SetCostBudget(bytes, minimum); },
        [&] { m_model.setCostBudget(historySlot, bytes, minimum); });
}

void Run::setIndex(const Op& op) {
    const ManagerState& state = m_model.manager(historySlot);
    // A position is the number of commands that stay done, and the range goes one beyond the last
    // valid one. With 3 to undo and 2 to redo it runs from 0 to 6, where 6 is out of range.
    const size_t position = op.a % (state.undoStack.size() + state.redoStack.size() + 2);
    m_line << "(" << position << ")";
    const size_t now = state.undoStack.size();
    // The price is that of the distance from the present position. From 3, going to 1 costs two
    // undos and going to 5 costs two redos. A position out of range has no price and goes to both
    // sides, which must give the same result.
    if (position <= now + state.redoStack.size() &&
        (position < now ? costOfFront(state.undoStack, now - position) : costOfFront(state.redoStack, position - now)) >
            maxActionCost) {
        return skip("too costly");
    }
    const Result library = guarded([&] { return m_history->SetIndex(position); });
    const Result expected = m_model.setIndex(historySlot, position);
    m_line << " -> " << text(expected);
    expectSame("SetIndex", library, expected);
}

void Run::observer(const Op& op, bool add) {
    const size_t index = op.a % observerCount;
    // The model's observer ids start at 1 while the array starts at 0, so index 0 is o1 in the
    // log. Registering an observer twice, or removing one that is not registered, is passed on to
    // both sides.
    const Id id = static_cast<Id>(index) + 1;
    m_line << "(o" << id << ")";
    if (add) {
        m_history->RegisterHistoryObserver(&m_observers[index]);
        m_model.registerObserver(historySlot, id);
    } else {
        m_history->UnregisterHistoryObserver(&m_observers[index]);
        m_model.unregisterObserver(historySlot, id);
    }
}

void Run::armObserver(const Op& op) {
    const size_t armed = op.a % observerCount;
    const size_t target = op.b % observerCount;
    // The remainder of op.c by 4 picks the move and the quotient picks the call: 6 gives move 2
    // and call selector 1. The cast relies on the moves being numbered 0 to 3.
    const ObserverMove move = static_cast<ObserverMove>(op.c % 4);
    const CallBack call = callOf(static_cast<uint8_t>(op.c / 4), pick(op.b));
    m_line << "(o" << armed + 1;
    switch (move) {
    case ObserverMove::Register: m_line << " will register o" << target + 1 << ")"; break;
    case ObserverMove::Unregister: m_line << " will unregister o" << target + 1 << ")"; break;
    case ObserverMove::Throw: m_line << " will throw)"; break;
    case ObserverMove::Call: m_line << " will call " << describe(call) << ")"; break;
    }
    // Target and call are handed over whatever the move is. Both sides get the same values, so the
    // observer acts alike in each when it is told something.
    m_observers[armed].arm(move, &m_observers[target], call);
    m_model.armObserver(static_cast<Id>(armed) + 1, move, static_cast<Id>(target) + 1, call);
}

// A host command whose next action, or whose destructor, calls the history manager.
void Run::armAction(const Op& op) {
    const Id command = pick(op.a);
    const bool ofUndo = (op.b & 1) != 0;
    // The low bit of op.b chose do or undo, and the rest selects the call: 7 arms the undo with
    // selector 3.
    const CallBack call = callOf(static_cast<uint8_t>(op.b / 2), pick(op.c));
    m_line << "(#" << command << (ofUndo ? ".undo" : ".do") << " will call " << describe(call) << ")";
    if (command == 0 || m_model.command(command).complex) {
        return skip("no host command");
    }
    static_cast<TracedCommand*>(pointer(command))->armAction(ofUndo, call);
    m_model.armAction(command, ofUndo, call);
}

void Run::armDestructor(const Op& op) {
    const Id command = pick(op.a);
    const CallBack call = callOf(op.b, pick(op.c));
    m_line << "(#" << command << " destroyed will call " << describe(call) << ")";
    if (command == 0 || m_model.command(command).complex) {
        return skip("no host command");
    }
    // The call waits until the last reference goes, which may happen inside a much later
    // operation. That is why clearChildren first asks whether such a destructor lies below the
    // parent.
    static_cast<TracedCommand*>(pointer(command))->armDestructor(call);
    m_model.armDestructor(command, call);
}

void Run::openScope(const Op& op) {
    const size_t slot = op.a % managerCount;
    m_line << "(m" << slot << ")";
    if (m_scopes.size() >= maxScopes) {
        return skip("enough scopes");
    }
    if (m_model.manager(slot).complexStack.size() >= maxNest) {
        return skip("deep enough");
    }
    if (m_model.aliveCommands().size() >= maxAlive) {
        return skip("enough commands");
    }
    // The library creates the group itself, so no id can be passed in. The id the model will give
    // next is read before the model uses it up, and the registry is told to expect it. The id is
    // checked afterwards and the expectation cleared with 0.
    const Id expected = m_model.nextCommand();
    std::unique_ptr<kest::fwk::ComplexCommandScope> scope;
    m_registry.expect(expected);
    // A sink that throws out of the opening leaves the group open and no scope made.
    alongside(
        "ComplexCommandScope", [&] { scope.reset(new kest::fwk::ComplexCommandScope(manager(slot), "group")); },
        [&] {
            m_model.createComplex(slot, nullptr);
            if (!m_model.observerThrew()) {
                m_model.addRef(expected);  // the scope's own, unless the opening ended in an exception
            }
        });
    // When the opening threw there is no scope to ask, but the group exists all the same and is
    // found by its id. It still gets its tracker below, though no entry in the scope list.
    CBaseCommand* created = scope ? scope->GetComplex() : base(expected);
    const Id got = m_registry.idOf(created);
    m_registry.expect(0);
    m_line << " -> #" << expected << (scope ? " held" : " not held");
    if (got != expected) {
        throw Mismatch("ComplexCommandScope opened #" + std::to_string(got) + ", model #" + std::to_string(expected));
    }
    if (scope && !scope->IsOpen()) {
        throw Mismatch("ComplexCommandScope is not open");
    }
    created->AddParam(LifeTracker::name, new LifeTracker(m_registry, expected));
    if (scope) {
        m_scopes.push_back(Scope{std::move(scope), slot, expected, true});
    }
}

// The scope's Close: a sink that throws out of the close leaves the group open,
// and the scope with it.
void Run::closeScopeNow(Scope& scope, const char* what) {
    // Close is expected to succeed for the innermost open group alone. For another scope it must
    // be refused, and the model is left untouched.
    bool expected = innermost(scope);
    bool library = expected;  // kept when a sink throws out of the close
    alongside(
        what, [&] { library = scope.scope->Close(); },
        [&] {
            if (expected) {
                m_model.closeComplex(scope.slot);
                // Read back from the model rather than set to false, because a close that was cut
                // short leaves the group open. The result follows from it.
                scope.open = stillOpen(scope);
                expected = !scope.open;
            }
        });
    m_line << " -> " << (expected ? "closed" : "refused");
    if (library != expected || scope.scope->IsOpen() != scope.open) {
        throw Mismatch(std::string(what) + " result or IsOpen differs");
    }
}

// A scope being destroyed is no longer the host's to call (the library's side finds
// its handle empty); what the call throws stays in the callback.
void Run::scopeCall(bool cancel, size_t which) {
    // Works on the model alone: this is its half of a scope call made from inside a callback. The
    // early returns stand for calls that have no effect, and they write nothing to the log.
    if (m_scopes.empty()) {
        return;
    }
    Scope& scope = m_scopes[which % m_scopes.size()];
    // The cancelling flag stops a scope from being entered again: a cancel undoes commands, and
    // one of those may call back to the same scope while it is still under way.
    if (!scope.scope || scope.cancelling || !innermost(scope) || m_model.runningBelow(scope.complex)) {
        return;
    }
    // Once set, this stays set whatever later calls do. It records that a callback has reached a
    // scope outside the history manager.
    m_scopeCalledElsewhere = m_scopeCalledElsewhere || scope.slot != historySlot;
    if (!cancel) {
        m_model.closeComplex(scope.slot);  // a sink that throws leaves it open
        scope.open = stillOpen(scope);
        return;
    }
    if (m_model.actionCost(scope.complex) > maxActionCost) {
        return;
    }
    scope.cancelling = true;
    Result cancelled = Result::Throw;
    try {
        cancelled = m_model.cancelComplex(scope.slot, scope.complex);
    } catch (...) {
        // The flag is cleared on this path too before the exception goes on. Left set, it would
        // make later callbacks pass over this scope for good.
        scope.cancelling = false;
        throw;
    }
    scope.cancelling = false;
    // A cancel that ended in a throw leaves the group open. After another result the model is
    // asked, since the close at the end may itself have failed.
    scope.open = cancelled == Result::Throw || stillOpen(scope);
}

void Run::closeScope(const Op& op) {
    if (m_scopes.empty()) {
        return skip("no scope");
    }
    Scope& scope = m_scopes[op.a % m_scopes.size()];
    m_line << "(m" << scope.slot << ", #" << scope.complex << ")";
    closeScopeNow(scope, "ComplexCommandScope::Close");
}

void Run::cancelScope(const Op& op) {
    if (m_scopes.empty()) {
        return skip("no scope");
    }
    Scope& scope = m_scopes[op.a % m_scopes.size()];
    m_line << "(m" << scope.slot << ", #" << scope.complex << ")";
    // Cancelling undoes what the group holds, so it is priced like a walk, and before either side
    // starts.
    if (m_model.actionCost(scope.complex) > maxActionCost) {
        return skip("too costly");
    }
    Result library = Result::Ok;
    // Starts as Fail, which remains the answer when the scope is not the innermost. The model is
    // then left alone while the library still receives the call and has to refuse it.
    Result expected = Result::Fail;
    alongside(
        "ComplexCommandScope::Cancel", [&] { library = guarded([&] { return scope.scope->Cancel(); }); },
        [&] {
            if (!innermost(scope)) {
                return;
            }
            // An undo that throws, or a sink that throws out of the close, leaves it open.
            expected = Result::Ok;
            scope.cancelling = true;
            try {
                expected = m_model.cancelComplex(scope.slot, scope.complex);
            } catch (...) {
                scope.cancelling = false;
                throw;
            }
            scope.cancelling = false;
            scope.open = expected == Result::Throw || stillOpen(scope);
            // The undo can succeed while the close after it does not. The group is then still
            // open, and the caller must see Fail instead of Ok.
            if (scope.open && expected == Result::Ok) {
                expected = Result::Fail;
            }
        });
    m_line << " -> " << text(expected);
    expectSame("ComplexCommandScope::Cancel", library, expected);
    if (scope.scope->IsOpen() != scope.open) {
        throw Mismatch("ComplexCommandScope::IsOpen differs after Cancel");
    }
}

// Destroying a scope closes its group; a sink must not throw out of that destructor,
// so with a throw armed the scope is closed first.
void Run::dropScopeAt(size_t index) {
    Scope& scope = m_scopes[index];
    // Each attempt either closes it or uses up one armed throw (several sinks may be armed).
    while (innermost(scope) && m_model.sinkThrowArmed()) {
        closeScopeNow(scope, "ComplexCommandScope::Close");
    }
    if (innermost(scope)) {
        // The scope's destructor swallows what its close throws.
        const bool observerThrew = m_model.observerThrew();
        // Marked closed before the model closes the group, so that callbacks made during that
        // close already see the scope as closed.
        scope.open = false;
        m_model.closeComplex(scope.slot);
        // The flag goes back to its value from before the close. An exception that ends inside the
        // destructor must not look to the model like one that reached the caller.
        m_model.restoreObserverThrew(observerThrew);
    }
    // Here the library closes its group, matching the model's close above. The release that
    // follows gives back the reference openScope added in the model for the scope itself.
    scope.scope.reset();
    m_model.release(scope.complex);
    // Comes last because scope refers to this very element and is used up to the line before.
    m_scopes.erase(m_scopes.begin() + static_cast<std::ptrdiff_t>(index));
}

void Run::dropScope(const Op& op) {
    if (m_scopes.empty()) {
        return skip("no scope");
    }
    const size_t index = op.a % m_scopes.size();
    m_line << "(m" << m_scopes[index].slot << ", #" << m_scopes[index].complex << ")";
    dropScopeAt(index);
}

void Run::dropScopesOf(size_t slot) {
    // Runs backwards because dropScopeAt erases the entry, which moves just those already visited.
    // It also closes later scopes before earlier ones, so inner groups go before the outer ones
    // around them. With slots 0, 1, 0, dropping slot 0 erases index 2 and then index 0.
    for (size_t index = m_scopes.size(); index-- > 0;) {
        if (m_scopes[index].slot == slot) {
            dropScopeAt(index);
            // The history manager may already be gone when this is called, hence the test before
            // recounting.
            if (slot != historySlot && m_history) {
                recountCosts();
            }
        }
    }
}

void Run::undoSteps(const Op& op) { steps(op, true); }
void Run::redoSteps(const Op& op) { steps(op, false); }
void Run::undoTo(const Op& op) { walkTo(op, true); }
void Run::redoTo(const Op& op) { walkTo(op, false); }
void Run::registerObserver(const Op& op) { observer(op, true); }
void Run::unregisterObserver(const Op& op) { observer(op, false); }

}  // namespace model
