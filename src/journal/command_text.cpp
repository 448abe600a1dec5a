#include "command_text.h"
#include "registry_access.h"

#include <kest/fwk/base_command.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <typeinfo>
#include <utility>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

namespace {

bool is(const std::string& key, const char* word, size_t size) {
    return key.size() == size && std::memcmp(key.data(), word, size) == 0;
}

// Asked of every field a replay reads: by length first.
bool isStructureKey(const std::string& key) {
    switch (key.size()) {
    case 4: return is(key, "type", 4) || is(key, "name", 4);
    case 5: return is(key, "param", 5) || is(key, "ptype", 5) || is(key, "value", 5);
    case 8: return is(key, "children", 8);
    default: return false;
    }
}

void skipUnknown(const std::vector<Field>& fields, size_t& at) {
    while (at < fields.size() && !isStructureKey(fields[at].key)) ++at;
}

// dynamic_cast<CBaseCommand*>, remembered for the last dynamic type: a journal
// writes one type of command after another, and a cast that fails walks the
// whole hierarchy.
CBaseCommand* asBase(ICommand& command, LineBuilder::Scratch& scratch) {
    char* const at = reinterpret_cast<char*>(&command);
    const std::type_info& type = typeid(command);
    const std::ptrdiff_t top = at - static_cast<char*>(dynamic_cast<void*>(&command));
    if (scratch.castType != &type || scratch.castTop != top) {
        CBaseCommand* const base = dynamic_cast<CBaseCommand*>(&command);
        scratch.castType = &type;
        scratch.castTop = top;
        scratch.castFound = base != nullptr;
        scratch.castOffset = base ? reinterpret_cast<char*>(base) - at : 0;
        return base;
    }
    return scratch.castFound ? reinterpret_cast<CBaseCommand*>(at + scratch.castOffset) : nullptr;
}

// The registry's lookup by identifier, remembered for the last identifier: a
// journal writes one type of command after another. A type named by the
// registry's function is asked for each command, as it may answer differently.
const std::string* typeOf(const CommandRegistry& registry, ICommand& command, LineBuilder::Scratch& scratch) {
    const char* const identifier = command.GetCommandIdentifier();
    if (identifier && scratch.typeRegistry == &registry && std::strcmp(identifier, scratch.type->c_str()) == 0) {
        return scratch.type;
    }
    const std::string* const type = RegistryAccess::typeOf(registry, command);
    if (identifier && type && *type == identifier) {
        scratch.typeRegistry = &registry;
        scratch.type = type;
    }
    return type;
}

bool writeAt(const CommandRegistry& registry, ICommand& command, LineBuilder& line, std::string& problem,
             size_t depth) {
    if (depth > kMaxNesting) {
        problem = "groups nest more than " + std::to_string(kMaxNesting) + " deep";
        return false;
    }
    const std::string* type = typeOf(registry, command, line.scratch());
    if (!type) {
        problem = std::string("command '") + command.GetName() + "' has a type the registry does not know";
        return false;
    }
    line.field("type", *type);
    line.field("name", command.GetName());
    const std::unique_ptr<IParamIterator> params(command.GetAllParams());
    if (params && !params->IsEnd()) {
        // A command's own fields are written before its children's, which reuse these.
        LineBuilder::Scratch& scratch = line.scratch();
        for (; !params->IsEnd(); params->Next()) {
            ICommandParam* param = nullptr;
            params->GetCurrent(scratch.name, param);
            line.field("param", scratch.name);
            line.field("ptype", param ? param->GetTypeName() : "");
            if (param) {
                scratch.values.clear();
                param->GetParamInReadableForm(registry.GetTranslator(), scratch.values);
                for (const std::string& value : scratch.values) line.field("value", value);
            }
        }
    }
    CBaseCommand* const base = asBase(command, line.scratch());
    if (base && !base->IsEmpty()) {
        const std::vector<ICommand*> children = CInternalCommandUnlock::GetCommandList(base);
        line.field("children", static_cast<long long>(children.size()));
        for (ICommand* child : children) {
            if (!child) {
                problem = std::string("command '") + command.GetName() + "' has a null child";
                return false;
            }
            if (!writeAt(registry, *child, line, problem, depth + 1)) return false;
        }
    }
    return true;
}

RefCountedAutoPtr<ICommand> readAt(const CommandRegistry& registry, const std::vector<Field>& fields, size_t& at,
                                   std::string& problem, ReadScratch& scratch, size_t depth) {
    if (depth > kMaxNesting) {
        problem = "groups nest more than " + std::to_string(kMaxNesting) + " deep";
        return nullptr;
    }
    skipUnknown(fields, at);
    if (at >= fields.size() || !is(fields[at].key, "type", 4)) {
        problem = "a command must start with type=";
        return nullptr;
    }
    const std::string& type = fields[at++].value;
    skipUnknown(fields, at);
    if (at >= fields.size() || !is(fields[at].key, "name", 4)) {
        problem = "command of type '" + type + "' has no name=";
        return nullptr;
    }
    const std::string& name = fields[at++].value;
    RefCountedAutoPtr<ICommand> command(RegistryAccess::createCommand(registry, type));
    if (!command) {
        problem = "unknown command type '" + type + "'";
        return nullptr;
    }
    command->SetName(name.c_str());

    // The parameters the factory made: each must be set by the record. The scratch
    // is done with before the children are read, which reuse it.
    std::vector<std::string>& unset = scratch.unset;  // a few names: a list is cheaper than a set
    unset.clear();
    {
        const std::unique_ptr<IParamIterator> params(command->GetAllParams());
        for (; params && !params->IsEnd(); params->Next()) {
            ICommandParam* param = nullptr;
            params->GetCurrent(scratch.name, param);
            unset.push_back(scratch.name);
        }
    }
    const ICommandParamTranslator* translator = registry.GetTranslator();
    std::vector<std::string>& values = scratch.values;
    std::vector<std::string>& readBack = scratch.readBack;
    for (skipUnknown(fields, at); at < fields.size() && is(fields[at].key, "param", 5); skipUnknown(fields, at)) {
        const std::string& paramName = fields[at++].value;
        skipUnknown(fields, at);
        if (at >= fields.size() || !is(fields[at].key, "ptype", 5)) {
            problem = "parameter '" + paramName + "' of '" + name + "' has no ptype=";
            return nullptr;
        }
        const std::string& typeName = fields[at++].value;
        values.clear();
        for (skipUnknown(fields, at); at < fields.size() && is(fields[at].key, "value", 5); skipUnknown(fields, at)) {
            values.push_back(fields[at++].value);
        }
        const std::vector<std::string>::iterator named = std::find(unset.begin(), unset.end(), paramName);
        if (named != unset.end()) {
            named->swap(unset.back());
            unset.pop_back();
        }
        if (typeName.empty()) {
            command->AddParam(paramName.c_str(), nullptr);
            continue;
        }
        ICommandParam* existing = command->GetParam(paramName.c_str());
        ICommandParam* param = existing && typeName == existing->GetTypeName() ? existing : nullptr;
        std::unique_ptr<ICommandParam> made;
        if (!param) {
            made.reset(RegistryAccess::createParam(registry, typeName));
            if (!made) {
                problem = "parameter '" + paramName + "' of '" + name + "' has the unknown type '" + typeName + "'";
                return nullptr;
            }
            param = made.get();
        }
        param->SetParamFromReadableForm(translator, values);
        // A readable form is well formed when the value it sets reads back the same.
        readBack.clear();
        param->GetParamInReadableForm(translator, readBack);
        if (readBack != values) {
            problem = "parameter '" + paramName + "' of '" + name + "' is malformed";
            return nullptr;
        }
        if (made) {
            command->AddParam(paramName.c_str(), made.get());
            if (command->GetParam(paramName.c_str()) == made.get()) made.release();
        }
    }
    if (!unset.empty()) {
        problem = "command '" + name + "' lacks its parameter '" + *std::min_element(unset.begin(), unset.end()) + "'";
        return nullptr;
    }
    skipUnknown(fields, at);
    if (at < fields.size() && is(fields[at].key, "children", 8)) {
        long long count = 0;
        if (!parseNumber(fields[at].value, count, false)) {
            problem = "malformed children= of '" + name + "'";
            return nullptr;
        }
        ++at;
        CBaseCommand* base = dynamic_cast<CBaseCommand*>(command.get());
        if (!base) {
            problem = "command '" + name + "' cannot hold children";
            return nullptr;
        }
        // Counted down rather than reserved: the count is not trusted.
        for (long long i = 0; i < count; ++i) {
            RefCountedAutoPtr<ICommand> child = readAt(registry, fields, at, problem, scratch, depth + 1);
            if (!child) return nullptr;
            base->AddCommand(child, true);
        }
    }
    return command;
}

}  // namespace

bool writeCommand(const CommandRegistry& registry, ICommand& command, LineBuilder& line, std::string& problem) {
    return writeAt(registry, command, line, problem, 0);
}

RefCountedAutoPtr<ICommand> readCommand(const CommandRegistry& registry, const std::vector<Field>& fields, size_t& at,
                                        std::string& problem) {
    ReadScratch scratch;
    return readAt(registry, fields, at, problem, scratch, 0);
}

RefCountedAutoPtr<ICommand> readCommand(const CommandRegistry& registry, const std::vector<Field>& fields, size_t& at,
                                        std::string& problem, ReadScratch& scratch) {
    return readAt(registry, fields, at, problem, scratch, 0);
}

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest
