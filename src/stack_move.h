// Private: the one way an undo or a redo moves an entry between the stacks, shared by
// the core's step and the toolkit's, which runs it inline.
#ifndef KEST_FWK_SRC_STACK_MOVE_H
#define KEST_FWK_SRC_STACK_MOVE_H

#include <kest/fwk/command.h>

#include <list>

namespace kest {
namespace fwk {
namespace detail {

/// Takes the front entry of `from`, runs `action` on its command and moves the very
/// node to the front of `to` on success (no allocation). On failure, or when the
/// action throws, the command is released: it has left the history. While the action
/// runs, the entry is in neither stack.
template <typename Action>
inline bool moveFront(std::list<ICommand*>& from, std::list<ICommand*>& to, Action action) {
    if (from.empty()) {
        return false;
    }
    std::list<ICommand*> taken;
    taken.splice(taken.begin(), from, from.begin());
    ICommand* command = taken.front();
    bool succeeded = false;
    try {
        succeeded = action(command);
    } catch (...) {
        command->Release();
        throw;
    }
    if (!succeeded) {
        command->Release();
        return false;
    }
    to.splice(to.begin(), taken);
    return true;
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_STACK_MOVE_H
