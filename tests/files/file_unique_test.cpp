// SPDX-License-Identifier: MIT
// FileCreateUnique in real temporary directories: the path shapes, the
// numbering, the bounds of the buffer, the prefix and the path, the host's
// codes, the sharing of the new file, and many processes at once.
#include "code_page.h"
#include "process.h"
#include "test_support.h"
#include <vorncd/files.h>
#include <vorncd/host.h>
#include <vorncd/host_control.h>
#include <vorncd/str.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vorntest::TempDir;

namespace {

constexpr char kSentinel = '#';
constexpr uint32_t kHandleSentinel = 0xDEADBEEF;

std::string backslashed(std::string s) {
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// A caller's buffer: the path, then sentinel up to the capacity and beyond.
struct Buffer {
    std::vector<char> bytes;
    explicit Buffer(const std::string &path, size_t capacity = 512)
        : bytes(capacity + 16, kSentinel) {
        std::memcpy(bytes.data(), path.c_str(), path.size() + 1);
    }
    char *data() { return bytes.data(); }
    std::string text() const {
        return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
    }
};

class FileCreateUniqueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        files_ = HostTestOutstanding(HOST_KIND_FILE);
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        host_ = "C:" + backslashed(dir_.path());
    }
    void TearDown() override {
        for (uint32_t h : handles_)
            EXPECT_EQ(DosClose(h), 0u);
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_FILE), files_);
        EXPECT_EQ(chdir(cwd_), 0);
        unsetenv("VORNHOST_DRIVE_T");
        HostTestReset();
    }
    // Runs FileCreateUnique on `buffer` with `capacity`; keeps a handle it gives.
    uint32_t create(Buffer &buffer, uint32_t capacity, uint32_t *length = nullptr) {
        uint32_t len = capacity, h = kHandleSentinel;
        const uint32_t rc = FileCreateUnique(buffer.data(), &len, &h);
        if (rc == 0) {
            handles_.push_back(h);
        } else {
            EXPECT_EQ(len, capacity) << "the length changed on failure";
        }
        if (length)
            *length = len;
        handle_ = h;
        return rc;
    }
    void makeNumbered(const std::string &dir, uint32_t upTo) {
        for (uint32_t i = 1; i <= upTo; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%08u.%03u", i / 1000, i % 1000);
            vorntest::writeFile(dir + "/" + name, "");
        }
    }
    TempDir dir_;
    std::string host_;
    std::vector<uint32_t> handles_;
    uint32_t handle_ = 0;
    uint32_t files_ = 0;
    char cwd_[4096];
};

struct ShapeCase {
    const char *label;
    const char *suffix;   // after the temporary directory's host path, or the path itself
    bool relative;        // run in the temporary directory, `suffix` is the whole path
    const char *expected; // the full path's text after the same prefix
    const char *where;    // the new file, relative to the temporary directory
};

TEST_F(FileCreateUniqueTest, PathShapesMappedOntoATemporaryDirectory) {
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    const ShapeCase cases[] = {
        {"absolute_no_separator", "", false, "\\00000000.001", "00000000.001"},
        {"absolute_backslash", "\\", false, "\\00000000.002", "00000000.002"},
        {"absolute_slash", "/", false, "/00000000.003", "00000000.003"},
        {"absolute_subdirectory_mixed", "\\SUB/", false, "\\SUB/00000000.001", "sub/00000000.001"},
        {"relative", "sub", true, "C:sub\\00000000.002", "sub/00000000.002"},
        {"relative_slash", "sub/", true, "C:sub/00000000.003", "sub/00000000.003"},
        {"relative_with_drive", "C:sub", true, "C:sub\\00000000.004", "sub/00000000.004"},
        {"relative_lower_case_drive", "c:SUB\\", true, "c:SUB\\00000000.005", "sub/00000000.005"},
        {"dot_relative", ".\\sub\\", true, "C:.\\sub\\00000000.006", "sub/00000000.006"},
    };
    for (const ShapeCase &c : cases) {
        const std::string path = c.relative ? c.suffix : host_ + c.suffix;
        const std::string full = c.relative ? c.expected : host_ + c.expected;
        Buffer b(path, 64 + path.size());
        uint32_t length = 0;
        ASSERT_EQ(create(b, uint32_t(64 + path.size()), &length), 0u) << c.label;
        EXPECT_EQ(b.text(), full) << c.label;
        EXPECT_EQ(length, full.size()) << c.label;
        EXPECT_EQ(b.bytes[full.size() + 1], kSentinel)
            << c.label << ": written past the terminator";
        EXPECT_TRUE(vorntest::fileExists(dir_.file(c.where))) << c.label;
        EXPECT_NE(handle_, 0u);
    }
}

// Drive roots and the empty path, on a mapped drive so that nothing is made
// in the real root directory.
TEST_F(FileCreateUniqueTest, DriveRootShapesOnAMappedDrive) {
    setenv("VORNHOST_DRIVE_T", dir_.path().c_str(), 1);
    const struct {
        const char *path, *full;
    } cases[] = {
        {"T:", "T:\\00000000.001"},
        {"T:\\", "T:\\00000000.002"},
        {"t:/", "t:/00000000.003"},
    };
    for (const auto &c : cases) {
        Buffer b(c.path);
        uint32_t length = 0;
        ASSERT_EQ(create(b, 64, &length), 0u) << c.path;
        EXPECT_EQ(b.text(), c.full);
        EXPECT_EQ(length, std::strlen(c.full));
    }
    EXPECT_TRUE(vorntest::fileExists(dir_.file("00000000.003")));

    // Without a drive the current drive is C:; the host is stopped at its open
    // so that nothing is made in the root, and the path tried is the one
    // that the buffer shows.
    for (const char *path : {"", "\\", "C:"}) {
        HostTestReset();
        HostTestFailCall("DosOpen", 1, ERROR_WRITE_FAULT, 0);
        Buffer b(path);
        EXPECT_EQ(create(b, 64), uint32_t(ERROR_WRITE_FAULT)) << path;
        EXPECT_EQ(b.text(), std::string(path) + (*path && path[1] != ':' ? "" : "\\")) << path;
        EXPECT_EQ(HostTestCalls("DosOpen"), 1u) << path;
    }
}

// The final copy, Wine style: a buffer large enough, exactly fitting, one
// byte short; and the capacities refused before anything happens.
TEST_F(FileCreateUniqueTest, BufferLargeEnoughExactlyFittingAndOneShort) {
    const std::string path = host_ + "\\";
    const std::string full = path + "00000000.00";
    const uint32_t L = uint32_t(full.size() + 1);
    const struct {
        uint32_t capacity;
        bool terminated;
    } cases[] = {{L + 1, true}, {L, false}, {L - 1, false}};
    int number = 0;
    for (const auto &c : cases) {
        Buffer b(path);
        uint32_t length = 0;
        ASSERT_EQ(create(b, c.capacity, &length), 0u) << c.capacity;
        const std::string expected = full + char('1' + number++);
        EXPECT_EQ(length, L) << c.capacity;
        const uint32_t stored = c.capacity < L ? c.capacity : L;
        EXPECT_EQ(std::string(b.data(), stored), expected.substr(0, stored)) << c.capacity;
        if (c.terminated) {
            EXPECT_EQ(b.bytes[L], '\0') << c.capacity;
        } else {
            EXPECT_EQ(b.bytes[stored], kSentinel) << "no terminator, capacity " << c.capacity;
        }
        EXPECT_TRUE(vorntest::fileExists(dir_.file(expected.substr(expected.size() - 12))));
    }

    const struct {
        std::string path;
        uint32_t capacity;
    } refused[] = {
        {path, uint32_t(path.size())},       // capacity equal to the length
        {host_, uint32_t(host_.size() + 1)}, // no room for the separator
        {host_, uint32_t(host_.size())},
        {"", 0},
    };
    for (const auto &r : refused) {
        HostTestReset();
        Buffer b(r.path);
        const std::vector<char> before = b.bytes;
        EXPECT_EQ(create(b, r.capacity), 1u) << r.path << " / " << r.capacity;
        EXPECT_EQ(b.bytes, before) << "the buffer changed";
        EXPECT_EQ(handle_, 0u) << "the handle is set to 0 once the arguments are accepted";
        EXPECT_EQ(HostTestCalls("DosOpen"), 0u);
    }
    // The separator fits with one byte to spare: accepted.
    Buffer b(host_);
    uint32_t length = 0;
    EXPECT_EQ(create(b, uint32_t(host_.size() + 2), &length), 0u);
    EXPECT_EQ(std::string(b.data(), host_.size() + 2), host_ + "\\0");
}

// A capacity below 3 sets no bound on the directory: the file is made and
// the buffer holds the cut path without terminator.
TEST_F(FileCreateUniqueTest, CapacityBelowThreeSetsNoBound) {
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    Buffer b("\\", 2);
    // "\" is C:'s root: stop at the open, which shows the path was tried.
    HostTestFailCall("DosOpen", 1, ERROR_WRITE_FAULT, 0);
    EXPECT_EQ(create(b, 2), uint32_t(ERROR_WRITE_FAULT));
    EXPECT_EQ(HostTestCalls("DosOpen"), 1u);

    // On a mapped drive the file is made: the buffer holds the first 4
    // bytes of the full path, without terminator, and the length tells.
    setenv("VORNHOST_DRIVE_T", dir_.path().c_str(), 1);
    Buffer t("T:\\", 4);
    uint32_t length = 0;
    ASSERT_EQ(create(t, 4, &length), 0u);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(std::string(t.data(), 5), std::string("T:\\0") + kSentinel);
    EXPECT_TRUE(vorntest::fileExists(dir_.file("00000000.001")));
}

// Where the capacity would cut the directory (at most capacity - 3 bytes of
// it after the drive), the call is refused: a shortened directory names
// another place ("sub\" with capacity 5 would make "C:su00000000.001").
TEST_F(FileCreateUniqueTest, ADirectoryTheCapacityWouldCutIsRefused) {
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    for (uint32_t capacity : {5u, 6u}) {
        HostTestReset();
        Buffer b("sub\\");
        EXPECT_EQ(create(b, capacity), 1u) << capacity;
        EXPECT_EQ(HostTestCalls("DosOpen"), 0u);
        EXPECT_EQ(b.text(), "sub\\");
    }
    EXPECT_FALSE(vorntest::fileExists(dir_.file("su00000000.001")));
    EXPECT_FALSE(vorntest::fileExists(dir_.file("s00000000.001")));
    // capacity - 3 = 4 takes the whole directory.
    Buffer b("sub\\");
    uint32_t length = 0;
    ASSERT_EQ(create(b, 7, &length), 0u);
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(std::string(b.data(), 7), "C:sub\\0");
    EXPECT_TRUE(vorntest::fileExists(dir_.file("sub/00000000.001")));
}

TEST_F(FileCreateUniqueTest, NumberingTakesTheFirstFreeName) {
    const struct {
        uint32_t present;
        const char *next;
    } cases[] = {{0, "00000000.001"}, {9, "00000000.010"}, {999, "00000001.000"}};
    for (const auto &c : cases) {
        TempDir d;
        makeNumbered(d.path(), c.present);
        HostTestReset();
        Buffer b("C:" + backslashed(d.path()));
        ASSERT_EQ(create(b, 512), 0u) << c.present;
        EXPECT_EQ(b.text(), "C:" + backslashed(d.path()) + "\\" + c.next);
        EXPECT_EQ(HostTestCalls("DosOpen"), c.present + 1) << "one open per number tried";
        EXPECT_TRUE(vorntest::fileExists(d.path() + "/" + c.next));
        EXPECT_EQ(DosClose(handles_.back()), 0u);
        handles_.pop_back();
    }
    // Ten calls in a row in one directory: 001 to 010, the tenth after ten opens.
    for (int i = 1; i <= 10; ++i) {
        HostTestReset();
        Buffer b(host_);
        ASSERT_EQ(create(b, 512), 0u);
        char name[16];
        std::snprintf(name, sizeof name, "00000000.%03d", i);
        EXPECT_EQ(b.text(), host_ + "\\" + name);
        EXPECT_EQ(HostTestCalls("DosOpen"), uint32_t(i));
    }
    // A gap is filled first.
    ASSERT_EQ(unlink(dir_.file("00000000.004").c_str()), 0);
    Buffer b(host_);
    ASSERT_EQ(create(b, 512), 0u);
    EXPECT_EQ(b.text(), host_ + "\\00000000.004");
}

// Names planted by another user in a sticky, world-writable directory as
// links to nothing are taken names: the call creates the next free one, and
// nothing where the links point.
TEST_F(FileCreateUniqueTest, ALinkToNothingIsATakenNameAndNoFileIsMadeThroughIt) {
    const std::string shared = dir_.file("shared");
    vorntest::makeSharedDirectory(shared);
    vorntest::plantLink(dir_.file("victim.001"), shared + "/00000000.001");
    vorntest::plantLink("../victim.002", shared + "/00000000.002");
    Buffer b("C:" + backslashed(shared));
    ASSERT_EQ(create(b, 512), 0u);
    EXPECT_EQ(b.text(), "C:" + backslashed(shared) + "\\00000000.003");
    EXPECT_FALSE(vorntest::fileExists(dir_.file("victim.001")));
    EXPECT_FALSE(vorntest::fileExists(dir_.file("victim.002")));
}

TEST_F(FileCreateUniqueTest, EveryNameTakenGives110After999999Opens) {
    HostTestFailCall("DosOpen", 1, ERROR_OPEN_FAILED, 1);
    Buffer b(host_);
    EXPECT_EQ(create(b, 512), uint32_t(ERROR_OPEN_FAILED));
    EXPECT_EQ(HostTestCalls("DosOpen"), 999999u);
    EXPECT_EQ(b.text(), host_ + "\\") << "the appended separator stays";
}

TEST_F(FileCreateUniqueTest, AnotherHostCodeEndsTheSearchAtOnce) {
    Buffer missing(host_ + "\\none\\deeper");
    EXPECT_EQ(create(missing, 512), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(HostTestCalls("DosOpen"), 1u);
    EXPECT_EQ(missing.text(), host_ + "\\none\\deeper\\");

    HostTestReset();
    Buffer drive("Q:\\X");
    EXPECT_EQ(create(drive, 512), uint32_t(ERROR_INVALID_DRIVE));
    EXPECT_EQ(HostTestCalls("DosOpen"), 1u);

    // The third number fails for another reason: the search stops there.
    HostTestReset();
    HostTestFailCall("DosOpen", 3, ERROR_DISK_FULL, 0);
    makeNumbered(dir_.path(), 2);
    Buffer b(host_);
    EXPECT_EQ(create(b, 512), uint32_t(ERROR_DISK_FULL));
    EXPECT_EQ(HostTestCalls("DosOpen"), 3u);
    EXPECT_FALSE(vorntest::fileExists(dir_.file("00000000.003")));
}

// Prefix (drive and directory) lengths around the bound: 247 leaves room
// for the name and the terminator in the 260-byte full path; 248 to 251 do
// not and are refused without an open.
// Every system call of a creation in a directory where three names are
// taken, failed in turn (whole with EIO, and a disk that fills): the call
// either gives a handle to a new empty file under the first free name, or
// answers a host code and leaves the directory as it was, with no handle
// kept either way but the one it gave.
TEST_F(FileCreateUniqueTest, EverySystemCallFailedInTurnEndsDefined) {
    const vorntest::SyscallFault faults[] = {{nullptr, EIO, 0}, {nullptr, ENOSPC, 0}};
    for (const vorntest::SyscallFault &fault : faults) {
        std::unique_ptr<TempDir> dir;
        uint32_t rc = 0;
        std::string failedCall, text;
        const uint32_t faulted = vorntest::forEachSyscallFault(
            [&](uint32_t n) {
                HostTestReset();
                dir = std::make_unique<TempDir>();
                makeNumbered(dir->path(), 3);
                HostTestFailSyscall(fault.call, n, fault.err, fault.flags);
                Buffer b("C:" + backslashed(dir->path()));
                rc = create(b, 512);
                text = b.text();
                char name[32];
                HostTestLastSyscall(name, sizeof name);
                failedCall = name;
            },
            [&](uint32_t n, bool injected) {
                const std::string run = std::string(fault.err == EIO ? "EIO" : "ENOSPC") + " run " +
                                        std::to_string(n) + " (" +
                                        (injected ? failedCall : "no fault") + ")";
                std::set<std::string> names;
                for (const auto &e : std::filesystem::directory_iterator(dir->path()))
                    names.insert(e.path().filename().string());
                std::set<std::string> before = {"00000000.001", "00000000.002", "00000000.003"};
                if (rc == 0) {
                    EXPECT_EQ(text, "C:" + backslashed(dir->path()) + "\\00000000.004") << run;
                    before.insert("00000000.004");
                    EXPECT_EQ(names, before) << run;
                    struct stat st {};
                    EXPECT_EQ(stat((dir->path() + "/00000000.004").c_str(), &st), 0) << run;
                    EXPECT_EQ(st.st_size, 0) << run;
                    EXPECT_EQ(DosClose(handles_.back()), 0u) << run;
                    handles_.pop_back();
                } else {
                    EXPECT_TRUE(injected) << run;
                    EXPECT_NE(rc, uint32_t(ERROR_OPEN_FAILED))
                        << run << ": a free name taken for used";
                    EXPECT_EQ(names, before) << run << ": a failed creation left a file";
                }
                EXPECT_EQ(HostTestOutstanding(HOST_KIND_FILE), files_) << run;
                if (!injected) {
                    EXPECT_EQ(rc, 0u) << run;
                }
            },
            fault);
        dir.reset();
        EXPECT_GT(faulted, 5u) << (fault.err == EIO ? "EIO" : "ENOSPC") << ": runs with a fault";
    }
}

TEST_F(FileCreateUniqueTest, PrefixOf247IsTakenAndLongerOnesAreRefused) {
    const size_t base = host_.size() + 1; // "C:<dir>\"
    if (base + 2 > 240)
        GTEST_SKIP() << "temporary directory too long: " << dir_.path();
    const struct {
        size_t prefix;
        uint32_t expected;
    } cases[] = {{246, 0}, {247, 0}, {248, 1}, {249, 1}, {250, 1}, {251, 1}};
    for (const auto &c : cases) {
        const std::string sub = std::string(c.prefix - base - 1, 'p');
        ASSERT_EQ(mkdir(dir_.file(sub).c_str(), 0755), 0);
        const std::string path = host_ + "\\" + sub + "\\";
        ASSERT_EQ(path.size(), c.prefix);
        HostTestReset();
        Buffer b(path);
        uint32_t length = 0;
        EXPECT_EQ(create(b, 512, &length), c.expected) << c.prefix;
        if (c.expected == 0) {
            EXPECT_EQ(length, c.prefix + 12) << c.prefix;
            EXPECT_EQ(b.text(), path + "00000000.001");
            EXPECT_TRUE(vorntest::fileExists(dir_.file(sub + "/00000000.001")));
        } else {
            EXPECT_EQ(HostTestCalls("DosOpen"), 0u) << c.prefix;
            EXPECT_EQ(b.text(), path);
        }
    }
    // The separator is appended before the prefix is judged, and stays.
    const std::string sub = std::string(251 - base - 1, 'q');
    ASSERT_EQ(mkdir(dir_.file(sub).c_str(), 0755), 0);
    Buffer b(host_ + "\\" + sub);
    EXPECT_EQ(create(b, 512), 1u);
    EXPECT_EQ(b.text(), host_ + "\\" + sub + "\\");
}

// A path of 260 bytes or more is refused before anything: the split would
// see only its first 259 bytes and could find an ancestor of the directory.
TEST_F(FileCreateUniqueTest, PathsOf260BytesOrMoreAreRefused) {
    const std::string path300 = host_ + "\\" + std::string(300 - host_.size() - 1, 'x');
    const std::string path259 = host_ + "\\" + std::string(259 - host_.size() - 1, 'x');
    const std::string path260 = path259 + "\\";
    for (const std::string &p : {path300, path259, path260}) {
        HostTestReset();
        Buffer b(p);
        const std::vector<char> before = b.bytes;
        EXPECT_EQ(create(b, 512), 1u) << p.size();
        EXPECT_EQ(b.bytes, before) << p.size();
        EXPECT_EQ(HostTestCalls("DosOpen"), 0u);
    }
}

TEST_F(FileCreateUniqueTest, NullArgumentsAndMisshapenDrives) {
    char path[64] = "C:\\";
    uint32_t length = sizeof path, h = kHandleSentinel;
    EXPECT_EQ(FileCreateUnique(nullptr, &length, &h), 1u);
    EXPECT_EQ(FileCreateUnique(path, nullptr, &h), 1u);
    EXPECT_EQ(h, kHandleSentinel) << "the handle is not touched for a null argument";
    EXPECT_EQ(FileCreateUnique(path, &length, nullptr), 1u);
    EXPECT_EQ(length, sizeof path);
    EXPECT_STREQ(path, "C:\\");

    // A drive field other than a letter and ':' would put the directory
    // somewhere else than named.
    for (const char *bad : {":X", "ABCD:X\\", "::"}) {
        HostTestReset();
        Buffer b(bad);
        EXPECT_EQ(create(b, 64), 1u) << bad;
        EXPECT_EQ(HostTestCalls("DosOpen"), 0u) << bad;
    }
}

TEST_F(FileCreateUniqueTest, TheNewFileDeniesEveryOtherOpen) {
    Buffer b(host_);
    ASSERT_EQ(create(b, 512), 0u);
    const std::string name = b.text();
    uint32_t other = 0, action = 0;
    for (uint32_t mode :
         {OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE,
          OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE})
        EXPECT_EQ(
            DosOpen(name.c_str(), &other, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, mode, nullptr),
            uint32_t(ERROR_SHARING_VIOLATION))
            << mode;
    const pid_t child = vorntest::spawn([&] {
        uint32_t h = 0, a = 0;
        return DosOpen(name.c_str(), &h, &a, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                       OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE,
                       nullptr) == ERROR_SHARING_VIOLATION
                   ? 0
                   : 1;
    });
    EXPECT_EQ(vorntest::reap(child), 0) << "another process opened it";
    // The handle reads and writes; the file is empty and new.
    uint32_t n = 0;
    EXPECT_EQ(DosWrite(handle_, "abc", 3, &n), 0u);
    EXPECT_EQ(vorntest::readFile(dir_.file("00000000.001")), "abc");
}

TEST_F(FileCreateUniqueTest, SixteenProcessesEachGetANameOfTheirOwn) {
    constexpr int kProcesses = 16, kEach = 25;
    int results[2], go[2];
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcesses; ++p) {
        kids.push_back(vorntest::spawn([&] {
            close(results[0]);
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) // the parent's close starts everybody
                return 3;
            for (int i = 0; i < kEach; ++i) {
                char path[300];
                std::snprintf(path, sizeof path, "%s", host_.c_str());
                uint32_t length = sizeof path, h = 0;
                if (FileCreateUnique(path, &length, &h) != 0)
                    return 1;
                char line[320];
                const int n = std::snprintf(line, sizeof line, "%s\n", path);
                if (write(results[1], line, size_t(n)) != n)
                    return 2;
                // The handles stay open until the process ends.
            }
            return 0;
        }));
    }
    close(results[1]);
    close(go[0]);
    close(go[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;)
        all.append(buf, size_t(n));
    close(results[0]);
    for (pid_t k : kids) {
        const int end = vorntest::reap(k);
        EXPECT_EQ(end, 0) << vorntest::describeEnd(end);
    }
    std::set<std::string> names;
    size_t lines = 0;
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1, ++lines)
        names.insert(all.substr(at, nl - at));
    EXPECT_EQ(lines, size_t(kProcesses * kEach));
    EXPECT_EQ(names.size(), lines) << "two processes got the same name";
    // Nobody skips a free number, so the names are exactly the first 400.
    for (uint32_t i = 1; i <= kProcesses * kEach; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%08u.%03u", i / 1000, i % 1000);
        EXPECT_TRUE(names.count(host_ + "\\" + name)) << name;
        EXPECT_TRUE(vorntest::fileExists(dir_.file(name))) << name;
    }
}

// Under code page 932 the last byte '\' of 0x95 0x5C is no separator: none is
// appended, and the file goes where the split puts the directory.
class FileCreateUniqueDoubleByte : public FileCreateUniqueTest {
  protected:
    void SetUp() override {
        FileCreateUniqueTest::SetUp();
        ASSERT_TRUE(vorntest::enterCodePage932());
    }
    void TearDown() override {
        vorntest::leaveCodePage932();
        FileCreateUniqueTest::TearDown();
    }
};

TEST_F(FileCreateUniqueDoubleByte, ATrailBackslashIsNoSeparator) {
    Buffer b(host_ + "\\\x95\\");
    uint32_t length = 0;
    ASSERT_EQ(create(b, 512, &length), 0u);
    EXPECT_EQ(b.text(), host_ + "\\00000000.001");
    EXPECT_TRUE(vorntest::fileExists(dir_.file("00000000.001")));
}

TEST_F(FileCreateUniqueDoubleByte, NoSeparatorAfterTheDriveTakesItsCurrentDirectory) {
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    const std::string expected = "C:\\" + backslashed(dir_.path().substr(1)) + "\\00000000.001";
    for (const char *path : {"C:\x95\\", "\x95\\", "c:\x95\\"}) {
        Buffer b(path);
        uint32_t length = 0;
        ASSERT_EQ(create(b, 512, &length), 0u) << path;
        EXPECT_EQ(b.text().substr(0, 3), std::string(path[1] == ':' ? path : "C:", 2) + "\\");
        EXPECT_EQ(b.text().substr(3), expected.substr(3)) << path;
        EXPECT_EQ(length, expected.size());
        EXPECT_TRUE(vorntest::fileExists(dir_.file("00000000.001")));
        EXPECT_EQ(DosClose(handles_.back()), 0u);
        handles_.pop_back();
        ASSERT_EQ(unlink(dir_.file("00000000.001").c_str()), 0);
    }
}

TEST_F(FileCreateUniqueDoubleByte, APathOf260BytesIsRefusedNotSplitShort) {
    // A short directory and then double-byte characters up to 260 bytes: the
    // split would see 259 bytes and make the file in the directory itself.
    std::string path = host_ + "\\";
    while (path.size() < 260)
        path += "\x95\\";
    path.resize(260);
    Buffer b(path);
    EXPECT_EQ(create(b, 512), 1u);
    EXPECT_EQ(HostTestCalls("DosOpen"), 0u);
    EXPECT_FALSE(vorntest::fileExists(dir_.file("00000000.001")));
}

} // namespace
