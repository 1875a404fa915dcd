// SPDX-License-Identifier: MIT
// HostCheckProfile and HostCompactProfile: the figures a check reports for a
// profile whose records are known byte for byte, the problem and offset of
// damaged files, a check that changes nothing (not even a torn tail), and a
// compaction that leaves exactly the live records.
#include "process.h"
#include "profile_util.h"

#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using proftest::query;
using proftest::write;
using vorntest::TempDir;

namespace {

// Header 32 bytes; a record 14 bytes beside its names and value.
constexpr uint64_t kHeader = proftest::kFirstRecord;
uint64_t rec(size_t app, size_t key, size_t value) {
    return 14 + app + key + value;
}

// Each test declares its Session after its TempDir, so the anchor is terminated before the
// directory object is destroyed, also when an ASSERT returns early.
struct Session {
    uint32_t anchor = WinInitialize(0);
    ~Session() { WinTerminate(anchor); }
};

// The call itself answers NO_ERROR even for a damaged profile, and the damage is told in the
// verdict field. EXPECT is used because ASSERT cannot return from a function that has a result.
HostProfileCheck check(const std::string &path) {
    HostProfileCheck c{};
    EXPECT_EQ(HostCheckProfile(path.c_str(), &c, sizeof c), NO_ERROR);
    return c;
}

TEST(ProfileCheck, FiguresOfAKnownProfile) {
    TempDir dir;
    const std::string path = dir.file("P.INI");
    Session s;
    uint32_t h = PrfOpenProfile(s.anchor, path.c_str());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(write(h, "AA", "k1", "12345"));
    ASSERT_TRUE(write(h, "AA", "k2", "x"));
    ASSERT_TRUE(write(h, "BBB", "key", "old value"));
    ASSERT_TRUE(write(h, "BBB", "key", "new")); // the old record is dead
    ASSERT_TRUE(write(h, "CC", "gone", "v"));
    ASSERT_NE(PrfWriteProfileData(h, "CC", nullptr, nullptr, 0), 0u); // dead, and a dead record
    ASSERT_NE(PrfCloseProfile(h), 0u);

    const uint64_t live = kHeader + rec(2, 2, 5) + rec(2, 2, 1) + rec(3, 3, 3);
    const uint64_t dead = rec(3, 3, 9) + rec(2, 4, 1) + rec(2, 0, 0);
    const std::string before = vorntest::readFile(path);
    ASSERT_EQ(before.size(), live + dead);

    HostProfileCheck c = check(path);
    EXPECT_EQ(c.verdict, NO_ERROR);
    EXPECT_EQ(c.problem, uint32_t(HOST_PROFILE_FINE));
    EXPECT_EQ(c.version, 2u);
    EXPECT_EQ(c.applications, 2u);
    EXPECT_EQ(c.keys, 3u);
    EXPECT_EQ(c.fileSize, live + dead);
    EXPECT_EQ(c.liveBytes, live);
    EXPECT_EQ(c.deadBytes, dead);
    EXPECT_EQ(c.tornBytes, 0u);

    // A torn tail is counted apart and left where it is.
    const std::string torn = before + std::string("\x30\x00\x00\x00\x01", 5);
    vorntest::writeFile(path, torn);
    struct stat st0, st1;
    ASSERT_EQ(stat(path.c_str(), &st0), 0);
    c = check(path);
    EXPECT_EQ(c.verdict, NO_ERROR);
    EXPECT_EQ(c.tornBytes, 5u);
    EXPECT_EQ(c.deadBytes, dead);
    ASSERT_EQ(stat(path.c_str(), &st1), 0);
    EXPECT_EQ(vorntest::readFile(path), torn);
    EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);
    EXPECT_EQ(st0.st_mtim.tv_sec, st1.st_mtim.tv_sec);

    // Compaction leaves the live records only, and every value.
    h = PrfOpenProfile(s.anchor, path.c_str());
    ASSERT_NE(h, 0u);
    ASSERT_EQ(HostCompactProfile(h), NO_ERROR);
    EXPECT_EQ(query(h, "BBB", "key"), "new");
    ASSERT_NE(PrfCloseProfile(h), 0u);
    c = check(path);
    EXPECT_EQ(c.fileSize, live);
    EXPECT_EQ(c.deadBytes, 0u);
    EXPECT_EQ(c.tornBytes, 0u);
    EXPECT_EQ(c.keys, 3u);
    h = PrfOpenProfile(s.anchor, path.c_str());
    EXPECT_EQ(query(h, "AA", nullptr), std::string("k1\0k2\0\0", 7));
    EXPECT_EQ(query(h, "AA", "k1"), "12345");
    PrfCloseProfile(h);
}

// A version 1 file (16-byte header): its own version, and dead bytes counted
// after its own header, while the live size is that of a compaction, which
// writes the current header.
TEST(ProfileCheck, AVersion1File) {
    // Builds a record by hand: size at byte 0, kind at 4, name lengths at 6 and 8, names from 10.
    // Only the low byte of each length is set, enough for one-letter names. Resealing comes last,
    // once every other byte is in place.
    auto record = [](const std::string &app, const std::string &key, const std::string &value) {
        std::string r(10, '\0');
        proftest::put32(r, 0, uint32_t(rec(app.size(), key.size(), value.size())));
        r[4] = 1; // put a value
        r[6] = char(app.size());
        r[8] = char(key.size());
        r += app + key + value + std::string(4, '\0');
        proftest::resealRecord(r, 0);
        return r;
    };
    std::string file("VORNPRF\x1a\x01\x00\x10\x00", 12);
    file += std::string(4, '\0');
    // The header's CRC covers its first 12 bytes and sits right behind them.
    proftest::put32(file, 12, proftest::crc32c(file.substr(0, 12)));
    // The second record replaces the first under the same key, so one record of 17 bytes is live
    // and one is dead.
    file += record("A", "k", "v") + record("A", "k", "w");
    TempDir dir;
    vorntest::writeFile(dir.file("V1.INI"), file);
    const HostProfileCheck c = check(dir.file("V1.INI"));
    EXPECT_EQ(c.verdict, NO_ERROR);
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.keys, 1u);
    EXPECT_EQ(c.liveBytes, kHeader + rec(1, 1, 1));
    EXPECT_EQ(c.deadBytes, rec(1, 1, 1));
    // The file has 16 + 17 + 17 = 50 bytes. The live size assumes a header 16 bytes longer, so 50
    // + 16 equals 49 live + 17 dead + 0 torn.
    EXPECT_EQ(c.fileSize + (kHeader - 16), c.liveBytes + c.deadBytes + c.tornBytes);
    EXPECT_EQ(vorntest::readFile(dir.file("V1.INI")), file);
}

TEST(ProfileCheck, AnEmptyOrUnwrittenFileIsAValidEmptyProfile) {
    TempDir dir;
    const std::string path = dir.file("E.INI");
    const struct {
        std::string bytes;
        uint32_t version;
        uint64_t torn;
    } kCases[] = {
        /* 0 */ {"", 0, 0},
        /* 1 */ {std::string(16, '\0'), 0, 16},
        /* 2 */ {std::string("VORNPRF\x1a", 8), 0, 8},
    };
    // Without a whole header there is no version to report, so it stays 0 and whatever bytes there
    // are count as torn.
    for (const auto &k : kCases) {
        vorntest::writeFile(path, k.bytes);
        const HostProfileCheck c = check(path);
        EXPECT_EQ(c.verdict, NO_ERROR) << k.bytes.size();
        EXPECT_EQ(c.version, k.version) << k.bytes.size();
        EXPECT_EQ(c.tornBytes, k.torn) << k.bytes.size();
        EXPECT_EQ(c.keys, 0u);
        EXPECT_EQ(vorntest::readFile(path), k.bytes);
    }
}

TEST(ProfileCheck, WhatIsWrongAndWhere) {
    TempDir dir;
    const std::string path = dir.file("D.INI");
    Session s;
    uint32_t h = PrfOpenProfile(s.anchor, path.c_str());
    ASSERT_TRUE(write(h, "APP", "one", "1"));
    ASSERT_TRUE(write(h, "APP", "two", "22"));
    ASSERT_TRUE(write(h, "APP", "three", "333"));
    ASSERT_NE(PrfCloseProfile(h), 0u);
    const std::string good = vorntest::readFile(path);
    const size_t second = kHeader + rec(3, 3, 1), third = second + rec(3, 3, 2);

    // In a cleanly closed file every append finished, so a damaged last
    // record is damage like any other; it is a torn tail only where the
    // header words say its append was under way (the end word still at the
    // record's start, the pending word past it: a writer killed between its
    // append and the word's advance).
    const struct {
        const char *name;
        size_t at; // byte changed
        bool unfinished;
        uint32_t verdict, problem;
        uint64_t offset;
    } kCases[] = {
        {"magic", 0, false, ERROR_PROFILE_CORRUPT, HOST_PROFILE_BAD_HEADER, 0},
        {"first record's value", kHeader + 14 + 6, false, ERROR_PROFILE_CORRUPT,
         HOST_PROFILE_DAMAGED_RECORD, kHeader},
        {"second record's kind", second + 4, false, ERROR_PROFILE_CORRUPT,
         HOST_PROFILE_DAMAGED_RECORD, second},
        {"last record's CRC", good.size() - 1, false, ERROR_PROFILE_CORRUPT,
         HOST_PROFILE_DAMAGED_RECORD, third},
        {"last record's CRC, its append unfinished", good.size() - 1, true, NO_ERROR,
         HOST_PROFILE_FINE, third},
    };
    for (const auto &k : kCases) {
        std::string bytes = good;
        bytes[k.at] ^= 0x10;
        if (k.unfinished)
            proftest::put32(bytes, 16, uint32_t(third)); // the end word's low half
        vorntest::writeFile(path, bytes);
        const HostProfileCheck c = check(path);
        EXPECT_EQ(c.verdict, k.verdict) << k.name;
        EXPECT_EQ(c.problem, k.problem) << k.name;
        EXPECT_EQ(c.offset, k.offset) << k.name;
        EXPECT_EQ(vorntest::readFile(path), bytes) << k.name;
    }
    // The unfinished append's damaged record is a torn tail of its whole length.
    EXPECT_EQ(check(path).tornBytes, good.size() - third);

    std::string later = good;
    later[8] = 7;
    proftest::put32(later, 12, proftest::crc32c(later.substr(0, 12)));
    vorntest::writeFile(path, later);
    const HostProfileCheck c = check(path);
    EXPECT_EQ(c.verdict, ERROR_PROFILE_VERSION);
    EXPECT_EQ(c.problem, uint32_t(HOST_PROFILE_NEWER_VERSION));
    EXPECT_EQ(c.version, 7u);
}

// The start of a record that runs past the end of the file, after the last
// whole record of a cleanly closed file (at its end word): a torn tail while
// each fixed field that is there could belong to an append, damage at its
// offset as soon as one could not -- a kind no writer writes, a reserved byte
// not zero, a name length the kind or the size rules out -- however few of
// the ten fixed bytes are there.
TEST(ProfileCheck, APartialRecordIsJudgedByTheFieldsItHas) {
    TempDir dir;
    const std::string path = dir.file("P.INI");
    Session s;
    uint32_t h = PrfOpenProfile(s.anchor, path.c_str());
    ASSERT_TRUE(write(h, "APP", "one", "1"));
    ASSERT_TRUE(write(h, "APP", "two", "22"));
    ASSERT_NE(PrfCloseProfile(h), 0u);
    const std::string good = vorntest::readFile(path);
    const struct {
        const char *name;
        std::string tail; // after the size field 0x64 (a record of 100 bytes)
        bool torn;
    } kCases[] = {
        {"a put's kind", std::string("\x01", 1), true},
        {"a put's kind and reserved byte", std::string("\x01\x00", 2), true},
        {"a kind no writer writes", std::string("\x09", 1), false},
        {"kind 9 and a reserved byte", std::string("\x09\x00", 2), false},
        {"a reserved byte of 1", std::string("\x01\x01", 2), false},
        {"a notice of 100 bytes", std::string("\x04", 1), false},
        {"a put's application length", std::string("\x01\x00\x03\x00", 4), true},
        {"an application length of 0", std::string("\x01\x00\x00\x00", 4), false},
        {"an application past the limit", std::string("\x01\x00\x01\x04", 4), false},
        {"a deletion of an application that the size does not fit",
         std::string("\x03\x00\x03\x00", 4), false},
        {"an application longer than the record", std::string("\x02\x00\x60\x00", 4), false},
        {"all fixed fields of a put", std::string("\x01\x00\x03\x00\x03\x00", 6), true},
    };
    for (const auto &k : kCases) {
        const std::string bytes = good + std::string("\x64\x00\x00\x00", 4) + k.tail;
        vorntest::writeFile(path, bytes);
        const HostProfileCheck c = check(path);
        EXPECT_EQ(c.verdict, uint32_t(k.torn ? NO_ERROR : ERROR_PROFILE_CORRUPT)) << k.name;
        if (k.torn) {
            EXPECT_EQ(c.tornBytes, bytes.size() - good.size()) << k.name;
        } else {
            EXPECT_EQ(c.problem, uint32_t(HOST_PROFILE_DAMAGED_RECORD)) << k.name;
            EXPECT_EQ(c.offset, good.size()) << k.name;
        }
        EXPECT_EQ(vorntest::readFile(path), bytes) << k.name;
    }
}

TEST(ProfileCheck, FilesThatCannotBeRead) {
    TempDir dir;
    HostProfileCheck c{};
    c.keys = 12345; // a report that must be left alone
    EXPECT_EQ(HostCheckProfile(dir.file("none").c_str(), &c, sizeof c), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(HostCheckProfile(dir.path().c_str(), &c, sizeof c), ERROR_ACCESS_DENIED);
    // The link names itself, so following it never ends.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    EXPECT_EQ(HostCheckProfile(dir.file("loop").c_str(), &c, sizeof c), ERROR_LINK_LOOP);
    EXPECT_EQ(HostCheckProfile(nullptr, &c, sizeof c), ERROR_INVALID_PARAMETER);
    // This path alone would give ERROR_ACCESS_DENIED, as above, so the code shows that the
    // arguments are judged first.
    EXPECT_EQ(HostCheckProfile(dir.path().c_str(), nullptr, sizeof c), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(HostCheckProfile(dir.path().c_str(), &c, sizeof c - 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(c.keys, 12345u);
}

// Runs `body` in a child process without the power to write other users'
// files (as root, the child becomes nobody); answers its exit status, or -1
// when the child could not drop its rights.
int asUnprivileged(int (*body)(const std::string &), const std::string &path) {
    const int end = vorntest::reap(vorntest::spawn([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 255;
        return body(path);
    }));
    return end >= 0 && end != 255 ? end : -1;
}

TEST(ProfileCompact, ReadOnlyAndUnknownHandlesAreRefused) {
    EXPECT_EQ(HostCompactProfile(0x1234), ERROR_INVALID_HANDLE);
    TempDir dir;
    // The child may run as another user and must be able to reach the file through this directory.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("R.INI");
    Session s;
    uint32_t h = PrfOpenProfile(s.anchor, path.c_str());
    ASSERT_TRUE(write(h, "A", "k", "v"));
    // This leaves a dead record, so an unchanged file at the end means a refusal and not that
    // there was nothing to compact.
    ASSERT_TRUE(write(h, "A", "k", "w"));
    ASSERT_NE(PrfCloseProfile(h), 0u);
    // Root writes in spite of this mode, hence the child without rights.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string before = vorntest::readFile(path);
    // The lambda captures nothing, as it must to become a plain function pointer, and the child
    // opens an anchor and a handle of its own.
    const int code = asUnprivileged(
        [](const std::string &p) {
            const uint32_t anchor = WinInitialize(0);
            const uint32_t ph = PrfOpenProfile(anchor, p.c_str());
            if (!ph)
                return 1;
            const uint32_t rc = HostCompactProfile(ph);
            PrfCloseProfile(ph);
            return rc == ERROR_ACCESS_DENIED ? 0 : 2;
        },
        path);
    if (code < 0)
        GTEST_SKIP() << "cannot drop to an unprivileged user here";
    EXPECT_EQ(code, 0) << "1: the read-only open failed; 2: the compaction was not refused";
    EXPECT_EQ(vorntest::readFile(path), before);
}

} // namespace
