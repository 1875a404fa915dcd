// SPDX-License-Identifier: MIT
// CDTable's cost against its peers, on the file system of the working
// directory (a real disk, so that fsync costs what it costs), and the same
// pairs with "_tmpfs" behind their names in a directory on a memory file
// system (VORNCD_BENCH_TMPFS, /dev/shm when unset), where an fsync costs
// nothing and what remains is the work of our own:
//   .../vs_durable: the correct durable creation of a file of the profile's
//                 size (create, one write, fsync of the file, fsync of its
//                 directory, which a new file's name needs);
//   .../vs_fsync: the same without the directory's fsync;
//   .../vs_sqlite: SQLite upserting the same 53 records in one transaction
//                 with synchronous=FULL.
// "new_profile" installs into a directory without a profile (the profile is
// removed between iterations, outside the timing); "remerge" merges into the
// profile that the previous iteration left.
#include <vorncd/cdtable.h>
#include <vorncd/host.h>

#include <benchmark/benchmark.h>
#include <pair.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Where a pair runs: the working directory's file system, or a memory one.
enum class Place { disk, tmpfs };

struct Fixture {
    uint32_t module = 0;
    CDTableProc cdTable = nullptr;
    std::string dir;
    size_t profileSize = 0;
    std::vector<std::pair<std::string, std::string>> names; // (vendor, product)
    std::vector<std::string> records;
};

std::string listOf(uint32_t profile, const char *app) {
    uint32_t size = 0;
    PrfQueryProfileSize(profile, app, nullptr, &size);
    std::string s(size, '\0');
    PrfQueryProfileData(profile, app, nullptr, s.data(), &size);
    s.resize(size);
    return s;
}

// The parent of the bench directory at `place`.
std::string parentOf(Place place) {
    if (place == Place::disk)
        return ".";
    const char *tmpfs = std::getenv("VORNCD_BENCH_TMPFS");
    return tmpfs && tmpfs[0] ? tmpfs : "/dev/shm";
}

Fixture makeFixture(Place place) {
    Fixture r;
    if (DosLoadModule(nullptr, 0, VORNCD_MODULE, &r.module) != 0)
        std::abort();
    HostProc proc = nullptr;
    if (DosQueryProcAddr(r.module, CDTABLE_ORDINAL, nullptr, &proc) != 0)
        std::abort();
    r.cdTable = reinterpret_cast<CDTableProc>(proc);
    std::string tmpl = parentOf(place) + "/cdtable-bench-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    char real[4096];
    if (!realpath(tmpl.c_str(), real))
        std::abort();
    r.dir = real;
    // One install, to learn the profile's size and its records.
    if (r.cdTable(r.dir.c_str(), r.module) != 0)
        std::abort();
    const std::string path = r.dir + "/VORNCD.INI";
    FILE *file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    r.profileSize = size_t(std::ftell(file));
    std::fclose(file);
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = PrfOpenProfile(anchor, path.c_str());
    const std::string apps = listOf(profile, nullptr);
    for (size_t a = 0; a < apps.size() && apps[a]; a = apps.find('\0', a) + 1) {
        const std::string app = apps.c_str() + a;
        if (app == "CD-TABLE")
            continue;
        const std::string keys = listOf(profile, app.c_str());
        for (size_t k = 0; k < keys.size() && keys[k]; k = keys.find('\0', k) + 1) {
            std::string value(226, '\0');
            uint32_t length = 226;
            PrfQueryProfileData(profile, app.c_str(), keys.c_str() + k, value.data(), &length);
            r.names.emplace_back(app, keys.c_str() + k);
            r.records.push_back(value);
        }
    }
    PrfCloseProfile(profile);
    WinTerminate(anchor);
    if (r.records.size() != 53)
        std::abort();
    std::remove(path.c_str());
    return r;
}

// The directory and what the runs left in it go at exit.
struct Cleanup {
    std::string dir;
    ~Cleanup() {
        for (const char *name : {"/VORNCD.INI", "/peer.bin", "/peer.db", "/peer.db-journal"})
            std::remove((dir + name).c_str());
        rmdir(dir.c_str());
    }
};

// Each place's fixture, made when a pair there first runs.
Fixture &fixture(Place place) {
    if (place == Place::disk) {
        static Fixture f = makeFixture(Place::disk);
        static const Cleanup cleanup{f.dir}; // made after `f`, so gone before it
        return f;
    }
    static Fixture f = makeFixture(Place::tmpfs);
    static const Cleanup cleanup{f.dir};
    return f;
}

using vornbench::Side;

// A side of one call a turn, `prepare` before it outside the timing.
Side side(std::function<void()> prepare, std::function<bool()> run) {
    return {[run](uint64_t) { return run(); }, std::move(prepare)};
}

// CDTable into the directory of `f`.
bool install(const Fixture &f) {
    return f.cdTable(f.dir.c_str(), f.module) == 0;
}

Side installNew(Place place) {
    const Fixture *f = &fixture(place);
    const std::string path = f->dir + "/VORNCD.INI";
    return side([path] { std::remove(path.c_str()); }, [f] { return install(*f); });
}

// Into the profile that the previous run left (made once when missing).
Side installRemerge(Place place) {
    const Fixture *f = &fixture(place);
    const std::string path = f->dir + "/VORNCD.INI";
    return side(
        [f, path] {
            if (access(path.c_str(), F_OK) != 0)
                install(*f);
        },
        [f] { return install(*f); });
}

// A new file of the profile's size, written once and made durable: the
// file's bytes, and with `directory` its name too (the directory's fsync).
Side durableWrite(Place place, bool directory) {
    const Fixture *f = &fixture(place);
    const std::string path = f->dir + "/peer.bin";
    return side([path] { std::remove(path.c_str()); },
                [f, path, directory] {
                    const std::string bytes(f->profileSize, 'p');
                    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    bool ok = fd >= 0 &&
                              write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                              fsync(fd) == 0;
                    if (fd >= 0)
                        close(fd);
                    if (ok && directory) {
                        const int dfd = open(f->dir.c_str(), O_RDONLY | O_DIRECTORY);
                        ok = dfd >= 0 && fsync(dfd) == 0;
                        if (dfd >= 0)
                            close(dfd);
                    }
                    return ok;
                });
}

void exec(sqlite3 *db, const char *sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
}

// Opens (creating it when missing) the peer database and upserts the 53 records
// in one transaction.
void sqliteUpsert(const Fixture &f, const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        std::abort();
    exec(db, "PRAGMA synchronous=FULL");
    exec(db, "CREATE TABLE IF NOT EXISTS drive(vendor TEXT, product TEXT, version INTEGER, "
             "record BLOB, PRIMARY KEY(vendor, product))");
    // The same rule as the merge: a stored record of a higher version stays.
    sqlite3_stmt *put = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO drive(vendor, product, version, record) "
                           "VALUES(?, ?, ?, ?) ON CONFLICT(vendor, product) DO UPDATE "
                           "SET version = excluded.version, record = excluded.record "
                           "WHERE excluded.version >= drive.version",
                           -1, &put, nullptr) != SQLITE_OK)
        std::abort();
    exec(db, "BEGIN");
    for (size_t i = 0; i < f.records.size(); ++i) {
        sqlite3_bind_text(put, 1, f.names[i].first.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(put, 2, f.names[i].second.c_str(), -1, SQLITE_STATIC);
        const auto *r = reinterpret_cast<const unsigned char *>(f.records[i].data());
        sqlite3_bind_int(put, 3, r[0] | r[1] << 8);
        sqlite3_bind_blob(put, 4, f.records[i].data(), 226, SQLITE_STATIC);
        if (sqlite3_step(put) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(put);
    }
    exec(db, "COMMIT");
    sqlite3_finalize(put);
    sqlite3_close(db);
}

Side sqliteNew(Place place) {
    const Fixture *f = &fixture(place);
    const std::string path = f->dir + "/peer.db";
    return side([path] { std::remove(path.c_str()); },
                [f, path] { return sqliteUpsert(*f, path), true; });
}

Side sqliteRemerge(Place place) {
    const Fixture *f = &fixture(place);
    const std::string path = f->dir + "/peer.db";
    return side(
        [f, path] {
            if (access(path.c_str(), F_OK) != 0)
                sqliteUpsert(*f, path);
        },
        [f, path] { return sqliteUpsert(*f, path), true; });
}

// Every pair runs its two sides in turns (pair.h): an fsync's latency wanders
// by a third from one second to the next on a real disk, and its wandering
// falls on both sides alike.  What a case leaves in the bench directory is
// removed with the directory at exit.  The goals are on a new profile against
// a durable creation: on a disk CDTable costs at most a tenth more than the
// file alone, and on a memory file system, where the fsyncs are free and
// what is left is the call's own work, at most two and a half times as much.
using MakeSide = Side (*)(Place);

// Each pair at both places; `diskRatio` and `tmpfsRatio`, where given, are
// the most that our median may be of the peer's there.
void registerPair(const std::string &name, MakeSide ours, MakeSide peer, double diskRatio = 0,
                  double tmpfsRatio = 0) {
    for (const Place place : {Place::disk, Place::tmpfs}) {
        const double maxRatio = place == Place::disk ? diskRatio : tmpfsRatio;
        const bool goal = maxRatio > 0;
        vornbench::registerPair({name + (place == Place::tmpfs ? "_tmpfs" : ""),
                                 [ours, place](int64_t) { return ours(place); },
                                 [peer, place](int64_t) { return peer(place); },
                                 {},
                                 0,
                                 goal ? "goal_speed" : nullptr,
                                 goal ? 1 / maxRatio : 0});
    }
}

const bool registered = [] {
    const MakeSide durableCreate = [](Place p) { return durableWrite(p, true); };
    const MakeSide durableFileOnly = [](Place p) { return durableWrite(p, false); };
    registerPair("new_profile_vs_durable", installNew, durableCreate, 1.1, 2.5);
    // A re-merge of an unchanged table in at most 0.15 of a durable creation's
    // time on a disk.
    registerPair("remerge_vs_durable", installRemerge, durableCreate, 0.15);
    registerPair("new_profile_vs_fsync", installNew, durableFileOnly);
    registerPair("new_profile_vs_sqlite", installNew, sqliteNew);
    registerPair("remerge_vs_fsync", installRemerge, durableFileOnly);
    registerPair("remerge_vs_sqlite", installRemerge, sqliteRemerge);
    return true;
}();

} // namespace
