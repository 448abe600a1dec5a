// The floor back end, with the same driver operations as the library's.
#ifndef BASECOMMAND_BENCH_FLOOR_BACKEND_H
#define BASECOMMAND_BENCH_FLOOR_BACKEND_H

#include "floor.h"

#include <cstddef>
#include <memory>

namespace bench {

class FloorBackend {
public:
    using Command = floorimpl::Command;
    static constexpr bool kCanTrim = true;

    FloorBackend() : m_manager(new floorimpl::UndoManager) {}

    static Command* make() { return new floorimpl::HostCommand; }
    void execute(Command* command) {
        m_manager->execute(command);
        command->release();
    }
    void undo() { m_manager->undo(); }
    void redo() { m_manager->redo(); }
    void openComplex() { m_manager->openComplex(); }
    void closeComplex() { m_manager->closeComplex(); }
    void trim(std::size_t keep) { m_manager->setUndoDepth(keep); }
    void destroy() { m_manager.reset(); }

private:
    std::unique_ptr<floorimpl::UndoManager> m_manager;
};

}  // namespace bench

#endif  // BASECOMMAND_BENCH_FLOOR_BACKEND_H
