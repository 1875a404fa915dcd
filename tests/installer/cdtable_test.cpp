// SPDX-License-Identifier: MIT
// CDTable through the real module: the built-in table into new and existing
// profiles, the version rule, the bounds that refuse a call before the
// profile is opened, and every host failure in turn with nothing leaked.
#include "cdtable_util.h"
#include "drive.h"
#include "elf_exports.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cdtest;
using vorntest::TempDir;

namespace {

class CDTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        ASSERT_NE(vorncd().cdTable, nullptr) << "libvorncd.so did not load: " << VORNCD_MODULE;
        held_ = Held::now();
        builtin_ = vorntest::readFile(BUILTIN_TABLE_BIN);
        ASSERT_EQ(builtin_.size(), 4815u);
        entries_ = unpackTable(builtin_);
        ASSERT_EQ(entries_.size(), 53u);
    }
    void TearDown() override {
        HostTestReset();
        EXPECT_EQ(Held::now(), held_) << "a call kept something it obtained";
    }
    uint32_t install(const std::string &directory, uint32_t module) {
        return vorncd().cdTable(directory.c_str(), module);
    }
    uint32_t install() { return install(dir_.path(), vorncd().handle); }
    std::string profile() const { return dir_.file("VORNCD.INI"); }

    // The profile holds exactly the stamp (if any) and the built-in records.
    void expectBuiltIn(const Snapshot &values, bool stamped) {
        EXPECT_EQ(values.size(), entries_.size() + (stamped ? 1 : 0));
        if (stamped)
            EXPECT_EQ(values.at({"CD-TABLE", "VORN/2"}), "1.1");
        else
            EXPECT_EQ(values.count({"CD-TABLE", "VORN/2"}), 0u);
        for (const Entry &e : entries_) {
            auto it = values.find({e.vendor, e.product});
            ASSERT_NE(it, values.end()) << e.vendor << "/" << e.product;
            EXPECT_EQ(it->second, recordOf(e)) << e.vendor << "/" << e.product;
        }
    }

    TempDir dir_;
    Held held_{};
    std::string builtin_;
    std::vector<Entry> entries_;
};

TEST_F(CDTableTest, NewProfileReceivesTheStampAndEveryModel) {
    ASSERT_EQ(install(), 0u);
    Snapshot values;
    std::vector<std::string> apps;
    ASSERT_TRUE(snapshot(profile(), values, &apps));
    expectBuiltIn(values, true);

    // Row 1, byte by byte.
    std::string row1 = std::string("\x01\x00", 2) + std::string("\x13\x03\x00\x00", 4) +
                       std::string("\xca\x00\x00\x00", 4) + "QUORLDRV" +
                       std::string("\x00\x02\x00\x00", 4) + std::string("\x02\x00", 2) +
                       std::string("\x00\x00\xff\x00", 4);
    row1.resize(226, '\0');
    EXPECT_EQ(values.at({"TOSHIBA ", "CD-ROM DRIVE:XM "}), row1);

    // Row 36 has no levels: bytes 22 to 225 are zero.
    const std::string &row36 = values.at({"PIONEER ", "CD-ROM DRM-600  "});
    ASSERT_EQ(row36.size(), 226u);
    EXPECT_EQ(row36.substr(22), std::string(204, '\0'));
    EXPECT_EQ(row36.substr(0, 6), std::string("\x01\x00\x07\x00\x00\x00", 6));

    // The six rows of 101 levels fill every slot; entry 94 is 238.
    const std::pair<std::string, std::string> full[] = {
        {"CHINON  ", "CD-ROM CDS-535  "}, {"MITSUMI ", "CD-ROM FX001D   "},
        {"MITSUMI ", "CD-ROM        !A"}, {"MITSUMI ", "CD-ROM        !B"},
        {"PANASONI", "CD-ROM CR56X    "}, {"PIONEER ", "CD-ROM DRM-604X "}};
    for (const auto &name : full) {
        const std::string &r = values.at(name);
        EXPECT_EQ(get16(r, 22), 101u) << name.second;
        EXPECT_EQ(r.substr(212, 2), std::string("\xee\x00", 2)) << name.second;
        EXPECT_EQ(r.substr(224, 2), std::string("\xff\x00", 2)) << name.second;
    }

    std::map<std::string, int> keys;
    for (const auto &[name, value] : values) {
        EXPECT_EQ(value.size(), name.first == "CD-TABLE" ? 3u : 226u);
        ++keys[name.first];
    }
    EXPECT_EQ(keys["NEC     "], 10);
    EXPECT_EQ(keys["LMS     "], 3);
    EXPECT_EQ(keys["DEFAULT "], 4);
    EXPECT_EQ(values.count({"PHILIPS ", "CM207           "}), 1u);
    EXPECT_EQ(values.count({"LMS     ", "CM207           "}), 0u);
    const std::set<std::string> vendors = {
        "CD-TABLE", "TOSHIBA ", "VALDORIX", "CHINON  ", "HITACHI ", "MITSUMI ",
        "NEC     ", "MATSHITA", "PANASONI", "LMS     ", "PHILIPS ", "PIONEER ",
        "SONY    ", "ShinaKen", "TEXEL   ", "WEARNES ", "DEFAULT "};
    EXPECT_EQ(std::set<std::string>(apps.begin(), apps.end()), vendors);
    EXPECT_EQ(apps.size(), vendors.size());
}

TEST_F(CDTableTest, ByNameAndByOrdinalAreTheSameEntry) {
    HostProc byName = nullptr;
    ASSERT_EQ(DosQueryProcAddr(vorncd().handle, 0, "CDTable", &byName), 0u);
    EXPECT_EQ(reinterpret_cast<CDTableProc>(byName), vorncd().cdTable);
    HostProc other = nullptr;
    EXPECT_EQ(DosQueryProcAddr(vorncd().handle, 2, nullptr, &other),
              uint32_t(ERROR_INVALID_ORDINAL));
    EXPECT_EQ(DosQueryProcAddr(vorncd().handle, 0, "DriveTableCheck", &other),
              uint32_t(ERROR_PROC_NOT_FOUND))
        << "the module exports CDTable alone";
}

TEST_F(CDTableTest, RepeatedCallRewritesEveryModelAndWritesNoStamp) {
    ASSERT_EQ(install(), 0u);
    // Disturb the profile: drop the stamp, and store an older, different
    // record for row 1 (version 1 = the table's, so it is replaced).
    Snapshot disturbed = {{{"TOSHIBA ", "CD-ROM DRIVE:XM "}, std::string("\x01\x00garbage", 9)}};
    seed(profile(), disturbed);
    {
        const uint32_t anchor = WinInitialize(0);
        const uint32_t p = PrfOpenProfile(anchor, profile().c_str());
        ASSERT_NE(PrfWriteProfileData(p, "CD-TABLE", "VORN/2", nullptr, 0), 0u);
        PrfCloseProfile(p);
        WinTerminate(anchor);
    }
    ASSERT_EQ(install(), 0u);
    Snapshot values;
    ASSERT_TRUE(snapshot(profile(), values));
    expectBuiltIn(values, false);
    EXPECT_EQ(install(), 0u);
    ASSERT_TRUE(snapshot(profile(), values));
    expectBuiltIn(values, false);
}

TEST_F(CDTableTest, ExistingProfileWithoutStampStaysWithout) {
    seed(profile(), {{{"OTHER", "KEY"}, "kept"}});
    ASSERT_EQ(install(), 0u);
    Snapshot values;
    ASSERT_TRUE(snapshot(profile(), values));
    EXPECT_EQ(values.at({"OTHER", "KEY"}), "kept");
    values.erase({"OTHER", "KEY"});
    expectBuiltIn(values, false);
}

// Row 41 is the only row of version 2.  A stored value is kept when its
// version (its first two bytes, missing ones read as 0) is higher.
TEST_F(CDTableTest, StoredVersionDecidesForRow41) {
    const std::pair<std::string, std::string> row41 = {"SONY    ", "CD-ROM CDU-561  "};
    // Longer than the 226 bytes the installer queries with: a later record.
    auto longer = [](uint16_t version) { return le16(version) + std::string(298, 'x'); };
    struct Case {
        std::string stored;
        bool kept;
    } cases[] = {
        /* 0 */ {le16(0) + "old", false},
        /* 1 */ {le16(1) + std::string(224, 'o'), false},
        /* 2 */ {le16(2) + std::string(224, 'o'), false}, // equal: the table's replaces it
        /* 3 */ {le16(3) + std::string(224, 'o'), true},
        /* 4 */ {le16(0xffff), true},
        /* 5 */ {std::string("\x03", 1), true}, // one byte: version 3
        /* 6 */ {std::string("\x02", 1), false},
        /* 7 */ {std::string(), false},
        /* 8 */ {longer(9), true}, // read whole: its version counts
        /* 9 */ {longer(2), false},
        /* 10 */ {longer(1), false},
        /* 11 */ {le16(3) + std::string(1u << 20, 'l').substr(2), true}, // the largest value
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        TempDir dir;
        const std::string path = dir.file("VORNCD.INI");
        seed(path, {{row41, cases[i].stored}});
        ASSERT_EQ(install(dir.path(), vorncd().handle), 0u) << "case " << i;
        Snapshot values;
        ASSERT_TRUE(snapshot(path, values)) << "case " << i;
        const Entry &e = entries_[40];
        ASSERT_EQ(e.product, row41.second);
        EXPECT_EQ(values.at(row41), cases[i].kept ? cases[i].stored : recordOf(e)) << "case " << i;
        values.erase(row41);
        EXPECT_EQ(values.size(), 52u) << "case " << i << ": the other entries are processed";
    }
}

// The existence test (DosQueryPathInfo's stat) fails for another reason than
// the file's absence: the profile is taken as existing, so a stored record of
// a higher version is kept and no stamp is written.  Only "not found" makes
// the profile new.
TEST_F(CDTableTest, AnExistenceTestThatFailsOtherwiseThanNotFoundMeansTheProfileExisted) {
    const std::pair<std::string, std::string> row41 = {"SONY    ", "CD-ROM CDU-561  "};
    const std::string stored = le16(3) + std::string(224, 'o');
    const struct {
        int err;
        bool existed;
    } cases[] = {{EIO, true}, {EACCES, true}, {ENOMEM, true}, {ENOENT, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(strerror(c.err));
        TempDir dir;
        const std::string path = dir.file("VORNCD.INI");
        seed(path, {{row41, stored}});
        HostTestFailSyscall("stat", 1, c.err, 0); // the first stat: the existence test's
        ASSERT_EQ(install(dir.path(), vorncd().handle), 0u);
        EXPECT_EQ(HostTestSyscallInjected(), 1u);
        HostTestReset();
        Snapshot values;
        ASSERT_TRUE(snapshot(path, values));
        EXPECT_EQ(values.at(row41), c.existed ? stored : recordOf(entries_[40]));
        EXPECT_EQ(values.count({"CD-TABLE", "VORN/2"}), c.existed ? 0u : 1u);
        EXPECT_EQ(values.size(), c.existed ? 53u : 54u);
    }
}

TEST_F(CDTableTest, ModuleWithoutTheResourceWritesNoFile) {
    uint32_t bare = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, BARE_MODULE, &bare), 0u);
    const uint32_t empty = [] {
        uint32_t m = 0;
        const char other[] = "x";
        EXPECT_EQ(HostTestAddResource(&m, 9, 5001, other, 1), 0u); // another identifier
        return m;
    }();
    for (uint32_t module : {bare, uint32_t(0), empty, uint32_t(0x7777777)}) {
        EXPECT_EQ(install(dir_.path(), module), 0u) << module;
        EXPECT_FALSE(vorntest::fileExists(profile())) << module;
    }
    EXPECT_EQ(HostTestDropModule(empty), 0u);
    EXPECT_EQ(DosFreeModule(bare), 0u);
}

TEST_F(CDTableTest, FailingWriteAtTheTenthEntryLeavesStampAndNine) {
    // The stamp is the first write, so the tenth entry's is the eleventh.
    HostTestFailCall("PrfWriteProfileData", 11, 0, 0);
    EXPECT_EQ(install(), 99u);
    EXPECT_EQ(HostTestInjected(), 1u);
    HostTestReset();
    Snapshot values;
    ASSERT_TRUE(snapshot(profile(), values));
    EXPECT_EQ(values.size(), 10u);
    EXPECT_EQ(values.at({"CD-TABLE", "VORN/2"}), "1.1");
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(values.at({entries_[i].vendor, entries_[i].product}), recordOf(entries_[i]));
    EXPECT_EQ(values.count({entries_[9].vendor, entries_[9].product}), 0u);

    // A failing stamp write: the profile is created, nothing is in it.
    TempDir other;
    HostTestFailCall("PrfWriteProfileData", 1, 0, 0);
    EXPECT_EQ(install(other.path(), vorncd().handle), 99u);
    HostTestReset();
    ASSERT_TRUE(snapshot(other.file("VORNCD.INI"), values));
    EXPECT_TRUE(values.empty());
}

// A real write failure, not an injected one: a child process whose file-size
// limit stops the profile part-way answers 99, and the profile keeps the
// stamp and a prefix of the entries, each whole.
TEST_F(CDTableTest, WriteStoppedByTheFileSizeLimitGives99) {
    const pid_t pid = vorntest::spawn([&] {
        struct rlimit lim = {4000, 4000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 100;
        return int(install());
    });
    const int end = vorntest::reap(pid);
    ASSERT_GE(end, 0) << "the child was killed: " << vorntest::describeEnd(end);
    EXPECT_EQ(end, 99);
    Snapshot values;
    ASSERT_TRUE(snapshot(profile(), values));
    EXPECT_EQ(values.at({"CD-TABLE", "VORN/2"}), "1.1");
    const size_t written = values.size() - 1;
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        auto it = values.find({entries_[i].vendor, entries_[i].product});
        if (i < written) {
            ASSERT_NE(it, values.end()) << "entry " << i << ": written in table order";
            EXPECT_EQ(it->second, recordOf(entries_[i])) << "entry " << i;
        } else {
            EXPECT_EQ(it, values.end()) << "entry " << i << ": after the failed write";
        }
    }
}

TEST_F(CDTableTest, DirectoryOf248BytesFitsAnd249DoesNot) {
    // Build real directories whose names are exactly 248 and 249 bytes long.
    std::string base = dir_.path();
    ASSERT_LT(base.size(), 200u);
    std::string d248 = base + "/";
    while (d248.size() < 248) {
        const size_t room = 248 - d248.size();
        d248 += std::string(room > 100 ? 100 : room, 'd');
        ASSERT_EQ(mkdir(d248.c_str(), 0700), 0) << d248;
        if (d248.size() < 248)
            d248 += "/";
    }
    ASSERT_EQ(d248.size(), 248u);
    const std::string d249 = d248 + "/";
    ASSERT_EQ(d249.size(), 249u);

    EXPECT_EQ(install(d249, vorncd().handle), 99u);
    EXPECT_FALSE(vorntest::fileExists(d248 + "/VORNCD.INI"));
    EXPECT_EQ(install(d248, vorncd().handle), 0u);
    Snapshot values;
    ASSERT_TRUE(snapshot(d248 + "/VORNCD.INI", values));
    expectBuiltIn(values, true);

    EXPECT_EQ(vorncd().cdTable(nullptr, vorncd().handle), 99u);
}

TEST_F(CDTableTest, TrailingBackslashGivesTwoSeparatorsThatStillNameTheDirectory) {
    ASSERT_EQ(install(dir_.path() + "\\", vorncd().handle), 0u);
    EXPECT_TRUE(vorntest::fileExists(profile()));
}

// Tables that stay within every bound, up to each bound exactly.
TEST_F(CDTableTest, TablesAtTheirBounds) {
    std::vector<uint16_t> levels101;
    for (uint16_t i = 0; i < 101; ++i)
        levels101.push_back(uint16_t(1000 + i));
    const Entry widest = {"12345678", "1234567890123456", 7,          0xffffffff,
                          0x80000001, "ABCDEFGH",         0x12345678, levels101};
    const Entry narrow = {"V", "P", 0, 0, 0, "", 0, {}};
    struct Case {
        std::string table;
        std::vector<Entry> entries;
        std::string stamp;
    } cases[] = {
        {packTable("1.1", {widest, narrow}), {widest, narrow}, "1.1"},
        {packTable("", {}), {}, ""},
        {packTable("0123456789abcdefXYZ", {narrow}), {narrow}, "0123456789abcdef"},
        {packTable("9", {narrow}) + "trailing bytes are ignored", {narrow}, "9"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        TempDir dir;
        TableModule module(cases[i].table);
        ASSERT_EQ(install(dir.path(), module.handle()), 0u) << "case " << i;
        Snapshot values;
        ASSERT_TRUE(snapshot(dir.file("VORNCD.INI"), values)) << "case " << i;
        EXPECT_EQ(values.size(), cases[i].entries.size() + 1) << "case " << i;
        EXPECT_EQ(values[std::make_pair(std::string("CD-TABLE"), std::string("VORN/2"))],
                  cases[i].stamp)
            << "case " << i;
        for (const Entry &e : cases[i].entries)
            EXPECT_EQ(values[std::make_pair(e.vendor, e.product)], recordOf(e)) << "case " << i;
    }
    // The 8-byte driver name runs straight into flagsC.
    const std::string r = recordOf(widest);
    EXPECT_EQ(r.substr(10, 12), "ABCDEFGH" + le32(0x12345678));
}

// Malformed tables: refused with 99 before the profile is opened, so nothing
// is created or changed, and nothing outside the resource is read (the test
// module holds an exactly sized copy, so a sanitizer build sees any overread).
TEST_F(CDTableTest, MalformedTablesAreRefusedBeforeTheProfileIsOpened) {
    const Entry ok = {"VENDOR", "PRODUCT", 1, 2, 3, "DRV", 4, {0, 255}};
    auto with = [&](auto change) {
        Entry e = ok;
        change(e);
        return e;
    };
    std::vector<uint16_t> levels102(102, 1);
    const std::string good = packTable("1.1", {ok, ok});
    const std::string entry = packEntry(ok);
    struct Case {
        const char *what;
        std::string table;
    } cases[] = {
        {"empty resource", ""},
        {"version without terminator", "1.1"},
        {"no entry count", std::string("1.1\0", 4)},
        {"half an entry count", std::string("1.1\0\x01", 5)},
        {"count beyond the entries", std::string("1.1\0\x03\x00", 6) + entry + entry},
        {"last entry cut by one byte", good.substr(0, good.size() - 1)},
        {"cut inside the numbers", std::string("1.1\0\x01\x00", 6) + entry.substr(0, 20)},
        {"vendor without terminator", std::string("1.1\0\x01\x00", 6) + "VEND"},
        {"product without terminator", std::string("1.1\0\x01\x00", 6) + "V\0PRO"},
        {"driver without terminator", std::string("1.1\0\x01\x00", 6) + entry.substr(0, 27)},
        {"vendor of 9 bytes", packTable("1.1", {with([](Entry &e) { e.vendor = "123456789"; })})},
        {"product of 17 bytes",
         packTable("1.1", {with([](Entry &e) { e.product = "12345678901234567"; })})},
        {"driver of 9 bytes", packTable("1.1", {with([](Entry &e) { e.driver = "123456789"; })})},
        {"102 levels", packTable("1.1", {ok, with([&](Entry &e) { e.levels = levels102; })})},
        {"level count 65535",
         std::string("1.1\0\x01\x00", 6) + entry.substr(0, 33) + std::string("\xff\xff", 2)},
        {"empty vendor", packTable("1.1", {with([](Entry &e) { e.vendor = ""; })})},
        {"empty product", packTable("1.1", {with([](Entry &e) { e.product = ""; })})},
    };
    ASSERT_EQ(entry.size(), 39u); // the offsets above cut this entry
    const std::string existing = dir_.file("VORNCD.INI");
    seed(existing, {{{"VENDOR", "PRODUCT"}, "stored"}});
    const std::string before = vorntest::readFile(existing);
    for (const Case &c : cases) {
        TableModule module(c.table);
        TempDir fresh;
        EXPECT_EQ(install(fresh.path(), module.handle()), 99u) << c.what;
        EXPECT_FALSE(vorntest::fileExists(fresh.file("VORNCD.INI"))) << c.what;
        EXPECT_EQ(install(dir_.path(), module.handle()), 99u) << c.what;
        EXPECT_EQ(vorntest::readFile(existing), before) << c.what;
    }
    // The same through a real module that carries a truncated table.
    uint32_t truncated = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, TRUNCATED_MODULE, &truncated), 0u);
    TempDir fresh;
    EXPECT_EQ(install(fresh.path(), truncated), 99u);
    EXPECT_FALSE(vorntest::fileExists(fresh.file("VORNCD.INI")));
    EXPECT_EQ(DosFreeModule(truncated), 0u);
}

TEST_F(CDTableTest, NoAnchorOrNoBufferGives99AndNoFile) {
    struct Case {
        const char *call;
        uint32_t nth;
    } cases[] = {{"WinInitialize", 1}, {"DosAllocMem", 1}, {"DosAllocMem", 2}};
    for (const Case &c : cases) {
        TempDir fresh;
        HostTestFailCall(c.call, c.nth, 0, 0);
        EXPECT_EQ(install(fresh.path(), vorncd().handle), 99u) << c.call << " " << c.nth;
        EXPECT_EQ(HostTestInjected(), 1u);
        HostTestReset();
        EXPECT_FALSE(vorntest::fileExists(fresh.file("VORNCD.INI"))) << c.call << " " << c.nth;
        EXPECT_EQ(Held::now(), held_) << c.call << " " << c.nth;
    }
}

// What a call answers when the named host call fails.  A query that fails
// makes the entry count as absent (written); a failing existence test makes
// the call treat the profile as new; a failing release changes no result.
// The end of the batch that carries the writes answers for them, as a write.
uint32_t expectedResult(const std::string &call) {
    if (call == "WinInitialize" || call == "DosAllocMem" || call == "PrfWriteProfileData" ||
        call == "HostEndProfileBatch")
        return 99;
    return 0;
}

// Every injectable call CDTable makes, made to fail in turn, into a new and
// into an existing profile: each run answers as the failure table says,
// releases exactly what it obtained and leaves a profile that opens with
// every value 226 bytes long.
TEST_F(CDTableTest, EveryHostFailureInTurnReleasesWhatWasObtained) {
    for (bool existing : {false, true}) {
        std::set<std::string> failedCalls;
        Held start = Held::now();
        std::string injectedCall;
        uint32_t result = 0;
        std::unique_ptr<TempDir> dir;
        const uint32_t faulted = vorntest::forEachInjectedFault(
            [&](uint32_t n) {
                // The seeding runs unfailed; then the n-th call of CDTable fails.
                HostTestReset();
                dir = std::make_unique<TempDir>();
                if (existing)
                    seed(dir->file("VORNCD.INI"), {{{"SONY    ", "CD-ROM CDU-561  "}, le16(1)}});
                start = Held::now();
                HostTestReset();
                HostTestFailCall(nullptr, n, 0, 0);
                result = install(dir->path(), vorncd().handle);
                char name[64];
                HostTestLastInjected(name, sizeof name);
                injectedCall = name;
            },
            [&](uint32_t n, bool injected) {
                (void)n;
                if (!injected) {
                    EXPECT_EQ(result, 0u) << "the run without a failure";
                    return;
                }
                failedCalls.insert(injectedCall);
                EXPECT_EQ(result, expectedResult(injectedCall)) << injectedCall;
                Held expected = start;
                // A release that fails keeps what it was to release.
                if (injectedCall == "DosFreeMem")
                    ++expected.memory;
                if (injectedCall == "DosFreeResource")
                    ++expected.resources;
                EXPECT_EQ(Held::now(), expected) << injectedCall;
                if (injectedCall == "DosFreeResource") {
                    void *p = nullptr; // give the kept pointer back
                    ASSERT_EQ(DosGetResource(vorncd().handle, 9, 5000, &p), 0u);
                    EXPECT_EQ(DosFreeResource(p), 0u);
                    EXPECT_EQ(DosFreeResource(p), 0u);
                }
                if (injectedCall == "DosFreeMem")
                    held_.memory = Held::now().memory; // an object nobody can name any more
                Snapshot values;
                if (vorntest::fileExists(dir->file("VORNCD.INI"))) {
                    EXPECT_TRUE(snapshot(dir->file("VORNCD.INI"), values)) << injectedCall;
                    for (const auto &[name, value] : values) {
                        if (name.first == "CD-TABLE")
                            continue;
                        EXPECT_TRUE(value.size() == 226 || (existing && value.size() == 2))
                            << injectedCall << " " << name.first << "/" << name.second;
                    }
                } else {
                    EXPECT_FALSE(existing) << injectedCall << " removed the profile";
                }
            });
        dir.reset();
        EXPECT_GT(faulted, 60u) << "every write of the 53 entries was failed once";
        for (const char *call :
             {"WinInitialize", "DosQueryPathInfo", "DosAllocMem", "DosQueryResourceSize",
              "DosGetResource", "PrfOpenProfile", "PrfWriteProfileData", "DosFreeMem",
              "DosFreeResource", "PrfCloseProfile"})
            EXPECT_EQ(failedCalls.count(call), 1u) << call << " was never failed";
        if (existing) {
            EXPECT_EQ(failedCalls.count("PrfQueryProfileData"), 1u);
        }
    }
}

// Every system call of CDTable failed in turn (a whole failure with EIO, and
// a disk that fills in the middle of a write), into a new profile and into
// one that exists: each run answers 0 or 99, gives back what it obtained,
// and leaves a profile that opens holding the stamp and a prefix of the
// table in table order (all of it when the answer is 0 and the profile was
// opened), every record whole.
TEST_F(CDTableTest, EverySystemCallFailedInTurnLeavesAProfileThatOpens) {
    const std::pair<std::string, std::string> row41 = {"SONY    ", "CD-ROM CDU-561  "};
    const vorntest::SyscallFault faults[] = {{nullptr, EIO, 0},
                                             {nullptr, ENOSPC, HOST_SYSCALL_PARTIAL}};
    for (const vorntest::SyscallFault &fault : faults) {
        for (bool existing : {false, true}) {
            const std::string walk = std::string(fault.flags ? "ENOSPC half" : "EIO") +
                                     (existing ? ", existing profile" : ", new profile");
            std::unique_ptr<TempDir> dir;
            uint32_t result = 0;
            std::string failedCall;
            Held start = Held::now();
            // The system calls that `step` makes in a directory set up like
            // the walk's, counted with nothing injected.
            const auto callsOf = [&](const std::function<void(const TempDir &)> &step) {
                TempDir probe;
                if (existing)
                    seed(probe.file("VORNCD.INI"), {{row41, le16(1)}});
                HostTestFailSyscall(nullptr, 0, 0, 0);
                step(probe);
                const uint32_t calls = HostTestSyscalls(nullptr);
                HostTestReset();
                return calls;
            };
            // Those of the existence test, which come first.
            const uint32_t queryPathCalls = callsOf([](const TempDir &probe) {
                FileStatus info;
                DosQueryPathInfo((probe.path() + "\\VORNCD.INI").c_str(), FIL_STANDARD, &info,
                                 sizeof info);
            });
            // Those of an undisturbed run: the walk fails each once.
            const uint32_t runCalls = callsOf([&](const TempDir &probe) {
                EXPECT_EQ(install(probe.path(), vorncd().handle), 0u);
            });
            const uint32_t faulted = vorntest::forEachSyscallFault(
                [&](uint32_t n) {
                    HostTestReset();
                    dir = std::make_unique<TempDir>();
                    if (existing)
                        seed(dir->file("VORNCD.INI"), {{row41, le16(1)}});
                    start = Held::now();
                    HostTestFailSyscall(fault.call, n, fault.err, fault.flags);
                    result = install(dir->path(), vorncd().handle);
                    char name[32];
                    HostTestLastSyscall(name, sizeof name);
                    failedCall = name;
                },
                [&](uint32_t n, bool injected) {
                    const std::string run = walk + ", run " + std::to_string(n) + " (" +
                                            (injected ? failedCall : "no fault") + ")";
                    EXPECT_TRUE(result == 0 || result == 99) << run << ": " << result;
                    if (!injected) {
                        EXPECT_EQ(result, 0u) << run;
                    }
                    EXPECT_EQ(Held::now(), start) << run;
                    const std::string path = dir->file("VORNCD.INI");
                    if (!vorntest::fileExists(path)) {
                        EXPECT_FALSE(existing) << run << ": the profile is gone";
                        return;
                    }
                    Snapshot values;
                    ASSERT_TRUE(snapshot(path, values)) << run << ": the profile does not open";
                    // CDTable judges existence by DosQueryPathInfo's answer
                    // alone, so a failure that makes it fail makes an existing
                    // profile count as new, which then gets the stamp.
                    const bool inExistenceTest = injected && n <= queryPathCalls;
                    const bool stamped = values.count({"CD-TABLE", "VORN/2"}) != 0;
                    const bool judgedNew = !existing || (inExistenceTest && stamped);
                    // The table's records, in table order, up to the first missing.
                    size_t present = 0;
                    while (present < entries_.size() &&
                           values.count({entries_[present].vendor, entries_[present].product}) &&
                           values.at({entries_[present].vendor, entries_[present].product}) ==
                               recordOf(entries_[present]))
                        ++present;
                    for (size_t i = present; i < entries_.size(); ++i) {
                        const std::pair<std::string, std::string> name = {entries_[i].vendor,
                                                                          entries_[i].product};
                        const auto it = values.find(name);
                        EXPECT_TRUE(it == values.end() ||
                                    (existing && name == row41 && it->second == le16(1)))
                            << run << ": entry " << i << " after a gap at " << present;
                    }
                    if (!judgedNew || present > 0) {
                        EXPECT_EQ(stamped, judgedNew) << run;
                    }
                    EXPECT_EQ(values.size(),
                              present + (stamped ? 1 : 0) + (existing && present <= 40 ? 1 : 0))
                        << run << ": values that are not the table's";
                    if (result == 0) {
                        EXPECT_TRUE(present == entries_.size() || present == 0) << run;
                    }
                    if (!injected) {
                        EXPECT_EQ(present, entries_.size()) << run;
                    }
                });
            dir.reset();
            EXPECT_EQ(faulted, runCalls) << walk << ": every system call of a run, once";
        }
    }
}

// The order of a call's host calls, read off the injector: the n-th
// injectable call of an undisturbed run is the one that the n-th injection
// hits (every call before it succeeded), and a failing release changes
// nothing after it.  Releases come last, in the fixed order: the record
// buffer, the table, the query buffer, the profile.
TEST_F(CDTableTest, HostCallsInTheirOrder) {
    const Entry a = {"V1", "P1", 1, 0, 0, "D", 0, {}};
    const Entry b = {"V2", "P2", 1, 0, 0, "D", 0, {}};
    TableModule module(packTable("1", {a, b}));
    for (bool existing : {false, true}) {
        std::vector<std::string> calls;
        std::string last;
        std::unique_ptr<TempDir> dir;
        vorntest::forEachInjectedFault(
            [&](uint32_t n) {
                HostTestReset();
                dir = std::make_unique<TempDir>();
                if (existing)
                    seed(dir->file("VORNCD.INI"), {{{"V1", "P1"}, le16(1)}});
                HostTestReset();
                HostTestFailCall(nullptr, n, 0, 0);
                install(dir->path(), module.handle());
                char name[64];
                HostTestLastInjected(name, sizeof name);
                last = name;
            },
            [&](uint32_t, bool injected) {
                if (!injected)
                    return;
                calls.push_back(last);
                // A release that failed kept its item: give it back.
                if (last == "DosFreeResource") {
                    void *p = nullptr;
                    ASSERT_EQ(DosGetResource(module.handle(), 9, 5000, &p), 0u);
                    EXPECT_EQ(DosFreeResource(p), 0u);
                    EXPECT_EQ(DosFreeResource(p), 0u);
                }
                if (last == "DosFreeMem")
                    held_.memory = Held::now().memory; // an object nobody can name any more
            });
        dir.reset();
        std::vector<std::string> expected = {
            "WinInitialize",  "DosQueryPathInfo", "DosAllocMem",   "DosQueryResourceSize",
            "DosGetResource", "DosAllocMem",      "PrfOpenProfile"};
        if (!existing)
            expected.push_back("PrfWriteProfileData"); // the stamp
        for (int entry = 0; entry < 2; ++entry) {
            if (existing)
                expected.push_back("PrfQueryProfileData");
            expected.push_back("PrfWriteProfileData");
        }
        for (const char *release :
             {"DosFreeMem", "DosFreeResource", "DosFreeMem", "PrfCloseProfile"})
            expected.push_back(release);
        // Calls the host makes inside these (if any) are not the installer's.
        std::vector<std::string> own;
        for (const std::string &c : calls)
            if (std::find(expected.begin(), expected.end(), c) != expected.end() ||
                c == "WinTerminate")
                own.push_back(c);
        if (!own.empty() && own.back() == "WinTerminate") {
            own.pop_back(); // last of all, where the host lets it be injected
        }
        EXPECT_EQ(own, expected) << (existing ? "existing profile" : "new profile");
    }
}

extern "C" uint32_t DriveHeaderCheckFromC(void);

TEST(DriveHeader, CompilesAsCAndDecodesRecords) {
    EXPECT_EQ(DriveHeaderCheckFromC(), 7u + 0x1234u);
}

// A stored record shorter or longer than 226 bytes decodes as far as it goes.
TEST(DriveHeader, RecordDecodingOfOddLengths) {
    DriveRecord r;
    EXPECT_EQ(DriveRecordDecode("\x05", 1, &r), 1u);
    EXPECT_EQ(r.entryVersion, 5u);
    EXPECT_EQ(r.levelTable.levelCount, 0u);
    std::string big(300, '\0');
    big[22] = char(0xff); // a level count above 101 is cut to 101
    EXPECT_EQ(DriveRecordDecode(big.data(), uint32_t(big.size()), &r), 1u);
    EXPECT_EQ(r.levelTable.levelCount, 101u);
    EXPECT_EQ(DriveRecordDecode(nullptr, 226, &r), 1u);
}

// An entry's record decodes to the entry's fields, and every byte that no
// field holds is 0 whatever the buffer held before.
TEST(DriveHeader, RecordEncodingRoundTrips) {
    const uint8_t levels[] = {0x34, 0x12, 0xff, 0xff, 0x01, 0x00};
    struct Case {
        const char *driver;
        uint16_t levelCount;
    } cases[] = {
        /* 0 */ {"", 0},
        /* 1 */ {"ABCDEFGH", 3}, // a driver name that fills its 8 bytes
        /* 2 */ {"DRV", 1},
    };
    for (const Case &k : cases) {
        const DriveEntry e = {"V",
                              1,
                              "P",
                              1,
                              0x1234,
                              0x89abcdef,
                              0x01020304,
                              k.driver,
                              uint32_t(std::strlen(k.driver)),
                              0xfedcba98,
                              k.levelCount,
                              levels};
        uint8_t record[DRIVE_RECORD_SIZE];
        std::memset(record, 0xaa, sizeof record);
        DriveRecordEncode(&e, record);
        DriveRecord r;
        ASSERT_EQ(DriveRecordDecode(record, sizeof record, &r), 0u) << k.driver;
        EXPECT_EQ(r.entryVersion, 0x1234u);
        EXPECT_EQ(r.flagsA, 0x89abcdefu);
        EXPECT_EQ(r.flagsB, 0x01020304u);
        EXPECT_EQ(r.flagsC, 0xfedcba98u);
        EXPECT_STREQ(r.driverName, k.driver);
        ASSERT_EQ(r.levelTable.levelCount, k.levelCount) << k.driver;
        for (uint16_t i = 0; i < k.levelCount; ++i)
            EXPECT_EQ(r.levelTable.levels[i], DriveEntryLevel(&e, i)) << k.driver << " level " << i;
        for (size_t i = DRIVE_RECORD_DRIVER + std::strlen(k.driver); i < DRIVE_RECORD_FLAGS_C; ++i)
            EXPECT_EQ(record[i], 0) << k.driver << " byte " << i;
        for (size_t i = DRIVE_RECORD_LEVELS + 2u * k.levelCount; i < DRIVE_RECORD_SIZE; ++i)
            EXPECT_EQ(record[i], 0) << k.driver << " byte " << i;
    }
}

// libvorncd.so's dynamic symbol table defines CDTable and nothing else.
TEST(ModuleExports, OnlyCDTableIsDefined) {
    const vorntest::DynamicExports exports = vorntest::dynamicExports(VORNCD_MODULE);
    ASSERT_TRUE(exports.read) << VORNCD_MODULE;
    EXPECT_EQ(exports.defined, std::set<std::string>{CDTABLE_NAME});
}

} // namespace
