// SPDX-License-Identifier: MIT
// The profile store against LMDB given the same promise: a write that
// returned survives the process being killed (LMDB: one transaction per put
// with MDB_NOSYNC, so a committed put is in the file through write(2) or the
// shared map), and a close has made everything durable (mdb_env_sync).
//   ProfileWriteClose: N values of 226 bytes written one by one, then close.
//   ProfileOpenQuery:  open, query every one of the N values, close; with the
//                      peak resident memory that adds, measured in a fresh
//                      process (peak_MB, file_MB, peak_per_file).
//   ProfileOpen:       the open alone (the replay that builds the index).
//   ProfileWriters:    80,000 writes into one file from 1, 4 or 16 processes.
//   ProfileQuery:      one query on an open, unchanged profile, against an
//                      std::unordered_map lookup of the same key.
// SQLite (WAL, synchronous=NORMAL, each upsert and each query its own
// transaction) is kept as a second peer at 10,000 and 100,000 values.
//
// Measured alike: the names of every value are made once, before any timing,
// and both sides read them from the same table; each case runs its vorn side
// and its peer several times over (make bench runs the repetitions of all
// cases in random order), and the median of the repetitions stands for it.
// Pin the run to a few processors with taskset.
#include <vorncd/host.h>

#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kValueSize = 226;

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

void fillValue(unsigned char *v, uint32_t i) {
    for (uint32_t b = 0; b < kValueSize; ++b)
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
bool vornWrite(const std::string &file, uint32_t from, uint32_t n) {
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, file.c_str());
    if (!h)
        return false;
    const Names &nm = names(from + n);
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = from; i < from + n && ok; ++i) {
        fillValue(v, i);
        ok = PrfWriteProfileData(h, nm.app(i), nm.key(i), v, kValueSize) != 0;
    }
    ok = PrfCloseProfile(h) != 0 && ok;
    WinTerminate(anchor);
    return ok;
}

bool vornQuery(const std::string &file, uint32_t n) {
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, file.c_str());
    if (!h)
        return false;
    const Names &nm = names(n);
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        uint32_t length = kValueSize;
        ok = PrfQueryProfileData(h, nm.app(i), nm.key(i), v, &length) != 0 &&
             length == kValueSize &&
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

bool lmdbWrite(const std::string &file, uint32_t from, uint32_t n) {
    const Names &nm = names(from + n);
    Lmdb db(file);
    unsigned char v[kValueSize];
    for (uint32_t i = from; i < from + n; ++i) {
        fillValue(v, i);
        MDB_val key = lmdbKey(nm, i), val{kValueSize, v};
        MDB_txn *txn;
        if (mdb_txn_begin(db.env, nullptr, 0, &txn) || mdb_put(txn, db.dbi, &key, &val, 0) ||
            mdb_txn_commit(txn))
            return false;
    }
    return mdb_env_sync(db.env, 1) == 0;
}

bool lmdbQuery(const std::string &file, uint32_t n) {
    const Names &nm = names(n);
    Lmdb db(file);
    MDB_txn *txn;
    if (mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn))
        return false;
    unsigned char v[kValueSize];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        MDB_val key = lmdbKey(nm, i), val;
        ok = mdb_get(txn, db.dbi, &key, &val) == 0 && val.mv_size == kValueSize;
        if (ok)
            std::memcpy(v, val.mv_data, kValueSize);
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

bool writeWith(Store s, const std::string &file, uint32_t from, uint32_t n) {
    switch (s) {
    case Store::vorn: return vornWrite(file, from, n);
    case Store::lmdb: return lmdbWrite(file, from, n);
    default: return sqlWrite(file, from, n);
    }
}

bool queryWith(Store s, const std::string &file, uint32_t n) {
    switch (s) {
    case Store::vorn: return vornQuery(file, n);
    case Store::lmdb: return lmdbQuery(file, n);
    default: return sqlQuery(file, n);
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

double peakAdded(Store s, const std::string &file, uint32_t n) {
    int fd[2];
    if (pipe(fd) != 0)
        return -1;
    const std::string job = std::to_string(int(s)) + " " + std::to_string(n) + " " + file;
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
    unsigned n = 0;
    char file[4096] = {};
    if (std::sscanf(job, "%d %u %4095s", &mode, &n, file) != 3)
        _exit(2);
    names(n); // made before the high-water mark is reset, as before any timing
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = statusKiB("VmRSS:");
    const bool ok = queryWith(Store(mode), file, n);
    const uint64_t peak = statusKiB("VmHWM:");
    std::printf("%.0f\n", ok ? double(peak - before) * 1024 : -1.0);
    std::fflush(stdout);
    _exit(0);
}
const int childRan = childMain();

// --- cases -------------------------------------------------------------

std::string fileName(Store s) { return s == Store::vorn ? "/BENCH.INI" : "/bench.db"; }

void writeCase(benchmark::State &state, Store s) {
    const uint32_t n = uint32_t(state.range(0));
    Dir dir;
    const std::string file = dir.path + fileName(s);
    names(n);
    for (auto _ : state) {
        state.PauseTiming(); // every run starts without the file, outside the measurement
        removeAll(file);
        state.ResumeTiming();
        if (!writeWith(s, file, 0, n))
            state.SkipWithError("a write failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.counters["file_MB"] = double(filesSize(file)) / 1e6;
}

// The file of n values written one by one by store s, made on first use and
// kept for the repetitions of the cases that only read it.
const std::string &filled(Store s, uint32_t n) {
    static Dir dir;
    static std::map<std::pair<Store, uint32_t>, std::string> made;
    auto [it, fresh] = made.try_emplace({s, n});
    if (fresh) {
        it->second = dir.path + "/" + std::to_string(int(s)) + "-" + std::to_string(n) +
                     fileName(s).substr(1);
        if (!writeWith(s, it->second, 0, n))
            it->second.clear();
    }
    return it->second;
}

void queryCase(benchmark::State &state, Store s) {
    const uint32_t n = uint32_t(state.range(0));
    const std::string &file = filled(s, n);
    if (file.empty())
        state.SkipWithError("setup failed");
    for (auto _ : state)
        if (!queryWith(s, file, n))
            state.SkipWithError("a query failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    const uint64_t size = filesSize(file);
    const double peak = peakAdded(s, file, n);
    state.counters["file_MB"] = double(size) / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_file"] = peak / double(size);
}

void openCase(benchmark::State &state) {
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

// `procs` processes write 80,000 values between them into one file, each
// its own share of keys, all started together.
void writersCase(benchmark::State &state, Store s) {
    const int procs = int(state.range(0));
    constexpr uint32_t kTotal = 80000;
    Dir dir;
    const std::string file = dir.path + fileName(s);
    names(kTotal); // the writers inherit the table
    for (auto _ : state) {
        state.PauseTiming();
        removeAll(file);
        if (!writeWith(s, file, 0, 1)) // the file exists before the writers start
            state.SkipWithError("setup failed");
        int go[2];
        if (pipe(go) != 0)
            std::abort();
        std::vector<pid_t> kids;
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
            kids.push_back(pid);
        }
        close(go[0]);
        state.ResumeTiming();
        close(go[1]); // start
        bool ok = true;
        for (pid_t k : kids) {
            int status = 0;
            waitpid(k, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (!ok)
            state.SkipWithError("a writer failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTotal);
}

// One query of a value on an open profile nobody changes: the whole cost of
// a call that answers from memory.  The peer looks the same key up in an
// std::unordered_map<std::string, std::string> filled with the same values.
void oneQueryVorn(benchmark::State &state) {
    constexpr uint32_t n = 10000;
    Dir dir;
    const std::string file = dir.path + fileName(Store::vorn);
    if (!vornWrite(file, 0, n))
        state.SkipWithError("setup failed");
    const Names &nm = names(n);
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, file.c_str());
    unsigned char v[kValueSize];
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t at = i++ % n;
        uint32_t length = kValueSize;
        benchmark::DoNotOptimize(PrfQueryProfileData(h, nm.app(at), nm.key(at), v, &length));
    }
    PrfCloseProfile(h);
    WinTerminate(anchor);
}

void oneQueryMap(benchmark::State &state) {
    constexpr uint32_t n = 10000;
    const Names &nm = names(n);
    std::unordered_map<std::string, std::string> map;
    unsigned char v[kValueSize];
    for (uint32_t i = 0; i < n; ++i) {
        fillValue(v, i);
        map[std::string(nm.app(i), kLmdbKey)].assign(reinterpret_cast<char *>(v), kValueSize);
    }
    uint32_t i = 0;
    std::string k;
    for (auto _ : state) {
        const uint32_t at = i++ % n;
        k.assign(nm.app(at));
        k += '\0';
        k += nm.key(at);
        auto it = map.find(k);
        if (it != map.end())
            std::memcpy(v, it->second.data(), kValueSize);
        benchmark::DoNotOptimize(v);
    }
}

void BM_WriteVorn(benchmark::State &s) { writeCase(s, Store::vorn); }
void BM_WriteLmdb(benchmark::State &s) { writeCase(s, Store::lmdb); }
void BM_WriteSqlite(benchmark::State &s) { writeCase(s, Store::sqlite); }
void BM_QueryVorn(benchmark::State &s) { queryCase(s, Store::vorn); }
void BM_QueryLmdb(benchmark::State &s) { queryCase(s, Store::lmdb); }
void BM_QuerySqlite(benchmark::State &s) { queryCase(s, Store::sqlite); }
void BM_WritersVorn(benchmark::State &s) { writersCase(s, Store::vorn); }
void BM_WritersLmdb(benchmark::State &s) { writersCase(s, Store::lmdb); }

using Case = void (*)(benchmark::State &);

// Registers one case's vorn side and its peer at each argument, the two
// next to each other, each repeated (the median stands for it) where the
// argument's entry asks for it.
void registerPair(const char *name, Case vorn, Case peer, std::initializer_list<std::pair<int, int>> args,
          bool once = false) {
    for (const auto &[arg, repetitions] : args)
        for (const auto &[side, fn] : {std::pair{"/vorn", vorn}, std::pair{"/peer", peer}}) {
            auto *b = benchmark::RegisterBenchmark((std::string(name) + side).c_str(), fn);
            b->Arg(arg)->Unit(benchmark::kMillisecond)->UseRealTime();
            if (once)
                b->Iterations(1);
            if (repetitions > 1)
                b->Repetitions(repetitions)->DisplayAggregatesOnly(true);
        }
}

const bool registered = [] {
    // Each write case is one iteration (a file written from nothing); the
    // query cases run as many iterations as fill the minimum time.
    registerPair("ProfileWriteClose", BM_WriteVorn, BM_WriteLmdb, {{10000, 7}, {100000, 5}, {1000000, 3}},
         true);
    registerPair("ProfileOpenQuery", BM_QueryVorn, BM_QueryLmdb, {{10000, 5}, {100000, 5}, {1000000, 3}});
    for (int n : {10000, 100000, 1000000})
        benchmark::RegisterBenchmark("ProfileOpen/vorn", openCase)
            ->Arg(n)->Unit(benchmark::kMillisecond)->UseRealTime();
    registerPair("ProfileWriteClose_sqlite", BM_WriteVorn, BM_WriteSqlite, {{10000, 1}, {100000, 1}}, true);
    registerPair("ProfileOpenQuery_sqlite", BM_QueryVorn, BM_QuerySqlite, {{10000, 1}, {100000, 1}}, true);
    registerPair("ProfileWriters", BM_WritersVorn, BM_WritersLmdb, {{1, 3}, {4, 3}, {16, 3}}, true);
    benchmark::RegisterBenchmark("ProfileQuery/vorn", oneQueryVorn)->Repetitions(3)->DisplayAggregatesOnly(true);
    benchmark::RegisterBenchmark("ProfileQuery/peer", oneQueryMap)->Repetitions(3)->DisplayAggregatesOnly(true);
    return true;
}();

} // namespace
