#include "world.h"

namespace model {

void Registry::bind(const kest::fwk::ICommand* command, Id id) {
    m_ids[command] = id;
    m_pointers[id] = const_cast<kest::fwk::ICommand*>(command);
}

void Registry::forget(Id id) {
    auto entry = m_pointers.find(id);
    if (entry != m_pointers.end()) {
        m_ids.erase(entry->second);
        m_pointers.erase(entry);
    }
}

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

kest::fwk::ICommand* Registry::pointer(Id id) const {
    auto entry = m_pointers.find(id);
    return entry == m_pointers.end() ? nullptr : entry->second;
}

std::vector<Event> Registry::takeEvents() {
    std::vector<Event> taken;
    taken.swap(m_events);
    return taken;
}

TracedCommand::TracedCommand(Registry& registry, Id id, Outcome doOutcome, Outcome undoOutcome)
    : CBaseCommand("traced"), m_registry(registry), m_id(id), m_doOutcome(doOutcome), m_undoOutcome(undoOutcome) {
    m_registry.bind(this, id);
}

TracedCommand::~TracedCommand() {
    m_registry.record(actionEvent(EventKind::Destroyed, m_id));
    m_registry.forget(m_id);
}

int TracedCommand::AddRef() {
    m_refs = CBaseCommand::AddRef();
    return m_refs;
}

int TracedCommand::Release() {
    --m_refs;
    return CBaseCommand::Release();  // may delete this
}

namespace {

bool finish(Outcome outcome) {
    if (outcome == Outcome::Throw) {
        throw ActionError();
    }
    return outcome == Outcome::Succeed;
}

}  // namespace

bool TracedCommand::DoAction() {
    m_registry.record(actionEvent(EventKind::Do, m_id));
    return finish(m_doOutcome) && CBaseCommand::DoAction();
}

bool TracedCommand::UndoAction() {
    m_registry.record(actionEvent(EventKind::Undo, m_id));
    return finish(m_undoOutcome) && CBaseCommand::UndoAction();
}

kest::fwk::MergeResult TracedCommand::MergeWith(kest::fwk::ICommand*) {
    m_registry.record(actionEvent(EventKind::Merge, m_id));
    switch (m_merge) {
    case MergeMove::Refuse:
        return kest::fwk::MergeResult::kRefused;
    case MergeMove::Merge:
        return kest::fwk::MergeResult::kMerged;  // the cost stays: a shared command would drift otherwise
    case MergeMove::Annul:
        return kest::fwk::MergeResult::kAnnulled;
    case MergeMove::Throw:
        throw ActionError();
    case MergeMove::Record:
    case MergeMove::Undo:
        m_registry.hostileMerge(m_id, m_merge);
        return kest::fwk::MergeResult::kMerged;
    }
    return kest::fwk::MergeResult::kRefused;
}

const char* const LifeTracker::name = "";

LifeTracker::~LifeTracker() {
    if (m_armed) {
        m_registry.record(actionEvent(EventKind::Destroyed, m_owner));
        m_registry.forget(m_owner);
    }
}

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

void TracedSink::arm(SinkMove move, std::function<kest::fwk::ICommandManager*()> manager,
                     kest::fwk::ICommandManagerSink* target) {
    m_armed = true;
    m_move = move;
    m_manager = std::move(manager);
    m_target = target;
}

void TracedSink::fire() {
    if (!m_armed) {
        return;
    }
    m_armed = false;
    if (m_move == SinkMove::Throw) {
        throw SinkError();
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

size_t TracedObserver::managerBit(kest::fwk::CHistoryUndoManager* manager) const {
    return manager == m_expected() ? 0 : wrongManagerBit;
}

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

void TracedObserver::arm(bool registers, kest::fwk::IHistoryObserver* target) {
    m_armed = true;
    m_registers = registers;
    m_target = target;
}

void TracedObserver::fire(kest::fwk::CHistoryUndoManager* manager) {
    if (!m_armed) {
        return;
    }
    m_armed = false;
    if (m_registers) {
        manager->RegisterHistoryObserver(m_target);
    } else {
        manager->UnregisterHistoryObserver(m_target);
    }
}

}  // namespace model
