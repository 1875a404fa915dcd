// SPDX-License-Identifier: MIT
// Closing while forked children live: a child holds copies of the parent's
// descriptors (until it runs another program, or for its whole life), and
// the locks that keep file sharing and the profile protocol belong to the
// descriptions, so a close must release them itself.  After DosClose or
// PrfCloseProfile answers, nothing of that handle's locking is left,
// whatever children the process has.
#include "forked.h"
#include "profile_util.h"
#include "test_support.h"

#include <vorncd/host.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using forked::readAll;
using forked::reap;
using forked::spawn;
using vorntest::TempDir;

namespace {

constexpr uint32_t kOpenOrCreate = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr uint32_t kDenyAll = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;

uint32_t openDenyingAll(const std::string &path, uint32_t *h) {
    uint32_t action = 0;
    return DosOpen(path.c_str(), h, &action, 0, FILE_NORMAL, kOpenOrCreate, kDenyAll, nullptr);
}

// A child that holds the parent's descriptors and waits, running nothing,
// until the parent closes the pipe's write end.
struct SleepingChild {
    pid_t pid = -1;
    int release = -1;
    SleepingChild() {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid = spawn([&]() -> int {
            close(p[1]);
            char c;
            return readAll(p[0], &c, 1) ? 1 : 0;
        });
        close(p[0]);
        release = p[1];
    }
    int end() {
        close(release);
        const int status = reap(pid);
        pid = -1;
        return status;
    }
    ~SleepingChild() {
        if (pid > 0)
            end();
    }
};

// One thread opens and closes a file that denies all sharing while another
// forks children that run /bin/true: each child holds, until its exec, a
// copy of whatever descriptor the first thread had open.  No open may be
// refused.
TEST(CloseWithChildren, ForkingLoopRefusesNoOpen) {
    TempDir dir;
    const std::string path = dir.file("loop.dat");
    // The opens go on until enough children have come and gone meanwhile;
    // both loops are bounded by counts.
    constexpr uint32_t kMinOpens = 20000, kMaxOpens = 1000000, kForks = 500;
    std::atomic<bool> opening{true};
    std::atomic<uint32_t> forks{0};
    uint32_t opens = 0, refused = 0, failed = 0, badChildren = 0;
    std::thread forker([&] {
        while (opening.load() && forks.load() < kForks) {
            const pid_t pid = spawn([] {
                execl("/bin/true", "true", static_cast<char *>(nullptr));
                return 127;
            });
            if (reap(pid) != 0)
                ++badChildren;
            ++forks;
        }
    });
    for (; opens < kMaxOpens && (opens < kMinOpens || forks.load() < kForks); ++opens) {
        uint32_t h = 0;
        const uint32_t rc = openDenyingAll(path, &h);
        if (rc == ERROR_SHARING_VIOLATION)
            ++refused;
        else if (rc != 0 || DosClose(h) != 0)
            ++failed;
    }
    opening = false;
    forker.join();
    SCOPED_TRACE("opens tried " + std::to_string(opens) + ", refused " + std::to_string(refused) +
                 ", other failures " + std::to_string(failed) + ", children forked " +
                 std::to_string(forks.load()));
    EXPECT_EQ(refused, 0u) << "of " << opens << " opens, with " << forks << " children";
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(badChildren, 0u);
    EXPECT_GT(forks.load(), 0u);
}

TEST(CloseWithChildren, FileReopensWhileAChildWaits) {
    TempDir dir;
    const std::string path = dir.file("held.dat");
    uint32_t h = 0;
    ASSERT_EQ(openDenyingAll(path, &h), 0u);
    SleepingChild child;
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(DosClose(h), 0u);
    EXPECT_EQ(openDenyingAll(path, &h), 0u);
    EXPECT_EQ(DosClose(h), 0u);
    EXPECT_EQ(DosDelete(path.c_str()), 0u);
    EXPECT_EQ(child.end(), 0);
}

// Whether any description holds a lock at or past byte 0 of the file at
// `path`: the profile's range and the publish byte beyond it.
bool anyLockOn(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    const bool locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    if (fd >= 0)
        close(fd);
    return locked;
}

// A batch holds the profile's exclusive lock between calls; a child forked
// meanwhile shares it, and the close must end it for every other process.
TEST(CloseWithChildren, ProfileCloseEndsABatchsLockWhileAChildWaits) {
    TempDir dir;
    const std::string path = dir.file("batch.ini");
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(profile, 0u);
    ASSERT_EQ(HostBeginProfileBatch(profile), 0u);
    ASSERT_TRUE(PrfWriteProfileData(profile, "APP", "k", "v", 1));
    ASSERT_TRUE(anyLockOn(path));
    SleepingChild child;
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(PrfCloseProfile(profile));
    // Else the open below would wait for the child's end.
    ASSERT_FALSE(anyLockOn(path));
    const uint32_t again = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(again, 0u);
    EXPECT_EQ(HostBeginProfileBatch(again), 0u);
    EXPECT_TRUE(PrfWriteProfileData(again, "APP", "k", "w", 1));
    EXPECT_EQ(HostEndProfileBatch(again), 0u);
    EXPECT_EQ(proftest::query(again, "APP", "k"), "w");
    EXPECT_TRUE(PrfCloseProfile(again));
    EXPECT_EQ(child.end(), 0);
    WinTerminate(anchor);
}

} // namespace
