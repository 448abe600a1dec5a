// The named parameters of the edit commands. A command keeps its position and
// texts in them rather than in fields of its own, so the journal and the history
// can show any command the same way, by walking its parameters.
#ifndef TEXTEDIT_EDIT_PARAMS_H
#define TEXTEDIT_EDIT_PARAMS_H

#include <kest/fwk/command.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace textedit {

/// A byte position or a length: readable as a decimal number.
class NumberParam : public kest::fwk::ICommandParam {
public:
    explicit NumberParam(size_t value) : m_value(value) {}
    size_t value() const { return m_value; }

    const char* GetTypeName() const override { return "number"; }
    kest::fwk::ICommandParam* Clone() const override { return new NumberParam(m_value); }
    size_t GetCount() const override { return 1; }
    kest::fwk::ICommandParam* GetAt(size_t) override { return nullptr; }
    /// Appends the decimal form; a number needs no translator.
    void GetParamInReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                std::vector<std::string>& out) override;
    /// Takes the first string when it is a decimal number; anything else changes nothing.
    void SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                  const std::vector<std::string>& in) override;

private:
    size_t m_value;
};

/// A piece of text: readable through the translator (as is without one).
class TextParam : public kest::fwk::ICommandParam {
public:
    explicit TextParam(std::string value) : m_value(std::move(value)) {}
    const std::string& value() const { return m_value; }

    const char* GetTypeName() const override { return "text"; }
    kest::fwk::ICommandParam* Clone() const override { return new TextParam(m_value); }
    size_t GetCount() const override { return 1; }
    kest::fwk::ICommandParam* GetAt(size_t) override { return nullptr; }
    void GetParamInReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                std::vector<std::string>& out) override;
    /// Takes the first string; an empty list changes nothing.
    void SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                  const std::vector<std::string>& in) override;

private:
    std::string m_value;
};

/// The readable form of one parameter as a single string ("?" for a null one or
/// one without a readable form).
std::string readableForm(kest::fwk::ICommandParam* param, const kest::fwk::ICommandParamTranslator* translator);

}  // namespace textedit

#endif  // TEXTEDIT_EDIT_PARAMS_H
