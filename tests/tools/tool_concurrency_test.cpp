// SPDX-License-Identifier: MIT
// The tool against other processes: reading a profile while another process
// writes it, concurrent first installs into one directory, and the reason
// an install gives when the profile cannot be created or opened (a loop of
// links, a full disk).
#include "lock_holder.h"
#include "process.h"
#include "run_tool.h"
#include "test_support.h"
#include <vorncd/host.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vorntest::describe;
using vorntest::LockHolder;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolRun;

namespace {

// A child process that keeps storing values of changing lengths, and adding
// and deleting keys, in `path` until it is killed.
pid_t startWriter(const std::string &path) {
    return vorntest::spawn([&] {
        const uint32_t anchor = WinInitialize(0);
        const uint32_t h = PrfOpenProfile(anchor, path.c_str());
        if (!h)
            return 1;
        std::string value;
        for (unsigned i = 0;; ++i) {
            value.assign(1 + (i * 37) % 3000, char('a' + i % 26));
            PrfWriteProfileData(h, "SONY    ", "CD-ROM CDU-561  ", value.data(),
                                uint32_t(value.size()));
            const std::string key = "key" + std::to_string(i % 500);
            PrfWriteProfileData(h, "GROWING", key.c_str(), value.data(), uint32_t(i % 40));
            const std::string old = "key" + std::to_string((i + 250) % 500);
            PrfWriteProfileData(h, "GROWING", old.c_str(), nullptr, 0);
        }
    });
}

// Kills the writer; answers how it ended (-SIGKILL while it still wrote).
int stopWriter(pid_t pid) {
    kill(pid, SIGKILL);
    return vorntest::reap(pid);
}

TEST(ToolConcurrency, ReadsSucceedWhileAnotherProcessWrites) {
    TempDir dir;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    const std::string p = dir.file("VORNCD.INI");
    const pid_t writer = startWriter(p);
    int failures = 0;
    std::string first;
    const std::vector<std::vector<std::string>> commands = {
        {"show", dir.path()},
        {"export", p},
        {"get", p, "SONY    ", "CD-ROM CDU-561  "},
        {"list", p, "GROWING"},
    };
    for (int round = 0; round < 30; ++round)
        for (const auto &args : commands) {
            const ToolRun r = runTool(args);
            if (r.status != 0) {
                ++failures;
                if (first.empty())
                    first = args[0] + ": " + describe(r);
            }
        }
    EXPECT_EQ(stopWriter(writer), -SIGKILL) << "the writer stopped by itself";
    EXPECT_EQ(failures, 0) << first;
}

// Concurrent first installs: exactly one of them created the profile, and
// only it wrote the stamp; the others merged into what it created.
TEST(ToolConcurrency, ConcurrentFirstInstallsReportTheTruth) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        constexpr int kInstalls = 12;
        std::vector<ToolRun> runs(kInstalls);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int i = 0; i < kInstalls; ++i)
            threads.emplace_back([&, i] {
                while (!go)
                    std::this_thread::yield();
                runs[i] = runTool({"install", dir.path()});
            });
        go = true;
        for (auto &t : threads)
            t.join();
        int created = 0, merged = 0;
        for (const ToolRun &r : runs) {
            ASSERT_EQ(r.status, 0) << describe(r);
            created += r.out.rfind("created ", 0) == 0;
            merged += r.out.rfind("merged into ", 0) == 0;
        }
        EXPECT_EQ(created, 1);
        EXPECT_EQ(merged, kInstalls - 1);
        // One stamp record in the file: the others did not write it again.
        const std::string bytes = vorntest::readFile(dir.file("VORNCD.INI"));
        size_t stamps = 0;
        for (size_t at = bytes.find("CD-TABLEVORN/2"); at != std::string::npos;
             at = bytes.find("CD-TABLEVORN/2", at + 1))
            ++stamps;
        EXPECT_EQ(stamps, 1u);
    }
}

// Count of `needle` in `text`.
size_t count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A lock that another process holds (a shared lock on the profile, as any
// reader may take; an flock on the directory install takes its turn on):
// --wait 0 fails at once, a bound fails after one line that names what the
// tool waits for, both with exit status 2 and a "busy" line, and nothing is
// written.
TEST(ToolWait, ALockHeldByAnotherProcess) {
    TempDir dir;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    const std::string p = dir.file("VORNCD.INI");
    struct Case {
        std::vector<std::string> args;
        LockHolder::Kind kind;
        std::string waitsFor;
    };
    const Case cases[] = {
        {{"set", p, "A", "k", "v"}, LockHolder::kSharedProfileLock, p},
        {{"get", p, "CD-TABLE", "VORN/2"}, LockHolder::kSharedProfileLock, p},
        {{"import", p}, LockHolder::kSharedProfileLock, p},
        {{"install", dir.path()}, LockHolder::kSharedProfileLock, p},
        {{"install", dir.path()}, LockHolder::kFlock, dir.path()},
    };
    const std::string fixture = vorntest::readFile(p);
    vorntest::writeFile(dir.file("export"), "#vorncd-export 1\n[\"A\"]\n\"k\" = \"v\"\n");
    for (const Case &c : cases)
        for (const char *wait : {"0", "1.2"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--wait", wait});
            SCOPED_TRACE(testing::PrintToString(args));
            vorntest::ToolOptions options;
            if (c.args[0] == "import")
                options.stdinPath = dir.file("export");
            LockHolder holder(c.kind == LockHolder::kFlock ? dir.path() : p, c.kind);
            const ToolRun r = runTool(args, options);
            EXPECT_EQ(r.status, 2) << describe(r);
            EXPECT_EQ(count(r.err, "busy"), 1u) << describe(r);
            EXPECT_EQ(count(r.err, "vorncd: waiting for " + c.waitsFor + ": "),
                      wait[0] == '0' ? 0u : 1u)
                << describe(r);
            EXPECT_EQ(count(r.err, "\n"), wait[0] == '0' ? 1u : 2u) << describe(r);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(vorntest::readFile(p), fixture);
        }
}

// With nobody holding a lock, --wait 0 waits for nothing and every command
// goes through: the bound is only for a lock that is held.
TEST(ToolWait, ABoundOfZeroOnAFreeProfile) {
    TempDir dir;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    const std::string p = dir.file("VORNCD.INI");
    const std::vector<std::vector<std::string>> commands = {
        {"set", p, "A", "k", "v"},
        {"get", p, "A", "k"},
        {"list", p},
        {"show", dir.path()},
        {"export", p},
        {"delete", p, "A"},
        {"compact", p},
        {"install", dir.path()},
    };
    for (const auto &command : commands) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--wait", "0"});
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(args) << ": " << describe(r);
        EXPECT_EQ(r.err, "") << testing::PrintToString(args);
    }
}

TEST(ToolInstallReason, ALoopOfLinksAtTheProfile) {
    TempDir dir;
    ASSERT_EQ(symlink("VORNCD.INI", dir.file("VORNCD.INI").c_str()), 0);
    const ToolRun r = runTool({"install", dir.path()});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("VORNCD.INI: " + std::string(HostResultText(ERROR_LINK_LOOP))),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

// A 64 KiB tmpfs filled up: the install says there is no space, and the
// next one after space was freed completes.
TEST(ToolInstallReason, AFullDisk) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    if (mount("vorntest", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    // Fill every block.
    const std::string filler = mnt + "/filler";
    {
        FILE *f = fopen(filler.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
    }
    ToolRun r = runTool({"install", mnt});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find(HostResultText(ERROR_DISK_FULL)), std::string::npos) << describe(r);
    unlink(filler.c_str());
    r = runTool({"install", mnt});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(runTool({"check", mnt}).status, 0);
}

// The profile is a link to nothing, into a directory that cannot be written
// (a read-only mount): the directory checked is writable, the profile is not
// created through the link, and the install says why.
TEST(ToolInstallReason, AProfileThatCannotBeCreated) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a read-only file system needs root";
    TempDir dir;
    const std::string ro = dir.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    if (mount("vorntest", ro.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{ro};
    ASSERT_EQ(symlink((ro + "/VORNCD.INI").c_str(), dir.file("VORNCD.INI").c_str()), 0);
    const ToolRun r = runTool({"install", dir.path()});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(
        r.err.find("could not be created: " + std::string(HostResultText(ERROR_LINK_DANGLING))),
        std::string::npos)
        << describe(r);
}

} // namespace
