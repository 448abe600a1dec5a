/*
 * Converts parameter values to and from the strings that people read. Each parameter adds one
 * string to the list, and readableForm() joins whatever a parameter adds into one. Texts pass
 * through the translator in both directions when there is one, while numbers ignore it.
 */
#include "edit_params.h"

#include <charconv>

namespace textedit {

void NumberParam::GetParamInReadableForm(const kest::fwk::ICommandParamTranslator*, std::vector<std::string>& out) {
    out.push_back(std::to_string(m_value));
}

void NumberParam::SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator*,
                                           const std::vector<std::string>& in) {
    if (in.empty()) return;
    const std::string& digits = in.front();
    size_t parsed = 0;
    const std::from_chars_result result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // Parsed into a local first, so that 12x, an overflow or an empty string leaves m_value as it
    // was.
    if (result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
        m_value = parsed;
    }
}

void TextParam::GetParamInReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                       std::vector<std::string>& out) {
    out.push_back(translator ? translator->ToReadable(m_value) : m_value);
}

void TextParam::SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                         const std::vector<std::string>& in) {
    if (in.empty()) return;
    m_value = translator ? translator->FromReadable(in.front()) : in.front();
}

std::string readableForm(kest::fwk::ICommandParam* param, const kest::fwk::ICommandParamTranslator* translator) {
    std::vector<std::string> parts;
    if (param) {
        param->GetParamInReadableForm(translator, parts);
    }
    if (parts.empty()) return "?";
    std::string joined = parts.front();
    // Starts at 1 because the first part is already in; parts 3 and 7 read "3,7".
    for (size_t i = 1; i < parts.size(); ++i) joined += "," + parts[i];
    return joined;
}

}  // namespace textedit
