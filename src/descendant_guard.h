// Private: whether recording a command into the innermost open group would make
// the command its own descendant. Such a cycle of references is never released,
// and every walk over the children (actions, destruction) recurses without end.
// Every manager asks before it records or opens a group as a child.
#ifndef KEST_FWK_SRC_DESCENDANT_GUARD_H
#define KEST_FWK_SRC_DESCENDANT_GUARD_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include <list>

namespace kest {
namespace fwk {
namespace detail {

// Whether `root`'s children, recursively, include `target`. Walks only `root`'s own
// subtree, each shared part once; a command that is no CBaseCommand, or has no
// children, costs one cached type check.
bool subtreeHolds(const ICommand* root, const ICommand* target);

// True when `command` is the innermost open group of `complexStack` (innermost at
// the front) or holds it somewhere in its subtree. Nothing open costs one test.
inline bool wouldContainItself(const std::list<CBaseCommand*>& complexStack, const ICommand* command) {
    if (complexStack.empty() || !command) {
        return false;
    }
    const ICommand* innermost = complexStack.front();
    return command == innermost || subtreeHolds(command, innermost);
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_DESCENDANT_GUARD_H
