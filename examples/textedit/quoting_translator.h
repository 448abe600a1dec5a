// The readable form of texts: quoted, with the bytes that would break a line of
// the journal or of a script written as escapes. Scripts use the same form for
// their text arguments, so whatever the editor shows can be typed back.
#ifndef TEXTEDIT_QUOTING_TRANSLATOR_H
#define TEXTEDIT_QUOTING_TRANSLATOR_H

#include <kest/fwk/command.h>

#include <cstddef>
#include <string>

namespace textedit {

/// The length of the printable UTF-8 character that starts at byte `at` of `text`, or
/// 0 when that byte is no part of one: a control byte, a byte of a malformed or
/// overlong sequence, a C1 control or a mark that would disturb the line it is shown on.
size_t printableLength(const std::string& text, size_t at);

/// `text` with every byte that is no part of a printable character written as \xHH,
/// the rule of ToReadable for a text that is shown, not typed back.
std::string visible(const std::string& text);

/// Translates between a stored text and its quoted, escaped form: `a "b"<newline>`
/// reads `"a \"b\"\n"`. Escapes: \n \t \r \\ \" and \xHH for every other byte that
/// is no part of a printable character, so printable UTF-8 stays as it is and
/// anything else still reads back exactly.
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
