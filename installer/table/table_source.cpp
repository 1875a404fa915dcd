// SPDX-License-Identifier: MIT
// Reading, checking and packing a drive table written as text; see
// table_source.h.
#include "table_source.h"

#include <vorn/le.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace tabletext {

namespace {

constexpr size_t kVendorMax = 8;
constexpr size_t kProductMax = 16;
constexpr size_t kDriverMax = 8;
constexpr size_t kLevelsMax = 101;

// One line cut into fields: bare words, and quoted strings with \" \\ \xHH.
bool splitFields(const std::string &text, std::vector<std::string> &fields,
                 std::vector<bool> &quoted, std::string &error) {
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string s;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    error = "string without its closing quote";
                    return false;
                }
                char d = text[i++];
                if (d == '"')
                    break;
                if (d == '\\') {
                    if (i >= text.size()) {
                        error = "string without its closing quote";
                        return false;
                    }
                    d = text[i++];
                    if (d == 'x') {
                        if (i + 2 > text.size() || !std::isxdigit((unsigned char)text[i]) ||
                            !std::isxdigit((unsigned char)text[i + 1])) {
                            error = "\\x needs two hex digits";
                            return false;
                        }
                        d = char(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16));
                        i += 2;
                    } else if (d != '"' && d != '\\') {
                        error = std::string("unknown escape \\") + d;
                        return false;
                    }
                }
                if (d == '\0') {
                    error = "a string cannot hold a NUL byte";
                    return false;
                }
                s += d;
            }
            fields.push_back(s);
            quoted.push_back(true);
        } else {
            const size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
                   text[i] != '#' && text[i] != '"')
                ++i;
            fields.push_back(text.substr(start, i - start));
            quoted.push_back(false);
        }
    }
    return true;
}

} // namespace

// Decimal, or hex after "0x"; a leading zero is just a zero (strtoull's base
// 0 would read "010" as octal 8 and refuse "08").
bool parseNumber(const std::string &text, uint64_t max, uint64_t &value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return false;
    for (unsigned char c : digits)
        if (!(hex ? std::isxdigit(c) : std::isdigit(c)))
            return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    value = v;
    return true;
}

std::string show(const std::string &s) {
    return "\"" + s + "\"";
}

std::string drives(size_t n) {
    return std::to_string(n) + (n == 1 ? " drive" : " drives");
}

bool parseTable(const std::string &file, Table &t, std::vector<Failure> &fails) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fails.push_back({0, "cannot be read: " + std::string(std::strerror(errno))});
        return false;
    }
    std::string driver;
    int driverLine = 0;
    std::string line;
    int number = 0;
    Shape *open = nullptr; // the shape that indented lines continue
    while (std::getline(in, line)) {
        ++number;
        t.lastLine = number;
        std::vector<std::string> f;
        std::vector<bool> q;
        std::string error;
        if (!splitFields(line, f, q, error)) {
            fails.push_back({number, error});
            continue;
        }
        if (f.empty())
            continue;
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        if (continuation) {
            if (!open) {
                fails.push_back({number, "indented line continues no level shape"});
                continue;
            }
            for (size_t i = 0; i < f.size(); ++i) {
                uint64_t v;
                if (q[i] || !parseNumber(f[i], 0xFFFF, v)) {
                    fails.push_back({number, "level " + f[i] + " is not a number from 0 to 65535"});
                    continue;
                }
                open->levels.push_back(uint16_t(v));
            }
            continue;
        }
        open = nullptr;
        const std::string &key = f[0];
        if (key == "version") {
            if (f.size() != 2 || !q[1]) {
                fails.push_back({number, "expected: version \"TEXT\""});
            } else if (t.versionLine) {
                fails.push_back({number, "second version line; the first is at line " +
                                             std::to_string(t.versionLine)});
            } else if (!t.rows.empty()) {
                fails.push_back({number, "the version must come before the first drive"});
            } else {
                t.version = f[1];
                t.versionLine = number;
            }
        } else if (key == "levels") {
            if (f.size() < 2 || q[1]) {
                fails.push_back({number, "expected: levels NAME VALUE..."});
                continue;
            }
            auto [it, fresh] = t.shapes.try_emplace(f[1]);
            if (!fresh) {
                fails.push_back({number, "level shape " + f[1] + " is already defined at line " +
                                             std::to_string(it->second.line)});
                continue;
            }
            it->second.line = number;
            open = &it->second;
            for (size_t i = 2; i < f.size(); ++i) {
                uint64_t v;
                if (q[i] || !parseNumber(f[i], 0xFFFF, v)) {
                    fails.push_back({number, "level " + f[i] + " is not a number from 0 to 65535"});
                    continue;
                }
                open->levels.push_back(uint16_t(v));
            }
        } else if (key == "driver") {
            if (f.size() != 2 || !q[1]) {
                fails.push_back({number, "expected: driver \"NAME\""});
            } else if (f[1].size() > kDriverMax) {
                fails.push_back({number, "driver name " + show(f[1]) + " has " +
                                             std::to_string(f[1].size()) + " bytes; at most 8"});
            } else {
                driver = f[1];
                driverLine = number;
            }
        } else if (key == "drive") {
            if (f.size() != 8 || !q[1] || !q[2] || q[3] || q[4] || q[5] || q[6] || q[7]) {
                fails.push_back({number, "expected: drive \"VENDOR\" \"PRODUCT\" VERSION FLAGSA "
                                         "FLAGSB FLAGSC SHAPE"});
                continue;
            }
            Row r;
            r.vendor = f[1];
            r.product = f[2];
            r.driver = driver;
            r.shape = f[7];
            r.line = number;
            uint64_t v;
            bool ok = true;
            if (r.vendor.empty() || r.vendor.size() > kVendorMax) {
                fails.push_back({number, "vendor " + show(r.vendor) + " has " +
                                             std::to_string(r.vendor.size()) +
                                             " bytes; 1 to 8 are allowed"});
                ok = false;
            }
            if (r.product.empty() || r.product.size() > kProductMax) {
                fails.push_back({number, "product " + show(r.product) + " has " +
                                             std::to_string(r.product.size()) +
                                             " bytes; 1 to 16 are allowed"});
                ok = false;
            }
            if (!driverLine) {
                fails.push_back({number, "no driver line before this drive"});
                ok = false;
            }
            if (parseNumber(f[3], 0xFFFF, v)) {
                r.version = uint16_t(v);
            } else {
                fails.push_back({number, "entry version " + f[3] + " is not from 0 to 65535"});
                ok = false;
            }
            uint32_t *flags[] = {&r.flagsA, &r.flagsB, &r.flagsC};
            for (int i = 0; i < 3; ++i) {
                if (parseNumber(f[4 + i], 0xFFFFFFFF, v)) {
                    *flags[i] = uint32_t(v);
                } else {
                    fails.push_back({number, std::string("flags") + char('A' + i) + " " + f[4 + i] +
                                                 " is not a 32-bit number"});
                    ok = false;
                }
            }
            if (ok)
                t.rows.push_back(r);
        } else {
            fails.push_back({number, "unknown line " + show(key) +
                                         "; expected version, levels, driver or drive"});
        }
    }
    return true;
}

// Whole-table checks, after every line has been read.
void checkTable(const Table &t, std::vector<Failure> &fails) {
    if (!t.versionLine)
        fails.push_back({1, "the table has no version line"});
    for (const auto &[name, shape] : t.shapes)
        if (shape.levels.size() > kLevelsMax)
            fails.push_back({shape.line, "level shape " + name + " has " +
                                             std::to_string(shape.levels.size()) +
                                             " levels; at most 101"});
    std::map<std::pair<std::string, std::string>, int> seen;
    for (const Row &r : t.rows) {
        if (!t.shapes.count(r.shape))
            fails.push_back({r.line, "level shape " + r.shape + " is not defined"});
        auto [it, fresh] = seen.try_emplace({r.vendor, r.product}, r.line);
        if (!fresh)
            fails.push_back({r.line, "drive " + show(r.vendor) + " " + show(r.product) +
                                         " repeats the pair of line " +
                                         std::to_string(it->second)});
    }
    if (t.rows.size() > kEntriesMax)
        fails.push_back({t.lastLine, "the table has " + drives(t.rows.size()) + "; at most 65535"});
}

namespace {

void append16(std::string &out, uint32_t v) {
    char bytes[2];
    le::store16(bytes, uint16_t(v));
    out.append(bytes, 2);
}
void append32(std::string &out, uint32_t v) {
    char bytes[4];
    le::store32(bytes, v);
    out.append(bytes, 4);
}

} // namespace

std::string pack(const Table &t) {
    std::string out = t.version;
    out += '\0';
    append16(out, uint32_t(t.rows.size()));
    for (const Row &r : t.rows) {
        const Shape &s = t.shapes.at(r.shape);
        out += r.vendor;
        out += '\0';
        out += r.product;
        out += '\0';
        append16(out, r.version);
        append32(out, r.flagsA);
        append32(out, r.flagsB);
        out += r.driver;
        out += '\0';
        append32(out, r.flagsC);
        append16(out, uint32_t(s.levels.size()));
        for (uint16_t level : s.levels)
            append16(out, level);
    }
    return out;
}

bool compileTable(const std::string &file, Table &t, std::string &bytes,
                  std::vector<Failure> &fails) {
    if (parseTable(file, t, fails))
        checkTable(t, fails);
    if (!fails.empty())
        return false;
    bytes = pack(t);
    if (bytes.size() > kTableMax) {
        fails.push_back({t.lastLine, "the table takes " + std::to_string(bytes.size()) +
                                         " bytes; at most " + std::to_string(kTableMax)});
        return false;
    }
    return true;
}

std::string failureText(const std::string &file, const Failure &f) {
    return file + ":" + std::to_string(f.line) + ": error: " + f.message;
}

} // namespace tabletext
