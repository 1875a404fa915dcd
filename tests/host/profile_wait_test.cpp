// SPDX-License-Identifier: MIT
// HostSetProfileWait: a profile call that waits for a lock another process
// holds (here a shared lock, as any reader of the file may take) gives its
// notice once, gives up at the bound with ERROR_BUSY and stores nothing, or
// goes on once the lock is let go; without a setting it waits as before.
#include <vorncd/host.h>

#include "lock_holder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using vorntest::LockHolder;
using vorntest::TempDir;

namespace {

struct Events {
    std::vector<uint32_t> events;
    std::string path;
    LockHolder *releaseAtNotice = nullptr;
};

void record(uint32_t event, const char *path, void *context) {
    Events &e = *static_cast<Events *>(context);
    e.events.push_back(event);
    e.path = path ? path : "";
    if (event == HOST_PROFILE_WAIT_NOTICE && e.releaseAtNotice)
        e.releaseAtNotice->release();
}

class ProfileWait : public testing::Test {
  protected:
    void SetUp() override {
        anchor = WinInitialize(0);
        profile = PrfOpenProfile(anchor, path.c_str());
        ASSERT_NE(profile, 0u);
        ASSERT_TRUE(PrfWriteProfileData(profile, "A", "old", "v", 1));
    }
    void TearDown() override {
        EXPECT_EQ(HostSetProfileWait(HOST_WAIT_FOREVER, HOST_WAIT_FOREVER, nullptr, nullptr), 0u);
        PrfCloseProfile(profile);
        WinTerminate(anchor);
    }
    bool stored(const char *key) {
        uint32_t size = 0;
        return PrfQueryProfileSize(profile, "A", key, &size) != 0;
    }
    TempDir dir;
    std::string path = dir.file("p.ini");
    uint32_t anchor = 0, profile = 0;
};

// Bounds of 0 and of a fifth of a second: the write gives up, after one
// notice where the bound leaves time for it, and stores nothing.
TEST_F(ProfileWait, GivesUpAtTheBound) {
    struct Case {
        uint32_t noticeMs, boundMs;
        std::vector<uint32_t> events;
    };
    const Case cases[] = {
        {HOST_WAIT_FOREVER, 0, {HOST_PROFILE_WAIT_GAVE_UP}},
        {20, 0, {HOST_PROFILE_WAIT_GAVE_UP}},
        {20, 200, {HOST_PROFILE_WAIT_NOTICE, HOST_PROFILE_WAIT_GAVE_UP}},
        {HOST_WAIT_FOREVER, 200, {HOST_PROFILE_WAIT_GAVE_UP}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("notice " + std::to_string(c.noticeMs) + ", bound " +
                     std::to_string(c.boundMs));
        Events e;
        ASSERT_EQ(HostSetProfileWait(c.noticeMs, c.boundMs, record, &e), 0u);
        {
            LockHolder holder(path, LockHolder::kSharedProfileLock);
            WinGetLastError(0);
            EXPECT_FALSE(PrfWriteProfileData(profile, "A", "new", "x", 1));
            EXPECT_EQ(WinGetLastError(0), uint32_t(ERROR_BUSY));
        }
        EXPECT_EQ(e.events, c.events);
        EXPECT_EQ(e.path, path);
        EXPECT_FALSE(stored("new"));
        EXPECT_TRUE(stored("old"));
    }
}

// With a notice and no bound, the wait goes on past the notice and ends when
// the lock is let go -- here by the notice itself.
TEST_F(ProfileWait, TheNoticeComesAndTheWaitGoesOn) {
    Events e;
    ASSERT_EQ(HostSetProfileWait(10, HOST_WAIT_FOREVER, record, &e), 0u);
    LockHolder holder(path, LockHolder::kSharedProfileLock);
    e.releaseAtNotice = &holder;
    EXPECT_TRUE(PrfWriteProfileData(profile, "A", "new", "x", 1));
    EXPECT_EQ(e.events, std::vector<uint32_t>{HOST_PROFILE_WAIT_NOTICE});
    EXPECT_TRUE(stored("new"));
}

// A free lock costs no notice, whatever the bound; another thread keeps the
// default and waits without one.
TEST_F(ProfileWait, TheSettingIsTheThreads) {
    Events e;
    ASSERT_EQ(HostSetProfileWait(0, 0, record, &e), 0u);
    EXPECT_TRUE(PrfWriteProfileData(profile, "A", "free", "x", 1));
    EXPECT_TRUE(e.events.empty());
    LockHolder holder(path, LockHolder::kSharedProfileLock);
    bool written = false;
    std::thread other([&] { written = PrfWriteProfileData(profile, "A", "other", "y", 1) != 0; });
    // The other thread waits in the kernel, not giving up: let go once it
    // is a waiter there.
    EXPECT_TRUE(vorntest::waitForLockWaiter(path, [] { return false; }));
    holder.release();
    other.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(e.events.empty());
}

} // namespace
