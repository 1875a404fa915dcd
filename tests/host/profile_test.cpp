// SPDX-License-Identifier: MIT
// The profile store in one process: values and lengths, queries and their
// buffers, enumeration, deletion, argument checks, files that must be refused
// and left alone, torn tails, compaction and fault injection.
#include "process.h"
#include "profile_util.h"

#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using proftest::query;
using proftest::write;

namespace {

class Profile : public proftest::OpenProfiles {
  protected:
    Profile() : OpenProfiles("TEST.INI") {}
    uint32_t reopen(uint32_t h) {
        closeProfile(h);
        return openProfile();
    }
};

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

TEST_F(Profile, ValuesKeepTheirBytesAndLengthsAcrossReopen) {
    struct Case {
        const char *app, *key;
        size_t length;
    } cases[] = {
        {"APP", "empty", 0},
        {"APP", "one", 1},
        {"TOSHIBA ", "CD-ROM XM-3401TA", 226}, // trailing space, the installer's record size
        {"APP", "page", 4096},
        {"BIG", "largest", 1u << 20}, // the largest value the format holds
        {"x", nullptr, 3},            // the longest key, set below
    };
    std::string longKey(1024, 'k');
    cases[5].key = longKey.c_str();
    uint32_t h = openProfile();
    ASSERT_NE(h, 0u);
    for (unsigned i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(write(h, cases[i].app, cases[i].key, pattern(cases[i].length, i))) << i;
    for (int round = 0; round < 2; ++round) {
        for (unsigned i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(query(h, cases[i].app, cases[i].key), pattern(cases[i].length, i))
                << "case " << i << " round " << round;
        h = reopen(h);
        ASSERT_NE(h, 0u);
    }
}

TEST_F(Profile, ALaterWriteReplacesTheValueWhole) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "A", "K", std::string(226, 'x')));
    ASSERT_TRUE(write(h, "A", "K", "short"));
    EXPECT_EQ(query(h, "A", "K"), "short");
    h = reopen(h);
    EXPECT_EQ(query(h, "A", "K"), "short");
}

// A query buffer large enough, exactly fitting, and one byte short, for a
// value and for both kinds of list.  Too short is a failure that places
// nothing: a caller never takes a cut value for the stored one.
TEST_F(Profile, QueryBufferLargeExactAndOneShort) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "APP", "KEY", "0123456789"));
    ASSERT_TRUE(write(h, "APP", "K2", "v"));
    struct Case {
        const char *app, *key;
        std::string expected;
    } cases[] = {
        {"APP", "KEY", "0123456789"},
        {nullptr, nullptr, std::string("APP\0\0", 5)},
        {"APP", nullptr, std::string("KEY\0K2\0\0", 8)},
    };
    for (const Case &c : cases) {
        const uint32_t need = uint32_t(c.expected.size());
        uint32_t size = 0;
        ASSERT_NE(PrfQueryProfileSize(h, c.app, c.key, &size), 0u);
        EXPECT_EQ(size, need);
        for (uint32_t room : {need + 5, need, need - 1}) {
            char buf[64];
            std::memset(buf, '#', sizeof buf);
            uint32_t length = room;
            const uint32_t ok = PrfQueryProfileData(h, c.app, c.key, buf, &length);
            if (room >= need) {
                ASSERT_NE(ok, 0u) << c.expected.size() << " in " << room;
                EXPECT_EQ(length, need);
                EXPECT_EQ(std::string(buf, length), c.expected);
                EXPECT_EQ(buf[need], '#'); // nothing beyond the answer
            } else {
                EXPECT_EQ(ok, 0u);
                EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_BUFFER_OVERFLOW));
                EXPECT_EQ(length, 0u);
                EXPECT_EQ(buf[0], '#');
            }
        }
    }
}

TEST_F(Profile, EnumerationFollowsTheOrderNamesWereFirstStored) {
    uint32_t h = openProfile();
    const char *apps[] = {"zeta", "alpha", "Mid", "beta"};
    for (const char *a : apps)
        for (const char *k : {"k3", "k1", "k2"})
            ASSERT_TRUE(write(h, a, k, a));
    ASSERT_TRUE(write(h, "alpha", "k3", "again")); // rewriting keeps the place
    ASSERT_TRUE(write(h, "zeta", "new", "n"));
    const std::string appList("zeta\0alpha\0Mid\0beta\0\0", 21);
    const std::string zetaKeys("k3\0k1\0k2\0new\0\0", 14);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(query(h, nullptr, nullptr), appList);
        EXPECT_EQ(query(h, "zeta", nullptr), zetaKeys);
        h = reopen(h);
    }
    // A name deleted and stored again is new: it goes last.
    ASSERT_NE(PrfWriteProfileData(h, "zeta", "k3", nullptr, 0), 0u);
    ASSERT_TRUE(write(h, "zeta", "k3", "back"));
    ASSERT_NE(PrfWriteProfileData(h, "alpha", nullptr, nullptr, 0), 0u);
    ASSERT_TRUE(write(h, "alpha", "k1", "back"));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(query(h, nullptr, nullptr), std::string("zeta\0Mid\0beta\0alpha\0\0", 21));
        EXPECT_EQ(query(h, "zeta", nullptr), std::string("k1\0k2\0new\0k3\0\0", 14));
        h = reopen(h);
    }
}

TEST_F(Profile, AnEmptyProfileListsNothing) {
    uint32_t h = openProfile();
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("\0", 1));
    EXPECT_EQ(query(h, "none", nullptr), "<missing>");
}

TEST_F(Profile, DeletingAKeyAndAnApplication) {
    uint32_t h = openProfile();
    for (const char *a : {"A", "B"})
        for (const char *k : {"1", "2"})
            ASSERT_TRUE(write(h, a, k, std::string(a) + k));
    ASSERT_NE(PrfWriteProfileData(h, "A", "1", nullptr, 0), 0u);
    ASSERT_NE(PrfWriteProfileData(h, "B", nullptr, nullptr, 0), 0u);
    // Deleting what is not there is no failure and changes nothing.
    ASSERT_NE(PrfWriteProfileData(h, "A", "missing", nullptr, 0), 0u);
    ASSERT_NE(PrfWriteProfileData(h, "missing", nullptr, nullptr, 0), 0u);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(query(h, "A", "1"), "<missing>");
        EXPECT_EQ(query(h, "A", "2"), "A2");
        EXPECT_EQ(query(h, "B", "1"), "<missing>");
        EXPECT_EQ(query(h, nullptr, nullptr), std::string("A\0\0", 3));
        h = reopen(h);
    }
    // An application lives while it holds a key.
    ASSERT_NE(PrfWriteProfileData(h, "A", "2", nullptr, 0), 0u);
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("\0", 1));
}

// Lookups in every order, mixed with deletions whose room a later key takes:
// a query answers the value of exactly the names it asks for, whichever
// entry it looked at before (the same key in another application, a key
// deleted just after being read, a key stored where a deleted one was).
TEST_F(Profile, QueriesInAnyOrderAnswerTheirOwnNames) {
    uint32_t h = openProfile();
    for (const char *a : {"A", "B"})
        for (const char *k : {"1", "2", "3"})
            ASSERT_TRUE(write(h, a, k, std::string(a) + k));
    using Step =
        std::pair<std::string, std::string>; // "A/1" -> expected; "-A/2" deletes; "+A/4" stores
    const std::vector<Step> steps = {
        {"A/1", "A1"},        {"A/2", "A2"},        {"A/3", "A3"},        {"B/1", "B1"},
        {"B/1", "B1"},        {"A/1", "A1"},        {"B/3", "B3"},        {"B/2", "B2"},
        {"A/2", "A2"},        {"-A/3", ""},         {"A/3", "<missing>"}, {"A/2", "A2"},
        {"A/3", "<missing>"}, {"+A/4", "A4"},       {"A/2", "A2"},        {"A/4", "A4"},
        {"A/3", "<missing>"}, {"B/3", "B3"},        {"-B/3", ""},         {"B/3", "<missing>"},
        {"+B/9", "B9"},       {"B/2", "B2"},        {"B/9", "B9"},        {"B/3", "<missing>"},
        {"A/9", "<missing>"}, {"C/1", "<missing>"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto &[what, expected] : steps) {
            SCOPED_TRACE(what);
            if (what[0] == '-') {
                ASSERT_NE(PrfWriteProfileData(h, what.substr(1, 1).c_str(), what.substr(3).c_str(),
                                              nullptr, 0),
                          0u);
            } else if (what[0] == '+') {
                ASSERT_TRUE(write(h, what.substr(1, 1).c_str(), what.substr(3).c_str(), expected));
            } else {
                EXPECT_EQ(query(h, what.substr(0, 1).c_str(), what.substr(2).c_str()), expected);
            }
        }
        // The second round starts from the file, with every key stored again.
        h = reopen(h);
        for (const char *a : {"A", "B"})
            for (const char *k : {"1", "2", "3"})
                ASSERT_TRUE(write(h, a, k, std::string(a) + k));
    }
}

TEST_F(Profile, AMissingValueIsAFailureThatPlacesNothing) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "APP", "KEY", "v"));
    struct Case {
        const char *app, *key;
    } cases[] = {{"APP", "OTHER"}, {"OTHER", "KEY"}, {"app", "KEY"}, {"APP", "key"}, {"", "KEY"}};
    for (const Case &c : cases) {
        char buf[8] = "sentin";
        uint32_t length = sizeof buf;
        EXPECT_EQ(PrfQueryProfileData(h, c.app, c.key, buf, &length), 0u) << c.app << "/" << c.key;
        EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PROFILE_NO_ENTRY));
        EXPECT_EQ(length, 0u);
        EXPECT_STREQ(buf, "sentin");
        uint32_t size = 77;
        EXPECT_EQ(PrfQueryProfileSize(h, c.app, c.key, &size), 0u);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(Profile, ArgumentsThatAreRefused) {
    uint32_t h = openProfile();
    const std::string tooLong(1025, 'n');
    std::string value = "v";
    struct Case {
        uint32_t profile;
        const char *app, *key;
        const void *data;
        uint32_t length;
        uint32_t code;
    } cases[] = {
        {h + 1, "A", "K", value.data(), 1, ERROR_INVALID_HANDLE},
        {h, nullptr, "K", value.data(), 1, ERROR_INVALID_PARAMETER},
        {h, "A", nullptr, value.data(), 1, ERROR_INVALID_PARAMETER}, // a value needs a key
        {h, "", "K", value.data(), 1, ERROR_INVALID_NAME},
        {h, "A", "", value.data(), 1, ERROR_INVALID_NAME},
        {h, tooLong.c_str(), "K", value.data(), 1, ERROR_PROFILE_LIMIT},
        {h, "A", tooLong.c_str(), value.data(), 1, ERROR_PROFILE_LIMIT},
        {h, "A", "K", value.data(), (1u << 20) + 1, ERROR_PROFILE_LIMIT},
    };
    for (unsigned i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(PrfWriteProfileData(c.profile, c.app, c.key, c.data, c.length), 0u) << i;
        EXPECT_EQ(WinGetLastError(0), c.code) << i;
    }
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("\0", 1)); // nothing was stored

    uint32_t length = 4;
    EXPECT_EQ(PrfQueryProfileData(h, "A", "K", nullptr, &length), 0u);
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(PrfQueryProfileData(h, "A", "K", value.data(), nullptr), 0u);
    EXPECT_EQ(PrfCloseProfile(h + 1), 0u);
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_INVALID_HANDLE));

    EXPECT_EQ(PrfOpenProfile(anchor + 1000, path.c_str()), 0u); // not an anchor
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(PrfOpenProfile(anchor, nullptr), 0u);
    EXPECT_EQ(PrfOpenProfile(anchor, dir.file("no/such/dir.ini").c_str()), 0u);
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(vorntest::fileExists(dir.file("no")));
    EXPECT_EQ(PrfOpenProfile(anchor, dir.path().c_str()), 0u); // a directory
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_ACCESS_DENIED));
}

// A file past the format's size limit (sparse, so the test costs nothing) is
// refused before a byte of it is read, and left as it is.
TEST_F(Profile, AFileLargerThanTheLimitIsRefused) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "A", "K", "v"));
    closeProfile(h);
    const off_t big = (off_t(1) << 30) + 1;
    ASSERT_EQ(truncate(path.c_str(), big), 0);
    EXPECT_EQ(openProfile(), 0u);
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PROFILE_LIMIT));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, big);
}

TEST_F(Profile, HostPathsAndCaseInsensitiveNames) {
    uint32_t h = PrfOpenProfile(anchor, ("C:" + dir.path() + "\\Test.ini").c_str());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(write(h, "A", "K", "v"));
    ASSERT_NE(PrfCloseProfile(h), 0u);
    EXPECT_TRUE(vorntest::fileExists(dir.file("Test.ini")));
    h = PrfOpenProfile(anchor, ("C:" + dir.path() + "/TEST.INI").c_str()); // finds Test.ini
    ASSERT_NE(h, 0u);
    EXPECT_EQ(query(h, "A", "K"), "v");
    ASSERT_NE(PrfCloseProfile(h), 0u);
}

// Host file handles on a profile file (reading or writing, sharing with
// everyone) do not stop the profile calls: opening, writing and querying go on
// while the handles are held.  Run in a child that an alarm ends, so that a
// call that waits for ever fails the test instead of hanging it.
TEST_F(Profile, HostFileHandlesOnTheFileDoNotBlockIt) {
    uint32_t h = openProfile();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(write(h, "APP", "KEY", "before"));
    closeProfile(h);
    const pid_t pid = vorntest::spawn([&] {
        alarm(10);
        const uint32_t anchorInChild = WinInitialize(0);
        uint32_t reader = 0, writer = 0, action = 0;
        if (DosOpen(path.c_str(), &reader, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != 0 ||
            DosOpen(path.c_str(), &writer, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr) != 0)
            return 2;
        const uint32_t p = PrfOpenProfile(anchorInChild, path.c_str());
        if (!p)
            return 3;
        if (!write(p, "APP", "KEY", "after") || query(p, "APP", "KEY") != "after")
            return 4;
        if (!PrfCloseProfile(p) || DosClose(reader) != 0 || DosClose(writer) != 0)
            return 5;
        return 0;
    });
    const int end = vorntest::reap(pid);
    ASSERT_GE(end, 0) << "ended by " << vorntest::describeEnd(end)
                      << " (SIGALRM: a profile call waited for ever)";
    EXPECT_EQ(end, 0);
    h = openProfile();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(query(h, "APP", "KEY"), "after");
}

TEST_F(Profile, HandlesAreCountedAndTwoHandlesSeeEachOther) {
    uint32_t a = openProfile(), b = openProfile();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 2u);
    ASSERT_TRUE(write(a, "A", "K", "from a"));
    EXPECT_EQ(query(b, "A", "K"), "from a");
    ASSERT_TRUE(write(b, "A", "K2", "from b"));
    ASSERT_NE(PrfWriteProfileData(b, "A", "K", nullptr, 0), 0u);
    EXPECT_EQ(query(a, "A", nullptr), std::string("K2\0\0", 4));
    closeProfile(a);
    closeProfile(b);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 0u);
}

// A writer that finds the lock taken replays, while it waits, the records
// appended below the end word, up to a compaction's notice, after which its
// look under the lock follows the path to the new file.  The wait is staged:
// the wrapped fcntl answers the waiter's first try for the lock as though it
// were held, once another handle has written (and compacted) meanwhile.
struct StagedWait {
    static inline std::function<void()> meanwhile;
    static inline void *fcntl = nullptr;
    static int busyOnce(int fd, int cmd, void *arg) {
        const auto *fl = static_cast<const struct flock *>(arg);
        if (cmd == F_OFD_SETLK && fl->l_type != F_UNLCK && meanwhile) {
            auto run = std::move(meanwhile);
            meanwhile = nullptr;
            run();
            errno = EAGAIN;
            return -1;
        }
        return reinterpret_cast<int (*)(int, int, void *)>(fcntl)(fd, cmd, arg);
    }
};

TEST_F(Profile, AWriterWaitingForTheLockFollowsWhatWasAppended) {
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "with a compaction" : "appends only");
        std::filesystem::remove(path);
        const uint32_t waiter = openProfile(), other = openProfile();
        ASSERT_TRUE(write(waiter, "APP", "first", "1"));
        ASSERT_EQ(query(other, "APP", "first"), "1");
        StagedWait::meanwhile = [&] {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(write(other, "APP", ("k" + std::to_string(i)).c_str(),
                                  pattern(50 + size_t(i), unsigned(i))));
            if (compact) {
                ASSERT_EQ(HostCompactProfile(other), NO_ERROR);
            }
            ASSERT_TRUE(write(other, "APP", "after", "x"));
        };
        StagedWait::fcntl =
            HostTestReplaceSyscall("fcntl", reinterpret_cast<void *>(&StagedWait::busyOnce));
        const bool written = write(waiter, "APP", "last", "from the waiter");
        HostTestReplaceSyscall("fcntl", nullptr);
        ASSERT_TRUE(written);
        ASSERT_FALSE(StagedWait::meanwhile) << "the wait was not staged";
        std::string list = "first";
        list += '\0';
        for (int i = 0; i < 20; ++i) {
            const std::string k = "k" + std::to_string(i);
            EXPECT_EQ(query(waiter, "APP", k.c_str()), pattern(50 + size_t(i), unsigned(i))) << k;
            list += k + '\0';
        }
        list += std::string("after\0last\0\0", 12);
        EXPECT_EQ(query(waiter, "APP", nullptr), list);
        EXPECT_EQ(query(other, "APP", "last"), "from the waiter");
        closeProfile(waiter);
        closeProfile(other);
        const uint32_t again = openProfile();
        ASSERT_NE(again, 0u);
        EXPECT_EQ(query(again, "APP", nullptr), list);
        EXPECT_EQ(query(again, "APP", "last"), "from the waiter");
        closeProfile(again);
        HostProfileCheck check{};
        ASSERT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), NO_ERROR);
        EXPECT_EQ(check.verdict, NO_ERROR);
        EXPECT_EQ(check.tornBytes, 0u);
    }
}

// Threads of one process, some sharing a handle and some with their own:
// the handle's calls are serialised and the handles' appends exclude each
// other at the file lock, so no value is lost.
TEST_F(Profile, ThreadsWritingThroughSharedAndOwnHandles) {
    const uint32_t shared = openProfile();
    std::vector<std::thread> threads;
    constexpr int kThreads = 6, kWrites = 300;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const uint32_t h = t % 2 ? shared : PrfOpenProfile(anchor, path.c_str());
            const std::string app = "T" + std::to_string(t);
            for (int i = 0; i < kWrites; ++i)
                if (!write(h, app.c_str(), std::to_string(i % 50).c_str(),
                           std::string(120, char('a' + t)) + std::to_string(i)))
                    ++failures;
            if (h != shared && !PrfCloseProfile(h))
                ++failures;
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    const uint32_t h = reopen(shared);
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < 50; ++k)
            EXPECT_EQ(query(h, ("T" + std::to_string(t)).c_str(), std::to_string(k).c_str()),
                      std::string(120, char('a' + t)) + std::to_string(kWrites - 50 + k));
}

// Every call that can fail, made to fail: it answers 0 with the injected
// code, and the profile is as it was.  A failed close still releases.
TEST_F(Profile, InjectedFaults) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "A", "K", "v"));
    struct Case {
        const char *call;
    } cases[] = {{"PrfOpenProfile"},
                 {"PrfWriteProfileData"},
                 {"PrfQueryProfileData"},
                 {"PrfQueryProfileSize"},
                 {"PrfCloseProfile"}};
    for (const Case &c : cases) {
        HostTestFailCall(c.call, 1, 4321, 0);
        uint32_t got = 1, length = 8, size = 8;
        char buf[8];
        const std::string call = c.call;
        if (call == "PrfOpenProfile")
            got = PrfOpenProfile(anchor, path.c_str());
        else if (call == "PrfWriteProfileData")
            got = PrfWriteProfileData(h, "A", "K", "new", 3);
        else if (call == "PrfQueryProfileData")
            got = PrfQueryProfileData(h, "A", "K", buf, &length);
        else if (call == "PrfQueryProfileSize")
            got = PrfQueryProfileSize(h, "A", "K", &size);
        else {
            got = PrfCloseProfile(h);
            std::erase(open, h);
        }
        EXPECT_EQ(got, 0u) << c.call;
        EXPECT_EQ(HostTestInjected(), 1u) << c.call;
        EXPECT_EQ(WinGetLastError(0), 4321u) << c.call;
        HostTestReset();
    }
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 0u);
    h = openProfile();
    EXPECT_EQ(query(h, "A", "K"), "v");
}

// Damaged files of several kinds: each is refused with its code and left
// byte for byte as it was.
struct Damage {
    const char *name;
    void (*apply)(std::string &file, size_t second); // `second`: where record 2 starts
    uint32_t code;
};

constexpr size_t kFirst = proftest::kFirstRecord;

const Damage kDamage[] = {
    {"magic", [](std::string &f, size_t) { f[0] ^= 0x20; }, ERROR_PROFILE_CORRUPT},
    {"header CRC", [](std::string &f, size_t) { f[13] ^= 1; }, ERROR_PROFILE_CORRUPT},
    // Zeros look like a creation that never reached the disk, but records
    // follow: the file is damaged, not new, and must not be started afresh.
    {"header zeroed", [](std::string &f, size_t) { f.replace(0, kFirst, kFirst, '\0'); },
     ERROR_PROFILE_CORRUPT},
    {"later version",
     [](std::string &f, size_t) {
         f[8] = 3;
         proftest::put32(f, 12, proftest::crc32c(f.substr(0, 12)));
     },
     ERROR_PROFILE_VERSION},
    {"value byte of a middle record", [](std::string &f, size_t) { f[kFirst + 14] ^= 0x40; },
     ERROR_PROFILE_CORRUPT},
    {"size below a record's least", [](std::string &f, size_t) { proftest::put32(f, kFirst, 5); },
     ERROR_PROFILE_CORRUPT},
    {"size running into the next record",
     [](std::string &f, size_t second) {
         proftest::put32(f, kFirst, uint32_t(second - kFirst + 3));
     },
     ERROR_PROFILE_CORRUPT},
    {"unknown kind, sealed",
     [](std::string &f, size_t) {
         f[kFirst + 4] = 9;
         proftest::resealRecord(f, kFirst);
     },
     ERROR_PROFILE_CORRUPT},
    {"reserved byte set, sealed",
     [](std::string &f, size_t) {
         f[kFirst + 5] = 1;
         proftest::resealRecord(f, kFirst);
     },
     ERROR_PROFILE_CORRUPT},
    {"NUL in a name, sealed",
     [](std::string &f, size_t) {
         f[kFirst + 10] = 0;
         proftest::resealRecord(f, kFirst);
     },
     ERROR_PROFILE_CORRUPT},
    {"name lengths past the record, sealed",
     [](std::string &f, size_t) {
         f[kFirst + 6] = char(0xF0);
         proftest::resealRecord(f, kFirst);
     },
     ERROR_PROFILE_CORRUPT},
    // The last record's size made to run past the end, with the record after
    // it whole: a damaged record in the middle, not a torn one at the end.
    {"size running past the end over a whole record",
     [](std::string &f, size_t second) {
         proftest::put32(f, second, uint32_t(f.size() - second + 40));
     },
     ERROR_PROFILE_CORRUPT},
    {"garbage after the last record", [](std::string &f, size_t) { f += "garbage!"; },
     ERROR_PROFILE_CORRUPT},
    {"a short file of other bytes", [](std::string &f, size_t) { f = "[section]\nk=v\n"; },
     ERROR_PROFILE_CORRUPT},
    {"a text file", [](std::string &f, size_t) { f = "[APP]\nKEY=some value that is long\n"; },
     ERROR_PROFILE_CORRUPT},
};

void PrintTo(const Damage &d, std::ostream *os) {
    *os << d.name;
}

class DamagedProfile : public Profile, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedProfile, IsRefusedAndLeftAlone) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "APPL", "KEY1", "first value"));
    closeProfile(h);
    const size_t second = vorntest::readFile(path).size();
    h = openProfile();
    ASSERT_TRUE(write(h, "APPL", "KEY2", "second value"));
    ASSERT_TRUE(write(h, "APPL", "KEY3", "third value"));
    closeProfile(h);
    std::string bytes = vorntest::readFile(path);
    GetParam().apply(bytes, second);
    vorntest::writeFile(path, bytes);

    EXPECT_EQ(openProfile(), 0u);
    EXPECT_EQ(WinGetLastError(0), GetParam().code);
    EXPECT_EQ(vorntest::readFile(path), bytes);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 0u);

    // The checker gives the same verdict, touches nothing, and points at the
    // first byte that is not part of a valid profile.
    HostProfileCheck check{};
    ASSERT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), NO_ERROR);
    EXPECT_EQ(check.verdict, GetParam().code);
    EXPECT_EQ(vorntest::readFile(path), bytes);
    proftest::expectValidPrefix(check, bytes, dir.file("PREFIX.INI"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedProfile, ::testing::ValuesIn(kDamage), [](const auto &info) {
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        n += std::isalnum(uint8_t(*p)) ? *p : '_';
    return n;
});

// What a crash in mid-append leaves after the last whole record: the profile
// opens with every earlier value, a reader leaves the tail alone, and the
// next writer cuts it off before appending.
struct Tail {
    const char *name;
    std::string (*make)(const std::string &record); // from the record that was being appended
};

const Tail kTails[] = {
    {"one byte", [](const std::string &r) { return r.substr(0, 1); }},
    {"three bytes", [](const std::string &r) { return r.substr(0, 3); }},
    {"the size only", [](const std::string &r) { return r.substr(0, 4); }},
    {"fixed fields", [](const std::string &r) { return r.substr(0, 10); }},
    {"half", [](const std::string &r) { return r.substr(0, r.size() / 2); }},
    {"all but the last byte", [](const std::string &r) { return r.substr(0, r.size() - 1); }},
    {"whole but bad CRC",
     [](const std::string &r) {
         std::string t = r;
         t.back() ^= 1;
         return t;
     }},
    {"zeros where the data never landed",
     [](const std::string &r) { return std::string(r.size(), '\0'); }},
};

void PrintTo(const Tail &t, std::ostream *os) {
    *os << t.name;
}

class TornTail : public Profile, public ::testing::WithParamInterface<Tail> {};

TEST_P(TornTail, IsIgnoredAndCutByTheNextWriter) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "APP", "one", "1"));
    ASSERT_TRUE(write(h, "APP", "two", "22"));
    closeProfile(h);
    const std::string good = vorntest::readFile(path);
    h = openProfile();
    ASSERT_TRUE(write(h, "APP", "lost", std::string(200, 'L')));
    closeProfile(h);
    const std::string record = vorntest::readFile(path).substr(good.size());
    const std::string torn = good + GetParam().make(record);
    vorntest::writeFile(path, torn);

    h = openProfile();
    ASSERT_NE(h, 0u) << WinGetLastError(0);
    EXPECT_EQ(query(h, "APP", "one"), "1");
    EXPECT_EQ(query(h, "APP", "two"), "22");
    EXPECT_EQ(query(h, "APP", "lost"), "<missing>");
    closeProfile(h);
    EXPECT_EQ(vorntest::readFile(path), torn); // reading cuts nothing
    HostProfileCheck check{};
    ASSERT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), NO_ERROR);
    EXPECT_EQ(check.verdict, NO_ERROR);
    EXPECT_EQ(check.tornBytes, torn.size() - good.size());
    EXPECT_EQ(check.keys, 2u);
    EXPECT_EQ(vorntest::readFile(path), torn);

    h = openProfile();
    ASSERT_TRUE(write(h, "APP", "three", "333"));
    closeProfile(h);
    const std::string after = vorntest::readFile(path);
    ASSERT_GE(after.size(), good.size());
    EXPECT_EQ(proftest::withoutWords(after.substr(0, good.size())), proftest::withoutWords(good));
    h = openProfile();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(query(h, "APP", nullptr), std::string("one\0two\0three\0\0", 15));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TornTail, ::testing::ValuesIn(kTails), [](const auto &info) {
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        n += std::isalnum(uint8_t(*p)) ? *p : '_';
    return n;
});

// Damage told from a torn tail.  A 60-record file: every cut at any byte
// opens as the prefix of whole records before the cut and is left as it is;
// a damaged record with intact records anywhere after it is damage, not a
// tail, and the file is refused untouched -- also when the last record is
// damaged too, which would otherwise look like the end of the log.
class SixtyRecords : public Profile {
  protected:
    void SetUp() override {
        Profile::SetUp();
        uint32_t h = openProfile();
        ASSERT_NE(h, 0u);
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(write(h, "APP", key(i).c_str(), pattern(120 + i * 7 % 90, unsigned(i))));
        closeProfile(h);
        file = vorntest::readFile(path);
        // Where each record starts, walking the size fields from the end of
        // the header (the header's size is its bytes 10-11).
        size_t at = uint8_t(file[10]) | size_t(uint8_t(file[11])) << 8;
        while (at < file.size()) {
            starts.push_back(at);
            at += proftest::get32(file, at);
        }
        ASSERT_EQ(starts.size(), 60u);
        ASSERT_EQ(at, file.size());
    }
    static std::string key(int i) { return "key" + std::to_string(i); }
    // How many records the profile holds, -1 unless they are exactly the
    // first ones written (in order: each list entry is the next key).  A
    // value is either whole or absent, its CRC sees to that; `values` checks
    // them all the same.
    int holds(uint32_t h, bool values = true) {
        const std::string list = query(h, "APP", nullptr);
        if (list == "<missing>")
            return 0;
        int n = 0;
        for (size_t at = 0; at < list.size() && list[at]; at = list.find('\0', at) + 1, ++n)
            if (list.compare(at, list.find('\0', at) - at, key(n)) != 0 ||
                (values &&
                 query(h, "APP", key(n).c_str()) != pattern(120 + n * 7 % 90, unsigned(n))))
                return -1;
        return n;
    }
    std::string file;
    std::vector<size_t> starts;
};

TEST_F(SixtyRecords, EveryCutOpensAsThePrefixOfWholeRecords) {
    for (size_t cut = starts[0]; cut <= file.size(); ++cut) {
        const std::string bytes = file.substr(0, cut);
        vorntest::writeFile(path, bytes);
        const uint32_t h = openProfile();
        ASSERT_NE(h, 0u) << "cut at " << cut << ": error " << WinGetLastError(0);
        int whole = 0; // the records that end at or before the cut
        while (whole < 60 && (whole + 1 < 60 ? starts[size_t(whole) + 1] : file.size()) <= cut)
            ++whole;
        ASSERT_EQ(holds(h, cut % 97 == 0), whole) << "cut at " << cut;
        closeProfile(h);
        ASSERT_EQ(vorntest::readFile(path), bytes) << "cut at " << cut;
    }
}

TEST_F(SixtyRecords, DamageFollowedByIntactRecordsIsRefusedUntouched) {
    const size_t r30 = starts[29], last = starts[59];
    struct Case {
        const char *name;
        void (*damage)(std::string &f, size_t r30, size_t last);
        int opensWith; // -1: refused
    } cases[] = {
        {"record 30's size and the last record",
         [](std::string &f, size_t r, size_t l) {
             f[r] ^= 0x40;
             f[l + 12] ^= 0x01;
         },
         -1},
        {"record 30's size made to run past the end, and the last record",
         [](std::string &f, size_t r, size_t l) {
             proftest::put32(f, r, uint32_t(f.size() - r + 100));
             f[f.size() - 1] ^= 0x01;
             (void)l;
         },
         -1},
        {"a value byte of record 30", [](std::string &f, size_t r, size_t) { f[r + 20] ^= 1; }, -1},
        {"record 30 zeroed",
         [](std::string &f, size_t r, size_t) {
             std::fill(f.begin() + long(r), f.begin() + long(r) + 30, '\0');
         },
         -1},
        // Only the last record of a cleanly closed file: its append finished
        // (the end word says so), so this is damage too.
        {"the last record's value", [](std::string &f, size_t, size_t l) { f[l + 20] ^= 1; }, -1},
        {"the last record's CRC", [](std::string &f, size_t, size_t) { f.back() ^= 1; }, -1},
        {"the last record's size, past the end",
         [](std::string &f, size_t, size_t l) { proftest::put32(f, l, proftest::get32(f, l) + 9); },
         -1},
        // The same where the words say the last append was under way (a
        // writer killed before it advanced the end word): a torn tail.
        {"the last record's value, its append unfinished",
         [](std::string &f, size_t, size_t l) {
             f[l + 20] ^= 1;
             proftest::put32(f, 16, uint32_t(l));
         },
         59},
        {"the last record's size past the end, its append unfinished",
         [](std::string &f, size_t, size_t l) {
             proftest::put32(f, l, proftest::get32(f, l) + 9);
             proftest::put32(f, 16, uint32_t(l));
         },
         59},
    };
    for (const Case &c : cases) {
        std::string bytes = file;
        c.damage(bytes, r30, last);
        vorntest::writeFile(path, bytes);
        const uint32_t h = openProfile();
        if (c.opensWith < 0) {
            EXPECT_EQ(h, 0u) << c.name;
            EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PROFILE_CORRUPT)) << c.name;
        } else {
            ASSERT_NE(h, 0u) << c.name << ": error " << WinGetLastError(0);
            EXPECT_EQ(holds(h), c.opensWith) << c.name;
            // The next write cuts the tail and keeps the rest.
            EXPECT_TRUE(write(h, "APP", "after", "x")) << c.name;
            EXPECT_EQ(proftest::withoutWords(vorntest::readFile(path).substr(0, last)),
                      proftest::withoutWords(file.substr(0, last)))
                << c.name;
            closeProfile(h);
            continue;
        }
        EXPECT_EQ(vorntest::readFile(path), bytes) << c.name;
    }
}

// A value deleted, then one byte of the deletion's record changed in the
// closed file: the deletion's append had finished, so the file is damaged and
// refused, and the deleted value does not come back.  Every byte of the last
// record, each changed three ways, and the file is left as it was.
TEST_F(Profile, AnyChangeToTheLastRecordOfAClosedFileIsDamage) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "A", "k", "secret"));
    ASSERT_TRUE(write(h, "A", "other", "x"));
    closeProfile(h);
    const size_t last = vorntest::readFile(path).size();
    h = openProfile();
    ASSERT_TRUE(PrfWriteProfileData(h, "A", "k", nullptr, 0));
    closeProfile(h);
    const std::string file = vorntest::readFile(path);
    ASSERT_GT(file.size(), last);
    for (size_t at = last; at < file.size(); ++at)
        for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::string bytes = file;
            bytes[at] = char(bytes[at] ^ mask);
            vorntest::writeFile(path, bytes);
            h = openProfile();
            EXPECT_EQ(h, 0u) << "byte " << at << " ^ " << int(mask) << ": "
                             << (h ? query(h, "A", "k") : "");
            if (h)
                closeProfile(h);
            EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PROFILE_CORRUPT)) << at;
            HostProfileCheck check{};
            ASSERT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), NO_ERROR);
            EXPECT_EQ(check.problem, uint32_t(HOST_PROFILE_DAMAGED_RECORD)) << at;
            EXPECT_EQ(check.offset, last) << at;
            ASSERT_EQ(vorntest::readFile(path), bytes) << at;
        }
}

// A file that another program grows past what a profile may hold, under a
// handle whose next look takes the long way (the pending word ahead, as a
// killed writer leaves it): the handle refuses it with the limit, as an open
// does, and reads nothing past the limit.
TEST_F(Profile, AFileGrownPastTheLimitUnderAHandleIsRefused) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "APP", "k", "v"));
    std::string bytes = vorntest::readFile(path);
    proftest::put32(bytes, 24, uint32_t(bytes.size() + 100)); // the pending word's low half
    vorntest::writeFile(path, bytes);
    ASSERT_EQ(truncate(path.c_str(), off_t(1) << 31), 0);
    EXPECT_FALSE(write(h, "APP", "k2", "w"));
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PROFILE_LIMIT));
    closeProfile(h);
    EXPECT_EQ(openProfile(), 0u);
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PROFILE_LIMIT));
}

// Changes by other means than the profile calls.  They move no header word,
// so an open handle goes on answering from what it read and appending after
// what it saw; the next open sees them: damage is refused and left alone, a
// deleted profile is created anew.  A handle that wrote into a file deleted
// under it says so at its close.
TEST_F(Profile, ChangesMadeBehindAnOpenHandle) {
    uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "A", "K", "v"));
    const std::string bytes = vorntest::readFile(path) + "garbage!";
    vorntest::writeFile(path, bytes);
    EXPECT_EQ(query(h, "A", "K"), "v");
    EXPECT_EQ(PrfOpenProfile(anchor, path.c_str()), 0u);
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_PROFILE_CORRUPT));
    EXPECT_EQ(vorntest::readFile(path), bytes);
    closeProfile(h);
    EXPECT_EQ(vorntest::readFile(path), bytes);

    ASSERT_EQ(unlink(path.c_str()), 0);
    h = openProfile();
    ASSERT_TRUE(write(h, "A", "K", "v"));
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(query(h, "A", "K"), "v"); // a reader answers from what it read
    ASSERT_TRUE(write(h, "B", "K", "new"));
    std::erase(open, h);
    EXPECT_EQ(PrfCloseProfile(h), 0u);
    EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_FILE_NOT_FOUND));
    h = openProfile();
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("\0", 1));
}

// A profile reached through a symbolic link stays behind the link, also
// when compaction rewrites it.
TEST_F(Profile, ASymbolicLinkSurvivesCompaction) {
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    const std::string target = dir.file("real/TARGET.INI");
    uint32_t h = PrfOpenProfile(anchor, target.c_str());
    ASSERT_NE(h, 0u);
    ASSERT_NE(PrfCloseProfile(h), 0u);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    h = openProfile();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(write(h, "A", "K", std::string(200, char('a' + i % 26))));
    closeProfile(h);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_LT(vorntest::readFile(target).size(), 1000u * 200 / 2); // compacted, in place
    h = PrfOpenProfile(anchor, target.c_str());
    EXPECT_EQ(query(h, "A", "K"), std::string(200, char('a' + 999 % 26)));
    ASSERT_NE(PrfCloseProfile(h), 0u);
}

using OpenFn = int (*)(const char *, int, mode_t);
OpenFn passOnOpen = nullptr;
std::pair<std::string, std::string> plantBeforeCreate; // target, link

int plantingOpen(const char *path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && !plantBeforeCreate.first.empty() && plantBeforeCreate.second == path) {
        vorntest::plantLink(plantBeforeCreate.first, plantBeforeCreate.second);
        plantBeforeCreate.first.clear();
    }
    return passOnOpen(path, flags, mode);
}

// A symbolic link to nothing (absolute, relative, or to another link to
// nothing), planted by another user in a sticky, world-writable directory:
// no file is created through it, also when it appears just before the
// create, and the link stays as it was.
TEST_F(Profile, NoFileIsCreatedThroughALinkToNothing) {
    const std::string shared = dir.file("shared"), victim = dir.file("victim");
    vorntest::makeSharedDirectory(shared);
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    const std::string link = shared + "/VORNCD.INI";
    const struct {
        std::string target;
        const char *made; // what the target names, relative to the victim
    } cases[] = {{victim + "/abs.ini", "abs.ini"},
                 {"../victim/rel.ini", "rel.ini"},
                 {shared + "/chain", "chain.ini"}};
    vorntest::plantLink(victim + "/chain.ini", shared + "/chain");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(unlink(link.c_str()) == 0 || errno == ENOENT, true);
        vorntest::plantLink(c.target, link);
        EXPECT_EQ(PrfOpenProfile(anchor, link.c_str()), 0u);
        EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_LINK_DANGLING));
        EXPECT_FALSE(vorntest::fileExists(victim + "/" + c.made));
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(std::string(HostResultText(ERROR_LINK_DANGLING)),
              "The path is a symbolic link to nothing; no file is created through a link.");

    // The link planted between the host's look at the path and its create
    // (the first open that would create plants it): refused all the same.
    ASSERT_EQ(unlink(link.c_str()), 0);
    plantBeforeCreate = {victim + "/late.ini", link};
    passOnOpen = reinterpret_cast<OpenFn>(
        HostTestReplaceSyscall("open", reinterpret_cast<void *>(plantingOpen)));
    ASSERT_NE(passOnOpen, nullptr);
    EXPECT_EQ(PrfOpenProfile(anchor, link.c_str()), 0u);
    EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_LINK_DANGLING));
    HostTestReset();
    EXPECT_TRUE(plantBeforeCreate.first.empty()); // it was planted
    EXPECT_FALSE(vorntest::fileExists(victim + "/late.ini"));

    // A link to an existing profile is followed, as ever.
    uint32_t h = PrfOpenProfile(anchor, (victim + "/real.ini").c_str());
    ASSERT_TRUE(write(h, "A", "K", "real"));
    ASSERT_NE(PrfCloseProfile(h), 0u);
    ASSERT_EQ(unlink(link.c_str()), 0);
    vorntest::plantLink(victim + "/real.ini", link);
    h = PrfOpenProfile(anchor, link.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(query(h, "A", "K"), "real");
    ASSERT_NE(PrfCloseProfile(h), 0u);
}

// A file whose creation a crash cut short (empty, or a part of a header) is an
// empty profile: opening and querying it leave it as it is, and the first
// write gives it its header.  A new profile stays empty until its first write.
TEST_F(Profile, AnUnfinishedCreationOpensEmpty) {
    uint32_t h = openProfile();
    closeProfile(h);
    EXPECT_EQ(vorntest::readFile(path), "");
    h = openProfile();
    ASSERT_TRUE(write(h, "A", "K", "v"));
    closeProfile(h);
    const std::string header = vorntest::readFile(path).substr(0, proftest::kFirstRecord);
    for (const std::string &start : {std::string(), header.substr(0, 7), header.substr(0, 20),
                                     std::string(proftest::kFirstRecord, '\0')}) {
        vorntest::writeFile(path, start);
        h = openProfile();
        ASSERT_NE(h, 0u) << start.size();
        EXPECT_EQ(query(h, nullptr, nullptr), std::string("\0", 1));
        EXPECT_EQ(vorntest::readFile(path), start);
        ASSERT_TRUE(write(h, "A", "K", "v"));
        h = reopen(h);
        EXPECT_EQ(query(h, "A", "K"), "v");
        closeProfile(h);
    }
}

TEST_F(Profile, CompactionKeepsEveryLiveValueAndOtherHandlesWork) {
    // What a compaction killed in mid-write left, and a name that only
    // starts like this profile's temporaries (another profile's).
    const std::string stale = dir.file(".TEST.INI.compact-Ab12Cd");
    const std::string foreign = dir.file(".TEST.INI.compact-Ab12Cd.compact-Xy34Zw");
    vorntest::writeFile(stale, "half a compaction");
    vorntest::writeFile(foreign, "not ours");
    uint32_t a = openProfile(), b = openProfile();
    ASSERT_NE(b, 0u);
    const std::string value(300, 'v');
    // Rewriting a few keys many times makes dead records outweigh live ones.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(
            write(a, "APP", ("key" + std::to_string(i % 20)).c_str(), value + std::to_string(i)));
    ASSERT_TRUE(write(a, "OTHER", "kept", "k"));
    const size_t written = 2001 * 330;
    EXPECT_LT(vorntest::readFile(path).size(), written / 4); // it was compacted
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(query(b, "APP", ("key" + std::to_string(k)).c_str()),
                  value + std::to_string(1980 + k));
    ASSERT_TRUE(write(b, "OTHER", "fromB", "b")); // b writes into the new file
    EXPECT_EQ(query(a, "OTHER", "fromB"), "b");
    closeProfile(a);
    closeProfile(b);
    uint32_t c = openProfile();
    EXPECT_EQ(query(c, "OTHER", nullptr), std::string("kept\0fromB\0\0", 12));
    EXPECT_EQ(query(c, "APP", "key7"), value + "1987");
    // No temporary file is left beside the profile, and the stale one went.
    std::vector<std::string> entries;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{".TEST.INI.compact-Ab12Cd.compact-Xy34Zw", "TEST.INI"}));
}

// What the calls cost in system calls, counted at the host's system-call
// table: on a profile nobody changed, queries, size queries and enumeration
// make none; a write makes three (lock, the append, unlock); a write of the
// value already stored, or a deletion of what is not there, makes none and
// grows nothing; a change by another handle costs the reader one look.
TEST_F(Profile, SystemCallsOfQueriesAndWrites) {
    uint32_t h = openProfile(), other = openProfile();
    ASSERT_NE(other, 0u);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(write(h, "APP", ("k" + std::to_string(i)).c_str(), pattern(226, unsigned(i))));
    EXPECT_EQ(query(other, "APP", "k7"), pattern(226, 7)); // catches up once
    const auto counted = [](const std::function<void()> &body) {
        HostTestReset();
        HostTestFailSyscall(nullptr, 0, 0, 0); // count, inject nothing
        body();
        const uint32_t n = HostTestSyscalls(nullptr);
        HostTestReset();
        return n;
    };
    EXPECT_EQ(counted([&] {
                  for (int round = 0; round < 100; ++round)
                      for (uint32_t p : {h, other}) {
                          char buf[300];
                          uint32_t length = sizeof buf, size = 0;
                          PrfQueryProfileData(p, "APP", "k3", buf, &length);
                          PrfQueryProfileSize(p, "APP", "k3", &size);
                          PrfQueryProfileSize(p, "APP", nullptr, &size);
                          PrfQueryProfileSize(p, nullptr, nullptr, &size);
                          PrfQueryProfileData(p, "APP", "absent", buf, &length);
                      }
              }),
              0u);
    EXPECT_EQ(counted([&] { ASSERT_TRUE(write(h, "APP", "k3", "changed")); }), 3u);
    EXPECT_EQ(counted([&] { ASSERT_TRUE(write(h, "APP", "new", "value")); }), 3u);
    const size_t size = vorntest::readFile(path).size();
    EXPECT_EQ(counted([&] {
                  ASSERT_TRUE(write(h, "APP", "k3", "changed"));
                  ASSERT_TRUE(write(h, "APP", "k4", pattern(226, 4)));
                  ASSERT_NE(PrfWriteProfileData(h, "APP", "absent", nullptr, 0), 0u);
                  ASSERT_NE(PrfWriteProfileData(h, "NONE", nullptr, nullptr, 0), 0u);
              }),
              0u);
    EXPECT_EQ(vorntest::readFile(path).size(), size);
    // The other handle sees the changes, with a look at the file.
    EXPECT_GT(counted([&] { EXPECT_EQ(query(other, "APP", "k3"), "changed"); }), 0u);
    EXPECT_EQ(counted([&] { EXPECT_EQ(query(other, "APP", "new"), "value"); }), 0u);
    closeProfile(h);
    h = openProfile();
    EXPECT_EQ(query(h, "APP", "k3"), "changed");
}

// What opening and closing cost in system calls, counted at the host's
// system-call table.  An open that finds the lock free takes it alone (no
// publish byte: no compaction can be under way) and releases it; the words
// are read through the file's view, with no page mapped for them, until an
// append needs to store them; a close with no batch has no lock to release.  A deferred batch into
// a new profile writes the words with its records and maps nothing, and the
// file it leaves says where it ends, for a handle that opened it empty and
// for one that opens it afterwards.
TEST_F(Profile, SystemCallsOfOpeningAndClosing) {
    struct Counts {
        uint32_t fcntl, mmap;
    };
    const auto counted = [](const std::function<void()> &body) {
        HostTestReset();
        HostTestFailSyscall(nullptr, 0, 0, 0); // count, inject nothing
        body();
        const Counts n{HostTestSyscalls("fcntl"), HostTestSyscalls("mmap")};
        HostTestReset();
        return n;
    };
    const uint32_t early = openProfile(); // on the file before it has a header
    ASSERT_NE(early, 0u);
    Counts n = counted([&] {
        const uint32_t h = PrfOpenProfile(anchor, path.c_str());
        ASSERT_NE(h, 0u);
        ASSERT_EQ(HostBeginProfileDeferredBatch(h), NO_ERROR);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(
                write(h, "APP", ("k" + std::to_string(i)).c_str(), pattern(226, unsigned(i))));
        ASSERT_EQ(HostEndProfileBatch(h), NO_ERROR);
        ASSERT_NE(PrfCloseProfile(h), 0u);
    });
    EXPECT_EQ(n.fcntl, 4u); // the open's lock and release, the batch's
    EXPECT_EQ(n.mmap, 0u);
    const std::string file = vorntest::readFile(path);
    ASSERT_GE(file.size(), 32u);
    uint64_t end = 0, pending = 0;
    for (int b = 7; b >= 0; --b) {
        end = end << 8 | uint8_t(file[16 + b]);
        pending = pending << 8 | uint8_t(file[24 + b]);
    }
    EXPECT_EQ(end, file.size());
    EXPECT_EQ(pending, file.size());
    EXPECT_EQ(query(early, "APP", "k19"), pattern(226, 19));

    const struct {
        const char *what;
        std::function<void(uint32_t)> between;
    } cases[] = {
        {"open and close", [](uint32_t) {}},
        {"queries and writes that change nothing",
         [](uint32_t h) {
             EXPECT_EQ(query(h, "APP", "k3"), pattern(226, 3));
             EXPECT_TRUE(write(h, "APP", "k4", pattern(226, 4)));
             EXPECT_NE(PrfWriteProfileData(h, "APP", "absent", nullptr, 0), 0u);
         }},
    };
    for (const auto &c : cases) {
        n = counted([&] {
            const uint32_t h = PrfOpenProfile(anchor, path.c_str());
            ASSERT_NE(h, 0u);
            c.between(h);
            ASSERT_NE(PrfCloseProfile(h), 0u);
        });
        EXPECT_EQ(n.fcntl, 2u) << c.what;
        EXPECT_EQ(n.mmap, 1u) << c.what; // the view
    }
    // A write maps the words to store them, once; the handle opened before
    // the header existed follows it.
    const uint32_t h = openProfile();
    n = counted([&] {
        ASSERT_TRUE(write(h, "APP", "k3", "changed"));
        ASSERT_TRUE(write(h, "APP", "k4", "changed"));
    });
    EXPECT_EQ(n.fcntl, 4u);
    EXPECT_EQ(n.mmap, 1u);
    EXPECT_EQ(query(early, "APP", "k4"), "changed");
}

// The address space of the file's mappings in this process, from
// /proc/self/maps (the lines that name the file's inode).
uint64_t mappedBytesOf(const std::string &path) {
    struct stat fs;
    if (stat(path.c_str(), &fs) != 0)
        return 0;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uint64_t total = 0;
    while (std::getline(maps, line)) {
        unsigned long long begin = 0, end = 0, offset = 0, inode = 0;
        char perms[8], device[16];
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu", &begin, &end, perms, &offset,
                        device, &inode) == 6 &&
            inode == fs.st_ino)
            total += end - begin;
    }
    return total;
}

// A handle maps room for its file to double, not all a profile may hold: a
// small profile's open and close stay cheap.  A file that outgrows that gets
// a longer view, and the values read in the shorter ones stay readable
// through every handle.
TEST_F(Profile, TheViewGrowsWithTheFile) {
    const uint32_t h = openProfile();
    ASSERT_TRUE(write(h, "APP", "first", pattern(226, 1)));
    const uint32_t reader = openProfile();
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(query(reader, "APP", "first"), pattern(226, 1));
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    // Two views of 64 KiB and the writer's page of the words.
    EXPECT_LE(mappedBytesOf(path), 2 * (64 * 1024) + page);
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(write(h, "APP", ("k" + std::to_string(i)).c_str(), pattern(226, unsigned(i))));
    for (int i = 0; i < 2000; i += 7) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(query(reader, "APP", key.c_str()), pattern(226, unsigned(i))) << i;
        ASSERT_EQ(query(h, "APP", key.c_str()), pattern(226, unsigned(i))) << i;
    }
    EXPECT_EQ(query(reader, "APP", "first"), pattern(226, 1));
    EXPECT_LT(mappedBytesOf(path), uint64_t(64) << 20);
}

// A file of the first format version (a 16-byte header without the words)
// still opens with every value.  Opening it, any number of queries, a write
// that changes nothing and the close leave it byte for byte as it was, so an
// older build can still read it; the first write that stores something
// rewrites it in the current version, and what it held stays.
TEST_F(Profile, AFileOfTheFirstVersionOpens) {
    const std::string file = proftest::firstVersionFile();
    vorntest::writeFile(path, file);
    uint32_t h = openProfile();
    ASSERT_NE(h, 0u) << WinGetLastError(0);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(query(h, nullptr, nullptr), std::string("APP\0\0", 5));
        EXPECT_EQ(query(h, "APP", nullptr), std::string("one\0two\0\0", 9));
        EXPECT_EQ(query(h, "APP", "one"), "again");
        EXPECT_EQ(query(h, "APP", "two"), "second");
        EXPECT_EQ(query(h, "OLD", "gone"), "<missing>");
    }
    ASSERT_TRUE(write(h, "APP", "two", "second"));                      // the stored value
    ASSERT_NE(PrfWriteProfileData(h, "APP", "absent", nullptr, 0), 0u); // not there
    EXPECT_EQ(vorntest::readFile(path), file);
    closeProfile(h);
    EXPECT_EQ(vorntest::readFile(path), file);

    h = openProfile();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(write(h, "APP", "three", "third"));
    const std::string now = vorntest::readFile(path);
    ASSERT_GE(now.size(), proftest::kFirstRecord);
    EXPECT_EQ(now[8], 2); // rewritten in the current version by the write
    EXPECT_EQ(query(h, "APP", "one"), "again");
    h = reopen(h);
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("APP\0\0", 5));
    EXPECT_EQ(query(h, "APP", nullptr), std::string("one\0two\0three\0\0", 15));
    EXPECT_EQ(query(h, "APP", "one"), "again");
    EXPECT_EQ(query(h, "APP", "two"), "second");
    EXPECT_EQ(query(h, "APP", "three"), "third");
    closeProfile(h);

    // An explicit compaction upgrades it too.
    vorntest::writeFile(path, file);
    h = openProfile();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(HostCompactProfile(h), 0u);
    EXPECT_EQ(vorntest::readFile(path)[8], 2);
    h = reopen(h);
    EXPECT_EQ(query(h, "APP", nullptr), std::string("one\0two\0\0", 9));
    EXPECT_EQ(query(h, "APP", "one"), "again");

    // Where the directory cannot take the rewritten file, the first version
    // goes on being read and written.
    if (geteuid() == 0)
        return; // root writes any directory
    closeProfile(h);
    vorntest::writeFile(path, file);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    h = openProfile();
    EXPECT_NE(h, 0u);
    ASSERT_TRUE(write(h, "APP", "four", "4"));
    ASSERT_TRUE(write(h, "APP", "five", "5"));
    h = reopen(h);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(vorntest::readFile(path)[8], 1);
    EXPECT_EQ(query(h, "APP", "four"), "4");
    EXPECT_EQ(query(h, "APP", "five"), "5");
    EXPECT_EQ(query(h, "APP", "one"), "again");
}

} // namespace
