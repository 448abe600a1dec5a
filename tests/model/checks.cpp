// The comparison after every step: the event stream, every live command, and
// every manager's stacks and status.
#include "run.h"

namespace model {

// Compares whether an observer's exception came out of the library with what the model predicts,
// and fails in either direction. An expected exception is also noted on the step's log line.
void Run::checkObserverThrew() {
    const bool expected = m_model.takeObserverThrew();
    if (m_libraryObserverThrew != expected) {
        throw Mismatch(expected ? "an observer's exception should have reached the caller"
                                : "an observer's exception reached the caller");
    }
    if (expected) {
        m_line << " (an observer threw)";
    }
}

// Runs the checks from the outside in, and the first difference throws Mismatch and ends the step.
// Both event lists are taken once at the start; the observed one is kept to the end, where
// checkLastTold reads it again.
void Run::check() {
    const std::vector<Event> observed = m_registry.takeEvents();
    const std::vector<Event> expected = m_model.takeEvents();
    // With a change observer registered, what an edit releases lives until its records
    // are told, which the model does not follow: ends are compared apart from the order.
    const auto ends = [](std::vector<Event> events) {
        std::vector<Event> gone;
        for (const Event& event : events) {
            if (event.kind == EventKind::Destroyed || event.kind == EventKind::ParamDeleted) {
                gone.push_back(event);
            }
        }
        // Sorting by kind and then subject gives both sides the same order. For example, Destroyed
        // 5, HistoryChanged, Destroyed 3 becomes HistoryChanged, Destroyed 3, Destroyed 5.
        std::sort(gone.begin(), gone.end(), [](const Event& left, const Event& right) {
            return std::make_pair(static_cast<int>(left.kind), left.subject) <
                   std::make_pair(static_cast<int>(right.kind), right.subject);
        });
        // remove_if keeps the relative order of what remains, so all other events are still
        // compared in sequence.
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [](const Event& event) {
                                        return event.kind == EventKind::Destroyed ||
                                               event.kind == EventKind::ParamDeleted;
                                    }),
                     events.end());
        events.insert(events.end(), gone.begin(), gone.end());
        return events;
    };
    if (m_shadow.following ? ends(observed) != ends(expected) : observed != expected) {
        throw Mismatch("events: library " + describe(observed) + ", model " + describe(expected));
    }
    const std::vector<Id> alive = m_model.aliveCommands();
    // The count catches commands that only the library still has. Together with checkCommand,
    // which requires each of the model's ids to be alive, it makes the two sets equal.
    if (m_registry.aliveCount() != alive.size()) {
        throw Mismatch(std::to_string(m_registry.aliveCount()) + " commands alive, model " +
                       std::to_string(alive.size()));
    }
    checkHolders(alive);
    for (Id id : alive) {
        checkCommand(id);
    }
    // Id 0 means no command throughout these checks, so a non-zero result names a command that
    // contains itself.
    if (const Id looped = m_model.cycleMember()) {
        throw Mismatch("#" + std::to_string(looped) + " is its own descendant");
    }
    // Once the run is finished the managers are no longer examined; checkHolders leaves out their
    // stacks under the same condition.
    if (m_finished) {
        return;
    }
    for (size_t slot = 0; slot < managerCount; ++slot) {
        checkManager(slot);
    }
    // When the step has m_threwOut set, the shadow follows the history instead of being compared
    // with it, so the change records of such a step are not judged.
    if (m_shadow.following && m_threwOut) {
        m_shadow.follow(*m_history);
    } else if (m_shadow.following) {
        const std::string problem = m_shadow.compare(*m_history);
        if (!problem.empty()) {
            throw Mismatch("change records: " + problem);
        }
    }
    checkLastTold(observed);
}

// Independent of the model: every reference a command holds is one of a place that
// stores it (a host handle, a stack entry, a child entry, a scope), so nothing is
// lost and nothing stored twice over.
void Run::checkHolders(const std::vector<Id>& alive) {
    // Counts the storing places for each id. A command kept twice, for instance as two entries of
    // one child list, counts twice, because each entry holds its own reference.
    std::map<Id, int> holders;
    for (Id id : m_handles) {
        ++holders[id];
    }
    for (const Scope& scope : m_scopes) {
        ++holders[scope.complex];
    }
    for (const Linked& linked : m_linked) {
        if (linked.scope) {
            for (Id part : m_model.linkedJoined(linked.action)) {
                ++holders[part];
            }
        }
    }
    const auto count = [&](const auto& stack) {
        for (const ICommand* command : stack) {
            ++holders[m_registry.idOf(command)];
        }
    };
    for (Id id : alive) {
        for (const ICommand* child : kest::fwk::CInternalCommandUnlock::GetCommandList(base(id))) {
            if (child) {
                ++holders[m_registry.idOf(child)];
            }
        }
    }
    if (!m_finished) {
        for (size_t slot = 0; slot < managerCount; ++slot) {
            count(complexStack(slot));
            // Slot 0 is a manager without undo and redo stacks; checkManager stops early for it
            // too.
            if (slot != 0) {
                count(undoStack(slot));
                count(redoStack(slot));
            }
        }
        // The entries of abandoned branches.
        kest::fwk::HistoryState state;
        for (size_t index = 0; m_history->GetState(index, &state); ++index) {
            // States on the current path are already counted through the undo and redo stacks, so
            // counting them here would expect one reference too many.
            if (!state.onCurrentPath && state.command) {
                ++holders[m_registry.idOf(state.command)];
            }
        }
    }
    for (Id id : alive) {
        CBaseCommand* command = base(id);
        // Only traced commands offer refs(). For a complex the count comes from AddRef, which
        // returns the new value: with 3 references it returns 4, and 4 - 1 is 3. The Release below
        // must pair with it, or each check would itself add a reference.
        const int refs =
            m_model.command(id).complex ? command->AddRef() - 1 : static_cast<TracedCommand*>(command)->refs();
        if (m_model.command(id).complex) {
            command->Release();
        }
        // Looking up an id that no place stores yields 0, so a leaked command is reported here as
        // well.
        if (refs != holders[id]) {
            throw Mismatch("#" + std::to_string(id) + " holds " + std::to_string(refs) + " references for " +
                           std::to_string(holders[id]) + " places that store it");
        }
    }
}

// Independent of the model: what an observer of the history manager heard last in
// this step is the status as it is (the clean answer from whichever call came last).
void Run::checkLastTold(const std::vector<Event>& observed) {
    const kest::fwk::HistoryStatus status = m_history->GetStatus();
    // What one observer heard last. As long as told is false, only clean changes have arrived, and
    // the undo and redo fields hold defaults that must not be compared.
    struct Heard {
        bool told = false;
        Id nextUndo = 0, nextRedo = 0;
        bool canUndo = false, canRedo = false, clean = false;
    };
    std::map<Id, Heard> heard;
    for (const Event& event : observed) {
        // Events of other kinds, and those marked as coming from the wrong manager, say nothing
        // about this status.
        if ((event.kind != EventKind::HistoryChanged && event.kind != EventKind::CleanChanged) ||
            (event.depth & wrongManagerBit) != 0) {
            continue;
        }
        // Later events overwrite earlier ones, so only the last answer counts. If an observer
        // hears clean from a CleanChanged and then not clean from a HistoryChanged, the second one
        // stands.
        Heard& last = heard[event.subject];
        if (event.kind == EventKind::HistoryChanged) {
            last.told = true;
            // A HistoryChanged event reuses general fields: command and complex carry the next
            // undo and redo ids, and bits of depth carry the flags. A CleanChanged event has its
            // answer in the lowest bit of depth.
            last.nextUndo = event.command;
            last.nextRedo = event.complex;
            last.canUndo = (event.depth & canUndoBit) != 0;
            last.canRedo = (event.depth & canRedoBit) != 0;
            last.clean = (event.depth & isCleanBit) != 0;
        } else {
            last.clean = (event.depth & 1) != 0;
        }
    }
    const std::set<Id>& registered = m_model.manager(historySlot).observers;
    for (const auto& entry : heard) {
        const Heard& last = entry.second;
        if (!registered.count(entry.first)) {
            continue;  // no longer told by this manager
        }
        // Observers that heard nothing in this step have no entry and are not checked.
        if (last.clean != status.isClean ||
            (last.told &&
             (last.nextUndo != m_registry.idOf(status.nextUndo) || last.nextRedo != m_registry.idOf(status.nextRedo) ||
              last.canUndo != status.canUndo || last.canRedo != status.canRedo))) {
            throw Mismatch("o" + std::to_string(entry.first) + " was last told a stale status");
        }
    }
}

void Run::checkCommand(Id id) {
    const CommandState& expected = m_model.command(id);
    const std::string which = "#" + std::to_string(id);
    // This must come before base(id) is used, since a command that is gone has no object to read.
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
    expectList(which + " children", ids(kest::fwk::CInternalCommandUnlock::GetCommandList(command)), expected.children);
    if (command->IsEmpty() != expected.children.empty()) {
        throw Mismatch(which + " IsEmpty differs");
    }
    std::map<std::string, Id> params;
    // The caller owns the iterator, and the unique_ptr also frees it when a Mismatch is thrown.
    std::unique_ptr<kest::fwk::IParamIterator> walk(command->GetAllParams());
    for (; !walk->IsEnd(); walk->Next()) {
        std::string key;
        kest::fwk::ICommandParam* param = nullptr;
        walk->GetCurrent(key, param);
        // Complex commands carry an extra parameter under this name that the model does not list.
        // It is skipped before the cast below, which is meant for traced parameters.
        if (expected.complex && key == LifeTracker::name) {
            continue;
        }
        // A key with a null parameter is kept with id 0, so it still differs from a missing key
        // when the maps are compared.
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
    // The front of each stack is its newest entry. For an empty stack the expected id is 0, which
    // stands for a null result.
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
    // The detailed comparison applies to one history manager only, while the linked action checks
    // run for each slot that isHistory accepts.
    if (slot == historySlot) {
        checkHistory(nextUndo, nextRedo);
    }
    if (isHistory(slot)) {
        checkLinked(slot);
    }
}

void Run::checkLinked(size_t slot) {
    const std::string which = "m" + std::to_string(slot);
    const auto slots = [this](const std::vector<kest::fwk::CHistoryUndoManager*>& managers) {
        std::vector<size_t> out;
        for (kest::fwk::CHistoryUndoManager* each : managers) {
            // Managers are turned into slot numbers so that the lists can be compared with the
            // model's. A pointer to neither of the two history managers becomes 99 and shows up as
            // a difference.
            out.push_back(each == m_history.get() ? historySlot : each == m_history2.get() ? secondHistorySlot : 99);
        }
        return out;
    };
    for (bool undo : {true, false}) {
        const std::vector<size_t> library =
            slots(undo ? kest::fwk::LinkedUndoBlockers(history(slot)) : kest::fwk::LinkedRedoBlockers(history(slot)));
        if (library != m_model.blockers(slot, undo)) {
            throw Mismatch(which + (undo ? " LinkedUndoBlockers" : " LinkedRedoBlockers") + " differ");
        }
    }
    const ManagerState& expected = m_model.manager(slot);
    // Only the next entry in each direction is looked up; 0 marks an empty stack and is skipped
    // below.
    for (Id entry : {expected.undoStack.empty() ? 0 : expected.undoStack.front(),
                     expected.redoStack.empty() ? 0 : expected.redoStack.front()}) {
        if (entry != 0 && slots(kest::fwk::LinkedActionManagers(history(slot), pointer(entry))) !=
                              m_model.actionManagers(slot, entry)) {
            throw Mismatch(which + " LinkedActionManagers of #" + std::to_string(entry) + " differ");
        }
    }
    const std::vector<size_t> members = slots(m_group.GetMembers());
    const size_t active = m_model.groupActive();
    // Besides matching the model, IsMember has to agree with the list the library itself returned
    // from GetMembers.
    if (members != m_model.groupMembers() ||
        m_group.GetActive() != (active == Model::none ? nullptr : history(active)) ||
        m_group.IsMember(history(slot)) != (std::find(members.begin(), members.end(), slot) != members.end())) {
        throw Mismatch("the group's members or active one differ");
    }
}

void Run::checkHistory(Id nextUndo, Id nextRedo) {
    const ManagerState& expected = m_model.manager(historySlot);
    const bool clean = m_model.isClean(historySlot);
    if (m_history->IsClean() != clean) {
        // The two values are known to differ here, so the library's answer is printed as the
        // opposite of the model's.
        throw Mismatch(std::string("m3 IsClean: library ") + (clean ? "false" : "true") + ", model " +
                       (clean ? "true" : "false") + " (saved point " + std::to_string(m_history->GetCleanIndex()) +
                       ", model " + std::to_string(expected.clean) + ")");
    }
    const kest::fwk::HistoryStatus status = m_history->GetStatus();
    const bool canUndo = m_model.canStep(historySlot, true);
    const bool canRedo = m_model.canStep(historySlot, false);
    // The separate calls and the status snapshot are both compared with the model, so they cannot
    // drift apart from each other unnoticed.
    if (m_history->CanUndo() != canUndo || m_history->CanRedo() != canRedo || status.canUndo != canUndo ||
        status.canRedo != canRedo || status.isClean != clean || m_registry.idOf(status.nextUndo) != nextUndo ||
        m_registry.idOf(status.nextRedo) != nextRedo) {
        throw Mismatch("m3 CanUndo, CanRedo or GetStatus differs");
    }
    // The reads, through a const manager.
    const kest::fwk::CHistoryUndoManager& reader = *m_history;
    if (reader.GetUndoCount() != expected.undoStack.size() || reader.GetRedoCount() != expected.redoStack.size() ||
        reader.GetCleanIndex() != expected.clean || reader.GetUndoDepth() != expected.depth ||
        reader.GetCostBudget() != expected.budget || reader.GetMinimumUndoSteps() != expected.minimumSteps ||
        reader.GetMergeNewestEntry() != expected.mergeNewest) {
        throw Mismatch("m3 counts, saved point, depth, budget or merge rule differ");
    }
    const size_t count = expected.undoStack.size() + expected.redoStack.size();
    // Positions run from the oldest undo entry through the newest to the redo entries, next one
    // first. With undo stack 7, 5 (7 newest) and redo stack 9, positions 0, 1 and 2 give 5, 7 and
    // 9. The loop goes on to position 3, one past the end, where the entry must be null.
    for (size_t position = 0; position <= count; ++position) {
        const size_t undoCount = expected.undoStack.size();
        const Id entry = position == count      ? 0
                         : position < undoCount ? expected.undoStack[undoCount - 1 - position]
                                                : expected.redoStack[position - undoCount];
        if (m_registry.idOf(reader.GetEntry(position)) != entry) {
            throw Mismatch("m3 GetEntry(" + std::to_string(position) + ") differs");
        }
    }
    checkTree();
    const size_t cost = m_model.totalCost(historySlot);
    if (reader.GetTotalCost() != cost) {
        throw Mismatch("m3 GetTotalCost: library " + std::to_string(reader.GetTotalCost()) + ", model " +
                       std::to_string(cost));
    }
}

}  // namespace model
