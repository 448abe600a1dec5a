#include "model.h"

#include <algorithm>
#include <stdexcept>

namespace model {

Model::Model(const std::vector<bool>& undoManagers) : m_commands(1) {
    m_commands[0].alive = false;
    for (bool undo : undoManagers) {
        ManagerState manager;
        manager.undo = undo;
        m_managers.push_back(manager);
    }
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

void Model::release(Id command) {
    CommandState& released = state(command);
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
    state(command).alive = false;
    m_events.push_back(actionEvent(EventKind::Destroyed, command));
    std::map<std::string, Id> params;
    params.swap(state(command).params);
    for (const auto& entry : params) {
        if (entry.second != 0) {
            m_events.push_back(actionEvent(EventKind::ParamDeleted, entry.second));
        }
    }
    std::vector<Id> children;
    children.swap(state(command).children);
    for (Id child : children) {
        if (child != 0) {
            release(child);
        }
    }
}

void Model::setOutcome(Id command, bool ofUndo, Outcome outcome) {
    (ofUndo ? state(command).undoOutcome : state(command).doOutcome) = outcome;
}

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

Result Model::doAction(Id command) {
    if (!state(command).complex) {
        m_events.push_back(actionEvent(EventKind::Do, command));
        if (state(command).doOutcome != Outcome::Succeed) {
            return state(command).doOutcome == Outcome::Fail ? Result::Fail : Result::Throw;
        }
    }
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

Result Model::undoAction(Id command) {
    if (!state(command).complex) {
        m_events.push_back(actionEvent(EventKind::Undo, command));
        if (state(command).undoOutcome != Outcome::Succeed) {
            return state(command).undoOutcome == Outcome::Fail ? Result::Fail : Result::Throw;
        }
    }
    const std::vector<Id> children = state(command).children;
    for (size_t position = children.size(); position-- > 0;) {
        if (children[position] == 0) {
            continue;
        }
        const Result result = undoAction(children[position]);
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
        m_events.push_back(sinkEvent(kind, sink, command, complex, depth));
        SinkAction& action = m_sinkActions[sink];
        if (action.armed) {
            action.armed = false;
            switch (action.move) {
            case SinkMove::Register:
                registerSink(action.manager, action.target);
                break;
            case SinkMove::Unregister:
                unregisterSink(action.manager, action.target);
                break;
            case SinkMove::Throw:
                throw SinkThrew();  // the sinks above it are not told
            }
        }
        next = sinks.upper_bound(sink);
    }
}

void Model::armSink(Id sink, SinkMove move, size_t manager, Id target) {
    m_sinkActions[sink] = SinkAction{true, move, manager, target};
}

void Model::releaseAll(std::deque<Id>& stack) {
    std::deque<Id> released;
    released.swap(stack);
    for (Id command : released) {
        release(command);
    }
}

void Model::recordIntoManager(size_t index, Id command) {
    ManagerState& manager = m_managers.at(index);
    const Id top = manager.complexStack.empty() ? 0 : manager.complexStack.front();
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
        if (manager.complexStack.empty()) {
            ++state(command).refs;
            manager.undoStack.push_front(command);
        }
        releaseAll(manager.redoStack);
    }
    if (sinkThrew) {
        throw SinkThrew();
    }
}

Result Model::execute(size_t manager, Id command, bool record) {
    if (command == 0) {
        return Result::Fail;
    }
    const Result result = doAction(command);
    if (result == Result::Ok && record) {
        recordIntoManager(manager, command);
    }
    return result;
}

Id Model::createComplex(size_t index, bool* isOutermost) {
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
    }
    if (sinkThrew) {
        throw SinkThrew();
    }
    return complex;
}

bool Model::openComplex(size_t index, Id complex, bool addToParent, bool* isOutermost) {
    ManagerState& manager = m_managers.at(index);
    const size_t depth = manager.complexStack.size();
    if (isOutermost) {
        *isOutermost = depth == 0 || (depth == 1 && manager.complexStack.front() == complex);
    }
    if (complex == 0) {
        return false;
    }
    if (depth > 0) {
        if (manager.complexStack.front() == complex) {
            return false;
        }
        if (addToParent) {
            addChild(manager.complexStack.front(), complex, true);
        }
    }
    manager.complexStack.push_front(complex);
    ++state(complex).refs;
    notify(index, EventKind::OpenComplex, 0, complex, depth);
    return true;
}

void Model::closeComplex(size_t index) {
    ManagerState& manager = m_managers.at(index);
    if (manager.complexStack.empty()) {
        return;
    }
    const Id closing = manager.complexStack.front();
    // Only the entry that CreateComplex gave it, and only while it is still the front.
    // The entry leaves the undo stack before the sinks hear of the close but keeps its
    // reference until the close is over: a sink that throws finds it given back.
    const bool takesBackEntry = manager.undo && manager.complexStack.size() == 1 &&
                                state(closing).children.empty() && !manager.undoStack.empty() &&
                                manager.undoStack.front() == closing;
    if (takesBackEntry) {
        manager.undoStack.pop_front();
    }
    try {
        notify(index, EventKind::CloseComplex, 0, closing, manager.complexStack.size());
    } catch (const SinkThrew&) {
        if (takesBackEntry) {
            manager.undoStack.push_front(closing);
        }
        throw;
    }
    const bool empty = state(closing).children.empty();
    manager.complexStack.pop_front();
    if (empty && !manager.complexStack.empty()) {
        removeChild(manager.complexStack.front(), closing);
    }
    release(closing);
    if (takesBackEntry) {
        release(closing);
    }
}

Result Model::undo(size_t index) {
    ManagerState& manager = m_managers.at(index);
    if (manager.undoStack.empty()) {
        return Result::Empty;
    }
    const Id command = manager.undoStack.front();
    manager.undoStack.pop_front();
    const Result result = undoAction(command);
    if (result != Result::Ok) {
        release(command);
        return result;
    }
    m_managers.at(index).redoStack.push_front(command);
    return Result::Ok;
}

Result Model::redo(size_t index) {
    ManagerState& manager = m_managers.at(index);
    if (manager.redoStack.empty()) {
        return Result::Empty;
    }
    const Id command = manager.redoStack.front();
    manager.redoStack.pop_front();
    const Result result = doAction(command);
    if (result != Result::Ok) {
        release(command);
        return result;
    }
    m_managers.at(index).undoStack.push_front(command);
    return Result::Ok;
}

void Model::setUndoDepth(size_t index, int depth) {
    ManagerState& manager = m_managers.at(index);
    manager.depth = depth;
    if (depth == 0) {
        clearUndoStack(index);
        return;
    }
    if (depth < 0) {
        return;  // -1, and every other negative depth, is no limit
    }
    while (manager.undoStack.size() > static_cast<size_t>(depth)) {
        const Id oldest = manager.undoStack.back();
        manager.undoStack.pop_back();
        release(oldest);
    }
}

void Model::clearUndoStack(size_t index) {
    releaseAll(m_managers.at(index).undoStack);
    releaseAll(m_managers.at(index).redoStack);
}

void Model::registerSink(size_t manager, Id sink) { m_managers.at(manager).sinks.insert(sink); }

void Model::unregisterSink(size_t manager, Id sink) { m_managers.at(manager).sinks.erase(sink); }

void Model::copyConstruct(size_t target, size_t source) {
    m_managers.at(target) = m_managers.at(source);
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
    const ManagerState copied = m_managers.at(source);
    ManagerState& assigned = m_managers.at(target);
    assigned.complexStack = copied.complexStack;
    assigned.sinks = copied.sinks;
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
}

void Model::destroyManager(size_t index) {
    if (m_managers.at(index).undo) {
        clearUndoStack(index);
    }
}

void Model::createManager(size_t index) {
    ManagerState fresh;
    fresh.undo = m_managers.at(index).undo;
    m_managers.at(index) = fresh;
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

std::vector<Event> Model::takeEvents() {
    std::vector<Event> taken;
    taken.swap(m_events);
    return taken;
}

}  // namespace model
