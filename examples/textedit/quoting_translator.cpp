/*
 * Writes texts in printable form and reads the quoted form back. escaped() walks a text and asks
 * printableLength() how many bytes may stay as they are; ToReadable() and visible() both rest on
 * it and differ in the quotes and the named escapes. parse() undoes ToReadable(), and
 * FromReadable() wraps it for callers that take no error message.
 */
#include "quoting_translator.h"

#include <algorithm>
#include <cstdio>

namespace textedit {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The escape of a byte that has one by name, or null.
const char* namedEscape(char c) {
    switch (c) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\\': return "\\\\";
    case '"': return "\\\"";
    default: return nullptr;
    }
}

// `text` with every byte that is no part of a printable character as \xHH; with
// `quoting`, the bytes that have a named escape as that escape as well.
std::string escaped(const std::string& text, bool quoting) {
    std::string result;
    for (size_t at = 0; at < text.size();) {
        const char* name = quoting ? namedEscape(text[at]) : nullptr;
        const size_t length = name ? 0 : printableLength(text, at);
        if (name) {
            result += name;
        } else if (length == 0) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[at]));
            result += hex;
        }
        // After an escape length is 0, so this adds nothing and the next line passes exactly one
        // byte; the bytes after a malformed lead are then judged afresh.
        result.append(text, at, length);
        at += std::max<size_t>(length, 1);
    }
    return result;
}

}  // namespace

size_t printableLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x20 && lead < 0x7f) return 1;
    size_t length = 0;
    char32_t point = 0;
    // 0xc0 and 0xc1 could only begin overlong forms, and 0x80 to 0xbf only continue a character,
    // so they end in the last branch and give 0.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    if (length > text.size() - at) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: 0xc3 0xa9 starts with 3, then 3 << 6 | 0x29 gives
        // 0xe9.
        point = point << 6 | (byte(at + i) & 0x3fu);
    }
    // The smallest code point that needs each length, indexed by length. Anything lower is
    // overlong: 0xe0 0x80 0x80 gives 0, below 0x800. Entries 0 and 1 only fill the table, since
    // length is 2 to 4 here.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool wellFormed = point >= least[length] && point <= 0x10ffff && (point < 0xd800 || point > 0xdfff);
    // The C1 controls, and the marks that turn or break the rest of a line where it
    // is shown (bidirectional controls, line and paragraph separators, the byte order mark).
    const bool control = point < 0xa0 || point == 0x200e || point == 0x200f || (point >= 0x2028 && point <= 0x202e) ||
                         (point >= 0x2066 && point <= 0x2069) || point == 0xfeff;
    return wellFormed && !control ? length : 0;
}

// Without the named escapes a newline shows as \x0a, and a backslash stays single, so the result
// cannot be read back for certain.
std::string visible(const std::string& text) { return escaped(text, false); }

std::string QuotingTranslator::ToReadable(const std::string& value) const { return "\"" + escaped(value, true) + "\""; }

std::string QuotingTranslator::FromReadable(const std::string& readable) const {
    std::string value;
    std::string problem;
    // A failed parse may leave part of the text in value, so the input is returned instead.
    return parse(readable, value, problem) ? value : readable;
}

bool QuotingTranslator::parse(const std::string& readable, std::string& value, std::string& problem) {
    value.clear();
    if (readable.empty() || readable[0] != '"') {
        problem = "a text must start with a double quote";
        return false;
    }
    size_t at = 1;
    // An escaped quote is consumed together with its backslash, so only a bare one ends the loop.
    while (at < readable.size() && readable[at] != '"') {
        char c = readable[at++];
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the last character leaves nothing to escape; the check after the loop
        // reports it as a missing closing quote.
        if (at == readable.size()) break;
        const char kind = readable[at++];
        switch (kind) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '\\': value += '\\'; break;
        case '"': value += '"'; break;
        case 'x': {
            const int high = at < readable.size() ? hexDigit(readable[at]) : -1;
            const int low = at + 1 < readable.size() ? hexDigit(readable[at + 1]) : -1;
            if (high < 0 || low < 0) {
                problem = "\\x must be followed by two hexadecimal digits";
                return false;
            }
            value += static_cast<char>(high * 16 + low);
            at += 2;
            break;
        }
        default: problem = std::string("unknown escape \\") + kind; return false;
        }
    }
    if (at >= readable.size()) {
        problem = "the text has no closing double quote";
        return false;
    }
    // at stands on the closing quote, which must be the last character: "a"b fails here.
    if (at + 1 != readable.size()) {
        problem = "unexpected characters after the closing double quote";
        return false;
    }
    return true;
}

}  // namespace textedit
