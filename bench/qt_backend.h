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

}  // namespace bench

#endif  // BASECOMMAND_BENCH_QT_BACKEND_H
