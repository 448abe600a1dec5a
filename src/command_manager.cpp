/*
 * Expands one shared macro for three command manager interfaces, inside kest::fwk so their
 * unqualified names resolve.
 */
#include <kest/fwk/command_manager.h>

#include "interface_members.h"

namespace kest {
namespace fwk {

KEST_FWK_DEFINE_INTERFACE_MEMBERS(ICommandManagerSink)

KEST_FWK_DEFINE_INTERFACE_MEMBERS(ICommandManager)

KEST_FWK_DEFINE_INTERFACE_MEMBERS(IApplicationCommandManager)

}  // namespace fwk
}  // namespace kest
