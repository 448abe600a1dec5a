/*
 * Forwards the operations of a benchmark to a QUndoStack that each backend owns, so the work
 * exercised is Qt's own pushing, merging, undoing and grouping. The commands do next to nothing
 * themselves. push() takes ownership, so nothing here deletes a command. After destroy() the stack
 * is gone, and QtBackend can take no further call on it.
 */
#include "qt_backend.h"

#include <QString>
#include <QUndoStack>

namespace bench {

namespace {

class QtHostCommand final : public QUndoCommand {
public:
    void redo() override { ++m_value; }
    void undo() override { --m_value; }

private:
    long m_value = 0;
};

/// Every keystroke has the same id, and the newest takes the next one in.
class QtTypingCommand final : public QUndoCommand {
public:
    void redo() override {}
    void undo() override {}
    int id() const override { return 1; }
    // Qt calls this on the newest command when the ids match, and on true deletes the pushed one,
    // so three keys in a row leave a single command with m_typed at 3.
    bool mergeWith(const QUndoCommand* next) override {
        m_typed += dynamic_cast<const QtTypingCommand*>(next) ? 1 : 0;
        return true;
    }

private:
    long m_typed = 1;
};

}  // namespace

QtEditingBackend::QtEditingBackend() : m_stack(new QUndoStack) {}
// Defined here because deleting the stack needs the complete QUndoStack, which the header only
// declares.
QtEditingBackend::~QtEditingBackend() = default;
QUndoCommand* QtEditingBackend::makeKey() { return new QtTypingCommand; }
QUndoCommand* QtEditingBackend::makeCosted() { return new QtHostCommand; }
void QtEditingBackend::type(QUndoCommand* key) { m_stack->push(key); }
void QtEditingBackend::setBudget(std::size_t bytes, std::size_t) { m_stack->setUndoLimit(static_cast<int>(bytes)); }
void QtEditingBackend::record(QUndoCommand* command) { m_stack->push(command); }

QtBackend::QtBackend() : m_stack(new QUndoStack) {}

QtBackend::~QtBackend() = default;

QUndoCommand* QtBackend::make() { return new QtHostCommand; }

void QtBackend::execute(QUndoCommand* command) { m_stack->push(command); }

void QtBackend::undo() { m_stack->undo(); }

void QtBackend::redo() { m_stack->redo(); }

void QtBackend::openComplex() { m_stack->beginMacro(QStringLiteral("Group")); }

void QtBackend::closeComplex() { m_stack->endMacro(); }

void QtBackend::destroy() { m_stack.reset(); }

}  // namespace bench
