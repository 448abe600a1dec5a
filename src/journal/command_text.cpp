#include "command_text.h"
#include "../noinline.h"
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

// Asked of every field a replay reads: by length first.
bool isStructureKey(std::string_view key) {
    switch (key.size()) {
    case 4: return is(key, "type") || is(key, "name");
    case 5: return is(key, "param") || is(key, "ptype") || is(key, "value");
    case 8: return is(key, "children");
    default: return false;
    }
}

// The next field but unknown ones is `key`, `at` moved past the unknown ones: out of
// line, as most records hold none and the field at hand is asked first.
KEST_FWK_NOINLINE bool nextAfterUnknown(const std::vector<FieldView>& fields, size_t& at, std::string_view key) {
    while (at < fields.size() && !isStructureKey(fields[at].key)) ++at;
    return at < fields.size() && fields[at].key == key;
}

// Whether the next field but unknown ones is `key`, `at` moved past the unknown ones.
template <size_t N>
bool nextIs(const std::vector<FieldView>& fields, size_t& at, const char (&key)[N]) {
    if (at < fields.size() && is(fields[at].key, key)) return true;
    return nextAfterUnknown(fields, at, std::string_view(key, N - 1));
}

// The names and values a record repeats are a few bytes long: compared inline, without
// the library's calls (and without a strlen for the host's names).
bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool same(std::string_view text, const char* name) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (name[i] == '\0' || name[i] != text[i]) return false;  // `name` ends first, or differs
    }
    return name[text.size()] == '\0';
}

// Most values have the length of the last one: copied over it without the general assign.
void assignText(std::string& to, std::string_view from) {
    if (to.size() == from.size()) {
        if (!from.empty()) std::memcpy(&to[0], from.data(), from.size());
    } else {
        to.assign(from.data(), from.size());
    }
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The host's calls take names ended by a NUL, which a view into the line is not.
// Most records name what the record before named.
const char* terminated(std::string& text, std::string_view from) {
    if (text != from) text.assign(from.data(), from.size());
    return text.c_str();
}

ICommand* createCommand(const CommandRegistry& registry, std::string_view type, ReadScratch& scratch) {
    if (scratch.factory && scratch.registry == &registry && same(type, scratch.type)) return (*scratch.factory)();
    const CommandRegistry::CommandFactory* factory = RegistryAccess::commandFactory(registry, type);
    if (!factory) return RegistryAccess::createCommand(registry, type);  // a group, or null
    scratch.registry = &registry;
    scratch.type.assign(type.data(), type.size());
    scratch.factory = factory;
    return (*factory)();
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
    // The shape is a record's command's: children, written in between, would replace
    // it each time.
    LineBuilder::Scratch::Shape* const shape = depth == 0 ? &line.scratch().shape : nullptr;
    const char* name = command.GetName();
    if (!name) name = "";
    // The registry's type texts stay where they are while it lives (and the shape is
    // forgotten with a registry that may be another).
    bool same = shape && shape->known && shape->type == type && std::strcmp(shape->name.c_str(), name) == 0;
    if (same) {
        line.word(shape->text.data(), shape->head);
    } else {
        const size_t mark = line.mark();
        line.field("type", *type);
        line.field("name", name);
        if (shape) {
            // Unknown until whole: an allocation that fails on the way leaves no half of it.
            shape->known = false;
            shape->count = 0;
            const std::string_view text = line.since(mark);
            shape->type = type;
            shape->name = name;
            shape->text.assign(text.data(), text.size());
            shape->head = text.size();
            shape->known = true;
        }
    }
    const std::unique_ptr<IParamIterator> params(command.GetAllParams());
    size_t index = 0;
    if (params && !params->IsEnd()) {
        // A command's own fields are written before its children's, which reuse these.
        LineBuilder::Scratch& scratch = line.scratch();
        for (; !params->IsEnd(); params->Next(), ++index) {
            ICommandParam* param = nullptr;
            params->GetCurrent(scratch.name, param);
            const char* const paramType = param ? param->GetTypeName() : "";
            same = same && index < shape->count && shape->params[index].name == scratch.name &&
                   std::strcmp(shape->params[index].type.c_str(), paramType ? paramType : "") == 0;
            if (same) {
                const size_t begin = (index == 0 ? shape->head : shape->params[index - 1].end) + 1;  // past the blank
                line.word(shape->text.data() + begin, shape->params[index].end - begin);
            } else {
                const size_t mark = line.mark();
                line.field("param", scratch.name);
                line.field("ptype", paramType);
                if (shape && shape->known) {
                    // From here on the shape is this command's.
                    shape->count = index;
                    shape->text.resize(index == 0 ? shape->head : shape->params[index - 1].end);
                    const std::string_view text = line.since(mark);
                    shape->text += ' ';
                    shape->text.append(text.data(), text.size());
                    if (index == shape->params.size()) shape->params.emplace_back();
                    LineBuilder::Scratch::Shape::Param& known = shape->params[index];
                    known.name = scratch.name;
                    known.type = paramType ? paramType : "";
                    known.end = shape->text.size();
                    shape->count = index + 1;
                }
            }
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

RefCountedAutoPtr<ICommand> readAt(const CommandRegistry& registry, const std::vector<FieldView>& fields, size_t& at,
                                   std::string& problem, ReadScratch& scratch, size_t depth) {
    if (depth > kMaxNesting) {
        problem = "groups nest more than " + std::to_string(kMaxNesting) + " deep";
        return nullptr;
    }
    if (!nextIs(fields, at, "type")) {
        problem = "a command must start with type=";
        return nullptr;
    }
    const std::string_view type = fields[at++].value;
    if (!nextIs(fields, at, "name")) {
        problem = "command of type " + quoted(type) + " has no name=";
        return nullptr;
    }
    const std::string_view name = fields[at++].value;
    RefCountedAutoPtr<ICommand> command(createCommand(registry, type, scratch));
    ICommand* const made = command.get();  // held by `command`; the handle's calls are not inline
    if (!made) {
        problem = "unknown command type " + quoted(type);
        return nullptr;
    }
    // Most factories name their commands as the record does already.
    const char* const madeName = made->GetName();
    if (!madeName || !same(name, madeName)) made->SetName(terminated(scratch.text, name));

    // The parameters the factory made: each must be set by the record. The scratch
    // is done with before the children are read, which reuse it.
    std::vector<std::string>& unset = scratch.unset;  // a few names: a list is cheaper than a set
    std::vector<ICommandParam*>& unsetParams = scratch.unsetParams;
    size_t unsetCount = 0;
    {
        const std::unique_ptr<IParamIterator> params(made->GetAllParams());
        for (; params && !params->IsEnd(); params->Next()) {
            if (unsetCount == unset.size()) {
                unset.emplace_back();
                unsetParams.emplace_back();
            }
            unsetParams[unsetCount] = nullptr;
            params->GetCurrent(unset[unsetCount], unsetParams[unsetCount]);
            ++unsetCount;
        }
    }
    const ICommandParamTranslator* translator = registry.GetTranslator();
    std::vector<std::string>& values = scratch.values;
    std::vector<std::string>& readBack = scratch.readBack;
    while (nextIs(fields, at, "param")) {
        const std::string_view paramName = fields[at++].value;
        if (!nextIs(fields, at, "ptype")) {
            problem = "parameter " + quoted(paramName) + " of " + quoted(name) + " has no ptype=";
            return nullptr;
        }
        const std::string_view typeName = fields[at++].value;
        size_t valueCount = 0;
        while (nextIs(fields, at, "value")) {
            const std::string_view value = fields[at++].value;
            if (valueCount == values.size()) values.emplace_back();
            assignText(values[valueCount++], value);
        }
        values.resize(valueCount);
        // A parameter the factory made is the one its iterator handed out; one named
        // again, or not made, is asked for by name. The host knows names as C strings:
        // one with a NUL in it is the name up to the NUL, as AddParam replaces it.
        ICommandParam* existing = nullptr;
        bool found = false;
        const std::string_view hostName = paramName.substr(0, paramName.find('\0'));
        std::string* const unsetEnd = unset.data() + unsetCount;
        std::string* named = unset.data();
        while (named != unsetEnd && !same(*named, hostName)) ++named;
        if (named != unsetEnd) {
            const size_t index = static_cast<size_t>(named - unset.data());
            existing = unsetParams[index];
            found = true;
            --unsetCount;
            named->swap(unset[unsetCount]);
            std::swap(unsetParams[index], unsetParams[unsetCount]);
        }
        if (typeName.empty()) {
            if (valueCount != 0) {
                // A null parameter reads back as no values at all.
                problem = "parameter " + quoted(paramName) + " of " + quoted(name) + " is malformed";
                return nullptr;
            }
            made->AddParam(terminated(scratch.text, paramName), nullptr);
            continue;
        }
        if (!found) existing = made->GetParam(terminated(scratch.text, paramName));
        const char* const existingType = existing ? existing->GetTypeName() : nullptr;
        ICommandParam* param = existingType && same(typeName, existingType) ? existing : nullptr;
        std::unique_ptr<ICommandParam> created;
        if (!param) {
            created.reset(RegistryAccess::createParam(registry, typeName));
            if (!created) {
                problem = "parameter " + quoted(paramName) + " of " + quoted(name) + " has the unknown type " +
                          quoted(typeName);
                return nullptr;
            }
            param = created.get();
        }
        param->SetParamFromReadableForm(translator, values);
        // A readable form is well formed when the value it sets reads back the same.
        readBack.clear();
        param->GetParamInReadableForm(translator, readBack);
        bool readsBack = readBack.size() == values.size();
        for (size_t i = 0; readsBack && i < values.size(); ++i) readsBack = same(readBack[i], values[i]);
        if (!readsBack) {
            problem = "parameter " + quoted(paramName) + " of " + quoted(name) + " is malformed";
            return nullptr;
        }
        if (created) {
            const char* const paramKey = terminated(scratch.text, paramName);
            made->AddParam(paramKey, created.get());
            if (made->GetParam(paramKey) == created.get()) created.release();
        }
    }
    if (unsetCount != 0) {
        problem = "command " + quoted(name) + " lacks its parameter '" +
                  *std::min_element(unset.data(), unset.data() + unsetCount) + "'";
        return nullptr;
    }
    if (nextIs(fields, at, "children")) {
        long long count = 0;
        if (!parseNumber(fields[at].value, count, false)) {
            problem = "malformed children= of " + quoted(name);
            return nullptr;
        }
        ++at;
        CBaseCommand* base = dynamic_cast<CBaseCommand*>(command.get());
        if (!base) {
            problem = "command " + quoted(name) + " cannot hold children";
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
    return readAt(registry, viewsOf(fields), at, problem, scratch, 0);
}

RefCountedAutoPtr<ICommand> readCommand(const CommandRegistry& registry, const std::vector<FieldView>& fields,
                                        size_t& at, std::string& problem, ReadScratch& scratch) {
    return readAt(registry, fields, at, problem, scratch, 0);
}

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest
