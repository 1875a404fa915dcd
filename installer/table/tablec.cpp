// SPDX-License-Identifier: MIT
// vorncd-tablec: the drive-table compiler, run by the build.
//
//   vorncd-tablec compile TABLE.txt OUT.bin OUT.S [--type N] [--id N]
//                 [--expect-size N] [--expect-entries N] [--expect-version TEXT]
//       checks a drive table written as text and writes the packed resource
//       (OUT.bin) and an assembler file (OUT.S) that carries it as a module
//       resource note;
//   vorncd-tablec raw BYTES.bin OUT.S [--type N] [--id N]
//       writes the note for bytes taken as they are, unchecked (for testing
//       readers with malformed tables);
//   vorncd-tablec ordinals OUT.S ORDINAL=NAME...
//       writes a module's ordinal-table note.
//
// A bad table fails with "file:line: message" on standard error, exit
// status 1, and leaves no output behind, so the build stops at the line that
// needs fixing.  The text format is described in docs/drive-table.md and at
// the head of the built-in table.
#include <vorn/le.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kVendorMax = 8;
constexpr size_t kProductMax = 16;
constexpr size_t kDriverMax = 8;
constexpr size_t kLevelsMax = 101;
constexpr uint64_t kEntriesMax = 0xFFFF;
// The note's size fields are 32-bit; stay well clear of them.
constexpr uint64_t kTableMax = 0x10000000;

struct Shape {
    std::vector<uint16_t> levels;
    int line = 0;
};

struct Row {
    std::string vendor, product, driver;
    uint16_t version = 0;
    uint32_t flagsA = 0, flagsB = 0, flagsC = 0;
    std::string shape;
    int line = 0;
};

struct Table {
    std::string version;
    int versionLine = 0;
    std::map<std::string, Shape> shapes;
    std::vector<Row> rows;
    int lastLine = 0;
};

struct Failure {
    int line;
    std::string message;
};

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

// A path as an assembler string literal.
std::string asmString(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string baseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char kNoExecStack[] = "\t.section .note.GNU-stack,\"\",%progbits\n";

std::string resourceAsm(const std::string &source, const std::string &bytesPath, uint64_t size,
                        uint32_t type, uint32_t id) {
    std::ostringstream s;
    s << "/* Generated by vorncd-tablec from " << baseName(source) << "; do not edit.\n"
      << " * A module resource note: owner \"VORNRES\", type " << type
      << ", descriptor = 16-bit id, 16 reserved bits, 32-bit size, the bytes. */\n"
      << "\t.section .note.vorn.resource." << type << "." << id << ",\"a\",%note\n"
      << "\t.balign 4\n"
      << "\t.long 8\n"
      << "\t.long " << 8 + size << "\n"
      << "\t.long " << type << "\n"
      << "\t.asciz \"VORNRES\"\n"
      << "\t.short " << id << "\n"
      << "\t.short 0\n"
      << "\t.long " << size << "\n"
      << "\t.incbin " << asmString(bytesPath) << "\n"
      << "\t.balign 4\n"
      << kNoExecStack;
    return s.str();
}

bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "vorncd-tablec: cannot write %s\n", path.c_str());
        std::remove(path.c_str());
        return false;
    }
    return true;
}

struct Options {
    uint64_t type = 9, id = 5000;
    bool expectSize = false, expectEntries = false, expectVersion = false;
    uint64_t size = 0, entries = 0;
    std::string version;
};

bool parseOptions(int argc, char **argv, int first, Options &o) {
    for (int i = first; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vorncd-tablec: %s needs a value\n", name.c_str());
            return false;
        }
        const std::string value = argv[i + 1];
        bool ok = true;
        if (name == "--type")
            ok = parseNumber(value, 0xFFFFFFFF, o.type);
        else if (name == "--id")
            ok = parseNumber(value, 0xFFFF, o.id);
        else if (name == "--expect-size")
            ok = o.expectSize = parseNumber(value, kTableMax, o.size);
        else if (name == "--expect-entries")
            ok = o.expectEntries = parseNumber(value, kEntriesMax, o.entries);
        else if (name == "--expect-version")
            o.expectVersion = true, o.version = value;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "vorncd-tablec: bad option %s %s\n", name.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

int compile(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: vorncd-tablec compile TABLE.txt OUT.bin OUT.S [options]\n");
        return 2;
    }
    const std::string source = argv[2], binPath = argv[3], asmPath = argv[4];
    Options o;
    if (!parseOptions(argc, argv, 5, o))
        return 2;
    std::remove(binPath.c_str());
    std::remove(asmPath.c_str());
    Table t;
    std::vector<Failure> fails;
    if (parseTable(source, t, fails))
        checkTable(t, fails);
    std::string bytes;
    if (fails.empty()) {
        bytes = pack(t);
        if (bytes.size() > kTableMax)
            fails.push_back({t.lastLine, "the table takes " + std::to_string(bytes.size()) +
                                             " bytes; at most " + std::to_string(kTableMax)});
        if (o.expectVersion && t.version != o.version)
            fails.push_back({t.versionLine, "version " + show(t.version) + "; this table must be " +
                                                show(o.version)});
        if (o.expectEntries && t.rows.size() != o.entries)
            fails.push_back({t.lastLine, "the table has " + drives(t.rows.size()) +
                                             "; this table must have " +
                                             std::to_string(o.entries)});
        if (o.expectSize && bytes.size() != o.size)
            fails.push_back({t.lastLine, "the table takes " + std::to_string(bytes.size()) +
                                             " bytes; this table must take " +
                                             std::to_string(o.size)});
    }
    if (!fails.empty()) {
        for (const Failure &f : fails)
            std::fprintf(stderr, "%s:%d: error: %s\n", source.c_str(), f.line, f.message.c_str());
        return 1;
    }
    if (!writeFile(binPath, bytes) ||
        !writeFile(asmPath,
                   resourceAsm(source, binPath, bytes.size(), uint32_t(o.type), uint32_t(o.id)))) {
        std::remove(binPath.c_str());
        return 1;
    }
    return 0;
}

int raw(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vorncd-tablec raw BYTES.bin OUT.S [--type N] [--id N]\n");
        return 2;
    }
    const std::string binPath = argv[2], asmPath = argv[3];
    Options o;
    if (!parseOptions(argc, argv, 4, o))
        return 2;
    std::ifstream in(binPath, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "vorncd-tablec: cannot read %s\n", binPath.c_str());
        return 1;
    }
    const uint64_t size = uint64_t(in.tellg());
    return writeFile(asmPath, resourceAsm(binPath, binPath, size, uint32_t(o.type), uint32_t(o.id)))
               ? 0
               : 1;
}

int ordinals(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: vorncd-tablec ordinals OUT.S ORDINAL=NAME...\n");
        return 2;
    }
    std::ostringstream entries;
    uint64_t descSize = 0;
    std::map<uint64_t, std::string> seen;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        uint64_t ordinal = 0;
        if (eq == std::string::npos || !parseNumber(arg.substr(0, eq), 0xFFFF, ordinal) ||
            ordinal == 0 || eq + 1 == arg.size()) {
            std::fprintf(stderr, "vorncd-tablec: %s is not ORDINAL=NAME (ordinal 1 to 65535)\n",
                         arg.c_str());
            return 2;
        }
        const std::string name = arg.substr(eq + 1);
        if (!seen.emplace(ordinal, name).second) {
            std::fprintf(stderr, "vorncd-tablec: ordinal %llu given twice\n",
                         (unsigned long long)ordinal);
            return 2;
        }
        entries << "\t.short " << ordinal << "\n\t.asciz " << asmString(name) << "\n";
        descSize += 2 + name.size() + 1;
    }
    std::ostringstream s;
    s << "/* Generated by vorncd-tablec; do not edit.\n"
      << " * The module's ordinal table: owner \"VORNORD\", pairs of 16-bit ordinal\n"
      << " * and NUL-terminated export name. */\n"
      << "\t.section .note.vorn.ordinals,\"a\",%note\n"
      << "\t.balign 4\n"
      << "\t.long 8\n"
      << "\t.long " << descSize << "\n"
      << "\t.long 1\n"
      << "\t.asciz \"VORNORD\"\n"
      << entries.str() << "\t.balign 4\n"
      << kNoExecStack;
    return writeFile(argv[2], s.str()) ? 0 : 1;
}

} // namespace

constexpr const char *kHelp =
    "usage: vorncd-tablec compile TABLE.txt OUT.bin OUT.S [options]\n"
    "       vorncd-tablec raw BYTES.bin OUT.S [--type N] [--id N]\n"
    "       vorncd-tablec ordinals OUT.S ORDINAL=NAME...\n"
    "\n"
    "commands:\n"
    "  compile   check a drive table written as text; write the packed resource and\n"
    "            an assembler file that carries it as a module resource note\n"
    "  raw       write the resource note for bytes taken as they are, unchecked\n"
    "  ordinals  write a module's ordinal-table note\n"
    "\n"
    "options:\n"
    "  --type N             the resource type (default 9)\n"
    "  --id N               the resource identifier (default 5000)\n"
    "  --expect-size N      compile: fail unless the packed table has N bytes\n"
    "  --expect-entries N   compile: fail unless the table has N entries\n"
    "  --expect-version TEXT  compile: fail unless the table's version is TEXT\n"
    "  --help               print this help\n"
    "  --version            print the version\n"
    "\n"
    "exit status: 0 success, 1 a bad table or an output that cannot be written, 2 usage error\n";

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--help" || mode == "-h" || mode == "help") {
        std::fputs(kHelp, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (mode == "--version" || mode == "-V") {
        std::printf("vorncd-tablec %s\n", VORNCD_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (mode == "compile")
        return compile(argc, argv);
    if (mode == "raw")
        return raw(argc, argv);
    if (mode == "ordinals")
        return ordinals(argc, argv);
    std::fprintf(stderr,
                 "usage: vorncd-tablec compile|raw|ordinals ... (see vorncd-tablec --help)\n");
    return 2;
}
