// SPDX-License-Identifier: MIT
// --table FILE: a drive table written as text, for install, diff, table and
// drives.  The built-in table's own text merges to the profile that the
// module makes; a table of one's own is merged by the module's rule (a
// stored entry of a higher version is kept) and foretold by diff; a bad
// table is refused with the compiler's own lines and writes nothing.
#include "run_tool.h"
#include "test_support.h"
#include "tool_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
using vorntest::describe;
using vorntest::parseOutput;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolRun;

namespace {

// A profile's models as show --json gives them (its path left out).
json modelsOf(const std::string &dir) {
    return parseOutput(runTool({"show", dir, "--json"}))["models"];
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

const char kOwnTable[] = "# two drives of one's own\n"
                         "version \"9.9\"\n"
                         "levels L3 0 128 255\n"
                         "driver \"OWNDRV\"\n"
                         "drive \"SONY    \" \"CD-ROM CDU-561  \" 2 0x1 0x2 0x3 L3\n"
                         "drive \"NORVALE \" \"CD-ROM NV-4800  \" 1 0x40000717 0x1d8 0 L3\n";

TEST(ToolTableFile, TheBuiltInTablesTextMergesAsTheModuleDoes) {
    TempDir dir, fromModule, fromText;
    const ToolRun text = runTool({"table", "--text"});
    ASSERT_EQ(text.status, 0) << describe(text);
    vorntest::writeFile(dir.file("builtin.txt"), text.out);

    const json table =
        parseOutput(runTool({"table", "--json", "--table", dir.file("builtin.txt")}));
    const json module = parseOutput(runTool({"table", "--json"}));
    EXPECT_EQ(table["size"], module["size"]);
    EXPECT_EQ(table["models"], module["models"]);

    ToolRun a = runTool({"install", fromModule.path()});
    ToolRun b = runTool({"install", fromText.path(), "--table=" + dir.file("builtin.txt")});
    ASSERT_EQ(a.status, 0) << describe(a);
    ASSERT_EQ(b.status, 0) << describe(b);
    EXPECT_EQ(b.out, "created " + fromText.file("VORNCD.INI") +
                         ": 53 models written, 0 kept because the stored version is higher\n");
    EXPECT_EQ(modelsOf(fromText.path()), modelsOf(fromModule.path()));
    EXPECT_EQ(runTool({"diff", fromText.path(), "--table", dir.file("builtin.txt")}).status, 0);
}

TEST(ToolTableFile, OwnModelsAreAddedAndAHigherStoredVersionIsKept) {
    TempDir dir;
    const std::string own = dir.file("own.txt");
    vorntest::writeFile(own, kOwnTable);
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);

    // The built-in CDU-561 is version 2, as is the text's: kept is only a
    // higher one, so the text's record replaces it.  Made 3 first, it stays.
    const json before = parseOutput(runTool({"diff", dir.path(), "--table", own, "--json"}), 1);
    ToolRun install = runTool({"install", dir.path(), "--table", own});
    ASSERT_EQ(install.status, 0) << describe(install);
    EXPECT_EQ(install.out, "merged into " + dir.file("VORNCD.INI") +
                               ": 2 models written, 0 kept because the stored version is higher\n");
    json norvale =
        parseOutput(runTool({"lookup", dir.path(), "NORVALE", "CD-ROM NV-4800", "--json"}));
    EXPECT_EQ(norvale["driver"], "OWNDRV");
    json sony = parseOutput(runTool({"lookup", dir.path(), "SONY", "CD-ROM CDU-561", "--json"}));
    EXPECT_EQ(sony["driver"], "OWNDRV");
    EXPECT_EQ(modelsOf(dir.path()).size(), 54u) << "the module's other models are left alone";
    EXPECT_EQ(runTool({"diff", dir.path(), "--table", own}).status, 0) << "nothing left to do";
    EXPECT_NE(before.dump().find("NORVALE"), std::string::npos) << before.dump();

    // A stored version above the text's is kept, and diff says so first.
    ToolRun higher = runTool({"install", dir.path()}); // the module's CDU-561 back
    ASSERT_EQ(higher.status, 0) << describe(higher);
    vorntest::writeFile(
        own, std::string(kOwnTable).replace(std::string(kOwnTable).find(" 2 0x1"), 6, " 1 0x1"));
    ToolRun diff = runTool({"diff", dir.path(), "--table", own});
    EXPECT_NE(diff.out.find("0 new, 0 replaced, 1 same, 1 kept"), std::string::npos)
        << describe(diff);
    install = runTool({"install", dir.path(), "--table", own});
    EXPECT_EQ(install.out, "merged into " + dir.file("VORNCD.INI") +
                               ": 1 model written, 1 kept because the stored version is higher\n")
        << describe(install);
    sony = parseOutput(runTool({"lookup", dir.path(), "SONY", "CD-ROM CDU-561", "--json"}));
    EXPECT_NE(sony["driver"], "OWNDRV");
}

// drives --table: each drive gets the text's entry or none.
TEST(ToolTableFile, DrivesGetTheEntriesOfTheText) {
    TempDir dir, sysfs;
    const std::string own = dir.file("own.txt");
    vorntest::writeFile(own, kOwnTable);
    for (const char *sub : {"bus", "bus/scsi", "bus/scsi/devices"})
        mkdir(sysfs.file(sub).c_str(), 0755);
    const auto add = [&](const std::string &address, const std::string &vendor,
                         const std::string &model) {
        const std::string d = sysfs.file("bus/scsi/devices/" + address);
        mkdir(d.c_str(), 0755);
        vorntest::writeFile(d + "/type", "5\n");
        vorntest::writeFile(d + "/vendor", vendor + "\n");
        vorntest::writeFile(d + "/model", model + "\n");
        vorntest::writeFile(d + "/rev", "1.00\n");
    };
    add("0:0:0:0", "NORVALE ", "CD-ROM NV-4800  ");
    add("1:0:0:0", "TOSHIBA ", "CD-ROM DRIVE:XM ");
    const json r =
        parseOutput(runTool({"drives", "--table", own, "--sysfs", sysfs.path(), "--json"}), 1);
    EXPECT_EQ(r["module"], own) << r.dump();
    ASSERT_EQ(r["drives"].size(), 2u) << r.dump();
    EXPECT_EQ(r["drives"][0]["entry"]["driver"], "OWNDRV") << r.dump();
    EXPECT_TRUE(r["drives"][1]["entry"].is_null()) << "the module's model is not the text's";
}

// Every command refuses a bad table with the lines vorncd-tablec gives for
// it, each after "vorncd: ", and neither creates nor changes a profile.
TEST(ToolTableFile, ABadTableIsRefusedLineByLineAndWritesNothing) {
    TempDir dir, empty, sysfs;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    // A system with a SCSI bus and no drive: drives reads the table then.
    for (const char *sub : {"bus", "bus/scsi", "bus/scsi/devices"})
        mkdir(sysfs.file(sub).c_str(), 0755);
    const std::string profile = vorntest::readFile(dir.file("VORNCD.INI"));
    struct Case {
        const char *text;
        std::vector<std::string> lines; // after "FILE:"
    } cases[] = {
        {"version \"1\"\ndriver \"D\"\ndrive \"A\" \"B\" 1 0 0 0 L9\n",
         {"3: error: level shape L9 is not defined"}},
        {"levels L1 255\nbogus\ndriver \"TOOLONGDRV\"\n",
         {"2: error: unknown line \"bogus\"; expected version, levels, driver or drive",
          "3: error: driver name \"TOOLONGDRV\" has 10 bytes; at most 8",
          "1: error: the table has no version line"}},
        {"", {"1: error: the table has no version line"}},
    };
    const std::string bad = dir.file("bad.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        vorntest::writeFile(bad, c.text);
        std::string expected;
        for (const std::string &line : c.lines)
            expected += "vorncd: " + bad + ":" + line + "\n";
        const std::vector<std::pair<std::vector<std::string>, int>> runs = {
            {{"install", dir.path()}, 1},
            {{"install", empty.path()}, 1},
            {{"diff", dir.path()}, 2},
            {{"table"}, 1},
            {{"drives", dir.path(), "--sysfs", sysfs.path()}, 2},
        };
        for (auto [args, status] : runs) {
            args.push_back("--table");
            args.push_back(bad);
            SCOPED_TRACE(testing::PrintToString(args));
            const ToolRun r = runTool(args);
            EXPECT_EQ(r.status, status) << describe(r);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, expected);
        }
    }
    EXPECT_EQ(vorntest::readFile(dir.file("VORNCD.INI")), profile);
    EXPECT_FALSE(exists(empty.file("VORNCD.INI")));

    const ToolRun missing = runTool({"install", dir.path(), "--table", dir.file("none.txt")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vorncd: " + dir.file("none.txt") +
                               ":0: error: cannot be read: No such file or directory\n");
}

} // namespace
