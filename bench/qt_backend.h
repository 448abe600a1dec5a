// QUndoStack as a peer, for the scenarios it has an equivalent of (it has no
// trimming of a filled stack, no sinks and no parameters).
#ifndef BASECOMMAND_BENCH_QT_BACKEND_H
#define BASECOMMAND_BENCH_QT_BACKEND_H

#include <cstddef>
#include <memory>

class QUndoCommand;
class QUndoStack;

namespace bench {

class QtBackend {
public:
    using Command = QUndoCommand;
    /// A filled QUndoStack cannot be trimmed: setUndoLimit needs an empty stack.
    static constexpr bool kCanTrim = false;

    QtBackend();
    ~QtBackend();

    static Command* make();
    /// push() runs redo() and takes ownership.
    void execute(Command* command);
    void undo();
    void redo();
    void openComplex();
    void closeComplex();
    void destroy();

private:
    std::unique_ptr<QUndoStack> m_stack;
};

/// QUndoStack's mergeWith path for typing, and its count limit for the budget (every
/// command keeps one byte, so a budget of N bytes is a limit of N commands).
class QtEditingBackend {
public:
    using Command = QUndoCommand;
    QtEditingBackend();
    ~QtEditingBackend();
    static Command* makeKey();
    static Command* makeCosted();
    void type(Command* key);
    /// setUndoLimit, which QUndoStack takes only while it is empty.
    void setBudget(std::size_t bytes, std::size_t minimumSteps);
    void record(Command* command);

private:
    std::unique_ptr<QUndoStack> m_stack;
};

}  // namespace bench

#endif  // BASECOMMAND_BENCH_QT_BACKEND_H
