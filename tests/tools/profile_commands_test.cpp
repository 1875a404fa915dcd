// SPDX-License-Identifier: MIT
// The profile commands of the vorncd tool, run as the real built program:
// check over valid and damaged files (the store's own verdict is the
// oracle), get/set/delete/list, export and import round trips over random
// names and values, compact, and diff against the built-in table.
#include "run_tool.h"
#include "test_support.h"
#include "tool_json.h"
#include <vorncd/host.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
using vorntest::describe;
using vorntest::parseOutput;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolOptions;
using vorntest::ToolRun;

namespace {

// The profile's values in the store's order, read directly through the host.
using Values = std::vector<std::tuple<std::string, std::string, std::string>>;

// Splits the store's name list, in which each name must end with a NUL and an empty name ends the
// list. "A\0BC\0\0" gives "A", then "BC" from offset 2, and stops at offset 5.
std::vector<std::string> names(const std::string &list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size() && list[at];) {
        const size_t end = list.find('\0', at);
        out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Asks for the size first, then for the data. A null key asks for the key names of an application,
// and a null application for the names of all applications. A failed size query returns "", so a
// caller cannot tell a missing value from an empty one.
std::string query(uint32_t h, const char *app, const char *key) {
    uint32_t size = 0;
    if (!PrfQueryProfileSize(h, app, key, &size))
        return {};
    std::string out(size, '\0');
    // The length goes in as the room in the buffer and comes back as the bytes stored there, to
    // which the string is then cut.
    uint32_t length = size;
    EXPECT_NE(PrfQueryProfileData(h, app, key, out.data(), &length), 0u);
    out.resize(length);
    return out;
}

// Walks applications, then the keys of each, so the result has the store's own order and comparing
// two results compares order as well as content. The path is opened by the store in this process,
// not by the tool, which makes it an independent witness of what the tool wrote.
Values readValues(const std::string &path) {
    Values v;
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    EXPECT_NE(h, 0u) << path;
    for (const std::string &app : names(query(h, nullptr, nullptr)))
        for (const std::string &key : names(query(h, app.c_str(), nullptr)))
            v.emplace_back(app, key, query(h, app.c_str(), key.c_str()));
    PrfCloseProfile(h);
    WinTerminate(anchor);
    return v;
}

// Writes in the order given, so a repeated key replaces its earlier value and leaves dead bytes
// behind. An empty value is stored as a key of size 0, because data() of an empty string is not
// null; a null pointer with size 0 is how ToolDiff removes a key. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void writeValues(const std::string &path, const Values &values) {
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(h, 0u);
    for (const auto &[app, key, value] : values)
        ASSERT_NE(
            PrfWriteProfileData(h, app.c_str(), key.c_str(), value.data(), uint32_t(value.size())),
            0u);
    ASSERT_NE(PrfCloseProfile(h), 0u);
    WinTerminate(anchor);
}

// Runs the tool with `input` as its standard input.
ToolRun runWithInput(const std::vector<std::string> &args, const std::string &input,
                     const TempDir &dir) {
    // The input goes through a file in the test's own directory, overwritten by each call, and is
    // removed with that directory.
    const std::string in = dir.file(".stdin");
    vorntest::writeFile(in, input);
    ToolOptions o;
    o.stdinPath = in;
    return runTool(args, o);
}

TEST(ToolCheck, ValidProfileFigures) {
    TempDir dir;
    const std::string p = dir.file("P.INI");
    // The second write of "A" "k" replaces the first, so the file has two live keys and one dead
    // record; "B" "x" shows that an empty value still counts as a key.
    writeValues(p, {{"A", "k", "12345"}, {"A", "k", "1"}, {"B", "x", ""}});
    const json j = parseOutput(runTool({"check", p, "--json"}));
    EXPECT_EQ(j["format"], 1);
    EXPECT_EQ(j["valid"], true);
    EXPECT_EQ(j["version"], 2);
    EXPECT_EQ(j["applications"], 2);
    EXPECT_EQ(j["keys"], 2);
    // A record takes 14 bytes plus its names and value: "A" "k" "1" is 14 + 2 + 1 = 17 and "B" "x"
    // with nothing is 16, which with the header makes 65 live bytes.
    EXPECT_EQ(j["liveBytes"], 32 + 14 + 2 + 1 + 14 + 2); // a 32-byte header
    // The replaced record with "12345" is 14 + 2 + 5 = 21 bytes, the figure the text output must
    // show as well.
    EXPECT_EQ(j["deadBytes"], 14 + 2 + 5);
    EXPECT_EQ(j["fileBytes"], std::filesystem::file_size(p));
    const ToolRun text = runTool({"check", p});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("valid     yes\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("dead      21 bytes"), std::string::npos) << text.out;
}

// Every profile file of the reader's fuzz corpus, and damaged variants of a
// profile: check's verdict is the store's (a copy of the file is opened), and
// the file checked is left byte for byte, with its time, as it was.
TEST(ToolCheck, VerdictIsTheStoresOverEveryFixture) {
    // Each fixture is a name for the trace and the bytes of a file. The corpus supplies files of
    // every sort, and the flips and cuts add damage at known places of a small valid profile.
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> fixtures;
    for (const auto &e :
         std::filesystem::directory_iterator(VORNCD_SOURCE_DIR "/fuzz/corpus/profile_reader_fuzz"))
        fixtures.emplace_back(e.path().filename(), vorntest::readFile(e.path()));
    const std::string p = dir.file("BASE.INI");
    writeValues(p, {{"APPL", "KEY1", "first"}, {"APPL", "KEY2", "second"}, {"B", "K", "third"}});
    const std::string base = vorntest::readFile(p);
    // Offsets up to 30 lie in the 32-byte header, and the last two are counted from the end of the
    // file to reach the last record. Both the lowest and the highest bit of each byte are flipped,
    // one at a time, which gives 16 variants.
    for (size_t at : {size_t(0), size_t(9), size_t(13), size_t(16), size_t(20), size_t(30),
                      base.size() - 20, base.size() - 1})
        for (unsigned char bit : {0x01, 0x80}) {
            std::string d = base;
            d[at] = char(d[at] ^ bit);
            fixtures.emplace_back("flip " + std::to_string(at) + "/" + std::to_string(bit), d);
        }
    // Cuts at 1, 8, 15 and so on leave files that end inside the header, inside a record or, by
    // chance, between two records. Some of these the store may accept, so no verdict is assumed
    // here.
    for (size_t cut = 1; cut < base.size(); cut += 7)
        fixtures.emplace_back("cut " + std::to_string(cut), base.substr(0, cut));

    for (const auto &[name, bytes] : fixtures) {
        SCOPED_TRACE(name);
        // The tool gets one file and the store the other, so that opening the profile through the
        // host cannot touch the file whose bytes and time are compared.
        const std::string file = dir.file("F.INI"), copy = dir.file("COPY.INI");
        vorntest::writeFile(file, bytes);
        vorntest::writeFile(copy, bytes);
        struct stat before {
        }, after{};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const ToolRun r = runTool({"check", file, "--json"});
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(vorntest::readFile(file), bytes);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        const uint32_t anchor = WinInitialize(0);
        const uint32_t h = PrfOpenProfile(anchor, copy.c_str());
        // The error belongs to the anchor, so it must be read before WinTerminate ends it.
        const uint32_t storeCode = h ? 0 : WinGetLastError(anchor);
        if (h)
            PrfCloseProfile(h);
        WinTerminate(anchor);
        // The exit status follows the store's answer: 0 for a profile that opens, 1 for one that
        // does not.
        const json j = parseOutput(r, h ? 0 : 1);
        EXPECT_EQ(j["valid"], h != 0);
        if (h) {
            EXPECT_EQ(r.err, "");
        } else {
            // The answer on stdout, and the failure's one line on stderr.
            ASSERT_TRUE(j["reason"].is_string());
            EXPECT_EQ(r.err, "vorncd: " + file +
                                 ": not a valid profile: " + j["reason"].get<std::string>() + "\n");
            // A refusal must be about the content of the file. Another code, such as one for a
            // file that cannot be reached, would mean that the comparison tested something else.
            EXPECT_TRUE(storeCode == ERROR_PROFILE_CORRUPT || storeCode == ERROR_PROFILE_VERSION ||
                        storeCode == ERROR_PROFILE_LIMIT)
                << storeCode;
            // The offset is where the damaged record starts, so the copy cut there must pass check
            // with no torn bytes. An offset too far on would leave part of a record, and one
            // inside an earlier record would tear it.
            if (j["problem"] == "damaged-record") {
                // The bytes before the offset are a valid profile.
                vorntest::writeFile(copy, bytes.substr(0, j["offset"].get<size_t>()));
                EXPECT_EQ(parseOutput(runTool({"check", copy, "--json"}))["tornBytes"], 0);
            }
        }
    }
}

TEST(ToolCheck, TextOfABadFileAndAMissingOne) {
    TempDir dir;
    const std::string text = "[APP]\nKEY=some value that is long\n";
    vorntest::writeFile(dir.file("T.INI"), text);
    ToolRun r = runTool({"check", dir.file("T.INI")});
    EXPECT_EQ(r.status, 1) << describe(r);
    // The whole output is compared, since a bad file still gets a report on stdout, with its size,
    // besides the line on stderr.
    EXPECT_EQ(r.out, "profile   " + dir.file("T.INI") +
                         "\nvalid     no: the header is not a profile's\nsize      " +
                         std::to_string(text.size()) + " bytes\n");
    EXPECT_EQ(r.err, "vorncd: " + dir.file("T.INI") +
                         ": not a valid profile: the header is not a profile's\n");
    r = runTool({"check", dir.file("none")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("The file does not exist."), std::string::npos) << r.err;
    // Asking about a missing file must not create it.
    EXPECT_FALSE(vorntest::fileExists(dir.file("none")));
}

// Takes one profile through its life with the tool and reads it back through the store after the
// writes and after the deletes. The later steps depend on the earlier ones: the listings expect
// both applications, and the last part expects only "App" "bin" to be left.
TEST(ToolValues, SetGetListDelete) {
    TempDir dir;
    const std::string p = dir.file("V.INI");
    // set creates the profile; text, hex and a file as the value.
    ToolRun r = runTool({"set", p, "App", "text", "hello world"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "stored 11 bytes under \"App\" \"text\" in " + p + "\n");
    ASSERT_EQ(runTool({"set", p, "App", "bin", "00ff0a22", "--hex"}).status, 0);
    // The length is given because the value has a NUL in the middle, which a plain C string would
    // end at.
    vorntest::writeFile(dir.file("value"), std::string("a\0b", 3));
    ASSERT_EQ(runTool({"set", p, "Other", "file", "--from", dir.file("value")}).status, 0);
    // Keys come back in the order they were first set, and the values keep their NUL bytes
    // whichever way they were given.
    EXPECT_EQ(readValues(p), (Values{{"App", "text", "hello world"},
                                     {"App", "bin", std::string("\x00\xff\x0a\x22", 4)},
                                     {"Other", "file", std::string("a\0b", 3)}}));

    // The same four bytes are shown in three ways: quoted, where bytes that are not printable
    // become \xNN and the quote is escaped; as hex digits; and raw, with no newline added.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } kGets[] = {
        /* 0 */ {{"get", p, "App", "text"}, "\"hello world\"\n"},
        /* 1 */ {{"get", p, "App", "bin"}, "\"\\x00\\xff\\x0a\\\"\"\n"},
        /* 2 */ {{"get", p, "App", "bin", "--hex"}, "00ff0a22\n"},
        /* 3 */ {{"get", p, "App", "bin", "--raw"}, std::string("\x00\xff\x0a\x22", 4)},
        /* 4 */ {{"list", p}, "\"App\"  2 keys\n\"Other\"  1 key\n"},
        /* 5 */ {{"list", p, "App"}, "\"text\"  11 bytes\n\"bin\"  4 bytes\n"},
    };
    for (const auto &g : kGets) {
        SCOPED_TRACE(testing::PrintToString(g.args));
        r = runTool(g.args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, g.out);
    }
    const json j = parseOutput(runTool({"get", p, "App", "bin", "--json"}));
    EXPECT_EQ(j["size"], 4);
    EXPECT_EQ(j["hex"], "00ff0a22");
    // Each byte becomes the code point of the same number, so 0xff is written as the two UTF-8
    // bytes c3 bf, and the four stored bytes are five in the parsed string.
    EXPECT_EQ(j["value"], std::string("\x00\xc3\xbf\n\"", 5)); // Latin-1 as code points
    EXPECT_EQ(parseOutput(runTool({"list", p, "--json"}))["applications"],
              json::parse(R"([{"name": "App", "keys": 2}, {"name": "Other", "keys": 1}])"));

    r = runTool({"delete", p, "App", "text"});
    EXPECT_EQ(r.out, "deleted \"App\" \"text\" from " + p + "\n") << describe(r);
    // Without a key, delete removes the whole application and says how many keys went with it.
    r = runTool({"delete", p, "Other"});
    EXPECT_EQ(r.out, "deleted application \"Other\" (1 key) from " + p + "\n") << describe(r);
    EXPECT_EQ(readValues(p), (Values{{"App", "bin", std::string("\x00\xff\x0a\x22", 4)}}));

    // What is not there is an error, and nothing is written or created.
    const std::string before = vorntest::readFile(p);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"get", p, "App", "none"},
                                               {"delete", p, "App", "none"},
                                               {"delete", p, "None"},
                                               {"list", p, "None"},
                                               {"get", dir.file("missing"), "A", "K"},
                                               {"list", dir.file("missing")}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        r = runTool(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("vorncd: ", 0), 0u);
    }
    EXPECT_EQ(vorntest::readFile(p), before);
    EXPECT_FALSE(vorntest::fileExists(dir.file("missing")));
}

// A file that fails a check is refused by every command that writes, and
// left byte for byte as it was; the message says what check found.
TEST(ToolValues, ADamagedFileIsNeverWritten) {
    TempDir dir;
    const std::string p = dir.file("D.INI");
    writeValues(p, {{"A", "one", "1"}, {"A", "two", "2"}, {"A", "three", "3"}});
    std::string bytes = vorntest::readFile(p);
    bytes[32 + 14 + 2] ^= 0x40; // a value byte of the first record, after the 32-byte header
    vorntest::writeFile(p, bytes);
    // These commands need no input and differ only in what they would write. Import comes after
    // them with a text that is valid in itself, so its failure can only come from the profile.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"set", p, "A", "k", "v"}, {"delete", p, "A", "one"}, {"compact", p}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        // Byte 32 is where the first record starts, directly after the header: the message names
        // the start of the damaged record, not the byte that was changed.
        EXPECT_NE(r.err.find("not a valid profile: a damaged record at byte 32"), std::string::npos)
            << r.err;
    }
    const ToolRun r =
        runWithInput({"import", p}, "#vorncd-export 1\n[\"A\"]\n\"k\" = \"v\"\n", dir);
    EXPECT_EQ(r.status, 1) << describe(r);
    // The bytes are never restored between the commands, so one comparison covers all four.
    EXPECT_EQ(vorntest::readFile(p), bytes);
}

// Random names and values with every kind of byte (names hold no NUL: the
// store keeps them as C strings), values up to 1 MiB: export, then import
// into a new file, gives the same values in the same order.
TEST(ToolExport, RoundTripOfAnyBytes) {
    // The seed is fixed and traced, so that a failure can be run again with the same generator.
    const unsigned seed = 20261222;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Each byte comes from one of four kinds with equal chance: characters the text format itself
    // uses, bytes from 0x80 up, control bytes, and printable ASCII from 0x20 to 0x7e. The separate
    // list makes quotes, backslashes and brackets far more frequent than chance would, since they
    // are what an escape can get wrong.
    auto bytes = [&](size_t n, bool name) {
        static const char special[] = "\"\\\n\r\t =[]#x:";
        std::string s(n, '\0');
        for (char &c : s) {
            switch (rng() % 4) {
            case 0:
                // The array's last byte is the NUL that ends the literal, and the subtraction
                // keeps it from being picked.
                c = special[rng() % (sizeof special - 1)];
                break;
            case 1:
                c = char(0x80 + rng() % 0x80);
                break;
            case 2:
                c = char(rng() % 0x20);
                break;
            default:
                c = char(0x20 + rng() % 0x5f);
                break;
            }
            if (name && c == '\0')
                c = '\x01';
        }
        return s;
    };
    Values values;
    for (int a = 0; a < 6; ++a) {
        const std::string app = bytes(1 + rng() % 12, true);
        for (int k = 0; k < 8; ++k)
            values.emplace_back(app, bytes(1 + rng() % 20, true), bytes(rng() % 64, false));
    }
    // One large value is all printable and the other is random, so that a long text and a long
    // binary value are both written and read back; the empty one covers the other end.
    values.emplace_back("BIG", "text", std::string(1 << 20, 'a'));
    values.emplace_back("BIG", "binary", bytes(1 << 20, false));
    values.emplace_back("BIG", "empty", "");
    // Names of 1024 bytes, the key made only of bytes 0xff, so that each of its bytes has to be
    // escaped in the export.
    values.emplace_back(std::string(1024, 'N'), std::string(1024, '\xff'), "longest names");
    TempDir dir;
    writeValues(dir.file("SRC.INI"), values);
    // The comparison is with what the store holds, not with `values`: random names may repeat, in
    // which case a later value replaces an earlier one and the count is smaller.
    const Values stored = readValues(dir.file("SRC.INI"));

    const std::string text = dir.file("export.txt");
    vorntest::writeFile(text, "");
    ToolOptions o;
    o.stdoutPath = text;
    ToolRun r = runTool({"export", dir.file("SRC.INI")}, o);
    ASSERT_EQ(r.status, 0) << describe(r);
    // The options are reset so that the import's own message comes back in r.out instead of going
    // to the export file, which is now its input.
    o = {};
    o.stdinPath = text;
    r = runTool({"import", dir.file("DST.INI")}, o);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "imported " + std::to_string(stored.size()) + " values into " +
                         dir.file("DST.INI") + "\n");
    // Compared with == inside EXPECT_TRUE, so that a failure does not print values of a megabyte.
    EXPECT_TRUE(readValues(dir.file("DST.INI")) == stored);
    // Every line of the export is printable ASCII.
    for (unsigned char c : vorntest::readFile(text))
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
}

// A syntax error names its line and column and writes nothing, not even a
// new file.
TEST(ToolImport, SyntaxErrorsWriteNothing) {
    TempDir dir;
    // Lines and columns count from 1. In case 12 the text `"k" = hex:` fills columns 1 to 10, the
    // digits start at 11, and after 40 good ones the stray byte is at 51; case 14 gives 11 + 34 =
    // 45 in the same way. An odd count, as in cases 5 and 13, is reported at the first digit,
    // column 11, because no single digit is at fault.
    const struct {
        std::string text;
        const char *where; // "line L, column C"
        // A part of the message, enough to tell which rule was broken without fixing its whole
        // wording.
        const char *why;
    } kCases[] = {
        /* 0 */ {"", "line 1, column 1", "the text is empty"},
        /* 1 */ {"#vorncd-export 2\n", "line 1, column 1", "first line"},
        /* 2 */ {"#vorncd-export 1\n\"k\" = \"v\"\n", "line 2, column 1", "before any"},
        /* 3 */ {"#vorncd-export 1\n[\"A\"]\n\"k\" = \"v\n", "line 3, column 9", "no closing"},
        /* 4 */ {"#vorncd-export 1\n[\"A\"]\n\"k\" \"v\"\n", "line 3, column 5", "expected '='"},
        /* 5 */ {"#vorncd-export 1\n[\"A\"]\n\"k\" = hex:abc\n", "line 3, column 11", "even"},
        /* 6 */
        {"#vorncd-export 1\n[\"A\"]\n\"k\" = \"\\q\"\n", "line 3, column 8", "unknown escape"},
        /* 7 */
        {"#vorncd-export 1\n[\"A\"]\n\"k\" = \"v\" x\n", "line 3, column 11", "after the end"},
        /* 8 */ {"#vorncd-export 1\n[\"A\x01\"]\n", "line 2, column 4", "\\xNN"},
        /* 9 */ {"#vorncd-export 1\n[\"A\\x00\"]\n", "line 2, column 2", "NUL"},
        /* 10 */ {"#vorncd-export 1\n[\"\"]\n", "line 2, column 2", "empty"},
        /* 11 */
        {"#vorncd-export 1\n[\"A\"]\n\"ok\" = \"1\"\n\"k\" = \n", "line 4, column 7", "'\"'"},
        // Long hex runs are decoded many digits at a step: a stray byte or
        // an odd count past the first steps is still found where it is.
        /* 12 */
        {"#vorncd-export 1\n[\"A\"]\n\"k\" = hex:" + std::string(40, 'a') + "g" +
             std::string(30, 'a') + "\n",
         "line 3, column 51", "after the end"},
        /* 13 */
        {"#vorncd-export 1\n[\"A\"]\n\"k\" = hex:" + std::string(65, 'F') + "\n",
         "line 3, column 11", "even"},
        /* 14 */
        {"#vorncd-export 1\n[\"A\"]\n\"k\" = hex:" + std::string(34, '0') + "\x80" +
             std::string(33, '0') + "\n",
         "line 3, column 45", "after the end"},
    };
    for (const auto &k : kCases) {
        SCOPED_TRACE(k.text);
        // Every case names the same new file, and the input is kept in another one, so NEW.INI
        // exists only if an import wrote it.
        const ToolRun r = runWithInput({"import", dir.file("NEW.INI")}, k.text, dir);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find(k.where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        EXPECT_FALSE(vorntest::fileExists(dir.file("NEW.INI")));
    }
    // Blank lines, comments, spaces and repeated sections are fine; a later
    // value of a key replaces an earlier one.
    const ToolRun r = runWithInput({"import", dir.file("NEW.INI")},
                                   "#vorncd-export 1\n\n# note\n  [ \"A\" ]  \n\"k\"=\"1\"\n"
                                   "[\"B\"]\n\t\"k\" =\thex:00FF\n[\"A\"]\n\"k\" = \"2\"  \n"
                                   "\"long\" = hex:0123456789abcdefFEDCBA9876543210"
                                   "00112233445566778899AaBbCcDdEeFf7f\n",
                                   dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    // The second ["A"] section adds to the first, so "long" follows "k" ahead of "B", and "k"
    // keeps its place with the later value "2". The long run has 66 digits in both cases of letter
    // and gives 33 bytes.
    EXPECT_EQ(readValues(dir.file("NEW.INI")),
              (Values{{"A", "k", "2"},
                      {"A", "long",
                       std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32"
                                   "\x10\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd"
                                   "\xee\xff\x7f",
                                   33)},
                      {"B", "k", std::string("\0\xff", 2)}}));
}

TEST(ToolCompact, ReportsBytesBeforeAndAfterAndKeepsEveryValue) {
    TempDir dir;
    const std::string p = dir.file("C.INI");
    Values values;
    // Twenty writes go to four keys, so each key is written five times and only i = 16 to 19
    // survive, the values made of 'q' to 't'.
    for (int i = 0; i < 20; ++i)
        values.emplace_back("A", "k" + std::to_string(i % 4), std::string(100, char('a' + i)));
    writeValues(p, values);
    // The values and the live size are taken before compact runs, because they are what its result
    // is measured against.
    const Values live = readValues(p);
    const uint64_t before = std::filesystem::file_size(p);
    const json c = parseOutput(runTool({"check", p, "--json"}));
    const ToolRun r = runTool({"compact", p});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "compacted " + p + ": " + std::to_string(before) + " bytes before, " +
                         std::to_string(c["liveBytes"].get<uint64_t>()) + " after\n");
    // The file must shrink to exactly what check called live: a 32-byte header and four records of
    // 14 + 3 + 100 = 117 bytes, 500 in all.
    EXPECT_EQ(std::filesystem::file_size(p), c["liveBytes"].get<uint64_t>());
    EXPECT_EQ(readValues(p), live);
}

// Follows one directory from no profile, through an installed one, to one edited by hand, and then
// installs again to see that diff told the truth. The counts always cover the same 53 models of
// the table.
TEST(ToolDiff, WhatAnInstallWouldDo) {
    TempDir dir;
    // No profile: everything is new, and nothing is created.
    json d = parseOutput(runTool({"diff", dir.path(), "--json"}), 1);
    EXPECT_EQ(d["exists"], false);
    EXPECT_EQ(d["stamp"], "1.1");
    EXPECT_EQ(d["counts"]["new"], 53);
    EXPECT_FALSE(vorntest::fileExists(dir.file("VORNCD.INI")));

    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    d = parseOutput(runTool({"diff", dir.path(), "--json"}), 0);
    EXPECT_EQ(d["changes"], false);
    EXPECT_EQ(d["counts"]["same"], 53);

    // One model stored with a higher version, one with other flags, one
    // removed, one the table does not have.
    const std::string p = dir.file("VORNCD.INI");
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, p.c_str());
    // Both records are read before anything is written, so that each edit starts from the
    // installed bytes.
    std::string sony = query(h, "SONY    ", "CD-ROM CDU-561  ");
    std::string toshiba = query(h, "TOSHIBA ", "CD-ROM DRIVE:XM ");
    ASSERT_EQ(sony.size(), 226u);
    // The first byte belongs to the version, and 9 is higher than the table's, so the install must
    // keep this record.
    sony[0] = 9;
    toshiba[2] ^= 0x01; // flagsA 0x313 -> 0x312
    ASSERT_NE(PrfWriteProfileData(h, "SONY    ", "CD-ROM CDU-561  ", sony.data(), 226), 0u);
    ASSERT_NE(PrfWriteProfileData(h, "TOSHIBA ", "CD-ROM DRIVE:XM ", toshiba.data(), 226), 0u);
    // Null data of size 0 removes the key, so the table's model is missing and counts as new.
    ASSERT_NE(PrfWriteProfileData(h, "PIONEER ", "CD-ROM DRM-600  ", nullptr, 0), 0u);
    ASSERT_NE(PrfWriteProfileData(h, "MYVENDOR", "MYDRIVE", toshiba.data(), 226), 0u);
    // The profile is closed before the tool runs, so that the tool and the copy in `before` see
    // the finished writes.
    PrfCloseProfile(h);
    WinTerminate(anchor);
    const std::string before = vorntest::readFile(p);

    d = parseOutput(runTool({"diff", dir.path(), "--json"}), 1);
    // The four outcomes for models of the table add up to it: 1 + 1 + 50 + 1 = 53. The model under
    // "MYVENDOR" is not in the table and is counted apart.
    EXPECT_EQ(d["counts"], json::parse(R"({"new": 1, "replaced": 1, "same": 50, "kept": 1,
                                           "onlyInProfile": 1})"));
    for (const json &m : d["models"]) {
        if (m["vendor"] == "TOSHIBA " && m["product"] == "CD-ROM DRIVE:XM ") {
            EXPECT_EQ(m["fields"], json::parse(R"([{"field": "flagsA", "stored": "0x00000312",
                                                    "table": "0x00000313"}])"));
        } else if (m["vendor"] == "SONY    " && m["product"] == "CD-ROM CDU-561  ") {
            EXPECT_EQ(m["action"], "kept");
        } else if (m["vendor"] == "PIONEER " && m["product"] == "CD-ROM DRM-600  ") {
            EXPECT_EQ(m["action"], "new");
        } else {
            // Every other model must be untouched, so an edit that spilled into a neighbouring
            // record would be seen here.
            EXPECT_EQ(m["action"], "same") << m;
        }
    }
    EXPECT_EQ(d["onlyInProfile"], json::parse(R"([{"vendor": "MYVENDOR", "product": "MYDRIVE"}])"));
    const ToolRun text = runTool({"diff", dir.path()});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("replaced  \"TOSHIBA \" \"CD-ROM DRIVE:XM \": flagsA 0x00000312 -> "
                            "0x00000313\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("1 new, 1 replaced, 50 same, 1 kept, 1 only in the profile\n"),
              std::string::npos)
        << text.out;
    // Both forms of diff have run by now, and neither may have changed the profile.
    EXPECT_EQ(vorntest::readFile(p), before);

    // What diff foretold is what install then does.
    ASSERT_EQ(runTool({"install", dir.path()}).out,
              "merged into " + p +
                  ": 52 models written, 1 kept because the stored version is "
                  "higher\n");
    // Exit 0 although one record is still kept and one is only in the profile: neither is
    // something an install would change. A directory that does not exist is an error, exit 2, and
    // not a difference.
    EXPECT_EQ(runTool({"diff", dir.path()}).status, 0);
    EXPECT_EQ(runTool({"diff", dir.file("none")}).status, 2);
}

// A stored record with every field of the table's entry but another byte
// where no field is (a level slot past the count): the install writes the
// table's record over it, so diff foretells a replacement, not "same".
TEST(ToolDiff, ARecordThatDiffersOnlyBesideItsFieldsIsReplaced) {
    TempDir dir;
    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    const std::string p = dir.file("VORNCD.INI");
    const uint32_t anchor = WinInitialize(0);
    uint32_t h = PrfOpenProfile(anchor, p.c_str());
    const std::string record = query(h, "SONY    ", "CD-ROM CDU-561  ");
    ASSERT_EQ(record.size(), 226u);
    // Byte 22 holds the number of levels in use. Below 101 the last slot is spare, so a change to
    // its byte 225 alters no field; if the table's entry ever filled all slots, this test would
    // need another byte.
    ASSERT_LT(uint8_t(record[22]), 101u) << "the last level slot must be unused";
    std::string other = record;
    other[225] = 1;
    ASSERT_NE(PrfWriteProfileData(h, "SONY    ", "CD-ROM CDU-561  ", other.data(), 226), 0u);
    PrfCloseProfile(h);

    const json d = parseOutput(runTool({"diff", dir.path(), "--json"}), 1);
    EXPECT_EQ(d["changes"], true);
    // One replaced and 52 same make up the 53 models: the comparison goes by the whole record, not
    // only by its fields.
    EXPECT_EQ(d["counts"]["replaced"], 1);
    EXPECT_EQ(d["counts"]["same"], 52);
    for (const json &m : d["models"]) {
        if (m["vendor"] == "SONY    " && m["product"] == "CD-ROM CDU-561  ") {
            // With no field to name, diff reports the pseudo-field "record" and describes both
            // sides in words.
            EXPECT_EQ(m["fields"], json::parse(R"([{"field": "record", "stored":
                "the same fields in other bytes", "table": "the table's record"}])"));
        }
    }

    ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
    // The handle is opened anew because the tool has written the file since the last one was
    // closed; the anchor is still the first one.
    h = PrfOpenProfile(anchor, p.c_str());
    EXPECT_EQ(query(h, "SONY    ", "CD-ROM CDU-561  "), record) << "the install wrote the record";
    PrfCloseProfile(h);
    WinTerminate(anchor);
    EXPECT_EQ(runTool({"diff", dir.path()}).status, 0);
}

} // namespace
