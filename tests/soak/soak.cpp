// SPDX-License-Identifier: MIT
// The soak campaigns: long runs of real processes killed at random moments,
// concurrent installs, damaged files and hostile neighbours, each reported
// as one row of a table (trials, faults, acknowledged writes, lost, corrupt,
// refused, leftovers).  SOAK_SCALE scales every count (1 by default);
// SOAK_SEED fixes the random choices (printed either way).  The program
// exits 1 when any row counts a lost or corrupt write or a leftover file.
//
//   vorncd_soak TOOL            every campaign; TOOL is the vorncd program
//   vorncd_soak TOOL NAME...    only the named campaigns
#include "process.h"
#include "test_support.h"
#include <vorncd/files.h>
#include <vorncd/heap.h>
#include <vorncd/heap_check.h>
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The tallies of one campaign. A campaign fills every field but `seconds`, which main sets. Only
// `lost`, `corrupt` and `leftovers` make the program exit 1; `faults` counts trouble that was
// provoked or tolerated, and `refused` counts damaged files turned away with a proper error.
struct Row {
    std::string name;
    uint64_t trials = 0, faults = 0, acknowledged = 0, lost = 0, corrupt = 0, refused = 0,
             leftovers = 0;
    double seconds = 0;
};

// Seeded once in main and drawn from by one campaign after another. A seed therefore repeats a
// campaign's choices only when the same campaigns ran before it at the same scale.
std::mt19937_64 rng;
double scale = 1.0;
std::string tool;

// Rounds to the nearest count but never below 1, so a tiny scale still runs each campaign: at
// 0.01, 300 becomes 3, and 40 becomes 0.4, rounds to 0 and is raised to 1.
uint64_t scaled(uint64_t n) {
    return std::max<uint64_t>(1, uint64_t(std::llround(double(n) * scale)));
}
// A number from 0 to n - 1. Zero is let through as 0 because a remainder by zero is undefined.
uint64_t below(uint64_t n) {
    return n ? rng() % n : 0;
}

using Scratch = vorntest::TempDir;
using vorntest::readFile;
using vorntest::writeFile;

// The split keeps the nanosecond part under one second, as nanosleep demands: 1500000 becomes 1 s
// and 500000000 ns. A signal cuts the sleep short, and the rest is not made up.
void sleepMicros(uint64_t us) {
    struct timespec ts {
        time_t(us / 1000000), long(us % 1000000) * 1000
    };
    nanosleep(&ts, nullptr);
}

// Files in `dir` other than `keep`.
uint64_t othersIn(const std::string &dir, const std::set<std::string> &keep) {
    uint64_t n = 0;
    std::error_code ec;
    // With `ec` given, a directory that cannot be opened yields no entries instead of throwing. A
    // subdirectory counts as one entry and is not descended into.
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (!keep.count(e.path().filename().string()))
            ++n;
    return n;
}

// Every value of a profile; false when it does not open.
using Values = std::map<std::pair<std::string, std::string>, std::string>;
// Opens the profile afresh under its own anchor, lists the applications, then the keys of each,
// then fetches each value. `why` is set only when the open itself fails. After a false return
// `out` may be empty or partly filled, so callers must not judge its contents.
bool readProfile(const std::string &path, Values &out, uint32_t *why = nullptr) {
    out.clear();
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    if (!h) {
        // The error is fetched before WinTerminate, while the anchor it belongs to still exists.
        if (why)
            *why = WinGetLastError(anchor);
        WinTerminate(anchor);
        return false;
    }
    // Asks for the names one level down: the applications when `app` is null, the keys of `app`
    // otherwise. The first call gets the size, the second the bytes.
    auto list = [&](const char *app) {
        std::vector<std::string> names;
        uint32_t size = 0;
        if (!PrfQueryProfileSize(h, app, nullptr, &size))
            return names;
        std::string l(size, '\0');
        if (!PrfQueryProfileData(h, app, nullptr, l.data(), &size))
            return names;
        // The names lie end to end, each closed by a NUL, and an empty name ends the list. For
        // "A", "BC" and the end mark, `a` goes 0, 2, 5 and stops at the NUL found there.
        for (size_t a = 0; a < l.size() && l[a]; a = l.find('\0', a) + 1)
            names.emplace_back(l.c_str() + a);
        return names;
    };
    bool ok = true;
    for (const std::string &app : list(nullptr))
        for (const std::string &key : list(app.c_str())) {
            uint32_t size = 0;
            // Once `ok` is false the short circuit skips the remaining calls, and the values still
            // to come are stored as empty strings.
            ok = ok && PrfQueryProfileSize(h, app.c_str(), key.c_str(), &size);
            std::string v(size, '\0');
            ok = ok && PrfQueryProfileData(h, app.c_str(), key.c_str(), v.data(), &size);
            out[{app, key}] = v;
        }
    // The close stands first so that the handle is released even when a read has failed.
    ok = PrfCloseProfile(h) && ok;
    WinTerminate(anchor);
    return ok;
}

// ---- A writer SIGKILLed at random ----------------------------------------

// The value written for sequence number `seq`: the number, then filler.
std::string valueFor(uint64_t seq, size_t length) {
    std::string v = std::to_string(seq) + ":";
    // The filler letter follows the number, so bytes of two different writes mixed in one value
    // show up: valueFor(27, 6) is "27:bbb", since 27 % 26 is 1. The max keeps the number and colon
    // whole when `length` is shorter than they are.
    v.resize(std::max(length, v.size()), char('a' + seq % 26));
    return v;
}
// Takes back the number that valueFor put in front. `ok` is true only when a colon follows the
// digits, so an empty or foreign value gives `ok` false.
uint64_t seqOf(const std::string &v, bool &ok) {
    char *end = nullptr;
    const uint64_t s = std::strtoull(v.c_str(), &end, 10);
    ok = end && *end == ':';
    return s;
}

// Each trial starts a child that stores numbered values and reports each number through a pipe
// once its store has returned. The parent kills it, collects the numbers from the pipe, and checks
// the latest acknowledged value of every key. The profile and `lastAck` live through all trials,
// so a write lost long after its own trial is still noticed.
Row killedWriter(const char *name, uint64_t trials, uint32_t keys, size_t length) {
    Row row{name};
    Scratch dir;
    const std::string path = dir.file("SOAK.INI");
    std::map<uint32_t, uint64_t> lastAck; // key -> the last acknowledged sequence number
    uint64_t next = 1;
    for (uint64_t t = 0; t < trials; ++t) {
        int fds[2];
        if (pipe(fds) != 0)
            std::exit(2);
        const uint64_t first = next;
        const pid_t pid = vorntest::spawn([&] {
            close(fds[0]);
            const uint32_t anchor = WinInitialize(0);
            const uint32_t h = PrfOpenProfile(anchor, path.c_str());
            if (!h)
                return 3;
            // There is no successful way out of this loop: the child returns only when a store or
            // a report fails, and the parent tells that apart from its own kill by the status.
            for (uint64_t seq = first;; ++seq) {
                // The keys are taken in rotation: with 4 keys, numbers 1, 5 and 9 all land on K1
                // and each replaces the one before.
                const std::string key = "K" + std::to_string(seq % keys);
                const std::string v = valueFor(seq, length);
                if (!PrfWriteProfileData(h, "SOAK", key.c_str(), v.data(), uint32_t(v.size())))
                    return 4;
                // The report must come after the store has returned, or the parent would expect a
                // value that was never promised. Eight bytes go into a pipe in one piece, so a
                // kill cannot leave half a number. The parent reads only after the kill, so a
                // writer that fills the pipe waits here.
                if (write(fds[1], &seq, sizeof seq) != sizeof seq)
                    return 5;
            }
        });
        // The parent must drop its copy of the write end; otherwise the read loop below would
        // never see the end of the pipe.
        close(fds[1]);
        // The kill comes 1 to 21 ms after the start, or 1 to 41 ms when there are more than 100
        // keys.
        sleepMicros(1000 + below(keys > 100 ? 40000 : 20000));
        kill(pid, SIGKILL);
        ++row.faults;
        uint64_t seq = 0;
        // What the child wrote stays in the pipe after its death. The numbers arrive in rising
        // order, so the last one stored for a key is its newest.
        for (ssize_t n; (n = read(fds[0], &seq, sizeof seq)) == sizeof seq;) {
            lastAck[uint32_t(seq % keys)] = seq;
            ++row.acknowledged;
            next = seq + 1;
        }
        close(fds[0]);
        if (vorntest::reap(pid) != -SIGKILL)
            ++row.corrupt; // the writer stopped on its own: a write failed
        // A kill between a store and its report leaves at most one such write per trial, so the
        // gap of 1000 is ample.
        next += 1000;      // what was written unacknowledged is never reused
        ++row.trials;
        Values values;
        if (!readProfile(path, values)) {
            ++row.corrupt;
            continue;
        }
        for (const auto &[key, ack] : lastAck) {
            auto it = values.find({"SOAK", "K" + std::to_string(key)});
            bool ok = false;
            // A number above the acknowledged one is allowed, because a store may finish just
            // before the kill stops its report: with 5 acknowledged, 9 passes if its bytes are
            // exactly those of valueFor(9). A missing key or an older number is lost; a number
            // recent enough with the wrong bytes is corrupt.
            if (it == values.end() || seqOf(it->second, ok) < ack)
                ++row.lost;
            else if (!ok || it->second != valueFor(seqOf(it->second, ok), length))
                ++row.corrupt;
        }
    }
    // A last compaction removes what killed compactions left behind.
    const uint32_t anchor = WinInitialize(0);
    if (const uint32_t h = PrfOpenProfile(anchor, path.c_str())) {
        HostCompactProfile(h);
        PrfCloseProfile(h);
    }
    WinTerminate(anchor);
    row.leftovers = othersIn(dir.path(), {"SOAK.INI"});
    return row;
}

// ---- vorncd install SIGKILLed, and installs at once ------------------------

pid_t spawnTool(const std::vector<std::string> &args, bool quiet = true) {
    // Runs the tool program in a child and returns its pid without waiting; each caller must reap
    // it. `quiet` sends both output streams to /dev/null.
    return vorntest::spawn([&] {
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(tool.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        // execv returns only when it fails; 127 is what shells report for a command that could not
        // be run.
        return 127;
    });
}

// The profile an install leaves: the stamp and 226-byte records only, all
// 53 when `complete`.  Counts into `row`.
void judgeInstalled(const std::string &path, bool complete, Row &row) {
    // Until some install has completed, a missing file is a fair result of a kill and counts as
    // nothing. Afterwards it is one lost write.
    if (access(path.c_str(), F_OK) != 0) {
        if (complete)
            ++row.lost;
        return;
    }
    Values values;
    if (!readProfile(path, values)) {
        ++row.corrupt;
        return;
    }
    size_t records = 0;
    for (const auto &[name, value] : values) {
        if (name.first == "CD-TABLE")
            continue;
        // A record of the wrong size is corrupt but still counted in `records`, so it is not
        // reported as lost too.
        if (value.size() != 226)
            ++row.corrupt;
        ++records;
    }
    // Each absent record counts by itself: 50 found adds 3.
    if (complete && records < 53)
        row.lost += 53 - records;
}

// Installs into one directory again and again, killing each at a random moment, and judges the
// profile after each. `completed` never goes back to false: once one install has exited with 0, no
// later kill may cost a record.
Row killedInstall(uint64_t trials) {
    Row row{"install SIGKILLed"};
    Scratch dir;
    const std::string path = dir.file("VORNCD.INI");
    bool completed = false;
    // Kills fall anywhere in an install's run: its length is measured first.
    uint64_t window = 0;
    {
        Scratch probe;
        const auto start = std::chrono::steady_clock::now();
        // One undisturbed install in a directory of its own gives the time from start to exit in
        // microseconds. Kills are then spread over that span.
        vorntest::reap(spawnTool({"install", probe.path()}));
        window = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
    }
    for (uint64_t t = 0; t < trials; ++t) {
        // Every so often from nothing, so that creation is killed too.
        if (t % 10 == 0 && !completed)
            unlink(path.c_str());
        const pid_t pid = spawnTool({"install", dir.path()});
        sleepMicros(below(window));
        // The install may already have ended. Its pid stays reserved until it is reaped, so the
        // signal cannot reach an unrelated process.
        kill(pid, SIGKILL);
        const int status = vorntest::reap(pid);
        ++row.trials;
        // A status of 0 means the install outran the kill, so this trial is an acknowledged write
        // and not a fault.
        if (status == 0) {
            ++row.acknowledged;
            completed = true;
        } else {
            ++row.faults;
        }
        judgeInstalled(path, completed, row);
    }
    // One install is left to finish, to show that the state after all the kills can still be
    // installed over. Leftovers are counted only after it, so files it clears away are not held
    // against the program.
    const pid_t last = spawnTool({"install", dir.path()});
    if (vorntest::reap(last) != 0)
        ++row.corrupt;
    judgeInstalled(path, true, row);
    row.leftovers = othersIn(dir.path(), {"VORNCD.INI"});
    return row;
}

// Every round begins in an empty directory, so the 16 installs also compete to create the profile,
// while 4 readers look at it in whatever state it is.
Row concurrentInstalls(uint64_t rounds) {
    Row row{"16 installs + 4 readers"};
    for (uint64_t r = 0; r < rounds; ++r) {
        Scratch dir;
        const std::string path = dir.file("VORNCD.INI");
        std::vector<pid_t> installs;
        for (int i = 0; i < 16; ++i)
            installs.push_back(spawnTool({"install", dir.path()}));
        std::vector<pid_t> readers;
        std::vector<bool> existed;
        for (int i = 0; i < 4; ++i) {
            // Looked up before the reader starts: a reader that fails because no profile was there
            // yet is not counted as a fault.
            existed.push_back(access(path.c_str(), F_OK) == 0);
            readers.push_back(spawnTool({"show", dir.path()}));
        }
        for (pid_t p : installs) {
            ++row.trials;
            if (vorntest::reap(p) == 0)
                ++row.acknowledged;
            else
                ++row.faults;
        }
        for (size_t i = 0; i < readers.size(); ++i) {
            ++row.trials;
            if (vorntest::reap(readers[i]) != 0 && existed[i])
                ++row.faults; // a read of a profile that existed failed
        }
        // Judged as complete whatever the single installs returned: once all of them have ended,
        // all 53 records must be there.
        judgeInstalled(path, true, row);
        Values values;
        // A profile that does not open was already counted by judgeInstalled, so only the number
        // of values is judged here.
        if (readProfile(path, values) && values.size() != 54)
            ++row.corrupt; // the stamp and the 53 records, nothing else
        row.leftovers += othersIn(dir.path(), {"VORNCD.INI"});
    }
    return row;
}

// ---- Truncations and damage of a 60-record profile -------------------------

Row damagedProfile(uint64_t damages) {
    // Stores 60 records and notes the file's size after each, then opens a copy cut at successive
    // lengths and a copy with random bytes changed. What may be missing is worked out from the
    // noted sizes, without knowing the file format.
    Row row{"truncations + damage"};
    Scratch dir;
    const std::string path = dir.file("SIXTY.INI");
    std::vector<std::pair<std::string, std::string>> records; // key, value in order
    std::vector<uint64_t> ends;                               // the file's size after each
    {
        const uint32_t anchor = WinInitialize(0);
        const uint32_t h = PrfOpenProfile(anchor, path.c_str());
        if (!h)
            std::exit(2);
        for (int i = 0; i < 60; ++i) {
            const std::string key = "KEY" + std::to_string(i);
            // Uneven lengths make the record boundaries fall at varied offsets: record 10 gets 40
            // + 370 % 260 = 150 letters K, then "10".
            std::string value(40 + (i * 37) % 260, char('A' + i % 26));
            value += std::to_string(i);
            PrfWriteProfileData(h, "SIXTY", key.c_str(), value.data(), uint32_t(value.size()));
            records.emplace_back(key, value);
            struct stat st {};
            stat(path.c_str(), &st);
            // ends[i] is the shortest cut that still holds records 0 to i. This relies on each
            // store adding its record at the end of the file.
            ends.push_back(uint64_t(st.st_size));
        }
        PrfCloseProfile(h);
        WinTerminate(anchor);
    }
    const std::string whole = readFile(path);
    const std::string copy = dir.file("COPY.INI");
    // The first k records with their bytes, and nothing else.
    auto prefixOf = [&](const Values &values, size_t &k) {
        // Finds how many leading records are intact, then asks whether anything else is present.
        // With records 0, 1 and 3 stored, k is 2 but there are 3 values, so the answer is false.
        k = 0;
        while (k < records.size() && values.count({"SIXTY", records[k].first}) &&
               values.at({"SIXTY", records[k].first}) == records[k].second)
            ++k;
        return values.size() == k;
    };
    // Every byte offset at full scale; every n-th at a smaller one.
    const size_t stride = scale >= 1 ? 1 : size_t(std::llround(1 / std::max(scale, 1e-6)));
    // The last cut, at full scale, is the undamaged file itself. At a scale of 0.01 the stride is
    // 100, so only every hundredth length is tried.
    for (size_t length = 0; length <= whole.size(); length += stride) {
        writeFile(copy, whole.substr(0, length));
        ++row.trials;
        ++row.faults;
        size_t whole_records = 0;
        // Counts the records that end within the cut: with ends at 100, 250 and 400, a length of
        // 300 holds 2. Fewer than that in the profile is a loss.
        while (whole_records < ends.size() && ends[whole_records] <= length)
            ++whole_records;
        Values values;
        size_t k = 0;
        if (!readProfile(copy, values))
            ++row.corrupt; // every cut must open
        else if (!prefixOf(values, k))
            ++row.corrupt;
        else if (k < whole_records)
            row.lost += whole_records - k;
        row.acknowledged += whole_records;
    }
    for (uint64_t d = 0; d < damages; ++d) {
        std::string bytes = whole;
        // One to three bytes are changed per trial.
        const int count = 1 + int(below(3));
        size_t first = bytes.size();
        for (int i = 0; i < count; ++i) {
            const size_t at = size_t(below(bytes.size()));
            // The mask runs from 1 to 255 and is never 0, so each hit changes its byte.
            bytes[at] = char(bytes[at] ^ char(1 + below(255)));
            // The lowest changed offset decides which records lie wholly before the damage.
            first = std::min(first, at);
        }
        writeFile(copy, bytes);
        ++row.trials;
        ++row.faults;
        Values values;
        uint32_t why = 0;
        size_t k = 0;
        if (!readProfile(copy, values, &why)) {
            // Only these two errors count as a proper refusal; any other reason for not opening is
            // corrupt.
            if (why == ERROR_PROFILE_CORRUPT || why == ERROR_PROFILE_VERSION)
                ++row.refused;
            else
                ++row.corrupt;
            if (readFile(copy) != bytes)
                ++row.corrupt; // a refused file must be left as it was
        } else if (!prefixOf(values, k)) {
            ++row.corrupt; // a value that is not what was stored
        } else {
            // Only a damaged last record may be dropped (a torn tail); a
            // record dropped before an intact one is lost silently.
            size_t damaged = 0;
            // The number of records that end before the damage, which is also the index of the
            // damaged one. With ends at 100, 250 and 400, offset 100 is the first byte of record
            // 1, and the loop stops at 1.
            while (damaged < ends.size() && ends[damaged] <= first)
                ++damaged;
            if (k < damaged)
                row.lost += damaged - k;
            // Counts the records behind the damaged one when something was dropped. Damage in
            // record 58 of 0 to 59 with k at 58 adds 59 - 58 = 1, for record 59; damage in record
            // 59 itself adds nothing.
            if (k < records.size() && damaged < records.size() - 1)
                row.lost += records.size() - 1 - damaged;
        }
        row.acknowledged += records.size();
    }
    row.leftovers = othersIn(dir.path(), {"SIXTY.INI", "COPY.INI"});
    return row;
}

// ---- A shared heap of 50 processes, killed at random -----------------------

Row sharedHeap(uint64_t kills) {
    // Fifty workers allocate and free in one shared heap. The parent repeatedly kills one, removes
    // it from the heap, checks the heap and starts a replacement. At the end all are killed, and
    // the heap must be sound with only the parent taking part.
    Row row{"shared heap, 50 processes"};
    Scratch dir;
    const std::string arena = "vorncd-soak-" + std::to_string(getpid());
    // The pid in the name keeps two soaks running at once apart. It must be set before HeapCreate,
    // and is unset at the end so that later campaigns do not inherit it.
    setenv("VORNHOST_SHM_NAME", arena.c_str(), 1);
    void *heap = HeapCreate(65536, HEAP_SHARED);
    if (!heap) {
        ++row.corrupt;
        return row;
    }
    // Heap calls are serialised by a lock file; a process is killed only
    // while the parent holds it, so never in the middle of a heap call.
    const std::string lockPath = dir.file("heap.lock");
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    // A shared mapping, so that operations counted by a worker survive its death.
    auto *ops = static_cast<std::atomic<uint64_t> *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ops->store(0);
    auto startWorker = [&]() {
        // Drawn in the parent: workers drawing from their own copies of `rng` would repeat one
        // another and leave the parent's generator where it was.
        const uint64_t seed = rng();
        return vorntest::spawn([&] {
            std::mt19937_64 r(seed);
            // Each worker opens the lock file itself. A flock belongs to the open file, so workers
            // sharing one inherited descriptor would all hold the lock at once.
            const int fd = open(lockPath.c_str(), O_RDWR);
            std::vector<void *> mine;
            flock(fd, LOCK_EX);
            const bool attached = HeapAttach(heap, HeapQueryPid()) == 0;
            flock(fd, LOCK_UN);
            if (!attached)
                return 3;
            for (;;) {
                flock(fd, LOCK_EX);
                // Below 20 blocks, two rounds in three allocate. With none held it always
                // allocates, so the remainder by mine.size() in the other branch never divides by
                // zero.
                if (mine.size() < 20 && (mine.empty() || r() % 3)) {
                    if (void *p = HeapAlloc(heap, uint32_t(16 + r() % 3000)))
                        mine.push_back(p);
                } else {
                    const size_t i = r() % mine.size();
                    HeapFree(heap, mine[i]);
                    mine.erase(mine.begin() + long(i));
                }
                // Counted before the lock is released. As the parent kills only while holding the
                // lock, no finished operation goes uncounted.
                ops->fetch_add(1);
                flock(fd, LOCK_UN);
                sleepMicros(r() % 500);
            }
        });
    };
    std::vector<pid_t> live;
    for (int i = 0; i < 50; ++i)
        live.push_back(startWorker());
    for (uint64_t k = 0; k < kills; ++k) {
        sleepMicros(2000 + below(8000));
        flock(lockFd, LOCK_EX);
        const size_t i = size_t(below(live.size()));
        kill(live[i], SIGKILL);
        // A kill does not take effect at once. Waiting for the end here makes sure the process is
        // gone before the heap drops it.
        vorntest::reap(live[i]);
        HeapRemoveProcess(heap, uint32_t(live[i]));
        char why[256] = "";
        // Still under the lock, so no other worker is halfway through a change while the structure
        // is checked.
        if (HeapCheck(heap, why, sizeof why) != 0) {
            ++row.corrupt;
            std::fprintf(stderr, "heap check: %s\n", why);
        }
        flock(lockFd, LOCK_UN);
        ++row.faults;
        ++row.trials;
        live[i] = startWorker();
    }
    flock(lockFd, LOCK_EX);
    for (pid_t p : live) {
        kill(p, SIGKILL);
        vorntest::reap(p);
        HeapRemoveProcess(heap, uint32_t(p));
    }
    flock(lockFd, LOCK_UN);
    row.acknowledged = ops->load();
    char why[256] = "";
    if (HeapCheck(heap, why, sizeof why) != 0)
        ++row.corrupt;
    uint32_t objects = 0, participants = 0;
    // The parent is the one participant that should remain.
    if (HostTestSharedCensus(&objects, &participants) != 0 || participants != 1)
        ++row.corrupt; // the dead were not pruned
    HeapDestroy(heap);
    munmap(ops, 4096);
    close(lockFd);
    struct stat st {};
    // After HeapDestroy the arena's name must be gone from both places looked at here.
    if (stat(("/dev/shm/" + arena).c_str(), &st) == 0)
        ++row.leftovers;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && stat((std::string(runtime) + "/" + arena).c_str(), &st) == 0)
        ++row.leftovers;
    unsetenv("VORNHOST_SHM_NAME");
    return row;
}

// ---- Unique files against planted symbolic links ---------------------------

Row plantedLinks(uint64_t creations) {
    // Creates unique files in a directory where a second process keeps planting symbolic links at
    // the next free name. Every file reported must be a new regular file; the victim must keep its
    // text, and nothing may appear in the other directory.
    Row row{"unique files vs planted links"};
    Scratch dir, elsewhere;
    const std::string victim = elsewhere.file("victim");
    writeFile(victim, "untouched");
    auto *planted = static_cast<std::atomic<uint64_t> *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    planted->store(0);
    const pid_t planter = vorntest::spawn([&]() -> int {
        // Links at the next free names: to the victim, or to a new name
        // elsewhere, which an open that followed them would create.
        for (uint64_t n = 0;; ++n) {
            for (uint32_t i = 1; i <= 999999; ++i) {
                char name[16];
                // Names are tried in counting order: 1 gives "00000000.001", 1234 gives
                // "00000001.234".
                std::snprintf(name, sizeof name, "%08u.%03u", i / 1000, i % 1000);
                const std::string at = dir.path() + "/" + name;
                struct stat st {};
                // lstat looks at the link itself, so a link whose target does not exist still
                // counts as a taken name.
                if (lstat(at.c_str(), &st) == 0)
                    continue;
                const std::string target =
                    n % 2 ? victim : elsewhere.path() + "/new-" + std::to_string(n);
                // Fails when the creator took the name first; the attempt is then not counted and
                // the next round looks again.
                if (symlink(target.c_str(), at.c_str()) == 0)
                    planted->fetch_add(1);
                break;
            }
            sleepMicros(50);
        }
    });
    for (uint64_t c = 0; c < creations; ++c) {
        char path[512];
        // `path` carries the directory in and the full name out, so it must be filled again for
        // each call.
        std::snprintf(path, sizeof path, "%s", dir.path().c_str());
        uint32_t length = sizeof path, file = 0;
        ++row.trials;
        const uint32_t rc = FileCreateUnique(path, &length, &file);
        if (rc != 0) {
            ++row.faults;
            continue;
        }
        ++row.acknowledged;
        std::string unixPath(path);
        // The name may come back in DOS form; "C:\tmp\x" has to become "/tmp/x" before lstat can
        // find it.
        for (char &ch : unixPath)
            if (ch == '\\')
                ch = '/';
        if (unixPath.compare(0, 2, "C:") == 0)
            unixPath.erase(0, 2);
        struct stat st {};
        if (lstat(unixPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            ++row.corrupt; // the name given is not a new regular file
        DosClose(file);
    }
    kill(planter, SIGKILL);
    vorntest::reap(planter);
    // Read only after the planter has been reaped, so the count is final.
    row.faults += planted->load();
    if (readFile(victim) != "untouched")
        ++row.corrupt;
    row.leftovers = othersIn(elsewhere.path(), {"victim"}); // files made through a link
    munmap(planted, 4096);
    return row;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vorncd_soak TOOL [CAMPAIGN...]\n");
        return 2;
    }
    tool = argv[1];
    std::set<std::string> only(argv + 2, argv + argc);
    if (const char *s = std::getenv("SOAK_SCALE"); s && *s)
        scale = std::strtod(s, nullptr);
    uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // Base 0 accepts hexadecimal with 0x as well as decimal.
    if (const char *s = std::getenv("SOAK_SEED"); s && *s)
        seed = std::strtoull(s, nullptr, 0);
    rng.seed(seed);
    std::printf("soak: SOAK_SEED=%" PRIu64 " SOAK_SCALE=%g\n", seed, scale);
    // Flushed at once so that the seed is on record even if a crash ends the run.
    std::fflush(stdout);

    // A name to select on the command line and the function to run. The counts pass through
    // scaled() only when `run` is called, after `scale` has been read.
    struct Campaign {
        const char *name;
        std::function<Row()> run;
    };
    // The two writer campaigns differ in shape: 4 keys with 8192-byte values are overwritten
    // constantly, while 5000 keys with 60-byte values spread the writes over many entries.
    const std::vector<Campaign> campaigns = {
        {"compaction",
         [] { return killedWriter("writer SIGKILLed, one file", scaled(1000), 4, 8192); }},
        {"keys",
         [] { return killedWriter("writer SIGKILLed, 5000 keys", scaled(1000), 5000, 60); }},
        {"install", [] { return killedInstall(scaled(1000)); }},
        {"concurrent", [] { return concurrentInstalls(scaled(40)); }},
        {"damage", [] { return damagedProfile(scaled(3000)); }},
        {"heap", [] { return sharedHeap(scaled(300)); }},
        {"links", [] { return plantedLinks(scaled(400)); }},
    };
    std::vector<Row> rows;
    for (const Campaign &c : campaigns) {
        if (!only.empty() && !only.count(c.name))
            continue;
        const auto start = std::chrono::steady_clock::now();
        Row r = c.run();
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %s done in %.1f s\n", r.name.c_str(), r.seconds);
        std::fflush(stdout);
        rows.push_back(r);
    }
    std::printf("\n| %-31s | %7s | %7s | %12s | %5s | %7s | %7s | %9s | %7s |\n", "campaign",
                "trials", "faults", "acknowledged", "lost", "corrupt", "refused", "leftovers",
                "seconds");
    // Each run of dashes is two longer than its column width, for the spaces beside the bars: 31
    // becomes 33.
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(33, '-').c_str(),
                std::string(9, '-').c_str(), std::string(9, '-').c_str(),
                std::string(14, '-').c_str(), std::string(7, '-').c_str(),
                std::string(9, '-').c_str(), std::string(9, '-').c_str(),
                std::string(11, '-').c_str(), std::string(9, '-').c_str());
    bool bad = false;
    for (const Row &r : rows) {
        std::printf("| %-31s | %7" PRIu64 " | %7" PRIu64 " | %12" PRIu64 " | %5" PRIu64
                    " | %7" PRIu64 " | %7" PRIu64 " | %9" PRIu64 " | %7.1f |\n",
                    r.name.c_str(), r.trials, r.faults, r.acknowledged, r.lost, r.corrupt,
                    r.refused, r.leftovers, r.seconds);
        bad = bad || r.lost || r.corrupt || r.leftovers;
    }
    std::printf("seed %" PRIu64 "\n", seed);
    return bad ? 1 : 0;
}
