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

}  // namespace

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
