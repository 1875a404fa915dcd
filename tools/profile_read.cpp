// SPDX-License-Identifier: MIT
// Reading and opening profiles; see profile_read.h.
//
// Names come from the store's list queries: a null application lists the
// applications, a null key an application's keys, each name NUL-terminated
// and the list ended by an empty name.  Each answer is sized first and then
// read; another process may store a longer value or more names in between,
// so a read that finds the buffer too small sizes again.
#include "profile_read.h"

#include "commands.h"

#include <vorncd/host.h>

#include <algorithm>

namespace cli {

OpenProfile::~OpenProfile() {
    close();
}

uint32_t OpenProfile::close() {
    uint32_t rc = NO_ERROR;
    if (handle && !PrfCloseProfile(handle))
        rc = WinGetLastError(anchor);
    handle = 0;
    if (anchor)
        WinTerminate(anchor);
    anchor = 0;
    return rc;
}

std::string checkProblem(const HostProfileCheck &check) {
    switch (check.problem) {
    case HOST_PROFILE_BAD_HEADER:
        return "the header is not a profile's";
    case HOST_PROFILE_NEWER_VERSION:
        return "it is of format version " + std::to_string(check.version) +
               ", which this host does not read";
    case HOST_PROFILE_DAMAGED_RECORD:
        return "a damaged record at byte " + std::to_string(check.offset);
    case HOST_PROFILE_TOO_LARGE:
        return "it is larger than a profile may be";
    default:
        return HostResultText(check.verdict);
    }
}

uint32_t openProfile(const std::string &path, bool mayCreate, OpenProfile &profile,
                     std::string &why) {
    // The store refuses a file that fails a check and writes nothing to it;
    // the checker is asked only then, for what is wrong and where.
    FileStatus status;
    const uint32_t src = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status);
    if (src && !(src == ERROR_FILE_NOT_FOUND && mayCreate)) {
        why = displayPath(path) + ": " + HostResultText(src);
        return src;
    }
    if (!src && (status.attributes & FILE_DIRECTORY)) {
        why = displayPath(path) + ": " + HostResultText(ERROR_ACCESS_DENIED);
        return ERROR_ACCESS_DENIED;
    }
    profile.anchor = WinInitialize(0);
    if (!profile.anchor) {
        why = HostResultText(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    WinGetLastError(profile.anchor);
    profile.handle = PrfOpenProfile(profile.anchor, path.c_str());
    if (profile.handle)
        return NO_ERROR;
    uint32_t rc = WinGetLastError(profile.anchor);
    if (!rc)
        rc = ERROR_OPEN_FAILED;
    HostProfileCheck check{};
    if ((rc == ERROR_PROFILE_CORRUPT || rc == ERROR_PROFILE_VERSION || rc == ERROR_PROFILE_LIMIT) &&
        HostCheckProfile(path.c_str(), &check, sizeof check) == NO_ERROR && check.verdict) {
        why = displayPath(path) + ": not a valid profile: " + checkProblem(check) +
              "; it was left as it is";
        return check.verdict;
    }
    why = displayPath(path) + ": " + HostResultText(rc);
    return rc;
}

int openOperand(const Args &args, size_t names, OpenProfile &profile, std::string &path) {
    for (size_t i = 1; i <= names && i < args.operands.size(); ++i)
        if (args.operands[i].empty())
            return fail(i == 1 ? "the application name is empty" : "the key name is empty");
    std::string why;
    path = profileOperand(args.operands[0], why);
    if (path.empty())
        return fail(why);
    if (openProfile(path, false, profile, why))
        return fail(why);
    return kExitOk;
}

uint32_t queryProfile(uint32_t profile, const char *app, const char *key, std::string &out) {
    // Read first into a buffer kept from earlier queries, which most answers
    // fit, so that a query is one call; an answer that does not fit is sized
    // and read again, and again if another process made it grow in between
    // (the room given grows each round, so a writer cannot keep a reader
    // out for long).
    static thread_local std::vector<char> scratch(64 * 1024);
    for (uint32_t slack = 256;; slack *= 2) {
        uint32_t length = uint32_t(std::min<size_t>(scratch.size(), UINT32_MAX));
        WinGetLastError(0);
        if (PrfQueryProfileData(profile, app, key, scratch.data(), &length)) {
            out.assign(scratch.data(), length);
            return NO_ERROR;
        }
        const uint32_t rc = WinGetLastError(0);
        if (rc != ERROR_BUFFER_OVERFLOW || scratch.size() >= UINT32_MAX)
            return rc ? rc : uint32_t(ERROR_READ_FAULT);
        uint32_t size = 0;
        if (!PrfQueryProfileSize(profile, app, key, &size)) {
            const uint32_t src = WinGetLastError(0);
            return src ? src : uint32_t(ERROR_READ_FAULT);
        }
        scratch.resize(std::min<size_t>(size_t(size) + slack, UINT32_MAX));
    }
}

std::vector<std::string> splitNames(const std::string &list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\0', at);
        if (end == std::string::npos)
            end = list.size();
        if (end == at)
            break; // the empty name that ends the list
        names.emplace_back(list, at, end - at);
        at = end + 1;
    }
    return names;
}

uint32_t readValues(uint32_t profile, std::vector<ProfileValue> &values) {
    std::string apps;
    if (uint32_t rc = queryProfile(profile, nullptr, nullptr, apps))
        return rc == ERROR_PROFILE_NO_ENTRY ? uint32_t(NO_ERROR) : rc;
    for (const std::string &app : splitNames(apps)) {
        std::string keys;
        if (uint32_t rc = queryProfile(profile, app.c_str(), nullptr, keys)) {
            if (rc == ERROR_PROFILE_NO_ENTRY)
                continue; // deleted since the list was read
            return rc;
        }
        for (const std::string &key : splitNames(keys)) {
            ProfileValue v{app, key, {}};
            if (uint32_t rc = queryProfile(profile, app.c_str(), key.c_str(), v.bytes)) {
                if (rc == ERROR_PROFILE_NO_ENTRY)
                    continue;
                return rc;
            }
            values.push_back(std::move(v));
        }
    }
    return NO_ERROR;
}

uint32_t readProfile(const std::string &path, std::vector<ProfileValue> &values) {
    values.clear();
    FileStatus status;
    if (uint32_t rc = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status))
        return rc;
    if (status.attributes & FILE_DIRECTORY)
        return ERROR_ACCESS_DENIED;
    const uint32_t anchor = WinInitialize(0);
    if (!anchor)
        return ERROR_NOT_ENOUGH_MEMORY;
    WinGetLastError(anchor);
    uint32_t rc = NO_ERROR;
    if (uint32_t profile = PrfOpenProfile(anchor, path.c_str())) {
        rc = readValues(profile, values);
        PrfCloseProfile(profile);
    } else {
        rc = WinGetLastError(anchor);
        if (!rc)
            rc = ERROR_OPEN_FAILED;
    }
    WinTerminate(anchor);
    return rc;
}

const ProfileValue *findValue(const std::vector<ProfileValue> &values, const std::string &app,
                              const std::string &key) {
    for (const ProfileValue &v : values)
        if (v.app == app && v.key == key)
            return &v;
    return nullptr;
}

} // namespace cli
