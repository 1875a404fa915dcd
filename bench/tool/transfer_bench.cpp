// SPDX-License-Identifier: MIT
// A profile of 100,000 values as text and back: `vorncd export` against the
// sqlite3 shell's `.dump` of a table holding the same values, and
// `vorncd import` of that text into a new profile against `.read` of the
// dump into a new database.  Both sides are whole programs run as child
// processes, so process start, loading and parsing count on both.
//
// The values are drive records (226 bytes, mostly binary: hex in both texts)
// under 8-byte vendors and 16-byte products, as an installed profile holds;
// a run with the argument 1 uses short text values instead.
#include <vorncd/host.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr uint32_t kValues = 100000;

void names(uint32_t i, char app[9], char key[17]) {
    std::snprintf(app, 9, "VEND%04u", i / 100);
    std::snprintf(key, 17, "PRODUCT%09u", i);
}

std::string value(uint32_t i, bool text) {
    if (text)
        return "value number " + std::to_string(i) + " of the profile";
    std::string v(226, '\0');
    for (uint32_t b = 0; b < 40; ++b) // a record's fields; the rest stays zero
        v[b] = char(i * 31 + b);
    return v;
}

// Runs `argv` with standard input and output redirected; false unless it
// exits with 0.
bool runChild(std::vector<std::string> args, const std::string &in, const std::string &out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixture {
    std::string dir, profile, db, text, dump;
    explicit Fixture(bool textValues) {
        std::string t = std::filesystem::temp_directory_path().string() + "/vorn-bench-XXXXXX";
        if (!mkdtemp(t.data()))
            std::abort();
        dir = t;
        profile = dir + "/SRC.INI";
        db = dir + "/src.db";
        text = dir + "/export.txt";
        dump = dir + "/dump.sql";
        const uint32_t anchor = WinInitialize(0);
        const uint32_t h = PrfOpenProfile(anchor, profile.c_str());
        sqlite3 *s = nullptr;
        sqlite3_open(db.c_str(), &s);
        sqlite3_exec(s, "CREATE TABLE profile(app TEXT, key TEXT, value BLOB, PRIMARY KEY(app, key));"
                        "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(s, "INSERT INTO profile VALUES(?, ?, ?)", -1, &ins, nullptr);
        char app[9], key[17];
        for (uint32_t i = 0; i < kValues; ++i) {
            names(i, app, key);
            const std::string v = value(i, textValues);
            if (!PrfWriteProfileData(h, app, key, v.data(), uint32_t(v.size())))
                std::abort();
            sqlite3_bind_text(ins, 1, app, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, key, -1, SQLITE_TRANSIENT);
            if (textValues)
                sqlite3_bind_text(ins, 3, v.data(), int(v.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_blob(ins, 3, v.data(), int(v.size()), SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(s);
        PrfCloseProfile(h);
        WinTerminate(anchor);
        if (!runChild({VORNCD_TOOL, "export", profile}, "", text) ||
            !runChild({SQLITE3_SHELL, db, ".dump"}, "", dump))
            std::abort();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture &fixture(bool text) {
    static Fixture records(false), texts(true);
    return text ? texts : records;
}

void counters(benchmark::State &state, const std::string &output) {
    state.counters["values"] = kValues;
    state.counters["text_MB"] = double(std::filesystem::file_size(output)) / 1e6;
}

void Export_vorn(benchmark::State &state) {
    Fixture &f = fixture(state.range(0));
    const std::string out = f.dir + "/out.txt";
    for (auto _ : state)
        if (!runChild({VORNCD_TOOL, "export", f.profile}, "", out))
            state.SkipWithError("vorncd export failed");
    counters(state, out);
}

void Export_peer(benchmark::State &state) {
    Fixture &f = fixture(state.range(0));
    const std::string out = f.dir + "/out.sql";
    for (auto _ : state)
        if (!runChild({SQLITE3_SHELL, f.db, ".dump"}, "", out))
            state.SkipWithError("sqlite3 .dump failed");
    counters(state, out);
}

void Import_vorn(benchmark::State &state) {
    Fixture &f = fixture(state.range(0));
    const std::string target = f.dir + "/NEW.INI";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
        if (!runChild({VORNCD_TOOL, "import", target}, f.text, ""))
            state.SkipWithError("vorncd import failed");
    }
    counters(state, f.text);
}

void Import_peer(benchmark::State &state) {
    Fixture &f = fixture(state.range(0));
    const std::string target = f.dir + "/new.db";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(target);
        state.ResumeTiming();
        if (!runChild({SQLITE3_SHELL, target, ".read " + f.dump}, "", ""))
            state.SkipWithError("sqlite3 .read failed");
    }
    counters(state, f.dump);
}

} // namespace

BENCHMARK(Export_vorn)->Name("Export/vorn")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Export_peer)->Name("Export/peer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Import_vorn)->Name("Import/vorn")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Import_peer)->Name("Import/peer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
