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
#include <sstream>

namespace cli {

int runExport(const Args &args) {
    std::string why;
    const std::string path = profileOperand(args.operands[0], why);
    if (path.empty())
        return fail(why);
    OpenProfile p;
    if (openProfile(path, false, p, why))
        return fail(why);
    std::vector<ProfileValue> values;
    if (uint32_t rc = readValues(p.handle, values))
        return fail(displayPath(path) + ": " + HostResultText(rc));
    std::string text;
    writeExport(text, values);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

int runImport(const Args &args) {
    std::ostringstream buf;
    buf << std::cin.rdbuf();
    const std::string text = buf.str();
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
    std::string why;
    const std::string path = profileOperand(args.operands[0], why);
    if (path.empty())
        return fail(why);
    OpenProfile p;
    if (openProfile(path, false, p, why))
        return fail(why);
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
