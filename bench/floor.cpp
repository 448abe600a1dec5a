/*
 * Runs reference-counted commands and keeps them in an undo and a redo list, newest entry at the
 * front. A command runs first and is recorded only if it succeeds: into the innermost open group
 * if there is one, otherwise onto the undo stack, and the sinks are told in both cases. Undo and
 * redo splice the entry's node to the other list, so its reference moves along without a new
 * count. A group or stack that stores a command takes its own reference, and the caller still has
 * to release the one it holds.
 */
#include "floor.h"

#include <algorithm>
#include <utility>

namespace floorimpl {

bool HostCommand::doAction() {
    ++m_value;
    return true;
}

bool HostCommand::undoAction() {
    --m_value;
    return true;
}

bool TypingCommand::doAction() { return true; }

bool TypingCommand::undoAction() { return true; }

bool TypingCommand::mergeWith(Command* next) {
    m_typed += dynamic_cast<TypingCommand*>(next) ? 1 : 0;
    return true;
}

bool CostedCommand::doAction() {
    ++m_value;
    return true;
}

bool CostedCommand::undoAction() {
    --m_value;
    return true;
}

bool Complex::doAction() {
    for (Command* child : m_children) {
        if (!child->doAction()) {
            return false;
        }
    }
    return true;
}

bool Complex::undoAction() {
    for (auto child = m_children.rbegin(); child != m_children.rend(); ++child) {
        if (!(*child)->undoAction()) {
            return false;
        }
    }
    return true;
}

void Complex::add(Command* child) {
    m_children.push_back(child);
    child->addRef();
}

void Complex::remove(Command* child) {
    auto entry = std::find(m_children.begin(), m_children.end(), child);
    if (entry != m_children.end()) {
        m_children.erase(entry);
        child->release();
    }
}

Complex::~Complex() {
    for (Command* child : m_children) {
        child->release();
    }
}

bool Manager::execute(Command* command) {
    if (!command->doAction()) {
        return false;
    }
    record(command);
    return true;
}

void Manager::addSink(Sink* sink) { m_sinks.insert(sink); }

// Returns the innermost open group, which has then taken its own reference to the command, or null
// when none is open. UndoManager relies on that null to know that it must store the command
// itself.
Complex* Manager::record(Command* command) {
    Complex* top = m_complexStack.empty() ? nullptr : m_complexStack.front();
    if (top) {
        top->add(command);
    }
    for (Sink* sink : m_sinks) {
        sink->onAdd(command, top, m_complexStack.size());
    }
    return top;
}

UndoManager::~UndoManager() {
    clear(m_undoStack);
    clear(m_redoStack);
}

bool UndoManager::execute(Command* command) {
    if (!command->doAction()) {
        return false;
    }
    if (!record(command)) {
        m_undoStack.push_front(command);
        command->addRef();
    }
    clear(m_redoStack);
    return true;
}

bool UndoManager::undo() {
    if (m_undoStack.empty()) {
        return false;
    }
    Command* command = m_undoStack.front();
    if (!command->undoAction()) {
        m_undoStack.pop_front();
        command->release();
        return false;
    }
    // The entry stays at the front of its stack while its action runs and moves only on success; a
    // failed action drops it from the history instead.
    m_redoStack.splice(m_redoStack.begin(), m_undoStack, m_undoStack.begin());
    return true;
}

bool UndoManager::redo() {
    if (m_redoStack.empty()) {
        return false;
    }
    Command* command = m_redoStack.front();
    if (!command->doAction()) {
        m_redoStack.pop_front();
        command->release();
        return false;
    }
    m_undoStack.splice(m_undoStack.begin(), m_redoStack, m_redoStack.begin());
    return true;
}

bool UndoManager::undoDetached() {
    if (m_undoStack.empty()) {
        return false;
    }
    // This local list holds the entry while its action runs, so the command is on neither stack
    // during the call. On failure the node goes away with the list, and only the reference needs
    // releasing.
    std::list<Command*> taken;
    taken.splice(taken.begin(), m_undoStack, m_undoStack.begin());
    Command* command = taken.front();
    if (!command->undoAction()) {
        command->release();
        return false;
    }
    m_redoStack.splice(m_redoStack.begin(), taken);
    return true;
}

bool UndoManager::redoDetached() {
    if (m_redoStack.empty()) {
        return false;
    }
    std::list<Command*> taken;
    taken.splice(taken.begin(), m_redoStack, m_redoStack.begin());
    Command* command = taken.front();
    if (!command->doAction()) {
        command->release();
        return false;
    }
    m_undoStack.splice(m_undoStack.begin(), taken);
    return true;
}

bool UndoManager::executeMerging(Command* command) {
    if (!command->doAction()) {
        return false;
    }
    // Merging needs no open group, nothing left to redo and an entry to merge into. After an undo
    // the command therefore gets its own entry and the redo stack is cleared. A merged command
    // gains no reference and the sinks are not told, so the caller's release can free it.
    if (m_complexStack.empty() && m_redoStack.empty() && !m_undoStack.empty() &&
        m_undoStack.front()->mergeWith(command)) {
        return true;
    }
    if (!record(command)) {
        m_undoStack.push_front(command);
        command->addRef();
    }
    clear(m_redoStack);
    return true;
}

bool UndoManager::executeBudgeted(Command* command) {
    if (!execute(command)) {
        return false;
    }
    m_cost += command->cost();
    // A budget of 0 means no limit. With a budget of 512 and commands costing 1, the 513th raises
    // m_cost to 513 and one drop brings it back to 512. The loop also stops at m_minimumSteps
    // entries, even if they cost more than the budget.
    while (m_budget != 0 && m_cost > m_budget && m_undoStack.size() > m_minimumSteps) {
        Command* oldest = m_undoStack.back();
        m_cost -= oldest->cost();
        m_undoStack.pop_back();
        oldest->release();
    }
    return true;
}

void UndoManager::setBudget(std::size_t bytes, std::size_t minimumSteps) {
    m_budget = bytes;
    m_minimumSteps = minimumSteps;
}

void UndoManager::openComplex() {
    Complex* complex = new Complex;
    Complex* parent = m_complexStack.empty() ? nullptr : m_complexStack.front();
    m_complexStack.push_front(complex);
    if (parent) {
        parent->add(complex);
    } else {
        // An outermost group enters the undo stack when it opens, not when it closes. It then has
        // two references: the open-group stack's, from construction, and this one.
        m_undoStack.push_front(complex);
        complex->addRef();
    }
}

// Needs an open group. An empty one is taken back out of its parent or the undo stack, so it
// leaves no step to undo; the final release then drops the open-group stack's reference, which for
// an empty group is the last.
void UndoManager::closeComplex() {
    Complex* closing = m_complexStack.front();
    m_complexStack.pop_front();
    if (closing->isEmpty()) {
        if (m_complexStack.empty()) {
            m_undoStack.pop_front();
            closing->release();
        } else {
            m_complexStack.front()->remove(closing);
        }
    }
    closing->release();
}

void UndoManager::setUndoDepth(std::size_t depth) {
    while (m_undoStack.size() > depth) {
        m_undoStack.back()->release();
        m_undoStack.pop_back();
    }
}

void UndoManager::clear(std::list<Command*>& stack) {
    for (Command* command : stack) {
        command->release();
    }
    stack.clear();
}

ParamCommand::~ParamCommand() {
    for (auto& entry : m_params) {
        delete entry.second;
    }
}

void ParamCommand::addParam(const char* name, Param* param) {
    std::string key(name);
    // lower_bound yields either the matching entry or the place to insert before, so one search
    // serves both cases.
    auto entry = m_params.lower_bound(key);
    if (entry != m_params.end() && entry->first == key) {
        // The map owns its parameters. Adding the same pointer again must not delete it, or the
        // entry would be left dangling.
        if (entry->second != param) {
            delete entry->second;
            entry->second = param;
        }
        return;
    }
    m_params.emplace_hint(entry, std::move(key), param);
}

Param* ParamCommand::getParam(const char* name) {
    auto entry = m_params.find(name);
    return entry == m_params.end() ? nullptr : entry->second;
}

}  // namespace floorimpl
