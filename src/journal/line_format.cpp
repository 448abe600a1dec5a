#include "line_format.h"

#include <cstdio>
#include <limits>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

namespace {

// Eight tables, so that the checksum takes eight bytes a step (slicing by eight):
// replay checks every byte of a journal.
struct CrcTable {
    std::uint32_t entries[8][256];
    CrcTable() {
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[0][n] = c;
        }
        for (std::uint32_t n = 0; n < 256; ++n) {
            for (int t = 1; t < 8; ++t) {
                entries[t][n] = (entries[t - 1][n] >> 8) ^ entries[0][entries[t - 1][n] & 0xFFu];
            }
        }
    }
};

const CrcTable& crcTable() {
    static const CrcTable table;
    return table;
}

const char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence starting at `at`, or 0.
size_t utf8Length(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[at + i]);
        if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::uint32_t crc32(const char* data, size_t size) {
    const CrcTable& table = crcTable();
    const unsigned char* at = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t c = 0xFFFFFFFFu;
    for (; size >= 8; size -= 8, at += 8) {
        // Byte by byte into words: the same on either byte order.
        const std::uint32_t low =
            c ^ (static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                 static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
        c = table.entries[7][low & 0xFFu] ^ table.entries[6][(low >> 8) & 0xFFu] ^
            table.entries[5][(low >> 16) & 0xFFu] ^ table.entries[4][low >> 24] ^ table.entries[3][at[4]] ^
            table.entries[2][at[5]] ^ table.entries[1][at[6]] ^ table.entries[0][at[7]];
    }
    for (; size > 0; --size, ++at) {
        c = table.entries[0][(c ^ *at) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

void appendEscaped(std::string& out, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const size_t length = utf8Length(text, at);
            if (length == 0) {
                appendHexByte(out, byte);
                ++at;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ' ': out += "\\s"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                appendHexByte(out, byte);
            } else {
                out += c;
            }
        }
        ++at;
    }
}

bool unescape(const char* begin, const char* end, std::string& out) {
    out.clear();
    for (const char* at = begin; at != end; ++at) {
        if (*at != '\\') {
            // The run up to the next escape at once.
            const char* run = at;
            while (run != end && *run != '\\') ++run;
            out.append(at, run);
            if (run == end) break;
            at = run;
        }
        if (++at == end) return false;
        switch (*at) {
        case '\\': out += '\\'; break;
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (end - at < 3) return false;
            const int high = hexValue(at[1]);
            const int low = hexValue(at[2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            at += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

void LineBuilder::word(const std::string& token) {
    if (!m_line.empty()) m_line += ' ';
    m_line += token;
}

void LineBuilder::number(unsigned long long value) { word(std::to_string(value)); }

void LineBuilder::field(const char* key, const std::string& value) {
    if (!m_line.empty()) m_line += ' ';
    m_line += key;
    m_line += '=';
    appendEscaped(m_line, value);
}

void LineBuilder::field(const char* key, long long value) {
    if (!m_line.empty()) m_line += ' ';
    m_line += key;
    m_line += '=';
    m_line += std::to_string(value);
}

std::string LineBuilder::finish() {
    const std::uint32_t crc = crc32(m_line.data(), m_line.size());
    char tail[12];
    std::snprintf(tail, sizeof tail, " *%08x\n", static_cast<unsigned>(crc));
    std::string line;
    line.swap(m_line);
    line += tail;
    return line;
}

bool parseLine(const char* begin, const char* end, ParsedLine& out, std::string& problem) {
    // The strings of the last line are reused: replay reads millions of lines.
    size_t words = 0;
    size_t fields = 0;
    const auto finish = [&] {
        out.words.resize(words);
        out.fields.resize(fields);
    };
    // " *" and eight hexadecimal digits end every line.
    const size_t size = static_cast<size_t>(end - begin);
    if (size < 11 || begin[size - 10] != ' ' || begin[size - 9] != '*') {
        finish();
        problem = "no checksum at the end of the line";
        return false;
    }
    std::uint32_t stored = 0;
    for (size_t i = size - 8; i < size; ++i) {
        const int digit = hexValue(begin[i]);
        if (digit < 0 || (begin[i] >= 'A' && begin[i] <= 'F')) {
            finish();
            problem = "no checksum at the end of the line";
            return false;
        }
        stored = stored * 16 + static_cast<std::uint32_t>(digit);
    }
    const char* const body = begin + (size - 10);
    if (crc32(begin, static_cast<size_t>(body - begin)) != stored) {
        finish();
        problem = "checksum mismatch: the record is damaged";
        return false;
    }
    const char* at = begin;
    while (at < body) {
        const char* tokenEnd = at;
        while (tokenEnd < body && *tokenEnd != ' ') ++tokenEnd;
        if (tokenEnd == at) {
            finish();
            problem = "two blanks in a row";
            return false;
        }
        const char* equals = at;
        while (equals < tokenEnd && *equals != '=') ++equals;
        if (equals == tokenEnd) {
            if (fields != 0) {
                finish();
                problem = "a word after the fields: '" + std::string(at, tokenEnd) + "'";
                return false;
            }
            if (words == out.words.size()) out.words.emplace_back();
            out.words[words++].assign(at, tokenEnd);
        } else {
            if (fields == out.fields.size()) out.fields.emplace_back();
            Field& field = out.fields[fields++];
            field.key.assign(at, equals);
            if (field.key.empty() || !unescape(equals + 1, tokenEnd, field.value)) {
                finish();
                problem = "malformed field '" + std::string(at, tokenEnd) + "'";
                return false;
            }
        }
        at = tokenEnd + 1;
    }
    finish();
    return true;
}

bool parseNumber(const std::string& text, long long& value, bool allowNegative) {
    size_t at = 0;
    const bool negative = allowNegative && !text.empty() && text[0] == '-';
    if (negative) at = 1;
    if (at == text.size() || text.size() - at > 18) return false;  // 18 digits never overflow
    long long result = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        result = result * 10 + (text[at] - '0');
    }
    value = negative ? -result : result;
    return true;
}

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest
