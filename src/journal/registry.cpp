/*
 * Keeps two separate tables of factories by name, one for commands and one for parameters, and
 * finds a command's type name when it is to be written. The public lookups go through
 * RegistryAccess, which searches with string views and returns pointers into the tables, so
 * journal code can call it directly and copy no names. Entries are added but never replaced or
 * removed, which keeps those pointers good until the registry is destroyed. Groups are built in:
 * their type name bypasses the command table in both directions.
 */
#include "registry_access.h"

#include <kest/fwk/base_command.h>
#include <kest/fwk/journal/registry.h>

#include <map>
#include <typeinfo>
#include <utility>

namespace kest {
namespace fwk {
namespace journal {

namespace {

const char kGroupType[] = "basecommand.group";

// Refuses the space, control bytes and 0x7F. Bytes from 0x80 up pass, so UTF-8 names are accepted;
// without the cast, a platform with signed char would see 0xC3 as -61 and refuse it.
bool isWritableName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

// Transparent maps: a writer looks a command's identifier up without a copy of it. A
// factory stays where it is as others are registered, which replay's cache of the
// last one used counts on.
struct CommandRegistry::Impl {
    std::map<std::string, CommandFactory, std::less<>> commands;
    std::map<std::string, ParamFactory, std::less<>> params;
    /// Its own copy, so that the type of a group is handed out as the others are.
    const std::string groupType = kGroupType;
    TypeFunction typeFunction;
    // Not owned: the destructor leaves it alone.
    const ICommandParamTranslator* translator = nullptr;
};

CommandRegistry::CommandRegistry() : m_impl(new Impl) {}

CommandRegistry::~CommandRegistry() { delete m_impl; }

bool CommandRegistry::RegisterCommand(const std::string& type, CommandFactory factory) {
    // The 12 characters compared include the dot: "basecommand.x" is refused, plain "basecommand"
    // is not. A second registration of a name fails and leaves the first factory in place.
    if (!isWritableName(type) || type.compare(0, 12, "basecommand.") == 0 || !factory ||
        m_impl->commands.count(type) != 0) {
        return false;
    }
    m_impl->commands.insert(std::make_pair(type, std::move(factory)));
    return true;
}

bool CommandRegistry::RegisterParam(const std::string& typeName, ParamFactory factory) {
    // Looser than for commands: a name need only be non-empty, so one with spaces, such as
    // "unsigned int", is accepted.
    if (typeName.empty() || !factory || m_impl->params.count(typeName) != 0) return false;
    m_impl->params.insert(std::make_pair(typeName, std::move(factory)));
    return true;
}

void CommandRegistry::SetTypeFunction(TypeFunction function) { m_impl->typeFunction = std::move(function); }

void CommandRegistry::SetTranslator(const ICommandParamTranslator* translator) { m_impl->translator = translator; }

const ICommandParamTranslator* CommandRegistry::GetTranslator() const { return m_impl->translator; }

std::string CommandRegistry::TypeOf(ICommand& command) const {
    const std::string* type = detail::RegistryAccess::typeOf(*this, command);
    return type ? *type : std::string();
}

ICommand* CommandRegistry::CreateCommand(const std::string& type) const {
    return detail::RegistryAccess::createCommand(*this, std::string_view(type));
}

ICommandParam* CommandRegistry::CreateParam(const std::string& typeName) const {
    return detail::RegistryAccess::createParam(*this, std::string_view(typeName));
}

namespace detail {

const std::string* RegistryAccess::typeOf(const CommandRegistry& registry, ICommand& command) {
    const CommandRegistry::Impl& impl = *registry.m_impl;
    // Declared out here because the view below may point into it until the lookup is done.
    std::string answer;
    std::string_view type;
    // An identifier that is not null wins even when empty: the type function is then not asked,
    // and the command can still pass as a group.
    if (const char* identifier = command.GetCommandIdentifier()) {
        type = identifier;
    } else if (impl.typeFunction) {
        answer = impl.typeFunction(command);
        type = answer;
    }
    if (!type.empty()) {
        // The registry's own copy of the name: it lives as long as the registry.
        const std::map<std::string, CommandRegistry::CommandFactory, std::less<>>::const_iterator found =
            impl.commands.find(type);
        // A name that is not registered ends the search, even for a plain CBaseCommand.
        return found == impl.commands.end() ? nullptr : &found->first;
    }
    // An exact match: a class derived from CBaseCommand gets null, since createCommand would bring
    // it back as a bare CBaseCommand.
    return typeid(command) == typeid(CBaseCommand) ? &impl.groupType : nullptr;
}

const CommandRegistry::CommandFactory* RegistryAccess::commandFactory(const CommandRegistry& registry,
                                                                      std::string_view type) {
    const CommandRegistry::Impl& impl = *registry.m_impl;
    const std::map<std::string, CommandRegistry::CommandFactory, std::less<>>::const_iterator found =
        impl.commands.find(type);
    return found == impl.commands.end() ? nullptr : &found->second;
}

ICommand* RegistryAccess::createCommand(const CommandRegistry& registry, std::string_view type) {
    // Must come before the lookup, which cannot find this name because RegisterCommand refuses its
    // prefix.
    if (type == kGroupType) return new CBaseCommand("");
    const CommandRegistry::CommandFactory* factory = commandFactory(registry, type);
    // Null means an unknown type or a factory that itself returned null.
    return factory ? (*factory)() : nullptr;
}

ICommandParam* RegistryAccess::createParam(const CommandRegistry& registry, std::string_view typeName) {
    const CommandRegistry::Impl& impl = *registry.m_impl;
    const std::map<std::string, CommandRegistry::ParamFactory, std::less<>>::const_iterator found =
        impl.params.find(typeName);
    return found == impl.params.end() ? nullptr : found->second();
}

}  // namespace detail

}  // namespace journal
}  // namespace fwk
}  // namespace kest
