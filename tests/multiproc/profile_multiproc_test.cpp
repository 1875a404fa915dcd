// SPDX-License-Identifier: MIT
// The profile store between real processes (fork): a writer killed at random
// moments, two writers at once, a reader seeing another's writes and
// compactions, batches of writes meeting a kill and another process, and a
// write refused by the file-size limit.  Children report
// through pipes and exit codes; they never use the test framework.
#include "forked.h"
#include "profile_util.h"

#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using forked::openIn;
using forked::readAll;
using forked::reap;
using forked::spawn;
using forked::writeAll;
using proftest::query;
using proftest::reopensWith;
using proftest::write;
using vorntest::TempDir;

namespace {

uint32_t testSeed() {
    const char *s = std::getenv("VORNCD_TEST_SEED");
    return s && *s ? uint32_t(std::strtoul(s, nullptr, 10)) : 20261222u;
}

// Runs `writer` in a child, handing it the write end of a pipe on which it
// reports the number of each step it has finished, kills the child with
// SIGKILL after `delay` and answers how many steps it reported.  Nothing
// when the child was not running any more (it failed on its own).
std::optional<uint32_t> acknowledgedBeforeKill(useconds_t delay,
                                               const std::function<int(int ack)> &writer) {
    int ack[2];
    if (pipe(ack) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return std::nullopt;
    }
    const pid_t pid = spawn([&]() -> int {
        close(ack[0]);
        return writer(ack[1]);
    });
    close(ack[1]);
    usleep(delay);
    kill(pid, SIGKILL);
    const int status = reap(pid);
    uint32_t i, acked = 0;
    while (readAll(ack[0], &i, sizeof i))
        acked = i + 1;
    close(ack[0]);
    if (status != -SIGKILL) {
        ADD_FAILURE() << "the writer ended with " << status << " before the kill";
        return std::nullopt;
    }
    return acked;
}

// The i-th operation of the killed writer: mostly a value for one of a few
// keys (so that dead records pile up and compaction runs), now and then a
// deletion.
constexpr uint32_t kKeys = 64;
struct Op {
    std::string key;
    bool erase;
    std::string value;
};
Op opFor(uint32_t i, uint32_t seed) {
    Op op;
    op.key = "key" + std::to_string((i * 7 + seed) % kKeys);
    op.erase = (i + seed) % 29 == 0;
    if (!op.erase) {
        op.value = "#" + std::to_string(i) + ":";
        op.value.resize(1 + (i * 37 + seed) % 400, char('a' + i % 26));
    }
    return op;
}

using State = std::map<std::string, std::string>;

State stateAfter(uint32_t count, uint32_t seed) {
    State s;
    for (uint32_t i = 0; i < count; ++i) {
        Op op = opFor(i, seed);
        if (op.erase)
            s.erase(op.key);
        else
            s[op.key] = op.value;
    }
    return s;
}

State readState(uint32_t h) {
    State s;
    const std::string keys = query(h, "APP", nullptr);
    if (keys == "<missing>")
        return s;
    for (size_t at = 0; at < keys.size() && keys[at]; at = keys.find('\0', at) + 1) {
        std::string k = keys.substr(at, keys.find('\0', at) - at);
        s[k] = query(h, "APP", k.c_str());
    }
    return s;
}

// A writer killed with SIGKILL at a random moment -- in mid-append, between a
// write and its report, in a compaction, in a close -- leaves a profile that
// opens and holds every write it acknowledged: the state after the
// acknowledged operations, or after one more (done, not yet reported).
TEST(ProfileProcesses, AKilledWriterKeepsEveryAcknowledgedWrite) {
    const uint32_t seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set VORNCD_TEST_SEED to repeat)");
    std::mt19937 rng(seed);
    for (int round = 0; round < 16; ++round) {
        TempDir dir;
        const std::string path = dir.file("KILL.INI");
        const uint32_t opSeed = rng() % 1000;
        const useconds_t delay = useconds_t(rng() % 40000);
        const std::optional<uint32_t> acknowledged = acknowledgedBeforeKill(delay, [&](int ack) {
            uint32_t h = openIn(path);
            if (!h)
                return 3;
            for (uint32_t i = 0;; ++i) {
                Op op = opFor(i, opSeed);
                bool ok = op.erase ? PrfWriteProfileData(h, "APP", op.key.c_str(), nullptr, 0)
                                   : write(h, "APP", op.key.c_str(), op.value);
                if (!ok)
                    return 4;
                if (!writeAll(ack, &i, sizeof i))
                    return 5;
                if (i % 500 == 499) { // close and reopen now and then
                    PrfCloseProfile(h);
                    if (!(h = openIn(path)))
                        return 6;
                }
            }
        });
        ASSERT_TRUE(acknowledged) << "the writer failed on its own, round " << round;
        const uint32_t acked = *acknowledged;

        uint32_t anchor = WinInitialize(0);
        uint32_t h = PrfOpenProfile(anchor, path.c_str());
        if (!h && !vorntest::fileExists(path))
            continue; // killed before the file existed
        ASSERT_NE(h, 0u) << "round " << round << " delay " << delay << ": error "
                         << WinGetLastError(0);
        const State got = readState(h);
        const bool matches =
            got == stateAfter(acked, opSeed) || got == stateAfter(acked + 1, opSeed);
        EXPECT_TRUE(matches) << "round " << round << " delay " << delay << " acknowledged " << acked
                             << " keys " << got.size() << " size "
                             << vorntest::readFile(path).size();
        // The survivor is a working profile: it takes a write.
        EXPECT_TRUE(write(h, "APP", "after", "x"));
        EXPECT_NE(PrfCloseProfile(h), 0u);
        WinTerminate(anchor);
        if (HasFailure())
            return;
    }
}

// Two processes writing at the same time, into one application and each into
// its own, with enough rewriting that both compact: neither loses a value.
TEST(ProfileProcesses, TwoWritersLoseNeither) {
    TempDir dir;
    const std::string path = dir.file("TWO.INI");
    constexpr uint32_t kWrites = 3000, kSlots = 150;
    auto keyOf = [](int id, uint32_t i) {
        return "w" + std::to_string(id) + "-" + std::to_string(i % kSlots);
    };
    auto valueOf = [](int id, uint32_t i) {
        std::string v = std::to_string(id) + ":" + std::to_string(i);
        v.resize(180, '.');
        return v;
    };
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> kids;
    for (int id = 0; id < 2; ++id)
        kids.push_back(spawn([&, id]() -> int {
            close(go[1]);
            char c;
            if (::read(go[0], &c, 1) != 0) // wait for the start: the pipe closing
                return 2;
            uint32_t h = openIn(path);
            if (!h)
                return 3;
            const std::string own = "OWN" + std::to_string(id);
            for (uint32_t i = 0; i < kWrites; ++i) {
                if (!write(h, "SHARED", keyOf(id, i).c_str(), valueOf(id, i)))
                    return 4;
                if (i % 10 == 0 &&
                    !write(h, own.c_str(), std::to_string(i).c_str(), valueOf(id, i)))
                    return 5;
            }
            return PrfCloseProfile(h) ? 0 : 6;
        }));
    close(go[0]);
    close(go[1]);
    for (pid_t k : kids)
        EXPECT_EQ(reap(k), 0);

    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    for (int id = 0; id < 2; ++id) {
        for (uint32_t s = 0; s < kSlots; ++s) {
            const uint32_t last = (kWrites - 1) - ((kWrites - 1 - s) % kSlots);
            EXPECT_EQ(query(h, "SHARED", keyOf(id, s).c_str()), valueOf(id, last))
                << id << " " << s;
        }
        const std::string own = "OWN" + std::to_string(id);
        for (uint32_t i = 0; i < kWrites; i += 10)
            EXPECT_EQ(query(h, own.c_str(), std::to_string(i).c_str()), valueOf(id, i));
    }
    EXPECT_LT(vorntest::readFile(path).size(), size_t(kWrites) * 2 * 200 / 2); // compacted
    PrfCloseProfile(h);
    WinTerminate(anchor);
}

// A query in one process sees what another stored, deleted and compacted,
// through handles that both keep open.
TEST(ProfileProcesses, AQuerySeesWhatAnotherProcessStored) {
    TempDir dir;
    const std::string path = dir.file("SEE.INI");
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(write(h, "PARENT", "first", "p1"));
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = spawn([&]() -> int {
        uint32_t c = openIn(path);
        char step = 0;
        if (!c || query(c, "PARENT", "first") != "p1")
            return 3;
        // Step 1: a value.  Step 2: a deletion and enough rewriting to compact.
        if (!write(c, "CHILD", "one", "c1") || !writeAll(toParent[1], "1", 1))
            return 4;
        if (!readAll(toChild[0], &step, 1))
            return 5;
        for (int i = 0; i < 600; ++i)
            if (!write(c, "CHILD", "churn", std::string(300, char('a' + i % 26))))
                return 6;
        if (!PrfWriteProfileData(c, "CHILD", "one", nullptr, 0) || !writeAll(toParent[1], "2", 1))
            return 7;
        // Step 3: the parent wrote into the compacted file; the child sees it.
        if (!readAll(toChild[0], &step, 1) || query(c, "PARENT", "second") != "p2")
            return 8;
        return PrfCloseProfile(c) ? 0 : 9;
    });
    char step;
    ASSERT_TRUE(readAll(toParent[0], &step, 1));
    EXPECT_EQ(query(h, "CHILD", "one"), "c1");
    ASSERT_TRUE(writeAll(toChild[1], "g", 1));
    ASSERT_TRUE(readAll(toParent[0], &step, 1));
    EXPECT_EQ(query(h, "CHILD", "one"), "<missing>");
    EXPECT_EQ(query(h, "CHILD", "churn"), std::string(300, char('a' + 599 % 26)));
    EXPECT_LT(vorntest::readFile(path).size(), 600u * 300 / 2); // the child compacted
    ASSERT_TRUE(write(h, "PARENT", "second", "p2"));
    ASSERT_TRUE(writeAll(toChild[1], "g", 1));
    EXPECT_EQ(reap(pid), 0);
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("PARENT\0CHILD\0\0", 14));
    EXPECT_NE(PrfCloseProfile(h), 0u);
    WinTerminate(anchor);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

// A file of the first version open in one process stays as it was through
// that process's queries; when another process writes into it, which
// rewrites it in the current version, the first follows: its next query sees
// the new value and the old ones, and its own write lands in the new file.
TEST(ProfileProcesses, AnOpenHandleFollowsAnotherProcessUpgradingAFirstVersionFile) {
    TempDir dir;
    const std::string path = dir.file("OLD.INI");
    const std::string file = proftest::firstVersionFile();
    vorntest::writeFile(path, file);
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(query(h, "APP", "one"), "again");
    EXPECT_EQ(vorntest::readFile(path), file);
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = spawn([&]() -> int {
        uint32_t c = openIn(path);
        if (!c || query(c, "APP", "two") != "second")
            return 3;
        if (vorntest::readFile(path) != file)
            return 4;
        if (!write(c, "NEW", "key", "child"))
            return 5;
        return PrfCloseProfile(c) && writeAll(toParent[1], "1", 1) ? 0 : 6;
    });
    char step;
    ASSERT_TRUE(readAll(toParent[0], &step, 1));
    EXPECT_EQ(reap(pid), 0);
    EXPECT_EQ(vorntest::readFile(path)[8], 2);
    EXPECT_EQ(query(h, "NEW", "key"), "child");
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("APP\0NEW\0\0", 9));
    EXPECT_EQ(query(h, "APP", "one"), "again");
    EXPECT_EQ(query(h, "APP", "two"), "second");
    ASSERT_TRUE(write(h, "APP", "parent", "p"));
    EXPECT_NE(PrfCloseProfile(h), 0u);
    EXPECT_TRUE(reopensWith(
        anchor, path,
        {{"APP", nullptr, std::string("one\0two\0parent\0\0", 16)}, {"NEW", "key", "child"}}));
    WinTerminate(anchor);
    for (int fd : toParent)
        close(fd);
}

// One reader handle, kept open, follows another process through a thousand
// writes, the deletion of an application and a compaction: each is seen by
// the next query after the writer said it was done, with no reopening.
TEST(ProfileProcesses, AnOpenReaderFollowsWritesDeletionAndCompaction) {
    TempDir dir;
    const std::string path = dir.file("FOLLOW.INI");
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(write(h, "DOOMED", ("d" + std::to_string(i)).c_str(), "x"));
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    auto valueOf = [](int i) { return std::to_string(i) + std::string(200, char('a' + i % 26)); };
    pid_t pid = spawn([&]() -> int {
        uint32_t c = openIn(path);
        char step = 0;
        if (!c)
            return 3;
        for (int i = 0; i < 1000; ++i)
            if (!write(c, "APP", ("k" + std::to_string(i)).c_str(), valueOf(i)))
                return 4;
        if (!writeAll(toParent[1], "1", 1) || !readAll(toChild[0], &step, 1))
            return 5;
        if (!PrfWriteProfileData(c, "DOOMED", nullptr, nullptr, 0) ||
            !writeAll(toParent[1], "2", 1) || !readAll(toChild[0], &step, 1))
            return 6;
        if (HostCompactProfile(c) != 0 || !write(c, "APP", "after", "compaction") ||
            !writeAll(toParent[1], "3", 1))
            return 7;
        return PrfCloseProfile(c) ? 0 : 8;
    });
    char step;
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(readAll(toParent[0], &step, 1));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(query(h, "APP", ("k" + std::to_string(i)).c_str()), valueOf(i)) << i;
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("DOOMED\0APP\0\0", 12));
    ASSERT_TRUE(writeAll(toChild[1], "g", 1));
    ASSERT_TRUE(readAll(toParent[0], &step, 1));
    EXPECT_EQ(query(h, "DOOMED", "d3"), "<missing>");
    EXPECT_EQ(query(h, nullptr, nullptr), std::string("APP\0\0", 5));
    ASSERT_TRUE(writeAll(toChild[1], "g", 1));
    ASSERT_TRUE(readAll(toParent[0], &step, 1));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino); // compacted into a new file
    EXPECT_EQ(query(h, "APP", "after"), "compaction");
    EXPECT_EQ(query(h, "APP", "k999"), valueOf(999));
    // The reader writes into the compacted file, and the child's close is seen.
    EXPECT_EQ(reap(pid), 0);
    EXPECT_TRUE(write(h, "PARENT", "last", "p"));
    EXPECT_NE(PrfCloseProfile(h), 0u);
    EXPECT_TRUE(
        reopensWith(anchor, path, {{"PARENT", "last", "p"}, {"APP", "k500", valueOf(500)}}));
    WinTerminate(anchor);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

// Opening and checking a profile while another process compacts it without
// a pause, both processes on one processor, so that the opener is preempted
// at every point of its open: every open and every check succeeds and reads
// the file whole.  An opener that lost the race to a compaction waits for it
// to end; it never gives up after a number of tries.
TEST(ProfileProcesses, OpensAndChecksSucceedWhileAnotherProcessCompactsWithoutPause) {
    cpu_set_t one, saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0); // the child inherits it
    TempDir dir;
    const std::string path = dir.file("BUSY.INI");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = spawn([&]() -> int {
        const uint32_t c = openIn(path);
        if (!c || !write(c, "APP", "stable", "value"))
            return 3;
        for (uint32_t i = 0;; ++i) {
            if (!write(c, "APP", "churn", std::to_string(i)) || HostCompactProfile(c) != 0)
                return 4;
            if (i == 0 && !writeAll(ready[1], "r", 1))
                return 5;
        }
    });
    char r;
    ASSERT_TRUE(readAll(ready[0], &r, 1));
    const uint32_t anchor = WinInitialize(0);
    int failedOpens = 0, failedChecks = 0;
    uint32_t firstError = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t h = PrfOpenProfile(anchor, path.c_str());
        if (!h) {
            ++failedOpens;
            firstError = firstError ? firstError : WinGetLastError(anchor);
        } else {
            EXPECT_EQ(query(h, "APP", "stable"), "value");
            EXPECT_NE(PrfCloseProfile(h), 0u);
        }
        HostProfileCheck report{};
        const uint32_t rc = HostCheckProfile(path.c_str(), &report, sizeof report);
        if (rc != NO_ERROR || report.verdict != NO_ERROR || report.keys != 2) {
            ++failedChecks;
            firstError = firstError ? firstError : rc ? rc : report.verdict;
        }
    }
    kill(pid, SIGKILL);
    EXPECT_EQ(reap(pid), -SIGKILL); // still compacting: it never failed
    sched_setaffinity(0, sizeof saved, &saved);
    WinTerminate(anchor);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(failedOpens, 0) << HostResultName(firstError);
    EXPECT_EQ(failedChecks, 0) << HostResultName(firstError);
}

// A writer killed by SIGKILL right after its record reached the file and
// before it advanced the header's end word (its append done, its write not
// acknowledged), or halfway through the append: the next writer takes the
// file's size for the truth, keeps the whole record or cuts the half one, and
// loses nothing acknowledged; a reader open throughout sees the next write.
bool killAfterWhole = true;
ssize_t pwriteThenDie(int fd, const void *buf, size_t n, off_t at) {
    const ssize_t r = ::pwrite(fd, buf, killAfterWhole ? n : n / 2, at);
    (void)r;
    kill(getpid(), SIGKILL);
    return -1;
}

TEST(ProfileProcesses, AWriterKilledBetweenItsAppendAndTheWord) {
    for (const bool whole : {true, false}) {
        TempDir dir;
        const std::string path = dir.file("KILLED.INI");
        uint32_t anchor = WinInitialize(0);
        uint32_t reader = PrfOpenProfile(anchor, path.c_str());
        ASSERT_NE(reader, 0u);
        ASSERT_TRUE(write(reader, "APP", "acked", "before the kill"));
        pid_t pid = spawn([&]() -> int {
            uint32_t c = openIn(path);
            if (!c || !write(c, "APP", "own", "acknowledged"))
                return 3;
            killAfterWhole = whole;
            HostTestReplaceSyscall("pwrite", reinterpret_cast<void *>(&pwriteThenDie));
            write(c, "APP", "dying", std::string(300, 'd'));
            return 4; // not reached
        });
        ASSERT_EQ(reap(pid), -SIGKILL) << whole;
        EXPECT_EQ(query(reader, "APP", "own"), "acknowledged") << whole;
        uint32_t w = PrfOpenProfile(anchor, path.c_str());
        ASSERT_NE(w, 0u) << whole;
        ASSERT_TRUE(write(w, "APP", "next", "after the kill")) << whole;
        EXPECT_EQ(query(reader, "APP", "next"), "after the kill") << whole;
        EXPECT_NE(PrfCloseProfile(w), 0u);
        EXPECT_NE(PrfCloseProfile(reader), 0u);
        uint32_t h = PrfOpenProfile(anchor, path.c_str());
        ASSERT_NE(h, 0u) << whole << ": error " << WinGetLastError(0);
        EXPECT_EQ(query(h, "APP", "acked"), "before the kill");
        EXPECT_EQ(query(h, "APP", "own"), "acknowledged");
        EXPECT_EQ(query(h, "APP", "next"), "after the kill");
        // The whole record was in the file before its writer died: kept.
        EXPECT_EQ(query(h, "APP", "dying"), whole ? std::string(300, 'd') : "<missing>");
        EXPECT_NE(PrfCloseProfile(h), 0u);
        WinTerminate(anchor);
    }
}

// The i-th value of a batch writer: distinct keys across several
// applications, values of a few hundred bytes.
std::string batchApp(uint32_t i) {
    return "APP" + std::to_string(i / 300);
}
std::string batchKey(uint32_t i) {
    return "key" + std::to_string(i);
}
std::string batchValue(uint32_t i, uint32_t seed) {
    std::string v = std::to_string(i) + "/" + std::to_string(seed) + ":";
    v.resize(20 + (i * 37 + seed) % 500, char('a' + (i + seed) % 26));
    return v;
}

// A writer in a batch (batches of 500 values, one after the other) killed
// with SIGKILL at a random moment leaves a profile that opens with every
// value it acknowledged, and nothing past the one under way.
TEST(ProfileProcesses, AKilledBatchWriterKeepsEveryAcknowledgedValue) {
    const uint32_t seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (set VORNCD_TEST_SEED to repeat)");
    std::mt19937 rng(seed + 1);
    for (int round = 0; round < 12; ++round) {
        TempDir dir;
        const std::string path = dir.file("BATCH.INI");
        const uint32_t valueSeed = rng() % 1000;
        const useconds_t delay = useconds_t(2000 + rng() % 60000);
        const std::optional<uint32_t> acknowledged = acknowledgedBeforeKill(delay, [&](int ack) {
            uint32_t h = openIn(path);
            if (!h)
                return 3;
            for (uint32_t i = 0;; ++i) {
                if (i % 500 == 0 &&
                    ((i && HostEndProfileBatch(h) != 0) || HostBeginProfileBatch(h) != 0))
                    return 4;
                if (!write(h, batchApp(i).c_str(), batchKey(i).c_str(), batchValue(i, valueSeed)))
                    return 5;
                if (!writeAll(ack, &i, sizeof i))
                    return 6;
            }
        });
        ASSERT_TRUE(acknowledged) << "the writer failed on its own, round " << round;
        const uint32_t acked = *acknowledged;

        uint32_t anchor = WinInitialize(0);
        uint32_t h = PrfOpenProfile(anchor, path.c_str());
        if (!h && !vorntest::fileExists(path))
            continue; // killed before the file existed
        ASSERT_NE(h, 0u) << "round " << round << ": error " << WinGetLastError(0);
        for (uint32_t v = 0; v < acked; ++v)
            ASSERT_EQ(query(h, batchApp(v).c_str(), batchKey(v).c_str()), batchValue(v, valueSeed))
                << "round " << round << " delay " << delay << ": acknowledged value " << v << " of "
                << acked << " is lost";
        // The one under way may be there; none after it.
        EXPECT_EQ(query(h, batchApp(acked + 1).c_str(), batchKey(acked + 1).c_str()), "<missing>");
        EXPECT_TRUE(write(h, "AFTER", "the", "kill")); // the survivor takes a write
        EXPECT_NE(PrfCloseProfile(h), 0u);
        WinTerminate(anchor);
        if (HasFailure())
            return;
    }
}

// A process with the profile open, reading and then writing while another
// holds a batch, waits for the batch to end and then sees every value of it;
// the batch's writer then sees the other's write.
TEST(ProfileProcesses, AnotherProcessWaitsForABatchAndSeesAllOfIt) {
    TempDir dir;
    const std::string path = dir.file("WAIT.INI");
    constexpr uint32_t kValues = 1000, kSeed = 7;
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    pid_t pid = spawn([&]() -> int {
        uint32_t c = openIn(path);
        char step = 0;
        if (!c || !writeAll(toParent[1], "o", 1) || !readAll(toChild[0], &step, 1))
            return 3;
        // The batch is under way: this query waits for its end.
        if (query(c, batchApp(kValues - 1).c_str(), batchKey(kValues - 1).c_str()) !=
            batchValue(kValues - 1, kSeed))
            return 4;
        for (uint32_t i = 0; i < kValues; ++i)
            if (query(c, batchApp(i).c_str(), batchKey(i).c_str()) != batchValue(i, kSeed))
                return 5;
        if (!write(c, "CHILD", "after", "the batch") || !writeAll(toParent[1], "d", 1))
            return 6;
        return PrfCloseProfile(c) ? 0 : 7;
    });
    char step;
    ASSERT_TRUE(readAll(toParent[0], &step, 1)); // the child has the profile open
    ASSERT_EQ(HostBeginProfileBatch(h), NO_ERROR);
    for (uint32_t i = 0; i < kValues / 2; ++i)
        ASSERT_TRUE(write(h, batchApp(i).c_str(), batchKey(i).c_str(), batchValue(i, kSeed)));
    ASSERT_TRUE(writeAll(toChild[1], "g", 1));
    // The child waits: nothing comes from it while the batch holds the lock.
    pollfd p{toParent[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0) << "the other process did not wait for the batch";
    for (uint32_t i = kValues / 2; i < kValues; ++i)
        ASSERT_TRUE(write(h, batchApp(i).c_str(), batchKey(i).c_str(), batchValue(i, kSeed)));
    EXPECT_EQ(HostEndProfileBatch(h), NO_ERROR);
    EXPECT_EQ(reap(pid), 0) << "the other process did not see every value of the batch";
    EXPECT_EQ(query(h, "CHILD", "after"), "the batch");
    EXPECT_NE(PrfCloseProfile(h), 0u);
    WinTerminate(anchor);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

// A write that the file-size limit (RLIMIT_FSIZE) stops answers 0 with
// ERROR_PROFILE_LIMIT; the process is not killed by SIGXFSZ even where the
// signal's default action stands, and the file keeps every earlier value.
class FileSizeLimit : public ::testing::TestWithParam<bool> {};

TEST_P(FileSizeLimit, AWriteThatCannotBeStoredAnswersZero) {
    const bool ignoreSignal = GetParam();
    TempDir dir;
    const std::string path = dir.file("LIMIT.INI");
    {
        uint32_t anchor = WinInitialize(0);
        uint32_t h = PrfOpenProfile(anchor, path.c_str());
        ASSERT_TRUE(write(h, "APP", "before", "kept"));
        ASSERT_NE(PrfCloseProfile(h), 0u);
        WinTerminate(anchor);
    }
    // A limit 1000 bytes past the file's size, and one at exactly its size
    // (the first byte a write would add is past it).
    const struct {
        off_t room;
        uint32_t fits;
    } kLimits[] = {{1000, 4}, {0, 0}}; // 1000 bytes hold four records of 245 bytes
    uint32_t total = 0;
    for (const auto &limit : kLimits) {
        const off_t start = off_t(vorntest::readFile(path).size());
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t pid = spawn([&]() -> int {
            if (ignoreSignal)
                signal(SIGXFSZ, SIG_IGN);
            uint32_t h = openIn(path);
            if (!h)
                return 3;
            struct rlimit lim = {rlim_t(start + limit.room), rlim_t(start + limit.room)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                return 4;
            const std::string record(226, 'r');
            uint32_t stored = 0, code = 0;
            for (; stored < 100; ++stored)
                if (!write(h, "APP", ("k" + std::to_string(total + stored)).c_str(), record)) {
                    code = WinGetLastError(0);
                    break;
                }
            writeAll(report[1], &stored, sizeof stored);
            writeAll(report[1], &code, sizeof code);
            PrfCloseProfile(h);
            return 0;
        });
        close(report[1]);
        EXPECT_EQ(reap(pid), 0) << limit.room;
        uint32_t stored = 0, code = 0;
        ASSERT_TRUE(readAll(report[0], &stored, sizeof stored));
        ASSERT_TRUE(readAll(report[0], &code, sizeof code));
        close(report[0]);
        EXPECT_EQ(stored, limit.fits) << limit.room;
        EXPECT_EQ(code, uint32_t(ERROR_PROFILE_LIMIT)) << limit.room;
        // Nothing but whole records was added: 14 bytes beside "APP", "kN"
        // and the value.
        EXPECT_EQ(off_t(vorntest::readFile(path).size()) - start, off_t(stored) * 245)
            << limit.room;
        total += stored;
    }

    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(query(h, "APP", "before"), "kept");
    for (uint32_t i = 0; i < total; ++i)
        EXPECT_EQ(query(h, "APP", ("k" + std::to_string(i)).c_str()), std::string(226, 'r'));
    EXPECT_EQ(query(h, "APP", ("k" + std::to_string(total)).c_str()), "<missing>");
    EXPECT_TRUE(write(h, "APP", "later", "without the limit"));
    EXPECT_NE(PrfCloseProfile(h), 0u);
    WinTerminate(anchor);
}

INSTANTIATE_TEST_SUITE_P(Signal, FileSizeLimit, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Ignored" : "DefaultAction"; });

} // namespace
