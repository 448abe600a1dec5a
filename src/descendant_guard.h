// Private: whether recording a command into the innermost open group would make
// the command its own descendant. Such a cycle of references is never released,
// and every walk over the children (actions, destruction) recurses without end.
// Every manager asks before it records or opens a group as a child.
#ifndef KEST_FWK_SRC_DESCENDANT_GUARD_H
#define KEST_FWK_SRC_DESCENDANT_GUARD_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include "ascending_walk.h"

#include <cstdint>
#include <list>
#include <typeinfo>

namespace kest {
namespace fwk {
namespace detail {

// Whether `root`'s children, recursively, include `target`. Walks only `root`'s own
// subtree, each shared part once; a command that is no CBaseCommand, or has no
// children, costs one cached type check.
bool subtreeHolds(const ICommand* root, const ICommand* target);

// The last cast from ICommand to CBaseCommand on this thread (see subtreeHolds).
struct CastMemo {
    const void* type;
    std::uintptr_t wholeToCommand;
    std::uintptr_t commandToBase;
    bool isBase;
};
extern thread_local CastMemo castMemo KEST_FWK_FAST_TLS;

// True when `command` is the innermost open group of `complexStack` (innermost at
// the front) or holds it somewhere in its subtree. Nothing open costs one test.
inline bool wouldContainItself(const std::list<CBaseCommand*>& complexStack, const ICommand* command) {
    if (complexStack.empty() || !command) {
        return false;
    }
    const ICommand* innermost = complexStack.front();
    if (command == innermost) {
        return true;
    }
    // The usual answer without a call: a command of the type seen last that is no
    // CBaseCommand, or one without children, holds nothing.
    const CastMemo& memo = castMemo;
    if (memo.type == &typeid(*command)) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(command);
        if (memo.wholeToCommand == at - reinterpret_cast<std::uintptr_t>(dynamic_cast<const void*>(command))) {
            if (!memo.isBase) {
                return false;
            }
            CBaseCommand* base = reinterpret_cast<CBaseCommand*>(at + memo.commandToBase);
            if (CInternalCommandUnlock::GetCommandList(base).empty()) {
                return false;
            }
        }
    }
    return subtreeHolds(command, innermost);
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_DESCENDANT_GUARD_H
