// SPDX-License-Identifier: MIT
// vorncd export and vorncd import: a whole profile as text and back
// (export_format.h), and vorncd compact.
#include "commands.h"

#include "export_format.h"
#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <cstdio>
#include <iostream>
#include <sys/mman.h>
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

// All of standard input: a regular file is mapped (no copy), anything else
// read to its end.
struct Input {
    std::string read;
    const char *map = nullptr;
    size_t mapLength = 0;
    std::string_view text() const {
        return map ? std::string_view(map, mapLength) : std::string_view(read);
    }
    void *mapBase = nullptr;
    size_t mapBaseLength = 0;
    ~Input() {
        if (mapBase)
            munmap(mapBase, mapBaseLength);
    }
    // False when standard input cannot be read.
    bool load() {
        struct stat st;
        if (fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            const off_t at = lseek(0, 0, SEEK_CUR);
            if (at >= 0 && at < st.st_size) {
                // Mapped from the start (an offset must be page-aligned) and
                // looked at from where the descriptor stands.
                void *m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                               0, 0);
                if (m != MAP_FAILED) {
                    map = static_cast<const char *>(m) + at;
                    mapLength = size_t(st.st_size - at);
                    mapBase = m;
                    mapBaseLength = size_t(st.st_size);
                    return true;
                }
            }
        }
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
            read.append(buf, n);
        return !std::ferror(stdin);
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
