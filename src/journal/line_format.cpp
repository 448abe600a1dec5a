#include "line_format.h"

#include <cstring>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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
size_t utf8Length(const char* at, size_t left) {
    const unsigned char lead = static_cast<unsigned char>(at[0]);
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
    if (left < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(at[i]);
        if (i == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return 0;
    }
    return length;
}

// Printable ASCII but the backslash: written as it is.
struct PlainTable {
    bool entries[256];
    PlainTable() {
        for (int byte = 0; byte < 256; ++byte) entries[byte] = byte > 0x20 && byte < 0x7F && byte != '\\';
    }
};
const PlainTable kPlain;

bool isPlain(unsigned char byte) { return kPlain.entries[byte]; }

// Decimal digits into the end of `buffer`; returns where they start.
char* formatDecimal(unsigned long long value, char* end) {
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at;
}

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEST_JOURNAL_CLMUL 1

namespace {

// Byte shuffles for the last 1 to 15 bytes: the 16 bytes from [r] move a block's
// bytes up by 16 - r places, those from [16 + r] down by r (-128 makes a zero).
const signed char kShifts[48] = {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                 -128, -128, -128, -128, 0,    1,    2,    3,    4,    5,    6,    7,
                                 8,    9,    10,   11,   12,   13,   14,   15,   -128, -128, -128, -128,
                                 -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128};

// Carry-less multiplication folds sixteen bytes a step into a 128-bit remainder,
// which a Barrett reduction brings to the 32-bit CRC (the constants are powers of x
// modulo the reflected polynomial, and its quotient). `size` is at least 16: the last
// 1 to 15 bytes are folded too, the remainder's first bytes by 128 bits onto the rest
// of it followed by them, so that no byte is left to the tables.
__attribute__((target("pclmul,ssse3"))) std::uint32_t crc32Folded(std::uint32_t crc, const unsigned char* at,
                                                                  size_t size) {
    const __m128i foldBy1 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);  // a fold by 128 bits
    const __m128i foldTo32 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i barrett = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);  // quotient, polynomial
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_cvtsi32_si128(static_cast<int>(crc)));
    const size_t whole = size & ~size_t(15);
    for (size_t done = 16; done < whole; done += 16) {
        const __m128i high = _mm_clmulepi64_si128(x, foldBy1, 0x11);
        x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, foldBy1, 0x00), high),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + done)));
    }
    if (const size_t rest = size - whole) {
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShifts + rest));
        const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShifts + 16 + rest));
        // The last sixteen bytes end with the rest; the shuffle that moves bytes up
        // marks (as non-negative) the places the rest takes.
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + size - 16));
        const __m128i tail = _mm_and_si128(last, _mm_cmpgt_epi8(up, _mm_set1_epi8(-1)));
        const __m128i out = _mm_shuffle_epi8(x, up);
        x = _mm_xor_si128(_mm_or_si128(_mm_shuffle_epi8(x, down), tail),
                          _mm_xor_si128(_mm_clmulepi64_si128(out, foldBy1, 0x00),
                                        _mm_clmulepi64_si128(out, foldBy1, 0x11)));
    }
    // 128 bits to 64, then to 32 more (as if 32 zero bits followed), then reduced.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, foldBy1, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), foldTo32, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, t), 4)));
}

bool hasClmul() {
    static const bool has = [] {
        __builtin_cpu_init();  // a static initializer may ask before the features are known
        return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

}  // namespace
#endif

std::uint32_t crc32(const char* data, size_t size) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t c = 0xFFFFFFFFu;
#if defined(KEST_JOURNAL_CLMUL)
    if (size >= 16 && hasClmul()) return crc32Folded(c, at, size) ^ 0xFFFFFFFFu;
#endif
    const CrcTable& table = crcTable();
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

void appendEscaped(std::string& out, const std::string& text) { appendEscaped(out, text.data(), text.size()); }

void appendEscaped(std::string& out, const char* text, size_t size) {
    const char* const end = text + size;
    for (const char* at = text; at != end;) {
        // The run that needs no escape at once: most values are all of it.
        const char* run = at;
        while (run != end && isPlain(static_cast<unsigned char>(*run))) ++run;
        if (run != at) {
            out.append(at, static_cast<size_t>(run - at));
            at = run;
            if (at == end) break;
        }
        const char c = *at;
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const size_t length = utf8Length(at, static_cast<size_t>(end - at));
            if (length == 0) {
                appendHexByte(out, byte);
                ++at;
            } else {
                out.append(at, length);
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
        default: appendHexByte(out, byte);  // the other control bytes
        }
        ++at;
    }
}

bool appendUnescaped(const char* begin, const char* end, std::string& out) {
    for (const char* at = begin; at != end; ++at) {
        if (*at != '\\') {
            // The run up to the next escape at once.
            const char* run = at;
            while (run != end && *run != '\\') ++run;
            out.append(at, static_cast<size_t>(run - at));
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

void LineBuilder::reserveFor(size_t size) {
    // Doubling: a line of many fields grows in a few steps.
    const size_t needed = m_size + size;
    m_buffer.resize(needed > 2 * m_buffer.size() ? needed : 2 * m_buffer.size());
}

void LineBuilder::key(const char* name, size_t length) {
    const bool first = m_size == m_start;
    char* to = grow(length + (first ? 1 : 2));
    if (!first) *to++ = ' ';
    std::memcpy(to, name, length);
    to[length] = '=';
}

// As appendEscaped, into the line. Most values need no escape: copied a byte a
// byte as they are checked.
void LineBuilder::copyEscaped(char* to, const char* text, size_t size) {
    const char* const end = text + size;
    for (const char* at = text; at != end; ++at, ++to) {
        if (!isPlain(static_cast<unsigned char>(*at))) {
            escapedFrom(at, end, to);
            return;
        }
        *to = *at;
    }
}

// The rest of a value from its first byte that is not plain, grown for each escape.
void LineBuilder::escapedFrom(const char* at, const char* end, char* to) {
    for (; at != end; ++at) {
        const unsigned char byte = static_cast<unsigned char>(*at);
        if (isPlain(byte)) {
            *to++ = *at;
            continue;
        }
        const size_t length = byte >= 0x80 ? utf8Length(at, static_cast<size_t>(end - at)) : 0;
        if (length != 0) {
            std::memcpy(to, at, length);
            to += length;
            at += length - 1;
            continue;
        }
        const char code = byte == '\\'   ? '\\'
                          : byte == ' '  ? 's'
                          : byte == '\n' ? 'n'
                          : byte == '\r' ? 'r'
                          : byte == '\t' ? 't'
                                         : 'x';  // other control bytes, bytes outside well-formed UTF-8
        const size_t extra = code == 'x' ? 3 : 1;
        const size_t done = static_cast<size_t>(to - m_buffer.data());
        grow(extra);  // may move the buffer
        to = m_buffer.data() + done;
        *to++ = '\\';
        *to++ = code;
        if (code == 'x') {
            *to++ = kHex[byte >> 4];
            *to++ = kHex[byte & 15];
        }
    }
}

void LineBuilder::toDecimal(Decimal& last, unsigned long long value) {
    if (last.size != 0 && value == last.value) return;
    if (last.size != 0 && value - 1 == last.value && value != 0) {
        size_t at = last.size;
        while (at > 0 && last.digits[at - 1] == '9') last.digits[--at] = '0';
        if (at > 0) {
            ++last.digits[at - 1];
        } else {  // 99 to 100: one digit more, which a value of 20 digits cannot need
            last.digits[0] = '1';
            last.digits[last.size++] = '0';
        }
    } else {
        char* const end = last.digits + sizeof last.digits;
        const char* const start = formatDecimal(value, end);
        last.size = static_cast<size_t>(end - start);
        std::memmove(last.digits, start, last.size);
    }
    last.value = value;
}

void LineBuilder::field(const char* name, long long value) {
    // The magnitude as unsigned: the most negative value has no positive one.
    const unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    toDecimal(m_field, magnitude);
    key(name, std::strlen(name));
    if (value < 0) put('-');
    put(m_field.digits, m_field.size);
}

namespace {

const size_t kTailBytes = 11;

// Two hexadecimal digits a byte: every record's checksum is written with four copies.
struct HexPairs {
    char digits[256][2];
    HexPairs() {
        for (int byte = 0; byte < 256; ++byte) {
            digits[byte][0] = kHex[byte >> 4];
            digits[byte][1] = kHex[byte & 15];
        }
    }
};
const HexPairs kHexPairs;

// " *", the checksum as eight lowercase hexadecimal digits, and the newline.
void checksumTail(std::uint32_t crc, char* tail) {
    tail[0] = ' ';
    tail[1] = '*';
    for (int i = 0; i < 4; ++i) std::memcpy(tail + 2 + 2 * i, kHexPairs.digits[(crc >> (24 - 8 * i)) & 0xFFu], 2);
    tail[10] = '\n';
}

}  // namespace

std::string LineBuilder::finish() {
    std::string line;
    finishInto(line);
    return line;
}

void LineBuilder::finishInto(std::string& out) {
    char tail[kTailBytes];
    checksumTail(crc32(m_buffer.data() + m_start, m_size - m_start), tail);
    out.reserve(out.size() + (m_size - m_start) + sizeof tail);
    out.append(m_buffer.data() + m_start, m_size - m_start);
    out.append(tail, sizeof tail);
    m_size = m_start;
}

void LineBuilder::end() {
    const std::uint32_t crc = crc32(m_buffer.data() + m_start, m_size - m_start);
    m_ends.push_back(m_size + kTailBytes);  // first: the buffer's growth cannot fail after it
    if (m_buffer.size() - m_size < kTailBytes) {
        try {
            reserveFor(kTailBytes);
        } catch (...) {
            m_ends.pop_back();
            throw;
        }
    }
    checksumTail(crc, grow(kTailBytes));
    m_start = m_size;
}

const std::string& LineBuilder::text() const {
    m_text.assign(m_buffer.data() + m_start, m_size - m_start);
    return m_text;
}

namespace {

// Bit i set when byte i of the 16 at `at` is a blank, '=' or a backslash. A line's
// bytes are mostly none of these: sixteen are tested at once where the processor can.
#if defined(__SSE2__)
std::uint32_t stopsIn(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(stops));
}
#else
std::uint32_t stopsIn(const char* at) {
    std::uint32_t mask = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (at[i] == ' ' || at[i] == '=' || at[i] == '\\') mask |= 1u << i;
    }
    return mask;
}
#endif

unsigned lowestBit(std::uint32_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctz(mask));
#else
    unsigned bit = 0;
    while (!(mask & 1u)) mask >>= 1, ++bit;
    return bit;
#endif
}

// The eight lowercase hexadecimal digits at `at` as a number, all eight tested and
// converted at once, one a byte of a word.
bool checksumDigits(const char* at, std::uint32_t& value) {
    std::uint64_t word = 0;  // the first digit in the high byte
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&word, at, 8);
    word = __builtin_bswap64(word);
#else
    for (int i = 0; i < 8; ++i) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * (7 - i));
#endif
    const std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t high = 0x8080808080808080ULL;
    // A byte's high bit set when it is at least `n` (every byte below 0x80 first).
    const auto atLeast = [&](std::uint64_t n) { return (word + (0x80 - n) * ones) & high; };
    const std::uint64_t digit = atLeast('0') & ~atLeast('9' + 1);
    const std::uint64_t letter = atLeast('a') & ~atLeast('f' + 1);
    if ((word & high) != 0 || (digit | letter) != high) return false;
    // '0'..'9' are 0x30..0x39 and 'a'..'f' 0x61..0x66: the low nibble, plus 9 for a letter.
    std::uint64_t nibbles = (word & 0x0F0F0F0F0F0F0F0FULL) + (letter >> 7) * 9;
    // Pairs, then fours, then eights of nibbles gathered into the low 32 bits.
    nibbles = ((nibbles >> 4) | nibbles) & 0x00FF00FF00FF00FFULL;
    nibbles = ((nibbles >> 8) | nibbles) & 0x0000FFFF0000FFFFULL;
    nibbles = ((nibbles >> 16) | nibbles) & 0x00000000FFFFFFFFULL;
    value = static_cast<std::uint32_t>(nibbles);
    return true;
}

// Most lines repeat the keys and the kind of the line before, at the same places.
void assignChanged(std::string& to, std::string_view from) {
    if (to.size() != from.size() || std::memcmp(to.data(), from.data(), from.size()) != 0) {
        to.assign(from.data(), from.size());
    }
}

// The token from `start` to `end` (not empty), its first '=' at `equals` (or null),
// `escapes` when a backslash follows that '='.
bool addToken(const char* start, const char* end, const char* equals, bool escapes, LineView& out,
              std::string& problem) {
    if (!equals) {
        if (!out.fields.empty()) {
            problem = "a word after the fields: '" + std::string(start, end) + "'";
            return false;
        }
        out.words.emplace_back(start, static_cast<size_t>(end - start));
        return true;
    }
    FieldView field;
    field.key = std::string_view(start, static_cast<size_t>(equals - start));
    bool wellFormed = !field.key.empty();
    if (!escapes) {
        field.value = std::string_view(equals + 1, static_cast<size_t>(end - equals - 1));
    } else if (wellFormed) {
        // Within the capacity reserved: the views taken before stay valid.
        const size_t from = out.unescaped.size();
        wellFormed = appendUnescaped(equals + 1, end, out.unescaped);
        field.value = std::string_view(out.unescaped.data() + from, out.unescaped.size() - from);
    }
    if (!wellFormed) {
        problem = "malformed field '" + std::string(start, end) + "'";
        return false;
    }
    out.fields.push_back(field);
    return true;
}

}  // namespace

bool parseLine(const char* begin, const char* end, LineView& out, std::string& problem) {
    out.words.clear();
    out.fields.clear();
    out.unescaped.clear();
    // " *" and eight hexadecimal digits end every line.
    const size_t size = static_cast<size_t>(end - begin);
    if (size < 11 || begin[size - 10] != ' ' || begin[size - 9] != '*') {
        problem = "no checksum at the end of the line";
        return false;
    }
    std::uint32_t stored = 0;
    if (!checksumDigits(begin + size - 8, stored)) {
        problem = "no checksum at the end of the line";
        return false;
    }
    const char* const body = begin + (size - 10);
    if (crc32(begin, static_cast<size_t>(body - begin)) != stored) {
        problem = "checksum mismatch: the record is damaged";
        return false;
    }
    if (out.unescaped.capacity() < size) out.unescaped.reserve(size);
    // The stops are taken sixteen bytes at a time; the last block, which may reach
    // past the line, from a copy.
    const size_t scanned = static_cast<size_t>(body - begin) + 1;  // with the blank that ends the last token
    const char* start = begin;                                     // of the token being read
    const char* equals = nullptr;
    bool escapes = false;
    for (size_t block = 0; block < scanned; block += 16) {
        std::uint32_t stops;
        if (size - block >= 16) {
            stops = stopsIn(begin + block);
        } else {
            char copy[16] = {};
            std::memcpy(copy, begin + block, size - block);
            stops = stopsIn(copy);
        }
        if (scanned - block < 16) stops &= (1u << (scanned - block)) - 1;
        for (; stops != 0; stops &= stops - 1) {
            const char* const at = begin + block + lowestBit(stops);
            if (*at == ' ') {
                if (at == start) {
                    if (at == body) break;  // a blank may precede the checksum's
                    problem = "two blanks in a row";
                    return false;
                }
                if (!addToken(start, at, equals, escapes, out, problem)) return false;
                start = at + 1;
                equals = nullptr;
                escapes = false;
            } else if (*at == '=') {
                if (!equals) equals = at;
            } else if (equals) {
                escapes = true;
            }
        }
    }
    return true;
}

std::vector<FieldView> viewsOf(const std::vector<Field>& fields) {
    std::vector<FieldView> views(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) views[i] = FieldView{fields[i].key, fields[i].value};
    return views;
}

void copyFields(const std::vector<FieldView>& views, std::vector<Field>& out) {
    out.resize(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        assignChanged(out[i].key, views[i].key);
        assignChanged(out[i].value, views[i].value);
    }
}

bool parseLine(const char* begin, const char* end, ParsedLine& out, std::string& problem) {
    // The strings of the last line are reused where they fit.
    if (!parseLine(begin, end, out.view, problem)) {
        out.words.clear();
        out.fields.clear();
        return false;
    }
    const LineView& view = out.view;
    out.words.resize(view.words.size());
    for (size_t i = 0; i < view.words.size(); ++i) assignChanged(out.words[i], view.words[i]);
    copyFields(view.fields, out.fields);
    return true;
}

bool parseNumber(std::string_view text, long long& value, bool allowNegative) {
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
