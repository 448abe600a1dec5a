// The floor back end, with the same driver operations as the library's.
#ifndef BASECOMMAND_BENCH_FLOOR_BACKEND_H
#define BASECOMMAND_BENCH_FLOOR_BACKEND_H

#include "floor.h"

#include <cstddef>
#include <memory>

namespace bench {

/// `kDetached`: undo and redo take the entry out of its stack before the action, as
/// the library's contract asks; otherwise the entry moves after it succeeded.
template <bool kDetached>
class FloorBackendOf {
public:
    using Command = floorimpl::Command;
    static constexpr bool kCanTrim = true;

    FloorBackendOf() : m_manager(new floorimpl::UndoManager) {}

    static Command* make() { return new floorimpl::HostCommand; }
    void execute(Command* command) {
        m_manager->execute(command);
        command->release();
    }
    void undo() { kDetached ? m_manager->undoDetached() : m_manager->undo(); }
    void redo() { kDetached ? m_manager->redoDetached() : m_manager->redo(); }
    void openComplex() { m_manager->openComplex(); }
    void closeComplex() { m_manager->closeComplex(); }
    void trim(std::size_t keep) { m_manager->setUndoDepth(keep); }
    void destroy() { m_manager.reset(); }

private:
    std::unique_ptr<floorimpl::UndoManager> m_manager;
};

using FloorBackend = FloorBackendOf<false>;
using DetachedFloorBackend = FloorBackendOf<true>;

}  // namespace bench

#endif  // BASECOMMAND_BENCH_FLOOR_BACKEND_H
