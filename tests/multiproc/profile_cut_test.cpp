// SPDX-License-Identifier: MIT
// A profile file cut by another program (truncate(2), `: > P`) under a
// process that has it open: no process is killed, the call that meets the
// missing bytes answers ERROR_READ_FAULT, and the handle then follows the
// file as it now is.  Readers and writers run in forked children whose wait
// status is checked; a child writes the first thing it found wrong on a pipe.
// A cut through the path by the child itself is what another program's cut
// is to the handle: no profile call makes it.
#include "child.h"
#include "forked.h"
#include "profile_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using forked::openIn;
using forked::readAll;
using forked::reap;
using forked::spawn;
using forked::writeAll;
using vorntest::TempDir;

namespace {

// The profile every case starts from: one application of kKeys values of a
// few hundred bytes each, about a dozen pages of records, stored in order.
constexpr int kKeys = 120;
std::string keyName(int k) {
    return "key" + std::to_string(k);
}
std::string valueOf(int k) {
    std::string v = "v" + std::to_string(k) + ":";
    v.resize(150 + size_t(k * 37 % 300), char('a' + k % 26));
    return v;
}

// Every name of the first `n` keys, each with its NUL, then the closing NUL:
// the listing of a profile cut after n records.
std::string keyList(int n) {
    std::string list;
    for (int k = 0; k < n; ++k)
        list += keyName(k) + '\0';
    return list + '\0';
}

// Where each record of the file starts, up to the first size field that no
// record has (the file may be read while another process writes or cuts it).
std::vector<size_t> recordStarts(const std::string &file) {
    std::vector<size_t> starts;
    for (size_t at = proftest::kFirstRecord; at + 4 <= file.size();) {
        const uint32_t size = proftest::get32(file, at);
        if (size < 14 || size > file.size() - at)
            break;
        starts.push_back(at);
        at += size;
    }
    return starts;
}

// The file of the first `keys` values (written by this process, closed).
std::string makeProfile(const std::string &path, int keys = kKeys) {
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, path.c_str());
    for (int k = 0; k < keys; ++k)
        proftest::write(h, "APP", keyName(k).c_str(), valueOf(k));
    PrfCloseProfile(h);
    WinTerminate(anchor);
    return vorntest::readFile(path);
}

// One query's answer: the code (0 for success) and the bytes.
struct Answer {
    uint32_t code;
    std::string bytes;
    bool operator==(const Answer &) const = default;
};
Answer ask(uint32_t h, const char *app, const char *key) {
    std::string buffer(1 << 16, '\0');
    uint32_t length = uint32_t(buffer.size());
    if (!PrfQueryProfileData(h, app, key, buffer.data(), &length))
        return {WinGetLastError(0), {}};
    buffer.resize(length);
    return {0, buffer};
}
const Answer kMissing{ERROR_PROFILE_NO_ENTRY, {}};
const Answer kFault{ERROR_READ_FAULT, {}};

std::string describe(const Answer &a) {
    return a.code ? "code " + std::to_string(a.code) : std::to_string(a.bytes.size()) + " bytes";
}
void PrintTo(const Answer &a, std::ostream *os) {
    *os << describe(a);
}

// A child's report: the first thing it found wrong, as one line on a pipe.
struct Report {
    int fds[2];
    Report() {
        if (pipe(fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~Report() {
        close(fds[0]);
        close(fds[1]);
    }
    // In the child: says what went wrong and answers the exit status 1.
    int fail(const std::string &what) const {
        writeAll(fds[1], what.data(), what.size());
        return 1;
    }
    // In the parent, after the child ended.
    std::string read() {
        close(fds[1]);
        fds[1] = -1;
        std::string text;
        char c;
        while (::read(fds[0], &c, 1) == 1)
            text += c;
        return text;
    }
};

// The cuts: where the file ends after each, given where its records start.
struct Cut {
    const char *name;
    size_t (*at)(const std::vector<size_t> &starts);
};
const Cut kCuts[] = {
    {"ToNothing", [](const std::vector<size_t> &) -> size_t { return 0; }},
    {"BelowEveryRecord", [](const std::vector<size_t> &) { return proftest::kFirstRecord; }},
    // In a value, pages before the end of the records.
    {"IntoARecordPagesBeforeTheEnd",
     [](const std::vector<size_t> &s) { return s[kKeys / 3] + 40; }},
    // In the value of a record that lies within the page that keeps the new
    // end: its bytes after the cut read as zeros there, without a fault.
    {"IntoARecordOnTheLastPage",
     [](const std::vector<size_t> &s) {
         for (size_t k = s.size() - 1; k > 0; --k)
             if (s[k] / 4096 == (s[k] + 200) / 4096)
                 return s[k] + 40;
         return size_t(0);
     }},
};

// How many records lie wholly before `cut`: the keys the cut file holds.
int keysBefore(const std::vector<size_t> &starts, const std::string &file, size_t cut) {
    int n = 0;
    while (n < int(starts.size()) && starts[n] + proftest::get32(file, starts[n]) <= cut)
        ++n;
    return n;
}

// What the handle's first call after the cut is.
enum class First { kQueries, kListing, kWrite };

struct CutCase {
    Cut cut;
    First first;
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.cut.name << " " << int(c.first);
}

class ProfileCut : public ::testing::TestWithParam<CutCase> {};

// A handle that read the whole profile, cut under it by another program.
// Its first call answers ERROR_READ_FAULT: the first query that meets the
// cut (the queries before it answer the old values, or the cut file's
// answer for what the cut took away: no entry), a listing, a write (which
// adds nothing to the cut file).  From then on it answers what the cut
// file holds, takes a write into it, and the file opens afresh with exactly
// that.
TEST_P(ProfileCut, TheFirstCallAnswersTheFaultAndTheHandleFollowsTheFile) {
    const CutCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("CUT.INI");
    const std::string file = makeProfile(path);
    const std::vector<size_t> starts = recordStarts(file);
    ASSERT_EQ(starts.size(), size_t(kKeys));
    const size_t cut = c.cut.at(starts);
    ASSERT_LT(cut, file.size());
    const int kept = keysBefore(starts, file, cut);

    Report report;
    const pid_t pid = spawn([&]() -> int {
        const uint32_t h = openIn(path);
        if (!h)
            return report.fail("open failed");
        for (int k = 0; k < kKeys; ++k)
            if (ask(h, "APP", keyName(k).c_str()) != Answer{0, valueOf(k)})
                return report.fail("before the cut: " + keyName(k));
        if (truncate(path.c_str(), off_t(cut)) != 0)
            return report.fail("truncate");
        auto now = [&](int k) { return k < kept ? Answer{0, valueOf(k)} : kMissing; };
        switch (c.first) {
        case First::kQueries: {
            int faults = 0;
            for (int k = 0; k < kKeys; ++k) {
                const Answer a = ask(h, "APP", keyName(k).c_str());
                const bool fine = a == now(k) || (a == kFault && faults++ == 0) ||
                                  (faults == 0 && a == Answer{0, valueOf(k)});
                if (!fine)
                    return report.fail(keyName(k) + " after the cut: " + describe(a));
            }
            if (faults != 1)
                return report.fail("queries met the cut " + std::to_string(faults) + " times");
            break;
        }
        case First::kListing: {
            const Answer a = ask(h, "APP", nullptr);
            if (a != kFault)
                return report.fail("listing after the cut: " + describe(a));
            break;
        }
        case First::kWrite:
            if (proftest::write(h, "APP", "later", "x") || WinGetLastError(0) != ERROR_READ_FAULT)
                return report.fail("write after the cut: code " +
                                   std::to_string(WinGetLastError(0)));
            break;
        }
        // The handle follows the cut file.
        const Answer list = ask(h, "APP", nullptr);
        if (list != (kept ? Answer{0, keyList(kept)} : kMissing))
            return report.fail("listing of the cut file: " + describe(list));
        for (int k = 0; k < kKeys; ++k)
            if (ask(h, "APP", keyName(k).c_str()) != now(k))
                return report.fail(keyName(k) + " in the cut file");
        if (!proftest::write(h, "APP", "later", "x"))
            return report.fail("write into the cut file: " + std::to_string(WinGetLastError(0)));
        if (ask(h, "APP", "later") != Answer{0, "x"})
            return report.fail("the write into the cut file");
        if (!PrfCloseProfile(h))
            return report.fail("close: " + std::to_string(WinGetLastError(0)));
        return 0;
    });
    const int status = reap(pid);
    EXPECT_EQ(status, 0) << report.read() << " (cut at " << cut << ")";

    const uint32_t h = openIn(path);
    ASSERT_NE(h, 0u) << WinGetLastError(0);
    std::string list = keyList(kept);
    list.insert(list.size() - 1, std::string("later") + '\0');
    EXPECT_EQ(ask(h, "APP", nullptr), (Answer{0, list}));
    EXPECT_EQ(proftest::query(h, "APP", "later"), "x");
    PrfCloseProfile(h);
}

std::vector<CutCase> allCases() {
    std::vector<CutCase> cases;
    for (const Cut &cut : kCuts)
        for (First first : {First::kQueries, First::kListing, First::kWrite})
            cases.push_back({cut, first});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<CutCase> &info) {
    const char *first[] = {"Queries", "Listing", "Write"};
    return std::string(info.param.cut.name) + "_" + first[int(info.param.first)];
}

INSTANTIATE_TEST_SUITE_P(Cuts, ProfileCut, ::testing::ValuesIn(allCases()), caseName);

// Whether the parent asked the child to stop (a byte, or its end closed).
bool stopAsked(int fd) {
    struct pollfd p {
        fd, POLLIN, 0
    };
    return poll(&p, 1, 0) > 0;
}

// Where the test cuts the file in round `round`: to nothing, below every
// record, into one record or another.
size_t cutFor(int round, const std::string &file) {
    const std::vector<size_t> starts = recordStarts(file);
    switch (round % 3) {
    case 0:
        return 0;
    case 1:
        return proftest::kFirstRecord;
    default:
        return starts.empty() ? 0 : starts[size_t(round * 7) % starts.size()] + size_t(round % 40);
    }
}

// Writes `file` back over the cut one at the same path without cutting it
// first (a restore that grows the file back as it was).
bool restore(const std::string &path, const std::string &file) {
    const int fd = open(path.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && pwrite(fd, file.data(), file.size(), 0) == ssize_t(file.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

// A reader going round and round -- every value, the listing, and the walk
// of every application and key that an export makes -- while another
// process cuts the file a hundred times (to nothing, below every record,
// into a record) and puts it back.  It is never killed, and every answer is
// the stored value, what the cut file holds (no entry; a listing of the
// keys before the cut) or the fault.
TEST(ProfileCuts, AReaderGoingRoundThroughAHundredCutsIsNeverKilled) {
    TempDir dir;
    const std::string path = dir.file("READ.INI");
    const std::string file = makeProfile(path);
    signal(SIGPIPE, SIG_IGN); // a child that died is told by its status, not by this process's end
    int rounds[2], stop[2];
    ASSERT_EQ(pipe(rounds), 0);
    ASSERT_EQ(pipe(stop), 0);
    Report report;
    const pid_t pid = spawn([&]() -> int {
        close(rounds[0]); // so that the child ends with a parent that ended
        close(stop[1]);
        const uint32_t h = openIn(path);
        if (!h)
            return report.fail("open failed");
        uint32_t faults = 0;
        auto listingFine = [](const Answer &a) {
            if (a.code)
                return a == kMissing || a == kFault;
            int n = 0; // the names must be those of the first keys, in order
            size_t at = 0;
            for (; at < a.bytes.size() && a.bytes[at]; at += keyName(n++).size() + 1)
                if (a.bytes.c_str() + at != keyName(n))
                    return false;
            return at + 1 == a.bytes.size();
        };
        for (uint32_t round = 0; !stopAsked(stop[0]);) {
            for (int k = 0; k < kKeys; ++k) {
                const Answer a = ask(h, "APP", keyName(k).c_str());
                faults += a == kFault;
                if (a != Answer{0, valueOf(k)} && a != kMissing && a != kFault)
                    return report.fail(keyName(k) + ": " + describe(a));
            }
            const Answer list = ask(h, "APP", nullptr);
            faults += list == kFault;
            if (!listingFine(list))
                return report.fail("listing: " + describe(list));
            // The walk of an export: the applications, each one's keys, each value.
            const Answer apps = ask(h, nullptr, nullptr);
            if (apps.code == 0 && apps.bytes == std::string("APP\0\0", 5)) {
                const Answer keys = ask(h, "APP", nullptr);
                if (!listingFine(keys))
                    return report.fail("walk: " + describe(keys));
                for (size_t at = 0; keys.code == 0 && keys.bytes[at];
                     at = keys.bytes.find('\0', at) + 1) {
                    const std::string key = keys.bytes.c_str() + at;
                    const Answer a = ask(h, "APP", key.c_str());
                    const int k = std::stoi(key.substr(3));
                    if (a != Answer{0, valueOf(k)} && a != kMissing && a != kFault)
                        return report.fail("walk: " + key + ": " + describe(a));
                }
            } else if (apps != kFault && apps != Answer{0, std::string(1, '\0')}) {
                return report.fail("applications: " + describe(apps));
            }
            writeAll(rounds[1], &round, sizeof round);
            ++round;
        }
        PrfCloseProfile(h);
        const std::string count = std::to_string(faults);
        writeAll(report.fds[1], count.data(), count.size());
        return 0;
    });
    close(rounds[1]);
    close(stop[0]);
    // The reader reports each round it finished, and runs ahead of this
    // process: the reports wait in the pipe.  So after a change, the last
    // report in the pipe is taken, and the change counts as seen once the
    // round after the next has ended -- one that began after the change.
    // Each cut and each restore lands while the reader is in a round, and
    // the reader goes round the cut file whole before it is restored.
    bool reading = true;
    uint32_t last = 0; // the last round reported, once one is
    auto roundAfterTheNext = [&] {
        uint32_t n;
        const int flags = fcntl(rounds[0], F_GETFL);
        fcntl(rounds[0], F_SETFL, flags | O_NONBLOCK);
        while (read(rounds[0], &n, sizeof n) == ssize_t(sizeof n))
            last = n;
        fcntl(rounds[0], F_SETFL, flags);
        const uint32_t until = last + 2;
        while (reading && last < until)
            if ((reading = readAll(rounds[0], &n, sizeof n)))
                last = n;
    };
    roundAfterTheNext(); // the reader is going round
    for (int round = 0; round < 100 && reading; ++round) {
        ASSERT_EQ(truncate(path.c_str(), off_t(cutFor(round, file))), 0);
        roundAfterTheNext();
        ASSERT_TRUE(restore(path, file));
        roundAfterTheNext();
    }
    close(stop[1]);
    uint32_t n;
    while (readAll(rounds[0], &n, sizeof n)) {
    }
    close(rounds[0]);
    const int status = reap(pid);
    const std::string said = report.read(); // what went wrong, or the faults met
    ASSERT_EQ(status, 0) << said;
    EXPECT_GT(std::stoul(said), 0u) << "the reader never met a cut";
}

// The i-th value a looping writer stores, under key i % kWritten.
constexpr int kWritten = 48;
std::string writtenValue(int i) {
    std::string v = "#" + std::to_string(i) + ":";
    v.resize(100 + size_t(i * 13 % 200), char('a' + i % 26));
    return v;
}

// A writer storing and reading back values in a loop while another process
// cuts the file a hundred times (to nothing, below every record, into a
// record).  It is never killed; its writes succeed or answer the fault;
// every query answers a value it stored under that key, no entry or the
// fault; and what it leaves is a valid profile of values it stored.  A cut
// that lands inside an append (after the writer looked at the file's end,
// before its pwrite) leaves zeros between the cut and the record, which the
// writer cuts off again when it sees them; where it cannot tell (the bytes
// it compares were zeros already), the file is damaged, and the writer's
// calls then answer what an open of that file would: ERROR_PROFILE_CORRUPT.
// So a damaged file is accepted too, in the writer's answers and at the end.
TEST(ProfileCuts, AWriterGoingOnThroughAHundredCutsIsNeverKilledAndLeavesAValidFile) {
    TempDir dir;
    const std::string path = dir.file("WRITE.INI");
    makeProfile(path, 0);
    signal(SIGPIPE, SIG_IGN); // a child that died is told by its status, not by this process's end
    int rounds[2], stop[2];
    ASSERT_EQ(pipe(rounds), 0);
    ASSERT_EQ(pipe(stop), 0);
    Report report;
    const Answer kDamaged{ERROR_PROFILE_CORRUPT, {}};
    auto storedUnder = [&](int key, const Answer &a, int upTo) {
        if (a.code)
            return a == kMissing || a == kFault || a == kDamaged;
        const int i = std::atoi(a.bytes.c_str() + 1);
        return a.bytes[0] == '#' && i % kWritten == key && i <= upTo && a.bytes == writtenValue(i);
    };
    const pid_t pid = spawn([&]() -> int {
        close(rounds[0]); // so that the child ends with a parent that ended
        close(stop[1]);
        const uint32_t h = openIn(path);
        if (!h)
            return report.fail("open failed");
        uint32_t faults = 0;
        for (int i = 0; !stopAsked(stop[0]); ++i) {
            const std::string key = keyName(i % kWritten);
            if (!proftest::write(h, "APP", key.c_str(), writtenValue(i))) {
                const uint32_t code = WinGetLastError(0);
                if (code != ERROR_READ_FAULT && code != ERROR_PROFILE_CORRUPT)
                    return report.fail("write " + std::to_string(i) + ": code " +
                                       std::to_string(WinGetLastError(0)));
                ++faults;
            }
            const int j = i * 7 % kWritten;
            const Answer a = ask(h, "APP", keyName(j).c_str());
            faults += a == kFault;
            if (!storedUnder(j, a, i))
                return report.fail("query " + keyName(j) + " at " + std::to_string(i) + ": " +
                                   describe(a));
            const char done = 1;
            if (i % 20 == 19)
                writeAll(rounds[1], &done, 1);
        }
        PrfCloseProfile(h);
        return faults > 0 ? 0 : report.fail("the writer never met a cut");
    });
    close(rounds[1]);
    close(stop[0]);
    char done;
    for (int round = 0; round < 100 && readAll(rounds[0], &done, 1); ++round) {
        ASSERT_EQ(truncate(path.c_str(), off_t(cutFor(round, vorntest::readFile(path)))), 0);
        readAll(rounds[0], &done, 1);
    }
    close(stop[1]);
    while (readAll(rounds[0], &done, 1)) {
    }
    close(rounds[0]);
    EXPECT_EQ(reap(pid), 0) << report.read();

    HostProfileCheck check{};
    ASSERT_EQ(HostCheckProfile(path.c_str(), &check, sizeof check), 0u);
    if (check.verdict == ERROR_PROFILE_CORRUPT) {
        EXPECT_EQ(openIn(path), 0u) << "the store opened what the check calls damaged";
        return;
    }
    EXPECT_EQ(check.verdict, 0u);
    const uint32_t h = openIn(path);
    ASSERT_NE(h, 0u) << WinGetLastError(0);
    for (int k = 0; k < kWritten; ++k)
        EXPECT_TRUE(storedUnder(k, ask(h, "APP", keyName(k).c_str()), INT32_MAX)) << k;
    PrfCloseProfile(h);
}

// A SIGBUS that is not the host's goes where it went before the host set its
// handler: to the application's own handler (a signal sent, a fault on a cut
// mapping of the application's), or to the default action, which ends the
// process -- while a cut of the profile under the same process is the
// host's and answers the fault.  The peer is a fresh program, whose own
// disposition is set before the host sets its handler.
class OtherFaults : public ::testing::TestWithParam<bool> {};

TEST_P(OtherFaults, GoToTheApplicationsHandlerOrTheDefaultAction) {
    const bool ownHandler = GetParam();
    TempDir dir;
    const std::string path = dir.file("CHAIN.INI");
    makeProfile(path);
    const std::string own = dir.file("own.bin");
    vorntest::writeFile(own, std::string(8192, 'o'));
    vorntest::Child peer = vorntest::startPeer({});
    auto said = [&](const std::string &line) {
        vorntest::sendLine(peer, line);
        return vorntest::readLine(peer);
    };
    EXPECT_EQ(said(std::string("bushandler ") + (ownHandler ? "own" : "default")), "0");
    const std::string opened = said("popen " + path);
    ASSERT_EQ(opened.substr(0, 2), "0 ") << opened;
    const std::string h = opened.substr(2);
    EXPECT_EQ(said("pquery " + h + " APP key0"), "0");
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(said("pquery " + h + " APP key0"), std::to_string(ERROR_READ_FAULT))
        << "the query on the cut profile";
    const std::string mine = said("cutmap " + own);
    if (ownHandler) {
        EXPECT_EQ(said("sendbus"), "calls 1 other");
        EXPECT_EQ(said("readbus " + mine), "calls 2 A");
        EXPECT_EQ(said("pquery " + h + " APP key0"), std::to_string(ERROR_PROFILE_NO_ENTRY));
        EXPECT_EQ(vorntest::waitChild(peer), 0);
    } else {
        EXPECT_EQ(said("readbus " + mine), "") << "alive after a fault on its own mapping";
        const int end = vorntest::waitChild(peer);
        EXPECT_EQ(end, -SIGBUS) << vorntest::describeEnd(end);
    }
}

INSTANTIATE_TEST_SUITE_P(Disposition, OtherFaults, ::testing::Values(true, false),
                         [](const auto &info) {
                             return info.param ? "OwnHandler" : "DefaultAction";
                         });

} // namespace
