// SPDX-License-Identifier: MIT
// The host's file calls: DosOpen's flags and modes, the sharing matrix in one
// process and across processes, creation races, DosRead/DosWrite/DosClose on
// the handle table, DosDelete, and the current drive and directory.
#include "process.h"
#include "test_support.h"
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vorntest::reap;
using vorntest::spawn;
using vorntest::TempDir;

namespace {

// Each of the four pairs what to do with a missing name and what to do with an existing one. Both
// halves have to be given: the flags value 0x00, with neither, is refused in InvalidFlagsAndModes.
constexpr uint32_t kOpenOrCreate = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr uint32_t kOpenExisting = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr uint32_t kCreateOnly = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS;
constexpr uint32_t kReplace = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;

// Opens with the arguments most tests leave alone: no initial size, the normal attribute and a
// null last argument. A test that needs a size, another attribute or a null pointer calls DosOpen
// itself.
uint32_t openFile(const std::string &path, uint32_t flags, uint32_t mode, uint32_t *h,
                  uint32_t *action = nullptr) {
    // Takes the action code when the caller does not ask for it, so DosOpen is still given a place
    // to write one.
    uint32_t a = 0;
    return DosOpen(path.c_str(), h, action ? action : &a, 0, FILE_NORMAL, flags, mode, nullptr);
}

// The twelve modes: three accesses by four sharing values.
struct Mode {
    uint32_t bits;
    const char *name;
};
// The share tests use the whole table on both sides, held and asked, which makes 144 pairs each.
// The names appear in failure messages as access/denial, so "R/write" reads while denying others
// to write.
const Mode kModes[] = {
    {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, "R/none"},
    {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREAD, "R/read"},
    {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, "R/write"},
    {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE, "R/all"},
    {OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, "W/none"},
    {OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREAD, "W/read"},
    {OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, "W/write"},
    {OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE, "W/all"},
    {OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, "RW/none"},
    {OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREAD, "RW/read"},
    {OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE, "RW/write"},
    {OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, "RW/all"},
};

// The oracle, written from the rule rather than from the code: bit 0 reading,
// bit 1 writing.
unsigned accessOf(uint32_t mode) {
    // The access value sits in the low three bits. Read-write falls to the default and gives 3,
    // both bits, so it collides with a denial of either kind.
    switch (mode & 7) {
    case OPEN_ACCESS_READONLY:
        return 1;
    case OPEN_ACCESS_WRITEONLY:
        return 2;
    default:
        return 3;
    }
}
// Uses the same two bits as accessOf, so that an access and a denial can be compared with a plain
// AND. Deny-none gives 0 and therefore conflicts with nothing.
unsigned denialOf(uint32_t mode) {
    switch (mode & 0x70) {
    case OPEN_SHARE_DENYREAD:
        return 1;
    case OPEN_SHARE_DENYWRITE:
        return 2;
    case OPEN_SHARE_DENYREADWRITE:
        return 3;
    default:
        return 0;
    }
}
uint32_t expectedSecondOpen(uint32_t held, uint32_t asked) {
    // The check runs both ways, because the newcomer's denial also applies to what the holder
    // already does. Held R/write and asked W/none: 2 & 2 conflicts. Held R/none and asked R/read:
    // the first half is 1 & 0, but the second is 1 & 1, a conflict too. Held and asked both
    // R/write: 1 & 2 is 0 twice, so both may be open.
    const bool conflict = (accessOf(asked) & denialOf(held)) || (accessOf(held) & denialOf(asked));
    return conflict ? uint32_t(ERROR_SHARING_VIOLATION) : uint32_t(NO_ERROR);
}

// One-shot signals between processes over pipes.
struct Signal {
    // The read end is fds[0] and the write end fds[1]. A Signal has to be built before spawn, so
    // that parent and child share the same pipe.
    int fds[2];
    Signal() { EXPECT_EQ(pipe(fds), 0); }
    ~Signal() {
        close(fds[0]);
        close(fds[1]);
    }
    // Leaves one byte in the pipe, so a raise that comes before the matching wait is not lost.
    // Each wait takes one byte, so sixteen waiters need sixteen raises.
    void raise() {
        char c = 1;
        EXPECT_EQ(write(fds[1], &c, 1), 1);
    }
    // Waits at most 30 s, so a child that failed early fails the test
    // instead of hanging it.
    bool wait() {
        struct pollfd p = {fds[0], POLLIN, 0};
        char c;
        // The waiting process keeps its own write end open, so the death of the other side never
        // shows up as end of file. The timeout is what ends the wait in that case.
        const bool ok = poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1;
        EXPECT_TRUE(ok) << "no signal within 30 s";
        return ok;
    }
};

// Gives each test a temporary directory of its own and checks that the test closed every file
// handle it opened in this process. Handles opened in a spawned child are counted there, not here.
class HostFile : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        // The baseline is read after the reset and compared in TearDown, so the check is on the
        // difference and does not require the count to start at zero.
        outstanding_ = HostTestOutstanding(HOST_KIND_FILE);
    }
    void TearDown() override {
        // Has to come before the reset below, so that the count is still the one the test body
        // left behind.
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_FILE), outstanding_) << "a handle was left open";
        HostTestReset();
    }
    TempDir dir_;
    uint32_t outstanding_ = 0;
};

TEST_F(HostFile, ShareMatrixInOneProcess) {
    const std::string path = dir_.file("shared");
    vorntest::writeFile(path, "data");
    for (const Mode &held : kModes) {
        uint32_t first = 0;
        ASSERT_EQ(openFile(path, kOpenExisting, held.bits, &first), 0u) << held.name;
        for (const Mode &asked : kModes) {
            // A recognisable value that no open is expected to return, so a refused call that
            // touches the handle shows up.
            uint32_t second = 0xDEADBEEF;
            const uint32_t rc = openFile(path, kOpenExisting, asked.bits, &second);
            EXPECT_EQ(rc, expectedSecondOpen(held.bits, asked.bits))
                << "held " << held.name << ", asked " << asked.name;
            // The second handle has to go before the next mode is tried. Left open, its own access
            // and denial would join those of the first, and the oracle compares only two opens.
            if (rc == 0) {
                EXPECT_EQ(DosClose(second), 0u);
            } else {
                EXPECT_EQ(second, 0xDEADBEEFu) << "the handle is set on success only";
            }
        }
        EXPECT_EQ(DosClose(first), 0u);
    }
}

TEST_F(HostFile, ShareMatrixAcrossProcesses) {
    const std::string path = dir_.file("shared");
    vorntest::writeFile(path, "data");
    for (const Mode &held : kModes) {
        // A fresh pair for each held mode: "opened" tells the parent that the child's open is in
        // force, and "done" keeps the child holding it until all twelve modes were tried.
        Signal opened, done;
        pid_t child = spawn([&] {
            uint32_t h = 0;
            if (openFile(path, kOpenExisting, held.bits, &h) != 0)
                return 1;
            opened.raise();
            done.wait();
            return DosClose(h) == 0 ? 0 : 2;
        });
        // Without this wait the parent could open the file first, and the child would then be the
        // one refused.
        opened.wait();
        for (const Mode &asked : kModes) {
            uint32_t second = 0;
            const uint32_t rc = openFile(path, kOpenExisting, asked.bits, &second);
            EXPECT_EQ(rc, expectedSecondOpen(held.bits, asked.bits))
                << "held by another process " << held.name << ", asked " << asked.name;
            if (rc == 0) {
                EXPECT_EQ(DosClose(second), 0u);
            }
        }
        // The child closes and exits only after this. Reaping it before the next open makes sure
        // that its hold is gone, since the deny-all open below fails while anyone else has the
        // file.
        done.raise();
        EXPECT_EQ(reap(child), 0);
        // Once the holder has gone, everything opens again.
        uint32_t h = 0;
        EXPECT_EQ(
            openFile(path, kOpenExisting, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, &h),
            0u);
        EXPECT_EQ(DosClose(h), 0u);
    }
}

// The child dies inside pause() and never reaches a DosClose, so its hold on the file has to end
// with the process itself, with no clean-up code run by the holder.
TEST_F(HostFile, HolderKilledReleasesItsSharing) {
    const std::string path = dir_.file("f");
    Signal opened;
    pid_t child = spawn([&] {
        uint32_t h = 0;
        if (openFile(path, kOpenOrCreate, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, &h))
            return 1;
        opened.raise();
        pause();
        return 0;
    });
    opened.wait();
    uint32_t h = 0;
    // Asked with the mildest mode there is, read and deny-none, so the refusal can come only from
    // what the child denies.
    EXPECT_EQ(openFile(path, kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &h),
              uint32_t(ERROR_SHARING_VIOLATION));
    kill(child, SIGKILL);
    // Reaping matters for more than the exit status: kill() only sends the signal, and the open
    // below must not run until the process is really gone. A death by signal is reported as the
    // negative signal number.
    EXPECT_EQ(reap(child), -SIGKILL);
    ASSERT_EQ(openFile(path, kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &h), 0u);
    EXPECT_EQ(DosClose(h), 0u);
}

TEST_F(HostFile, OpenActionsAndTheirCodes) {
    const std::string path = dir_.file("f");
    const uint32_t rw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;
    uint32_t h = 0, action = 0;

    // A missing last component and a missing directory have different codes. With the directory
    // absent the answer is ERROR_PATH_NOT_FOUND for all three sets of flags, the creating ones
    // included.
    EXPECT_EQ(openFile(path, kOpenExisting, rw, &h), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(openFile(dir_.file("none/f"), kOpenExisting, rw, &h), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(openFile(dir_.file("none/f"), kCreateOnly, rw, &h), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(openFile(dir_.file("none/f"), kOpenOrCreate, rw, &h), uint32_t(ERROR_PATH_NOT_FOUND));

    ASSERT_EQ(openFile(path, kCreateOnly, rw, &h, &action), 0u);
    EXPECT_EQ(action, FILE_CREATED);
    // Handles 0, 1 and 2 are the standard ones, which DosClose refuses, so an opened file must get
    // a higher number.
    EXPECT_GT(h, 2u);
    uint32_t written = 0;
    EXPECT_EQ(DosWrite(h, "hello", 5, &written), 0u);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(DosClose(h), 0u);
    EXPECT_EQ(vorntest::readFile(path), "hello");

    // The same file is now opened in three ways, and the content shows which of them touch it:
    // create-only is refused, open-or-create keeps "hello", and replace empties it.
    EXPECT_EQ(openFile(path, kCreateOnly, rw, &h), uint32_t(ERROR_OPEN_FAILED));
    ASSERT_EQ(openFile(path, kOpenOrCreate, rw, &h, &action), 0u);
    EXPECT_EQ(action, FILE_EXISTED);
    EXPECT_EQ(DosClose(h), 0u);
    EXPECT_EQ(vorntest::readFile(path), "hello");

    ASSERT_EQ(openFile(path, kReplace, rw, &h, &action), 0u);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(DosClose(h), 0u);
    EXPECT_EQ(vorntest::readFile(path), "");

    const std::string other = dir_.file("g");
    // Replace on a name that does not exist simply creates it, and the action code says so:
    // FILE_CREATED here, FILE_TRUNCATED above.
    ASSERT_EQ(openFile(other, kReplace, rw, &h, &action), 0u);
    EXPECT_EQ(action, FILE_CREATED);
    EXPECT_EQ(DosClose(h), 0u);

    // A created file gets the size asked for.
    const std::string sized = dir_.file("sized");
    ASSERT_EQ(DosOpen(sized.c_str(), &h, &action, 1000, 0, kCreateOnly, rw, nullptr), 0u);
    EXPECT_EQ(DosClose(h), 0u);
    struct stat st;
    ASSERT_EQ(stat(sized.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);

    // A directory is not a file.
    EXPECT_EQ(openFile(dir_.path(), kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &h),
              uint32_t(ERROR_ACCESS_DENIED));
    // With create-only the name being taken decides, whatever kind of thing has it, so a directory
    // gives ERROR_OPEN_FAILED here and not the ERROR_ACCESS_DENIED of the open above.
    EXPECT_EQ(openFile(dir_.path(), kCreateOnly, rw, &h), uint32_t(ERROR_OPEN_FAILED));
}

TEST_F(HostFile, ReplaceLeavesAFileHeldDenyingWritesAlone) {
    const std::string path = dir_.file("f");
    vorntest::writeFile(path, "keep");
    uint32_t holder = 0, h = 0;
    ASSERT_EQ(openFile(path, kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, &holder),
              0u);
    // The sharing check must come before the truncation. In the other order the call would still
    // return the violation, but "keep" would already be lost.
    EXPECT_EQ(openFile(path, kReplace, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, &h),
              uint32_t(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(vorntest::readFile(path), "keep");
    EXPECT_EQ(DosClose(holder), 0u);
}

TEST_F(HostFile, InvalidFlagsAndModes) {
    const std::string path = dir_.file("f");
    const uint32_t rw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;
    // Each row spoils one thing in an otherwise acceptable call. In flags the low nibble covers an
    // existing file and the next one a new file: 0x21 is a valid 1 for existing with an invalid 2
    // for new, and 0x111 sets a bit above both.
    struct Case {
        uint32_t size, attributes, flags, mode;
        const char *why;
    } cases[] = {
        {0, 0, 0x00, rw, "neither an action for an existing nor for a new file"},
        {0, 0, 0x03, rw, "exists action 3"},
        {0, 0, 0x21, rw, "new action 2"},
        {0, 0, 0x111, rw, "bits above the two nibbles"},
        {0, 0, kOpenOrCreate, 0x0003 | OPEN_SHARE_DENYNONE, "access 3"},
        {0, 0, kOpenOrCreate, OPEN_ACCESS_READWRITE, "sharing 0 (compatibility mode)"},
        {0, 0, kOpenOrCreate, OPEN_ACCESS_READWRITE | 0x0050, "sharing 5"},
        {0, 0, kOpenOrCreate, rw | 0x0008, "reserved mode bit 3"},
        {0, 0, kOpenOrCreate, rw | 0x8000, "direct disk access"},
        {0, FILE_DIRECTORY, kOpenOrCreate, rw, "a directory attribute"},
        {0, 0, kReplace, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE,
         "replace without write access"},
        {10, 0, kOpenOrCreate, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE,
         "a size without write access"},
    };
    for (const Case &c : cases) {
        uint32_t h = 0xDEADBEEF, action = 0xDEADBEEF;
        EXPECT_EQ(
            DosOpen(path.c_str(), &h, &action, c.size, c.attributes, c.flags, c.mode, nullptr),
            uint32_t(ERROR_INVALID_PARAMETER))
            << c.why;
        // Neither output may be written when the arguments are refused, so both still hold the
        // value set before the call.
        EXPECT_EQ(h, 0xDEADBEEFu) << c.why;
        EXPECT_EQ(action, 0xDEADBEEFu) << c.why;
    }
    // Many of the rows carry flags that would create the file, so its absence shows that the
    // arguments are checked before anything is made on disk.
    EXPECT_FALSE(vorntest::fileExists(path));
    uint32_t h = 0, action = 0;
    char ea[4] = {};
    // A non-null last argument has its own code, apart from the invalid ones. A null name or a
    // null handle pointer is invalid, while a null action pointer is accepted by the open that
    // follows.
    EXPECT_EQ(DosOpen(path.c_str(), &h, &action, 0, 0, kOpenOrCreate, rw, ea),
              uint32_t(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(DosOpen(nullptr, &h, &action, 0, 0, kOpenOrCreate, rw, nullptr),
              uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosOpen(path.c_str(), nullptr, &action, 0, 0, kOpenOrCreate, rw, nullptr),
              uint32_t(ERROR_INVALID_PARAMETER));
    // The accepted extra mode bits do not change the outcome.
    ASSERT_EQ(
        DosOpen(path.c_str(), &h, nullptr, 0, FILE_ARCHIVED, kOpenOrCreate,
                rw | OPEN_FLAGS_NOINHERIT | OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_FAIL_ON_ERROR,
                nullptr),
        0u);
    EXPECT_EQ(DosClose(h), 0u);
}

TEST_F(HostFile, HostPathsCaseAndSeparators) {
    ASSERT_EQ(mkdir(dir_.file("Sub").c_str(), 0755), 0);
    vorntest::writeFile(dir_.file("Sub/Data.Txt"), "abc");
    // Builds the host spelling of the temporary directory: /tmp/x becomes C:\tmp\x. The tests
    // below then mix both separators and change the case of names on purpose.
    std::string hostDir = "C:" + dir_.path();
    for (char &c : hostDir)
        if (c == '/')
            c = '\\';
    const uint32_t r = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE;
    const uint32_t rw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;
    uint32_t h = 0;
    // The stored name is Sub/Data.Txt, so this succeeds only if each component is matched without
    // regard to case and if both separators work within one path.
    ASSERT_EQ(openFile(hostDir + "\\SUB/data.txt", kOpenExisting, r, &h), 0u);
    char buf[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &got), 0u);
    EXPECT_EQ(std::string(buf, got), "abc");
    EXPECT_EQ(DosClose(h), 0u);
    // Another spelling of an existing name is that name, not a twin of it.
    EXPECT_EQ(openFile(hostDir + "\\sub\\DATA.TXT", kCreateOnly, rw, &h),
              uint32_t(ERROR_OPEN_FAILED));
    ASSERT_EQ(openFile(hostDir + "\\sub\\DATA.TXT", kReplace, rw, &h), 0u);
    EXPECT_EQ(DosClose(h), 0u);
    // Reading through the exact stored name shows that the replace emptied the original file. The
    // next check rules out a second file under the spelling that was asked for.
    EXPECT_EQ(vorntest::readFile(dir_.file("Sub/Data.Txt")), "");
    EXPECT_FALSE(vorntest::fileExists(dir_.file("Sub/DATA.TXT")));
    // A new name is created as written, in the existing directory.
    ASSERT_EQ(openFile(hostDir + "/sub/New.Bin", kCreateOnly, rw, &h), 0u);
    EXPECT_EQ(DosClose(h), 0u);
    EXPECT_TRUE(vorntest::fileExists(dir_.file("Sub/New.Bin")));
    // Relative to the working directory.
    char old[4096];
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the test ends.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(openFile("sub\\000.001", kCreateOnly, rw, &h), 0u);
    EXPECT_EQ(DosClose(h), 0u);
    // The file was made through "sub" and is now asked for through "SUB". The refusal shows that
    // relative paths follow the same case rule as full ones.
    EXPECT_EQ(openFile("SUB/000.001", kCreateOnly, rw, &h), uint32_t(ERROR_OPEN_FAILED));
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(vorntest::fileExists(dir_.file("Sub/000.001")));
}

TEST_F(HostFile, HandlesReadWriteAndClose) {
    const std::string path = dir_.file("f");
    uint32_t w = 0, r = 0, n = 0;
    ASSERT_EQ(openFile(path, kCreateOnly, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, &w), 0u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_FILE), outstanding_ + 1);
    ASSERT_EQ(openFile(path, kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &r), 0u);
    EXPECT_NE(w, r);
    EXPECT_EQ(DosWrite(w, "0123456789", 10, &n), 0u);
    char buf[16] = {};
    // Set to a value that cannot be a result here, because a refused read must set the count to 0
    // and not leave it alone.
    n = 77;
    EXPECT_EQ(DosRead(w, buf, sizeof buf, &n), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(DosWrite(r, "x", 1, &n), uint32_t(ERROR_ACCESS_DENIED));
    // The two handles have separate positions: ten bytes went out through w, yet r still starts at
    // 0. It reads 4 bytes, then the remaining 6 although 16 were asked for.
    EXPECT_EQ(DosRead(r, buf, 4, &n), 0u);
    EXPECT_EQ(std::string(buf, n), "0123");
    EXPECT_EQ(DosRead(r, buf, sizeof buf, &n), 0u); // to the end: a short count
    EXPECT_EQ(std::string(buf, n), "456789");
    // Reading at the end of the file is a success with a count of 0, not an error, so callers have
    // to look at the count to see the end.
    EXPECT_EQ(DosRead(r, buf, sizeof buf, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(DosClose(w), 0u);
    EXPECT_EQ(DosClose(r), 0u);
    EXPECT_EQ(DosClose(r), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(DosWrite(r, "x", 1, &n), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(DosRead(12345678, buf, 1, &n), uint32_t(ERROR_INVALID_HANDLE));
    for (uint32_t std : {0u, 1u, 2u})
        EXPECT_EQ(DosClose(std), uint32_t(ERROR_INVALID_HANDLE)) << std;
    // Handle 1 cannot be closed but can be written to. The length of 0 keeps the check from
    // putting anything into the output.
    EXPECT_EQ(DosWrite(1, "", 0, &n), 0u);
    // A closed handle's number is not handed out again at once.
    uint32_t again = 0;
    ASSERT_EQ(openFile(path, kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &again),
              0u);
    // If the number came back at once, code still holding the old handle would quietly act on the
    // new file instead of getting ERROR_INVALID_HANDLE.
    EXPECT_NE(again, r);
    EXPECT_NE(again, w);
    EXPECT_EQ(DosClose(again), 0u);
}

// The process's file-size limit (RLIMIT_FSIZE) makes a write or a size past it
// a failed call (112), never a process killed by SIGXFSZ, whether the signal
// keeps its default action or is ignored: a write stops at the limit with the
// count of what it wrote, and an open that would size a file past the limit
// leaves no file, or the existing file as it was.
TEST_F(HostFile, TheFileSizeLimitFailsTheCallAndKillsNothing) {
    for (const bool ignoreSignal : {false, true}) {
        const std::string tag = ignoreSignal ? "ignored" : "default";
        const std::string big = dir_.file("big-" + tag), small = dir_.file("small-" + tag);
        // Runs in a child because the signal setting and the limit apply to a whole process, and a
        // lowered hard limit cannot normally be raised again. Each step returns its own exit code,
        // so the value reported by reap names the step that failed.
        pid_t pid = spawn([&]() -> int {
            signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
            struct rlimit lim = {1000, 1000};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                return 2;
            const uint32_t rw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;
            uint32_t h = 0, a = 0, n = 77;
            if (DosOpen(big.c_str(), &h, &a, 5000, FILE_NORMAL, kCreateOnly, rw, nullptr) !=
                ERROR_DISK_FULL)
                return 10;
            if (openFile(small, kCreateOnly, rw, &h) != 0)
                return 11;
            const std::string bytes(1500, 'b');
            // The limit is 1000 bytes, so of the 1500 asked for 1000 are written and counted, and
            // the call still fails. The next write starts at the limit and can place nothing,
            // hence its count of 0.
            if (DosWrite(h, bytes.data(), 1500, &n) != ERROR_DISK_FULL || n != 1000)
                return 12;
            n = 77;
            if (DosWrite(h, bytes.data(), 10, &n) != ERROR_DISK_FULL || n != 0)
                return 13;
            if (DosClose(h) != 0)
                return 14;
            // A replace with a size of 2000 must fail before it truncates. The parent checks this
            // afterwards by finding the 1000 bytes still in the file.
            if (DosOpen(small.c_str(), &h, &a, 2000, FILE_NORMAL, kReplace, rw, nullptr) !=
                ERROR_DISK_FULL)
                return 15;
            return 0;
        });
        const int end = reap(pid);
        EXPECT_EQ(end, 0) << tag << ": " << vorntest::describeEnd(end);
        EXPECT_FALSE(vorntest::fileExists(big)) << tag;
        EXPECT_EQ(vorntest::readFile(small), std::string(1000, 'b')) << tag;
    }
}

TEST_F(HostFile, DeleteRefusesAFileHeldDenyingWrites) {
    const std::string path = dir_.file("f");
    const std::string other = dir_.file("g");
    // Deleting is treated like writing: only a holder that denies writes blocks it. Denying reads
    // does not, and the holder's own write access does not matter.
    struct Case {
        uint32_t mode;
        uint32_t expected;
    } cases[] = {
        {OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, NO_ERROR},
        {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREAD, NO_ERROR},
        {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, ERROR_SHARING_VIOLATION},
        {OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, ERROR_SHARING_VIOLATION},
    };
    for (const Case &c : cases) {
        vorntest::writeFile(path, "data");
        uint32_t h = 0;
        ASSERT_EQ(openFile(path, kOpenExisting, c.mode, &h), 0u);
        EXPECT_EQ(DosDelete(path.c_str()), c.expected) << c.mode;
        // The name is gone exactly when the delete succeeded, so a refused delete must leave it in
        // place.
        EXPECT_EQ(vorntest::fileExists(path), c.expected != NO_ERROR) << c.mode;
        if (c.expected == NO_ERROR) {
            char buf[4];
            uint32_t n = 0;
            EXPECT_EQ(DosRead(h, buf, 4, &n), 0u) << "the handle outlives the name";
            EXPECT_EQ(n, 4u);
        }
        EXPECT_EQ(DosClose(h), 0u);
        // Clears the name after a refused delete, so the next case starts afresh. After a
        // successful delete there is nothing left to remove.
        std::remove(path.c_str());

        // The same when another process holds it.
        vorntest::writeFile(other, "data");
        Signal opened, done;
        pid_t child = spawn([&] {
            uint32_t ch = 0;
            if (openFile(other, kOpenExisting, c.mode, &ch))
                return 1;
            opened.raise();
            done.wait();
            return DosClose(ch) == 0 ? 0 : 2;
        });
        opened.wait();
        EXPECT_EQ(DosDelete(other.c_str()), c.expected) << "other process, " << c.mode;
        done.raise();
        EXPECT_EQ(reap(child), 0);
        std::remove(other.c_str());
    }
    EXPECT_EQ(DosDelete(path.c_str()), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DosDelete(dir_.file("none/f").c_str()), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(DosDelete(dir_.path().c_str()), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(DosDelete(nullptr), uint32_t(ERROR_INVALID_PARAMETER));
}

// Sixteen processes create one name at the same moment: one creator.
// A symbolic link whose target does not exist, planted by another user in a
// sticky, world-writable directory: an open that may create refuses it and
// creates nothing; a create-only open finds the name taken; an open of an
// existing file finds no file.  A link to an existing file is followed.
TEST_F(HostFile, NoFileIsCreatedThroughALinkToNothing) {
    const uint32_t rw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;
    // The links lie in this shared directory and their targets outside it, in "sub" or nowhere, so
    // the checks can look at the link and the target separately.
    const std::string shared = dir_.file("shared");
    vorntest::makeSharedDirectory(shared);
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    vorntest::plantLink(dir_.file("sub/absolute"), shared + "/abs");
    // A relative target is resolved from the directory that holds the link, so from "shared" this
    // leads to sub/relative next to it.
    vorntest::plantLink("../sub/relative", shared + "/rel");
    vorntest::plantLink("none/target", shared + "/nodir");
    uint32_t h = 0, action = 0;
    EXPECT_EQ(openFile(shared + "/abs", kCreateOnly, rw, &h), uint32_t(ERROR_OPEN_FAILED));
    EXPECT_EQ(openFile(shared + "/abs", kOpenExisting, rw, &h), uint32_t(ERROR_FILE_NOT_FOUND));
    // The directory of this target is missing as well, yet the answer is about the link and not
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(openFile(shared + "/nodir", kOpenOrCreate, rw, &h), uint32_t(ERROR_LINK_DANGLING));
    const struct {
        const char *link, *target;
        uint32_t flags;
    } cases[] = {{"abs", "sub/absolute", kOpenOrCreate}, {"rel", "sub/relative", kReplace}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(openFile(shared + "/" + c.link, c.flags, rw, &h, &action),
                  uint32_t(ERROR_LINK_DANGLING));
        // Looks at the target and not the link: a creation that went through the link would appear
        // there.
        EXPECT_FALSE(vorntest::fileExists(dir_.file(c.target)));
        struct stat st;
        ASSERT_EQ(lstat((shared + "/" + c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
        // Once the target exists, the link leads to it.
        vorntest::writeFile(dir_.file(c.target), "old");
        ASSERT_EQ(openFile(shared + "/" + c.link, c.flags, rw, &h, &action), 0u);
        EXPECT_EQ(action, c.flags == kReplace ? FILE_TRUNCATED : FILE_EXISTED);
        // Also shows that the count pointer may be null. "data" is longer than "old", so both
        // cases end with the same first four bytes, whether the file was truncated or only opened.
        EXPECT_EQ(DosWrite(h, "data", 4, nullptr), 0u);
        EXPECT_EQ(DosClose(h), 0u);
        EXPECT_EQ(vorntest::readFile(dir_.file(c.target)).substr(0, 4), "data");
    }
}

TEST_F(HostFile, OneCreatorPerNameAcrossProcesses) {
    for (int round = 0; round < 20; ++round) {
        const std::string path = dir_.file("race" + std::to_string(round));
        Signal go;
        std::vector<pid_t> kids;
        for (int i = 0; i < 16; ++i)
            kids.push_back(spawn([&] {
                // All children are started first and wait here, so that their opens fall as close
                // together as possible instead of following the order of the forks.
                go.wait();
                uint32_t h = 0;
                const uint32_t rc = openFile(path, kCreateOnly,
                                             OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, &h);
                if (rc == 0) {
                    uint32_t n = 0;
                    DosWrite(h, "x", 1, &n);
                    return 0;
                }
                // The winner holds the file denying everything, but a loser must still be told
                // that the name is taken. A sharing violation would return 2, count in neither
                // total and fail the round.
                return rc == ERROR_OPEN_FAILED ? 1 : 2;
            }));
        for (int i = 0; i < 16; ++i)
            go.raise();
        int creators = 0, refused = 0;
        for (pid_t k : kids) {
            const int code = reap(k);
            creators += code == 0;
            refused += code == 1;
        }
        EXPECT_EQ(creators, 1) << "round " << round;
        EXPECT_EQ(refused, 15) << "round " << round;
        EXPECT_EQ(vorntest::readFile(path), "x");
    }
}

// Sixteen processes open one existing file denying everything, at once and
// holding on: exactly one gets it.
TEST_F(HostFile, OneHolderOfADenyAllOpenAcrossProcesses) {
    const std::string path = dir_.file("f");
    vorntest::writeFile(path, "");
    for (int round = 0; round < 20; ++round) {
        // "go" starts the children together, "tried" reports that each has made its attempt, and
        // "release" lets them exit. "tried" and "release" keep the winner's handle open until the
        // last child has tried.
        Signal go, tried, release;
        std::vector<pid_t> kids;
        for (int i = 0; i < 16; ++i)
            kids.push_back(spawn([&] {
                go.wait();
                uint32_t h = 0;
                const uint32_t rc = openFile(path, kOpenExisting,
                                             OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, &h);
                tried.raise();
                release.wait();
                return rc == 0 ? 0 : rc == ERROR_SHARING_VIOLATION ? 1 : 2;
            }));
        for (int i = 0; i < 16; ++i)
            go.raise();
        // All sixteen attempts must be over before the first release. If the winner left early, a
        // late child could open the file quite properly and the round would count two holders.
        for (int i = 0; i < 16; ++i)
            tried.wait();
        for (int i = 0; i < 16; ++i)
            release.raise();
        int holders = 0, refused = 0;
        for (pid_t k : kids) {
            const int code = reap(k);
            holders += code == 0;
            refused += code == 1;
        }
        EXPECT_EQ(holders, 1) << "round " << round;
        EXPECT_EQ(refused, 15) << "round " << round;
    }
}

// A new file is locked before its name appears: a prober that races the
// creator finds no file or a sharing violation, never a file it may open.
// The creator holds every file it made until the prober is done, so any open
// that succeeds is a fault.
TEST_F(HostFile, NewFileIsNeverOpenBeforeItsSharingHolds) {
    constexpr int kFiles = 400;
    auto name = [&](int i) { return dir_.file("fresh" + std::to_string(i)); };
    Signal ready, done;
    pid_t prober = spawn([&] {
        ready.raise();
        int verdict = 0;
        for (int i = 0; i < kFiles && verdict == 0; ++i) {
            uint32_t rc, h = 0;
            // Spins without a pause while the file is missing, so as to hit the moment when the
            // name appears. The first other answer decides: a violation moves on to the next file,
            // a success gives verdict 1 and any other code 2.
            do
                rc = openFile(name(i), kOpenExisting, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE,
                              &h);
            while (rc == ERROR_FILE_NOT_FOUND);
            if (rc != ERROR_SHARING_VIOLATION)
                verdict = rc == 0 ? 1 : 2;
        }
        done.raise();
        return verdict;
    });
    // The prober has to be running before the first file is made. Started late, it would find only
    // files that are already locked and the race would not take place.
    ready.wait();
    std::vector<uint32_t> held;
    for (int i = 0; i < kFiles; ++i) {
        uint32_t h = 0;
        ASSERT_EQ(
            openFile(name(i), kCreateOnly, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, &h),
            0u);
        // The handles are kept because closing one would end its denial, and the prober could then
        // open that file without any fault in the creation.
        held.push_back(h);
    }
    done.wait();
    EXPECT_EQ(reap(prober), 0) << "1: the prober opened a file held deny-all";
    for (uint32_t h : held)
        EXPECT_EQ(DosClose(h), 0u);
}

TEST_F(HostFile, InjectedFaultsFailTheCallAndHandOutNothing) {
    const std::string path = dir_.file("f");
    const uint32_t rw = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;
    uint32_t h = 0xDEADBEEF;
    HostTestFailCall("DosOpen", 1, ERROR_DISK_FULL, 0);
    EXPECT_EQ(openFile(path, kOpenOrCreate, rw, &h), uint32_t(ERROR_DISK_FULL));
    EXPECT_EQ(h, 0xDEADBEEFu);
    EXPECT_FALSE(vorntest::fileExists(path));
    // The same call now succeeds, so the injected fault was used up by one open. This handle
    // serves the rest of the test.
    ASSERT_EQ(openFile(path, kOpenOrCreate, rw, &h), 0u);
    for (const char *call : {"DosWrite", "DosRead", "DosClose", "DosDelete", "DosQueryCurrentDisk",
                             "DosQueryCurrentDir"}) {
        // Clears the call counts, so the count of 1 below belongs to this round alone. The open
        // handle has to survive the reset, as the DosClose at the end shows.
        HostTestReset();
        HostTestFailCall(call, 1, ERROR_INJECTED, 0);
        char buf[4] = {};
        uint32_t n = 0, drive = 0, len = sizeof buf;
        uint32_t rc = 0;
        if (!std::strcmp(call, "DosWrite"))
            rc = DosWrite(h, "x", 1, &n);
        else if (!std::strcmp(call, "DosRead"))
            rc = DosRead(h, buf, 1, &n);
        else if (!std::strcmp(call, "DosClose"))
            rc = DosClose(h);
        else if (!std::strcmp(call, "DosDelete"))
            rc = DosDelete(path.c_str());
        else if (!std::strcmp(call, "DosQueryCurrentDisk"))
            rc = DosQueryCurrentDisk(&drive, nullptr);
        else
            rc = DosQueryCurrentDir(0, buf, &len);
        EXPECT_EQ(rc, uint32_t(ERROR_INJECTED)) << call;
        EXPECT_EQ(HostTestCalls(call), 1u) << call;
    }
    // The failed DosDelete must have left the file in place, and the failed DosClose must have
    // left the handle open. That is why the close below can still succeed.
    EXPECT_TRUE(vorntest::fileExists(path));
    EXPECT_EQ(DosClose(h), 0u);
}

TEST(HostDrive, CurrentDiskIsC) {
    uint32_t drive = 0, map = 0;
    EXPECT_EQ(DosQueryCurrentDisk(&drive, &map), 0u);
    // Drives count from 1 for A, so C is 3, while the map counts bits from 0, so C is bit 2. R is
    // bit 17 in the same way.
    EXPECT_EQ(drive, 3u);
    EXPECT_TRUE(map & (1u << 2));
    setenv("VORNHOST_DRIVE_R", "/tmp", 1);
    // The variable was set after the first query, so the map has to be worked out anew on each
    // call for R to appear.
    EXPECT_EQ(DosQueryCurrentDisk(&drive, &map), 0u);
    EXPECT_TRUE(map & (1u << ('R' - 'A')));
    unsetenv("VORNHOST_DRIVE_R");
    EXPECT_EQ(DosQueryCurrentDisk(nullptr, &map), uint32_t(ERROR_INVALID_PARAMETER));
}

TEST(HostDrive, CurrentDirectoryLargeExactAndOneShort) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a b").c_str(), 0755), 0);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.file("a b").c_str()), 0);
    // The reported directory has no leading separator, so the first character is dropped: /tmp/x/a
    // b is expected as tmp\x\a b.
    std::string expected = dir.file("a b").substr(1);
    for (char &c : expected)
        if (c == '/')
            c = '\\';
    // Counts the terminating zero. If the text has 9 characters, exact is 10; a capacity of 9 then
    // leaves room for 8 characters and the zero, which is the substr(0, exact - 2) in the table.
    const uint32_t exact = uint32_t(expected.size() + 1);
    struct Case {
        uint32_t drive, capacity, rc;
        std::string text;
    } cases[] = {
        {0, 512, NO_ERROR, expected},                                         // large enough
        {3, exact, NO_ERROR, expected},                                       // exactly fitting
        {3, exact - 1, ERROR_BUFFER_OVERFLOW, expected.substr(0, exact - 2)}, // one short: cut
        {3, 1, ERROR_BUFFER_OVERFLOW, ""},
    };
    for (const Case &c : cases) {
        // One byte more than the call is told about. It must still be '#' afterwards, or the call
        // wrote past its capacity.
        std::vector<char> buf(c.capacity + 1, '#');
        uint32_t len = c.capacity;
        EXPECT_EQ(DosQueryCurrentDir(c.drive, buf.data(), &len), c.rc) << c.capacity;
        EXPECT_EQ(std::string(buf.data()), c.text) << c.capacity;
        EXPECT_EQ(buf[c.capacity], '#') << "written beyond the capacity " << c.capacity;
        // The length is rewritten on success and on overflow alike, always to the full size
        // needed, so a caller can allocate that much and call again.
        EXPECT_EQ(len, exact) << "the length needed";
    }
    ASSERT_EQ(chdir("/"), 0);
    // Filled beforehand, so an empty string afterwards means that the call wrote the terminator
    // itself.
    char buf[8] = "#######";
    uint32_t len = sizeof buf;
    EXPECT_EQ(DosQueryCurrentDir(0, buf, &len), 0u);
    EXPECT_STREQ(buf, "") << "the root is the empty directory";
    ASSERT_EQ(chdir(old), 0);

    setenv("VORNHOST_DRIVE_Q", dir.path().c_str(), 1);
    // The call overwrites the length, so it has to be set to the capacity again before each use.
    len = sizeof buf;
    // Drive 17 is Q. It exists only while its variable is set and reports its root, although the
    // working directory lies elsewhere. Without the variable the same number is an invalid drive,
    // as is 27, which is past Z.
    EXPECT_EQ(DosQueryCurrentDir(17, buf, &len), 0u);
    EXPECT_STREQ(buf, "");
    unsetenv("VORNHOST_DRIVE_Q");
    len = sizeof buf;
    EXPECT_EQ(DosQueryCurrentDir(17, buf, &len), uint32_t(ERROR_INVALID_DRIVE));
    EXPECT_EQ(DosQueryCurrentDir(27, buf, &len), uint32_t(ERROR_INVALID_DRIVE));
    EXPECT_EQ(DosQueryCurrentDir(0, buf, nullptr), uint32_t(ERROR_INVALID_PARAMETER));
}

} // namespace
