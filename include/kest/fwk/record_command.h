// Recording work the host has already done (a drag that moved the shape as it went,
// text an input method inserted) as if the manager had executed it, so that it is
// undone and redone like any other command.
#ifndef KEST_FWK_RECORD_COMMAND_H
#define KEST_FWK_RECORD_COMMAND_H

#include <kest/fwk/base_command_manager.h>
#include <kest/fwk/command.h>
#include <kest/fwk/export.h>

namespace kest {
namespace fwk {

/// Records `command`, which the host has already carried out, on `manager` as if
/// ExecuteCommand(command, true) had run it: into the innermost complex command, to
/// the sinks and into the undo history, without calling DoAction. The caller keeps
/// its reference. Returns false, doing nothing, when either pointer is null, and when
/// `command` is the innermost open complex command or holds it among its children
/// (recorded there, it would contain itself). On a
/// CHistoryUndoManager the recording is one change, with whatever an overriding
/// AddCommand does besides (trimming, say), as through ExecuteCommand.
KEST_FWK_EXPORT bool RecordCommand(CBaseCommandManager* manager, ICommand* command);

}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_RECORD_COMMAND_H
