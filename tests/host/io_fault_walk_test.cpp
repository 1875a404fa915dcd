// SPDX-License-Identifier: MIT
// Every system call of a profile session, failed in turn: a session of
// writes, overwrites that make the file compact itself, deletions and
// queries, with the n-th system call failing for n = 1, 2, ... until none
// is left.  Every call answers success or 0 with the reason the failure
// gives, every acknowledged write (and nothing unacknowledged) is there
// afterwards, the file opens, and a failed fsync is reported by the close.
#include "profile_util.h"

#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

using proftest::query;
using proftest::write;
using vorntest::TempDir;

namespace {

using Model = std::map<std::pair<std::string, std::string>, std::string>;

std::string valueOf(int round, int key) {
    std::string v(1800 + key * 13, char('a' + (round + key) % 26));
    v += std::to_string(round) + "/" + std::to_string(key);
    return v;
}

// The whole content of the profile at `path`, read with no fault armed.
bool readAll(uint32_t anchor, const std::string &path, Model &out) {
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    if (!h)
        return false;
    out.clear();
    uint32_t size = 0;
    bool ok = PrfQueryProfileSize(h, nullptr, nullptr, &size) != 0;
    std::string apps(size, '\0');
    ok = ok && PrfQueryProfileData(h, nullptr, nullptr, apps.data(), &size);
    for (size_t a = 0; ok && a < apps.size() && apps[a]; a += std::strlen(&apps[a]) + 1) {
        const std::string app(&apps[a]);
        uint32_t ks = 0;
        ok = PrfQueryProfileSize(h, app.c_str(), nullptr, &ks) != 0;
        std::string keys(ks, '\0');
        ok = ok && PrfQueryProfileData(h, app.c_str(), nullptr, keys.data(), &ks);
        for (size_t k = 0; ok && k < keys.size() && keys[k]; k += std::strlen(&keys[k]) + 1) {
            const std::string key(&keys[k]);
            out[{app, key}] = query(h, app.c_str(), key.c_str());
        }
    }
    return PrfCloseProfile(h) != 0 && ok;
}

struct Walk {
    const char *name;
    vorntest::SyscallFault fault;
    uint32_t code; // what a failed call must report
};

class ProfileSessionFaults : public ::testing::TestWithParam<Walk> {
  protected:
    void SetUp() override {
        HostTestReset();
        // Durability costs a disk flush per close and compaction in each of
        // hundreds of runs; the injector still counts and fails fsync.
        HostTestSkipDurability(1);
        anchor = WinInitialize(0);
        ASSERT_NE(anchor, 0u);
    }
    void TearDown() override {
        HostTestSkipDurability(0);
        WinTerminate(anchor);
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_PROFILE), 0u);
    }
    uint32_t anchor = 0;
};

// Writes the two applications every run starts from, with no fault armed.
void seedProfile(uint32_t anchor, const std::string &path, Model &model) {
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    for (const char *app : {"KEEP", "GONE"})
        for (int k = 0; k < 3; ++k) {
            const std::string key = "K" + std::to_string(k);
            ASSERT_TRUE(write(h, app, key.c_str(), valueOf(0, k)));
            model[{app, key}] = valueOf(0, k);
        }
    ASSERT_NE(PrfCloseProfile(h), 0u);
}

TEST_P(ProfileSessionFaults, EveryRunEndsDefinedWithEveryAcknowledgedWrite) {
    const Walk &w = GetParam();
    constexpr int kKeys = 16, kRounds = 5;
    std::unique_ptr<TempDir> dir;
    std::string path;
    Model model;
    std::vector<std::string> wrong; // what went wrong in the run
    std::string failedCall;
    std::set<std::string> failedCalls;
    uint32_t renames = 0;

    // The reasons the calls gave, judged once the failed system call is known.
    std::vector<std::pair<std::string, uint32_t>> failures;
    auto expectFailure = [&](const char *what) {
        failures.push_back({what, WinGetLastError(anchor)});
    };
    auto session = [&](uint32_t n) {
        HostTestReset();
        dir = std::make_unique<TempDir>();
        path = dir->file("TEST.INI");
        model.clear();
        wrong.clear();
        failures.clear();
        seedProfile(anchor, path, model);
        HostTestFailSyscall(w.fault.call, n, w.fault.err, w.fault.flags);

        const uint32_t h = PrfOpenProfile(anchor, path.c_str());
        if (!h) {
            expectFailure("open");
            return;
        }
        for (int round = 1; round <= kRounds; ++round) {
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "K" + std::to_string(k);
                const std::string value = valueOf(round, k);
                if (write(h, "APP", key.c_str(), value))
                    model[{"APP", key}] = value;
                else
                    expectFailure("write");
                const auto stored = model.find({"APP", key});
                std::string got(64 * 1024, '\0');
                uint32_t length = uint32_t(got.size());
                if (PrfQueryProfileData(h, "APP", key.c_str(), got.data(), &length)) {
                    got.resize(length);
                    if (stored == model.end() || got != stored->second)
                        wrong.push_back("the query of " + key + " answered another value");
                } else if (const uint32_t code = WinGetLastError(anchor);
                           code != ERROR_PROFILE_NO_ENTRY) {
                    failures.push_back({"query", code});
                } else if (stored != model.end()) {
                    wrong.push_back("the query of " + key + " found nothing");
                }
            }
            if (round == 2) {
                if (PrfWriteProfileData(h, "KEEP", "K1", nullptr, 0))
                    model.erase({"KEEP", "K1"});
                else
                    expectFailure("a key's deletion");
                if (PrfWriteProfileData(h, "GONE", nullptr, nullptr, 0))
                    for (int k = 0; k < 3; ++k)
                        model.erase({"GONE", "K" + std::to_string(k)});
                else
                    expectFailure("an application's deletion");
            }
        }
        if (!PrfCloseProfile(h))
            expectFailure("close");
    };
    const uint32_t runs = vorntest::forEachSyscallFault(
        [&](uint32_t n) {
            session(n);
            char name[32];
            HostTestLastSyscall(name, sizeof name);
            failedCall = name;
            renames = HostTestSyscalls("rename");
        },
        [&](uint32_t n, bool injected) {
            const std::string run = "run " + std::to_string(n) + " (" + failedCall + "): ";
            if (injected)
                failedCalls.insert(failedCall);
            else
                EXPECT_TRUE(wrong.empty()) << "the run without a fault failed";
            Model after;
            EXPECT_TRUE(readAll(anchor, path, after)) << run << "the profile does not open";
            EXPECT_EQ(after, model) << run << "what was acknowledged is not what is stored";
            // A failed read is a read fault; anything else gives the code of
            // the system's error.  With a persistent fault the last failed
            // call is not the only one.
            const bool persistent = w.fault.flags & HOST_SYSCALL_PERSISTENT;
            for (const auto &[what, code] : failures) {
                const bool read = failedCall == "read" || failedCall == "pread" || persistent;
                EXPECT_TRUE(code == w.code || (read && code == ERROR_READ_FAULT))
                    << run << what << " failed with " << code;
            }
            for (const std::string &s : wrong)
                ADD_FAILURE() << run << s;
            // A compaction whose clean-up failed may leave its file behind
            // (the next compaction removes it); nothing else stays.
            for (const auto &e : std::filesystem::directory_iterator(dir->path())) {
                if (e.path().filename() != "TEST.INI") {
                    EXPECT_TRUE(failedCall == "unlink" || failedCall == "close")
                        << run << "left " << e.path().filename();
                }
            }
            if (!injected) {
                EXPECT_GT(renames, 0u) << "the session never compacted";
            }
        },
        w.fault);
    EXPECT_GT(runs, 300u) << w.name << ": the session's system calls";
    if (!(w.fault.flags & HOST_SYSCALL_PERSISTENT)) {
        for (const char *call :
             {"open", "pwrite", "mmap", "fsync", "fcntl", "fstat", "rename", "mkostemp", "close"})
            EXPECT_EQ(failedCalls.count(call), 1u) << call << " was never failed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, ProfileSessionFaults,
    ::testing::Values(
        Walk{"EIO", {nullptr, EIO, 0}, ERROR_WRITE_FAULT},
        Walk{"EIO_from_then_on", {nullptr, EIO, HOST_SYSCALL_PERSISTENT}, ERROR_WRITE_FAULT},
        Walk{"ENOSPC_half", {nullptr, ENOSPC, HOST_SYSCALL_PARTIAL}, ERROR_DISK_FULL}),
    [](const ::testing::TestParamInfo<Walk> &i) { return std::string(i.param.name); });

} // namespace
