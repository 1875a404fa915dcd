// SPDX-License-Identifier: MIT
// Writing and parsing the export text; see export_format.h.
#include "export_format.h"

#include <cstring>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace cli {

namespace {

constexpr std::string_view kFirstLine = "#vorncd-export 1";
constexpr char kHexDigits[] = "0123456789abcdef";
// The store's limits (docs/profile-format.md), checked while parsing so that
// an import that cannot be stored whole is refused before its first write.
constexpr size_t kMaxName = 1024;
constexpr size_t kMaxValue = size_t(1) << 20;

// Why `name` cannot be stored as an application or key name, or null.
const char *badName(std::string_view name) {
    if (name.empty())
        return "a name is empty";
    if (name.size() > kMaxName)
        return "a name is longer than 1024 bytes";
    if (name.find('\0') != std::string::npos)
        return "a name cannot hold a NUL byte";
    return nullptr;
}

bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

// Lookup tables, built once: the two hex digits of each byte, and the value
// of each hex digit (-1 for any other byte).
struct HexTables {
    char pairs[256][2];
    signed char digit[256];
    HexTables() {
        for (int c = 0; c < 256; ++c) {
            pairs[c][0] = kHexDigits[c >> 4];
            pairs[c][1] = kHexDigits[c & 15];
            digit[c] = -1;
        }
        for (int d = 0; d < 16; ++d) {
            digit[uint8_t(kHexDigits[d])] = static_cast<signed char>(d);
            digit[uint8_t("0123456789ABCDEF"[d])] = static_cast<signed char>(d);
        }
    }
};
const HexTables kHex;

// The length of the run of plain bytes at the start of `bytes`.
size_t plainRun(std::string_view bytes) {
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen at a time: a byte is plain when it is above 0x1f and below
    // 0x7f (signed compares: bytes from 0x80 are negative) and no quote or
    // backslash.
    const __m128i low = _mm_set1_epi8(0x1f), high = _mm_set1_epi8(0x7f);
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + i));
        const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high));
        const __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_andnot_si128(bad, ok))) ^ 0xffffu;
        if (mask)
            return i + unsigned(__builtin_ctz(mask));
    }
#endif
    while (i < bytes.size() && plain(static_cast<unsigned char>(bytes[i])))
        ++i;
    return i;
}

void appendQuoted(std::string &out, std::string_view bytes) {
    out += '"';
    while (true) {
        const size_t run = plainRun(bytes);
        out.append(bytes.data(), run);
        if (run == bytes.size())
            break;
        const unsigned char c = static_cast<unsigned char>(bytes[run]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            out += "\\x";
            out.append(kHex.pairs[c], 2);
        }
        bytes.remove_prefix(run + 1);
    }
    out += '"';
}

// Two hex digits per byte of `bytes`, lower case, at `p`.
void hexEncode(char *p, std::string_view bytes) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes to 32 digits: the nibbles apart, '0' added to each and
    // 'a' - '0' - 10 more to those above 9, then the high and low nibbles
    // interleaved.
    const __m128i nibble = _mm_set1_epi8(0x0f), nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0'), letters = _mm_set1_epi8('a' - '0' - 10);
    const auto digits = [&](__m128i n) {
        return _mm_add_epi8(_mm_add_epi8(n, zero), _mm_and_si128(_mm_cmpgt_epi8(n, nine), letters));
    };
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const __m128i hi = digits(_mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i lo = digits(_mm_and_si128(v, nibble));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 2 * i), _mm_unpacklo_epi8(hi, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
    }
#endif
    for (; i < bytes.size(); ++i) {
        p[2 * i] = kHex.pairs[b[i]][0];
        p[2 * i + 1] = kHex.pairs[b[i]][1];
    }
}

// A value is written as a quoted string unless more than a quarter of its
// bytes would need \xNN, when hex is shorter and easier to read.
void appendValue(std::string &out, std::string_view bytes) {
    const size_t run = plainRun(bytes);
    size_t escaped = 0;
    if (run < bytes.size()) // else all plain: quoted
        for (unsigned char c : bytes.substr(run))
            escaped += !(c >= 0x20 && c < 0x7f);
    if (escaped * 4 <= bytes.size()) {
        appendQuoted(out, bytes);
        return;
    }
    out += "hex:";
    const size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    hexEncode(out.data() + at, bytes);
}

int hexValue(char c) {
    return kHex.digit[uint8_t(c)];
}

#ifdef __SSE2__
// The values of sixteen hex digits at `p`, -1 in each byte that is no digit.
// (c | 0x20) folds 'A'-'F' onto 'a'-'f' and leaves '0'-'9' as they are; the
// compares are signed, so bytes from 0x80 on are no digit either.
__m128i hexNibbles(const unsigned char *p) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
    const __m128i value = _mm_sub_epi8(_mm_sub_epi8(folded, _mm_set1_epi8('0')),
                                       _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
    const __m128i ok = _mm_or_si128(digit, letter);
    return _mm_or_si128(_mm_and_si128(ok, value), _mm_andnot_si128(ok, _mm_set1_epi8(-1)));
}

// Eight bytes from sixteen digit values, each in the low half of a 16-bit
// lane: the first digit of a pair is its high nibble.
__m128i hexPairs(__m128i nibbles) {
    const __m128i high = _mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0xf0));
    return _mm_or_si128(high, _mm_srli_epi16(nibbles, 8));
}
#endif

// A cursor over one line of the text.  What it decodes goes to `w`, a place
// in the caller's buffer, which it moves past the bytes written.
struct Cursor {
    std::string_view line;
    size_t at = 0;
    const char *why = nullptr;

    bool atEnd() const { return at >= line.size(); }
    void skipSpace() {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
    }
    bool fail(const char *message) {
        why = message;
        return false;
    }
    bool expect(char c, const char *what) {
        if (atEnd() || line[at] != c)
            return fail(what);
        ++at;
        return true;
    }
    bool quoted(char *&w) {
        if (!expect('"', "expected '\"'"))
            return false;
        while (true) {
            // The plain bytes up to the next quote or escape, copied at once.
            const size_t run = at;
            while (at < line.size() && plain(static_cast<unsigned char>(line[at])))
                ++at;
            std::memcpy(w, line.data() + run, at - run);
            w += at - run;
            if (atEnd())
                return fail("the string has no closing '\"'");
            const char c = line[at];
            if (c == '"') {
                ++at;
                return true;
            }
            if (c != '\\')
                return fail("a byte that must be written as \\xNN");
            ++at;
            if (atEnd())
                return fail("an escape without its character");
            const char e = line[at];
            if (e == '"' || e == '\\') {
                *w++ = e;
                ++at;
            } else if (e == 'x') {
                int hi = at + 1 < line.size() ? hexValue(line[at + 1]) : -1;
                int lo = at + 2 < line.size() ? hexValue(line[at + 2]) : -1;
                if (hi < 0 || lo < 0)
                    return fail("\\x needs two hex digits");
                *w++ = char(hi << 4 | lo);
                at += 3;
            } else {
                --at; // at the backslash
                return fail("an unknown escape (only \\\", \\\\ and \\xNN)");
            }
        }
    }
    bool value(char *&w) {
        if (line.substr(at, 4) != "hex:")
            return quoted(w);
        at += 4;
        const size_t start = at;
        // Two digits at a time; a byte that is no digit ends the run (its
        // value is negative, and so is the OR of the pair).
        const unsigned char *p = reinterpret_cast<const unsigned char *>(line.data());
        char *o = w;
#ifdef __SSE2__
        // 32 digits to 16 bytes at a step, while all 32 are digits.
        while (at + 32 <= line.size()) {
            const __m128i a = hexNibbles(p + at), b = hexNibbles(p + at + 16);
            if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(a, _mm_set1_epi8(-1)),
                                                _mm_cmpgt_epi8(b, _mm_set1_epi8(-1)))) != 0xffff)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                             _mm_packus_epi16(hexPairs(a), hexPairs(b)));
            o += 16;
            at += 32;
        }
#endif
        while (at + 1 < line.size()) {
            const int hi = kHex.digit[p[at]], lo = kHex.digit[p[at + 1]];
            if ((hi | lo) < 0)
                break;
            *o++ = char(hi << 4 | lo);
            at += 2;
        }
        if (at < line.size() && kHex.digit[p[at]] >= 0) {
            at = start;
            return fail("hex needs an even number of digits");
        }
        w = o;
        return true;
    }
    bool endOfLine() {
        skipSpace();
        return atEnd() || fail("unexpected text after the end");
    }
};

} // namespace

void exportStart(std::string &out) {
    out += kFirstLine;
    out += '\n';
}

void exportSection(std::string &out, std::string_view app) {
    out += '[';
    appendQuoted(out, app);
    out += "]\n";
}

void exportEntry(std::string &out, std::string_view key, std::string_view value) {
    appendQuoted(out, key);
    out += " = ";
    appendValue(out, value);
    out += '\n';
}

bool ExportReader::line(std::string_view text, Entry &entry, bool &hasEntry, size_t &column,
                        std::string &why) {
    hasEntry = false;
    ++line_;
    // Every decoded byte takes at least one byte of text and a name's NUL
    // stands for one of its quotes, so the line's size is room for all.
    if (scratch_.size() < text.size() + 1)
        scratch_.resize(text.size() + 1);
    char *w = scratch_.data();
    Cursor c{text};
    bool ok = true;
    if (line_ == 1) {
        ok = c.line == kFirstLine || c.fail("the first line must be '#vorncd-export 1'");
    } else {
        c.skipSpace();
        if (c.atEnd() || c.line[c.at] == '#') {
            // a blank line or a comment
        } else if (c.line[c.at] == '[') {
            ++c.at;
            c.skipSpace();
            const size_t name = c.at;
            char *const from = w;
            ok = c.quoted(w) && (c.skipSpace(), c.expect(']', "expected ']'")) && c.endOfLine();
            const std::string_view app(from, size_t(w - from));
            if (ok && badName(app))
                ok = (c.at = name, c.fail(badName(app)));
            inSection_ = ok;
            if (ok)
                app_.assign(app); // names are passed on as C strings: the string ends in a NUL
        } else if (!inSection_) {
            ok = c.fail("an entry before any [\"application\"] line");
        } else {
            const size_t name = c.at;
            char *const keyFrom = w;
            ok = c.quoted(w);
            const std::string_view key(keyFrom, size_t(w - keyFrom));
            *w++ = '\0';
            char *const valueFrom = w;
            ok = ok && (c.skipSpace(), c.expect('=', "expected '='")) &&
                 (c.skipSpace(), c.value(w)) && c.endOfLine();
            const std::string_view value(valueFrom, size_t(w - valueFrom));
            if (ok && badName(key))
                ok = (c.at = name, c.fail(badName(key)));
            if (ok && value.size() > kMaxValue)
                ok = c.fail("a value is longer than 1 MiB");
            if (ok) {
                entry = {app_, key, value};
                hasEntry = true;
            }
        }
    }
    if (!ok) {
        column = c.at + 1;
        why = c.why;
    }
    return ok;
}

bool ExportReader::finish(size_t &column, std::string &why) {
    if (line_ > 0)
        return true;
    line_ = column = 1;
    why = "the text is empty; the first line must be '#vorncd-export 1'";
    return false;
}

} // namespace cli
