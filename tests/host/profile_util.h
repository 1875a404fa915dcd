/* SPDX-License-Identifier: MIT */
// Helpers of the profile tests: an open profile under a temporary directory,
// the file's raw bytes, and a CRC-32C written independently of the host's, so
// that tests can forge records the host must check.
#pragma once

#include "test_support.h"
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace proftest {

inline uint32_t crc32c(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

// Where the first record of a file this version writes begins: after the
// header's 16 fixed bytes and its two 8-byte words (end, pending).
constexpr size_t kFirstRecord = 32;

// The file's bytes with the header words zeroed: what two files that hold the
// same records have in common whatever their appends left in the words.
inline std::string withoutWords(std::string file) {
    for (size_t i = 16; i < kFirstRecord && i < file.size(); ++i)
        file[i] = '\0';
    return file;
}

inline void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}
inline uint32_t get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    return v;
}

// A record's bytes as the format lays them out (names shorter than 256).
inline std::string record(uint8_t kind, const std::string &app, const std::string &key,
                          const std::string &value) {
    std::string r(10, '\0');
    put32(r, 0, uint32_t(14 + app.size() + key.size() + value.size()));
    r[4] = char(kind);
    r[6] = char(app.size());
    r[8] = char(key.size());
    r += app + key + value + std::string(4, '\0');
    put32(r, r.size() - 4, crc32c(r.substr(0, r.size() - 4)));
    return r;
}

// A file of the first format version (a 16-byte header without the words)
// holding APP/one "again", APP/two "second", and an application OLD stored
// and deleted.
inline std::string firstVersionFile() {
    std::string file("VORNPRF\x1a\x01\x00\x10\x00", 12);
    file.resize(16);
    put32(file, 12, crc32c(file.substr(0, 12)));
    return file + record(1, "APP", "one", "first") + record(1, "APP", "two", "second") +
           record(1, "OLD", "gone", "x") + record(3, "OLD", "", "") +
           record(1, "APP", "one", "again");
}

// Re-seals the record that starts at `at` after a test changed it.
inline void resealRecord(std::string &file, size_t at) {
    const uint32_t size = get32(file, at);
    put32(file, at + size - 4, crc32c(file.substr(at, size - 4)));
}

// A value's bytes, or "<missing>" / "<error N>".
inline std::string query(uint32_t profile, const char *app, const char *key) {
    uint32_t size = 0;
    if (!PrfQueryProfileSize(profile, app, key, &size))
        return "<missing>";
    std::string out(size, '\0');
    uint32_t length = size;
    if (!PrfQueryProfileData(profile, app, key, out.data(), &length))
        return "<error " + std::to_string(WinGetLastError(0)) + ">";
    out.resize(length);
    return out;
}

inline bool write(uint32_t profile, const char *app, const char *key, const std::string &value) {
    return PrfWriteProfileData(profile, app, key, value.data(), uint32_t(value.size())) != 0;
}

// What a profile must answer to one query, as query() gives it: the value,
// "<missing>", or a list of names (a null key or application).
struct Stored {
    const char *app;
    const char *key;
    std::string value;
};

// Opens `path` afresh, as the next process to use it would, asks it each
// query of `expected` and closes it: whether it opened, answered every one
// as expected and closed.
inline ::testing::AssertionResult reopensWith(uint32_t anchor, const std::string &path,
                                              const std::vector<Stored> &expected) {
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    if (!h)
        return ::testing::AssertionFailure()
               << path << " does not open: error " << WinGetLastError(0);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (const Stored &s : expected)
        if (const std::string got = query(h, s.app, s.key); got != s.value) {
            if (result)
                result = ::testing::AssertionFailure();
            result << "\n"
                   << (s.app ? s.app : "(null)") << "/" << (s.key ? s.key : "(null)") << ": "
                   << ::testing::PrintToString(got) << ", expected "
                   << ::testing::PrintToString(s.value);
        }
    if (!PrfCloseProfile(h)) {
        if (result)
            result = ::testing::AssertionFailure();
        result << "\nthe close failed";
    }
    return result;
}

// What a check of a refused file says about where the damage is: the bytes
// before `offset` are a profile of whole records (a bad header is at 0), and
// the damage lies inside the file.  `scratch` is a path for the prefix.
inline void expectValidPrefix(const HostProfileCheck &check, const std::string &bytes,
                              const std::string &scratch) {
    switch (check.problem) {
    case HOST_PROFILE_BAD_HEADER:
        EXPECT_EQ(check.offset, 0u);
        break;
    case HOST_PROFILE_NEWER_VERSION:
        EXPECT_GT(check.version, 1u);
        break;
    case HOST_PROFILE_DAMAGED_RECORD: {
        ASSERT_GE(check.offset, 16u);
        ASSERT_LT(check.offset, bytes.size());
        vorntest::writeFile(scratch, bytes.substr(0, check.offset));
        HostProfileCheck prefix{};
        ASSERT_EQ(HostCheckProfile(scratch.c_str(), &prefix, sizeof prefix), NO_ERROR);
        EXPECT_EQ(prefix.verdict, NO_ERROR);
        EXPECT_EQ(prefix.tornBytes, 0u);
        break;
    }
    default:
        ADD_FAILURE() << "a refused file with problem " << check.problem;
    }
}

// A fixture with an anchor and a profile path `name` in a temporary
// directory; every handle opened through openProfile that is still open is
// closed at the end, and no profile may be left outstanding.
class OpenProfiles : public ::testing::Test {
  protected:
    explicit OpenProfiles(const char *name) : name_(name) {}
    void SetUp() override {
        HostTestReset();
        anchor = WinInitialize(0);
        ASSERT_NE(anchor, 0u);
        path = dir.file(name_);
    }
    void TearDown() override {
        for (uint32_t h : open)
            PrfCloseProfile(h);
        WinTerminate(anchor);
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 0u);
    }
    uint32_t openProfile() {
        uint32_t h = PrfOpenProfile(anchor, path.c_str());
        if (h)
            open.push_back(h);
        return h;
    }
    void closeProfile(uint32_t h) {
        std::erase(open, h);
        EXPECT_NE(PrfCloseProfile(h), 0u);
    }

    vorntest::TempDir dir;
    std::string path;
    uint32_t anchor = 0;
    std::vector<uint32_t> open;

  private:
    const char *name_;
};

} // namespace proftest
