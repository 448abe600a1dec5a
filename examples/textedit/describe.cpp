/*
 * Builds the wording that reports use for commands, texts, counts and buffer names. describe()
 * walks a command's parameters and sends texts through readableText(), which can cut them, and
 * other parameters through readableForm(). Both text shorteners take their cut from shownBytes()
 * and their ending from sizeNote(), so they cut alike.
 */
#include "describe.h"

#include "edit_commands.h"
#include "edit_params.h"

#include <memory>

namespace textedit {

// An EditCommand is a CBaseCommand too, so the second cast alone would take each edit for a group.
bool isGroup(kest::fwk::ICommand& command) {
    return dynamic_cast<EditCommand*>(&command) == nullptr &&
           dynamic_cast<kest::fwk::CBaseCommand*>(&command) != nullptr;
}

namespace {

// The bytes a short report shows of `text`: up to `limit`, ending at a character boundary.
size_t shownBytes(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    // Byte `end` is the first one left out; while it is a continuation byte, the cut moves back.
    // With a limit of 64 and a two-byte character at bytes 63 and 64, the cut moves to 63 and the
    // character is left out whole.
    size_t end = limit;
    // A character has at most three continuation bytes; beyond, the bytes are no character anyway.
    while (end + 3 > limit && end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0u) == 0x80u) --end;
    return end;
}

std::string sizeNote(const std::string& text) { return "... (" + counted(text.size(), "byte", "bytes") + ")"; }

}  // namespace

std::string readableText(const std::string& text, const kest::fwk::ICommandParamTranslator& translator, Length length) {
    const size_t shown = length == Length::Full ? text.size() : shownBytes(text, kShortTextBytes);
    if (shown == text.size()) return translator.ToReadable(text);
    // Cut before translating, so the cut cannot split an escape; the note gives the size of the
    // whole text in raw bytes.
    return translator.ToReadable(text.substr(0, shown)) + sizeNote(text);
}

std::string shortened(const std::string& text, size_t limit) {
    const size_t shown = shownBytes(text, limit);
    return shown == text.size() ? text : text.substr(0, shown) + sizeNote(text);
}

std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string describe(kest::fwk::ICommand& command, const kest::fwk::ICommandParamTranslator& translator,
                     Length length) {
    if (isGroup(command)) {
        return std::string("group '") + command.GetName() + "'";
    }
    std::string description = command.GetName();
    const std::unique_ptr<kest::fwk::IParamIterator> params(command.GetAllParams());
    for (; params && !params->IsEnd(); params->Next()) {
        std::string name;
        kest::fwk::ICommandParam* param = nullptr;
        params->GetCurrent(name, param);
        // Texts are handled apart because readableForm() takes no length and would show them in
        // full.
        const TextParam* text = dynamic_cast<const TextParam*>(param);
        description += " " + name + "=" +
                       (text ? readableText(text->value(), translator, length) : readableForm(param, &translator));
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
