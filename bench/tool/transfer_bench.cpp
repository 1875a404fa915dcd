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
#include <pair.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <tuple>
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
        sqlite3_exec(s,
                     "CREATE TABLE profile(app TEXT, key TEXT, value BLOB, PRIMARY KEY(app, key));"
                     "BEGIN",
                     nullptr, nullptr, nullptr);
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

using vornbench::Side;

// A side that runs one whole program a call: `child(f)` gives its arguments,
// its input and its output; `target`, when given, is removed before each
// turn (an import starts without the file it makes).  The size of `text(f)`
// is reported.
template <class Child, class Text>
Side program(bool textValues, Child child, Text text, std::string (*target)(Fixture &) = nullptr) {
    Fixture &f = fixture(textValues);
    std::function<void()> prepare;
    if (target)
        prepare = [&f, target] { std::filesystem::remove(target(f)); };
    Side side(
        [&f, child](uint64_t calls) {
            bool ok = true;
            for (uint64_t c = 0; c < calls && ok; ++c) {
                const auto [args, in, out] = child(f);
                ok = runChild(args, in, out);
            }
            return ok;
        },
        prepare);
    side.report = [&f, text](std::map<std::string, double> &figures) {
        figures["values"] = kValues;
        figures["text_MB"] = double(std::filesystem::file_size(text(f))) / 1e6;
    };
    return side;
}

using Run = std::tuple<std::vector<std::string>, std::string, std::string>;

const bool registered = [] {
    using vornbench::registerPair;
    registerPair(
        {.name = "Export",
         .ours =
             [](int64_t a) {
                 return program(
                     a,
                     [](Fixture &f) {
                         return Run{{VORNCD_TOOL, "export", f.profile}, "", f.dir + "/out.txt"};
                     },
                     [](Fixture &f) { return f.dir + "/out.txt"; });
             },
         .peer =
             [](int64_t a) {
                 return program(
                     a,
                     [](Fixture &f) {
                         return Run{{SQLITE3_SHELL, f.db, ".dump"}, "", f.dir + "/out.sql"};
                     },
                     [](Fixture &f) { return f.dir + "/out.sql"; });
             },
         .args = {0, 1},
         .rounds = 0,
         .goal = nullptr,
         .goalValue = 0});
    registerPair(
        {.name = "Import",
         .ours =
             [](int64_t a) {
                 return program(
                     a,
                     [](Fixture &f) {
                         return Run{{VORNCD_TOOL, "import", f.dir + "/NEW.INI"}, f.text, ""};
                     },
                     [](Fixture &f) { return f.text; },
                     [](Fixture &f) { return f.dir + "/NEW.INI"; });
             },
         .peer =
             [](int64_t a) {
                 return program(
                     a,
                     [](Fixture &f) {
                         return Run{{SQLITE3_SHELL, f.dir + "/new.db", ".read " + f.dump}, "", ""};
                     },
                     [](Fixture &f) { return f.dump; },
                     [](Fixture &f) { return f.dir + "/new.db"; });
             },
         .args = {0, 1},
         .rounds = 0,
         .goal = nullptr,
         .goalValue = 0});
    return true;
}();

} // namespace
