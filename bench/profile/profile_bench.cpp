// SPDX-License-Identifier: MIT
// The profile store against LMDB given the same promise: a write that
// returned survives the process being killed (LMDB: one transaction per put
// with MDB_NOSYNC, so a committed put is in the file through write(2) or the
// shared map), and a close has made everything durable (mdb_env_sync).
//   ProfileWriteClose: N values of 226 bytes written one by one, then close.
//   ProfileOpenQuery:  open, query every one of the N values, close; with the
//                      peak resident memory that adds, measured in a fresh
//                      process (peak_MB, file_MB, peak_per_file, and
//                      added_per_file: beyond what an empty profile costs).
//   ProfileOpen:       the open alone (the replay that builds the index).
//   ProfileOpenOnly:   the same against LMDB's open and first transaction.
//   ProfileCompact:    a compaction of N live values against LMDB's
//                      compacting copy, both made durable.
//   _64B:              the same with values of 64 bytes.
//   profile_large_bench: ten million values of 64 bytes (four million of
//                      226), with the open's and the compaction's growth
//                      from a tenth of the values (scaling).
//   ProfileWriters:    80,000 writes into one file from 1, 4 or 16 processes.
//   ProfileQuery:      one query on an open, unchanged profile, against an
//                      std::unordered_map lookup of the same key.
// SQLite (WAL, synchronous=NORMAL, each upsert and each query its own
// transaction) is kept as a second peer at 10,000 and 100,000 values.
//
// Measured alike: the names of every value are made once, before any timing,
// and both sides read them from the same table; each case is a pair
// (pair.h), its vorn side and its peer run in turns, and the medians over
// the rounds stand for it.  Pin the run to a few processors with taskset.
#include <vorncd/host.h>

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <pair.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Values of 226 bytes (an installer's records) unless a case says 64.
constexpr uint32_t kValueSize = 226, kSmallValue = 64;

// Names like the installer's: an 8-byte vendor holding 100 16-byte products.
// Value i's names stand at 26 * i: "VEND%04u", NUL, "PRODUCT%09u", NUL, so
// that LMDB's key (both names with the NUL between) is the first 25 bytes.
constexpr size_t kNameStride = 26, kLmdbKey = 25;

struct Names {
    std::vector<char> bytes;
    const char *app(uint32_t i) const { return bytes.data() + kNameStride * i; }
    const char *key(uint32_t i) const { return app(i) + 9; }
};

// The table of at least n values' names, grown before a case times anything.
const Names &names(uint32_t n) {
    static Names table;
    const size_t had = table.bytes.size() / kNameStride;
    if (had < n) {
        table.bytes.resize(kNameStride * n);
        for (uint32_t i = uint32_t(had); i < n; ++i) {
            char *p = table.bytes.data() + kNameStride * i;
            std::snprintf(p, 9, "VEND%04u", i / 100 % 10000);
            std::snprintf(p + 9, 17, "PRODUCT%09u", i % 1000000000);
        }
    }
    return table;
}

void fillValue(unsigned char *v, uint32_t i, uint32_t size = kValueSize) {
    for (uint32_t b = 0; b < size; ++b)
        v[b] = uint8_t(i * 31 + b);
}

struct Dir {
    std::string path;
    Dir() {
        std::string t = std::filesystem::current_path().string() + "/vorn-bench-XXXXXX";
        if (!mkdtemp(t.data()))
            std::abort();
        path = t;
    }
    ~Dir() { std::filesystem::remove_all(path); }
};

// --- vorn --------------------------------------------------------------

// Writes values [from, from + n) (slot i % slots, so writers can share keys).
bool vornWrite(const std::string &file, uint32_t from, uint32_t n, uint32_t size = kValueSize) {
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, file.c_str());
    if (!h)
        return false;
    const Names &nm = names(from + n);
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = from; i < from + n && ok; ++i) {
        fillValue(v, i, size);
        ok = PrfWriteProfileData(h, nm.app(i), nm.key(i), v, size) != 0;
    }
    ok = PrfCloseProfile(h) != 0 && ok;
    WinTerminate(anchor);
    return ok;
}

bool vornQuery(const std::string &file, uint32_t n, uint32_t size) {
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, file.c_str());
    if (!h)
        return false;
    const Names &nm = names(n);
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        uint32_t length = kValueSize;
        ok = PrfQueryProfileData(h, nm.app(i), nm.key(i), v, &length) != 0 && length == size &&
             v[7] == uint8_t(i * 31 + 7);
    }
    PrfCloseProfile(h);
    WinTerminate(anchor);
    return ok;
}

// --- LMDB --------------------------------------------------------------

struct Lmdb {
    MDB_env *env = nullptr;
    MDB_dbi dbi = 0;
    explicit Lmdb(const std::string &file) {
        if (mdb_env_create(&env) || mdb_env_set_mapsize(env, size_t(4) << 30) ||
            mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644))
            std::abort();
        MDB_txn *txn;
        if (mdb_txn_begin(env, nullptr, 0, &txn) || mdb_dbi_open(txn, nullptr, 0, &dbi) ||
            mdb_txn_commit(txn))
            std::abort();
    }
    ~Lmdb() {
        mdb_env_sync(env, 1);
        mdb_env_close(env);
    }
};

// The key of (application, key): both names with the NUL between.
MDB_val lmdbKey(const Names &nm, uint32_t i) {
    return {kLmdbKey, const_cast<char *>(nm.app(i))};
}

bool lmdbWrite(const std::string &file, uint32_t from, uint32_t n, uint32_t size = kValueSize) {
    const Names &nm = names(from + n);
    Lmdb db(file);
    unsigned char v[kValueSize];
    for (uint32_t i = from; i < from + n; ++i) {
        fillValue(v, i, size);
        MDB_val key = lmdbKey(nm, i), val{size, v};
        MDB_txn *txn;
        if (mdb_txn_begin(db.env, nullptr, 0, &txn) || mdb_put(txn, db.dbi, &key, &val, 0) ||
            mdb_txn_commit(txn))
            return false;
    }
    return mdb_env_sync(db.env, 1) == 0;
}

bool lmdbQuery(const std::string &file, uint32_t n, uint32_t size) {
    const Names &nm = names(n);
    Lmdb db(file);
    MDB_txn *txn;
    if (mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn))
        return false;
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        MDB_val key = lmdbKey(nm, i), val;
        ok = mdb_get(txn, db.dbi, &key, &val) == 0 && val.mv_size == size;
        if (ok)
            std::memcpy(v, val.mv_data, size);
        ok = ok && v[7] == uint8_t(i * 31 + 7);
    }
    mdb_txn_abort(txn);
    return ok;
}

// --- SQLite ------------------------------------------------------------

sqlite3 *sqlOpen(const std::string &file) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        std::abort();
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS profile(app TEXT, key TEXT, value BLOB, "
                 "PRIMARY KEY(app, key)) WITHOUT ROWID",
                 nullptr, nullptr, nullptr);
    return db;
}

bool sqlWrite(const std::string &file, uint32_t from, uint32_t n) {
    sqlite3 *db = sqlOpen(file);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO profile(app, key, value) VALUES(?1, ?2, ?3) "
                       "ON CONFLICT(app, key) DO UPDATE SET value = excluded.value",
                       -1, &st, nullptr);
    const Names &nm = names(from + n);
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = from; i < from + n && ok; ++i) { // each upsert its own transaction
        fillValue(v, i);
        sqlite3_bind_text(st, 1, nm.app(i), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, nm.key(i), -1, SQLITE_STATIC);
        sqlite3_bind_blob(st, 3, v, kValueSize, SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return sqlite3_close(db) == SQLITE_OK && ok;
}

bool sqlQuery(const std::string &file, uint32_t n) {
    sqlite3 *db = sqlOpen(file);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM profile WHERE app = ?1 AND key = ?2", -1, &st,
                       nullptr);
    const Names &nm = names(n);
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        sqlite3_bind_text(st, 1, nm.app(i), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, nm.key(i), -1, SQLITE_STATIC);
        ok = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == int(kValueSize);
        if (ok)
            std::memcpy(v, sqlite3_column_blob(st, 0), kValueSize);
        ok = ok && v[7] == uint8_t(i * 31 + 7);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

enum class Store { vorn, lmdb, sqlite };

bool writeWith(Store s, const std::string &file, uint32_t from, uint32_t n,
               uint32_t size = kValueSize) {
    switch (s) {
    case Store::vorn:
        return vornWrite(file, from, n, size);
    case Store::lmdb:
        return lmdbWrite(file, from, n, size);
    default:
        return sqlWrite(file, from, n);
    }
}

bool queryWith(Store s, const std::string &file, uint32_t n, uint32_t size) {
    switch (s) {
    case Store::vorn:
        return vornQuery(file, n, size);
    case Store::lmdb:
        return lmdbQuery(file, n, size);
    default:
        return sqlQuery(file, n);
    }
}

void removeAll(const std::string &file) {
    for (const char *suffix : {"", "-wal", "-shm", "-lock"})
        std::filesystem::remove(file + suffix);
}

uint64_t filesSize(const std::string &file) {
    uint64_t size = 0;
    for (const char *suffix : {"", "-wal"})
        if (std::filesystem::exists(file + suffix))
            size += std::filesystem::file_size(file + suffix);
    return size;
}

// --- peak memory in a fresh process ------------------------------------

uint64_t statusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    return 0;
}

// This program run again, told by the environment what to do: it resets its
// high-water mark, notes its resident size, opens and queries, and reports
// the high-water mark less that size.  LMDB's map of the file counts as
// resident where its pages are touched, as the index's memory does.
constexpr const char *kChildVariable = "VORN_PROFILE_BENCH_CHILD";

double peakAdded(Store s, const std::string &file, uint32_t n, uint32_t size) {
    int fd[2];
    if (pipe(fd) != 0)
        return -1;
    const std::string job =
        std::to_string(int(s)) + " " + std::to_string(n) + " " + std::to_string(size) + " " + file;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        setenv(kChildVariable, job.c_str(), 1);
        execl("/proc/self/exe", "profile_bench", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fd[1]);
    char text[64] = {};
    ssize_t got = read(fd[0], text, sizeof text - 1);
    close(fd[0]);
    waitpid(pid, nullptr, 0);
    return got > 0 ? std::strtod(text, nullptr) : -1;
}

int childMain() {
    const char *job = std::getenv(kChildVariable);
    if (!job)
        return 0;
    int mode = 0;
    unsigned n = 0, size = 0;
    char file[4096] = {};
    if (std::sscanf(job, "%d %u %u %4095s", &mode, &n, &size, file) != 4)
        _exit(2);
    names(n); // made before the high-water mark is reset, as before any timing
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = statusKiB("VmRSS:");
    const bool ok = queryWith(Store(mode), file, n, size);
    const uint64_t peak = statusKiB("VmHWM:");
    std::printf("%.0f\n", ok ? double(peak - before) * 1024 : -1.0);
    std::fflush(stdout);
    _exit(0);
}
const int childRan = childMain();

// --- cases -------------------------------------------------------------

using vornbench::Side;

std::string fileName(Store s) {
    return s == Store::vorn ? "/BENCH.INI" : "/bench.db";
}

// n values written one by one into a new file, then closed: every turn
// starts without the file, removed outside the timing.
[[maybe_unused]] Side writeSide(Store s, uint32_t n) {
    auto dir = std::make_shared<Dir>();
    const std::string file = dir->path + fileName(s);
    names(n);
    Side side([dir, s, file, n](uint64_t) { return writeWith(s, file, 0, n); },
              [file] { removeAll(file); });
    side.report = [dir, file](std::map<std::string, double> &figures) {
        figures["file_MB"] = double(filesSize(file)) / 1e6;
    };
    return side;
}

// The file of n values of `size` bytes written one by one by store s, made
// on first use and kept for the repetitions of the cases that only read it.
const std::string &filled(Store s, uint32_t n, uint32_t size = kValueSize) {
    static Dir dir;
    static std::map<std::tuple<Store, uint32_t, uint32_t>, std::string> made;
    auto [it, fresh] = made.try_emplace({s, n, size});
    if (fresh) {
        it->second = dir.path + "/" + std::to_string(int(s)) + "-" + std::to_string(n) + "-" +
                     std::to_string(size) + fileName(s).substr(1);
        if (!writeWith(s, it->second, 0, n, size))
            it->second.clear();
    }
    return it->second;
}

// Open, query every one of the n values, close; with the peak memory that
// adds, measured in a fresh process.
Side querySide(Store s, uint32_t n, uint32_t size = kValueSize) {
    const std::string file = filled(s, n, size);
    if (file.empty())
        return Side([](uint64_t) { return false; });
    Side side([s, file, n, size](uint64_t calls) {
        bool ok = true;
        for (uint64_t i = 0; i < calls && ok; ++i)
            ok = queryWith(s, file, n, size);
        return ok;
    });
    // "added_per_file": the peak less that of the same calls on a profile
    // without values (what opening any profile costs), over the file's size.
    side.report = [s, file, n, size](std::map<std::string, double> &figures) {
        const uint64_t bytes = filesSize(file);
        const double peak = peakAdded(s, file, n, size);
        const std::string &empty = filled(s, 0, size);
        const double base = empty.empty() ? 0 : peakAdded(s, empty, 0, size);
        figures["file_MB"] = double(bytes) / 1e6;
        figures["peak_MB"] = peak / 1e6;
        figures["peak_per_file"] = peak / double(bytes);
        figures["empty_MB"] = base / 1e6;
        figures["added_per_file"] = (peak - base) / double(bytes);
    };
    return side;
}

[[maybe_unused]] void openCase(benchmark::State &state) {
    const uint32_t n = uint32_t(state.range(0));
    const std::string &file = filled(Store::vorn, n);
    if (file.empty())
        state.SkipWithError("setup failed");
    const uint32_t anchor = WinInitialize(0);
    for (auto _ : state) {
        const uint32_t h = PrfOpenProfile(anchor, file.c_str());
        if (!h)
            state.SkipWithError("open failed");
        state.PauseTiming();
        PrfCloseProfile(h);
        state.ResumeTiming();
    }
    WinTerminate(anchor);
}

// What a turn of the open and compaction cases holds open: a profile handle
// or an LMDB environment, closed before the next turn, outside the timing.
struct Held {
    uint32_t anchor = WinInitialize(0), handle = 0;
    std::unique_ptr<Lmdb> db;
    void close() {
        if (handle)
            PrfCloseProfile(handle);
        handle = 0;
        db.reset();
    }
    ~Held() {
        close();
        WinTerminate(anchor);
    }
};

// The open alone: the replay that builds the index, against LMDB's open of
// its environment and a first read transaction.
Side openSide(Store s, uint32_t n, uint32_t size) {
    const std::string file = filled(s, n, size);
    if (file.empty())
        return Side([](uint64_t) { return false; });
    auto held = std::make_shared<Held>();
    return Side(
        [held, s, file](uint64_t) {
            if (s == Store::vorn)
                return (held->handle = PrfOpenProfile(held->anchor, file.c_str())) != 0;
            held->db = std::make_unique<Lmdb>(file);
            MDB_txn *txn;
            if (mdb_txn_begin(held->db->env, nullptr, MDB_RDONLY, &txn))
                return false;
            mdb_txn_abort(txn);
            return true;
        },
        [held] { held->close(); });
}

// A compaction of an open profile of n live values, made durable, against
// LMDB's compacting copy of its file (written, fsynced and renamed over the
// copy before it, its directory fsynced: the same promise).  Both rewrite
// the same live values on every turn.
Side compactSide(Store s, uint32_t n, uint32_t size) {
    const std::string file = filled(s, n, size);
    if (file.empty())
        return Side([](uint64_t) { return false; });
    auto held = std::make_shared<Held>();
    if (s == Store::vorn) {
        held->handle = PrfOpenProfile(held->anchor, file.c_str());
        return Side(
            [held](uint64_t) { return held->handle && HostCompactProfile(held->handle) == 0; });
    }
    held->db = std::make_unique<Lmdb>(file);
    const std::string dir = std::filesystem::path(file).parent_path().string();
    return Side([held, file, dir](uint64_t) {
        const std::string temp = file + ".compact", copy = file + ".compacted";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok =
            fd >= 0 && mdb_env_copyfd2(held->db->env, fd, MDB_CP_COMPACT) == 0 && fsync(fd) == 0;
        ok = fd >= 0 && close(fd) == 0 && ok && rename(temp.c_str(), copy.c_str()) == 0;
        const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dfd >= 0 && fsync(dfd) == 0 && ok;
        if (dfd >= 0)
            close(dfd);
        return ok;
    });
}

// The large run's side of n values, which also reports "scaling": its median
// time over that of the same side at `smaller` values (five turns of it,
// after the rounds), the growth that a store linear in its values keeps at
// n / smaller.
[[maybe_unused]] Side scaledSide(std::function<Side(uint32_t)> make, uint32_t n, uint32_t smaller) {
    Side side = make(n);
    auto times = std::make_shared<std::vector<double>>();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    side.run = [run = side.run, times](uint64_t calls) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = run(calls);
        times->push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            double(calls));
        return ok;
    };
    side.report = [report = side.report, make, smaller, times,
                   median](std::map<std::string, double> &figures) {
        if (report)
            report(figures);
        Side small = make(smaller);
        std::vector<double> smallTimes;
        for (int turn = 0; turn < 5; ++turn) {
            if (small.prepare)
                small.prepare();
            const auto start = std::chrono::steady_clock::now();
            if (!small.run(1))
                return;
            smallTimes.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        figures["scaling"] = median(*times) / median(smallTimes);
    };
    return side;
}

// `procs` processes write 80,000 values between them into one file, each
// its own share of keys, all started together: the file made and the
// writers forked before the timing, which starts as they are let go.
[[maybe_unused]] Side writersSide(Store s, int procs) {
    constexpr uint32_t kTotal = 80000;
    struct Run {
        Dir dir;
        std::vector<pid_t> kids;
        int go = -1;
        bool ready = false;
    };
    auto run = std::make_shared<Run>();
    const std::string file = run->dir.path + fileName(s);
    names(kTotal); // the writers inherit the table
    auto prepare = [run, s, file, procs] {
        removeAll(file);
        run->kids.clear();
        run->ready = writeWith(s, file, 0, 1); // the file exists before the writers start
        int go[2];
        if (pipe(go) != 0)
            std::abort();
        for (int p = 0; p < procs; ++p) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0)
                    _exit(2);
                const uint32_t share = kTotal / uint32_t(procs);
                _exit(writeWith(s, file, uint32_t(p) * share, share) ? 0 : 1);
            }
            run->kids.push_back(pid);
        }
        close(go[0]);
        run->go = go[1];
    };
    return Side(
        [run](uint64_t) {
            close(run->go); // start
            bool ok = run->ready;
            for (pid_t k : run->kids) {
                int status = 0;
                waitpid(k, &status, 0);
                ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            return ok;
        },
        prepare);
}

// One query of a value on an open profile nobody changes: the whole cost of
// a call that answers from memory.  The peer looks the same key up in an
// std::unordered_map<std::string, std::string> filled with the same values.
constexpr uint32_t kOneQueryValues = 10000;

[[maybe_unused]] Side oneQueryVorn() {
    struct Open {
        Dir dir;
        uint32_t anchor = 0, handle = 0, next = 0;
        ~Open() {
            PrfCloseProfile(handle);
            WinTerminate(anchor);
        }
    };
    auto open = std::make_shared<Open>();
    const std::string file = open->dir.path + fileName(Store::vorn);
    if (!vornWrite(file, 0, kOneQueryValues))
        return Side([](uint64_t) { return false; });
    open->anchor = WinInitialize(0);
    open->handle = PrfOpenProfile(open->anchor, file.c_str());
    return Side([open](uint64_t calls) {
        const Names &nm = names(kOneQueryValues);
        unsigned char v[kValueSize];
        for (uint64_t c = 0; c < calls; ++c) {
            const uint32_t at = open->next++ % kOneQueryValues;
            uint32_t length = kValueSize;
            benchmark::DoNotOptimize(
                PrfQueryProfileData(open->handle, nm.app(at), nm.key(at), v, &length));
        }
        return true;
    });
}

[[maybe_unused]] Side oneQueryMap() {
    struct Map {
        std::unordered_map<std::string, std::string> map;
        std::string k;
        uint32_t next = 0;
    };
    auto m = std::make_shared<Map>();
    const Names &nm = names(kOneQueryValues);
    unsigned char v[kValueSize];
    for (uint32_t i = 0; i < kOneQueryValues; ++i) {
        fillValue(v, i);
        m->map[std::string(nm.app(i), kLmdbKey)].assign(reinterpret_cast<char *>(v), kValueSize);
    }
    return Side([m](uint64_t calls) {
        const Names &nm = names(kOneQueryValues);
        unsigned char v[kValueSize];
        for (uint64_t c = 0; c < calls; ++c) {
            const uint32_t at = m->next++ % kOneQueryValues;
            m->k.assign(nm.app(at));
            m->k += '\0';
            m->k += nm.key(at);
            auto it = m->map.find(m->k);
            if (it != m->map.end())
                std::memcpy(v, it->second.data(), kValueSize);
            benchmark::DoNotOptimize(v);
        }
        return true;
    });
}

using MakeSide = Side (*)(Store, uint32_t);

// One argument of a case: the rounds it asks for (0: as many as the pair's
// time budget holds) and its goal, the least speed against the peer (0: none).
struct Arg {
    int arg, rounds;
    double goalSpeed = 0;
};

// Registers one case against a peer at each argument.
[[maybe_unused]] void registerPair(const char *name, MakeSide make, Store peer,
                                   std::initializer_list<Arg> args) {
    for (const Arg &a : args)
        vornbench::registerPair(
            {.name = name,
             .ours = [make](int64_t n) { return make(Store::vorn, uint32_t(n)); },
             .peer = [make, peer](int64_t n) { return make(peer, uint32_t(n)); },
             .args = {a.arg},
             .rounds = a.rounds,
             .goal = a.goalSpeed > 0 ? "goal_speed" : nullptr,
             .goalValue = a.goalSpeed});
}

// Registers "<name>" with values of `size` bytes against LMDB at each count,
// with the rounds its entry asks for and the goal given (null: none).
using SizedSide = Side (*)(Store, uint32_t, uint32_t);

void registerSized(const std::string &name, SizedSide make, uint32_t size,
                   std::initializer_list<std::pair<int, int>> args, const char *goal = nullptr,
                   double goalValue = 0) {
    for (const auto &[arg, rounds] : args)
        vornbench::registerPair(
            {.name = name,
             .ours = [make, size](int64_t n) { return make(Store::vorn, uint32_t(n), size); },
             .peer = [make, size](int64_t n) { return make(Store::lmdb, uint32_t(n), size); },
             .args = {arg},
             .rounds = rounds,
             .goal = goal,
             .goalValue = goalValue});
}

// The goals of the open's memory and of its growth with the values: the peak
// at most 1.3 times the file beyond what a profile without values costs, ten
// times the values at most 11 times the time.
constexpr double kPeakPerFile = 1.3, kScaling = 11;
constexpr const char *kPeakGoal = "goal_most_added_per_file", *kScalingGoal = "goal_most_scaling";

#ifndef PROFILE_BENCH_LARGE
const bool registered = [] {
    // Writes and the close in at most half LMDB's time at 10,000 and 100,000.
    registerPair("ProfileWriteClose", writeSide, Store::lmdb,
                 {{10000, 7, 2.0}, {100000, 5, 2.0}, {1000000, 3}});
    registerSized("ProfileOpenQuery", querySide, kValueSize,
                  {{10000, 0}, {100000, 0}, {1000000, 3}}, kPeakGoal, kPeakPerFile);
    registerSized("ProfileOpenQuery_64B", querySide, kSmallValue,
                  {{10000, 0}, {100000, 0}, {1000000, 3}}, kPeakGoal, kPeakPerFile);
    for (int n : {10000, 100000, 1000000})
        benchmark::RegisterBenchmark("ProfileOpen", openCase)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (uint32_t size : {kValueSize, kSmallValue}) {
        const std::string suffix = size == kValueSize ? "" : "_64B";
        registerSized("ProfileOpenOnly" + suffix, openSide, size,
                      {{10000, 0}, {100000, 0}, {1000000, 5}});
        registerSized("ProfileCompact" + suffix, compactSide, size,
                      {{10000, 0}, {100000, 5}, {1000000, 3}});
    }
    registerPair("ProfileWriteClose_sqlite", writeSide, Store::sqlite, {{10000, 3}, {100000, 3}});
    const MakeSide sqlQuerySide = [](Store s, uint32_t n) { return querySide(s, n); };
    registerPair("ProfileOpenQuery_sqlite", sqlQuerySide, Store::sqlite, {{10000, 3}, {100000, 3}});
    const MakeSide writers = [](Store s, uint32_t procs) { return writersSide(s, int(procs)); };
    registerPair("ProfileWriters", writers, Store::lmdb, {{1, 3}, {4, 3}, {16, 3}});
    vornbench::registerPair({.name = "ProfileQuery",
                             .ours = [](int64_t) { return oneQueryVorn(); },
                             .peer = [](int64_t) { return oneQueryMap(); },
                             .args = {},
                             .rounds = 0,
                             .goal = nullptr,
                             .goalValue = 0});
    return true;
}();
#else
// The long run (profile_large_bench, run last): ten million values of 64
// bytes, about as many as the file's limit holds, and of 226 bytes as many
// as fit; the open and the compaction each against the same at a tenth of
// the values.
void registerScaled(const std::string &name, SizedSide make, uint32_t n) {
    auto side = [make](Store s) {
        return [make, s](uint32_t count) { return make(s, count, kSmallValue); };
    };
    vornbench::registerPair(
        {.name = name,
         .ours = [side, n](int64_t) { return scaledSide(side(Store::vorn), n, n / 10); },
         .peer = [side, n](int64_t) { return scaledSide(side(Store::lmdb), n, n / 10); },
         .args = {n},
         .rounds = 3,
         .goal = kScalingGoal,
         .goalValue = kScaling});
}

const bool registered = [] {
    constexpr uint32_t kLarge = 10000000, kLargeAt226 = 4000000;
    registerScaled("ProfileOpenOnly_64B", openSide, kLarge);
    registerScaled("ProfileCompact_64B", compactSide, kLarge);
    registerSized("ProfileOpenQuery_64B", querySide, kSmallValue, {{kLarge, 3}}, kPeakGoal,
                  kPeakPerFile);
    registerSized("ProfileOpenQuery", querySide, kValueSize, {{kLargeAt226, 3}}, kPeakGoal,
                  kPeakPerFile);
    return true;
}();
#endif

} // namespace
