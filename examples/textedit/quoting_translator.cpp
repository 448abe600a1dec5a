#include "quoting_translator.h"

#include <cstdio>

namespace textedit {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string QuotingTranslator::ToReadable(const std::string& value) const {
    std::string readable = "\"";
    for (char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': readable += "\\n"; break;
        case '\t': readable += "\\t"; break;
        case '\r': readable += "\\r"; break;
        case '\\': readable += "\\\\"; break;
        case '"': readable += "\\\""; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                readable += escape;
            } else {
                readable += c;
            }
        }
    }
    return readable + "\"";
}

std::string QuotingTranslator::FromReadable(const std::string& readable) const {
    std::string value;
    std::string problem;
    return parse(readable, value, problem) ? value : readable;
}

bool QuotingTranslator::parse(const std::string& readable, std::string& value, std::string& problem) {
    value.clear();
    if (readable.empty() || readable[0] != '"') {
        problem = "a text must start with a double quote";
        return false;
    }
    size_t at = 1;
    while (at < readable.size() && readable[at] != '"') {
        char c = readable[at++];
        if (c != '\\') {
            value += c;
            continue;
        }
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
    if (at + 1 != readable.size()) {
        problem = "unexpected characters after the closing double quote";
        return false;
    }
    return true;
}

}  // namespace textedit
