// SPDX-License-Identifier: MIT
// The host in a process that runs with descriptors 0, 1 and 2 closed: no
// file the host opens may take one of them, neither for as long as a handle
// lives (the process's next printf would land in it) nor for the moment of
// one call.  Each case runs in a child that closes the three, watches them
// from inside the host's system-call table, and reports through a pipe.
#include "child.h"

#include "test_support.h"
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vorntest::TempDir;

namespace {

// What stood on 0, 1 or 2 at any probe of this process: "fd -> target" lines.
std::string seen;

void probe() {
    for (int fd = 0; fd < 3; ++fd) {
        char link[32], target[512];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n < 0)
            continue;
        const std::string line =
            std::to_string(fd) + " -> " + std::string(target, size_t(n)) + "\n";
        if (seen.find(line) == std::string::npos)
            seen += line;
    }
}

// Probes placed in front of calls that the host makes on the descriptors it
// has just opened, so that one opened and closed within a call is seen too.
using FstatFn = int (*)(int, struct stat *);
using FsyncFn = int (*)(int);
using ReaddirFn = dirent *(*)(DIR *);
using PwriteFn = ssize_t (*)(int, const void *, size_t, off_t);
FstatFn realFstat;
FsyncFn realFsync;
ReaddirFn realReaddir;
PwriteFn realPwrite;
int probedFstat(int fd, struct stat *st) {
    probe();
    return realFstat(fd, st);
}
int probedFsync(int fd) {
    probe();
    return realFsync(fd);
}
dirent *probedReaddir(DIR *dir) {
    probe();
    return realReaddir(dir);
}
ssize_t probedPwrite(int fd, const void *buf, size_t n, off_t at) {
    probe();
    return realPwrite(fd, buf, n, at);
}

template <class Fn> Fn place(const char *call, Fn probe) {
    return reinterpret_cast<Fn>(HostTestReplaceSyscall(call, reinterpret_cast<void *>(probe)));
}

constexpr uint32_t kOpenOrCreate = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr uint32_t kReadWrite = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;

// Each use answers 0 when every call succeeded, else the number of the
// first that failed; whatever it opened stays open until the last probe,
// after which `leave` (when there is one) lets go what the child must not
// leave behind.
struct Case {
    const char *name;
    int (*use)(const std::string &dir);
    void (*leave)() = nullptr;
};

void *sharedObject = nullptr;

const Case kCases[] = {
    {"profile created, written and compacted",
     [](const std::string &dir) {
         const uint32_t anchor = WinInitialize(0);
         const uint32_t h = PrfOpenProfile(anchor, (dir + "/NEW.INI").c_str());
         if (!h)
             return 1;
         for (const char *value : {"first", "second"})
             if (!PrfWriteProfileData(h, "APP", "KEY", value, uint32_t(std::strlen(value))))
                 return 2;
         return HostCompactProfile(h) == 0 ? 0 : 3;
     }},
    {"profile checked",
     [](const std::string &dir) {
         HostProfileCheck report;
         return HostCheckProfile((dir + "/OLD.INI").c_str(), &report, sizeof report) == 0 ? 0 : 1;
     }},
    {"files created, found by another case and deleted",
     [](const std::string &dir) {
         uint32_t created = 0, found = 0, action = 0, written = 0;
         if (DosOpen((dir + "/NEW.TXT").c_str(), &created, &action, 0, FILE_NORMAL, kOpenOrCreate,
                     kReadWrite, nullptr))
             return 1;
         if (DosWrite(created, "bytes", 5, &written) || written != 5)
             return 2;
         // Named in another case than on disk: the directory is listed.
         if (DosOpen((dir + "/OLD.TXT").c_str(), &found, &action, 0, FILE_NORMAL, kOpenOrCreate,
                     kReadWrite, nullptr) ||
             action != FILE_EXISTED)
             return 3;
         return DosDelete((dir + "/gone.txt").c_str()) == 0 ? 0 : 4;
     }},
    {"shared memory",
     [](const std::string &) {
         if (DosAllocSharedMem(&sharedObject, nullptr, 4096,
                               PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE))
             return 1;
         static_cast<char *>(sharedObject)[0] = 1;
         return 0;
     },
     [] { DosFreeMem(sharedObject); }},
};

TEST(ClosedStandardStreams, NoHostDescriptorTakesZeroOneOrTwo) {
    const std::string arena = vorntest::useOwnArena();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            const uint32_t anchor = WinInitialize(0);
            const uint32_t h = PrfOpenProfile(anchor, dir.file("OLD.INI").c_str());
            ASSERT_NE(h, 0u);
            ASSERT_NE(PrfWriteProfileData(h, "APP", "KEY", "v", 1), 0u);
            ASSERT_NE(PrfCloseProfile(h), 0u);
            WinTerminate(anchor);
        }
        vorntest::writeFile(dir.file("old.txt"), "old");
        vorntest::writeFile(dir.file("gone.txt"), "gone");
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        const pid_t pid = vorntest::spawn([&]() -> int {
            ::close(report[0]);
            // The report's end stays far above what the host will open.
            const int out = fcntl(report[1], F_DUPFD_CLOEXEC, 100);
            if (out < 0)
                return 100;
            ::close(report[1]);
            for (int fd = 0; fd < 3; ++fd)
                ::close(fd);
            realFstat = place("fstat", probedFstat);
            realFsync = place("fsync", probedFsync);
            realReaddir = place("readdir", probedReaddir);
            realPwrite = place("pwrite", probedPwrite);
            const int rc = c.use(dir.path());
            probe(); // what the case still holds
            if (c.leave)
                c.leave();
            const bool sent = ::write(out, seen.data(), seen.size()) == ssize_t(seen.size());
            return sent ? rc : 101;
        });
        ::close(report[1]);
        std::string got;
        char buf[512];
        for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        ::close(report[0]);
        EXPECT_EQ(vorntest::reap(pid), 0) << "a host call failed";
        EXPECT_TRUE(got.empty()) << "on 0, 1 and 2 the host held:\n" << got;
    }
    EXPECT_FALSE(vorntest::arenaExists(arena)) << "the child left the arena behind";
}

} // namespace
