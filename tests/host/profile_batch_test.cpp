// SPDX-License-Identifier: MIT
// Batches of profile writes in one process: the calls' answers, what a write
// in a batch costs and leaves in the file, a compaction inside a batch, a
// failed write that ends one, and deferred batches, whose writes reach the
// file together.  Other processes meeting a batch are in
// tests/multiproc.
#include "profile_util.h"

#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using proftest::query;
using proftest::write;

namespace {

class ProfileBatch : public proftest::OpenProfiles {
  protected:
    ProfileBatch() : OpenProfiles("BATCH.INI") {}
    void TearDown() override {
        // Injected faults end with the test, so the handles close for real.
        HostTestReset();
        OpenProfiles::TearDown();
    }

    // After a batch that a failure ended: the next write through `h` takes
    // the lock on its own, and once `h` is closed the file checks clean with
    // nothing torn.  The check's report, for the caller's own counts.
    HostProfileCheck writeAfterTheBatchAndClose(uint32_t h) {
        HostTestFailSyscall(nullptr, 0, 0, 0);
        EXPECT_TRUE(write(h, "APP", "later", "outside the batch"));
        EXPECT_EQ(HostTestSyscalls("fcntl"), 2u); // the lock taken and released
        HostTestReset();
        closeProfile(h);
        HostProfileCheck check{};
        EXPECT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), NO_ERROR);
        EXPECT_EQ(check.verdict, NO_ERROR);
        EXPECT_EQ(check.tornBytes, 0u);
        return check;
    }
};

std::string valueFor(uint32_t i) {
    std::string v = "value " + std::to_string(i) + ":";
    v.resize(40 + i % 200, char('a' + i % 26));
    return v;
}

std::string keyFor(uint32_t i) {
    return "key" + std::to_string(i);
}

TEST_F(ProfileBatch, CallsAnswerTheirCodes) {
    const uint32_t h = openProfile();
    ASSERT_NE(h, 0u);
    struct Step {
        uint32_t (*call)(uint32_t);
        bool bad; // on a handle that is not one
        uint32_t expected;
    };
    const Step steps[] = {
        /* 0 */ {HostBeginProfileBatch, true, ERROR_INVALID_HANDLE},
        /* 1 */ {HostEndProfileBatch, true, ERROR_INVALID_HANDLE},
        /* 2 */ {HostEndProfileBatch, false, ERROR_INVALID_PARAMETER}, // none begun
        /* 3 */ {HostBeginProfileBatch, false, NO_ERROR},
        /* 4 */ {HostBeginProfileBatch, false, ERROR_LOCK_VIOLATION}, // one at a time
        /* 5 */ {HostEndProfileBatch, false, NO_ERROR},
        /* 6 */ {HostEndProfileBatch, false, ERROR_INVALID_PARAMETER},
        /* 7 */ {HostBeginProfileBatch, false, NO_ERROR}, // a handle takes batch after batch
        /* 8 */ {HostEndProfileBatch, false, NO_ERROR},
    };
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(steps[i].call(steps[i].bad ? 0x1234u : h), steps[i].expected) << "step " << i;

    // A batch left open is ended by the close, whose lock goes with the file:
    // another handle then writes.
    ASSERT_EQ(HostBeginProfileBatch(h), NO_ERROR);
    ASSERT_TRUE(write(h, "APP", "open", "at close"));
    closeProfile(h);
    const uint32_t other = openProfile();
    ASSERT_NE(other, 0u);
    EXPECT_TRUE(write(other, "APP", "after", "x"));
    EXPECT_EQ(query(other, "APP", "open"), "at close");

    if (geteuid() == 0)
        return; // root writes any file
    closeProfile(other);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const uint32_t reader = openProfile();
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(HostBeginProfileBatch(reader), ERROR_ACCESS_DENIED);
    EXPECT_EQ(HostEndProfileBatch(reader), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
}

// Inside a batch a write is one pwrite and no lock call, and it is in the
// file when it answers; the handle's queries see the batch's values, and a
// handle opened before the batch follows it afterwards.
TEST_F(ProfileBatch, EachWriteIsOneAppendInTheFile) {
    const uint32_t h = openProfile(), other = openProfile();
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(write(other, "APP", "before", "b"));
    EXPECT_EQ(query(other, "APP", "before"), "b");
    ASSERT_EQ(HostBeginProfileBatch(h), NO_ERROR);
    HostTestReset();
    HostTestFailSyscall(nullptr, 0, 0, 0); // count, inject nothing
    size_t size = vorntest::readFile(path).size();
    constexpr uint32_t kValues = 200;
    for (uint32_t i = 0; i < kValues; ++i) {
        ASSERT_TRUE(write(h, "APP", keyFor(i).c_str(), valueFor(i))) << i;
        const std::string file = vorntest::readFile(path);
        ASSERT_GT(file.size(), size) << "write " << i << " is not in the file";
        ASSERT_NE(file.find(valueFor(i)), std::string::npos) << i;
        size = file.size();
    }
    EXPECT_EQ(query(h, "APP", "before"), "b");
    EXPECT_EQ(query(h, "APP", keyFor(kValues - 1).c_str()), valueFor(kValues - 1));
    EXPECT_EQ(HostTestSyscalls("pwrite"), kValues);
    EXPECT_EQ(HostTestSyscalls("fcntl"), 0u);
    EXPECT_EQ(HostTestSyscalls(nullptr), kValues);
    HostTestReset();
    EXPECT_EQ(HostEndProfileBatch(h), NO_ERROR);
    for (uint32_t i = 0; i < kValues; ++i)
        ASSERT_EQ(query(other, "APP", keyFor(i).c_str()), valueFor(i)) << i;
}

// A handle of the same process on the same profile waits for the batch like
// another process: a thread's write through it lands after the batch's end.
TEST_F(ProfileBatch, AnotherHandleWaitsForTheEnd) {
    const uint32_t h = openProfile(), other = openProfile();
    ASSERT_NE(other, 0u);
    ASSERT_EQ(HostBeginProfileBatch(h), NO_ERROR);
    ASSERT_TRUE(write(h, "APP", "k", "from the batch"));
    std::atomic<bool> done{false};
    std::string seen;
    std::thread t([&] {
        seen = query(other, "APP", "k");
        done = write(other, "APP", "k", "from the other handle");
    });
    // The thread's query waits for the batch's lock, unless it is done first.
    EXPECT_TRUE(vorntest::waitForLockWaiter(path, [&] { return done.load(); }))
        << "the other handle did not wait for the batch";
    ASSERT_TRUE(write(h, "APP", "last", "of the batch"));
    EXPECT_EQ(HostEndProfileBatch(h), NO_ERROR);
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(seen, "from the batch");
    EXPECT_EQ(query(h, "APP", "k"), "from the other handle");
    EXPECT_EQ(query(other, "APP", "last"), "of the batch");
}

// Rewriting a few keys inside a batch until compaction runs: the batch goes
// on on the new file, and everything is there for every handle afterwards.
TEST_F(ProfileBatch, CompactionInsideABatch) {
    const uint32_t h = openProfile(), other = openProfile();
    ASSERT_NE(other, 0u);
    ASSERT_EQ(HostBeginProfileBatch(h), NO_ERROR);
    constexpr uint32_t kWrites = 2000, kKeys = 20;
    for (uint32_t i = 0; i < kWrites; ++i)
        ASSERT_TRUE(write(h, "APP", keyFor(i % kKeys).c_str(), valueFor(i))) << i;
    EXPECT_LT(vorntest::readFile(path).size(), size_t(kWrites) * 100) << "no compaction ran";
    EXPECT_EQ(HostEndProfileBatch(h), NO_ERROR);
    for (uint32_t k = 0; k < kKeys; ++k)
        EXPECT_EQ(query(other, "APP", keyFor(k).c_str()), valueFor(kWrites - kKeys + k)) << k;
    closeProfile(h);
    HostProfileCheck check{};
    ASSERT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), NO_ERROR);
    EXPECT_EQ(check.verdict, NO_ERROR);
    EXPECT_EQ(check.keys, kKeys);
}

// A write that fails in the store (the append refused, or cut short) answers
// 0, ends the batch and leaves a file that opens with every value written
// before it; HostEndProfileBatch reports the failure, and the next write
// takes the lock again.
TEST_F(ProfileBatch, AFailedWriteEndsTheBatch) {
    struct Case {
        int err;
        uint32_t flags;
        uint32_t code;
    };
    const Case cases[] = {
        /* 0 */ {ENOSPC, 0, ERROR_DISK_FULL},
        /* 1 */ {EIO, HOST_SYSCALL_PARTIAL, ERROR_WRITE_FAULT}, // half a record reached the file
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        std::remove(path.c_str());
        const uint32_t h = openProfile();
        ASSERT_NE(h, 0u);
        ASSERT_EQ(HostBeginProfileBatch(h), NO_ERROR);
        constexpr uint32_t kBefore = 30;
        for (uint32_t i = 0; i < kBefore; ++i)
            ASSERT_TRUE(write(h, "APP", keyFor(i).c_str(), valueFor(i)));
        HostTestFailSyscall("pwrite", 1, cases[c].err, cases[c].flags);
        WinGetLastError(0);
        EXPECT_FALSE(write(h, "APP", "failed", std::string(300, 'f')));
        const uint32_t why = WinGetLastError(0);
        EXPECT_EQ(why, cases[c].code);
        EXPECT_GE(HostTestSyscallInjected(), 1u);
        HostTestReset();
        EXPECT_EQ(HostEndProfileBatch(h), why);
        EXPECT_EQ(HostEndProfileBatch(h), ERROR_INVALID_PARAMETER); // it is over
        writeAfterTheBatchAndClose(h);
        const uint32_t again = openProfile();
        ASSERT_NE(again, 0u);
        for (uint32_t i = 0; i < kBefore; ++i)
            EXPECT_EQ(query(again, "APP", keyFor(i).c_str()), valueFor(i)) << i;
        EXPECT_EQ(query(again, "APP", "failed"), "<missing>");
        EXPECT_EQ(query(again, "APP", "later"), "outside the batch");
        closeProfile(again);
    }
}

// A deferred batch's writes touch neither the file nor the system until its
// end, which appends them all in one pwrite; the handle's queries see them
// meanwhile, other handles afterwards.  A mebibyte waiting goes out before
// the end, and a close ends the batch like HostEndProfileBatch.
TEST_F(ProfileBatch, ADeferredBatchAppendsItsWritesTogether) {
    const uint32_t h = openProfile(), other = openProfile();
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(write(other, "APP", "gone", "deleted in the batch"));
    ASSERT_EQ(query(h, "APP", "gone"), "deleted in the batch");
    ASSERT_EQ(HostBeginProfileDeferredBatch(h), NO_ERROR);
    EXPECT_EQ(HostBeginProfileBatch(h), ERROR_LOCK_VIOLATION);
    const std::string before = vorntest::readFile(path);
    HostTestReset();
    HostTestFailSyscall(nullptr, 0, 0, 0); // count, inject nothing
    constexpr uint32_t kValues = 200;
    for (uint32_t i = 0; i < kValues; ++i)
        ASSERT_TRUE(write(h, "APP", keyFor(i).c_str(), valueFor(i))) << i;
    ASSERT_EQ(PrfWriteProfileData(h, "APP", "gone", nullptr, 0), 1u);
    EXPECT_EQ(query(h, "APP", keyFor(7).c_str()), valueFor(7));
    EXPECT_EQ(query(h, "APP", "gone"), "<missing>");
    EXPECT_EQ(HostTestSyscalls(nullptr), 0u);
    EXPECT_EQ(vorntest::readFile(path), before);
    EXPECT_EQ(HostEndProfileBatch(h), NO_ERROR);
    EXPECT_EQ(HostTestSyscalls("pwrite"), 1u);
    HostTestReset();
    for (uint32_t i = 0; i < kValues; ++i)
        ASSERT_EQ(query(other, "APP", keyFor(i).c_str()), valueFor(i)) << i;
    EXPECT_EQ(query(other, "APP", "gone"), "<missing>");

    ASSERT_EQ(HostBeginProfileDeferredBatch(h), NO_ERROR);
    const std::string big(4096, 'b');
    size_t size = vorntest::readFile(path).size();
    bool grew = false;
    for (uint32_t i = 0; i < 300 && !grew; ++i) {
        ASSERT_TRUE(write(h, "BIG", keyFor(i).c_str(), big)) << i;
        grew = vorntest::readFile(path).size() > size;
    }
    EXPECT_TRUE(grew) << "1.2 MiB waited for the end";
    size = vorntest::readFile(path).size();
    ASSERT_TRUE(write(h, "APP", "at close", "appended by the close"));
    EXPECT_EQ(vorntest::readFile(path).size(), size);
    closeProfile(h);
    EXPECT_EQ(query(other, "APP", "at close"), "appended by the close");
    HostProfileCheck check{};
    ASSERT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), NO_ERROR);
    EXPECT_EQ(check.verdict, NO_ERROR);
}

// Where the one append fails, the records go one by one up to the first that
// fails: a failure that does not last loses nothing, a full disk keeps
// nothing, and a file-size limit keeps the first records that fit, in order.
// The end reports the failure, the handle then holds what the file holds, and
// the next write takes the lock again.
TEST_F(ProfileBatch, AFailedDeferredAppendKeepsTheRecordsThatFit) {
    struct Case {
        int err; // injected into the first pwrite at the end; 0: a file-size limit
        uint32_t flags;
        uint32_t code; // what the end answers
    };
    const Case cases[] = {
        /* 0 */ {EIO, 0, NO_ERROR},
        /* 1 */ {ENOSPC, HOST_SYSCALL_PERSISTENT | HOST_SYSCALL_PARTIAL, ERROR_DISK_FULL},
        /* 2 */ {0, 0, ERROR_PROFILE_LIMIT},
    };
    constexpr uint32_t kValues = 30;
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        std::remove(path.c_str());
        const uint32_t h = openProfile();
        ASSERT_NE(h, 0u);
        ASSERT_EQ(HostBeginProfileDeferredBatch(h), NO_ERROR);
        for (uint32_t i = 0; i < kValues; ++i)
            ASSERT_TRUE(write(h, "APP", keyFor(i).c_str(), valueFor(i)));
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (cases[c].err) {
            HostTestFailSyscall("pwrite", 1, cases[c].err, cases[c].flags);
        } else {
            struct rlimit lim = saved;
            lim.rlim_cur = rlim_t(vorntest::readFile(path).size() + 1000);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        }
        WinGetLastError(0);
        const uint32_t ended = HostEndProfileBatch(h);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(ended, cases[c].code);
        EXPECT_EQ(WinGetLastError(0), cases[c].code);
        HostTestReset();
        // What the handle answers is a prefix of the batch, the file's.
        uint32_t kept = 0;
        while (kept < kValues && query(h, "APP", keyFor(kept).c_str()) == valueFor(kept))
            ++kept;
        for (uint32_t i = kept; i < kValues; ++i)
            EXPECT_EQ(query(h, "APP", keyFor(i).c_str()), "<missing>") << i;
        if (cases[c].code == NO_ERROR)
            EXPECT_EQ(kept, kValues);
        else if (cases[c].err)
            EXPECT_EQ(kept, 0u);
        else
            EXPECT_TRUE(kept > 0 && kept < kValues) << kept;
        const HostProfileCheck check = writeAfterTheBatchAndClose(h);
        EXPECT_EQ(check.keys, kept + 1);
    }
}

} // namespace
