// What the journal's readers and writers ask of a registry, without copies of names.
#ifndef KEST_FWK_JOURNAL_REGISTRY_ACCESS_H
#define KEST_FWK_JOURNAL_REGISTRY_ACCESS_H

#include <kest/fwk/journal/registry.h>

#include <string>
#include <string_view>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

struct RegistryAccess {
    /// As TypeOf, but the registry's own text, or null when the command cannot be written.
    static const std::string* typeOf(const CommandRegistry& registry, ICommand& command);
    /// The factory of a registered command type, or null (as for "basecommand.group").
    static const CommandRegistry::CommandFactory* commandFactory(const CommandRegistry& registry,
                                                                 std::string_view type);
    /// As CreateCommand and CreateParam.
    static ICommand* createCommand(const CommandRegistry& registry, std::string_view type);
    static ICommandParam* createParam(const CommandRegistry& registry, std::string_view typeName);
};

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_REGISTRY_ACCESS_H
