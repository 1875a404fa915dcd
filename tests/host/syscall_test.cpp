// SPDX-License-Identifier: MIT
// The host's system-call table: replacing an entry, failures injected by
// count (whole, partial, persistent), and what the profile store makes of a
// disk that fills in the middle of a record or an fsync that fails.
#include "profile_util.h"

#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using proftest::query;
using proftest::reopensWith;
using proftest::write;
using vorntest::TempDir;

namespace {

class Syscalls : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        anchor = WinInitialize(0);
        ASSERT_NE(anchor, 0u);
        path = dir.file("TEST.INI");
    }
    void TearDown() override {
        HostTestReset();
        WinTerminate(anchor);
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 0u);
    }
    TempDir dir;
    std::string path;
    uint32_t anchor = 0;
};

using FstatFn = int (*)(int, struct stat *);
FstatFn passOn = nullptr;
int fstatCalls = 0;
int countingFstat(int fd, struct stat *st) {
    ++fstatCalls;
    return passOn(fd, st);
}

TEST_F(Syscalls, AReplacementRunsInsteadOfTheCallUntilPutBack) {
    EXPECT_EQ(HostTestReplaceSyscall("no-such-call", reinterpret_cast<void *>(countingFstat)),
              nullptr);
    passOn = reinterpret_cast<FstatFn>(
        HostTestReplaceSyscall("fstat", reinterpret_cast<void *>(countingFstat)));
    ASSERT_NE(passOn, nullptr);
    fstatCalls = 0;
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(write(h, "APP", "KEY", "value"));
    EXPECT_GT(fstatCalls, 0);
    // Put back: the host's calls no longer reach the replacement.
    EXPECT_EQ(HostTestReplaceSyscall("fstat", nullptr), reinterpret_cast<void *>(countingFstat));
    const int before = fstatCalls;
    EXPECT_TRUE(write(h, "APP", "KEY", "other"));
    EXPECT_EQ(query(h, "APP", "KEY"), "other");
    EXPECT_EQ(fstatCalls, before);
    EXPECT_NE(PrfCloseProfile(h), 0u);

    // HostTestReset puts a replacement back too.
    HostTestReplaceSyscall("fstat", reinterpret_cast<void *>(countingFstat));
    HostTestReset();
    h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(fstatCalls, before);
    EXPECT_NE(PrfCloseProfile(h), 0u);
}

TEST_F(Syscalls, CountsAndInjectsByNameNumberAndFlags) {
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(write(h, "APP", "0", "0")); // the one that writes the new file's header too
    HostTestFailSyscall("pwrite", 0, 0, 0); // counting only
    EXPECT_TRUE(write(h, "APP", "A", "1"));
    EXPECT_TRUE(write(h, "APP", "B", "2"));
    EXPECT_EQ(HostTestSyscalls("pwrite"), 2u);
    EXPECT_GT(HostTestSyscalls(nullptr), 2u);
    EXPECT_EQ(HostTestSyscallInjected(), 0u);

    // The second pwrite from now fails, once.
    HostTestFailSyscall("pwrite", 2, EIO, 0);
    EXPECT_TRUE(write(h, "APP", "C", "3"));
    EXPECT_FALSE(write(h, "APP", "D", "4"));
    EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_WRITE_FAULT));
    EXPECT_TRUE(write(h, "APP", "E", "5"));
    EXPECT_EQ(HostTestSyscallInjected(), 1u);
    char name[16];
    HostTestLastSyscall(name, sizeof name);
    EXPECT_STREQ(name, "pwrite");

    // Persistent: every later one fails until the reset.
    HostTestFailSyscall("pwrite", 1, ENOSPC, HOST_SYSCALL_PERSISTENT);
    EXPECT_FALSE(write(h, "APP", "F", "6"));
    EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_DISK_FULL));
    EXPECT_FALSE(write(h, "APP", "G", "7"));
    HostTestReset();
    HostTestLastSyscall(name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(write(h, "APP", "H", "8"));
    EXPECT_NE(PrfCloseProfile(h), 0u);

    EXPECT_TRUE(reopensWith(anchor, path,
                            {{"APP", "A", "1"},
                             {"APP", "B", "2"},
                             {"APP", "C", "3"},
                             {"APP", "E", "5"},
                             {"APP", "H", "8"},
                             {"APP", "D", "<missing>"},
                             {"APP", "F", "<missing>"},
                             {"APP", "G", "<missing>"}}));
}

// A disk that fills in the middle of a record: half of it reaches the file,
// the rest is refused.  The write is not acknowledged, and the torn half
// never shadows what was stored before or is written after.
TEST_F(Syscalls, AHalfWrittenRecordIsRefusedAndCut) {
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(write(h, "APP", "KEY", "old value"));
    const std::string big(3000, 'x');
    HostTestFailSyscall("pwrite", 1, ENOSPC, HOST_SYSCALL_PARTIAL);
    EXPECT_FALSE(write(h, "APP", "KEY", big));
    EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_DISK_FULL));
    EXPECT_EQ(HostTestSyscallInjected(), 2u); // the half, then the refusal of the rest
    HostTestReset();
    EXPECT_EQ(query(h, "APP", "KEY"), "old value");
    EXPECT_TRUE(write(h, "APP", "NEXT", "after"));
    EXPECT_NE(PrfCloseProfile(h), 0u);

    EXPECT_TRUE(reopensWith(anchor, path, {{"APP", "KEY", "old value"}, {"APP", "NEXT", "after"}}));
}

// fsync is the only word on whether written data reached the disk: a close
// whose fsync failed reports it, and nothing retries the fsync into a
// success that would hide the lost write-back.
TEST_F(Syscalls, AFailedFsyncIsReportedOnceAndNotRetried) {
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(write(h, "APP", "KEY", "value"));
    HostTestFailSyscall("fsync", 1, EIO, 0);
    EXPECT_EQ(PrfCloseProfile(h), 0u);
    EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_WRITE_FAULT));
    EXPECT_EQ(HostTestSyscalls("fsync"), 1u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 0u);
}

TEST_F(Syscalls, TheDurabilitySwitchMakesFsyncDoNothing) {
    HostTestSkipDurability(1);
    HostTestReset(); // keeps the switch
    // What the entry runs now answers success even for a descriptor that
    // is not open, which the system's fsync refuses.
    auto sync = reinterpret_cast<int (*)(int)>(HostTestReplaceSyscall("fsync", nullptr));
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync(-1), 0);
    HostTestSkipDurability(0);
    sync = reinterpret_cast<int (*)(int)>(HostTestReplaceSyscall("fsync", nullptr));
    errno = 0;
    EXPECT_EQ(sync(-1), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace
