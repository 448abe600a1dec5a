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

bool isWritableName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

struct CommandRegistry::Impl {
    std::map<std::string, CommandFactory> commands;
    std::map<std::string, ParamFactory> params;
    TypeFunction typeFunction;
    const ICommandParamTranslator* translator = nullptr;
};

CommandRegistry::CommandRegistry() : m_impl(new Impl) {}

CommandRegistry::~CommandRegistry() { delete m_impl; }

bool CommandRegistry::RegisterCommand(const std::string& type, CommandFactory factory) {
    if (!isWritableName(type) || type.compare(0, 12, "basecommand.") == 0 || !factory ||
        m_impl->commands.count(type) != 0) {
        return false;
    }
    m_impl->commands.insert(std::make_pair(type, std::move(factory)));
    return true;
}

bool CommandRegistry::RegisterParam(const std::string& typeName, ParamFactory factory) {
    if (typeName.empty() || !factory || m_impl->params.count(typeName) != 0) return false;
    m_impl->params.insert(std::make_pair(typeName, std::move(factory)));
    return true;
}

void CommandRegistry::SetTypeFunction(TypeFunction function) { m_impl->typeFunction = std::move(function); }

void CommandRegistry::SetTranslator(const ICommandParamTranslator* translator) { m_impl->translator = translator; }

const ICommandParamTranslator* CommandRegistry::GetTranslator() const { return m_impl->translator; }

std::string CommandRegistry::TypeOf(ICommand& command) const {
    std::string type;
    if (const char* identifier = command.GetCommandIdentifier()) {
        type = identifier;
    } else if (m_impl->typeFunction) {
        type = m_impl->typeFunction(command);
    }
    if (!type.empty()) return m_impl->commands.count(type) != 0 ? type : std::string();
    return typeid(command) == typeid(CBaseCommand) ? std::string(kGroupType) : std::string();
}

ICommand* CommandRegistry::CreateCommand(const std::string& type) const {
    if (type == kGroupType) return new CBaseCommand("");
    const std::map<std::string, CommandFactory>::const_iterator found = m_impl->commands.find(type);
    return found == m_impl->commands.end() ? nullptr : found->second();
}

ICommandParam* CommandRegistry::CreateParam(const std::string& typeName) const {
    const std::map<std::string, ParamFactory>::const_iterator found = m_impl->params.find(typeName);
    return found == m_impl->params.end() ? nullptr : found->second();
}

}  // namespace journal
}  // namespace fwk
}  // namespace kest
