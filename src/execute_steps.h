// Private: the steps of ExecuteCommand, said once for the managers that write them
// out in their own override instead of calling the base one.
#ifndef KEST_FWK_SRC_EXECUTE_STEPS_H
#define KEST_FWK_SRC_EXECUTE_STEPS_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command.h>

#include "descendant_guard.h"

#include <list>

namespace kest {
namespace fwk {
namespace detail {

// The guard (with `record`), then `run` (InternalExecuteCommand) and, when it
// succeeded and `record` is set, `recordIt` (AddCommand(command, true)).
template <typename Run, typename Record>
bool executeSteps(const std::list<CBaseCommand*>& complexStack, ICommand* command, bool record, Run run,
                  Record recordIt) {
    if (!command || (record && wouldContainItself(complexStack, command))) {
        return false;
    }
    if (!run()) {
        return false;
    }
    if (record) {
        recordIt();
    }
    return true;
}

}  // namespace detail
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_SRC_EXECUTE_STEPS_H
