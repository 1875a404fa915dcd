// SPDX-License-Identifier: MIT
// The tool's JSON is a contract: every --json output of every command is
// checked against the field tables of docs/cli.md -- every field it carries
// is documented with its type, and every documented field is there -- so
// that a change of the format is a change of the manual too.
#include "run_tool.h"
#include "test_support.h"
#include <vorncd/host.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

using nlohmann::json;
using vorntest::runTool;
using vorntest::TempDir;

namespace {

// Field path ("models[].vendor") -> the types the table allows.
using Schema = std::map<std::string, std::set<std::string>>;

// Scans the manual line by line, with `current` as its only state: a field-table heading selects
// the schema that later rows fill. The text between the heading's backticks is the key, so "####
// JSON fields of `list FILE`" fills tables["list FILE"]. A manual that cannot be opened yields an
// empty map, which the test reports as a missing table.
std::map<std::string, Schema> readManual() {
    std::ifstream in(VORNCD_SOURCE_DIR "/docs/cli.md");
    std::map<std::string, Schema> tables;
    const std::regex heading("^#### JSON fields of `([^`]+)`$");
    const std::regex row("^\\| `([^`]+)` \\| ([a-z ]+) \\|");
    Schema *current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            current = &tables[m[1]];
        } else if (line.rfind("#", 0) == 0) {
            // Another heading closes the table, so that rows of unrelated tables further down are
            // not read as JSON fields.
            current = nullptr;
        } else if (current && std::regex_search(line, m, row)) {
            // A cell such as "string or null" becomes the set {"null", "string"}; a field may then
            // have either type.
            std::set<std::string> types;
            std::istringstream words(m[2].str());
            for (std::string w; words >> w;)
                if (w != "or")
                    types.insert(w);
            (*current)[m[1]] = types;
        }
    }
    return tables;
}

// The names returned here must be the words the manual uses in its type column, since they are
// compared as text. A floating-point number falls through to "other".
std::string typeOf(const json &j) {
    if (j.is_null())
        return "null";
    if (j.is_boolean())
        return "boolean";
    if (j.is_number_integer())
        return "integer";
    if (j.is_string())
        return "string";
    if (j.is_array())
        return "array";
    if (j.is_object())
        return "object";
    return "other";
}

// Checks the object `j` found at path `at` ("" for the top, "models[]" for
// the elements of models) and everything inside it.
void checkObject(const json &j, const std::string &at, const Schema &schema) {
    // With `at` "models[]" the prefix is "models[]."; at the top it is empty and every path
    // matches.
    const std::string prefix = at.empty() ? "" : at + ".";
    for (const auto &[path, types] : schema) {
        if (path.rfind(prefix, 0) != 0)
            continue;
        // Only direct children are demanded here. At the top, "models" is required but
        // "models[].vendor" is left to the call for each element; there the rest is "vendor". So
        // the fields inside an empty array or a null object are not asked for.
        const std::string rest = path.substr(prefix.size());
        if (rest.find('.') == std::string::npos && rest.find("[]") == std::string::npos) {
            EXPECT_TRUE(j.contains(rest)) << "documented field " << path << " missing in " << j;
        }
    }
    for (const auto &[key, value] : j.items()) {
        const std::string path = prefix + key;
        // The other direction: each field present must have a row, and its value one of the row's
        // types.
        auto it = schema.find(path);
        if (it == schema.end()) {
            ADD_FAILURE() << "field " << path << " is not in docs/cli.md";
            continue;
        }
        EXPECT_TRUE(it->second.count(typeOf(value)))
            << path << " is " << typeOf(value) << ", documented as " << *it->second.begin();
        // Nested objects keep the plain path, while array elements add "[]", the notation of the
        // manual's tables. Elements that are not objects have no path of their own and are not
        // checked.
        if (value.is_object())
            checkObject(value, path, schema);
        if (value.is_array())
            for (const json &e : value)
                if (e.is_object())
                    checkObject(e, path + "[]", schema);
    }
}

// Builds one profile, one file that is no profile, an empty directory and a small sysfs tree, then
// runs each command on them and checks the JSON against the manual. The fixtures are chosen so
// that optional parts of the output appear.
TEST(JsonContract, EveryOutputMatchesTheManual) {
    const auto tables = readManual();
    TempDir dir;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    const std::string p = dir.file("VORNCD.INI");
    ASSERT_EQ(runTool({"set", p, "MYAPP", "note", "not a record"}).status, 0);
    // 452 hex digits make 226 bytes, the size of a drive record, stored under a model of the
    // test's own.
    ASSERT_EQ(runTool({"set", p, "MYVENDOR", "MYDRIVE", std::string(452, '0'), "--hex"}).status, 0);
    // A record of zeros: diff lists its fields as replaced.
    ASSERT_EQ(
        runTool({"set", p, "TOSHIBA ", "CD-ROM DRIVE:XM ", std::string(452, '0'), "--hex"}).status,
        0);
    vorntest::writeFile(dir.file("BAD.INI"), "[APP]\nKEY=some value that is long\n");
    TempDir empty;
    // A sysfs tree with a drive the profile holds in another version and
    // one it does not hold at all.
    TempDir sys;
    // `device` grows by one part in each pass, so every mkdir finds its parent already made.
    std::string device = sys.path();
    for (const char *part : {"/bus", "/scsi", "/devices"})
        mkdir((device += part).c_str(), 0755);
    for (const char *address : {"0:0:0:0", "0:0:1:0"}) {
        const std::string at = device + "/" + address;
        mkdir(at.c_str(), 0755);
        vorntest::writeFile(at + "/type", "5\n");
        vorntest::writeFile(at + "/rev", "1.0\n");
        // Character 4 is the third number of the address: 0:0:0:0 is the drive the profile holds,
        // 0:0:1:0 the one it does not.
        const bool known = address[4] == '0';
        vorntest::writeFile(at + "/vendor", known ? "TOSHIBA \n" : "ZEPHYRA \n");
        vorntest::writeFile(at + "/model", known ? "CD-ROM DRIVE:XM \n" : "OPTIDISC 9000   \n");
    }

    // `table` is the manual's heading, which can differ from the command: list has one table for a
    // file and another for an application. `status` is the exit code expected, since check, diff
    // and drives also print their JSON when they exit 1.
    const struct {
        const char *table;
        std::vector<std::string> args;
        int status;
    } kRuns[] = {
        /* 0 */ {"show", {"show", dir.path()}, 0},
        /* 1 */ {"lookup", {"lookup", dir.path(), "SONY", "CD-ROM CDU-561"}, 0},
        /* 2 */ {"table", {"table"}, 0},
        /* 3 */ {"check", {"check", p}, 0},
        /* 4 */ {"check", {"check", dir.file("BAD.INI")}, 1},
        /* 5 */ {"get", {"get", p, "MYAPP", "note"}, 0},
        /* 6 */ {"list FILE", {"list", p}, 0},
        /* 7 */ {"list FILE APP", {"list", p, "SONY    "}, 0},
        /* 8 */ {"diff", {"diff", dir.path()}, 1},
        /* 9 */ {"diff", {"diff", empty.path()}, 1},
        /* 10 */ {"drives", {"drives", dir.path(), "--sysfs", sys.path()}, 1},
        /* 11 */ {"drives", {"drives", "--sysfs", sys.path()}, 1},
        /* 12 */ {"drives", {"drives", "--sysfs", empty.path()}, 0},
    };
    std::set<std::string> commandsRun;
    for (const auto &r : kRuns) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        auto t = tables.find(r.table);
        ASSERT_NE(t, tables.end()) << "docs/cli.md has no table for " << r.table;
        std::vector<std::string> args = r.args;
        args.push_back("--json");
        const vorntest::ToolRun run = runTool(args);
        ASSERT_EQ(run.status, r.status) << run.err;
        const json j = json::parse(run.out);
        ASSERT_TRUE(j.is_object());
        // nlohmann::json sorts its keys, so the text is parsed again as ordered_json to see which
        // field is really written first.
        EXPECT_EQ(nlohmann::ordered_json::parse(run.out).begin().key(), "format");
        EXPECT_EQ(j["format"], 1);
        checkObject(j, "", t->second);
        // A path may be null, but one that is given must be absolute.
        for (const char *pathField : {"profile", "module"})
            if (j.contains(pathField) && !j[pathField].is_null()) {
                EXPECT_EQ(j[pathField].get<std::string>().rfind('/', 0), 0u) << pathField;
            }
        commandsRun.insert(r.args[0]);
    }
    // Paths given relative to the current directory come out absolute.
    vorntest::ToolOptions here;
    here.cwd = dir.path();
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"show", ".", "--json"},
                                               {"check", "VORNCD.INI", "--json"},
                                               {"list", "VORNCD.INI", "--json"},
                                               {"diff", ".", "--json"}}) {
        const json j = json::parse(runTool(args, here).out);
        EXPECT_EQ(j["profile"], p) << args[0];
    }

    // Every command that takes --json, by its own help, is among those run.
    const std::string help = runTool({"--help"}).out;
    const std::regex command("^  ([a-z]+) ");
    // Only the part of the help before its options is scanned, so that an option's line is not
    // taken for a command.
    std::istringstream lines(help.substr(0, help.find("\noptions:")));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, command))
            continue;
        // The command's own help decides whether it takes --json, so a new command with that
        // option fails here until a run is added to kRuns.
        const std::string own = runTool({"help", m[1]}).out;
        if (own.find("--json") != std::string::npos) {
            EXPECT_TRUE(commandsRun.count(m[1])) << m[1] << " takes --json and is not checked";
        }
    }
    // The set counts command names, not runs: both forms of list count once, and kRuns as it
    // stands gives eight.
    EXPECT_GE(commandsRun.size(), 7u);
}

} // namespace
