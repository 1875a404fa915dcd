// SPDX-License-Identifier: MIT
// Profile store scaling: N values of 226 bytes written one by one and the
// profile closed; then the profile opened and every value queried.  The peer
// is SQLite in WAL mode with synchronous=NORMAL, each upsert and each query
// its own transaction.  Run with N = 10,000 and 100,000 to see the cost per
// value stay flat.
//
// The open-and-query case also measures, in a forked child, the peak resident
// memory that opening and querying adds, against the file's size (counters
// peak_MB, file_MB and peak_per_file).
#include <vorncd/host.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kValueSize = 226;

// Names like the installer's: an 8-byte vendor holding 100 16-byte products.
void names(uint32_t i, char app[9], char key[17]) {
    std::snprintf(app, 9, "VEND%04u", i / 100 % 10000);
    std::snprintf(key, 17, "PRODUCT%09u", i % 1000000000);
}

void fillValue(unsigned char *v, uint32_t i) {
    for (uint32_t b = 0; b < kValueSize; ++b)
        v[b] = uint8_t(i * 31 + b);
}

struct Dir {
    std::string path;
    Dir() {
        std::string t = std::filesystem::temp_directory_path().string() + "/vorn-bench-XXXXXX";
        if (!mkdtemp(t.data()))
            std::abort();
        path = t;
    }
    ~Dir() { std::filesystem::remove_all(path); }
};

bool vornWrite(const std::string &file, uint32_t n) {
    uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, file.c_str());
    if (!h)
        return false;
    unsigned char v[kValueSize];
    char app[9], key[17];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        names(i, app, key);
        fillValue(v, i);
        ok = PrfWriteProfileData(h, app, key, v, kValueSize) != 0;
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
    unsigned char v[kValueSize];
    char app[9], key[17];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        names(i, app, key);
        uint32_t length = kValueSize;
        ok = PrfQueryProfileData(h, app, key, v, &length) != 0 && length == kValueSize &&
             v[7] == uint8_t(i * 31 + 7);
    }
    PrfCloseProfile(h);
    WinTerminate(anchor);
    return ok;
}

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

bool sqlWrite(const std::string &file, uint32_t n) {
    sqlite3 *db = sqlOpen(file);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO profile(app, key, value) VALUES(?1, ?2, ?3) "
                       "ON CONFLICT(app, key) DO UPDATE SET value = excluded.value",
                       -1, &st, nullptr);
    unsigned char v[kValueSize];
    char app[9], key[17];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) { // autocommit: each upsert its own transaction
        names(i, app, key);
        fillValue(v, i);
        sqlite3_bind_text(st, 1, app, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, key, -1, SQLITE_STATIC);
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
    unsigned char v[kValueSize];
    char app[9], key[17];
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        names(i, app, key);
        sqlite3_bind_text(st, 1, app, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, key, -1, SQLITE_STATIC);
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

uint64_t statusKiB(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    return 0;
}

// Peak resident memory that opening and querying adds, in bytes, measured in
// a fresh process (this program run again, told by the environment what to
// do), so that nothing the benchmark did before counts: the child resets its
// high-water mark, notes its resident size, opens and queries, and reports
// the high-water mark less that size.
constexpr const char *kChildVariable = "VORN_PROFILE_BENCH_CHILD";

double peakAdded(bool vorn, const std::string &file, uint32_t n) {
    int fd[2];
    if (pipe(fd) != 0)
        return -1;
    const std::string job = std::string(vorn ? "vorn" : "peer") + " " + std::to_string(n) + " " + file;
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

// The child's side, run before main when the variable is set.
int childMain() {
    const char *job = std::getenv(kChildVariable);
    if (!job)
        return 0;
    char mode[8] = {};
    unsigned n = 0;
    char file[4096] = {};
    if (std::sscanf(job, "%7s %u %4095s", mode, &n, file) != 3)
        _exit(2);
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = statusKiB("VmRSS:");
    const bool ok = std::strcmp(mode, "vorn") == 0 ? vornQuery(file, n) : sqlQuery(file, n);
    const uint64_t peak = statusKiB("VmHWM:");
    std::printf("%.0f\n", ok ? double(peak - before) * 1024 : -1.0);
    std::fflush(stdout);
    _exit(0);
}
const int childRan = childMain();

void writeCase(benchmark::State &state, bool vorn) {
    const uint32_t n = uint32_t(state.range(0));
    Dir dir;
    const std::string file = dir.path + (vorn ? "/BENCH.INI" : "/bench.db");
    for (auto _ : state) {
        state.PauseTiming(); // every run starts without the file, outside the measurement
        for (const char *suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(file + suffix);
        state.ResumeTiming();
        if (!(vorn ? vornWrite(file, n) : sqlWrite(file, n)))
            state.SkipWithError("a write failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void queryCase(benchmark::State &state, bool vorn) {
    const uint32_t n = uint32_t(state.range(0));
    Dir dir;
    const std::string file = dir.path + (vorn ? "/BENCH.INI" : "/bench.db");
    if (!(vorn ? vornWrite(file, n) : sqlWrite(file, n)))
        state.SkipWithError("setup failed");
    for (auto _ : state)
        if (!(vorn ? vornQuery(file, n) : sqlQuery(file, n)))
            state.SkipWithError("a query failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    uint64_t size = 0;
    for (const char *suffix : {"", "-wal"})
        if (std::filesystem::exists(file + suffix))
            size += std::filesystem::file_size(file + suffix);
    const double peak = peakAdded(vorn, file, n);
    state.counters["file_MB"] = double(size) / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_file"] = peak / double(size);
}

void BM_WriteVorn(benchmark::State &s) { writeCase(s, true); }
void BM_WritePeer(benchmark::State &s) { writeCase(s, false); }
void BM_QueryVorn(benchmark::State &s) { queryCase(s, true); }
void BM_QueryPeer(benchmark::State &s) { queryCase(s, false); }

BENCHMARK(BM_WriteVorn)->Name("ProfileWriteClose/vorn")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePeer)->Name("ProfileWriteClose/peer")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryVorn)->Name("ProfileOpenQuery/vorn")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryPeer)->Name("ProfileOpenQuery/peer")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
