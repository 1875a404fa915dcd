// SPDX-License-Identifier: MIT
// Reading a whole profile; see profile_read.h.
//
// Names come from the store's list queries: a null application lists the
// applications, a null key an application's keys, each name NUL-terminated
// and the list ended by an empty name.  Each list and value is sized first
// and then read into a buffer of exactly that size.
#include "profile_read.h"

#include <vorncd/host.h>

namespace cli {

namespace {

// Runs one size query and one data query; answers 0 or the host's code.
uint32_t query(uint32_t anchor, uint32_t profile, const char *app, const char *key,
               std::string &out) {
    uint32_t size = 0;
    WinGetLastError(anchor);
    if (!PrfQueryProfileSize(profile, app, key, &size)) {
        uint32_t rc = WinGetLastError(anchor);
        return rc ? rc : uint32_t(ERROR_FILE_NOT_FOUND);
    }
    out.assign(size, '\0');
    uint32_t length = size;
    if (size && !PrfQueryProfileData(profile, app, key, out.data(), &length)) {
        uint32_t rc = WinGetLastError(anchor);
        return rc ? rc : uint32_t(ERROR_READ_FAULT);
    }
    out.resize(length);
    return NO_ERROR;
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

uint32_t readAll(uint32_t anchor, uint32_t profile, std::vector<ProfileValue> &values) {
    std::string apps;
    if (uint32_t rc = query(anchor, profile, nullptr, nullptr, apps))
        return rc;
    for (const std::string &app : splitNames(apps)) {
        std::string keys;
        if (uint32_t rc = query(anchor, profile, app.c_str(), nullptr, keys))
            return rc;
        for (const std::string &key : splitNames(keys)) {
            ProfileValue v{app, key, {}};
            if (uint32_t rc = query(anchor, profile, app.c_str(), key.c_str(), v.bytes))
                return rc;
            values.push_back(std::move(v));
        }
    }
    return NO_ERROR;
}

} // namespace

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
        rc = readAll(anchor, profile, values);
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
