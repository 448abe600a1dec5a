#include "describe.h"

#include "edit_commands.h"
#include "edit_params.h"

#include <memory>

namespace textedit {

bool isGroup(kest::fwk::ICommand& command) {
    return dynamic_cast<EditCommand*>(&command) == nullptr &&
           dynamic_cast<kest::fwk::CBaseCommand*>(&command) != nullptr;
}

std::string describe(kest::fwk::ICommand& command, const kest::fwk::ICommandParamTranslator& translator) {
    if (isGroup(command)) {
        return std::string("group '") + command.GetName() + "'";
    }
    std::string description = command.GetName();
    const std::unique_ptr<kest::fwk::IParamIterator> params(command.GetAllParams());
    for (; params && !params->IsEnd(); params->Next()) {
        std::string name;
        kest::fwk::ICommandParam* param = nullptr;
        params->GetCurrent(name, param);
        description += " " + name + "=" + readableForm(param, &translator);
    }
    return description;
}

std::string bufferNames(const std::vector<std::string>& names) {
    std::string list = names.size() == 1 ? "buffer " : "buffers ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
        list += "'" + names[i] + "'";
    }
    return list;
}

}  // namespace textedit
