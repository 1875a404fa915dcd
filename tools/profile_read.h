/* SPDX-License-Identifier: MIT */
// Reading a whole profile through the host's profile services.
//
// A profile is opened only when its file exists: PrfOpenProfile creates a
// missing file, and a profile that the tool created would look to CDTable
// like one that existed before (no stamp would be written).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct ProfileValue {
    std::string app;
    std::string key;
    std::string bytes;
};

// Every value of the profile at host path `path`, in the order the store
// enumerates them (applications, then keys, as first stored).  Answers 0 or
// the host's result code; a missing file is ERROR_FILE_NOT_FOUND and is not
// created.
uint32_t readProfile(const std::string &path, std::vector<ProfileValue> &values);

// The value stored under (app, key) in `values`, or null.
const ProfileValue *findValue(const std::vector<ProfileValue> &values, const std::string &app,
                              const std::string &key);

} // namespace cli
