// SPDX-License-Identifier: MIT
// Shared memory objects across real processes: the same address in every
// process, access only to what a process allocated, got or was given, given
// objects usable without a call, pages returned by the last holder, dead
// holders pruned, and no arena file left once nobody uses it.
#include "child.h"
#include "shm/arena.h"
#include "test_support.h"
#include <vorncd/host.h>
#include <vorncd/host_control.h>
#include <vorncd/mem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorntest;

namespace {

constexpr uint32_t kShared =
    PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_TILE | OBJ_GETTABLE | OBJ_GIVEABLE;

class SharedMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        arena = useOwnArena();
        heldBefore = HostTestOutstanding(HOST_KIND_SHARED);
    }
    void TearDown() override {
        // Every test ends with its children gone and its objects freed: the
        // arena must have gone with them.
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_SHARED), heldBefore);
        EXPECT_EQ(HostTestSharedCensus(nullptr, nullptr), uint32_t(ERROR_SHARED_WINDOW));
        EXPECT_FALSE(arenaExists(arena)) << arena;
    }
    void *alloc(uint32_t size, uint32_t flags = kShared) {
        void *p = nullptr;
        EXPECT_EQ(DosAllocSharedMem(&p, nullptr, size, flags), 0u);
        return p;
    }
    std::string ask(Child &c, const std::string &command) {
        sendLine(c, command);
        return readLine(c);
    }
    // Blocks of the arena file in use.  The census first reads the whole
    // registry, so that its pages count in every figure alike.
    long blocks() {
        HostTestSharedCensus(nullptr, nullptr);
        struct stat st {};
        stat(("/dev/shm/" + arena).c_str(), &st);
        return long(st.st_blocks);
    }
    // Whether the registry's census answers, and counts `objects` objects
    // and `participants` processes (kAnyCount: not checked).
    static constexpr uint32_t kAnyCount = UINT32_MAX;
    static ::testing::AssertionResult censusIs(uint32_t objects, uint32_t participants) {
        uint32_t o = 0, n = 0;
        if (const uint32_t rc = HostTestSharedCensus(&o, &n); rc != 0)
            return ::testing::AssertionFailure() << "the census answered " << rc;
        if ((objects != kAnyCount && o != objects) ||
            (participants != kAnyCount && n != participants))
            return ::testing::AssertionFailure()
                   << "the census counts " << o << " objects and " << n << " participants";
        return ::testing::AssertionSuccess();
    }
    std::string arena;
    uint32_t heldBefore = 0;
};

TEST_F(SharedMemory, SameAddressInEveryProcessThatGetsIt) {
    auto *p = static_cast<unsigned char *>(alloc(10000));
    ASSERT_NE(p, nullptr);
    EXPECT_LT(reinterpret_cast<uintptr_t>(p) + 10000, 0x100000000ull);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_SHARED), heldBefore + 1);
    EXPECT_EQ(p[0], 0) << "a new object is zero-filled";
    p[9999] = 42;
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "get " + hex(p)), "0");
    EXPECT_EQ(ask(c, "read " + hex(p + 9999)), "42");
    EXPECT_EQ(ask(c, "write " + hex(p + 1) + " 77"), "ok");
    EXPECT_EQ(p[1], 77);
    EXPECT_EQ(ask(c, "get " + hex(p + 4096)), std::to_string(ERROR_INVALID_ADDRESS))
        << "not a base";
    EXPECT_EQ(waitChild(c), 0);
    EXPECT_EQ(p[9999], 42) << "the child's exit ends its access only";
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_EQ(DosFreeMem(p), uint32_t(ERROR_INVALID_ADDRESS));
}

TEST_F(SharedMemory, MemAllocBit0GivesASharedObject) {
    void *p = MemAlloc(100, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_SHARED), heldBefore + 1);
    EXPECT_TRUE(censusIs(1, 1));
    EXPECT_EQ(MemFree(p), 0u);
}

// A process reaches only what it allocated, got or was given: one that
// takes part in the arena but was never given the object dies on touching
// it, and so does one that never made a shared-memory call.
TEST_F(SharedMemory, AnObjectNeverGivenFaultsInAnotherProcess) {
    auto *p = static_cast<unsigned char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    p[0] = 5;
    for (bool participant : {true, false}) {
        Child c = startPeer({});
        if (participant) {
            std::string reply = ask(c, "alloc 4096");
            EXPECT_EQ(reply.substr(0, 2), "0 ") << reply;
        }
        sendLine(c, "read " + hex(p));
        EXPECT_EQ(readLine(c), "") << "the child answered instead of faulting";
        const int end = waitChild(c);
        EXPECT_EQ(end, -SIGSEGV) << participant << ": " << describeEnd(end);
    }
    EXPECT_EQ(DosFreeMem(p), 0u);
}

TEST_F(SharedMemory, AGivenObjectIsUsableWithoutAnyCallByTheReceiver) {
    auto *p = static_cast<unsigned char *>(alloc(3 * 4096));
    ASSERT_NE(p, nullptr);
    std::memcpy(p + 8192, "given", 5);
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "alloc 4096").substr(0, 2), "0 ");
    const uint32_t pid = uint32_t(std::stoul(ask(c, "pid")));
    EXPECT_EQ(DosGiveSharedMem(p, pid, 7), 0u);
    EXPECT_EQ(ask(c, "read " + hex(p + 8192 + 4)), std::to_string(int('n')));
    EXPECT_EQ(ask(c, "census"), "0 2 2");
    EXPECT_EQ(ask(c, "free " + hex(p)), "0");
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_EQ(waitChild(c), 0);
}

// A system call handed a buffer in a given but untouched object would answer
// EFAULT; DosWrite opens the object first.
TEST_F(SharedMemory, DosWriteOpensAGivenBufferFirst) {
    auto *p = static_cast<char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "from-shared", 11);
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "alloc 4096").substr(0, 2), "0 ");
    EXPECT_EQ(DosGiveSharedMem(p, uint32_t(std::stoul(ask(c, "pid"))), 7), 0u);
    EXPECT_EQ(ask(c, "dwrite " + hex(p) + " 11"), "from-shared 0 11");
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_EQ(waitChild(c), 0);
}

// DosRead hands the caller's buffer to read(2) as well: a given object that
// the receiver has not touched yet must be opened before the call.
TEST_F(SharedMemory, DosReadOpensAGivenBufferFirst) {
    TempDir dir;
    writeFile(dir.file("data"), "into-shared");
    auto *p = static_cast<char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "alloc 4096").substr(0, 2), "0 ");
    EXPECT_EQ(DosGiveSharedMem(p, uint32_t(std::stoul(ask(c, "pid"))), 7), 0u);
    EXPECT_EQ(ask(c, "dread " + hex(p + 100) + " 11 " + dir.file("data")), "0 11");
    EXPECT_EQ(std::string(p + 100, 11), "into-shared");
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_EQ(waitChild(c), 0);
}

// The fault handler passes on what is not its own to the action that was
// there before.  A SIGSEGV that was ignored and is sent, not caused by a
// fault, stays ignored, however the ignoring action was set; a real fault
// still ends the process, as the kernel does for an ignored one.
TEST_F(SharedMemory, AnIgnoredSigsegvStaysIgnoredBehindTheFaultHandler) {
    auto *p = static_cast<unsigned char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    for (const char *how : {"plain", "info"}) {
        Child c = startPeer({});
        EXPECT_EQ(ask(c, std::string("ignoresegv ") + how), "0");
        EXPECT_EQ(ask(c, "alloc 4096").substr(0, 2), "0 ") << "the fault handler goes in";
        const std::string reply = ask(c, "sendsegv");
        EXPECT_EQ(reply, "0 alive") << how;
        if (reply == "0 alive") {
            sendLine(c, "read " + hex(p));
            EXPECT_EQ(readLine(c), "") << how << ": a fault on an object never given";
        }
        const int end = waitChild(c);
        EXPECT_EQ(end, -SIGSEGV) << how << ": " << describeEnd(end);
    }
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// A forked child inherits no access: the parent's object is out of its
// reach (a system call handed it answers EFAULT), DosFreeMem of it is
// refused, and the child joins the arena afresh with its own slot.  The
// parent's holdings are untouched by the child's coming and going.
TEST_F(SharedMemory, AForkedChildInheritsNoAccessAndJoinsAfresh) {
    auto *p = static_cast<unsigned char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    p[0] = 7;
    const pid_t pid = spawn([&] {
        int fds[2];
        if (pipe(fds) != 0)
            return 2;
        auto unreachable = [&] { return write(fds[1], p, 1) < 0 && errno == EFAULT; };
        if (!unreachable())
            return 3;
        if (HostTestOutstanding(HOST_KIND_SHARED) != 0)
            return 4;
        void *q = nullptr;
        if (DosAllocSharedMem(&q, nullptr, 4096, kShared) != 0 || q == p)
            return 5;
        static_cast<unsigned char *>(q)[0] = 1;
        if (!censusIs(2, 2))
            return 6;
        if (!unreachable() || DosFreeMem(p) != uint32_t(ERROR_INVALID_ADDRESS))
            return 7;
        if (DosFreeMem(q) != 0)
            return 8;
        return 0;
    });
    const int end = reap(pid);
    EXPECT_EQ(end, 0) << describeEnd(end);
    EXPECT_EQ(p[0], 7);
    EXPECT_TRUE(censusIs(1, 1));
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// A process that frees its last object leaves the arena.  An object given
// to it while it does so must either be refused (it no longer takes part)
// or stay given: a give that answers 0 and is then dropped by the leaving
// process would make its next touch fault.  The child joins and leaves over
// and over while this process gives until a give is accepted.
TEST_F(SharedMemory, AGiveAcceptedWhileTheReceiverLeavesIsKept) {
    auto *p = static_cast<unsigned char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    p[0] = 9;
    for (int trial = 0; trial < 200; ++trial) {
        Child c = startPeer({});
        const uint32_t pid = uint32_t(std::stoul(ask(c, "pid")));
        sendLine(c, "churn 400");
        bool given = false;
        for (int i = 0; i < 200000 && !given; ++i)
            given = DosGiveSharedMem(p, pid, 7) == 0;
        const std::string churned = readLine(c);
        EXPECT_EQ(churned, "0") << trial;
        if (given && churned == "0") {
            sendLine(c, "read " + hex(p));
            const std::string reply = readLine(c);
            EXPECT_EQ(reply, "9") << "trial " << trial << ": an accepted give was dropped";
            if (reply != "9") {
                waitChild(c);
                break;
            }
        }
        EXPECT_EQ(waitChild(c), 0);
    }
    EXPECT_EQ(DosFreeMem(p), 0u);
}

TEST_F(SharedMemory, GettingAndGivingFollowTheAttributes) {
    void *plain = alloc(4096, PAG_READ | PAG_WRITE | PAG_COMMIT);
    void *giveable = alloc(4096);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(giveable, nullptr);
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "get " + hex(plain)), std::to_string(ERROR_ACCESS_DENIED));
    const uint32_t pid = uint32_t(std::stoul(ask(c, "pid")));
    EXPECT_EQ(DosGiveSharedMem(giveable, pid, 7), uint32_t(ERROR_INVALID_PROCID))
        << "the child takes no part in the arena yet";
    EXPECT_EQ(ask(c, "get " + hex(giveable)), "0");
    EXPECT_EQ(DosGiveSharedMem(plain, pid, 7), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ask(c, "give " + hex(plain) + " " + std::to_string(getpid())),
              std::to_string(ERROR_INVALID_ADDRESS))
        << "a process cannot give what it does not hold";
    EXPECT_EQ(DosGiveSharedMem(giveable, getpid(), 7), 0u) << "giving to oneself changes nothing";
    EXPECT_EQ(waitChild(c), 0);
    EXPECT_EQ(DosGiveSharedMem(giveable, pid, 7), uint32_t(ERROR_INVALID_PROCID))
        << "the child is gone";
    void *unused = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&unused, "\\SHAREMEM\\X", 4096, kShared),
              uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosAllocSharedMem(&unused, nullptr, 0, kShared), uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosGetSharedMem(giveable, 0), uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosFreeMem(plain), 0u);
    EXPECT_EQ(DosFreeMem(giveable), 0u);
}

TEST_F(SharedMemory, PagesGoBackWhenTheLastHolderFrees) {
    void *keep = alloc(4096); // keeps this process in the arena
    auto *big = static_cast<unsigned char *>(alloc(1 << 20));
    ASSERT_NE(big, nullptr);
    const long before = blocks();
    std::memset(big, 0xAB, 1 << 20);
    EXPECT_GE(blocks() - before, (1 << 20) / 512);
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "get " + hex(big)), "0");
    EXPECT_EQ(DosFreeMem(big), 0u);
    EXPECT_EQ(ask(c, "read " + hex(big + 1000)), std::to_string(0xAB))
        << "the child still holds it";
    EXPECT_GE(blocks() - before, (1 << 20) / 512);
    EXPECT_EQ(ask(c, "free " + hex(big)), "0");
    EXPECT_LT(blocks() - before, 128);
    EXPECT_EQ(waitChild(c), 0);
    // The same pages come back zero-filled.
    auto *again = static_cast<unsigned char *>(alloc(1 << 20));
    EXPECT_EQ(again, big);
    EXPECT_EQ(again[1000], 0);
    EXPECT_EQ(DosFreeMem(again), 0u);
    EXPECT_EQ(DosFreeMem(keep), 0u);
}

TEST_F(SharedMemory, HoldersKilledWithSigkillArePruned) {
    auto *p = static_cast<unsigned char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    const long before = blocks();
    std::vector<Child> children;
    for (int i = 0; i < 5; ++i) {
        Child c = startPeer({});
        EXPECT_EQ(ask(c, "get " + hex(p)), "0");
        std::string reply = ask(c, "alloc 65536");
        ASSERT_EQ(reply.substr(0, 2), "0 ") << reply;
        void *own = pointerFrom(reply.substr(2));
        for (uint32_t off = 0; off < 65536; off += 4096)
            EXPECT_EQ(ask(c, "write " + hex(static_cast<char *>(own) + off) + " 1"), "ok");
        children.push_back(c);
    }
    EXPECT_TRUE(censusIs(6, 6));
    EXPECT_GE(blocks() - before, 5 * 65536 / 512);
    for (Child &c : children) {
        kill(c.pid, SIGKILL);
        EXPECT_EQ(waitChild(c), -SIGKILL);
    }
    EXPECT_TRUE(censusIs(1, 1));
    EXPECT_LT(blocks() - before, 128) << "the dead holders' pages went back";
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// The last process, killed, cannot remove the file; the next one to use the
// arena prunes it and removes it when it leaves.
TEST_F(SharedMemory, AnArenaLeftByAKilledProcessIsClearedByTheNext) {
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "alloc 8192").substr(0, 2), "0 ");
    kill(c.pid, SIGKILL);
    waitChild(c);
    EXPECT_TRUE(arenaExists(arena));
    void *p = alloc(4096);
    EXPECT_TRUE(censusIs(1, 1));
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// A process killed while it holds the registry's lock: the next process to
// lock it repairs the registry and goes on, dropping the dead one's objects.
TEST_F(SharedMemory, AProcessKilledHoldingTheRegistryLockDoesNotStopTheOthers) {
    void *p = alloc(4096);
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "alloc 65536").substr(0, 2), "0 ");
    EXPECT_EQ(ask(c, "holdlock"), "0");
    kill(c.pid, SIGKILL);
    waitChild(c);
    void *q = alloc(4096);
    EXPECT_NE(q, nullptr);
    EXPECT_TRUE(censusIs(2, 1));
    EXPECT_EQ(DosFreeMem(q), 0u);
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// Liveness is the lock byte, not the pid: a slot left by a dead process is
// not taken for a live process that now has its pid.
TEST_F(SharedMemory, AReusedPidIsNotTakenForTheDeadParticipant) {
    void *p = alloc(4096);
    Child c = startPeer({});
    const uint32_t pid = uint32_t(std::stoul(ask(c, "pid")));
    ASSERT_EQ(HostTestSharedStaleParticipant(pid), 0u);
    EXPECT_EQ(DosGiveSharedMem(p, pid, 7), uint32_t(ERROR_INVALID_PROCID));
    EXPECT_TRUE(censusIs(kAnyCount, 1)) << "the stale slot was pruned";
    EXPECT_EQ(ask(c, "alloc 4096").substr(0, 2), "0 ");
    EXPECT_EQ(DosGiveSharedMem(p, pid, 7), 0u) << "once the process takes part itself";
    EXPECT_EQ(waitChild(c), 0);
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// The last participant marks the registry closed and then removes the file;
// one killed between the two leaves a closed arena at the name.  The next
// process must finish the removal and start afresh, not take the mark for a
// departure under way and give up.
TEST_F(SharedMemory, AClosedArenaLeftAtTheNameIsReplaced) {
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "alloc 4096").substr(0, 2), "0 ");
    const int fd = open(("/dev/shm/" + arena).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(page, MAP_FAILED);
    static_cast<host::shm::Registry *>(page)->closed.store(1);
    munmap(page, 4096);
    close(fd);
    kill(c.pid, SIGKILL);
    waitChild(c);
    void *p = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&p, nullptr, 4096, kShared), 0u);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// A file whose creator died before initialising it (no "initialised" word,
// init lock free) is removed and made anew; a file
// that others may read is never used, and never removed: the arena goes to
// the next name.
TEST_F(SharedMemory, AnArenaFileThatIsNotOurs) {
    const std::string path = "/dev/shm/" + arena;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    void *p = alloc(4096);
    EXPECT_NE(p, nullptr) << "the unfinished file was replaced";
    EXPECT_EQ(DosFreeMem(p), 0u);
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0644);
    close(fd);
    void *q = alloc(4096);
    EXPECT_NE(q, nullptr);
    EXPECT_TRUE(arenaExists(arena + ".1"));
    EXPECT_EQ(DosFreeMem(q), 0u);
    EXPECT_FALSE(arenaExists(arena + ".1"));
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "the file at the name was left alone";
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    unlink(path.c_str());
}

// A creator that is still initialising the arena (it holds the init lock)
// is waited for in the kernel, for as long as it takes; when it dies without
// finishing, its lock goes with it and the waiting process makes the arena
// anew.
TEST_F(SharedMemory, AJoinWaitsForTheCreatorAndOutlivesIt) {
    const std::string path = "/dev/shm/" + arena;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = host::shm::kInitLockByte;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0); // sized, not initialised: a creator at work
    std::atomic<bool> done{false};
    void *p = nullptr;
    std::thread joiner([&] {
        p = alloc(4096);
        done = true;
    });
    EXPECT_TRUE(vorntest::waitForLockWaiter(path, [&] { return done.load(); }))
        << "the join did not wait for the creator";
    EXPECT_FALSE(done.load());
    close(fd); // the creator dies
    joiner.join();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(DosFreeMem(p), 0u);
}

// Names planted in /dev/shm before the user's first shared-memory call (by
// another user when the test may switch to one): a file anyone may write, a
// symbolic link to it, a FIFO, a directory.  None blocks the arena, none is
// opened or changed, and a second process finds the same arena.
TEST_F(SharedMemory, NamesTakenInDevShmDoNotBlockTheArena) {
    const std::string base = "/dev/shm/" + arena;
    const std::vector<std::string> planted = {base, base + ".1", base + ".2", base + ".3"};
    auto plant = [&]() {
        umask(0);
        bool ok = true;
        const int fd = open(planted[0].c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ok = ok && fd >= 0 && write(fd, "squat", 5) == 5;
        if (fd >= 0)
            close(fd);
        ok = ok && symlink(planted[0].c_str(), planted[1].c_str()) == 0;
        ok = ok && mkfifo(planted[2].c_str(), 0666) == 0;
        ok = ok && mkdir(planted[3].c_str(), 0777) == 0;
        return ok;
    };
    const bool otherUser = geteuid() == 0;
    if (otherUser) {
        const pid_t pid =
            spawn([&] { return setgid(65534) == 0 && setuid(65534) == 0 && plant() ? 0 : 1; });
        ASSERT_EQ(reap(pid), 0) << "the planting failed";
    } else {
        const mode_t old = umask(0);
        ASSERT_TRUE(plant());
        umask(old);
    }
    struct stat before {};
    ASSERT_EQ(lstat(planted[0].c_str(), &before), 0);
    if (otherUser) {
        EXPECT_EQ(before.st_uid, 65534u);
    }

    auto *p = static_cast<unsigned char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(arenaExists(arena + ".4"));
    p[0] = 9;
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "get " + hex(p)), "0") << "the second process is in the same arena";
    EXPECT_EQ(ask(c, "read " + hex(p)), "9");
    EXPECT_EQ(waitChild(c), 0);
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_FALSE(arenaExists(arena + ".4"));

    struct stat after {};
    ASSERT_EQ(lstat(planted[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 5);
    EXPECT_EQ(readFile(planted[0]), "squat");
    rmdir(planted[3].c_str());
    for (size_t i = 0; i < 3; ++i)
        unlink(planted[i].c_str());
}

// Another user squats the names, waits until this process has made its
// arena past them, then frees them, so that more free names than any run of
// them a search could stop at lie before the arena: the next process still
// joins that arena, not a new one in the first freed name.
TEST_F(SharedMemory, ANameFreedBeforeTheArenaLeadsToNoSecondArena) {
    const std::string base = "/dev/shm/" + arena;
    constexpr int kSquatted = 40;
    auto squatted = [&](int i) { return i == 0 ? base : base + "." + std::to_string(i); };
    const auto asSquatter = [&](const std::function<bool()> &body) {
        const bool otherUser = geteuid() == 0;
        return reap(spawn([&] {
                   umask(0);
                   return (!otherUser || (setgid(65534) == 0 && setuid(65534) == 0)) && body() ? 0
                                                                                               : 1;
               })) == 0;
    };
    ASSERT_TRUE(asSquatter([&] {
        for (int i = 0; i < kSquatted; ++i) {
            const int fd = open(squatted(i).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                return false;
            close(fd);
        }
        return true;
    }));
    auto *p = static_cast<unsigned char *>(alloc(4096));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(arenaExists(arena + "." + std::to_string(kSquatted)));
    p[0] = 7;
    // The worst moment: the arena is made, the next process not yet started.
    ASSERT_TRUE(asSquatter([&] {
        for (int i = 0; i < kSquatted; ++i)
            if (unlink(squatted(i).c_str()) != 0)
                return false;
        return true;
    }));
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "get " + hex(p)), "0") << "the second process is in the same arena";
    EXPECT_FALSE(arenaExists(arena)) << "a second arena in a freed name";
    EXPECT_EQ(ask(c, "read " + hex(p)), "7");
    EXPECT_EQ(waitChild(c), 0);
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_FALSE(arenaExists(arena + "." + std::to_string(kSquatted)));
}

// With a runtime directory of the user's own and mode 0700 the arena lies
// there, and nothing in /dev/shm; one that others may enter is not used.
TEST_F(SharedMemory, TheRuntimeDirectoryHoldsTheArenaWhenItIsPrivate) {
    TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    for (mode_t mode : {0700, 0755}) {
        ASSERT_EQ(chmod(runtime.path().c_str(), mode), 0);
        void *p = alloc(4096);
        ASSERT_NE(p, nullptr);
        const bool inRuntime = fileExists(runtime.file(arena));
        EXPECT_EQ(inRuntime, mode == 0700) << std::oct << mode;
        EXPECT_EQ(arenaExists(arena), mode != 0700) << std::oct << mode;
        if (inRuntime) {
            struct stat st {};
            ASSERT_EQ(stat(runtime.file(arena).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(DosFreeMem(p), 0u);
        EXPECT_FALSE(fileExists(runtime.file(arena)));
    }
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(SharedMemory, AProcessThatExitsHoldingObjectsReleasesThem) {
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "alloc 8192").substr(0, 2), "0 ");
    EXPECT_TRUE(arenaExists(arena));
    EXPECT_EQ(waitChild(c), 0);
}

TEST_F(SharedMemory, AFullArenaRefusesWithACode) {
    setenv("VORNHOST_SHM_SIZE", "65536", 1);
    void *a = alloc(65536);
    ASSERT_NE(a, nullptr);
    void *b = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&b, nullptr, 1, kShared), uint32_t(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(MemAlloc(1, 1), nullptr);
    EXPECT_EQ(DosFreeMem(a), 0u);
    unsetenv("VORNHOST_SHM_SIZE");
}

TEST_F(SharedMemory, AWindowThatCannotBeReservedRefusesWithACode) {
    // Occupy the place where the window is asked to go.
    void *spot = mmap(nullptr, 1 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(spot, MAP_FAILED);
    setenv("VORNHOST_SHM_WINDOW", hex(spot).insert(0, "0x").c_str(), 1);
    setenv("VORNHOST_SHM_SIZE", "1048576", 1);
    void *p = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&p, nullptr, 4096, kShared), uint32_t(ERROR_SHARED_WINDOW));
    EXPECT_EQ(MemAlloc(4096, 1), nullptr);
    setenv("VORNHOST_SHM_WINDOW", "0x12345", 1); // not page-aligned
    EXPECT_EQ(DosAllocSharedMem(&p, nullptr, 4096, kShared), uint32_t(ERROR_SHARED_WINDOW));
    unsetenv("VORNHOST_SHM_WINDOW");
    unsetenv("VORNHOST_SHM_SIZE");
    munmap(spot, 1 << 20);
}

TEST_F(SharedMemory, InjectedFaultsByName) {
    struct Case {
        const char *call;
    } cases[] = {{"DosAllocSharedMem"}, {"DosGetSharedMem"}, {"DosGiveSharedMem"}};
    void *p = alloc(4096);
    for (const Case &c : cases) {
        HostTestFailCall(c.call, 1, ERROR_NOT_ENOUGH_MEMORY, 0);
        void *q = nullptr;
        uint32_t rc = std::strcmp(c.call, "DosAllocSharedMem") == 0
                          ? DosAllocSharedMem(&q, nullptr, 1, kShared)
                      : std::strcmp(c.call, "DosGetSharedMem") == 0
                          ? DosGetSharedMem(p, 7)
                          : DosGiveSharedMem(p, getpid(), 7);
        EXPECT_EQ(rc, uint32_t(ERROR_NOT_ENOUGH_MEMORY)) << c.call;
        EXPECT_EQ(HostTestInjected(), 1u) << c.call;
        HostTestReset();
    }
    EXPECT_EQ(DosFreeMem(p), 0u);
}

} // namespace
