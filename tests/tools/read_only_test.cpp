// SPDX-License-Identifier: MIT
// The commands that only read a profile, run as the real built program: over
// valid, damaged, empty, half-created and first-version files they leave
// every byte, the size and the times as they were; on files that are no
// plain profile (procfs, a FIFO, a device) they refuse what check refuses,
// and never wait.
#include "profile_util.h"
#include "run_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using vorntest::describe;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolOptions;
using vorntest::ToolRun;

namespace {

// The fixtures: the reader's fuzz corpus, the files a crash while creating
// leaves, a file of the first version, and damaged and torn copies of a
// profile of this version.
std::vector<std::pair<std::string, std::string>> fixtures() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &e :
         std::filesystem::directory_iterator(VORNCD_SOURCE_DIR "/fuzz/corpus/profile_reader_fuzz"))
        out.emplace_back(e.path().filename(), vorntest::readFile(e.path()));
    std::string header("VORNPRF\x1a\x02\x00\x20\x00", 12);
    header.resize(proftest::kFirstRecord);
    proftest::put32(header, 12, proftest::crc32c(header.substr(0, 12)));
    proftest::put32(header, 16, uint32_t(proftest::kFirstRecord));
    proftest::put32(header, 24, uint32_t(proftest::kFirstRecord));
    const std::string base = header + proftest::record(1, "APP", "one", "first") +
                             proftest::record(1, "APP", "two", "second") +
                             proftest::record(3, "APP", "", "");
    out.emplace_back("empty", "");
    for (size_t n : {size_t(7), size_t(16), size_t(20), size_t(31)})
        out.emplace_back("header prefix " + std::to_string(n), header.substr(0, n));
    out.emplace_back("zeros", std::string(proftest::kFirstRecord, '\0'));
    out.emplace_back("first version", proftest::firstVersionFile());
    out.emplace_back("valid", base);
    out.emplace_back("torn tail", base + proftest::record(1, "B", "k", "v").substr(0, 9));
    std::string flipped = base;
    flipped[proftest::kFirstRecord + 16] ^= 0x01;
    out.emplace_back("damaged record", flipped);
    return out;
}

struct Look {
    std::string bytes;
    struct stat st {};
};

Look look(const std::string &path) {
    Look l;
    l.bytes = vorntest::readFile(path);
    EXPECT_EQ(lstat(path.c_str(), &l.st), 0) << path;
    return l;
}

void expectSame(const Look &before, const Look &after) {
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.st.st_size, before.st.st_size);
    EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
    EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
    EXPECT_EQ(after.st.st_ctim.tv_sec, before.st.st_ctim.tv_sec);
    EXPECT_EQ(after.st.st_ctim.tv_nsec, before.st.st_ctim.tv_nsec);
}

TEST(ToolReadOnly, CommandsChangeNothingInAnyFileTheyRead) {
    TempDir dir;
    const std::string file = dir.file("VORNCD.INI");
    for (const auto &[name, bytes] : fixtures()) {
        vorntest::writeFile(file, bytes);
        const std::vector<std::vector<std::string>> commands{{"get", file, "APP", "one"},
                                                             {"list", file},
                                                             {"list", file, "APP"},
                                                             {"export", file},
                                                             {"show", file},
                                                             {"show", dir.path()},
                                                             {"lookup", file, "V", "P"},
                                                             {"diff", dir.path()},
                                                             {"check", file}};
        for (const auto &args : commands) {
            SCOPED_TRACE(name + ": " + testing::PrintToString(args));
            const Look before = look(file);
            const ToolRun r = runTool(args);
            EXPECT_NE(r.status, vorntest::kCouldNotStart) << describe(r);
            expectSame(before, look(file));
        }
    }
}

// Files that no command may take for a profile, whatever their size reads:
// every reading command refuses what check refuses, and none of them waits
// (a FIFO that only reading is allowed on has no writer).
TEST(ToolReadOnly, FilesThatAreNoPlainProfileAreRefusedByEveryCommand) {
    TempDir dir;
    const std::string fifo = dir.file("FIFO.INI");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
    ToolOptions asOther;
    if (geteuid() == 0)
        if (const passwd *nobody = getpwnam("nobody")) {
            asOther.uid = int(nobody->pw_uid);
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        }
    for (const std::string &path : {std::string("/proc/self/status"), fifo,
                                    std::string("/dev/null"), std::string("/dev/zero")}) {
        for (const ToolOptions &options : {ToolOptions{}, asOther}) {
            SCOPED_TRACE(path + " as uid " + std::to_string(options.uid));
            const ToolRun c = runTool({"check", path}, options);
            EXPECT_EQ(c.status, 1) << describe(c);
            EXPECT_EQ(c.out.find("valid     yes"), std::string::npos) << c.out;
            for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                     {"list", path}, {"get", path, "A", "K"}, {"export", path}, {"show", path}}) {
                const ToolRun r = runTool(args, options);
                EXPECT_EQ(r.status, 1) << args[0] << ": " << describe(r);
                EXPECT_EQ(r.out, "") << args[0];
            }
        }
    }
}

} // namespace
