// The comparison after every step: the event stream, every live command, and
// every manager's stacks and status.
#include "run.h"

namespace model {

void Run::check() {
    const std::vector<Event> observed = m_registry.takeEvents();
    const std::vector<Event> expected = m_model.takeEvents();
    if (observed != expected) {
        throw Mismatch("events: library " + describe(observed) + ", model " + describe(expected));
    }
    const std::vector<Id> alive = m_model.aliveCommands();
    if (m_registry.aliveCount() != alive.size()) {
        throw Mismatch(std::to_string(m_registry.aliveCount()) + " commands alive, model " +
                       std::to_string(alive.size()));
    }
    for (Id id : alive) {
        checkCommand(id);
    }
    if (m_finished) {
        return;
    }
    for (size_t slot = 0; slot < managerCount; ++slot) {
        checkManager(slot);
    }
}

void Run::checkCommand(Id id) {
    const CommandState& expected = m_model.command(id);
    const std::string which = "#" + std::to_string(id);
    if (!m_registry.alive(id)) {
        throw Mismatch(which + " is gone, model has it alive");
    }
    CBaseCommand* command = base(id);
    int refs = 0;
    if (expected.complex) {
        refs = command->AddRef() - 1;
        command->Release();
    } else {
        refs = static_cast<TracedCommand*>(command)->refs();
    }
    if (refs != expected.refs) {
        throw Mismatch(which + " holds " + std::to_string(refs) + " references, model " +
                       std::to_string(expected.refs));
    }
    expectList(which + " children", ids(kest::fwk::CInternalCommandUnlock::GetCommandList(command)),
               expected.children);
    if (command->IsEmpty() != expected.children.empty()) {
        throw Mismatch(which + " IsEmpty differs");
    }
    std::map<std::string, Id> params;
    std::unique_ptr<kest::fwk::IParamIterator> walk(command->GetAllParams());
    for (; !walk->IsEnd(); walk->Next()) {
        std::string key;
        kest::fwk::ICommandParam* param = nullptr;
        walk->GetCurrent(key, param);
        if (expected.complex && key == LifeTracker::name) {
            continue;
        }
        params[key] = param ? static_cast<TracedParam*>(param)->id() : 0;
    }
    if (params != expected.params) {
        throw Mismatch(which + " parameters differ");
    }
}

void Run::checkManager(size_t slot) {
    const ManagerState& expected = m_model.manager(slot);
    const std::string which = "m" + std::to_string(slot);
    ICommandManager* checked = manager(slot);
    expectList(which + " complex stack", ids(complexStack(slot)), expected.complexStack);
    const Id top = expected.complexStack.empty() ? 0 : expected.complexStack.front();
    if (m_registry.idOf(checked->GetTopComplex()) != top ||
        checked->GetComplexStackCount() != expected.complexStack.size()) {
        throw Mismatch(which + " GetTopComplex or GetComplexStackCount differs");
    }
    if (slot == 0) {
        return;
    }
    expectList(which + " undo stack", ids(undoStack(slot)), expected.undoStack);
    expectList(which + " redo stack", ids(redoStack(slot)), expected.redoStack);
    const Id nextUndo = expected.undoStack.empty() ? 0 : expected.undoStack.front();
    const Id nextRedo = expected.redoStack.empty() ? 0 : expected.redoStack.front();
    if (m_registry.idOf(undoManager(slot)->GetNextUndoCommand()) != nextUndo ||
        m_registry.idOf(undoManager(slot)->GetNextRedoCommand()) != nextRedo) {
        throw Mismatch(which + " GetNextUndoCommand or GetNextRedoCommand differs");
    }
    if (depth(slot) != expected.depth) {
        throw Mismatch(which + " depth differs");
    }
    if (slot == historySlot) {
        checkHistory(nextUndo, nextRedo);
    }
}

void Run::checkHistory(Id nextUndo, Id nextRedo) {
    const ManagerState& expected = m_model.manager(historySlot);
    const bool clean = m_model.isClean(historySlot);
    if (m_history->IsClean() != clean) {
        throw Mismatch(std::string("m3 IsClean: library ") + (clean ? "false" : "true") + ", model " +
                       (clean ? "true" : "false"));
    }
    const kest::fwk::HistoryStatus status = m_history->GetStatus();
    if (m_history->CanUndo() == expected.undoStack.empty() || m_history->CanRedo() == expected.redoStack.empty() ||
        status.canUndo == expected.undoStack.empty() || status.canRedo == expected.redoStack.empty() ||
        status.isClean != clean || m_registry.idOf(status.nextUndo) != nextUndo ||
        m_registry.idOf(status.nextRedo) != nextRedo) {
        throw Mismatch("m3 CanUndo, CanRedo or GetStatus differs");
    }
}

}  // namespace model
