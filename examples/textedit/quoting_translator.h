// The readable form of texts: quoted, with the bytes that would break a line of
// the journal or of a script written as escapes. Scripts use the same form for
// their text arguments, so whatever the editor shows can be typed back.
#ifndef TEXTEDIT_QUOTING_TRANSLATOR_H
#define TEXTEDIT_QUOTING_TRANSLATOR_H

#include <kest/fwk/command.h>

#include <string>

namespace textedit {

/// Translates between a stored text and its quoted, escaped form: `a "b"<newline>`
/// reads `"a \"b\"\n"`. Escapes: \n \t \r \\ \" and \xHH for other control bytes;
/// bytes of 128 and above pass unchanged, so UTF-8 stays readable.
class QuotingTranslator : public kest::fwk::ICommandParamTranslator {
public:
    std::string ToReadable(const std::string& value) const override;
    /// The text a quoted form stands for; a readable text that is not one well-formed
    /// quoted form comes back unchanged.
    std::string FromReadable(const std::string& readable) const override;

    /// Reads one quoted form that makes up the whole of `readable` into `value`.
    /// Returns false, with `problem` saying why (and `value` not to be used), when it is
    /// not well formed.
    static bool parse(const std::string& readable, std::string& value, std::string& problem);
};

}  // namespace textedit

#endif  // TEXTEDIT_QUOTING_TRANSLATOR_H
