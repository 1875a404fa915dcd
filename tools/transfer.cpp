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
#include <cstring>
#include <fcntl.h>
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
        return outputLost();
    return kExitOk;
}

namespace {

// The values of an import, kept outside memory between the check of the whole
// text and the first write: an unnamed file (O_TMPFILE, or a name removed at
// once) beside the profile, where there is room for what the profile is to
// hold, or in $TMPDIR.  Each value is a record of three 32-bit lengths
// (application, key, value) and the three byte strings.
struct Spool {
    FILE *file = nullptr;
    Spool() = default;
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;
    ~Spool() {
        if (file)
            std::fclose(file);
    }
    bool openIn(const std::string &dir) {
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::string name = dir + "/.vorncd-import-XXXXXX";
            fd = mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0)
                unlink(name.c_str());
        }
        if (fd >= 0 && !(file = fdopen(fd, "w+b")))
            ::close(fd);
        return file != nullptr;
    }
    bool open(const std::string &profileDir) {
        if (openIn(profileDir))
            return true;
        const char *tmp = std::getenv("TMPDIR");
        return openIn(tmp && *tmp ? tmp : "/tmp");
    }
    bool put(const ExportReader::Entry &e) {
        const uint32_t lengths[3] = {uint32_t(e.app.size()), uint32_t(e.key.size()),
                                     uint32_t(e.bytes.size())};
        return std::fwrite(lengths, sizeof lengths, 1, file) == 1 &&
               std::fwrite(e.app.data(), 1, e.app.size(), file) == e.app.size() &&
               std::fwrite(e.key.data(), 1, e.key.size(), file) == e.key.size() &&
               std::fwrite(e.bytes.data(), 1, e.bytes.size(), file) == e.bytes.size();
    }
    // The next value into the three strings; false at the end.
    bool next(std::string &app, std::string &key, std::string &bytes, bool &failed) {
        uint32_t lengths[3];
        if (std::fread(lengths, sizeof lengths, 1, file) != 1) {
            failed = std::ferror(file) != 0;
            return false;
        }
        app.resize(lengths[0]);
        key.resize(lengths[1]);
        bytes.resize(lengths[2]);
        const bool whole = std::fread(app.data(), 1, app.size(), file) == app.size() &&
                           std::fread(key.data(), 1, key.size(), file) == key.size() &&
                           std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
        failed = !whole;
        return whole;
    }
};

// Reads standard input a line at a time into the reader, and each value into
// the spool.  Memory holds one line (at most kExportMaxLine bytes, but for a
// comment, whose rest is skipped unread) and its decoded value, whatever the
// input's size.  False with the sentence to print in `why`.
constexpr size_t kFirstLineBound = 64;

bool readInput(ExportReader &reader, Spool &spool, size_t &values, std::string &why) {
    std::vector<char> chunk(size_t(64) << 10);
    std::string line;
    bool skipping = false; // the rest of a comment longer than a line may be
    size_t column = 0;
    auto atLine = [&](size_t number, const std::string &sentence) {
        why = "standard input, line " + std::to_string(number) + ", column " +
              std::to_string(column) + ": " + sentence + "; nothing was written";
        return false;
    };
    auto take = [&]() {
        ExportReader::Entry entry;
        bool hasEntry = false;
        std::string sentence;
        if (!reader.line(line, entry, hasEntry, column, sentence))
            return atLine(reader.number(), sentence);
        line.clear();
        if (hasEntry) {
            if (!spool.put(entry)) {
                why = std::string("the values cannot be kept for writing: ") +
                      std::strerror(errno) + "; nothing was written";
                return false;
            }
            ++values;
        }
        return true;
    };
    for (;;) {
        const ssize_t n = ::read(0, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::string("standard input cannot be read: ") + std::strerror(errno) +
                  "; nothing was written";
            return false;
        }
        if (n == 0)
            break;
        for (std::string_view rest(chunk.data(), size_t(n)); !rest.empty();) {
            const size_t nl = rest.find('\n');
            const std::string_view piece = rest.substr(0, nl);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            // The first line is judged once it is longer than it may be.
            const size_t bound = reader.number() == 0 ? kFirstLineBound : kExportMaxLine;
            if (!skipping && line.size() + piece.size() > bound) {
                // A comment is skipped to its end; any other line is refused
                // where it passes the bound.
                const size_t text = line.find_first_not_of(" \t");
                if (reader.number() == 0) {
                    line.append(piece.substr(0, bound + 1 - line.size()));
                    return take();
                }
                if (text == std::string::npos || line[text] != '#') {
                    column = bound + 1;
                    return atLine(reader.number() + 1,
                                  "the line is longer than " + std::to_string(bound) + " bytes");
                }
                skipping = true;
            } else if (!skipping) {
                line.append(piece);
            }
            if (nl == std::string_view::npos)
                break;
            skipping = false;
            if (!take())
                return false;
        }
    }
    if (!line.empty() || skipping)
        if (!take())
            return false;
    std::string sentence;
    if (!reader.finish(column, sentence))
        return atLine(reader.number(), sentence);
    if (std::fflush(spool.file) != 0 || std::fseek(spool.file, 0, SEEK_SET) != 0) {
        why = std::string("the values cannot be kept for writing: ") + std::strerror(errno) +
              "; nothing was written";
        return false;
    }
    return true;
}

// Values written under one hold of the profile's lock: others wait at most
// for this many.
constexpr size_t kBatchValues = 4096;

} // namespace

int runImport(const Args &args) {
    // Checked whole before the first write: a syntax error anywhere writes
    // nothing.  The values wait in the spool meanwhile.
    const std::string path = newProfileOperand(args.operands[0]);
    const std::string unixPath = displayPath(path);
    const size_t slash = unixPath.rfind('/');
    Spool spool;
    if (!spool.open(slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : unixPath.substr(0, slash)))
        return fail(std::string("no room for the import's values: ") + std::strerror(errno));
    ExportReader reader;
    size_t values = 0;
    std::string why;
    if (!readInput(reader, spool, values, why))
        return fail(why);
    OpenProfile p;
    if (openProfile(path, true, p, why))
        return fail(why);
    // In batches: each write one append under a lock taken once per batch.
    // A batch that cannot begin costs nothing but speed: the writes then take
    // the lock each.
    size_t stored = 0;
    std::string app, key, bytes;
    bool failed = false;
    while (spool.next(app, key, bytes, failed)) {
        if (stored % kBatchValues == 0) {
            if (stored)
                HostEndProfileBatch(p.handle);
            HostBeginProfileBatch(p.handle);
        }
        WinGetLastError(0);
        if (!PrfWriteProfileData(p.handle, app.c_str(), key.c_str(), bytes.data(),
                                 uint32_t(bytes.size())))
            return fail(displayPath(path) + ": storing " + quoted(app) + " " + quoted(key) +
                        " failed after " + counted(stored, "value", "values") + ": " +
                        HostResultText(WinGetLastError(0)));
        ++stored;
    }
    if (failed || stored != values)
        return fail("the import's values could not be read back after " + std::to_string(stored) +
                    " of " + std::to_string(values));
    if (stored)
        HostEndProfileBatch(p.handle);
    if (uint32_t rc = p.close())
        return fail(displayPath(path) + ": closing the profile failed: " + HostResultText(rc));
    std::cout << "imported " << counted(stored, "value", "values") << " into " << displayPath(path)
              << "\n";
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
