// SPDX-License-Identifier: MIT
// vorncd export and vorncd import: a whole profile as text and back
// (export_format.h), and vorncd compact.
#include "commands.h"

#include "export_format.h"
#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Calls `each` with every name of a list answer, NUL-terminated in place.
template <class F> void forEachName(const std::string &list, F &&each) {
    for (size_t at = 0; at < list.size() && list[at];) {
        const char *name = list.c_str() + at;
        const size_t n = std::char_traits<char>::length(name);
        each(name, n);
        at += n + 1;
    }
}

// Standard output in large writes of the export's own buffer.
constexpr size_t kOutputChunk = size_t(1) << 20;

bool flush(std::string &text) {
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    text.clear();
    return ok;
}

} // namespace

int runExport(const Args &args) {
    OpenProfile p;
    std::string path;
    if (int rc = openOperand(args, 0, p, path))
        return rc;
    // Written out a megabyte at a time; an application or key deleted by
    // another process between its listing and its read is left out.
    std::string text, apps, keys, value;
    text.reserve(kOutputChunk + 4 * (size_t(1) << 20) + 64); // a chunk and one longest line
    exportStart(text);
    uint32_t rc = queryProfile(p.handle, nullptr, nullptr, apps);
    if (rc == ERROR_PROFILE_NO_ENTRY)
        rc = NO_ERROR, apps.clear();
    bool written = true;
    forEachName(apps, [&](const char *app, size_t appLength) {
        if (rc)
            return;
        if ((rc = queryProfile(p.handle, app, nullptr, keys))) {
            if (rc == ERROR_PROFILE_NO_ENTRY)
                rc = NO_ERROR;
            return;
        }
        exportSection(text, {app, appLength});
        forEachName(keys, [&](const char *key, size_t keyLength) {
            if (rc)
                return;
            if ((rc = queryProfile(p.handle, app, key, value))) {
                if (rc == ERROR_PROFILE_NO_ENTRY)
                    rc = NO_ERROR;
                return;
            }
            exportEntry(text, {key, keyLength}, value);
            if (text.size() >= kOutputChunk)
                written = flush(text) && written;
        });
    });
    if (rc)
        return fail(displayPath(path) + ": " + HostResultText(rc));
    if (!flush(text) || !written || std::fflush(stdout) != 0)
        return fail("standard output cannot be written");
    return kExitOk;
}

namespace {

// All of standard input, read with read(2) into one buffer: sized at once for
// a regular file, grown by doubling (realloc moves large blocks by remapping)
// for anything else.  Read rather than mapped, so that a file cut short by
// another process meanwhile is an ordinary short read, not SIGBUS.
struct Input {
    char *bytes = nullptr;
    size_t length = 0;
    std::string_view text() const { return {bytes, length}; }
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input() { std::free(bytes); }
    // False when standard input cannot be read.
    bool load() {
        size_t room = size_t(1) << 20;
        struct stat st;
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
            const off_t at = lseek(0, 0, SEEK_CUR);
            if (at >= 0 && at < st.st_size)
                room = size_t(st.st_size - at) + 1; // + 1: the end is seen without a regrowth
        }
        if (!(bytes = largeBuffer(room)))
            return false;
        for (;;) {
            if (length == room) {
                room *= 2;
                char *grown = static_cast<char *>(std::realloc(bytes, room));
                if (!grown)
                    return false;
                bytes = grown;
            }
            const ssize_t n = ::read(0, bytes + length, room - length);
            if (n == 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
            if (n > 0)
                length += size_t(n);
        }
    }
};

// Values written under one hold of the profile's lock: others wait at most
// for this many.
constexpr size_t kBatchValues = 4096;

} // namespace

int runImport(const Args &args) {
    Input input;
    if (!input.load())
        return fail("standard input cannot be read");
    ParsedExport parsed;
    size_t line = 0, column = 0;
    std::string why;
    if (!parseExport(input.text(), parsed, line, column, why))
        return fail("standard input, line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": " + why + "; nothing was written");
    const std::string path = newProfileOperand(args.operands[0]);
    OpenProfile p;
    if (openProfile(path, true, p, why))
        return fail(why);
    // In batches: each write one append under a lock taken once per batch.
    // A batch that cannot begin costs nothing but speed: the writes then take
    // the lock each.
    size_t stored = 0;
    for (const ParsedExport::Value &v : parsed.values) {
        if (stored % kBatchValues == 0) {
            if (stored)
                HostEndProfileBatch(p.handle);
            HostBeginProfileBatch(p.handle);
        }
        WinGetLastError(0);
        if (!PrfWriteProfileData(p.handle, v.app.data(), v.key.data(), v.bytes.data(),
                                 uint32_t(v.bytes.size())))
            return fail(displayPath(path) + ": storing " + quoted(v.app) + " " +
                        quoted(v.key) + " failed after " + std::to_string(stored) +
                        " values: " + HostResultText(WinGetLastError(0)));
        ++stored;
    }
    if (stored)
        HostEndProfileBatch(p.handle);
    if (uint32_t rc = p.close())
        return fail(displayPath(path) + ": closing the profile failed: " + HostResultText(rc));
    std::cout << "imported " << stored << (stored == 1 ? " value" : " values") << " into "
              << displayPath(path) << "\n";
    return kExitOk;
}

int runCompact(const Args &args) {
    OpenProfile p;
    std::string path;
    if (int rc = openOperand(args, 0, p, path))
        return rc;
    HostProfileCheck before{}, after{};
    if (uint32_t rc = HostCheckProfile(path.c_str(), &before, sizeof before))
        return fail(displayPath(path) + ": " + HostResultText(rc));
    if (uint32_t rc = HostCompactProfile(p.handle))
        return fail(displayPath(path) + ": compacting failed: " + HostResultText(rc) +
                    "; the profile is as it was");
    if (uint32_t rc = p.close())
        return fail(displayPath(path) + ": closing the profile failed: " + HostResultText(rc));
    if (uint32_t rc = HostCheckProfile(path.c_str(), &after, sizeof after))
        return fail(displayPath(path) + ": " + HostResultText(rc));
    std::cout << "compacted " << displayPath(path) << ": " << before.fileSize << " bytes before, "
              << after.fileSize << " after\n";
    return kExitOk;
}

} // namespace cli
