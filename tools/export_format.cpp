// SPDX-License-Identifier: MIT
// Writing and parsing the export text; see export_format.h.
#include "export_format.h"

#include <cstring>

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

bool plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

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

void appendQuoted(std::string &out, std::string_view bytes) {
    out += '"';
    size_t run = 0; // the plain bytes before the current one, copied at once
    for (size_t i = 0; i <= bytes.size(); ++i) {
        const unsigned char c = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
        if (i < bytes.size() && plain(c)) {
            ++run;
            continue;
        }
        out.append(bytes.data() + i - run, run);
        run = 0;
        if (i == bytes.size())
            break;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            out += "\\x";
            out.append(kHex.pairs[c], 2);
        }
    }
    out += '"';
}

// A value is written as a quoted string unless more than a quarter of its
// bytes would need \xNN, when hex is shorter and easier to read.
void appendValue(std::string &out, std::string_view bytes) {
    size_t escaped = 0;
    for (unsigned char c : bytes)
        escaped += !(c >= 0x20 && c < 0x7f);
    if (escaped * 4 <= bytes.size()) {
        appendQuoted(out, bytes);
        return;
    }
    out += "hex:";
    const size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char *p = out.data() + at;
    for (unsigned char c : bytes) {
        p[0] = kHex.pairs[c][0];
        p[1] = kHex.pairs[c][1];
        p += 2;
    }
}

int hexValue(char c) { return kHex.digit[uint8_t(c)]; }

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

bool parseExport(std::string_view text, ParsedExport &out, size_t &line, size_t &column,
                 std::string &why) {
    out.values.clear();
    // Every decoded byte takes at least one byte of text, a name's NUL stands
    // for one of its quotes, and an application's name is decoded once, so the
    // text's size is room for all.
    out.bytes.reset(new char[text.size() + 1]);
    char *w = out.bytes.get();
    std::string_view app;
    bool inSection = false;
    line = 0;
    size_t start = 0;
    while (start < text.size()) {
        const char *nl = static_cast<const char *>(
            std::memchr(text.data() + start, '\n', text.size() - start));
        const size_t end = nl ? size_t(nl - text.data()) : text.size();
        ++line;
        Cursor c{text.substr(start, end - start)};
        start = end + 1;
        bool ok = true;
        if (line == 1) {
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
                ok = c.quoted(w) && (c.skipSpace(), c.expect(']', "expected ']'")) &&
                     c.endOfLine();
                app = std::string_view(from, size_t(w - from));
                *w++ = '\0'; // names are passed on as C strings
                if (ok && badName(app))
                    ok = (c.at = name, c.fail(badName(app)));
                inSection = ok;
            } else if (!inSection) {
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
                if (ok)
                    out.values.push_back({app, key, value});
            }
        }
        if (!ok) {
            column = c.at + 1;
            why = c.why;
            out.values.clear();
            return false;
        }
    }
    if (line == 0) {
        column = 1;
        line = 1;
        why = "the text is empty; the first line must be '#vorncd-export 1'";
        return false;
    }
    return true;
}

} // namespace cli
