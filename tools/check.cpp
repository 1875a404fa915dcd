// SPDX-License-Identifier: MIT
// vorncd check: whether a file is a valid profile, and its figures, from the
// host's read-only checker (the store's own reader); nothing is opened for
// writing.
#include "commands.h"

#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <cstdio>
#include <iostream>

namespace cli {

namespace {

const char *problemName(uint32_t problem) {
    switch (problem) {
    case HOST_PROFILE_BAD_HEADER:
        return "bad-header";
    case HOST_PROFILE_NEWER_VERSION:
        return "newer-version";
    case HOST_PROFILE_DAMAGED_RECORD:
        return "damaged-record";
    case HOST_PROFILE_TOO_LARGE:
        return "too-large";
    default:
        return nullptr;
    }
}

} // namespace

int runCheck(const Args &args) {
    std::string why;
    const std::string path = profileOperand(args.operands[0], why);
    if (path.empty())
        return fail(why);
    HostProfileCheck c{};
    if (uint32_t rc = HostCheckProfile(path.c_str(), &c, sizeof c))
        return fail(displayPath(path) + ": " + HostResultText(rc));
    const bool valid = c.verdict == NO_ERROR;
    // The verdict goes to standard output, text or JSON, as the answer; a
    // file that is not valid also fails the command, and like every failure
    // that gets its one line on stderr, after the answer -- unless the
    // answer could not be written, which is then the one line.
    const auto invalid = [&] {
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return outputLost();
        return fail(displayPath(path) + ": not a valid profile: " + checkProblem(c));
    };
    if (args.json) {
        const char *problem = problemName(c.problem);
        JsonWriter json(std::cout);
        json.object().key("format").number(1).key("profile").string(displayPath(path));
        json.key("valid").boolean(valid).key("version").number(c.version);
        json.key("applications").number(c.applications).key("keys").number(c.keys);
        json.key("fileBytes").number(c.fileSize).key("liveBytes").number(c.liveBytes);
        json.key("deadBytes").number(c.deadBytes).key("tornBytes").number(c.tornBytes);
        if (problem)
            json.key("problem").string(problem).key("offset").number(c.offset);
        else
            json.key("problem").null().key("offset").null();
        json.key("reason");
        if (valid)
            json.null();
        else
            json.string(checkProblem(c));
        json.end();
        return valid ? kExitOk : invalid();
    }
    std::cout << "profile   " << displayPath(path) << "\n";
    if (!valid) {
        std::cout << "valid     no: " << checkProblem(c) << "\n"
                  << "size      " << c.fileSize << " bytes\n";
        if (c.problem != HOST_PROFILE_BAD_HEADER && c.problem != HOST_PROFILE_TOO_LARGE)
            std::cout << "version   " << c.version << "\n";
        return invalid();
    }
    std::cout << "valid     yes\n"
              << "version   " << c.version << (c.version ? "" : " (no header written yet)") << "\n"
              << "apps      " << c.applications << "\n"
              << "keys      " << c.keys << "\n"
              << "size      " << c.fileSize << " bytes\n"
              << "live      " << c.liveBytes << " bytes\n"
              << "dead      " << c.deadBytes << " bytes (a compaction reclaims them)\n"
              << "torn      " << c.tornBytes << " bytes"
              << (c.tornBytes ? " (an unfinished append; the next write cuts it off)" : "") << "\n";
    return kExitOk;
}

} // namespace cli
