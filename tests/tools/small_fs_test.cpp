// SPDX-License-Identifier: MIT
// A real small file system: a 64 KiB tmpfs, mounted for the test when it
// runs as root and may mount, filled to its last page by profile writes and
// by `vorncd install`.  A write that does not fit answers 0 with "disk full",
// every acknowledged write stays intact, the profile opens afterwards, and
// the next install after space is freed completes.  Without the right to
// mount, the tests say why they skip.
#include "run_tool.h"
#include "test_support.h"

#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolRun;

namespace {

// A 64 KiB tmpfs on a fresh directory, unmounted when the object goes.
class SmallFileSystem {
  public:
    SmallFileSystem() {
        if (geteuid() != 0) {
            reason_ = "not running as root, so no file system can be mounted";
            return;
        }
        if (mount("vorncd-small", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  "size=64k,mode=0755") != 0) {
            reason_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_ && umount2(dir_.path().c_str(), 0) != 0)
            umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &reason() const { return reason_; }
    std::string file(const std::string &name) const { return dir_.file(name); }
    const std::string &path() const { return dir_.path(); }
    uint64_t freeBytes() const {
        struct statvfs vfs {};
        statvfs(dir_.path().c_str(), &vfs);
        return uint64_t(vfs.f_bavail) * vfs.f_frsize;
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string reason_;
};

using Values = std::map<std::string, std::string>;

// Every key of application APP at `path`, read with a fresh handle.
bool readBack(const std::string &path, Values &out) {
    out.clear();
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    bool ok = h != 0;
    uint32_t size = 0;
    if (ok && PrfQueryProfileSize(h, "APP", nullptr, &size)) {
        std::string keys(size, '\0');
        ok = PrfQueryProfileData(h, "APP", nullptr, keys.data(), &size) != 0;
        for (size_t k = 0; ok && k < keys.size() && keys[k]; k = keys.find('\0', k) + 1) {
            const std::string key = keys.c_str() + k;
            uint32_t vs = 0;
            ok = PrfQueryProfileSize(h, "APP", key.c_str(), &vs) != 0;
            std::string value(vs, '\0');
            ok = ok && PrfQueryProfileData(h, "APP", key.c_str(), value.data(), &vs);
            out[key] = value;
        }
    }
    if (h)
        ok = PrfCloseProfile(h) && ok;
    WinTerminate(anchor);
    return ok;
}

TEST(SmallFileSystem, ProfileWritesFillItAndEveryAcknowledgedWriteStays) {
    SmallFileSystem fs;
    if (!fs.mounted())
        GTEST_SKIP() << fs.reason();
    const std::string path = fs.file("FULL.INI");
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    Values acknowledged;
    int refused = 0;
    // Values of shrinking size until not even one byte more fits: the disk
    // is full to its last page.
    int serial = 0;
    for (size_t length : {4000, 1000, 100, 10, 1}) {
        for (;;) {
            const std::string key = "K" + std::to_string(serial++);
            const std::string value(length, char('a' + serial % 26));
            if (PrfWriteProfileData(h, "APP", key.c_str(), value.data(), uint32_t(length))) {
                acknowledged[key] = value;
                continue;
            }
            EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_DISK_FULL)) << key;
            ++refused;
            break;
        }
    }
    EXPECT_EQ(refused, 5);
    EXPECT_LT(fs.freeBytes(), 4096u) << "the file system is not full";
    // Overwriting with a longer value is refused too, and leaves the old one.
    const std::string longer(5000, 'z');
    EXPECT_EQ(PrfWriteProfileData(h, "APP", "K0", longer.data(), uint32_t(longer.size())), 0u);
    EXPECT_EQ(WinGetLastError(anchor), uint32_t(ERROR_DISK_FULL));
    EXPECT_NE(PrfCloseProfile(h), 0u);
    WinTerminate(anchor);

    Values after;
    ASSERT_TRUE(readBack(path, after)) << "the full profile does not open";
    EXPECT_EQ(after, acknowledged);
    EXPECT_GT(acknowledged.size(), 10u);
}

TEST(SmallFileSystem, AnInstallThatDoesNotFitFailsClearlyAndTheNextOneCompletes) {
    SmallFileSystem fs;
    if (!fs.mounted())
        GTEST_SKIP() << fs.reason();
    // A filler leaves less room than the 53 records need.
    const std::string filler = fs.file("filler");
    {
        const uint64_t room = fs.freeBytes();
        ASSERT_GT(room, 12288u);
        vorntest::writeFile(filler, std::string(size_t(room - 8192), 'f'));
    }
    ToolRun full = runTool({"install", fs.path()});
    EXPECT_NE(full.status, 0) << full.out << full.err;
    EXPECT_NE(full.err.find(HostResultText(ERROR_DISK_FULL)), std::string::npos) << full.err;
    // What the failed install left opens, and holds whole records only.
    const std::string profile = fs.file("VORNCD.INI");
    if (vorntest::fileExists(profile)) {
        ToolRun show = runTool({"show", fs.path()});
        EXPECT_EQ(show.status, 0) << show.err;
    }

    ASSERT_EQ(unlink(filler.c_str()), 0);
    ToolRun again = runTool({"install", fs.path()});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    ToolRun show = runTool({"show", fs.path(), "--json"});
    EXPECT_EQ(show.status, 0) << show.err;
    // The whole built-in table is in: every vendor of it appears.
    for (const char *vendor : {"TOSHIBA", "SONY", "PIONEER", "DEFAULT"})
        EXPECT_NE(show.out.find(vendor), std::string::npos) << vendor;
}

} // namespace
