// The words of one command line, read one after the other by the editor's verbs.
#ifndef TEXTEDIT_COMMAND_LINE_H
#define TEXTEDIT_COMMAND_LINE_H

#include <cstddef>
#include <stdexcept>
#include <string>

namespace textedit {

/// A bad command line. Thrown before anything is applied; the message says what is wrong.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Splits a line into its verb and its arguments. Every reader throws InputError
/// naming the argument (`what`) when it is missing or malformed.
class CommandLine {
public:
    explicit CommandLine(const std::string& line);

    /// The first word; empty for a blank line or a comment (a line starting with #).
    const std::string& verb() const { return m_verb; }
    /// True when no argument is left.
    bool atEnd() const { return m_at == m_line.size(); }

    /// The next word as a count (decimal digits only).
    size_t count(const char* what);
    /// The next word as a signed number.
    long long integer(const char* what);
    /// The next word as a place in a text of `size` bytes: a count up to `size`, or `$` for `size`.
    size_t position(const char* what, size_t size);
    /// The rest of the line as a text: one quoted form (escapes allowed, see
    /// QuotingTranslator), or else the rest as it stands, without surrounding blanks.
    std::string text(const char* what);
    /// The next word as a text: one quoted form (escapes allowed, blanks kept), or else
    /// the word as it stands.
    std::string nextText(const char* what);
    /// The rest of the line without surrounding blanks; never empty.
    std::string rest(const char* what);
    /// The next word as it stands (no quoting, no blanks).
    std::string nextWord(const char* what) { return word(what); }
    /// Throws when an argument is left over.
    void finish();

private:
    std::string word(const char* what);
    void skipBlanks();

    std::string m_line;
    std::string m_verb;
    size_t m_at;
};

}  // namespace textedit

#endif  // TEXTEDIT_COMMAND_LINE_H
