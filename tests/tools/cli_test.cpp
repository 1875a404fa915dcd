// SPDX-License-Identifier: MIT
// The vorncd tool, run as the real built program in temporary directories:
// install and its account of what it did, show and lookup in text and JSON,
// the decoded table, and the exit codes and messages of usage errors and
// failures.  The profile is also read and changed directly through the host,
// so that the tool's reports are checked against the store, not against
// themselves.
#include "run_tool.h"
#include "test_support.h"
#include "tool_json.h"
#include <vorncd/host.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
using vorntest::describe;
using vorntest::parseOutput;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolRun;

namespace {

std::string profileOf(const std::string &dir) {
    return dir + "/VORNCD.INI";
}

// A failure is one line on stderr that starts with "vorncd: ", and nothing on
// stdout.
void expectOneErrorLine(const ToolRun &r, int status, const std::string &fragment) {
    EXPECT_EQ(r.status, status) << describe(r);
    EXPECT_EQ(r.out, "") << describe(r);
    EXPECT_EQ(r.err.rfind("vorncd: ", 0), 0u) << describe(r);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << describe(r);
    EXPECT_NE(r.err.find(fragment), std::string::npos) << "expected '" << fragment << "'\n"
                                                       << describe(r);
}

// The model of `models` filed under (vendor, product); null when absent.
json findModel(const json &models, const std::string &vendor, const std::string &product) {
    for (const json &m : models)
        if (m["vendor"] == vendor && m["product"] == product)
            return m;
    ADD_FAILURE() << "no model " << vendor << "/" << product;
    return nullptr;
}

// A lookup's answer without the format and profile that lead it: the model.
json modelOf(json answer) {
    EXPECT_EQ(answer["format"], 1);
    answer.erase("format");
    answer.erase("profile");
    return answer;
}

json sorted(json models) {
    std::sort(models.begin(), models.end());
    return models;
}

std::string installLine(const std::string &action, const std::string &dir, int written, int kept) {
    return action + " " + profileOf(dir) + ": " + std::to_string(written) + " models written, " +
           std::to_string(kept) + " kept because the stored version is higher\n";
}

// Stores `bytes` under `app` and `key` in the profile of `dir` directly
// through the host's profile services, as another program would; whether
// the profile opened and took the value.
bool writeRaw(const std::string &dir, const char *app, const char *key, const std::string &bytes) {
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = anchor ? PrfOpenProfile(anchor, profileOf(dir).c_str()) : 0;
    const bool stored = profile && PrfWriteProfileData(profile, app, key, bytes.data(),
                                                       uint32_t(bytes.size())) != 0;
    if (profile)
        PrfCloseProfile(profile);
    WinTerminate(anchor);
    return stored;
}

// Sets the stored entry version of one model, through the host's profile
// services.
void setStoredVersion(const std::string &dir, const char *app, const char *key, uint16_t version) {
    const uint32_t anchor = WinInitialize(0);
    EXPECT_NE(anchor, 0u);
    const uint32_t profile = PrfOpenProfile(anchor, profileOf(dir).c_str());
    EXPECT_NE(profile, 0u);
    std::string value(226, '\0');
    uint32_t length = 226;
    EXPECT_NE(PrfQueryProfileData(profile, app, key, value.data(), &length), 0u);
    EXPECT_EQ(length, 226u);
    PrfCloseProfile(profile);
    WinTerminate(anchor);
    std::string changed = value;
    changed[0] = char(version & 0xff);
    changed[1] = char(version >> 8);
    EXPECT_TRUE(writeRaw(dir, app, key, changed));
}

TEST(ToolInstall, NewProfileThenShowInTextAndJson) {
    TempDir dir;
    ToolRun r = runTool({"install", dir.path()});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, installLine("created", dir.path(), 53, 0));
    EXPECT_EQ(r.err, "");

    ToolRun text = runTool({"show", dir.path()});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_NE(text.out.find("profile  " + profileOf(dir.path()) + "\n"), std::string::npos);
    EXPECT_NE(text.out.find("stamp    \"1.1\"\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("models   53\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\"TOSHIBA \"  \"CD-ROM DRIVE:XM \"  1     0x00000313  0x000000ca  "
                            "0x00000200  \"QUORLDRV\"  2: 0 255\n"),
              std::string::npos)
        << text.out;

    const json shown = parseOutput(runTool({"show", dir.path(), "--json"}));
    EXPECT_EQ(shown["profile"], profileOf(dir.path()));
    EXPECT_EQ(shown["stamp"], "1.1");
    EXPECT_TRUE(shown["other"].empty());
    const json &models = shown["models"];
    ASSERT_EQ(models.size(), 53u);
    EXPECT_EQ(models[0], json::parse(R"({"vendor": "TOSHIBA ", "product": "CD-ROM DRIVE:XM ",
        "version": 1, "flagsA": "0x00000313", "flagsB": "0x000000ca", "flagsC": "0x00000200",
        "driver": "QUORLDRV", "levels": [0, 255]})"));
    // Row 36 has no levels, row 41 is the one entry of version 2.
    const json pioneer = findModel(models, "PIONEER ", "CD-ROM DRM-600  ");
    EXPECT_TRUE(pioneer["levels"].empty()) << pioneer;
    EXPECT_EQ(findModel(models, "SONY    ", "CD-ROM CDU-561  ")["version"], 2);

    // What the profile holds is what the module's table says, model for model
    // (the profile lists them by application, the table in its own order).
    const json table = parseOutput(runTool({"table", "--json"}));
    EXPECT_EQ(sorted(models), sorted(table["models"]));

    // The profile named as a file shows the same.
    EXPECT_EQ(parseOutput(runTool({"show", profileOf(dir.path()), "--json"})), shown);

    // And the tool read the store correctly: the stamp is three bytes.
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = PrfOpenProfile(anchor, profileOf(dir.path()).c_str());
    ASSERT_NE(profile, 0u);
    char stamp[16];
    uint32_t length = sizeof stamp;
    ASSERT_NE(PrfQueryProfileData(profile, "CD-TABLE", "VORN/2", stamp, &length), 0u);
    EXPECT_EQ(std::string(stamp, length), "1.1");
    PrfCloseProfile(profile);
    WinTerminate(anchor);
}

TEST(ToolInstall, RepeatMergesAndAHigherStoredVersionIsKept) {
    TempDir dir;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    ToolRun again = runTool({"install", dir.path()});
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.out, installLine("merged into", dir.path(), 53, 0));

    setStoredVersion(dir.path(), "SONY    ", "CD-ROM CDU-561  ", 3);
    ToolRun merged = runTool({"install", dir.path()});
    EXPECT_EQ(merged.status, 0) << describe(merged);
    EXPECT_EQ(merged.out, installLine("merged into", dir.path(), 52, 1));
    const json kept =
        parseOutput(runTool({"lookup", dir.path(), "SONY", "CD-ROM CDU-561", "--json"}));
    EXPECT_EQ(kept["version"], 3);

    // Version 1 is below the table's 2: the table's record goes back in.
    setStoredVersion(dir.path(), "SONY    ", "CD-ROM CDU-561  ", 1);
    ToolRun replaced = runTool({"install", dir.path()});
    EXPECT_EQ(replaced.out, installLine("merged into", dir.path(), 53, 0)) << describe(replaced);
    EXPECT_EQ(
        parseOutput(runTool({"lookup", dir.path(), "SONY", "CD-ROM CDU-561", "--json"}))["version"],
        2);
}

TEST(ToolInstall, DefaultDirectoryIsTheCurrentOne) {
    TempDir dir;
    vorntest::ToolOptions inDir;
    inDir.cwd = dir.path();
    ToolRun r = runTool({"install"}, inDir);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(vorntest::fileExists(profileOf(dir.path())));
    ToolRun shown = runTool({"show"}, inDir);
    EXPECT_NE(shown.out.find("models   53\n"), std::string::npos) << describe(shown);
}

TEST(ToolInstall, DirectoryNameBoundIs248Bytes) {
    TempDir dir;
    // Build directories whose full names have exactly 248 and 249 bytes.
    for (size_t length : {248u, 249u}) {
        std::string path = dir.path() + "/" + std::to_string(length);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        while (path.size() + 2 <= length) {
            const size_t room = length - path.size() - 1;
            size_t step = std::min<size_t>(room, 100);
            if (room - step == 1)
                --step; // a last component needs a separator and a byte
            path += "/" + std::string(step, 'd');
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        }
        ASSERT_EQ(path.size(), length);
        ToolRun r = runTool({"install", path});
        if (length == 248) {
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_TRUE(vorntest::fileExists(profileOf(path)));
        } else {
            expectOneErrorLine(r, 1, "more than 248");
            EXPECT_FALSE(vorntest::fileExists(profileOf(path)));
        }
    }
}

// A table of one's own may name a model twice; CDTable takes its entries in
// order, so the later one wins in a new profile and the version rule decides
// in a merge.  The account follows the same rule and is no failure.
TEST(ToolInstall, ATableThatNamesAModelTwiceIsAccountedInTableOrder) {
    TempDir dir;
    ToolRun created = runTool({"install", dir.path(), "--module", REPEATED_PAIR_MODULE});
    EXPECT_EQ(created.status, 0) << describe(created);
    EXPECT_EQ(created.out, installLine("created", dir.path(), 3, 0));
    json spin1 = parseOutput(runTool({"lookup", dir.path(), "ORBEX", "SPIN-1", "--json"}));
    EXPECT_EQ(spin1["version"], 1) << "the second entry, written last";

    // Stored now: version 1.  The first entry (3) replaces it, the second (1)
    // then finds 3 stored and is kept.
    ToolRun merged = runTool({"install", dir.path(), "--module", REPEATED_PAIR_MODULE});
    EXPECT_EQ(merged.status, 0) << describe(merged);
    EXPECT_EQ(merged.out, installLine("merged into", dir.path(), 2, 1));
    spin1 = parseOutput(runTool({"lookup", dir.path(), "ORBEX", "SPIN-1", "--json"}));
    EXPECT_EQ(spin1["version"], 3);
    EXPECT_EQ(spin1["levels"], json::parse("[0, 255]"));

    // A stored value longer than a record (a later format's) counts by the
    // version in its first two bytes like any other: 9 keeps it.
    std::string longer(300, 'x');
    longer[0] = 9, longer[1] = 0;
    ASSERT_TRUE(writeRaw(dir.path(), "ORBEX", "SPIN-2", longer));
    ToolRun again = runTool({"install", dir.path(), "--module", REPEATED_PAIR_MODULE});
    EXPECT_EQ(again.out, "merged into " + profileOf(dir.path()) +
                             ": 1 model written, 2 kept because the stored version is higher\n")
        << describe(again);
    EXPECT_EQ(vorntest::readFile(profileOf(dir.path())).find(longer) != std::string::npos, true)
        << "the longer value is still stored";
}

// What diff foretells, entry by entry in table order, is what the install
// then reports: a new profile, a merge that meets its own earlier entry, and
// a stored value longer than a record that counts by its version.
TEST(ToolDiff, ForetellsTheInstallOfATableThatNamesAModelTwice) {
    TempDir dir;
    auto foretold = [&] {
        const ToolRun r = runTool({"diff", dir.path(), "--module", REPEATED_PAIR_MODULE, "--json"});
        const json d = json::parse(r.out);
        const json &c = d["counts"];
        return std::make_pair(c["new"].get<int>() + c["replaced"].get<int>() + c["same"].get<int>(),
                              c["kept"].get<int>());
    };
    // diff's forecast (written, kept), then the install's own sentence.
    auto installed = [&](std::pair<int, int> forecast, const std::string &said) {
        EXPECT_EQ(foretold(), forecast);
        const ToolRun r = runTool({"install", dir.path(), "--module", REPEATED_PAIR_MODULE});
        EXPECT_EQ(r.out, said + "\n") << describe(r);
    };
    const std::string p = profileOf(dir.path());
    installed({3, 0},
              "created " + p + ": 3 models written, 0 kept because the stored version is higher");
    installed({2, 1}, "merged into " + p +
                          ": 2 models written, 1 kept because the stored version is higher");
    std::string longer(300, 'x');
    longer[0] = 9, longer[1] = 0;
    ASSERT_TRUE(writeRaw(dir.path(), "ORBEX", "SPIN-2", longer));
    installed({1, 2}, "merged into " + p +
                          ": 1 model written, 2 kept because the stored version is higher");
}

// A profile written directly through the host, with no stamp, a record under
// names that need escaping, and values that are not records.
TEST(ToolShow, ValuesThatAreNotRecordsAndNamesThatNeedEscaping) {
    TempDir dir;
    std::string record(226, '\0');
    record[0] = 4;                           // entryVersion 4
    record[2] = 0x21;                        // flagsA 0x21
    std::memcpy(&record[10], "QUORLDRV", 8); // a driver name of 8 bytes, no terminator
    record[18] = 0x01, record[19] = 0x02;    // flagsC 0x201
    record[22] = 2;                          // two levels: 7 and 300
    record[24] = 7;
    record[26] = 0x2c, record[27] = 0x01;
    std::string tooManyLevels(226, '\0');
    tooManyLevels[22] = char(200);
    ASSERT_TRUE(writeRaw(dir.path(), "Q\"\xe9", "K\\", record));
    ASSERT_TRUE(writeRaw(dir.path(), "ACME", "SHORT", "12345"));
    ASSERT_TRUE(writeRaw(dir.path(), "ACME", "LEVELS", tooManyLevels));
    // Names wider than their columns, and one byte.
    ASSERT_TRUE(writeRaw(dir.path(), "we\"ird\\app", "k\\x", "1"));

    const json shown = parseOutput(runTool({"show", dir.path(), "--json"}));
    EXPECT_TRUE(shown["stamp"].is_null());
    ASSERT_EQ(shown["models"].size(), 1u);
    EXPECT_EQ(shown["models"][0], json::parse(R"({"vendor": "Q\"\u00e9", "product": "K\\",
        "version": 4, "flagsA": "0x00000021", "flagsB": "0x00000000", "flagsC": "0x00000201",
        "driver": "QUORLDRV", "levels": [7, 300]})"));
    EXPECT_EQ(shown["other"], json::parse(R"([
        {"application": "ACME", "key": "SHORT", "size": 5},
        {"application": "ACME", "key": "LEVELS", "size": 226},
        {"application": "we\"ird\\app", "key": "k\\x", "size": 1}])"));

    ToolRun text = runTool({"show", dir.path()});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_NE(text.out.find("stamp    (none)\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\"Q\\\"\\xe9\"   \"K\\\\\"  "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("other values\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("level count 200 is above 101"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("this value 5"), std::string::npos) << text.out;
    // A name wider than its column still has a space after it, as names
    // stand side by side everywhere else ("APP" "KEY").
    EXPECT_NE(text.out.find(R"("we\"ird\\app" "k\\x" )"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" 1 byte (a drive record has 226 bytes, this value 1)\n"),
              std::string::npos)
        << text.out;

    // The names as given find the record (lookup fills up short names first).
    const json found = parseOutput(runTool({"lookup", dir.path(), "Q\"\xe9", "K\\", "--json"}));
    EXPECT_EQ(modelOf(found), shown["models"][0]);
}

struct LookupCase {
    const char *vendor;
    const char *product;
    int status;
    const char *storedProduct; // the key found, for a model that is present
};

void PrintTo(const LookupCase &c, std::ostream *os) {
    *os << '"' << c.vendor << "\" \"" << c.product << '"';
}

class ToolLookup : public testing::TestWithParam<LookupCase> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_EQ(runTool({"install", dir_->path()}).status, 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir *dir_;
};

TempDir *ToolLookup::dir_ = nullptr;

TEST_P(ToolLookup, NamesAreFilledUpWithSpaces) {
    const LookupCase &c = GetParam();
    ToolRun r = runTool({"lookup", dir_->path(), c.vendor, c.product});
    if (c.status != 0) {
        expectOneErrorLine(r, c.status, "no model");
        return;
    }
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find(std::string("product  \"") + c.storedProduct + "\"\n"), std::string::npos)
        << r.out;
    const json j = parseOutput(runTool({"lookup", dir_->path(), c.vendor, c.product, "--json"}));
    EXPECT_EQ(j["product"], c.storedProduct);
    EXPECT_EQ(j["driver"], "QUORLDRV");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolLookup,
    testing::Values(
        /* 0 */ LookupCase{"SONY", "CD-ROM CDU-561", 0, "CD-ROM CDU-561  "},
        /* 1 */ LookupCase{"LMS", "CM205", 0, "CM205           "},
        /* 2 */ LookupCase{"TOSHIBA ", "CD-ROM DRIVE:XM ", 0, "CD-ROM DRIVE:XM "}, // full width
        /* 3 */ LookupCase{"MATSHITA", "CD-ROM CR-5XX", 0, "CD-ROM CR-5XX   "},
        /* 4 */ LookupCase{"PHILIPS", "CM205", 1, nullptr},       // CM205 is filed under LMS
        /* 5 */ LookupCase{"sony", "CD-ROM CDU-561", 1, nullptr}, // names match exactly
        /* 6 */ LookupCase{"NEC", "CD-ROM DRIVE:99", 1, nullptr},
        /* 7 */ LookupCase{"SONY", "CD-ROM CDU-561  X", 1, nullptr}));

TEST(ToolTable, BuiltInTableDecoded) {
    const json t = parseOutput(runTool({"table", "--json"}));
    EXPECT_EQ(t["version"], "1.1");
    EXPECT_EQ(t["size"], 4815);
    EXPECT_EQ(t["count"], 53);
    const json &models = t["models"];
    ASSERT_EQ(models.size(), 53u);
    int nec = 0, l101 = 0;
    for (const json &m : models) {
        nec += m["vendor"] == "NEC     ";
        if (m["levels"].size() == 101) {
            ++l101;
            EXPECT_EQ(m["levels"][94], 238) << m["product"];
        }
        EXPECT_EQ(m["vendor"].get<std::string>().size(), 8u);
        EXPECT_EQ(m["product"].get<std::string>().size(), 16u);
    }
    EXPECT_EQ(nec, 10);
    EXPECT_EQ(l101, 6);
    EXPECT_EQ(models[33]["vendor"], "PHILIPS ");
    EXPECT_EQ(models[33]["product"], "CM207           ");

    ToolRun text = runTool({"table"});
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_NE(text.out.find("version  \"1.1\"\nsize     4815 bytes\nmodels   53\n"),
              std::string::npos)
        << text.out;
    // The heading and one line per model.
    const size_t heading = text.out.find("VENDOR");
    ASSERT_NE(heading, std::string::npos);
    EXPECT_EQ(std::count(text.out.begin() + long(heading), text.out.end(), '\n'), 54);
}

// A module with a table and no code is installed with the default module's
// CDTable; its names are shorter than the fields, so lookup finds them as
// given.
TEST(ToolTable, ModuleOfOneselfWithShortNames) {
    const json t = parseOutput(runTool({"table", "--module", SHORT_NAMES_MODULE, "--json"}));
    EXPECT_EQ(t["module"], SHORT_NAMES_MODULE);
    EXPECT_EQ(t["version"], "7.5");
    ASSERT_EQ(t["count"], 2);
    EXPECT_EQ(t["models"][0], json::parse(R"({"vendor": "ORBEX", "product": "SPIN-1",
        "version": 3, "flagsA": "0x00000010", "flagsB": "0x00000020", "flagsC": "0x00000030",
        "driver": "ZDRV", "levels": [0, 9, 255]})"));

    TempDir dir;
    ToolRun r = runTool({"install", dir.path(), "--module", SHORT_NAMES_MODULE});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "created " + profileOf(dir.path()) +
                         ": 2 models written, 0 kept because the stored version is higher\n");
    const json shown = parseOutput(runTool({"show", dir.path(), "--json"}));
    EXPECT_EQ(shown["stamp"], "7.5");
    EXPECT_EQ(sorted(shown["models"]), sorted(t["models"]));
    const json found = parseOutput(runTool({"lookup", dir.path(), "ORBEX", "SPIN-2", "--json"}));
    EXPECT_EQ(modelOf(found), t["models"][1]);

    // The built-in table merged on top keeps the stamp and adds its 53.
    ToolRun merged = runTool({"install", dir.path()});
    EXPECT_EQ(merged.out, installLine("merged into", dir.path(), 53, 0)) << describe(merged);
    const json both = parseOutput(runTool({"show", dir.path(), "--json"}));
    EXPECT_EQ(both["stamp"], "7.5");
    EXPECT_EQ(both["models"].size(), 55u);
}

TEST(ToolUsage, HelpAndVersion) {
    ToolRun help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vorncd", 0), 0u) << help.out;
    const char *commands[] = {"install", "diff", "drives", "show", "lookup", "table",  "check",
                              "get",     "set",  "delete", "list", "export", "import", "compact"};
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos);
        // Each command's own help: its usage line, the same both ways.
        const ToolRun own = runTool({"help", command});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.out.rfind(std::string("usage: vorncd ") + command, 0), 0u) << own.out;
        const ToolRun flag = runTool({command, "--help"});
        EXPECT_EQ(flag.status, 0);
        EXPECT_EQ(flag.out, own.out);
    }
    EXPECT_EQ(runTool({"help"}).out, help.out);
    ToolRun version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vorncd " VORNCD_PROJECT_VERSION "\n");
}

TEST(ToolUsage, UsageErrorsExit2) {
    struct Case {
        std::vector<std::string> args;
        const char *fragment;
    } cases[] = {
        /* 0 */ {{}, "no command"},
        /* 1 */ {{"frobnicate"}, "unknown command 'frobnicate'"},
        /* 2 */ {{"show", "--bogus"}, "unknown option '--bogus'"},
        /* 3 */ {{"install", "--json"}, "install takes no --json"},
        /* 4 */ {{"lookup", "--module", "x", "d", "v", "p"}, "lookup takes no --module"},
        /* 5 */ {{"lookup", "dir", "VENDOR"}, "lookup needs 3 arguments"},
        /* 6 */ {{"install", "a", "b"}, "too many arguments for install"},
        /* 7 */ {{"table", "extra"}, "too many arguments for table"},
        /* 8 */ {{"table", "--module"}, "--module needs a path"},
        /* 9 */ {{"table", "--module="}, "--module needs a path"},
        /* 10 */ {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
        /* 11 */ {{"get", "f", "a", "k", "--raw", "--hex"}, "exclude each other"},
        /* 12 */ {{"set", "f", "a", "k"}, "set needs FILE APP KEY VALUE"},
        /* 13 */ {{"set", "f", "a", "k", "v", "--from", "x"}, "set --from FILE takes"},
        /* 14 */ {{"check"}, "check needs 1 argument "},
        /* 15 */ {{"export", "f", "--json"}, "export takes no --json"},
        /* 16 */ {{"list", "f", "--raw"}, "list takes no --raw"},
        /* 17 */ {{"delete", "f"}, "delete needs at least 2 arguments"},
        /* 18 */ {{"set", "f", "a", "k", "--from"}, "--from needs a file"},
        /* 19 */ {{"import"}, "import needs 1 argument "},
        /* 20 */ {{"--version", "extra"}, "--version takes no other arguments"},
        /* 21 */ {{"show", "--version"}, "--version takes no other arguments"},
        /* 22 */ {{"--version", "--json"}, "--version takes no other arguments"},
        /* 23 */ {{"show", "f", "--help"}, "help takes one command"},
        /* 24 */ {{"--help", "show", "f"}, "help takes one command"},
        /* 25 */ {{"help", "show", "f"}, "help takes one command"},
        /* 26 */ {{"drives", "a", "b"}, "too many arguments for drives"},
        /* 27 */ {{"drives", "--sysfs"}, "--sysfs needs a directory"},
        /* 28 */ {{"show", "--sysfs", "x"}, "show takes no --sysfs"},
        /* 29 */ {{"table", "--text", "--json"}, "--text and --json exclude each other"},
        /* 30 */ {{"diff", "--text"}, "diff takes no --text"},
        /* 31 */
        {{"install", "--module", "m.so", "--table", "t.txt"},
         "--module and --table exclude each other"},
        /* 32 */ {{"table", "--table"}, "--table needs a file"},
        /* 33 */ {{"show", "--table=t.txt"}, "show takes no --table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ToolRun r = runTool(c.args);
        expectOneErrorLine(r, 2, c.fragment);
        EXPECT_NE(r.err.find("vorncd --help"), std::string::npos);
    }
}

TEST(ToolFailure, MissingThingsExit1AndCreateNothing) {
    TempDir dir;
    const std::string missing = dir.file("missing");
    vorntest::writeFile(dir.file("plain"), "x");
    struct Case {
        std::vector<std::string> args;
        std::string fragment;
        int status = 1;
    } cases[] = {
        /* 0 */ {{"install", missing}, "no such directory"},
        /* 1 */ {{"install", dir.file("plain")}, "not a directory"},
        /* 2 */ {{"show", missing}, "does not exist"},
        /* 3 */ {{"show", dir.path()}, "no profile in " + dir.path()},
        /* 4 */ {{"lookup", dir.path(), "SONY", "CD-ROM CDU-561"}, "no profile in"},
        /* 5 */ {{"table", "--module", dir.file("none.so")}, "cannot load module"},
        /* 6 */ {{"install", dir.path(), "--module", dir.file("plain")}, "cannot load module"},
        /* 7 */ {{"table", "--module", VORNHOST_LIBRARY}, "no drive table"},
        /* 8 */ {{"install", dir.path(), "--module", VORNHOST_LIBRARY}, "no drive table"},
        /* 9 */
        {{"table", "--module", LONG_VENDOR_MODULE},
         "entry 1 (byte 6): the vendor is empty or longer than 8 bytes"},
        /* 10 */ {{"install", dir.path(), "--module", LONG_VENDOR_MODULE}, "malformed"},
        // diff answers 1 for "would change": its failures are 2.
        /* 11 */ {{"diff", missing}, "no such directory", 2},
        /* 12 */ {{"diff", dir.file("plain")}, "not a directory", 2},
        /* 13 */ {{"install", missing + "/sub"}, "no such directory"},
        /* 14 */ {{"diff", missing + "/sub"}, "no such directory", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expectOneErrorLine(runTool(c.args), c.status, c.fragment);
        EXPECT_FALSE(vorntest::fileExists(profileOf(dir.path())));
        EXPECT_FALSE(vorntest::fileExists(missing));
    }
}

// One cause, one message: the DIR operand of install and diff.
TEST(ToolFailure, AMissingDirectoryIsTheSameLineForInstallAndDiff) {
    TempDir dir;
    vorntest::writeFile(dir.file("plain"), "x");
    for (const std::string &operand : {dir.file("missing"), dir.file("plain")}) {
        SCOPED_TRACE(operand);
        const ToolRun install = runTool({"install", operand});
        EXPECT_EQ(runTool({"diff", operand}).err, install.err);
        EXPECT_EQ(install.err.rfind("vorncd: " + operand + ": ", 0), 0u) << install.err;
    }
}

TEST(ToolFailure, InvalidProfileIsReportedAndLeftUntouched) {
    TempDir dir;
    const std::string garbage = std::string("not a profile\0\x01\x02", 16) + std::string(300, 'x');
    vorntest::writeFile(profileOf(dir.path()), garbage);
    const std::string reason = HostResultText(ERROR_PROFILE_CORRUPT);
    expectOneErrorLine(runTool({"install", dir.path()}), 1, reason);
    expectOneErrorLine(runTool({"show", dir.path()}), 1, reason);
    expectOneErrorLine(runTool({"lookup", dir.path(), "SONY", "CD-ROM CDU-561"}), 1, reason);
    EXPECT_EQ(vorntest::readFile(profileOf(dir.path())), garbage);
}

// A profile write that fails (here at the file-size limit) makes CDTable
// answer 99; the tool says so with the store's reason.
TEST(ToolFailure, AFailedWriteIsReportedWithItsReason) {
    TempDir dir;
    vorntest::ToolOptions options;
    options.fileSizeLimit = 2000;
    ToolRun r = runTool({"install", dir.path()}, options);
    expectOneErrorLine(r, 1,
                       "failed: CDTable answered 99 (" +
                           std::string(HostResultText(ERROR_PROFILE_LIMIT)) + ")");
    // What was written before the failure stays, and the file still opens.
    const json shown = parseOutput(runTool({"show", dir.path(), "--json"}));
    EXPECT_EQ(shown["stamp"], "1.1");
    EXPECT_GT(shown["models"].size(), 0u);
    EXPECT_LT(shown["models"].size(), 53u);
}

TEST(ToolFailure, OutputThatCannotBeWrittenIsAFailure) {
    vorntest::ToolOptions options;
    options.stdoutPath = "/dev/full";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"table"}, {"table", "--json"}, {"--version"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        expectOneErrorLine(runTool(args, options), 2, "standard output cannot be written");
    }
}

TEST(ToolFailure, DirectoryNotWritable) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string target = dir.file("readonly");
    ASSERT_EQ(mkdir(target.c_str(), 0555), 0);
    vorntest::ToolOptions options;
    if (geteuid() == 0) {
        // Root writes anywhere: run the tool as an unprivileged user instead.
        const passwd *nobody = getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "no user 'nobody' to drop to";
        options.uid = int(nobody->pw_uid);
    }
    ToolRun r = runTool({"install", target}, options);
    if (r.status == vorntest::kCouldNotStart)
        GTEST_SKIP() << "the tool cannot be started as an unprivileged user here";
    expectOneErrorLine(r, 1, "not writable");
    EXPECT_FALSE(vorntest::fileExists(profileOf(target)));
}

// An empty DIR or a bare drive would put the profile at the drive's root
// ("" and "\VORNCD.INI"): both are refused before anything is looked at.
// Run unprivileged, so that the root is not writable whatever the tool does,
// from a current directory that is.
TEST(ToolFailure, EmptyDirOrBareDriveIsRefused) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    vorntest::ToolOptions options;
    options.cwd = dir.path();
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "no user 'nobody' to drop to";
        options.uid = int(nobody->pw_uid);
    }
    for (const char *operand : {"", "C:", "c:"}) {
        SCOPED_TRACE(std::string("DIR '") + operand + "'");
        ToolRun r = runTool({"install", operand}, options);
        if (r.status == vorntest::kCouldNotStart)
            GTEST_SKIP() << "the tool cannot be started as an unprivileged user here";
        expectOneErrorLine(
            r, 1, *operand ? "alone names no directory: give " : "the directory operand is empty");
        EXPECT_FALSE(vorntest::fileExists(profileOf(dir.path())));
    }
}

// Names come from the command line and may hold any byte: an error stays
// one line, control bytes shown as \xNN.
TEST(ToolFailure, AnErrorAboutANameWithControlBytesIsOneLine) {
    TempDir dir;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"show", dir.file("a\nb")},
                                                 {"install", dir.file("a\r\nb")},
                                                 {"lookup", dir.file("x\ny"), "V", "P"},
                                                 {"table", "--module", dir.file("m\n.so")}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        ToolRun r = runTool(args);
        expectOneErrorLine(r, 1, "\\x0a");
    }
    expectOneErrorLine(runTool({"show", "--x\ny"}), 2, "unknown option '--x\\x0ay'");
}

} // namespace
