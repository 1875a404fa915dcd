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

namespace cli {

int runExport(const Args &args) {
    OpenProfile p;
    std::string path;
    if (int rc = openOperand(args, 0, p, path))
        return rc;
    // Written out a megabyte at a time; an application or key deleted by
    // another process between its listing and its read is left out.
    std::string text, apps, keys, value;
    exportStart(text);
    uint32_t rc = queryProfile(p.handle, nullptr, nullptr, apps);
    if (rc == ERROR_PROFILE_NO_ENTRY)
        rc = NO_ERROR, apps.clear();
    for (const std::string &app : splitNames(apps)) {
        if (rc)
            break;
        if ((rc = queryProfile(p.handle, app.c_str(), nullptr, keys))) {
            if (rc == ERROR_PROFILE_NO_ENTRY)
                rc = NO_ERROR;
            continue;
        }
        exportSection(text, app);
        for (const std::string &key : splitNames(keys)) {
            if ((rc = queryProfile(p.handle, app.c_str(), key.c_str(), value))) {
                if (rc != ERROR_PROFILE_NO_ENTRY)
                    break;
                rc = NO_ERROR;
                continue;
            }
            exportEntry(text, key, value);
            if (text.size() >= (1u << 20)) {
                std::fwrite(text.data(), 1, text.size(), stdout);
                text.clear();
            }
        }
    }
    if (rc)
        return fail(displayPath(path) + ": " + HostResultText(rc));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

namespace {

// All of standard input; false when it cannot be read.
bool readInput(std::string &text) {
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
        text.append(buf, n);
    return !std::ferror(stdin);
}

} // namespace

int runImport(const Args &args) {
    std::string text;
    if (!readInput(text))
        return fail("standard input cannot be read");
    std::vector<ProfileValue> values;
    size_t line = 0, column = 0;
    std::string why;
    if (!parseExport(text, values, line, column, why))
        return fail("standard input, line " + std::to_string(line) + ", column " +
                    std::to_string(column) + ": " + why + "; nothing was written");
    const std::string path = newProfileOperand(args.operands[0]);
    OpenProfile p;
    if (openProfile(path, true, p, why))
        return fail(why);
    size_t stored = 0;
    for (const ProfileValue &v : values) {
        WinGetLastError(0);
        if (!PrfWriteProfileData(p.handle, v.app.c_str(), v.key.c_str(), v.bytes.data(),
                                 uint32_t(v.bytes.size())))
            return fail(displayPath(path) + ": storing " + quoted(v.app) + " " + quoted(v.key) +
                        " failed after " + std::to_string(stored) + " values: " +
                        HostResultText(WinGetLastError(0)));
        ++stored;
    }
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
