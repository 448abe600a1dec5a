// Commands as fields of a record: type, name, parameters, children.
#ifndef KEST_FWK_JOURNAL_COMMAND_TEXT_H
#define KEST_FWK_JOURNAL_COMMAND_TEXT_H

#include "line_format.h"

#include <kest/fwk/command.h>
#include <kest/fwk/journal/registry.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

/// Groups nest at most this deep inside one record: deeper ones are refused on
/// reading, so a crafted line cannot exhaust the stack.
const size_t kMaxNesting = 4096;

/// Appends the fields of `command`. False with `problem` when it cannot be written.
bool writeCommand(const CommandRegistry& registry, ICommand& command, LineBuilder& line, std::string& problem);

/// Builds the command whose fields start at `fields[at]`, advancing `at` past them.
/// Null with `problem` when they are malformed or the registry refuses them.
/// Unknown fields are skipped. Exceptions of the host's code pass.
RefCountedAutoPtr<ICommand> readCommand(const CommandRegistry& registry, const std::vector<Field>& fields, size_t& at,
                                        std::string& problem);

/// What reading commands reuses from one to the next, so that a replay of many
/// records does not allocate these for each.
struct ReadScratch {
    std::string text;  // a name from the record, ended by a NUL for the host's calls
    std::vector<std::string> unset;
    std::vector<ICommandParam*> unsetParams;  // as the factory's iterator handed them out
    std::vector<std::string> values;
    std::vector<std::string> readBack;
    /// The factory of the type read last: most records repeat it.
    const CommandRegistry* registry = nullptr;
    std::string type;
    const CommandRegistry::CommandFactory* factory = nullptr;
};
/// As readCommand, over fields read in place, reusing `scratch`.
RefCountedAutoPtr<ICommand> readCommand(const CommandRegistry& registry, const std::vector<FieldView>& fields,
                                        size_t& at, std::string& problem, ReadScratch& scratch);

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_COMMAND_TEXT_H
