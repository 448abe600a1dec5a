/*
 * Predicts, on plain ids and counters, what the managers do to their commands and in which order a
 * host sees it. Each public call changes a manager's undo and redo stacks, open groups and
 * reference counts, and appends what can be observed to one shared event list, which takeEvents
 * hands over. A Change object brackets each change of a history, and the outermost one tells the
 * observers when it ends. Steps run through linkedStep or plainStep into doAction and undoAction,
 * while recordings go through tryMerge first. Actions, sinks, observers and destructors may hold
 * an armed call that re-enters these methods through perform, so much of the code takes references
 * before such a point and reads the stacks afresh after it.
 */
#include "model.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace model {

// Slot 0 is a dead command, so id 0 can mean "none" and an id is simply the index in m_commands:
// the first command made gets 1. A History manager gets both flags, since a history also keeps
// undo and redo stacks.
Model::Model(const std::vector<ManagerKind>& kinds) : m_commands(1) {
    m_commands[0].alive = false;
    for (ManagerKind kind : kinds) {
        ManagerState manager;
        manager.undo = kind != ManagerKind::Plain;
        manager.history = kind == ManagerKind::History;
        m_managers.push_back(manager);
    }
}

// Takes the sizes, the front entries (0 for an empty stack) and whether a group is open. Two
// states that agree in these compare equal even when deeper entries differ, which is why
// recordings, merges and trims raise the revision themselves.
Model::Snapshot Model::snapshot(size_t index) const {
    const ManagerState& manager = m_managers.at(index);
    return Snapshot{manager.undoStack.size(), manager.redoStack.size(),
                    manager.undoStack.empty() ? 0 : manager.undoStack.front(),
                    manager.redoStack.empty() ? 0 : manager.redoStack.front(), !manager.complexStack.empty()};
}

// The snapshot is taken before anything moves. The calls counter is raised even when nothing
// changes later; plainStep compares it to find out whether an action called into the history. For
// a manager without a history the object has no effect.
Model::Change::Change(Model& model, size_t manager)
    : m_model(model), m_manager(manager), m_before(model.snapshot(manager)) {
    ManagerState& state = m_model.managerState(m_manager);
    if (state.history) {
        ++state.changeDepth;
        ++state.calls;
    }
}

// Changes nest. Each level compares with its own snapshot and may raise the revision, but
// observers are told only when the count returns to 0: three undos inside one steps call give one
// telling. A throwing observer is noted in a flag, so its throw does not leave this destructor as
// an exception.
Model::Change::~Change() {
    ManagerState& state = m_model.managerState(m_manager);
    if (!state.history) {
        return;
    }
    if (m_model.snapshot(m_manager) != m_before) {
        ++state.revision;
    }
    m_model.chainPath(state);
    if (--state.changeDepth == 0) {
        m_model.tellObservers(m_manager);
    }
}

// After each observer (and what it did) the walk goes on above it in the set as it
// is then, while `tell` says so.
template <typename Tell, typename WalkOn>
void Model::walkObservers(size_t index, Tell tell, WalkOn walkOn) {
    const std::set<Id>& observers = m_managers.at(index).observers;
    auto next = observers.begin();
    while (next != observers.end()) {
        const Id observer = *next;
        tell(observer);
        ObserverAction& action = m_observerActions[observer];
        if (action.armed) {
            // Disarmed before it acts, so a call that leads back to this observer does not run the
            // same action twice.
            action.armed = false;
            switch (action.move) {
            case ObserverMove::Register: registerObserver(index, action.target); break;
            case ObserverMove::Unregister: unregisterObserver(index, action.target); break;
            case ObserverMove::Throw: m_toldThrew = true; break;
            case ObserverMove::Call: perform(action.call); break;
            }
        }
        if (!walkOn()) {
            return;
        }
        // Looks up by value because the action may have removed this observer or others. With 1, 2
        // and 3 registered, 1 removing 2 leads on to 3; a 4 added by 3 is still told, while a 1
        // added by 3 is not told in this walk.
        next = observers.upper_bound(observer);
    }
}

// The change, then a flip of IsClean, each to every observer in ascending order. A
// change made while they are told starts the telling over, so that every observer
// ends with the status as it is.
void Model::tellObservers(size_t index) {
    ManagerState& manager = m_managers.at(index);
    if (!manager.exists) {
        return;
    }
    // An observer's call can reach another manager and start a telling there. Saving the flag here
    // and restoring it at the end keeps the two tellings apart; m_observerThrew collects the
    // result of both.
    const bool outerThrew = m_toldThrew;
    m_toldThrew = false;
    // Holds the depth above 0 while observers run, so a change they make does not start a second
    // telling inside this one. It only moves the revision, and the loop below picks that up.
    ++manager.changeDepth;
    // A status carries IsClean too: an observer that changes it meanwhile has the
    // status told again.
    bool retell = manager.revision != manager.toldRevision;
    bool again = true;
    while (again) {
        again = false;
        if (retell) {
            retell = false;
            // Noted before the walk, so that a change made by an observer during it shows up as a
            // difference. With three observers of which the first undoes something, the walk stops
            // after the first and starts again from it with the new status.
            manager.toldRevision = manager.revision;
            const bool cleanTold = isClean(index);
            walkObservers(
                index,
                [&](Id observer) {
                    const bool clean = isClean(index);
                    const size_t bits = (canStep(index, true) ? canUndoBit : 0) |
                                        (canStep(index, false) ? canRedoBit : 0) | (clean ? isCleanBit : 0);
                    const Id nextUndo = manager.undoStack.empty() ? 0 : manager.undoStack.front();
                    const Id nextRedo = manager.redoStack.empty() ? 0 : manager.redoStack.front();
                    m_events.push_back(Event{EventKind::HistoryChanged, observer, nextUndo, nextRedo, bits});
                },
                [&] {
                    retell = again = manager.revision != manager.toldRevision || isClean(index) != cleanTold;
                    return !again;
                });
            if (again) {
                continue;
            }
        }
        const bool clean = isClean(index);
        // Reached once a status walk ran to its end undisturbed, so observers hear of the flip
        // after the status that carries it. toldClean is set before the walk for the same reason
        // as toldRevision.
        if (clean != manager.toldClean) {
            manager.toldClean = clean;
            walkObservers(
                index,
                [&](Id observer) {
                    m_events.push_back(
                        Event{EventKind::CleanChanged, observer, 0, 0, manager.toldClean ? size_t(1) : 0});
                },
                [&] {
                    // A new revision brings back the full status. When just IsClean flipped again,
                    // retell stays false and the next round tells the flip alone.
                    retell = manager.revision != manager.toldRevision;
                    again = retell || isClean(index) != manager.toldClean;
                    return !again;
                });
        }
    }
    --manager.changeDepth;
    if (m_toldThrew) {
        m_observerThrew = true;
    }
    m_toldThrew = outerThrew;
}

// An arming counts for one notification, and a new one replaces an earlier one that has not gone
// off yet.
void Model::armObserver(Id observer, ObserverMove move, Id target, const CallBack& call) {
    m_observerActions[observer] = ObserverAction{true, move, target, call};
}

void Model::armAction(Id command, bool ofUndo, const CallBack& call) {
    (ofUndo ? state(command).undoArmed : state(command).doArmed) = true;
    (ofUndo ? state(command).undoCall : state(command).doCall) = call;
}

void Model::armDestructor(Id command, const CallBack& call) {
    state(command).destructorArmed = true;
    state(command).destructorCall = call;
}

// Carries out an armed call on the first manager that has a history. The call is a copy, so arming
// the same command, sink or observer again while it runs does not alter it. Results are dropped
// and SinkThrew ends here, because the callback that made the call catches it.
void Model::perform(CallBack call) {
    size_t index = 0;
    while (index < m_managers.size() && !m_managers[index].history) {
        ++index;
    }
    // Three cases do nothing at all: there is no history, its manager is already gone, or the call
    // would step with branching on while an action or a sink is running. Observers and destructors
    // outside those may still step.
    if (index == m_managers.size() || !m_managers[index].exists ||
        ((!m_running.empty() || m_inSink > 0) && m_managers[index].branching && stepsThrough(call.call))) {
        return;
    }
    const bool threwBefore = m_observerThrew;
    try {
        switch (call.call) {
        case HostCall::Undo: undo(index); break;
        case HostCall::Redo: redo(index); break;
        case HostCall::Execute:
        case HostCall::Record: {
            // The command may have died, gained children or become the innermost open group since
            // the call was armed. Any of these drops the call without an event.
            const std::deque<Id>& open = m_managers[index].complexStack;
            if (call.command == 0 || !command(call.command).alive || !command(call.command).children.empty() ||
                (!open.empty() && open.front() == call.command)) {
                break;
            }
            // Holds the command over the call. With a depth of 1, for instance, a sink's own
            // recording can push it out again, and without this reference it could be destroyed
            // while still in use. Both ways out give the reference back.
            addRef(call.command);
            try {
                if (call.call == HostCall::Execute) {
                    execute(index, call.command, true);
                } else {
                    record(index, call.command);
                }
            } catch (const SinkThrew&) {
                release(call.command);
                throw;
            }
            release(call.command);
            break;
        }
        case HostCall::Clear: clearUndoStack(index); break;
        case HostCall::SetClean: setClean(index); break;
        case HostCall::SetDepth: setUndoDepth(index, call.depth); break;
        case HostCall::UndoSteps: {
            size_t done = 0;
            steps(index, true, 2, &done);
            break;
        }
        case HostCall::CloseScope:
        case HostCall::CancelScope:
            if (m_scopeCall) {
                m_scopeCall(call.call == HostCall::CancelScope, call.scope);
            }
            break;
        case HostCall::SelectBranch: selectBranch(index, treeArgument(call)); break;
        case HostCall::GoToSequence:
        case HostCall::StepEarlier:
        case HostCall::StepLater:
            // The cost is measured now and not when the call was armed, as the tree may have grown
            // since. Above the limit the call is dropped.
            if (treeActionCost(index) > maxTreeCallCost) {
                break;
            }
            if (call.call == HostCall::GoToSequence) {
                goToSequence(index, nthState(index, treeArgument(call)));
            } else {
                stepInOrder(index, call.call == HostCall::StepEarlier, treeArgument(call));
            }
            break;
        case HostCall::SetBranching: setBranching(index, treeArgument(call) != 0); break;
        }
    } catch (const SinkThrew&) {
    }
    m_observerThrew = threwBefore;  // the callback keeps what its call threw
}

// The clean point is stored as the number of undo entries at the saved state. With clean at 2 and
// three entries the history is one undo away from clean; -1 matches no size, so it means that the
// saved state cannot be reached.
bool Model::isClean(size_t index) const {
    const ManagerState& manager = m_managers.at(index);
    return manager.history && manager.clean == static_cast<long long>(manager.undoStack.size());
}

void Model::setClean(size_t index) {
    Change change(*this, index);
    ManagerState& manager = m_managers.at(index);
    const long long position = static_cast<long long>(manager.undoStack.size());
    // Marking the same position again is no edit. cleanMarks still counts it, which is how
    // plainStep learns that a failing action had marked its state clean.
    if (manager.clean != position) {
        manager.clean = position;
        ++manager.edits;
    }
    manager.waitingSaved = 0;  // a saved point on a branch is no longer the saved one
    ++manager.cleanMarks;
}

bool Model::canStep(size_t index, bool undo) const {
    const ManagerState& manager = m_managers.at(index);
    return !(undo ? manager.undoStack : manager.redoStack).empty() && !stepsRefused(index);
}

// A history refuses to step while a group is open. A manager with undo but no history does step
// then, and cancelComplex has to cope with the result.
bool Model::stepsRefused(size_t index) const {
    const ManagerState& manager = m_managers.at(index);
    return manager.history && !manager.complexStack.empty();
}

// The command would become a child of the innermost open group, so it must not contain that group,
// nor be it. With group 5 open, recording a command 4 that holds 5 is refused, as 5 would then lie
// below itself.
bool Model::closesCycle(size_t index, Id command) const {
    const std::deque<Id>& open = m_managers.at(index).complexStack;
    return command != 0 && !open.empty() && reaches(command, open.front());
}

Id Model::newObserver() { return ++m_lastObserver; }

void Model::registerObserver(size_t manager, Id observer) { m_managers.at(manager).observers.insert(observer); }

void Model::unregisterObserver(size_t manager, Id observer) { m_managers.at(manager).observers.erase(observer); }

bool Model::sinkThrowArmed() const {
    for (const auto& entry : m_sinkActions) {
        if (entry.second.armed && entry.second.move == SinkMove::Throw) {
            return true;
        }
    }
    return false;
}

Id Model::newCommand(Outcome doOutcome, Outcome undoOutcome) {
    CommandState created;
    created.doOutcome = doOutcome;
    created.undoOutcome = undoOutcome;
    m_commands.push_back(created);
    return static_cast<Id>(m_commands.size() - 1);
}

Id Model::newParam() { return ++m_lastParam; }

Id Model::newSink() { return ++m_lastSink; }

void Model::addRef(Id command) { ++state(command).refs; }

// The last release destroys at once and adds the events at that point of the stream. The order of
// release calls throughout this code is therefore part of the prediction: moving one moves the
// Destroyed events that it causes.
void Model::release(Id command) {
    CommandState& released = state(command);
    // Reaching this means the model's own bookkeeping is off by one; it is reported as a logic
    // error and not as a result of the predicted call.
    if (!released.alive || released.refs <= 0) {
        throw std::logic_error("model: release of a command that holds no reference");
    }
    if (--released.refs == 0) {
        destroy(command);
    }
}

// The last reference: parameters go first (ascending names), then the children are
// released first to last.
void Model::destroy(Id command) {
    // A part leaves its action and its manager first.
    leaveAction(command);
    m_partManager.erase(command);
    // Marked dead before its armed call runs, so a call that names this very command is refused by
    // perform. What the call causes lands after the Destroyed event and before the parameters and
    // children go.
    state(command).alive = false;
    m_events.push_back(actionEvent(EventKind::Destroyed, command));
    if (state(command).destructorArmed) {
        state(command).destructorArmed = false;
        perform(state(command).destructorCall);
    }
    std::map<std::string, Id> params;
    // The lists are swapped out before they are walked, so anything that runs during the walk
    // finds the command without parameters or children and nothing is let go twice.
    params.swap(state(command).params);
    for (const auto& entry : params) {
        if (entry.second != 0) {
            m_events.push_back(actionEvent(EventKind::ParamDeleted, entry.second));
        }
    }
    std::vector<Id> children;
    children.swap(state(command).children);
    // A child with other holders survives. One that is listed twice here gives up one reference
    // for each place, so its events come with the second.
    for (Id child : children) {
        if (child != 0) {
            release(child);
        }
    }
}

void Model::setOutcome(Id command, bool ofUndo, Outcome outcome) {
    (ofUndo ? state(command).undoOutcome : state(command).doOutcome) = outcome;
}

// With addRef false the count stays as it is, yet the parent releases the child later: the caller
// hands over one of its own references. A null child is ignored here, unlike in insertChild, which
// stores it as an empty place.
void Model::addChild(Id parent, Id child, bool addRef) {
    if (child == 0) {
        return;
    }
    if (addRef) {
        ++state(child).refs;
    }
    state(parent).children.push_back(child);
}

void Model::insertChild(Id parent, size_t position, Id child, bool addRef) {
    std::vector<Id>& children = state(parent).children;
    // The child goes in front of an existing one, so a position equal to the size is refused as
    // well: nothing can be appended this way, and an empty list stays empty. No reference is taken
    // on a refused call.
    if (position >= children.size()) {
        return;
    }
    if (addRef && child != 0) {
        ++state(child).refs;
    }
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), child);
}

void Model::removeChild(Id parent, Id child) {
    std::vector<Id>& children = state(parent).children;
    // Takes out the first match only. A child listed twice stays in its second place and keeps
    // that place's reference.
    auto entry = std::find(children.begin(), children.end(), child);
    if (entry == children.end()) {
        return;
    }
    children.erase(entry);
    if (child != 0) {
        release(child);
    }
}

void Model::clearChildren(Id parent) {
    std::vector<Id> children;
    children.swap(state(parent).children);
    for (Id child : children) {
        if (child != 0) {
            release(child);
        }
    }
}

// Adding the same parameter under its name again changes nothing. A different one deletes the old
// one first, unless that was null, and takes over the name.
void Model::addParam(Id command, const std::string& name, Id param) {
    std::map<std::string, Id>& params = state(command).params;
    auto entry = params.find(name);
    if (entry == params.end()) {
        params.emplace(name, param);
        return;
    }
    if (entry->second == param) {
        return;
    }
    if (entry->second != 0) {
        m_events.push_back(actionEvent(EventKind::ParamDeleted, entry->second));
    }
    entry->second = param;
}

void Model::clearParams(Id command) {
    std::map<std::string, Id> params;
    params.swap(state(command).params);
    for (const auto& entry : params) {
        if (entry.second != 0) {
            m_events.push_back(actionEvent(EventKind::ParamDeleted, entry.second));
        }
    }
}

// Runs the command's own action, then its children first to last, and stops at the first that does
// not succeed. Children that already ran are not undone here: with 2, 3 and 4 as children and 3
// failing, the events are "#2.do #3.do" and the result is Fail. A group has no action of its own
// and adds no event.
Result Model::doAction(Id command) {
    const bool host = !state(command).complex;
    if (host) {
        m_running.push_back(command);
    }
    // Takes the command off the running list on every way out, early returns included. perform and
    // runningBelow rely on that list.
    struct Leave {
        std::vector<Id>* running;
        ~Leave() {
            if (running) {
                running->pop_back();
            }
        }
    } leave{host ? &m_running : nullptr};
    if (!state(command).complex) {
        // The event comes before the armed call and before the outcome is looked at, so an action
        // that fails or throws still shows that it was run.
        m_events.push_back(actionEvent(EventKind::Do, command));
        if (state(command).doArmed) {
            // Disarmed first: the call may execute this same command again, and that inner run
            // must not repeat the call.
            state(command).doArmed = false;
            perform(state(command).doCall);
        }
        if (state(command).doOutcome != Outcome::Succeed) {
            return state(command).doOutcome == Outcome::Fail ? Result::Fail : Result::Throw;
        }
    }
    // Size and child are read anew in each round, because an action may add or remove children of
    // the group that is running.
    for (size_t position = 0; position < state(command).children.size(); ++position) {
        const Id child = state(command).children[position];
        if (child == 0) {
            continue;
        }
        const Result result = doAction(child);
        if (result != Result::Ok) {
            return result;
        }
    }
    return Result::Ok;
}

// The mirror of doAction for the children, which are undone last to first. The command's own undo
// still comes before them, not after.
Result Model::undoAction(Id command) {
    const bool host = !state(command).complex;
    if (host) {
        m_running.push_back(command);
    }
    struct Leave {
        std::vector<Id>* running;
        ~Leave() {
            if (running) {
                running->pop_back();
            }
        }
    } leave{host ? &m_running : nullptr};
    if (!state(command).complex) {
        m_events.push_back(actionEvent(EventKind::Undo, command));
        if (state(command).undoArmed) {
            state(command).undoArmed = false;
            perform(state(command).undoCall);
        }
        if (state(command).undoOutcome != Outcome::Succeed) {
            return state(command).undoOutcome == Outcome::Fail ? Result::Fail : Result::Throw;
        }
    }
    // The positions present at the start, read afresh: a callback that takes an earlier
    // child out moves the later ones down (as the library reads its list by index).
    for (size_t position = state(command).children.size(); position-- > 0;) {
        // With three children, if undoing the last removes two of them, position 1 no longer
        // exists and is passed over, and the walk goes on at 0.
        if (position >= state(command).children.size() || state(command).children[position] == 0) {
            continue;
        }
        const Result result = undoAction(state(command).children[position]);
        if (result != Result::Ok) {
            return result;
        }
    }
    return Result::Ok;
}

// Ascending addresses; after each sink the walk goes on with the next one above it in
// the set as it is then, so sinks that a sink unregisters are not called any more and
// sinks it registers above itself are.
void Model::notify(size_t manager, EventKind kind, Id command, Id complex, size_t depth) {
    const std::set<Id>& sinks = m_managers.at(manager).sinks;
    auto next = sinks.begin();
    while (next != sinks.end()) {
        const Id sink = *next;
        // Recorded before the sink's action, so a sink that throws has still been told, and
        // whatever its call causes comes later in the stream.
        m_events.push_back(sinkEvent(kind, sink, command, complex, depth));
        SinkAction& action = m_sinkActions[sink];
        if (action.armed) {
            action.armed = false;
            switch (action.move) {
            case SinkMove::Register: registerSink(action.manager, action.target); break;
            case SinkMove::Unregister: unregisterSink(action.manager, action.target); break;
            case SinkMove::Throw: throw SinkThrew();  // the sinks above it are not told
            case SinkMove::Call:
                // Marks that a sink is on the call stack, which bars stepping calls while
                // branching is on. The count is a number and not a flag because a sink's call can
                // notify sinks again.
                ++m_inSink;
                perform(action.call);
                --m_inSink;
                break;
            }
        }
        next = sinks.upper_bound(sink);
    }
}

void Model::armSink(Id sink, SinkMove move, size_t manager, Id target, const CallBack& call) {
    m_sinkActions[sink] = SinkAction{true, move, manager, target, call};
}

// Releases from the front, the newest undo entry or the nearest redo entry, to the back. The stack
// is emptied beforehand, so a destructor that calls the history does not meet entries that are on
// their way out.
void Model::releaseAll(std::deque<Id>& stack) {
    std::deque<Id> released;
    released.swap(stack);
    for (Id command : released) {
        release(command);
    }
}

// Stores a command as a child of the innermost open group or as a new undo entry. False means
// refused because it would close a cycle; true also covers a merge and a command that changed
// nothing. HookThrew and SinkThrew leave only after the history is complete, so a caller must not
// take them as "not recorded".
bool Model::recordIntoManager(size_t index, Id command) {
    if (closesCycle(index, command)) {
        return false;
    }
    Change change(*this, index);
    ManagerState& manager = m_managers.at(index);
    int hookError = 0;
    bool held = false;
    if (manager.history) {
        // A command that changed nothing leaves no trace.
        if (!state(command).complex && state(command).noOp) {
            return true;
        }
        if (tryMerge(index, command, hookError, held)) {
            return true;
        }
    }
    // Gives back the extra reference that tryMerge leaves when it sets held. Declared after the
    // Change, it goes first, so a command destroyed by it shows up before the observers are told.
    struct LetGo {
        Model& model;
        Id command;
        const bool& held;
        ~LetGo() {
            if (held) {
                model.release(command);
            }
        }
    } letGo{*this, command, held};
    // Read after tryMerge, since its hook may have recorded or undone something, and before the
    // sinks are told, since they may do so too. The rest of the method relies on these values to
    // know where the recording belongs.
    const Id top = manager.complexStack.empty() ? 0 : manager.complexStack.front();
    const long long position = static_cast<long long>(manager.undoStack.size());
    const Id frontBefore = manager.undoStack.empty() ? 0 : manager.undoStack.front();
    ++manager.edits;
    // The child is in place before the sinks hear of it, whereas an undo entry is added after they
    // have been told.
    if (top != 0) {
        addChild(top, command, true);
    }
    // A sink that throws does not stop the recording: the history is completed first.
    bool sinkThrew = false;
    try {
        notify(index, EventKind::AddCommand, command, top, manager.complexStack.size());
    } catch (const SinkThrew&) {
        sinkThrew = true;
    }
    if (manager.undo) {
        // The command lives where it was recorded, whatever the sinks opened or closed:
        // in its group, or in the undo stack, below a group a sink opened meanwhile.
        if (top == 0) {
            ++state(command).refs;
            // True when the front entry is the outermost open group and was not there before the
            // sinks ran. With 5 on the stack, recording 9 while group 10 is opened gives 10, 9, 5
            // from the front; otherwise 9 goes to the front. newState gets the same offset to keep
            // the states in line.
            const bool belowGroup = !manager.complexStack.empty() && !manager.undoStack.empty() &&
                                    manager.undoStack.front() == manager.complexStack.back() &&
                                    manager.undoStack.front() != frontBefore;
            manager.undoStack.insert(manager.undoStack.begin() + (belowGroup ? 1 : 0), command);
            newState(index, belowGroup ? 1 : 0);
        }
        discardRedo(index, position + 1);
    }
    if (manager.history) {
        // The redo states are gone; a recording into an open group changes the current
        // state as well. Either way a clean point there can no longer be reached.
        if (manager.clean > position || ((top != 0 || sinkThrew) && manager.clean == position)) {
            manager.clean = -1;
        }
        ++manager.revision;  // a recording is a change, even one that leaves the stacks looking alike
        breakMerge(index);
        // The new command can take the next merge only if it ended up newest, at the front of the
        // undo stack or last in the open group. If a sink put something behind or above it, there
        // is no candidate.
        if (manager.complexStack.empty()) {
            if (!manager.undoStack.empty() && manager.undoStack.front() == command) {
                manager.mergeCandidate = command;
            }
        } else {
            const std::vector<Id>& children = state(manager.complexStack.front()).children;
            if (!children.empty() && children.back() == command) {
                manager.mergeCandidate = command;
                manager.mergeGroup = manager.complexStack.front();
            }
        }
    }
    // Comes after the candidate is set, because trimming may drop that very entry and must then
    // end the run.
    applyLimits(index);
    // The hook's exception came first: a sink's is dropped then.
    if (hookError == 1) {
        throw HookThrew();
    }
    if (hookError == 2 || sinkThrew) {
        throw SinkThrew();
    }
    return true;
}

void Model::breakMerge(size_t index) {
    m_managers.at(index).mergeCandidate = 0;
    m_managers.at(index).mergeGroup = 0;
}

// Offers the recording to the entry before it. True means it has been taken up, or both have
// cancelled out, and the caller must not store it. False means it is to be stored as usual;
// hookError then tells whether an exception is still owed, 1 for the hook's own and 2 for a
// sink's.
bool Model::tryMerge(size_t index, Id command, int& hookError, bool& held) {
    ManagerState& manager = m_managers.at(index);
    const Id top = manager.complexStack.empty() ? 0 : manager.complexStack.front();
    Id candidate = 0;
    // With mergeNewest the newest entry is asked whatever came before. Otherwise it must be the
    // remembered candidate, in the same group and with nothing to redo. Both ways refuse at a
    // clean point: with clean at 2 and two entries, merging would change the saved state. A child
    // that is merely being shown to sinks does not count, and a hook's own recordings are not
    // offered.
    if (manager.mergeNewest) {
        if (!manager.merging && manager.clean != static_cast<long long>(manager.undoStack.size())) {
            if (top == 0) {
                candidate = manager.undoStack.empty() ? 0 : manager.undoStack.front();
            } else if (!state(top).children.empty() &&
                       std::find(m_shown.begin(), m_shown.end(), std::make_pair(top, state(top).children.size() - 1)) ==
                           m_shown.end()) {
                candidate = state(top).children.back();
            }
        }
    } else if (!manager.merging && manager.mergeCandidate != 0 && manager.mergeGroup == top &&
               manager.redoStack.empty() && manager.clean != static_cast<long long>(manager.undoStack.size())) {
        if (top == 0) {
            if (!manager.undoStack.empty() && manager.undoStack.front() == manager.mergeCandidate) {
                candidate = manager.mergeCandidate;
            }
        } else {
            const std::vector<Id>& children = state(top).children;
            if (!children.empty() && children.back() == manager.mergeCandidate &&
                std::find(m_shown.begin(), m_shown.end(), std::make_pair(top, children.size() - 1)) == m_shown.end()) {
                candidate = manager.mergeCandidate;
            }
        }
    }
    if (candidate == 0 || state(candidate).complex) {
        return false;
    }
    // The manager holds all three while the hook runs.
    ++state(candidate).refs;
    ++state(command).refs;
    if (top != 0) {
        ++state(top).refs;
    }
    const auto letGo = [&] {
        if (top != 0) {
            release(top);
        }
        release(command);
        release(candidate);
    };
    // Written before the hook answers, so a refused offer leaves its trace too.
    m_events.push_back(actionEvent(EventKind::Merge, candidate));
    bool merged = false;
    bool annulled = false;
    manager.merging = true;
    // Compared after the hook to see whether it edited the history. An undo that is refused
    // because a group is open leaves the count alone, so its answer "merged" holds; one that moved
    // an entry makes the answer void.
    const unsigned long long editsBefore = manager.edits;
    switch (state(candidate).merge) {
    case MergeMove::Refuse: break;
    case MergeMove::Merge: merged = true; break;
    case MergeMove::Annul: annulled = true; break;
    case MergeMove::Throw: hookError = 1; break;
    // The answer (merged) of a hook that edited the history is ignored.
    case MergeMove::Record: {
        const Id fresh = newCommand(Outcome::Succeed, Outcome::Succeed);
        try {
            recordIntoManager(index, fresh);
        } catch (const SinkThrew&) {
            hookError = 2;
        }
        // Drops the creation reference. If the recording stored the command, the history's own
        // reference keeps it alive.
        release(fresh);
        merged = m_managers.at(index).edits == editsBefore;
        break;
    }
    case MergeMove::Undo:
        if (undo(index) == Result::Throw) {
            hookError = 1;
        }
        merged = m_managers.at(index).edits == editsBefore;
        break;
    }
    m_managers.at(index).merging = false;
    // A merge that leaves the older command without effect is treated like an annulment: neither
    // of the two stays in the history.
    if (merged && state(candidate).noOp) {
        merged = false;
        annulled = true;
    }
    if (!merged && !annulled) {
        // The recording keeps a reference until the command is stored: the hook may
        // have released every other one.
        ++state(command).refs;
        held = true;
        letGo();
        return false;
    }
    ManagerState& after = m_managers.at(index);
    const long long position = static_cast<long long>(after.undoStack.size());
    ++after.revision;  // a merge is a change, even one that leaves the stacks looking alike
    ++after.edits;
    bool annulledHere = false;
    // Fixed before an annulment takes its entry away, so discardRedo gets the same number either
    // way.
    const long long firstRedo = static_cast<long long>(after.undoStack.size()) + 1;
    // Takes the older command out, from the group or from the undo stack together with its state.
    // Its reference is given back further down, after the sinks were told. With clean at 1 and two
    // entries the history is clean again afterwards.
    if (annulled) {
        if (top != 0) {
            state(top).children.pop_back();
        } else {
            after.undoStack.pop_front();
            const unsigned long long gone = after.undoStates.front();
            after.undoStates.pop_front();
            dropState(after, gone);
        }
        annulledHere = true;
        breakMerge(index);
    }
    // Redo states are lost as with any recording. Inside a group the current state itself has
    // changed, so a clean point exactly here goes too.
    if (top != 0 ? after.clean >= position : after.clean > position) {
        after.clean = -1;
    }
    discardRedo(index, firstRedo);
    bool sinkThrew = false;
    if (top == 0) {
        try {
            notify(index, EventKind::AddCommand, command, 0, 0);
        } catch (const SinkThrew&) {
            sinkThrew = true;
        }
    } else {
        // The sinks find it as the group's last child while they are told; it leaves
        // the list after, also from under what a sink recorded behind it.
        const size_t shownAt = state(top).children.size();
        addChild(top, command, true);
        struct Shown {
            std::vector<std::pair<Id, size_t>>& list;
            ~Shown() { list.pop_back(); }
        };
        // Marks the place as shown only: costOf leaves it out of the sum and tryMerge does not
        // offer to it. The mark is removed when the block ends, also if a sink throws.
        m_shown.emplace_back(top, shownAt);
        {
            const Shown shown{m_shown};
            try {
                notify(index, EventKind::AddCommand, command, top, after.complexStack.size());
            } catch (const SinkThrew&) {
                sinkThrew = true;
            }
        }
        std::vector<Id>& children = state(top).children;
        // A sink may have removed the child or put others behind it, so the place is checked
        // before it is erased. The place is remembered rather than searched for, as the same
        // command may be in the list elsewhere.
        if (children.size() > shownAt && children[shownAt] == command) {
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(shownAt));
            release(command);
        }
    }
    if (annulledHere) {
        release(candidate);
    }
    applyLimits(index);
    // The three held commands go last, after the limits, so what dies with them comes at the end
    // of the event stream for this merge.
    letGo();
    if (sinkThrew) {
        throw SinkThrew();
    }
    return true;
}

// Null and a cycle give Fail, and an exception of the merge hook becomes Throw. SinkThrew passes
// through to the caller, with the recording done.
Result Model::record(size_t manager, Id command) {
    if (command == 0) {
        return Result::Fail;
    }
    try {
        return recordIntoManager(manager, command) ? Result::Ok : Result::Fail;
    } catch (const HookThrew&) {
        return Result::Throw;
    }
}

Result Model::execute(size_t manager, Id command, bool record) {
    // The cycle is checked before the action runs, so a command that could not be recorded is not
    // run either. Without recording the check does not apply.
    if (command == 0 || (record && closesCycle(manager, command))) {
        return Result::Fail;
    }
    // Spans the action and the recording, so observers hear once about both.
    Change change(*this, manager);
    const Result result = doAction(command);
    if (result == Result::Ok && record) {
        try {
            recordIntoManager(manager, command);
        } catch (const HookThrew&) {
            return Result::Throw;
        }
    }
    return result;
}

// Opens a new group, then gives an outermost one its undo entry. The order matters to the sinks:
// while they are told of the opening, the group is open but not on the undo stack yet.
Id Model::createComplex(size_t index, bool* isOutermost) {
    Change change(*this, index);
    breakMerge(index);
    CommandState created;
    created.complex = true;
    m_commands.push_back(created);
    const Id complex = static_cast<Id>(m_commands.size() - 1);
    // A sink that throws in OnOpenComplex finds the command open already; it stays
    // open and, as an outermost one, still gets its undo entry.
    bool sinkThrew = false;
    try {
        openComplex(index, complex, true, isOutermost);
    } catch (const SinkThrew&) {
        sinkThrew = true;
    }
    release(complex);  // the creation reference; the stack entry keeps it
    ManagerState& manager = m_managers.at(index);
    if (manager.undo && manager.complexStack.size() == 1) {
        ++state(complex).refs;
        manager.undoStack.push_front(complex);
        newState(index, 0);
        // The entry goes in at the current point: a clean point among the redo states moves up.
        if (manager.history) {
            // With two undo entries and clean at 3, the nearest redo state, the new entry makes
            // three and the clean point moves to 4. A clean point of 2 or less lies below the
            // entry and stays.
            if (manager.clean >= static_cast<long long>(manager.undoStack.size())) {
                ++manager.clean;
            }
        }
    }
    if (sinkThrew) {
        throw SinkThrew();
    }
    return complex;
}

// Returns false, with no event, for null and for a group that would end up inside itself.
// isOutermost is set even then. The depth told to sinks is the one before the opening: 0 for an
// outermost group, while its close tells 1.
bool Model::openComplex(size_t index, Id complex, bool addToParent, bool* isOutermost) {
    ManagerState& manager = m_managers.at(index);
    const size_t depth = manager.complexStack.size();
    if (isOutermost) {
        *isOutermost = depth == 0 || (depth == 1 && manager.complexStack.front() == complex);
    }
    if (complex == 0) {
        return false;
    }
    // Under itself it would become its own ancestor; open further out and not added to
    // the innermost it may open again.
    if (depth > 0 &&
        (addToParent ? reaches(complex, manager.complexStack.front()) : manager.complexStack.front() == complex)) {
        return false;
    }
    ++manager.edits;
    if (depth > 0 && addToParent) {
        addChild(manager.complexStack.front(), complex, true);
    }
    manager.complexStack.push_front(complex);
    // A reference for the open stack, besides the one the parent took for its child list. Closing
    // gives this one back.
    ++state(complex).refs;
    notify(index, EventKind::OpenComplex, 0, complex, depth);
    return true;
}

// Closes the innermost group; an empty one leaves no trace in its parent or in the undo stack.
// With nothing open it still ends the merge run. If a sink throws, the group stays open, so the
// close can simply be called again.
void Model::closeComplex(size_t index) {
    Change change(*this, index);
    ManagerState& manager = m_managers.at(index);
    breakMerge(index);
    if (manager.complexStack.empty()) {
        return;
    }
    ++manager.edits;
    const Id closing = manager.complexStack.front();
    const bool outermost = manager.complexStack.size() == 1;
    // Only the entry that CreateComplex gave it, and only while it is still the front.
    // The entry leaves the undo stack before the sinks hear of the close but keeps its
    // reference until the close is over: a sink that throws finds it given back.
    const bool takesBackEntry = manager.undo && manager.complexStack.size() == 1 && state(closing).children.empty() &&
                                !manager.undoStack.empty() && manager.undoStack.front() == closing;
    const long long undoBefore = static_cast<long long>(manager.undoStack.size());
    const long long cleanBefore = manager.clean;
    unsigned long long groupState = 0;
    const unsigned long long editsAtClose = manager.edits;
    // The entry and its state leave together, since the two lists must stay of equal length. The
    // reference stays with this method until the end.
    if (takesBackEntry) {
        manager.undoStack.pop_front();
        if (manager.history) {
            groupState = manager.undoStates.front();
            manager.undoStates.pop_front();
        }
    }
    try {
        notify(index, EventKind::CloseComplex, 0, closing, manager.complexStack.size());
    } catch (const SinkThrew&) {
        if (takesBackEntry) {
            manager.undoStack.push_front(closing);
            if (manager.history) {
                manager.undoStates.push_front(groupState);
            }
        }
        throw;
    }
    // A sink that closed it meanwhile (a scope's cancel, say) leaves nothing more to do.
    if (!manager.complexStack.empty() && manager.complexStack.front() == closing) {
        // Asked after the sinks ran, because one of them may have recorded into the group, which
        // then is worth keeping.
        const bool empty = state(closing).children.empty();
        manager.complexStack.pop_front();
        if (empty && !manager.complexStack.empty()) {
            removeChild(manager.complexStack.front(), closing);
        }
        release(closing);
    }
    bool takenBack = false;
    if (takesBackEntry) {
        // Still open, or recorded into by a sink: the entry comes back; otherwise it goes.
        const bool stillOpen =
            std::find(manager.complexStack.begin(), manager.complexStack.end(), closing) != manager.complexStack.end();
        if (stillOpen || !state(closing).children.empty()) {
            manager.undoStack.push_front(closing);
            if (manager.history) {
                if (manager.edits != editsAtClose) {
                    // A sink changed the history meanwhile: the entry comes back at a state made now.
                    dropState(manager, groupState);
                    groupState = manager.branching ? manager.nextSequence++ : manager.nextUnnumbered++;
                }
                manager.undoStates.push_front(groupState);
                chainPath(manager);
            }
        } else {
            takenBack = true;
            if (manager.history) {
                dropState(manager, groupState);
            }
            // The empty group's position is gone: a clean point at it or above moves down,
            // unless a sink set it meanwhile, on the history without the entry.
            if (manager.history && manager.clean == cleanBefore && cleanBefore >= undoBefore) {
                --manager.clean;
            }
        }
    }
    if (outermost) {
        // Trimming does not drop the entry of an open group, so after the outermost one closes
        // there may be more to drop than before.
        applyLimits(index);  // what the open group kept may go now
    }
    if (takenBack) {
        release(closing);  // held over the close
    }
}

Result Model::undo(size_t index) { return step(index, true); }

Result Model::redo(size_t index) { return step(index, false); }

// One undo or redo as a host asks for it: refused while a group blocks it, then tried as a linked
// step, then done alone. No Change is open around the linked attempt, which makes its own for each
// manager it touches.
Result Model::step(size_t index, bool undo) {
    if (stepsRefused(index)) {
        return Result::Fail;
    }
    // A linked step is one change of each manager by itself, told before the parts it
    // held on to are let go.
    Result result = Result::Ok;
    if (linkedStep(index, undo, &result)) {
        breakMerge(index);  // a step, linked or refused, ends the merge run
        return result;
    }
    Change change(*this, index);
    return plainStep(index, undo);
}

// A failed action leaves the document in an unknown state: no clean point holds.
Result Model::stepOne(size_t index, bool undo) {
    Result result = Result::Ok;
    if (linkedStep(index, undo, &result)) {
        breakMerge(index);
        return result;
    }
    return plainStep(index, undo);
}

// Moves one entry across and runs its action in between. While the action runs the entry is in
// neither stack, and the reference it had is carried along. On success it goes to the other stack;
// on failure it leaves the history for good.
Result Model::plainStep(size_t index, bool undo) {
    Change change(*this, index);  // one level of change, as the library's plain step
    ManagerState& manager = m_managers.at(index);
    if (manager.history) {
        manager.removedNoOp = 0;
    }
    std::deque<Id>& from = undo ? manager.undoStack : manager.redoStack;
    if (from.empty()) {
        return Result::Empty;  // the merge run goes on
    }
    if (manager.history) {
        breakMerge(index);
    }
    const Id command = from.front();
    from.pop_front();
    unsigned long long moved = 0;
    if (manager.history) {
        std::deque<unsigned long long>& fromStates = undo ? manager.undoStates : manager.redoStates;
        moved = fromStates.front();
        fromStates.pop_front();
    }
    // Raised before the counters are noted, so that any later difference in edits comes from the
    // action and not from this step.
    ++manager.edits;
    const unsigned long long marksBefore = manager.cleanMarks;
    const unsigned long long editsBefore = manager.edits;
    const unsigned long long callsBefore = manager.calls;
    const unsigned long long recordsBefore = manager.records;
    // The position of the state the entry crosses to (an undo's own, a redo's target).
    const size_t crossedTo = manager.undoStack.size() + 1;
    const Result result = undo ? undoAction(command) : doAction(command);
    ManagerState& after = m_managers.at(index);
    // The entry is released and not put back. The clean point goes with it, unless the action
    // itself called setClean during the step, which cleanMarks reveals even if the position stayed
    // the same.
    if (result != Result::Ok) {
        if (after.history) {
            dropState(after, moved);  // its state is gone; the states past it hang from the one before
        }
        release(command);
        if (manager.cleanMarks == marksBefore) {
            manager.clean = -1;
            manager.waitingSaved = 0;  // the document is at no known state: no saved one can be reached
        }
        return result;
    }
    std::deque<Id>& to = undo ? after.redoStack : after.undoStack;
    to.push_front(command);
    if (after.history && after.calls != callsBefore) {
        // The action called the history: the states keep their positions and the one
        // the entry crossed to is made anew, where it was unless a recording meanwhile
        // took that position (the new one then goes where the entry now leads).
        dropState(after, moved);
        moved = after.branching ? after.nextSequence++ : after.nextUnnumbered++;
        after.entryOf[moved] = command;
        // Lays all states out from oldest to newest, puts the new one in its place and cuts the
        // row again at the size of the undo stack. Undoing state 3 above 1 and 2 gives 1, 2; a new
        // 4 goes in at index 2, and the cut after two leaves 2, 1 for undo and 4 for redo.
        std::vector<unsigned long long> path(after.undoStates.rbegin(), after.undoStates.rend());
        path.insert(path.end(), after.redoStates.begin(), after.redoStates.end());
        const size_t at = after.records != recordsBefore ? after.undoStack.size() - (undo ? 0 : 1)
                                                         : std::min(crossedTo - 1, path.size());
        path.insert(path.begin() + static_cast<std::ptrdiff_t>(at), moved);
        const size_t split = after.undoStack.size();
        after.undoStates.assign(path.rend() - static_cast<std::ptrdiff_t>(split), path.rend());
        after.redoStates.assign(path.begin() + static_cast<std::ptrdiff_t>(split), path.end());
        chainPath(after);
    } else if (after.history) {
        (undo ? after.redoStates : after.undoStates).push_front(moved);
    }
    // An entry that changed nothing leaves: the states on either side of it are one
    // (unless the action changed the history meanwhile: it then stays where it was put).
    if (manager.history && !state(command).complex && state(command).noOp && manager.edits == editsBefore) {
        to.pop_front();
        (undo ? after.redoStates : after.undoStates).pop_front();
        dropState(after, moved);
        // The states on both sides have become one. Undoing such an entry from position 3 leaves
        // 2, so a clean point of 3 becomes 2 and the history counts as clean there.
        if (manager.clean > static_cast<long long>(manager.undoStack.size())) {
            --manager.clean;
        }
        // Tells walkTo and setIndex that the entry crossed by leaving, as they would otherwise
        // look for it in the other stack.
        manager.removedNoOp = command;
        release(command);
    }
    return Result::Ok;
}

// Steps until the count is reached or one step does not succeed. Asked for 5 with three entries it
// returns Ok with done at 3: a failure or an empty stack shows only in done, and a Throw alone is
// passed on. All steps lie in one Change.
Result Model::steps(size_t index, bool undo, size_t count, size_t* done) {
    *done = 0;
    if (stepsRefused(index)) {
        return Result::Ok;
    }
    Change change(*this, index);
    while (*done < count) {
        const Result result = stepOne(index, undo);
        if (result == Result::Throw) {
            return result;
        }
        if (result != Result::Ok) {
            break;
        }
        ++*done;
    }
    return Result::Ok;
}

// Steps until the command has crossed. Being third from the front takes three steps. A command
// that is not in the stack gives Empty, even while steps are refused.
Result Model::walkTo(size_t index, bool undo, Id command) {
    const std::deque<Id>& stack = undo ? m_managers.at(index).undoStack : m_managers.at(index).redoStack;
    const auto found = std::find(stack.begin(), stack.end(), command);
    if (command == 0 || found == stack.end()) {
        return Result::Empty;
    }
    if (stepsRefused(index)) {
        return Result::Fail;
    }
    const size_t count = static_cast<size_t>(found - stack.begin()) + 1;
    Change change(*this, index);  // observers are told after the answer is known
    size_t done = 0;
    const Result result = steps(index, undo, count, &done);
    if (result == Result::Throw) {
        return result;
    }
    // Reached only when every step succeeded and the command has just crossed: an
    // action on the way may have recorded something that kept it back.
    const std::deque<Id>& crossed = undo ? m_managers.at(index).redoStack : m_managers.at(index).undoStack;
    // A command that changed nothing has crossed by leaving the history.
    const bool crossedNow =
        (!crossed.empty() && crossed.front() == command) || m_managers.at(index).removedNoOp == command;
    return done == count && crossedNow ? Result::Ok : Result::Fail;
}

// Undoes the group's content, empties it and closes it. Closing it empty is what takes its entry
// off the undo stack, or the group out of its parent. After a Fail all this still happens and Fail
// is returned; after a Throw the group stays open with its children.
Result Model::cancelComplex(size_t index, Id complex) {
    Change change(*this, index);
    ManagerState& manager = m_managers.at(index);
    // Undone while open: the nest's entry lies in the redo stack, its children are
    // undone already, and a cancel of the outermost group takes that entry with it.
    const Id outermost = manager.complexStack.empty() ? 0 : manager.complexStack.back();
    const auto entry = std::find(manager.redoStack.begin(), manager.redoStack.end(), outermost);
    const bool undoneAlready = manager.undo && outermost != 0 && entry != manager.redoStack.end();
    Result result = Result::Ok;
    if (undoneAlready) {
        // The number of entries that come before the group's own. With one undo entry and the
        // group second in the redo stack it is 2, so a clean point of 3 or more lies past the
        // entry that is about to go.
        const long long position =
            static_cast<long long>(manager.undoStack.size() + static_cast<size_t>(entry - manager.redoStack.begin()));
        if (outermost == complex && manager.clean > position) {
            manager.clean = -1;
        }
    } else {
        // Saved inside the group: the undo takes the document away from that state.
        if (!state(complex).children.empty() && isClean(index)) {
            manager.clean = -1;
        }
        result = undoAction(complex);
        if (result == Result::Throw) {
            return result;
        }
    }
    clearChildren(complex);
    if (undoneAlready && outermost == complex) {
        // Looked up again, because clearing the children may have run destructors that changed the
        // redo stack.
        const auto at = std::find(manager.redoStack.begin(), manager.redoStack.end(), complex);
        if (manager.history) {
            const auto state = manager.redoStates.begin() + (at - manager.redoStack.begin());
            const unsigned long long gone = *state;
            manager.redoStates.erase(state);
            dropState(manager, gone);
        }
        manager.redoStack.erase(at);
        release(complex);
    }
    closeComplex(index);
    return result;
}

// Takes effect at once. 0 empties the history, a negative depth lifts the limit, and a history
// leaves the trimming to applyLimits. Without a history only the undo stack is cut and the redo
// entries stay.
void Model::setUndoDepth(size_t index, int depth) {
    Change change(*this, index);
    ManagerState& manager = m_managers.at(index);
    manager.depth = depth;
    if (depth == 0) {
        clearUndoStack(index);
        return;
    }
    if (depth < 0) {
        return;  // -1, and every other negative depth, is no limit
    }
    if (manager.history) {
        applyLimits(index);
        return;
    }
    // Trimming drops the oldest positions: the clean point moves down with the rest,
    // or is gone with them.
    // All are taken out before the first (the oldest) is released.
    std::vector<Id> dropped;
    while (manager.undoStack.size() > static_cast<size_t>(depth)) {
        dropped.push_back(manager.undoStack.back());
        manager.undoStack.pop_back();
        // Cutting five entries to two moves a clean point of 4 down to 1. One of 2 goes to 1, 0
        // and then -1, because the state it named is gone.
        manager.clean = manager.clean > 0 ? manager.clean - 1 : -1;
    }
    for (Id oldest : dropped) {
        release(oldest);
    }
}

// A history manager's depth bounds both stacks at every recording: the oldest undo
// entries go first, then the redo entries farthest away; an open group's entry stays.
void Model::applyLimits(size_t index) {
    ManagerState& manager = m_managers.at(index);
    if (!manager.history) {
        return;
    }
    if (manager.depth >= 0) {
        applyDepth(index);
    }
    // The budget: abandoned branches go first, whatever the minimum; then the oldest undo
    // entries while the history costs more, down to the minimum.
    while (manager.budget != 0 && treeCost(index) > manager.budget && dropFarthest(index)) {
    }
    while (manager.budget != 0 && manager.undoStack.size() > manager.minimumSteps &&
           totalCost(index) > manager.budget && dropOldest(index)) {
    }
}

// Drops the oldest undo entry together with its state. It returns false for an empty stack or when
// that entry is an open group, and the callers' loops depend on this to come to an end.
bool Model::dropOldest(size_t index) {
    ManagerState& manager = m_managers.at(index);
    if (manager.undoStack.empty() || std::find(manager.complexStack.begin(), manager.complexStack.end(),
                                               manager.undoStack.back()) != manager.complexStack.end()) {
        return false;
    }
    const Id oldest = manager.undoStack.back();
    manager.undoStack.pop_back();
    // The state it led to becomes the start; the branches forking before it go with it.
    const unsigned long long oldStart = manager.startSequence;
    const unsigned long long newStart = manager.undoStates.back();
    manager.undoStates.pop_back();
    manager.parentOf.erase(newStart);
    manager.entryOf.erase(newStart);
    if (manager.branching) {
        manager.startSequence = newStart;  // unnumbered, the start keeps its number
    } else {
        // Without branching the start keeps its number, so states that hung from the dropped one
        // are hung from the start: with 0 as start and states 5 and 6, dropping 5 makes 0 the
        // parent of 6. With branching, 5 itself becomes the start.
        for (auto& entry : manager.parentOf) {
            if (entry.second == newStart) {
                entry.second = oldStart;
            }
        }
    }
    // State 0 was the one before the dropped entry, so a clean point there is lost. Each other one
    // moves down by one along with the entries.
    manager.clean = manager.clean > 0 ? manager.clean - 1 : -1;
    ++manager.revision;
    ++manager.edits;
    // The run ends with its entry; a candidate in the open group stays where it is, also
    // when the entry dropped holds the same command.
    if (manager.mergeGroup == 0 && manager.mergeCandidate == oldest) {
        breakMerge(index);
    }
    release(oldest);
    releaseLinesBelow(index, oldStart);
    return true;
}

void Model::applyDepth(size_t index) {
    ManagerState& manager = m_managers.at(index);
    const auto open = [&manager](Id command) {
        return std::find(manager.complexStack.begin(), manager.complexStack.end(), command) !=
               manager.complexStack.end();
    };
    const size_t depth = static_cast<size_t>(manager.depth);
    // Abandoned branches go first, all of them before an entry of the current path.
    while (manager.undoStack.size() + manager.redoStack.size() + abandonedCount(index) > depth && dropFarthest(index)) {
    }
    while (manager.undoStack.size() > depth && !open(manager.undoStack.back()) && dropOldest(index)) {
    }
    // Runs after the undo stack is within the depth by itself. With a depth of 3, two undo and
    // four redo entries, the three farthest redo entries go and one stays.
    while (!manager.redoStack.empty() && manager.undoStack.size() + manager.redoStack.size() > depth &&
           !open(manager.redoStack.back())) {
        if (manager.clean == static_cast<long long>(manager.undoStack.size() + manager.redoStack.size())) {
            manager.clean = -1;
        }
        const Id farthest = manager.redoStack.back();
        manager.redoStack.pop_back();
        const unsigned long long gone = manager.redoStates.back();
        manager.redoStates.pop_back();
        dropState(manager, gone);
        ++manager.revision;
        ++manager.edits;
        release(farthest);
    }
}

void Model::script(Id command, MergeMove move, bool noOp, size_t cost) {
    state(command).merge = move;
    state(command).noOp = noOp;
    state(command).cost = cost;
}

// Applied at once and again at later recordings. The minimum protects undo entries from the
// budget, though not from the depth and not the abandoned branches.
void Model::setCostBudget(size_t index, size_t bytes, size_t minimumSteps) {
    Change change(*this, index);
    m_managers.at(index).budget = bytes;
    m_managers.at(index).minimumSteps = minimumSteps;
    applyLimits(index);
}

// A group costs what its children cost, and a child listed twice counts twice. A host command
// reports its own figure, and its children are not added to it.
size_t Model::costOf(Id id) const {
    if (id == 0) {
        return 0;
    }
    if (!command(id).complex) {
        return command(id).cost;  // a host command reports its own
    }
    size_t sum = 0;
    const std::vector<Id>& children = command(id).children;
    for (size_t at = 0; at < children.size(); ++at) {
        if (std::find(m_shown.begin(), m_shown.end(), std::make_pair(id, at)) == m_shown.end()) {
            sum += costOf(children[at]);
        }
    }
    return sum;
}

size_t Model::totalCost(size_t index) const {
    size_t total = 0;
    for (Id entry : m_managers.at(index).undoStack) {
        total += costOf(entry);
    }
    for (Id entry : m_managers.at(index).redoStack) {
        total += costOf(entry);
    }
    return total;
}

size_t Model::treeCost(size_t index) const {
    size_t total = totalCost(index);
    for (const auto& line : m_managers.at(index).lines) {
        for (unsigned long long sequence : line) {
            total += costOf(m_managers.at(index).entryOf.at(sequence));
        }
    }
    return total;
}

// Steps to the state with that many undo entries, from 0 up to all entries of both stacks. Ok
// means that exactly this size was reached, allowing for entries that left on the way.
Result Model::setIndex(size_t index, size_t position) {
    ManagerState& manager = m_managers.at(index);
    if (position > manager.undoStack.size() + manager.redoStack.size() || stepsRefused(index)) {
        return Result::Fail;
    }
    Change change(*this, index);
    size_t target = position;
    const size_t now = manager.undoStack.size();
    // The number of steps is fixed at the start, so an action that keeps recording cannot make the
    // loop run on without end.
    for (size_t left = now > target ? now - target : target - now; left > 0 && manager.undoStack.size() != target;
         --left) {
        const bool redo = manager.undoStack.size() < target;
        const Result result = stepOne(index, !redo);
        if (result == Result::Throw) {
            return result;
        }
        if (result != Result::Ok) {
            break;
        }
        // The redone entry vanished, so the size did not grow and each later position is one
        // lower. From size 1 with target 3, such a redo leaves the size at 1 and makes the target
        // 2.
        if (redo && manager.removedNoOp != 0) {
            --target;
        }
    }
    return manager.undoStack.size() == target ? Result::Ok : Result::Fail;
}

// Clearing leaves the document as it is: clean stays clean, at the empty history.
void Model::clearUndoStack(size_t index) {
    Change change(*this, index);
    ManagerState& manager = m_managers.at(index);
    breakMerge(index);
    const long long clean = isClean(index) ? 0 : -1;
    // Clearing an empty history with the same clean answer is no edit, so the merge and step
    // checks that compare the count do not see it.
    if (clean != manager.clean || !manager.undoStack.empty() || !manager.redoStack.empty()) {
        ++manager.edits;
    }
    manager.clean = clean;
    if (manager.history) {
        detachParts(index);
    }
    clearStacks(index);
}

// The parts leave their linked actions but stay registered with the manager. leaveAction does not
// touch the map walked here, so the loop may go on.
void Model::detachParts(size_t index) {
    for (const auto& part : m_partManager) {
        if (part.second == index) {
            leaveAction(part.first);
        }
    }
}

void Model::clearStacks(size_t index) {
    ManagerState& manager = m_managers.at(index);
    if (manager.history) {
        // The abandoned branches go first (a change of the history); the numbering starts over.
        if (!manager.lines.empty()) {
            ++manager.revision;
        }
        // Collected before the tables are cleared and released afterwards: the ids are found
        // through entryOf, and a destructor that calls the history must find the new, empty
        // numbering.
        std::vector<Id> abandoned;
        for (const auto& line : manager.lines) {
            for (unsigned long long sequence : line) {
                abandoned.push_back(manager.entryOf.at(sequence));
            }
        }
        manager.lines.clear();
        manager.undoStates.clear();
        manager.redoStates.clear();
        manager.parentOf.clear();
        manager.entryOf.clear();
        manager.startSequence = 0;
        manager.nextSequence = 1;
        manager.waitingSaved = 0;
        for (Id entry : abandoned) {
            release(entry);
        }
    }
    releaseAll(m_managers.at(index).undoStack);
    releaseAll(m_managers.at(index).redoStack);
}

void Model::registerSink(size_t manager, Id sink) { m_managers.at(manager).sinks.insert(sink); }

void Model::unregisterSink(size_t manager, Id sink) { m_managers.at(manager).sinks.erase(sink); }

// Copies the whole state, then takes a reference for each undo and redo entry, because both
// managers will release them. The source's abandoned branches do not come along, so none are
// counted for them.
void Model::copyConstruct(size_t target, size_t source) {
    m_managers.at(target) = m_managers.at(source);
    breakMerge(target);  // a copy starts no run
    ManagerState& copy = m_managers.at(target);
    for (const auto& line : copy.lines) {  // a copy holds its current path only
        for (unsigned long long sequence : line) {
            copy.parentOf.erase(sequence);
            copy.entryOf.erase(sequence);
        }
    }
    copy.lines.clear();
    copy.waitingSaved = 0;
    restartNumbers(copy);
    for (Id command : m_managers.at(target).undoStack) {
        ++state(command).refs;
    }
    for (Id command : m_managers.at(target).redoStack) {
        ++state(command).refs;
    }
}

void Model::copyAssign(size_t target, size_t source) {
    if (target == source) {
        return;
    }
    // A full copy of the source, because releasing the target's entries can run destructors whose
    // calls may change the source meanwhile.
    const ManagerState copied = m_managers.at(source);
    ManagerState& assigned = m_managers.at(target);
    assigned.complexStack = copied.complexStack;
    assigned.sinks = copied.sinks;
    // Undo entries are let go and replaced before the redo entries are touched; this order decides
    // where the Destroyed events fall.
    releaseAll(assigned.undoStack);
    assigned.undoStack = copied.undoStack;
    for (Id command : assigned.undoStack) {
        ++state(command).refs;
    }
    releaseAll(assigned.redoStack);
    assigned.redoStack = copied.redoStack;
    for (Id command : assigned.redoStack) {
        ++state(command).refs;
    }
    assigned.depth = copied.depth;
    assigned.clean = copied.clean;
    assigned.observers = copied.observers;
    assigned.toldRevision = assigned.revision;  // assignment tells nobody
    assigned.toldClean = isClean(target);
    assigned.budget = copied.budget;
    assigned.minimumSteps = copied.minimumSteps;
    if (assigned.history) {
        // The copy's current path, without the source's branches; its own branches went.
        releaseLines(target);
        assigned.branching = copied.branching;
        assigned.undoStates = copied.undoStates;
        assigned.redoStates = copied.redoStates;
        assigned.startSequence = copied.startSequence;
        assigned.nextSequence = copied.nextSequence;
        assigned.parentOf.clear();
        assigned.entryOf.clear();
        // Just the states on the two stacks are taken over. The tables of the source also describe
        // its branches, which the copy does not have.
        for (const std::deque<unsigned long long>* states : {&copied.undoStates, &copied.redoStates}) {
            for (unsigned long long sequence : *states) {
                assigned.parentOf[sequence] = copied.parentOf.at(sequence);
                assigned.entryOf[sequence] = copied.entryOf.at(sequence);
            }
        }
        assigned.waitingSaved = 0;
        restartNumbers(assigned);
    }
    breakMerge(target);
}

void Model::destroyManager(size_t index) {
    m_managers.at(index).exists = false;  // what a destructor calls meanwhile finds no manager
    forgetManager(index);
    if (m_managers.at(index).undo) {
        clearStacks(index);
    }
}

// Puts a new, empty manager in the slot. Only its kind is kept; its sinks, observers and limits
// are not.
void Model::createManager(size_t index) {
    ManagerState fresh;
    fresh.undo = m_managers.at(index).undo;
    fresh.history = m_managers.at(index).history;
    m_managers.at(index) = fresh;
}

// --- linked actions and the group -------------------------------------------------

void Model::forgetManager(size_t index) {
    for (auto part = m_partManager.begin(); part != m_partManager.end();) {
        if (part->second == index) {
            leaveAction(part->first);
            part = m_partManager.erase(part);
        } else {
            ++part;
        }
    }
    const auto member = std::find(m_members.begin(), m_members.end(), index);
    if (member != m_members.end()) {
        m_members.erase(member);
        if (m_active == index) {
            m_active = none;
        }
    }
}

// Does nothing for a command in no action. The part stays in the joined list, as the scope's
// reference to it is given back by linkedEnd and not here.
void Model::leaveAction(Id part) {
    const auto found = m_partAction.find(part);
    if (found == m_partAction.end()) {
        return;
    }
    std::vector<Id>& parts = m_actions.at(found->second).parts;
    parts.erase(std::find(parts.begin(), parts.end(), part));
    m_partAction.erase(found);
}

bool Model::holds(size_t index, bool undo, Id command) const {
    const std::deque<Id>& stack = undo ? m_managers.at(index).undoStack : m_managers.at(index).redoStack;
    return std::find(stack.begin(), stack.end(), command) != stack.end();
}

Id Model::frontOf(size_t index, bool undo) const {
    const std::deque<Id>& stack = undo ? m_managers.at(index).undoStack : m_managers.at(index).redoStack;
    return stack.empty() ? 0 : stack.front();
}

// Steps all parts of a linked action on their managers, or none. False means the front entry is no
// linked part, and the caller must make a plain step; true means the answer is in result, also
// when the step was refused.
bool Model::linkedStep(size_t index, bool undo, Result* result) {
    const Id front = frontOf(index, undo);
    const auto registered = m_partManager.find(front);
    if (front == 0 || registered == m_partManager.end() || registered->second != index ||
        m_partAction.count(front) == 0) {
        return false;
    }
    const size_t which = m_partAction.at(front);
    LinkedAction& action = m_actions.at(which);
    // One of the action's own parts is running and asks for a step of the same action. That is
    // refused, not nested.
    if (action.stepping) {
        *result = Result::Fail;
        return true;
    }
    // A part no longer in the stack the step takes it from has left the action.
    for (size_t at = 0; at < action.parts.size();) {
        const Id part = action.parts[at];
        if (!holds(m_partManager.at(part), undo, part)) {
            leaveAction(part);
        } else {
            ++at;
        }
    }
    // One part left is an ordinary entry again and steps by itself.
    if (action.parts.size() < 2) {
        return false;
    }
    *result = Result::Fail;
    if (action.open) {
        return true;
    }
    for (Id part : action.parts) {
        if (!m_managers.at(m_partManager.at(part)).complexStack.empty()) {
            return true;  // no part moves while a group is open on its manager
        }
    }
    // Nothing has moved up to here. If a part lies below other entries on its manager, the whole
    // step is refused.
    for (Id part : action.parts) {
        if (frontOf(m_partManager.at(part), undo) != part) {
            return true;
        }
    }
    // Order and managers are copied, since parts may leave the action while it steps. The
    // references keep the parts alive until the observers have been told.
    std::vector<Id> order(action.parts);
    std::vector<size_t> managers;
    for (Id part : order) {
        managers.push_back(m_partManager.at(part));
        addRef(part);
    }
    // One open change for each manager holds back all tellings until every part has moved or been
    // moved back.
    std::vector<std::unique_ptr<Change>> changes;
    for (size_t manager : managers) {
        changes.emplace_back(new Change(*this, manager));
    }
    if (undo) {
        std::reverse(order.begin(), order.end());
        std::reverse(managers.begin(), managers.end());
    }
    size_t moved = 0;
    Result failure = Result::Fail;
    m_actions.at(which).stepping = true;
    for (; moved < order.size(); ++moved) {
        // An action on the way may have recorded, or cleared a history that held a part.
        const auto inAction = m_partAction.find(order[moved]);
        if (inAction == m_partAction.end() || inAction->second != which ||
            frontOf(managers[moved], undo) != order[moved] || !m_managers.at(managers[moved]).complexStack.empty()) {
            break;
        }
        const Result stepped = plainStep(managers[moved], undo);
        if (stepped != Result::Ok) {
            failure = stepped;
            break;
        }
    }
    const bool complete = moved == order.size();
    // Moves the parts that went through back in reverse: if the third of three fails, the second
    // goes back and then the first. One that no longer lies at the front of the other stack is
    // left where it is. The part that failed has already left its history.
    for (size_t back = complete ? 0 : moved; back-- > 0;) {
        if (frontOf(managers[back], !undo) == order[back]) {
            plainStep(managers[back], !undo);
        }
    }
    m_actions.at(which).stepping = false;
    // Observers are told here, in the order of the list, before the releases below can destroy
    // anything.
    for (std::unique_ptr<Change>& change : changes) {
        change.reset();
    }
    for (Id part : order) {
        release(part);
    }
    *result = complete ? Result::Ok : failure == Result::Throw ? Result::Throw : Result::Fail;
    return true;
}

size_t Model::newLinked() {
    m_actions.emplace_back();
    return m_actions.size() - 1;
}

// The id is foreseen: nextCommand must give the id that createComplex is about to assign, so no
// command may be made between the two. The scope takes a reference of its own, also when a sink
// threw, because the group is open all the same.
Id Model::linkedJoin(size_t which, size_t index) {
    const Id part = nextCommand();
    // A part of the action before it opens: observers told of the opening may step.
    m_actions.at(which).joined.push_back(part);
    m_actions.at(which).parts.push_back(part);
    m_partManager[part] = index;
    m_partAction[part] = which;
    bool sinkThrew = false;
    try {
        createComplex(index, nullptr);
    } catch (const SinkThrew&) {
        sinkThrew = true;
    }
    addRef(part);  // the scope's
    if (sinkThrew) {
        throw SinkThrew();
    }
    return part;
}

// Closes each part that is the innermost group on its manager. False means that the scope was
// closed before or that a part has another group open above it. The scope counts as closed only
// when no part is left open, so it can be called again for the rest.
bool Model::linkedClose(size_t which) {
    if (!m_actions.at(which).scopeOpen) {
        return false;
    }
    bool closedAll = true;
    bool openLeft = false;
    bool sinkThrew = false;
    const std::vector<Id> joined = m_actions.at(which).joined;
    for (Id part : joined) {
        const auto registered = m_partManager.find(part);
        if (registered == m_partManager.end()) {
            continue;
        }
        const size_t index = registered->second;
        const std::deque<Id>& open = m_managers.at(index).complexStack;
        if (std::find(open.begin(), open.end(), part) == open.end()) {
            continue;
        }
        if (open.front() != part) {
            closedAll = false;
            openLeft = true;
            continue;
        }
        // A sink that throws does not keep the other parts from being closed. The exception goes
        // out once, at the end.
        try {
            closeComplex(index);
        } catch (const SinkThrew&) {
            sinkThrew = true;
        }
        const std::deque<Id>& after = m_managers.at(index).complexStack;
        if (std::find(after.begin(), after.end(), part) != after.end()) {
            // The scope's reference keeps the part readable here even if its close took it out of
            // the history. An empty part leaves the action, for there is nothing left to step.
            openLeft = true;
        } else if (state(part).children.empty()) {
            leaveAction(part);
        }
    }
    if (!openLeft) {
        m_actions.at(which).scopeOpen = false;
        m_actions.at(which).open = false;
    }
    if (sinkThrew) {
        throw SinkThrew();
    }
    return closedAll;
}

Result Model::linkedCancel(size_t which) {
    LinkedAction& action = m_actions.at(which);
    if (!action.scopeOpen) {
        return Result::Fail;
    }
    const auto openOn = [this](Id part, size_t* index) {
        const auto registered = m_partManager.find(part);
        if (registered == m_partManager.end()) {
            return false;
        }
        *index = registered->second;
        const std::deque<Id>& open = m_managers.at(*index).complexStack;
        return std::find(open.begin(), open.end(), part) != open.end();
    };
    // All parts are checked before the first is cancelled, so a group open above any of them
    // refuses the whole cancel with nothing undone.
    for (Id part : action.joined) {
        size_t index = 0;
        if (openOn(part, &index) && m_managers.at(index).complexStack.front() != part) {
            return Result::Fail;
        }
    }
    bool undoneAll = true;
    const std::vector<Id> joined = action.joined;
    // Last joined first, the reverse of the order in which they were opened. A Fail is remembered
    // and the rest go on; a Throw stops here, with the scope open and the remaining parts
    // untouched.
    for (size_t at = joined.size(); at-- > 0;) {
        size_t index = 0;
        if (!openOn(joined[at], &index)) {
            continue;
        }
        const Result undone = cancelComplex(index, joined[at]);
        if (undone == Result::Throw) {
            return undone;
        }
        if (undone != Result::Ok) {
            undoneAll = false;
        }
        leaveAction(joined[at]);
    }
    m_actions.at(which).scopeOpen = false;
    m_actions.at(which).open = false;
    return undoneAll ? Result::Ok : Result::Fail;
}

void Model::linkedEnd(size_t which) {
    try {
        linkedClose(which);
    } catch (const SinkThrew&) {
    }
    // The action may step from now on as far as the scope is concerned, even if a group stayed
    // open on a manager. The joined list is emptied before the releases, so a second call gives
    // nothing back twice.
    m_actions.at(which).open = false;
    const std::vector<Id> joined = m_actions.at(which).joined;
    m_actions.at(which).joined.clear();
    for (Id part : joined) {
        release(part);
    }
}

// Breaks up each action that has a part on this manager, for its parts on other managers too. The
// entries stay in their stacks and step one by one from then on. An action listed twice is already
// empty the second time.
void Model::dissolve(size_t index) {
    std::vector<size_t> actions;
    for (const auto& part : m_partManager) {
        const auto found = m_partAction.find(part.first);
        if (part.second == index && found != m_partAction.end()) {
            actions.push_back(found->second);
        }
    }
    for (size_t which : actions) {
        while (!m_actions.at(which).parts.empty()) {
            leaveAction(m_actions.at(which).parts.back());
        }
    }
}

// Names the managers that stand in the way of a linked step: those where the part is not in front,
// or where a group is open. If part 7 lies below a newer entry on manager 3, the result holds 3. A
// part no longer in that stack blocks nothing.
std::vector<size_t> Model::blockers(size_t index, bool undo) const {
    std::vector<size_t> found;
    const Id front = frontOf(index, undo);
    const auto registered = m_partManager.find(front);
    const auto inAction = m_partAction.find(front);
    if (front == 0 || registered == m_partManager.end() || registered->second != index ||
        inAction == m_partAction.end()) {
        return found;
    }
    // While the scope is open its own parts are open groups: they block nothing.
    const LinkedAction& action = m_actions.at(inAction->second);
    for (Id part : action.parts) {
        const size_t manager = m_partManager.at(part);
        const bool blocks = frontOf(manager, undo) != part ||
                            (!action.open && manager != index && !m_managers.at(manager).complexStack.empty());
        if (blocks && holds(manager, undo, part)) {
            found.push_back(manager);
        }
    }
    return found;
}

// The managers an entry steps with, its own included. An entry whose action has fewer than two
// parts gives an empty list.
std::vector<size_t> Model::actionManagers(size_t index, Id entry) const {
    std::vector<size_t> found;
    const auto registered = m_partManager.find(entry);
    const auto inAction = m_partAction.find(entry);
    if (registered == m_partManager.end() || registered->second != index || inAction == m_partAction.end() ||
        m_actions.at(inAction->second).parts.size() < 2) {
        return found;
    }
    for (Id part : m_actions.at(inAction->second).parts) {
        found.push_back(m_partManager.at(part));
    }
    return found;
}

// Managers without a history and those already in the group are refused, so each appears once.
bool Model::groupAdd(size_t index) {
    if (!m_managers.at(index).history || std::find(m_members.begin(), m_members.end(), index) != m_members.end()) {
        return false;
    }
    m_members.push_back(index);
    return true;
}

bool Model::groupRemove(size_t index) {
    const auto member = std::find(m_members.begin(), m_members.end(), index);
    if (member == m_members.end()) {
        return false;
    }
    m_members.erase(member);
    if (m_active == index) {
        m_active = none;
    }
    return true;
}

bool Model::groupSetActive(size_t index) {
    // none is accepted and clears the choice; any other value must be a member.
    if (index != none && std::find(m_members.begin(), m_members.end(), index) == m_members.end()) {
        return false;
    }
    m_active = index;
    return true;
}

std::vector<Id> Model::aliveCommands() const {
    std::vector<Id> alive;
    for (size_t id = 1; id < m_commands.size(); ++id) {
        if (m_commands[id].alive) {
            alive.push_back(static_cast<Id>(id));
        }
    }
    return alive;
}

// True for the root itself as well, as reaches counts a command as reaching itself.
bool Model::runningBelow(Id root) const {
    for (Id running : m_running) {
        if (reaches(root, running)) {
            return true;
        }
    }
    return false;
}

bool Model::destructorArmedBelow(Id parent) const {
    for (Id id : aliveCommands()) {
        if (id != parent && command(id).destructorArmed && reaches(parent, id)) {
            return true;
        }
    }
    return false;
}

// Walks the children without recursion. The seen set visits a shared child once and also ends the
// walk if the lists contain a cycle.
bool Model::reaches(Id from, Id to) const {
    std::vector<Id> pending{from};
    std::set<Id> seen;
    while (!pending.empty()) {
        const Id current = pending.back();
        pending.pop_back();
        if (current == to) {
            return true;
        }
        if (current == 0 || !seen.insert(current).second) {
            continue;
        }
        for (Id child : command(current).children) {
            pending.push_back(child);
        }
    }
    return false;
}

// Counts the ways down from one command to another, up to the cap; a group whose list holds the
// target twice gives 2. Each result is stored only after its children are counted, so the graph
// must have no cycle.
size_t Model::paths(Id from, Id to, size_t cap) const {
    std::map<Id, size_t> memo;
    const std::function<size_t(Id)> count = [&](Id at) -> size_t {
        if (at == to) {
            return 1;
        }
        const auto known = memo.find(at);
        if (known != memo.end()) {
            return known->second;
        }
        size_t total = 0;
        for (Id child : command(at).children) {
            if (child != 0 && total < cap) {
                total = std::min(cap, total + count(child));
            }
        }
        memo[at] = total;
        return total;
    };
    return from == 0 ? 0 : count(from);
}

// Counts the visits one run of the root makes, with shared children counted each time. A leaf
// costs 1, a group with that leaf costs 2, and a root that lists the group twice costs 1 + 2 + 2 =
// 5. The cap keeps long chains of doubling from overflowing.
uint64_t Model::actionCost(Id root) const {
    const uint64_t cap = uint64_t(1) << 40;
    std::map<Id, uint64_t> cost;
    // Children before parents: the graph is acyclic, so a post-order walk settles each node once.
    std::vector<std::pair<Id, bool>> pending{{root, false}};
    while (!pending.empty()) {
        const std::pair<Id, bool> current = pending.back();
        pending.pop_back();
        if (cost.count(current.first)) {
            continue;
        }
        const std::vector<Id>& children = command(current.first).children;
        if (!current.second) {
            // Put back beneath its children with the flag set, so it comes up again when their
            // costs are known.
            pending.push_back({current.first, true});
            for (Id child : children) {
                if (child != 0 && !cost.count(child)) {
                    pending.push_back({child, false});
                }
            }
            continue;
        }
        uint64_t total = 1;
        for (Id child : children) {
            if (child != 0) {
                total = std::min(cap, total + cost[child]);
            }
        }
        cost[current.first] = total;
    }
    return cost[root];
}

// Returns a command that lies on a cycle, or 0 when there is none. It starts from each living
// command, so a cycle is found even when no manager holds it.
Id Model::cycleMember() const {
    // Colours of a depth-first walk: 1 on the path, 2 done. A child on the path closes a cycle.
    std::map<Id, int> colour;
    for (Id root : aliveCommands()) {
        if (colour[root] != 0) {
            continue;
        }
        std::vector<std::pair<Id, size_t>> path{{root, 0}};
        colour[root] = 1;
        while (!path.empty()) {
            std::pair<Id, size_t>& top = path.back();
            const std::vector<Id>& children = command(top.first).children;
            if (top.second == children.size()) {
                colour[top.first] = 2;
                path.pop_back();
                continue;
            }
            // The position moves on before the push below, which may move the elements of the path
            // and leave the reference to its last one stale.
            const Id child = children[top.second++];
            if (child == 0) {
                continue;
            }
            if (colour[child] == 1) {
                return child;
            }
            if (colour[child] == 0) {
                colour[child] = 1;
                path.push_back({child, 0});
            }
        }
    }
    return 0;
}

// Hands over the events since the last call and leaves the list empty, so each event is compared
// once.
std::vector<Event> Model::takeEvents() {
    std::vector<Event> taken;
    taken.swap(m_events);
    return taken;
}

}  // namespace model
