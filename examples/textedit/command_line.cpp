/*
 * Reads one line from left to right with a single cursor, m_at. The constructor takes the verb,
 * each reader then consumes one argument, and finish() checks that nothing is left, so the calls
 * must follow the order of the arguments. Between calls the cursor stands on a non-blank byte or
 * at the end of the line, which is why atEnd() alone tells whether an argument is missing.
 */
#include "command_line.h"

#include "describe.h"
#include "quoting_translator.h"

#include <algorithm>
#include <charconv>

namespace textedit {

namespace {

// A carriage return counts as a blank, so a line that ends in CR reads like one without it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// In the readable form, so that no byte of a bad line reaches the terminal raw.
std::string quoted(const std::string& word) { return readableText(word, QuotingTranslator()); }

template <typename Number>
Number toNumber(const std::string& word, const char* what) {
    Number value = 0;
    const char* end = word.data() + word.size();
    const std::from_chars_result result = std::from_chars(word.data(), end, value);
    // Tested before the malformed case: a run of digits too long for Number is still a number, so
    // it gets its own message.
    if (result.ec == std::errc::result_out_of_range) {
        throw InputError(std::string(what) + " " + quoted(word) + " is too large");
    }
    // The parse must use up the whole word: for 12x it succeeds but stops at x, and the word is
    // refused.
    if (result.ec != std::errc() || result.ptr != end) {
        throw InputError(std::string(what) + " must be a number, not " + quoted(word));
    }
    return value;
}

// The text a quoted form stands for; throws, naming `what`, when it is not well formed.
std::string unquoted(const std::string& form, const char* what) {
    std::string value;
    std::string problem;
    if (!QuotingTranslator::parse(form, value, problem)) throw InputError(std::string(what) + ": " + problem);
    return value;
}

}  // namespace

CommandLine::CommandLine(const std::string& line) : m_line(line), m_verb(), m_at(0) {
    skipBlanks();
    // Only a # that comes first after any blanks starts a comment; moving the cursor to the end
    // leaves no verb and no arguments.
    if (m_at < m_line.size() && m_line[m_at] == '#') {
        m_at = m_line.size();
        return;
    }
    if (!atEnd()) {
        m_verb = word("command");
    }
}

void CommandLine::skipBlanks() {
    while (m_at < m_line.size() && isBlank(m_line[m_at])) ++m_at;
}

std::string CommandLine::word(const char* what) {
    if (atEnd()) {
        throw InputError(std::string("missing ") + what);
    }
    const size_t start = m_at;
    while (m_at < m_line.size() && !isBlank(m_line[m_at])) ++m_at;
    std::string found = m_line.substr(start, m_at - start);
    skipBlanks();
    return found;
}

size_t CommandLine::count(const char* what) {
    const std::string found = word(what);
    if (!found.empty() && found[0] == '-') {
        throw InputError(std::string(what) + " must not be negative, not " + quoted(found));
    }
    return toNumber<size_t>(found, what);
}

long long CommandLine::integer(const char* what) { return toNumber<long long>(word(what), what); }

size_t CommandLine::position(const char* what, size_t size) {
    if (m_at < m_line.size() && m_line[m_at] == '$') {
        const std::string found = word(what);
        if (found != "$") throw InputError(std::string(what) + " must be a number or $, not " + quoted(found));
        return size;
    }
    const size_t position = count(what);
    // A position equal to size is allowed: in a text of 5 bytes, 5 is the place after the last
    // byte.
    if (position > size) {
        throw InputError(std::string(what) + " " + std::to_string(position) + " is past the end of the text (" +
                         counted(size, "byte", "bytes") + ")");
    }
    return position;
}

std::string CommandLine::text(const char* what) {
    if (atEnd()) {
        throw InputError(std::string("missing ") + what);
    }
    std::string found = rest(what);
    // found[0] exists, because the cursor was on a non-blank byte and rest() trims only blanks.
    return found[0] == '"' ? unquoted(found, what) : found;
}

std::string CommandLine::nextText(const char* what) {
    if (atEnd() || m_line[m_at] != '"') return word(what);
    // The form ends at the first double quote that no backslash escapes.
    size_t end = m_at + 1;
    while (end < m_line.size() && m_line[end] != '"') end += m_line[end] == '\\' ? 2 : 1;
    // Takes in the closing quote. An unclosed form, or a final backslash that jumped two bytes,
    // would put end beyond the line, so it is clamped and the parser judges what is there. For
    // "a\"b" at offset 0 the scan visits 1, 2, 4 and 5, and end becomes 6.
    end = std::min(end + 1, m_line.size());
    const std::string value = unquoted(m_line.substr(m_at, end - m_at), what);
    m_at = end;
    if (!atEnd() && !isBlank(m_line[m_at])) {
        throw InputError(std::string(what) + ": unexpected characters after the closing double quote");
    }
    skipBlanks();
    return value;
}

std::string CommandLine::rest(const char* what) {
    if (atEnd()) {
        throw InputError(std::string("missing ") + what);
    }
    size_t end = m_line.size();
    while (end > m_at && isBlank(m_line[end - 1])) --end;
    std::string found = m_line.substr(m_at, end - m_at);
    m_at = m_line.size();
    return found;
}

void CommandLine::finish() {
    if (!atEnd()) {
        throw InputError("unexpected " + quoted(m_line.substr(m_at)) + " after the arguments");
    }
}

}  // namespace textedit
