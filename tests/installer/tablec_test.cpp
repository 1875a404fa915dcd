// SPDX-License-Identifier: MIT
// The drive-table compiler: the built-in table's bytes, the packing of every
// field, and each check failing with file:line and no output left behind.
#include "process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using vorntest::TempDir;

namespace {

// Runs the drive-table compiler as a child process on small text files and checks its exit status,
// its messages and the files it leaves. An Outcome carries the status and the captured error text
// back from tablec(). Expected tables are put together from le16, le32 and sz, independently of
// the compiler, so the byte layout is spelled out in the tests themselves. The tests expect status
// 0 for success, 1 for a refused table and 2 for refused ordinal arguments.
struct Outcome {
    int status;
    std::string errors;
};

Outcome tablec(const std::vector<std::string> &args, const std::string &errFile) {
    const pid_t pid = vorntest::spawn([&] {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(TABLEC));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(TABLEC, argv.data());
        return 127;
    });
    const int end = vorntest::reap(pid);
    return {end, vorntest::readFile(errFile)};
}

std::string le16(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
std::string sz(const char *s) {
    return std::string(s) + '\0';
}

TEST(TableCompiler, BuiltInTableIsTheResourceByteForByte) {
    TempDir dir;
    const std::string bin = dir.file("t.bin"), s = dir.file("t.S");
    Outcome r = tablec({"compile", BUILTIN_TABLE_TXT, bin, s, "--expect-size", "4815",
                        "--expect-entries", "53", "--expect-version", "1.1"},
                       dir.file("err"));
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string bytes = vorntest::readFile(bin);
    ASSERT_EQ(bytes.size(), 4815u);
    EXPECT_EQ(bytes, vorntest::readFile(BUILTIN_TABLE_BIN)) << "the build's resource";
    const std::string head = sz("1.1") + le16(53);
    const std::string row1 = sz("TOSHIBA ") + sz("CD-ROM DRIVE:XM ") + le16(1) + le32(0x313) +
                             le32(0xca) + sz("QUORLDRV") + le32(0x200) + le16(2) + le16(0) +
                             le16(255);
    ASSERT_EQ(row1.size(), 55u);
    EXPECT_EQ(bytes.substr(0, 61), head + row1);
    const std::string note = vorntest::readFile(s);
    EXPECT_NE(note.find(".incbin \"" + bin + "\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"VORNRES\""), std::string::npos);
}

TEST(TableCompiler, PacksEveryFieldWithEscapesAndContinuations) {
    TempDir dir;
    vorntest::writeFile(dir.file("t.txt"),
                        "version \"v\\\"2\"  # comment\n"
                        "levels E\n"
                        "levels S 0x10 2\n"
                        "   65535\n"
                        "driver \"\"\n"
                        "drive \"A\" \"B\\x7f\" 3 1 0xffffffff 4 S\n"
                        "driver \"12345678\"\n"
                        "drive \"12345678\" \"1234567890123456\" 65535 0 0 0 E\n");
    Outcome r = tablec({"compile", dir.file("t.txt"), dir.file("t.bin"), dir.file("t.S"), "--type",
                        "301", "--id", "77"},
                       dir.file("err"));
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string expected = sz("v\"2") + le16(2) + sz("A") + sz("B\x7f") + le16(3) + le32(1) +
                                 le32(0xffffffff) + sz("") + le32(4) + le16(3) + le16(16) +
                                 le16(2) + le16(65535) + sz("12345678") + sz("1234567890123456") +
                                 le16(65535) + le32(0) + le32(0) + sz("12345678") + le32(0) +
                                 le16(0);
    EXPECT_EQ(vorntest::readFile(dir.file("t.bin")), expected);
    const std::string note = vorntest::readFile(dir.file("t.S"));
    EXPECT_NE(note.find(".long 301"), std::string::npos);
    EXPECT_NE(note.find(".short 77"), std::string::npos);
}

// Numbers are decimal or 0x hex: a leading zero does not make them octal.
TEST(TableCompiler, NumbersAreDecimalOrHexNeverOctal) {
    TempDir dir;
    vorntest::writeFile(dir.file("t.txt"), "version \"1\"\n"
                                           "levels S 010 08 0x10 0X11 00\n"
                                           "driver \"D\"\n"
                                           "drive \"V\" \"P\" 010 010 0x010 09 S\n");
    Outcome r =
        tablec({"compile", dir.file("t.txt"), dir.file("t.bin"), dir.file("t.S")}, dir.file("err"));
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string expected = sz("1") + le16(1) + sz("V") + sz("P") + le16(10) + le32(10) +
                                 le32(16) + sz("D") + le32(9) + le16(5) + le16(10) + le16(8) +
                                 le16(16) + le16(17) + le16(0);
    EXPECT_EQ(vorntest::readFile(dir.file("t.bin")), expected);

    // What is neither stays refused.
    for (const char *bad : {"0x", "0x-1", "1e3", "0b1", "0x 1", "- 1"}) {
        vorntest::writeFile(dir.file("bad.txt"),
                            std::string("version \"1\"\nlevels S ") + bad + "\n");
        Outcome b = tablec({"compile", dir.file("bad.txt"), dir.file("b.bin"), dir.file("b.S")},
                           dir.file("err"));
        EXPECT_EQ(b.status, 1) << bad;
        EXPECT_NE(b.errors.find("bad.txt:2: error: level"), std::string::npos)
            << bad << ": " << b.errors;
    }
}

TEST(TableCompiler, BadTablesFailAtTheirLine) {
    const std::string head = "version \"1\"\nlevels L 0 255\ndriver \"DRV\"\n";
    std::string many = "levels BIG";
    for (int i = 0; i < 102; ++i)
        many += " " + std::to_string(i);
    struct Case {
        std::string text;
        int line;
        const char *message;
    } cases[] = {
        /* 0 */ {head + "drive \"123456789\" \"P\" 1 0 0 0 L\n", 4, "vendor \"123456789\" has 9"},
        /* 1 */ {head + "drive \"V\" \"12345678901234567\" 1 0 0 0 L\n", 4, "has 17 bytes"},
        /* 2 */ {head + "driver \"123456789\"\n", 4, "driver name \"123456789\" has 9"},
        /* 3 */ {head + many + "\n", 4, "has 102 levels; at most 101"},
        /* 4 */
        {head + "drive \"V\" \"P\" 1 0 0 0 L\ndrive \"V\" \"P\" 2 0 0 0 L\n", 5,
         "repeats the pair of line 4"},
        /* 5 */ {head + "drive \"V\" \"P\" 1 0 0 0 NOPE\n", 4, "level shape NOPE is not defined"},
        /* 6 */ {"levels L 1\n", 1, "no version line"},
        /* 7 */ {head + "levels X 65536\n", 4, "level 65536 is not a number"},
        /* 8 */ {head + "drive \"V\" \"P\" 1 0x100000000 0 0 L\n", 4, "flagsA"},
        /* 9 */ {head + "drive \"V\" \"P\" 65536 0 0 0 L\n", 4, "entry version 65536"},
        /* 10 */ {head + "drive \"V \"P\" 1 0 0 0 L\n", 4, "closing quote"},
        /* 11 */ {head + "drives \"V\" \"P\" 1 0 0 0 L\n", 4, "unknown line"},
        /* 12 */ {"version \"1\"\nlevels L\ndrive \"V\" \"P\" 1 0 0 0 L\n", 3, "no driver line"},
        /* 13 */ {head + "drive \"\" \"P\" 1 0 0 0 L\n", 4, "1 to 8 are allowed"},
        /* 14 */ {head + "drive \"V\" \"P\" 1 0 0 L\n", 4, "expected: drive"},
        /* 15 */ {head + "levels L 1\n", 4, "already defined at line 2"},
        /* 16 */ {head + "drive \"V\" \"P\\x00\" 1 0 0 0 L\n", 4, "NUL"},
        /* 17 */ {"  5 6\n", 1, "continues no level shape"},
        /* 18 */ {head + "drive \"V\" \"P\" 1 0 0 0 L\nversion \"2\"\n", 5, "second version"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        TempDir dir;
        const std::string txt = dir.file("bad.txt");
        vorntest::writeFile(txt, cases[i].text);
        Outcome r = tablec({"compile", txt, dir.file("t.bin"), dir.file("t.S")}, dir.file("err"));
        EXPECT_EQ(r.status, 1) << "case " << i;
        const std::string where = txt + ":" + std::to_string(cases[i].line) + ": error: ";
        EXPECT_NE(r.errors.find(where), std::string::npos) << "case " << i << ": " << r.errors;
        EXPECT_NE(r.errors.find(cases[i].message), std::string::npos)
            << "case " << i << ": " << r.errors;
        EXPECT_FALSE(vorntest::fileExists(dir.file("t.bin"))) << "case " << i;
        EXPECT_FALSE(vorntest::fileExists(dir.file("t.S"))) << "case " << i;
    }
}

TEST(TableCompiler, TheBuiltInTableMustKeepItsShape) {
    TempDir dir;
    // One level fewer somewhere: 2 bytes short of the required size.
    std::string text = vorntest::readFile(BUILTIN_TABLE_TXT);
    const size_t at = text.find("levels L2    0 255");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 18, "levels L2    255");
    vorntest::writeFile(dir.file("t.txt"), text);
    vorntest::writeFile(dir.file("t.bin"), "stale");
    Outcome r =
        tablec({"compile", dir.file("t.txt"), dir.file("t.bin"), dir.file("t.S"), "--expect-size",
                "4815", "--expect-entries", "53", "--expect-version", "1.1"},
               dir.file("err"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("bytes; this table must take 4815"), std::string::npos) << r.errors;
    EXPECT_FALSE(vorntest::fileExists(dir.file("t.bin"))) << "no stale output stays behind";

    Outcome v = tablec({"compile", BUILTIN_TABLE_TXT, dir.file("t.bin"), dir.file("t.S"),
                        "--expect-entries", "52", "--expect-version", "1.2"},
                       dir.file("err"));
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.errors.find("this table must have 52"), std::string::npos) << v.errors;
    EXPECT_NE(v.errors.find("this table must be \"1.2\""), std::string::npos) << v.errors;

    // Counts of one read as one.
    vorntest::writeFile(dir.file("one.txt"),
                        "version \"1\"\nlevels L 0\ndriver \"DRV\"\ndrive \"V\" \"P\" 1 0 0 0 L\n");
    Outcome one = tablec({"compile", dir.file("one.txt"), dir.file("t.bin"), dir.file("t.S"),
                          "--expect-entries", "2"},
                         dir.file("err"));
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.errors.find("the table has 1 drive; this table must have 2\n"), std::string::npos)
        << one.errors;
}

TEST(TableCompiler, OrdinalNotesAndRawBytes) {
    TempDir dir;
    Outcome r = tablec({"ordinals", dir.file("o.S"), "1=CDTable", "300=Other"}, dir.file("err"));
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string o = vorntest::readFile(dir.file("o.S"));
    // Each entry is a 2-byte ordinal and a name with its NUL: 2 + 8 for CDTable and 2 + 6 for
    // Other, 18 together.
    EXPECT_NE(o.find(".long 18"), std::string::npos) << "descriptor: 2+8 + 2+6 bytes\n" << o;
    EXPECT_NE(o.find(".short 300\n\t.asciz \"Other\""), std::string::npos) << o;
    // Ordinal 0 cannot be listed, which fits DosQueryProcAddr, where 0 means lookup by name.
    // Giving one ordinal to two names is refused in the same way.
    EXPECT_EQ(tablec({"ordinals", dir.file("o.S"), "0=Zero"}, dir.file("err")).status, 2);
    EXPECT_EQ(tablec({"ordinals", dir.file("o.S"), "1=A", "1=B"}, dir.file("err")).status, 2);

    vorntest::writeFile(dir.file("raw.bin"), std::string("\x01\x02\x03", 3));
    r = tablec({"raw", dir.file("raw.bin"), dir.file("raw.S")}, dir.file("err"));
    ASSERT_EQ(r.status, 0) << r.errors;
    // The length stands directly before the included bytes and must be 3, the size of the raw
    // file, with nothing added to it.
    EXPECT_NE(vorntest::readFile(dir.file("raw.S")).find(".long 3\n\t.incbin"), std::string::npos);
}

} // namespace
