// SPDX-License-Identifier: MIT
// vorncd drives over fake sysfs trees: which devices are drives, the
// strings exactly as the drives report them, the entry each drive gets from
// the table or from a profile, what diff says where the two differ, and the
// exit codes for drives without an entry, unreadable files and a system
// without a SCSI bus.
#include "run_tool.h"
#include "test_support.h"
#include "tool_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using nlohmann::json;
using vorntest::describe;
using vorntest::parseOutput;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolRun;

namespace {

// A sysfs root with bus/scsi/devices, and devices written into it as the
// kernel shows them: each attribute followed by a newline.
struct FakeSysfs {
    TempDir root;
    std::string devices() const { return root.file("bus/scsi/devices"); }
    FakeSysfs() {
        mkdir(root.file("bus").c_str(), 0755);
        mkdir(root.file("bus/scsi").c_str(), 0755);
        mkdir(devices().c_str(), 0755);
    }
    std::string device(const std::string &name) const {
        const std::string dir = devices() + "/" + name;
        mkdir(dir.c_str(), 0755);
        return dir;
    }
    void add(const std::string &address, int type, const std::string &vendor,
             const std::string &model, const std::string &rev = "1.00") const {
        const std::string dir = device(address);
        vorntest::writeFile(dir + "/type", std::to_string(type) + "\n");
        vorntest::writeFile(dir + "/vendor", vendor + "\n");
        vorntest::writeFile(dir + "/model", model + "\n");
        vorntest::writeFile(dir + "/rev", rev + "\n");
    }
};

std::vector<std::string> withSysfs(std::vector<std::string> args, const FakeSysfs &sys) {
    args.push_back("--sysfs");
    args.push_back(sys.root.path());
    return args;
}

json drivesJson(const FakeSysfs &sys, std::vector<std::string> args, int status) {
    args.insert(args.begin(), "drives");
    args.push_back("--json");
    const ToolRun r = runTool(withSysfs(args, sys));
    EXPECT_EQ(r.err, "");
    return parseOutput(r, status);
}

// A failure is one line on stderr naming the cause, nothing on stdout, 2.
void expectTrouble(const ToolRun &r, const std::string &fragment) {
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(r.out, "") << describe(r);
    EXPECT_EQ(r.err.rfind("vorncd: ", 0), 0u) << describe(r);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << describe(r);
    EXPECT_NE(r.err.find(fragment), std::string::npos) << describe(r);
}

// Only devices of type 5 are drives; hosts, targets, disks and tapes are
// not.  Drives come in the order of their addresses, as numbers.
TEST(ToolDrives, TypeFiveDevicesInAddressOrderWithTheTablesEntries) {
    FakeSysfs sys;
    sys.device("host0");
    sys.device("target0:0:0");
    sys.add("0:0:0:0", 0, "ATA     ", "DISK 1          ");
    sys.add("10:0:0:0", 5, "SONY    ", "CD-ROM CDU-561  ", "1.8k");
    sys.add("2:0:1:0", 5, "TOSHIBA ", "CD-ROM DRIVE:XM ");
    sys.add("3:0:0:0", 1, "TAPEDEV ", "STREAMER        ");
    const json j = drivesJson(sys, {}, 0);
    EXPECT_EQ(j["scsi"], true);
    EXPECT_EQ(j["profile"], nullptr);
    ASSERT_EQ(j["drives"].size(), 2u) << j;
    EXPECT_EQ(j["drives"][0]["address"], "2:0:1:0");
    EXPECT_EQ(j["drives"][1]["address"], "10:0:0:0");
    EXPECT_EQ(j["drives"][1]["revision"], "1.8k");
    const json &sony = j["drives"][1]["entry"];
    EXPECT_EQ(sony["source"], "table");
    EXPECT_EQ(sony["version"], 2);
    EXPECT_EQ(sony["driver"], "QUORLDRV");
    EXPECT_EQ(j["counts"], json::parse(R"({"drives": 2, "withEntry": 2, "noEntry": 0})"));
}

// Names are padded to their fields as the drive's own padding would, and
// shown byte for byte: control bytes as \xNN, a byte above 0x7e too.
TEST(ToolDrives, NamesAsReportedAndDrivesWithoutAnEntry) {
    FakeSysfs sys;
    sys.add("0:0:0:0", 5, "SONY", "CD-ROM CDU-561"); // shorter: filled up with spaces
    sys.add("0:0:1:0", 5, "ZEPH\x01RA",
            "OPTI\tDISC \xff"
            "9000",
            "0\x7f"
            "1");
    sys.add("0:0:2:0", 5, "", "");
    const json j = drivesJson(sys, {}, 1);
    ASSERT_EQ(j["drives"].size(), 3u) << j;
    EXPECT_EQ(j["drives"][0]["vendor"], "SONY    ");
    EXPECT_EQ(j["drives"][0]["product"], "CD-ROM CDU-561  ");
    EXPECT_NE(j["drives"][0]["entry"], nullptr);
    EXPECT_EQ(j["drives"][1]["entry"], nullptr);
    EXPECT_EQ(j["drives"][2]["vendor"], std::string(8, ' '));
    EXPECT_EQ(j["counts"]["noEntry"], 2);

    const ToolRun text = runTool(withSysfs({"drives"}, sys));
    EXPECT_EQ(text.status, 1) << describe(text);
    EXPECT_NE(
        text.out.find("0:0:1:0  \"ZEPH\\x01RA \" \"OPTI\\x09DISC \\xff9000 \" rev \"0\\x7f1\"\n"
                      "         no entry\n"),
        std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("0:0:0:0  \"SONY    \" \"CD-ROM CDU-561  \" rev \"1.00\"\n"
                            "         version 2, driver \"QUORLDRV\"\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("3 drives: 1 with an entry, 2 with no entry\n"), std::string::npos);
}

// With DIR the entry is the profile's record, and where the table's entry
// differs the drive says what diff says of the model.
TEST(ToolDrives, TheProfilesEntryAndHowTheTableDiffers) {
    FakeSysfs sys;
    sys.add("0:0:0:0", 5, "SONY    ", "CD-ROM CDU-561  ");
    sys.add("0:0:1:0", 5, "TOSHIBA ", "CD-ROM DRIVE:XM ");
    sys.add("0:0:2:0", 5, "NEC     ", "CD-ROM DRIVE:25 ");
    sys.add("0:0:3:0", 5, "MYVENDOR", "MYDRIVE         ");
    TempDir dir;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    const std::string p = dir.file("VORNCD.INI");
    // SONY stored at version 9: an install keeps it.  TOSHIBA's flagsA
    // changed: an install replaces it.  A record of a model the table does
    // not name: the profile's own.
    std::string sony = runTool({"get", p, "SONY    ", "CD-ROM CDU-561  ", "--hex"}).out;
    ASSERT_GE(sony.size(), 452u);
    sony = "0900" + sony.substr(4, 448);
    ASSERT_EQ(runTool({"set", p, "SONY    ", "CD-ROM CDU-561  ", sony, "--hex"}).status, 0);
    std::string toshiba = runTool({"get", p, "TOSHIBA ", "CD-ROM DRIVE:XM ", "--hex"}).out;
    toshiba = toshiba.substr(0, 4) + "ff" + toshiba.substr(6, 446);
    ASSERT_EQ(runTool({"set", p, "TOSHIBA ", "CD-ROM DRIVE:XM ", toshiba, "--hex"}).status, 0);
    ASSERT_EQ(
        runTool({"set", p, "MYVENDOR", "MYDRIVE         ", "0500" + std::string(448, '0'), "--hex"})
            .status,
        0);

    const ToolRun r = runTool(withSysfs({"drives", dir.path()}, sys));
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("profile  " + p + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"SONY    \" \"CD-ROM CDU-561  \" rev \"1.00\"\n"
                         "         version 9, driver \"QUORLDRV\"\n"
                         "         diff: kept: stored version 9 is above the table's 2\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("         diff: replaced: flagsA 0x000003ff -> 0x00000313\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"MYVENDOR\" \"MYDRIVE         \" rev \"1.00\"\n"
                         "         version 5, driver \"\"\n"
                         "         diff: not in the table, left as it is\n"),
              std::string::npos)
        << r.out;
    // The model whose record is the table's says nothing more.
    EXPECT_NE(r.out.find("\"NEC     \" \"CD-ROM DRIVE:25 \" rev \"1.00\"\n"
                         "         version 1, driver \"QUORLDRV\"\n0:0:3:0"),
              std::string::npos)
        << r.out;

    const json j = drivesJson(sys, {dir.path()}, 0);
    EXPECT_EQ(j["profile"], p);
    EXPECT_EQ(j["drives"][0]["entry"]["source"], "profile");
    EXPECT_EQ(j["drives"][0]["diff"]["action"], "kept");
    EXPECT_EQ(j["drives"][1]["diff"], json::parse(R"({"action": "replaced", "fields": [
        {"field": "flagsA", "stored": "0x000003ff", "table": "0x00000313"}]})"));
    EXPECT_EQ(j["drives"][2]["diff"]["action"], "same");
    EXPECT_EQ(j["drives"][3]["diff"]["action"], "onlyInProfile");

    // A drive the profile lacks has no entry, even where the table has one.
    ASSERT_EQ(runTool({"delete", p, "NEC     ", "CD-ROM DRIVE:25 "}).status, 0);
    const json gone = drivesJson(sys, {dir.path()}, 1);
    EXPECT_EQ(gone["drives"][2]["entry"], nullptr);
    EXPECT_EQ(gone["drives"][2]["diff"]["action"], "new");
    const ToolRun t = runTool(withSysfs({"drives", dir.path()}, sys));
    EXPECT_NE(t.out.find("         no entry\n         diff: new (the table's version 1, driver "
                         "\"QUORLDRV\")\n"),
              std::string::npos)
        << t.out;
}

TEST(ToolDrives, NoScsiBusIsAnAnswerAndAnUnreadableTreeIsAFailure) {
    TempDir bare;
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"drives", "--sysfs", bare.path()};
        if (json)
            args.push_back("--json");
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 0) << describe(r);
        if (json)
            EXPECT_EQ(json::parse(r.out)["scsi"], false);
        else
            EXPECT_EQ(r.out, "sysfs    " + bare.path() + "\nno SCSI bus: " + bare.path() +
                                 "/bus/scsi/devices does not exist\n");
    }
    expectTrouble(runTool({"drives", "--sysfs", bare.file("missing")}), bare.file("missing"));

    // A file that cannot be read -- a directory where an attribute should be,
    // which stops root too -- fails the answer rather than leave a device out.
    const char *attributes[] = {"type", "vendor", "model", "rev"};
    for (const char *attribute : attributes) {
        SCOPED_TRACE(attribute);
        FakeSysfs sys;
        sys.add("0:0:0:0", 5, "SONY    ", "CD-ROM CDU-561  ");
        sys.device("1:0:0:0");
        vorntest::writeFile(sys.devices() + "/1:0:0:0/type", "5\n");
        for (const char *other : attributes)
            if (std::string(other) != "type")
                vorntest::writeFile(sys.devices() + "/1:0:0:0/" + other, "X\n");
        const std::string bad = sys.devices() + "/1:0:0:0/" + attribute;
        std::remove(bad.c_str());
        mkdir(bad.c_str(), 0755);
        expectTrouble(runTool(withSysfs({"drives"}, sys)), bad);
    }
    // A profile that is not there is a failure too: DIR was meant to hold one.
    FakeSysfs sys;
    sys.add("0:0:0:0", 5, "SONY    ", "CD-ROM CDU-561  ");
    TempDir dir;
    expectTrouble(runTool(withSysfs({"drives", dir.path()}, sys)), "no profile there");
}

} // namespace
