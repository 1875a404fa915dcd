// SPDX-License-Identifier: MIT
// Host handles across fork: a child may not use or close the profile and
// file handles its parent opened (they answer as unknown handles and change
// nothing), while the parent's keep working and the child's own opens work
// as in any process.  Children report through pipes and exit codes; they
// never use the test framework.
#include "forked.h"
#include "profile_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

using forked::openIn;
using forked::readAll;
using forked::reap;
using forked::spawn;
using forked::writeAll;
using proftest::query;
using proftest::reopensWith;
using vorntest::TempDir;

namespace {

constexpr uint32_t kValues = 3000;

std::string value(const char *who, uint32_t i) {
    return std::string(who) + "-" + std::to_string(i);
}

bool put(uint32_t profile, const char *app, uint32_t i) {
    const std::string v = value(app, i), key = "k" + std::to_string(i);
    return PrfWriteProfileData(profile, app, key.c_str(), v.data(), uint32_t(v.size())) != 0;
}

TEST(ForkedHandles, ParentsProfileHandleIsRefusedInTheChildWhichOpensItsOwn) {
    TempDir dir;
    const std::string path = dir.file("shared.ini");
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(profile, 0u);
    ASSERT_TRUE(put(profile, "before", 0));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = spawn([&]() -> int {
        close(go[1]);
        char c;
        if (!readAll(go[0], &c, 1))
            return 9;
        // Every call on the inherited handle answers an unknown handle (all
        // of them are made, as the parent writes, whatever they answer).
        uint32_t accepted = 0;
        for (uint32_t i = 0; i < kValues; ++i)
            accepted += put(profile, "inherited", i) || WinGetLastError(0) != ERROR_INVALID_HANDLE;
        if (accepted)
            return 10;
        uint32_t size = 0;
        if (PrfQueryProfileSize(profile, "before", "k0", &size) ||
            WinGetLastError(0) != ERROR_INVALID_HANDLE)
            return 11;
        if (HostBeginProfileBatch(profile) != ERROR_INVALID_HANDLE)
            return 12;
        if (PrfCloseProfile(profile) || WinGetLastError(0) != ERROR_INVALID_HANDLE)
            return 13;
        // Its own handle works as any process's.
        const uint32_t own = openIn(path);
        if (!own)
            return 14;
        if (query(own, "before", "k0") != "before-0")
            return 15;
        for (uint32_t i = 0; i < kValues; ++i)
            if (!put(own, "child", i))
                return 16;
        return PrfCloseProfile(own) ? 0 : 17;
    });
    close(go[0]);
    ASSERT_TRUE(writeAll(go[1], "g", 1));
    close(go[1]);
    uint32_t refused = 0;
    for (uint32_t i = 0; i < kValues; ++i)
        refused += !put(profile, "parent", i);
    EXPECT_EQ(reap(child), 0);
    EXPECT_EQ(refused, 0u);

    for (uint32_t i = 0; i < kValues; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(query(profile, "parent", key.c_str()), value("parent", i));
    }
    EXPECT_EQ(query(profile, "inherited", "k0"), "<missing>");
    EXPECT_TRUE(PrfCloseProfile(profile));
    HostProfileCheck report{};
    ASSERT_EQ(HostCheckProfile(path.c_str(), &report, sizeof report), 0u);
    EXPECT_EQ(report.verdict, 0u) << "problem " << report.problem;
    EXPECT_EQ(report.applications, 3u); // before, parent, child
    EXPECT_EQ(report.keys, 1 + 2 * uint64_t(kValues));
    const std::string last = "k" + std::to_string(kValues - 1);
    EXPECT_TRUE(reopensWith(anchor, path, {{"child", last.c_str(), value("child", kValues - 1)}}));
    WinTerminate(anchor);
}

constexpr uint32_t kOpenOrCreate = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
constexpr uint32_t kDenyAll = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;

uint32_t openFile(const std::string &path, uint32_t *h) {
    uint32_t action = 0;
    return DosOpen(path.c_str(), h, &action, 0, FILE_NORMAL, kOpenOrCreate, kDenyAll, nullptr);
}

TEST(ForkedHandles, ParentsFileHandleIsRefusedInTheChildAndKeepsItsSharing) {
    TempDir dir;
    const std::string path = dir.file("held.dat");
    uint32_t file = 0;
    ASSERT_EQ(openFile(path, &file), 0u);
    uint32_t n = 0;
    ASSERT_EQ(DosWrite(file, "parent", 6, &n), 0u);
    const pid_t child = spawn([&]() -> int {
        char buf[8];
        uint32_t got = 0;
        if (DosWrite(file, "child", 5, &got) != ERROR_INVALID_HANDLE || got != 0)
            return 10;
        if (DosRead(file, buf, sizeof buf, &got) != ERROR_INVALID_HANDLE)
            return 11;
        if (DosClose(file) != ERROR_INVALID_HANDLE)
            return 12;
        // The parent's handle still denies everything, to this process too.
        uint32_t own = 0;
        if (openFile(path, &own) != ERROR_SHARING_VIOLATION)
            return 13;
        // A handle of its own works, and never takes the parent's number.
        const std::string mine = path + ".child";
        if (openFile(mine, &own) != 0 || own == file)
            return 14;
        if (DosWrite(own, "mine", 4, &got) != 0 || got != 4)
            return 15;
        return DosClose(own) == 0 ? 0 : 16;
    });
    EXPECT_EQ(reap(child), 0);
    uint32_t other = 0;
    EXPECT_EQ(openFile(path, &other), uint32_t(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(DosWrite(file, "-more", 5, &n), 0u);
    EXPECT_EQ(DosClose(file), 0u);
    EXPECT_EQ(vorntest::readFile(path), "parent-more");
    EXPECT_EQ(vorntest::readFile(path + ".child"), "mine");
}

} // namespace
