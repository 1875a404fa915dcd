// SPDX-License-Identifier: MIT
// FileCreateUnique into a directory that already holds k numbered files
// (k = 0, 100, 1000), against
//   CreateVsExcl: the same k + 1 bare open(O_CREAT|O_EXCL) attempts on the
//                 same names, precomputed, the last of which creates;
//   CreateVsMkstemp: one mkstemp in the same directory.
// Every iteration closes and removes the file it made, so k stays fixed; the
// close and unlink are in both sides.
//
// PathSplit of typical paths, against a split written with strchr/strrchr
// and memcpy that knows nothing of double-byte characters; and PathSplit
// under code page 932 of a path of 259 bytes, half of its characters
// double-byte (many with '\' as trail), in bytes per second, against the
// same plain split of the same bytes.
#include <vorncd/files.h>
#include <vorncd/host.h>
#include <vorncd/str.h>

#include <benchmark/benchmark.h>
#include <pair.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Thousands go before the dot and the remainder after it: 1 gives "00000000.001" and 1000 gives
// "00000001.000". Even the largest uint32_t leaves seven digits before the dot, so a name always
// has 12 characters.
std::string numbered(uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08u.%03u", i / 1000, i % 1000);
    return name;
}

// A temporary directory holding 00000000.001 to the k-th name.
struct Populated {
    std::string dir;
    explicit Populated(uint32_t k) {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorncd-bench-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        dir = tmpl;
        for (uint32_t i = 1; i <= k; ++i) {
            const int fd =
                open((dir + "/" + numbered(i)).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            if (fd < 0)
                std::abort();
            close(fd);
        }
    }
    ~Populated() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

using vornbench::Side;

Side vornCreate(int64_t arg) {
    const uint32_t k = uint32_t(arg);
    auto p = std::make_shared<Populated>(k);
    const std::string hostDir = "C:" + p->dir;
    const std::string made = p->dir + "/" + numbered(k + 1);
    return Side([p, hostDir, made](uint64_t calls) {
        for (uint64_t c = 0; c < calls; ++c) {
            char path[300];
            std::memcpy(path, hostDir.c_str(), hostDir.size() + 1);
            uint32_t length = sizeof path, file = 0;
            if (FileCreateUnique(path, &length, &file) != 0)
                return false;
            DosClose(file);
            unlink(made.c_str());
        }
        return true;
    });
}

Side bareExcl(int64_t arg) {
    const uint32_t k = uint32_t(arg);
    auto p = std::make_shared<Populated>(k);
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= k + 1; ++i)
        names.push_back(p->dir + "/" + numbered(i));
    return Side([p, names](uint64_t calls) {
        for (uint64_t c = 0; c < calls; ++c) {
            int fd = -1;
            for (const std::string &n : names) {
                fd = open(n.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
                if (fd >= 0)
                    break;
            }
            if (fd < 0)
                return false; // no name was free
            close(fd);
            unlink(names.back().c_str());
        }
        return true;
    });
}

Side mkstempPeer(int64_t arg) {
    auto p = std::make_shared<Populated>(uint32_t(arg));
    const std::string tmpl = p->dir + "/XXXXXX";
    return Side([p, tmpl](uint64_t calls) {
        for (uint64_t c = 0; c < calls; ++c) {
            std::string name = tmpl;
            const int fd = mkstemp(name.data());
            if (fd < 0)
                return false;
            close(fd);
            unlink(name.c_str());
        }
        return true;
    });
}

const char *kPaths[] = {
    "C:\\VORNCD\\DRIVES\\TABLE.BIN",
    "D:/work/src/module/drive-table.txt",
    "FILE.EXT",
    "C:\\VORNCD\\Shared Data\\Device Support\\CD-ROM\\Drivers\\Legacy Models\\"
    "Second Generation\\Configuration\\Profiles\\Backup Copies\\VORNCD.INI.BAK",
};
// Runs parallel to kPaths: registerAll uses one index for both, so they must keep the same length
// and order.
const char *kPathNames[] = {"short", "slashes", "name_only", "long"};

// A side that splits `path` with `split` as often as a turn asks.
template <class Split> Side splitting(const char *path, Split split, double bytes = 0) {
    return Side(
        [path, split](uint64_t calls) {
            char drive[4], directory[256], name[256], extension[256];
            for (uint64_t c = 0; c < calls; ++c) {
                drive[0] = directory[0] = name[0] = extension[0] = 0;
                split(path, drive, directory, name, extension);
                benchmark::DoNotOptimize(drive);
                benchmark::DoNotOptimize(directory);
                benchmark::DoNotOptimize(name);
                benchmark::DoNotOptimize(extension);
            }
            return true;
        },
        {}, bytes);
}

// Writes at most 256 bytes. A piece of 255 still gets its null in the last byte; one of 256 or
// more fills the field without a terminator.
void putPiece(char *field, const char *start, size_t length) {
    const size_t n = length < 256 ? length : 256;
    std::memcpy(field, start, n);
    if (n < 256)
        field[n] = 0;
}

// The same split with the C library, single-byte only.
void plainSplit(const char *path, char *drive, char *directory, char *name, char *extension) {
    char copy[260];
    const size_t n = strnlen(path, 259);
    std::memcpy(copy, path, n);
    copy[n] = 0;
    const char *rest = copy;
    if (const char *colon = std::strchr(copy, ':')) {
        rest = colon + 1;
        const size_t d = size_t(rest - copy);
        std::memcpy(drive, copy, d < 3 ? d : 3);
    }
    const char *b = std::strrchr(rest, '\\'), *s = std::strrchr(rest, '/');
    // The later of the two separators wins; with only one kind present that one is used, and with
    // none sep is null.
    const char *sep = !b ? s : !s ? b : (b > s ? b : s);
    const char *dot = std::strrchr(rest, '.');
    const char *end = rest + std::strlen(rest);
    const char *nameEnd = end;
    // A dot counts only after the last separator, so a dot in a directory name yields no
    // extension. The dot stays with the extension: "VORNCD.INI.BAK" splits into "VORNCD.INI" and
    // ".BAK".
    if (dot && (!sep || dot > sep)) {
        putPiece(extension, dot, size_t(end - dot));
        nameEnd = dot;
    }
    const char *nameStart = rest;
    if (sep) {
        // The + 1 keeps the closing separator in the directory: the first sample path gives
        // "\VORNCD\DRIVES\".
        putPiece(directory, rest, size_t(sep - rest) + 1);
        nameStart = sep + 1;
    }
    putPiece(name, nameStart, size_t(nameEnd - nameStart));
}

// Directories of double-byte names, each fourth trail a '\', 259 bytes.
std::string shiftJisPath() {
    std::string s = "C:\\";
    // A fixed seed makes both sides split the same bytes.
    uint32_t r = 11;
    while (s.size() < 250) {
        r = r * 1103515245u + 12345u;
        if ((r >> 16) % 9 == 0)
            s += '\\';
        else if ((r >> 16) & 1)
            s += char('a' + (r >> 8) % 26);
        else {
            // Lead bytes run from 0x81 to 0x9F and trail bytes from 0x40 to 0x7E, a range that
            // includes '\' (0x5C). The plain split takes such a trail for a separator.
            s += char(0x81 + (r >> 8) % 31);
            s += (r >> 20) % 4 == 0 ? '\\' : char(0x40 + (r >> 4) % 63);
        }
    }
    // The loop stops at 250 or 251 bytes, so this only pads and never cuts a character. The
    // extension brings the string to 258 bytes, 259 with its null.
    s.resize(254, 'N');
    return s + ".EXT";
}

// Our side runs under code page 932 as the process's context, set for its
// turn and put back after it.
Side split932Vorn() {
    static const std::string path = shiftJisPath();
    Side plain = splitting(path.c_str(), PathSplit, double(path.size()));
    return Side(
        [plain](uint64_t calls) {
            CpContext c;
            TxtInitContext(&c, 932, 0);
            DefaultCpContext = c;
            const bool ok = plain.run(calls);
            std::memset(&DefaultCpContext, 0, sizeof DefaultCpContext);
            return ok;
        },
        {}, plain.bytes);
}

void registerAll() {
    using vornbench::registerPair;
    const std::vector<int64_t> counts = {0, 100, 1000};
    registerPair({.name = "CreateVsExcl",
                  .ours = vornCreate,
                  .peer = bareExcl,
                  .args = counts,
                  .rounds = 0,
                  .goal = nullptr,
                  .goalValue = 0});
    registerPair({.name = "CreateVsMkstemp",
                  .ours = vornCreate,
                  .peer = mkstempPeer,
                  .args = counts,
                  .rounds = 0,
                  .goal = nullptr,
                  .goalValue = 0});
    for (size_t i = 0; i < sizeof kPaths / sizeof *kPaths; ++i)
        registerPair({.name = std::string("PathSplit_") + kPathNames[i],
                      .ours = [i](int64_t) { return splitting(kPaths[i], PathSplit); },
                      .peer = [i](int64_t) { return splitting(kPaths[i], plainSplit); },
                      .args = {},
                      .rounds = 0,
                      .goal = nullptr,
                      .goalValue = 0});
    registerPair({.name = "PathSplit932_259bytes",
                  .ours = [](int64_t) { return split932Vorn(); },
                  .peer =
                      [](int64_t) {
                          static const std::string path = shiftJisPath();
                          return splitting(path.c_str(), plainSplit, double(path.size()));
                      },
                  .args = {},
                  .rounds = 0,
                  .goal = "goal_GBps",
                  .goalValue = 4});
}

// Initializing this constant registers the cases before main runs, which the shared main depends
// on because it names no benchmark itself.
const bool registered = (registerAll(), true);

} // namespace
