// The line form shared by journals and history files: space-separated tokens,
// `key=value` fields with escaped values, and a CRC-32 as the last token.
#ifndef KEST_FWK_JOURNAL_LINE_FORMAT_H
#define KEST_FWK_JOURNAL_LINE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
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
/// Reads an escaped value; false when an escape is malformed.
bool unescape(const char* begin, const char* end, std::string& out);

struct Field {
    std::string key;
    std::string value;
};

/// One line being made: tokens, then `finish` appends the checksum and the newline.
class LineBuilder {
public:
    void word(const std::string& token);
    void number(unsigned long long value);
    void field(const char* key, const std::string& value);
    void field(const char* key, long long value);
    /// The line with its checksum and newline; the builder is emptied.
    std::string finish();
    void clear() { m_line.clear(); }
    const std::string& text() const { return m_line; }

private:
    std::string m_line;
};

/// A line read back: its leading words (those without '=') and its fields.
struct ParsedLine {
    std::vector<std::string> words;
    std::vector<Field> fields;
};

/// Splits one line (without its newline) and checks its checksum. False with
/// `problem` set when the checksum token is missing or wrong or a token is malformed.
bool parseLine(const char* begin, const char* end, ParsedLine& out, std::string& problem);

/// A decimal number, strictly (digits only, no sign unless `allowNegative`, no overflow).
bool parseNumber(const std::string& text, long long& value, bool allowNegative);

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_LINE_FORMAT_H
