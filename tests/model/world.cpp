/*
 * Provides the traced commands, sinks and observers that a test run hangs on a real history, and
 * the registry they share. The registry ties each command's address to an id, so that events can
 * be logged by id and drained with takeEvents. A traced object logs its event first and then, if
 * armed, makes one move, which can be a call back into the history through Registry::call. That
 * function skips calls that the current state does not allow, using the stack of running actions
 * and the inSink count.
 */
#include "world.h"

#include <algorithm>
#include <set>

namespace model {

// Both maps have to stay inverse to each other, since forget goes from the id to the address to
// clear the pair. m_highest only grows, even when ids are forgotten.
void Registry::bind(const kest::fwk::ICommand* command, Id id) {
    m_highest = std::max(m_highest, id);
    m_ids[command] = id;
    m_pointers[id] = const_cast<kest::fwk::ICommand*>(command);
}

void Registry::forget(Id id) {
    auto entry = m_pointers.find(id);
    if (entry != m_pointers.end()) {
        // Without this a new command allocated at the same address would be taken for the old one.
        m_ids.erase(entry->second);
        m_pointers.erase(entry);
    }
}

// Null gives 0 and an unknown command -1. If an id is expected, the first unknown command seen
// takes it and uses it up, which is how a command not created as a TracedCommand gets its id.
Id Registry::idOf(const kest::fwk::ICommand* command) {
    if (!command) {
        return 0;
    }
    auto entry = m_ids.find(command);
    if (entry != m_ids.end()) {
        return entry->second;
    }
    if (m_expected != 0) {
        const Id id = m_expected;
        m_expected = 0;
        bind(command, id);
        return id;
    }
    return -1;
}

// Only a command without children, and not the open group: such a recording cannot
// close a cycle, and its action costs one call.
void Registry::call(const CallBack& call) {
    kest::fwk::CHistoryUndoManager* history = m_history ? m_history() : nullptr;
    // On a branching history, calls that stepsThrough picks out are skipped while an action runs
    // or a sink is being told.
    if (!history || ((!m_running.empty() || inSink > 0) && history->IsBranching() && stepsThrough(call.call))) {
        return;
    }
    // An armed failure raised inside the nested call ends here, so the action, sink or observer
    // that made the call carries on. Other exceptions pass through.
    try {
        switch (call.call) {
        case HostCall::Undo: history->Undo(); break;
        case HostCall::Redo: history->Redo(); break;
        case HostCall::Execute:
        case HostCall::Record: {
            kest::fwk::CBaseCommand* command = static_cast<kest::fwk::CBaseCommand*>(pointer(call.command));
            if (!command || !command->IsEmpty() || command == history->GetTopComplex()) {
                break;
            }
            command->AddRef();  // held for the call, as a caller must
            const Recording recording(*this, history);
            try {
                if (call.call == HostCall::Execute) {
                    history->ExecuteCommand(command, true);
                } else {
                    kest::fwk::RecordCommand(history, command);
                }
            } catch (...) {
                // The reference has to go back on this path too, or the command would outlive its
                // last real owner.
                command->Release();
                throw;
            }
            command->Release();
            break;
        }
        case HostCall::Clear: history->ClearUndoStack(); break;
        case HostCall::SetClean: history->SetClean(); break;
        case HostCall::SetDepth: history->SetUndoDepth(call.depth); break;
        case HostCall::UndoSteps: history->UndoSteps(2); break;
        case HostCall::CloseScope:
        case HostCall::CancelScope: {
            kest::fwk::ComplexCommandScope* scope = m_scopes ? m_scopes(call.scope) : nullptr;
            // A scope is left alone while its group or anything inside it is running. Without a
            // group, Close is still called but Cancel is not.
            if (!scope || (scope->GetComplex() && runningBelow(scope->GetComplex()))) {
                break;
            }
            if (call.call == HostCall::CloseScope) {
                scope->Close();
            } else if (scope->GetComplex() && actionCostOf(scope->GetComplex()) <= 400) {
                scope->Cancel();
            }
            break;
        }
        case HostCall::SelectBranch: history->SelectBranch(treeArgument(call)); break;
        case HostCall::GoToSequence:
        case HostCall::StepEarlier:
        case HostCall::StepLater: {
            // The cost of the whole tree is added up beforehand, abandoned entries included, and a
            // history too costly to walk is not asked to move.
            uint64_t cost = 0;
            kest::fwk::HistoryState state;
            for (size_t index = 0; history->GetState(index, &state); ++index) {
                if (state.command) {
                    cost = std::min<uint64_t>(cost + actionCostOf(state.command), uint64_t(1) << 40);
                }
            }
            if (cost > maxTreeCallCost) {
                break;
            }
            if (call.call == HostCall::GoToSequence) {
                history->GoToSequence(nthState(*history, treeArgument(call)));
            } else if (call.call == HostCall::StepEarlier) {
                history->StepEarlier(treeArgument(call));
            } else {
                history->StepLater(treeArgument(call));
            }
            break;
        }
        case HostCall::SetBranching: history->SetBranching(treeArgument(call) != 0); break;
        }
    } catch (const ActionError&) {
    } catch (const SinkError&) {
    } catch (const ObserverError&) {
    }
}

// A rank past the last state gives one more than the latest sequence, so a call can also ask for a
// state the history does not have.
unsigned long long nthState(const kest::fwk::CHistoryUndoManager& history, size_t rank) {
    kest::fwk::HistoryState state;
    if (history.GetState(rank, &state)) {
        return state.sequence;
    }
    return history.GetStateCount() == 0 ? 0 : history.GetLatestSequence() + 1;
}

// Counts the calls an action on `root` makes: one for the command plus the costs of its children,
// with a shared child counted at each place it appears. A group holding one leaf twice costs 3,
// and a group holding that group twice costs 7. Such doubling grows fast, hence the cap. The
// commands must not form a cycle, and `root` must not be null.
uint64_t actionCostOf(kest::fwk::ICommand* root) {
    const uint64_t cap = uint64_t(1) << 40;
    std::map<kest::fwk::ICommand*, uint64_t> cost;
    std::vector<std::pair<kest::fwk::ICommand*, bool>> pending{{root, false}};
    while (!pending.empty()) {
        const std::pair<kest::fwk::ICommand*, bool> current = pending.back();
        pending.pop_back();
        if (cost.count(current.first)) {
            continue;
        }
        const std::vector<kest::fwk::ICommand*>& children =
            kest::fwk::CInternalCommandUnlock::GetCommandList(static_cast<kest::fwk::CBaseCommand*>(current.first));
        // A command is met twice: the first time it is put back below its children, the second
        // time their costs are known and can be added.
        if (!current.second) {
            pending.push_back({current.first, true});
            for (kest::fwk::ICommand* child : children) {
                if (child && !cost.count(child)) {
                    pending.push_back({child, false});
                }
            }
            continue;
        }
        uint64_t total = 1;
        for (kest::fwk::ICommand* child : children) {
            if (child) {
                total = std::min(cap, total + cost[child]);
            }
        }
        cost[current.first] = total;
    }
    return cost[root];
}

// True if `root` itself or any command beneath it is in an action now. `seen` keeps shared
// children from being walked again.
bool Registry::runningBelow(kest::fwk::ICommand* root) const {
    std::vector<kest::fwk::ICommand*> pending{root};
    std::set<kest::fwk::ICommand*> seen;
    while (!pending.empty()) {
        kest::fwk::ICommand* const current = pending.back();
        pending.pop_back();
        if (!current || !seen.insert(current).second) {
            continue;
        }
        if (std::find(m_running.begin(), m_running.end(), current) != m_running.end()) {
            return true;
        }
        for (kest::fwk::ICommand* child :
             kest::fwk::CInternalCommandUnlock::GetCommandList(static_cast<kest::fwk::CBaseCommand*>(current))) {
            pending.push_back(child);
        }
    }
    return false;
}

kest::fwk::ICommand* Registry::pointer(Id id) const {
    auto entry = m_pointers.find(id);
    return entry == m_pointers.end() ? nullptr : entry->second;
}

// The swap leaves the log empty, so each event is handed out once.
std::vector<Event> Registry::takeEvents() {
    std::vector<Event> taken;
    taken.swap(m_events);
    return taken;
}

TracedCommand::TracedCommand(Registry& registry, Id id, Outcome doOutcome, Outcome undoOutcome)
    : CBaseCommand("traced"), m_registry(registry), m_id(id), m_doOutcome(doOutcome), m_undoOutcome(undoOutcome) {
    m_registry.bind(this, id);
}

// The id is forgotten before the armed call runs, so that call finds no pointer for this command
// and cannot record it again while it is being destroyed.
TracedCommand::~TracedCommand() {
    m_registry.record(actionEvent(EventKind::Destroyed, m_id));
    m_registry.forget(m_id);
    if (m_destructorArmed) {
        m_destructorArmed = false;
        m_registry.call(m_destructorCall);
    }
}

// The do and undo actions have a slot each; arming one again replaces its earlier call.
void TracedCommand::armAction(bool ofUndo, const CallBack& call) {
    (ofUndo ? m_undoArmed : m_doArmed) = true;
    (ofUndo ? m_undoCall : m_doCall) = call;
}

void TracedCommand::armDestructor(const CallBack& call) {
    m_destructorArmed = true;
    m_destructorCall = call;
}

int TracedCommand::AddRef() {
    m_refs = CBaseCommand::AddRef();
    return m_refs;
}

// The count is lowered first because no member may be touched once the base call has deleted the
// object.
int TracedCommand::Release() {
    --m_refs;
    return CBaseCommand::Release();  // may delete this
}

namespace {

// Only Succeed lets the base action run; a failure or a throw stops before it.
bool finish(Outcome outcome) {
    if (outcome == Outcome::Throw) {
        throw ActionError();
    }
    return outcome == Outcome::Succeed;
}

}  // namespace

namespace {

// Marks a command's action as running for its duration, exceptions included.
struct Running {
    // Tied to a scope so that leave matches enter even when the action throws; copying is ruled
    // out because a copy would leave twice.
    Running(Registry& registry, const kest::fwk::ICommand* command) : m_registry(registry) { registry.enter(command); }
    ~Running() { m_registry.leave(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Registry& m_registry;
};

}  // namespace

bool TracedCommand::DoAction() {
    const Running running(m_registry, this);
    m_registry.record(actionEvent(EventKind::Do, m_id));
    if (m_doArmed) {
        // Disarmed before the call, because the call may undo or redo this same command and would
        // otherwise repeat itself.
        m_doArmed = false;
        m_registry.call(m_doCall);
    }
    return finish(m_doOutcome) && CBaseCommand::DoAction();
}

bool TracedCommand::UndoAction() {
    const Running running(m_registry, this);
    m_registry.record(actionEvent(EventKind::Undo, m_id));
    if (m_undoArmed) {
        m_undoArmed = false;
        m_registry.call(m_undoCall);
    }
    return finish(m_undoOutcome) && CBaseCommand::UndoAction();
}

// The answer follows the preset move and ignores the other command. Record and Undo hand over to
// hostileMerge first and then still report a merge.
kest::fwk::MergeResult TracedCommand::MergeWith(kest::fwk::ICommand*) {
    m_registry.record(actionEvent(EventKind::Merge, m_id));
    switch (m_merge) {
    case MergeMove::Refuse: return kest::fwk::MergeResult::kRefused;
    case MergeMove::Merge:
        return kest::fwk::MergeResult::kMerged;  // the cost stays: a shared command would drift otherwise
    case MergeMove::Annul: return kest::fwk::MergeResult::kAnnulled;
    case MergeMove::Throw: throw ActionError();
    case MergeMove::Record:
    case MergeMove::Undo: m_registry.hostileMerge(m_id, m_merge); return kest::fwk::MergeResult::kMerged;
    }
    return kest::fwk::MergeResult::kRefused;
}

const char* const LifeTracker::name = "";

// An armed tracker reports the end of its owner just as a TracedCommand does for itself; an
// unarmed one stays silent.
LifeTracker::~LifeTracker() {
    if (m_armed) {
        m_registry.record(actionEvent(EventKind::Destroyed, m_owner));
        m_registry.forget(m_owner);
    }
}

// Logged before the armed move, so the event is on record even if the move throws.
void TracedSink::OnOpenComplex(kest::fwk::CBaseCommand* complex, size_t depth) {
    m_registry.record(sinkEvent(EventKind::OpenComplex, m_id, 0, m_registry.idOf(complex), depth));
    fire();
}

void TracedSink::OnCloseComplex(kest::fwk::CBaseCommand* complex, size_t depth) {
    m_registry.record(sinkEvent(EventKind::CloseComplex, m_id, 0, m_registry.idOf(complex), depth));
    fire();
}

void TracedSink::OnAddCommand(kest::fwk::ICommand* command, kest::fwk::CBaseCommand* topComplex, size_t depth) {
    m_registry.record(
        sinkEvent(EventKind::AddCommand, m_id, m_registry.idOf(command), m_registry.idOf(topComplex), depth));
    fire();
}

// The manager comes as a function and is asked for only when the move fires, since it may be gone
// by then.
void TracedSink::arm(SinkMove move, std::function<kest::fwk::ICommandManager*()> manager,
                     kest::fwk::ICommandManagerSink* target, const CallBack& call) {
    m_armed = true;
    m_move = move;
    m_manager = std::move(manager);
    m_target = target;
    m_call = call;
}

void TracedSink::fire() {
    if (!m_armed) {
        return;
    }
    m_armed = false;
    if (m_move == SinkMove::Throw) {
        throw SinkError();
    }
    if (m_move == SinkMove::Call) {
        // Raised around the call so that Registry::call knows a sink is being told even when no
        // action is on the running stack.
        ++m_registry.inSink;
        m_registry.call(m_call);
        --m_registry.inSink;
        return;
    }
    kest::fwk::ICommandManager* manager = m_manager();
    if (!manager) {
        return;  // the host has destroyed that manager already, on its way out
    }
    if (m_move == SinkMove::Register) {
        manager->RegisterSink(m_target);
    } else {
        manager->UnregisterSink(m_target);
    }
}

// Adds a mark to the event when the notice names a manager other than the expected one, so a
// misdirected notice shows up as a difference in the log.
size_t TracedObserver::managerBit(kest::fwk::CHistoryUndoManager* manager) const {
    return manager == m_expected() ? 0 : wrongManagerBit;
}

// The three flags and the manager mark are packed into the one number an Event carries beside its
// ids.
void TracedObserver::OnHistoryChanged(kest::fwk::CHistoryUndoManager* manager, const kest::fwk::HistoryStatus& status) {
    const size_t bits = (status.canUndo ? canUndoBit : 0) | (status.canRedo ? canRedoBit : 0) |
                        (status.isClean ? isCleanBit : 0) | managerBit(manager);
    m_registry.record(Event{EventKind::HistoryChanged, m_id, m_registry.idOf(status.nextUndo),
                            m_registry.idOf(status.nextRedo), bits});
    fire(manager);
}

void TracedObserver::OnCleanChanged(kest::fwk::CHistoryUndoManager* manager, bool isClean) {
    m_registry.record(Event{EventKind::CleanChanged, m_id, 0, 0, (isClean ? size_t(1) : 0) | managerBit(manager)});
    fire(manager);
}

void TracedObserver::arm(ObserverMove move, kest::fwk::IHistoryObserver* target, const CallBack& call) {
    m_armed = true;
    m_move = move;
    m_target = target;
    m_call = call;
}

// Unlike a sink, an observer is handed its manager with the notice and registers or unregisters
// the target there directly.
void TracedObserver::fire(kest::fwk::CHistoryUndoManager* manager) {
    if (!m_armed) {
        return;
    }
    m_armed = false;
    switch (m_move) {
    case ObserverMove::Register: manager->RegisterHistoryObserver(m_target); break;
    case ObserverMove::Unregister: manager->UnregisterHistoryObserver(m_target); break;
    case ObserverMove::Throw: throw ObserverError();
    case ObserverMove::Call: m_registry.call(m_call); break;
    }
}

}  // namespace model
