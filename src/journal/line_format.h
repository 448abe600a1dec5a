// The line form shared by journals and history files: space-separated tokens,
// `key=value` fields with escaped values, and a CRC-32 as the last token.
#ifndef KEST_FWK_JOURNAL_LINE_FORMAT_H
#define KEST_FWK_JOURNAL_LINE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

/// CRC-32 (IEEE 802.3, reflected, as zlib computes it) of `size` bytes.
std::uint32_t crc32(const char* data, size_t size);

/// Appends `text` escaped: backslash, blank and control bytes, and bytes that are
/// not part of well-formed UTF-8, as escapes; the rest as it is.
void appendEscaped(std::string& out, const std::string& text);
void appendEscaped(std::string& out, const char* text, size_t size);
/// Appends an escaped value read back; false when an escape is malformed.
bool appendUnescaped(const char* begin, const char* end, std::string& out);

struct Field {
    std::string key;
    std::string value;
};

/// Lines being made: tokens, then `end` (or `finish`) appends the checksum and the
/// newline. Lines ended with `end` stay in the builder, one after the other, until
/// `discard`: a writer gathers a batch of records in place and writes it from
/// there. The builder keeps its buffer from line to line, so that once it has grown
/// making a line allocates nothing.
class LineBuilder {
public:
    // Inline, so that the length of a key written as a literal is known when compiling.
    void word(const std::string& token) { word(token.data(), token.size()); }
    void word(const char* token) { word(token, std::strlen(token)); }
    void word(const char* token, size_t size) {
        // The blank and the token in one step of growth.
        const size_t blank = m_size != m_start ? 1 : 0;
        if (blank + size == 0) return;  // an empty first token: nothing, not even room
        char* const to = grow(blank + size);
        to[0] = ' ';  // the token overwrites it when no blank goes first
        copyBytes(to + blank, token, size);
    }
    void number(unsigned long long value) {
        // The next sequence number is most often the last one plus one, its last digit
        // not a 9: counted up in place, without the general conversion's call.
        if (m_number.size != 0 && value == m_number.value + 1 && value != 0 &&
            m_number.digits[m_number.size - 1] != '9') {
            ++m_number.digits[m_number.size - 1];
            m_number.value = value;
        } else {
            toDecimal(m_number, value);
        }
        word(m_number.digits, m_number.size);
    }
    void field(const char* key, const std::string& value) { field(key, value.data(), value.size()); }
    /// A null `value` is an empty one.
    void field(const char* key, const char* value) { field(key, value ? value : "", value ? std::strlen(value) : 0); }
    void field(const char* name, const char* value, size_t size) {
        // One check for room for the blank, the key, '=' and the value as it is; an
        // escape makes more. Inline, so that a literal key's copy is a few moves.
        const size_t length = std::strlen(name);
        const size_t blank = m_size != m_start ? 1 : 0;
        char* const to = grow(blank + length + 1 + size);
        to[0] = ' ';  // the key overwrites it when no blank goes first
        std::memcpy(to + blank, name, length);
        to[blank + length] = '=';
        copyEscaped(to + blank + length + 1, value, size);
    }
    void field(const char* key, long long value);
    /// The line with its checksum and newline; the line is emptied.
    std::string finish();
    /// Appends the line with its checksum and newline to `out`, and empties the
    /// line. When `out` cannot grow, neither changes.
    void finishInto(std::string& out);
    /// Ends the line with its checksum and newline, after the lines ended before it;
    /// the next token starts a new line. When the buffer cannot grow, nothing changes.
    void end();
    /// The lines ended so far, and their length.
    const char* lines() const { return m_buffer.data(); }
    size_t linesSize() const { return m_start; }
    /// Where each line ended so far ends (past its newline), first to last.
    const std::vector<size_t>& lineEnds() const { return m_ends; }
    /// Forgets every line, ended or not.
    void discard() {
        m_size = m_start = 0;
        m_ends.clear();
    }
    /// Empties the line being made; the ended ones stay.
    void clear() { m_size = m_start; }
    /// The line so far, without checksum.
    const std::string& text() const;
    /// Where the next token goes, and the tokens made since `mark` without the blank
    /// before them (valid until the line changes).
    size_t mark() const { return m_size; }
    std::string_view since(size_t mark) const {
        const size_t blank = mark != m_start ? 1 : 0;
        return std::string_view(m_buffer.data() + mark + blank, m_size - mark - blank);
    }

    /// What the writer of a command's fields reuses from record to record, so that
    /// writing one allocates nothing once these have grown.
    struct Scratch {
        std::string name;
        std::vector<std::string> values;
        /// The dynamic type last cast to CBaseCommand (the offset of the ICommand in it
        /// telling its subobjects apart), and where the cast led from the ICommand.
        const std::type_info* castType = nullptr;
        std::ptrdiff_t castTop = 0;
        std::ptrdiff_t castOffset = 0;
        bool castFound = false;
        /// The registry's text for the type last found by its identifier, and that
        /// registry (whose names, once registered, stay where they are). Forgotten
        /// when the builder is used with a registry that may have replaced it.
        const void* typeRegistry = nullptr;
        const std::string* type = nullptr;
        /// The last command of a record as written: its type and name, and each
        /// parameter's name and type, with their fields' text. A command of the same
        /// shape (most are) copies that text rather than escaping it all again.
        struct Shape {
            struct Param {
                std::string name;
                std::string type;
                size_t end = 0;  // of its fields in `text`
            };
            bool known = false;
            const std::string* type = nullptr;  // the registry's
            std::string name;
            std::string text;
            size_t head = 0;            // the type's and name's fields in `text`
            std::vector<Param> params;  // the first `count` are known; the rest kept for their buffers
            size_t count = 0;
        } shape;
    };
    Scratch& scratch() { return m_scratch; }

private:
    /// Room for `size` more bytes, and where they go.
    char* grow(size_t size) {
        if (m_buffer.size() - m_size < size) reserveFor(size);
        char* const at = &m_buffer[m_size];
        m_size += size;
        return at;
    }
    void put(const char* bytes, size_t size) {
        if (size != 0) copyBytes(grow(size), bytes, size);
    }
    void put(char byte) { *grow(1) = byte; }
    /// Most tokens are a few bytes to a few dozen: copied by words in place, as the
    /// library's copy would after a call that costs as much as the copy.
    static void copyBytes(char* to, const char* from, size_t size) {
        std::uint64_t head[2], tail[2];
        if (size >= 16 && size <= 32) {
            std::memcpy(head, from, 16);
            std::memcpy(tail, from + size - 16, 16);
            std::memcpy(to, head, 16);
            std::memcpy(to + size - 16, tail, 16);
        } else if (size >= 8 && size < 16) {
            std::memcpy(head, from, 8);
            std::memcpy(tail, from + size - 8, 8);
            std::memcpy(to, head, 8);
            std::memcpy(to + size - 8, tail, 8);
        } else if (size >= 4 && size < 8) {
            std::uint32_t first, last;
            std::memcpy(&first, from, 4);
            std::memcpy(&last, from + size - 4, 4);
            std::memcpy(to, &first, 4);
            std::memcpy(to + size - 4, &last, 4);
        } else if (size != 0) {
            std::memcpy(to, from, size);
        }
    }
    void reserveFor(size_t size);
    /// A number's decimal digits, kept with their value: a journal's sequence numbers
    /// count up by one and many fields repeat, so the next is mostly the last one
    /// again or one more.
    struct Decimal {
        unsigned long long value = 0;
        size_t size = 0;  // none yet
        char digits[20];
    };
    static void toDecimal(Decimal& last, unsigned long long value);
    void separate() {
        if (m_size != m_start) put(' ');
    }
    void key(const char* name, size_t length);
    /// `size` bytes of `text` escaped to `to`, where room for `size` bytes was made.
    void copyEscaped(char* to, const char* text, size_t size);
    void escapedFrom(const char* at, const char* end, char* to);

    std::vector<char> m_buffer;  // the ended lines, then from m_start to m_size the current one
    std::vector<size_t> m_ends;  // of the ended lines
    size_t m_size = 0;
    size_t m_start = 0;
    mutable std::string m_text;  // for text()
    Scratch m_scratch;
    Decimal m_number;
    Decimal m_field;
};

/// A field read in place: views into the line read, or into its reader's copy of
/// the values that held escapes.
struct FieldView {
    std::string_view key;
    std::string_view value;
};

/// A line read in place: its leading words (those without '=') and its fields, valid
/// while the text read lives and until the next line is read into it. Replay reads
/// millions of lines: this copies only the values that hold escapes.
struct LineView {
    std::vector<std::string_view> words;
    std::vector<FieldView> fields;
    /// The values that held escapes, unescaped; never longer than the line, and
    /// reserved to it first, so that the views into it stay put.
    std::string unescaped;
};

/// Splits one line (without its newline) and checks its checksum. False with
/// `problem` set when the checksum token is missing or wrong or a token is malformed.
bool parseLine(const char* begin, const char* end, LineView& out, std::string& problem);

/// A line read back as copies: its leading words and its fields.
struct ParsedLine {
    std::vector<std::string> words;
    std::vector<Field> fields;
    LineView view;  // the line as read, before the copies
};

/// Whether `text` is the literal `word`: its length known when compiling, so that
/// the comparison is made inline, as for the keys and kinds every record is asked for.
template <size_t N>
bool is(std::string_view text, const char (&word)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

/// Views of `fields`, valid while they are not changed.
std::vector<FieldView> viewsOf(const std::vector<Field>& fields);
/// Copies of `views` into `out`, reusing its strings.
void copyFields(const std::vector<FieldView>& views, std::vector<Field>& out);

/// As the other parseLine, into copies.
bool parseLine(const char* begin, const char* end, ParsedLine& out, std::string& problem);

/// A decimal number, strictly (digits only, no sign unless `allowNegative`, no overflow).
bool parseNumber(std::string_view text, long long& value, bool allowNegative);

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_LINE_FORMAT_H
