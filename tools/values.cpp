// SPDX-License-Identifier: MIT
// vorncd get, set, delete and list: one value, or the names, of any profile,
// through the host's profile calls.
#include "commands.h"

#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// The largest value the store takes (docs/profile-format.md).
constexpr size_t kMaxValue = size_t(1) << 20;

// Two lowercase digits per byte, high nibble first: 0xa7 gives "a7". The loop variable has to be
// unsigned, since a negative char from 0x80 up would index before the start of digits.
std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

bool fromHex(const std::string &text, std::string &out) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    if (text.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi << 4 | lo);
    }
    return true;
}

// The content of `from` ("-": standard input) into `value`: at most the
// largest value the store takes and one byte more, so that a longer source
// (an endless one too) is refused after that much.  A directory is refused
// as a file that cannot be read, as cat(1) refuses it.
bool readValueFile(const std::string &from, std::string &value, std::string &why) {
    const bool standardInput = from == "-";
    const std::string name = standardInput ? std::string("standard input") : from;
    const int fd = standardInput ? 0 : ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = name + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && S_ISDIR(st.st_mode))
        ok = (errno = EISDIR, false);
    value.resize(kMaxValue + 1);
    size_t length = 0;
    while (ok && length < value.size()) {
        const ssize_t n = ::read(fd, value.data() + length, value.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        length += size_t(n);
    }
    const int err = errno;
    if (!standardInput)
        ::close(fd);
    value.resize(length);
    if (!ok) {
        why = name + ": cannot be read: " + std::strerror(err);
        return false;
    }
    if (length > kMaxValue) {
        why = name + ": longer than " + std::to_string(kMaxValue) +
              " bytes, the largest value a profile takes; nothing was stored";
        return false;
    }
    return true;
}

std::string pairText(const std::string &app, const std::string &key) {
    return quoted(app) + " " + quoted(key);
}

} // namespace

int runGet(const Args &args) {
    OpenProfile p;
    std::string path;
    if (int rc = openOperand(args, 2, p, path))
        return rc;
    const std::string &app = args.operands[1], &key = args.operands[2];
    std::string value;
    if (uint32_t rc = queryProfile(p.handle, app.c_str(), key.c_str(), value))
        return fail(displayPath(path) + ": " + pairText(app, key) + ": " + HostResultText(rc));
    if (args.raw)
        std::fwrite(value.data(), 1, value.size(), stdout);
    else if (args.hex)
        std::cout << toHex(value) << "\n";
    else if (args.json)
        JsonWriter(std::cout)
            .object()
            .key("format")
            .number(1)
            .key("profile")
            .string(displayPath(path))
            .key("application")
            .string(app)
            .key("key")
            .string(key)
            .key("size")
            .number(value.size())
            .key("value")
            .string(value)
            .key("hex")
            .string(toHex(value))
            .end();
    else
        std::cout << quoted(value) << "\n";
    return kExitOk;
}

int runSet(const Args &args) {
    const bool fromFile = !args.from.empty();
    if (fromFile && (args.operands.size() != 3 || args.hex)) {
        std::fprintf(stderr, "vorncd: set --from FILE takes FILE APP KEY and no VALUE or --hex "
                             "(see vorncd --help)\n");
        return kExitUsage;
    }
    if (!fromFile && args.operands.size() != 4) {
        std::fprintf(stderr, "vorncd: set needs FILE APP KEY VALUE (see vorncd --help)\n");
        return kExitUsage;
    }
    if (args.operands[1].empty() || args.operands[2].empty())
        return fail(args.operands[1].empty() ? "the application name is empty"
                                             : "the key name is empty");
    std::string why;
    std::string value;
    if (fromFile) {
        if (!readValueFile(args.from, value, why))
            return fail(why);
    } else if (args.hex) {
        if (!fromHex(args.operands[3], value))
            return fail("the value is not an even number of hex digits");
    } else {
        value = args.operands[3];
    }
    const std::string path = newProfileOperand(args.operands[0]);
    OpenProfile p;
    if (openProfile(path, true, p, why))
        return fail(why);
    const std::string &app = args.operands[1], &key = args.operands[2];
    WinGetLastError(0);
    if (!PrfWriteProfileData(p.handle, app.c_str(), key.c_str(), value.data(),
                             uint32_t(std::min<size_t>(value.size(), UINT32_MAX))) ||
        value.size() > UINT32_MAX)
        return fail(displayPath(path) + ": storing " + pairText(app, key) + " failed: " +
                    HostResultText(value.size() > UINT32_MAX ? uint32_t(ERROR_PROFILE_LIMIT)
                                                             : WinGetLastError(0)));
    if (uint32_t rc = p.close())
        return fail(displayPath(path) + ": closing the profile failed: " + HostResultText(rc));
    std::cout << "stored " << counted(value.size(), "byte", "bytes") << " under "
              << pairText(app, key) << " in " << displayPath(path) << "\n";
    return kExitOk;
}

int runDelete(const Args &args) {
    OpenProfile p;
    std::string path;
    if (int rc = openOperand(args, 2, p, path))
        return rc;
    const std::string &app = args.operands[1];
    const bool wholeApp = args.operands.size() == 2;
    const std::string what =
        wholeApp ? "application " + quoted(app) : pairText(app, args.operands[2]);
    std::string keys;
    const char *key = wholeApp ? nullptr : args.operands[2].c_str();
    // Asked first, so that deleting what is not there is reported, not taken
    // for a deletion (the store succeeds at deleting nothing).
    if (uint32_t rc = queryProfile(p.handle, app.c_str(), key, keys))
        return fail(displayPath(path) + ": " + what + ": " + HostResultText(rc));
    WinGetLastError(0);
    if (!PrfWriteProfileData(p.handle, app.c_str(), key, nullptr, 0))
        return fail(displayPath(path) + ": deleting " + what +
                    " failed: " + HostResultText(WinGetLastError(0)));
    if (uint32_t rc = p.close())
        return fail(displayPath(path) + ": closing the profile failed: " + HostResultText(rc));
    std::cout << "deleted " << what;
    if (wholeApp) {
        const size_t n = splitNames(keys).size();
        std::cout << " (" << counted(n, "key", "keys") << ")";
    }
    std::cout << " from " << displayPath(path) << "\n";
    return kExitOk;
}

int runList(const Args &args) {
    OpenProfile p;
    std::string path;
    if (int rc = openOperand(args, 1, p, path))
        return rc;
    const bool ofApp = args.operands.size() == 2;
    const std::string app = ofApp ? args.operands[1] : std::string();
    std::string list;
    uint32_t rc = queryProfile(p.handle, ofApp ? app.c_str() : nullptr, nullptr, list);
    if (rc == ERROR_PROFILE_NO_ENTRY && !ofApp)
        rc = NO_ERROR, list.clear(); // an empty profile lists nothing
    if (rc)
        return fail(displayPath(path) + ": " + (ofApp ? "application " + quoted(app) + ": " : "") +
                    HostResultText(rc));
    // Each name with its count: an application's keys, a key's bytes.  A
    // name deleted meanwhile by another process is left out.
    struct Row {
        std::string name;
        size_t count;
    };
    std::vector<Row> rows;
    for (const std::string &name : splitNames(list)) {
        std::string answer;
        const uint32_t qrc = ofApp ? queryProfile(p.handle, app.c_str(), name.c_str(), answer)
                                   : queryProfile(p.handle, name.c_str(), nullptr, answer);
        if (qrc == ERROR_PROFILE_NO_ENTRY)
            continue;
        if (qrc)
            return fail(displayPath(path) + ": " + quoted(name) + ": " + HostResultText(qrc));
        rows.push_back({name, ofApp ? answer.size() : splitNames(answer).size()});
    }
    if (args.json) {
        JsonWriter json(std::cout);
        json.object().key("format").number(1).key("profile").string(displayPath(path));
        if (ofApp)
            json.key("application").string(app).key("keys").array();
        else
            json.key("applications").array();
        for (const Row &r : rows)
            json.object(true)
                .key("name")
                .string(r.name)
                .key(ofApp ? "size" : "keys")
                .number(r.count)
                .end();
        json.end().end();
        return kExitOk;
    }
    for (const Row &r : rows)
        std::cout << quoted(r.name) << "  "
                  << (ofApp ? counted(r.count, "byte", "bytes") : counted(r.count, "key", "keys"))
                  << "\n";
    return kExitOk;
}

} // namespace cli
