/* SPDX-License-Identifier: MIT */
// Reading and opening profiles through the host's profile services.
//
// A profile is opened only when its file exists, unless a command means to
// create it: PrfOpenProfile creates a missing file, and a profile that the
// tool created would look to CDTable like one that existed before (no stamp
// would be written).
#pragma once

#include <vorncd/host_profile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct ProfileValue {
    std::string app;
    std::string key;
    std::string bytes;
};

// An anchor and an open profile, closed when the object goes.
struct OpenProfile {
    uint32_t anchor = 0;
    uint32_t handle = 0;
    OpenProfile() = default;
    OpenProfile(const OpenProfile &) = delete;
    OpenProfile &operator=(const OpenProfile &) = delete;
    ~OpenProfile();
    // Closes now; answers 0 or the host's code (a failed fsync, say).
    uint32_t close();
};

// Opens the profile at host path `path`, which must exist unless `mayCreate`.
// A file that fails the store's check is refused before the open.  Answers 0,
// or the host's result code with a sentence in `why` (the path first).
uint32_t openProfile(const std::string &path, bool mayCreate, OpenProfile &profile,
                     std::string &why);

struct Args;

// The start of every command on an existing profile: operands 1 to `names`
// must be non-empty names (the store keeps names as C strings), and
// operand 0 names the profile (DIR\VORNCD.INI for a directory), which is
// opened into `profile` with its path in `path`.  Answers 0, or prints why
// on stderr and answers the exit code.
int openOperand(const Args &args, size_t names, OpenProfile &profile, std::string &path);

// One query through an open handle -- a value, or with `key` (and `app`)
// null a list of names -- whatever another process stores meanwhile: an
// answer that grew between the size and the read is sized and read again.
// Answers 0 or the host's code (ERROR_PROFILE_NO_ENTRY when it is not there).
uint32_t queryProfile(uint32_t profile, const char *app, const char *key, std::string &out);

// The names of a list answer, without the empty name that ends it.
std::vector<std::string> splitNames(const std::string &list);

// Every value of an open profile, appended to `values` in the store's order;
// a name deleted by another process between its listing and its read is left
// out.  Answers 0 or the host's code.
uint32_t readValues(uint32_t profile, std::vector<ProfileValue> &values);

// Every value of the profile at host path `path`, in the order the store
// enumerates them (applications, then keys, as first stored).  Answers 0 or
// the host's result code; a missing file is ERROR_FILE_NOT_FOUND and is not
// created.  A name deleted by another process between its listing and its
// read is left out.
uint32_t readProfile(const std::string &path, std::vector<ProfileValue> &values);

// The value stored under (app, key) in `values`, or null.
const ProfileValue *findValue(const std::vector<ProfileValue> &values, const std::string &app,
                              const std::string &key);

// What is wrong with a file that `check` found invalid, in a few words
// ("a damaged record at byte 1234").
std::string checkProblem(const HostProfileCheck &check);

} // namespace cli
