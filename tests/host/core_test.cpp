// SPDX-License-Identifier: MIT
// The host's core services: result texts, path translation, private memory
// objects, process blocks, the code-page queries and the fault table.
#include "process.h"
#include "test_support.h"
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using vorntest::TempDir;

namespace {

// Calls the host library in process and compares its return codes and outputs with fixed
// expectations. The path tests go through translate, which folds a failure into the text "error
// N", so one string comparison covers both outcomes. The working directory, the environment, the
// fault table and the code-page override belong to the whole process, so a test that changes one
// restores or clears it at its end. Counts of outstanding objects are compared with a value taken
// at the start of the test, so objects that exist already do not matter.
std::string translate(const std::string &hostPath) {
    char buf[4096];
    uint32_t rc = HostTranslatePath(hostPath.c_str(), buf, sizeof buf);
    return rc == 0 ? std::string(buf) : "error " + std::to_string(rc);
}

TEST(HostPath, DrivesSeparatorsAndCase) {
    TempDir dir;
    // Both names mix upper and lower case, so the other spellings in the table can match only
    // through a search that ignores case.
    ASSERT_EQ(mkdir(dir.file("Mixed").c_str(), 0755), 0);
    vorntest::writeFile(dir.file("Mixed/Data.TXT"), "x");
    const std::string d = dir.path();
    std::string hostDir = "C:" + d; // forward slashes are separators too
    struct Case {
        std::string in, out;
    } cases[] = {
        {hostDir + "\\mixed\\data.txt", d + "/Mixed/Data.TXT"}, // existing components in any case
        {hostDir + "/MIXED/new.ini", d + "/Mixed/new.ini"},     // a new name is kept as given
        {d + "\\Mixed\\.\\..\\Mixed", d + "/Mixed"},
        {"C:\\", "/"},
        {"\\", "/"},
        {"c:/..\\..", "/"},
        {"D:\\x", "error " + std::to_string(ERROR_INVALID_DRIVE)},
        {"1:x", "error " + std::to_string(ERROR_INVALID_DRIVE)},
    };
    // The third row drops ".", lets ".." take Mixed away and then names it again, which gives
    // d/Mixed. "c:/..\\.." climbs past the root twice and still answers "/".
    for (const Case &c : cases)
        EXPECT_EQ(translate(c.in), c.out) << c.in;
}

// A directory whose listing takes several reads: the entries of every read
// count, and of several spellings the bytewise smallest wins wherever each
// stands in the listing.
TEST(HostPath, OtherSpellingsInALongListing) {
    TempDir dir;
    const std::string pad(120, 'p');
    for (int i = 0; i < 400; ++i)
        vorntest::writeFile(dir.file(pad + std::to_string(i)), "");
    vorntest::writeFile(dir.file("vorncd.Ini"), "");
    vorntest::writeFile(dir.file("VorNCD.INI"), "");
    for (int i = 400; i < 800; ++i)
        vorntest::writeFile(dir.file(pad + std::to_string(i)), "");
    vorntest::writeFile(dir.file("Last.dat"), "");
    EXPECT_EQ(translate(dir.path() + "\\VORNCD.ini"), dir.path() + "/VorNCD.INI");
    EXPECT_EQ(translate(dir.path() + "\\last.DAT"), dir.path() + "/Last.dat");
    EXPECT_EQ(translate(dir.path() + "\\" + pad + "7999"), dir.path() + "/" + pad + "7999");
}

TEST(HostPath, RelativeToTheWorkingDirectoryAndMappedDrives) {
    TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Neither sub nor file exists here: components that are missing are carried over instead of
    // failing the translation.
    EXPECT_EQ(translate("sub\\file"), dir.path() + "/sub/file");
    EXPECT_EQ(translate("C:file"), dir.path() + "/file");
    // Relative paths in later tests would start from this directory if it were not put back.
    ASSERT_EQ(chdir(old), 0);

    // The mapping is set after other translations have already run, so the host has to look at the
    // variable on each call and not just once.
    setenv("VORNHOST_DRIVE_Q", dir.path().c_str(), 1);
    EXPECT_EQ(translate("Q:\\a"), dir.path() + "/a");
    EXPECT_EQ(translate("q:a\\..\\..\\b"), dir.path() + "/b"); // ".." stops at the drive's root
    unsetenv("VORNHOST_DRIVE_Q");
}

// A drive mapped onto the Unix root has "/" as its root and its current
// directory, whatever the process's working directory is.
TEST(HostPath, ADriveMappedOntoTheRootStartsThere) {
    TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // A root of "//" has to act like "/". Joining a component to a root that keeps its slashes
    // would give "//etc" or "///etc".
    for (const char *root : {"/", "//"}) {
        setenv("VORNHOST_DRIVE_Q", root, 1);
        // With no separator after the colon the path is relative to the drive. Taking it from the
        // process's working directory would give a path below dir.
        EXPECT_EQ(translate("Q:etc"), "/etc") << root;
        EXPECT_EQ(translate("Q:"), "/") << root;
        EXPECT_EQ(translate("Q:\\etc"), "/etc") << root;
    }
    unsetenv("VORNHOST_DRIVE_Q");
    ASSERT_EQ(chdir(old), 0);
}

TEST(HostPath, QueryPathInfo) {
    TempDir dir;
    vorntest::writeFile(dir.file("f"), "hello");
    FileStatus fs;
    ASSERT_EQ(DosQueryPathInfo(dir.file("F").c_str(), FIL_STANDARD, &fs, sizeof fs), 0u);
    EXPECT_EQ(fs.size, 5u);
    EXPECT_EQ(fs.attributes & FILE_DIRECTORY, 0u);
    EXPECT_EQ(DosQueryPathInfo(dir.file("none").c_str(), 1, &fs, sizeof fs), ERROR_FILE_NOT_FOUND);
    // A buffer of 23 bytes is too short for the structure. The next call has room enough and is
    // refused for its level alone.
    EXPECT_EQ(DosQueryPathInfo(dir.file("f").c_str(), 1, &fs, 23), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQueryPathInfo(dir.file("f").c_str(), 2, &fs, sizeof fs), ERROR_INVALID_LEVEL);
}

TEST(HostMemory, PrivateObjectsLieBelow4GiBAndAreFreedByBaseOnly) {
    const uint32_t before = HostTestOutstanding(HOST_KIND_MEMORY);
    void *p = nullptr;
    ASSERT_EQ(DosAllocMem(&p, 100000, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_TILE), 0u);
    // The end of the object is checked, not just its start, so that each address inside it fits in
    // 32 bits.
    EXPECT_LT(reinterpret_cast<uintptr_t>(p) + 100000, 0x100000000ull);
    std::memset(p, 0xAB, 100000); // committed and writable throughout
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), before + 1);
    // An address inside the object is not its base. The object has to survive this refusal, since
    // the next line still frees it.
    EXPECT_EQ(DosFreeMem(static_cast<char *>(p) + 16), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(DosFreeMem(p), 0u);
    EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(DosFreeMem(nullptr), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), before);

    // Two separate refusals: a size of zero, and a request that leaves out PAG_COMMIT.
    EXPECT_EQ(DosAllocMem(&p, 0, PAG_READ | PAG_WRITE | PAG_COMMIT), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosAllocMem(&p, 16, PAG_READ | PAG_WRITE), ERROR_INVALID_PARAMETER);
}

TEST(HostProcess, InfoBlocksNameThisProcess) {
    HostProcessBlock *pib = nullptr;
    HostThreadBlock *tib = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), 0u);
    EXPECT_EQ(pib->pid, uint32_t(getpid()));
    EXPECT_NE(tib->tid, 0u);
    // The blocks are kept between calls; another thread and a forked child
    // get their own ids all the same.
    uint32_t otherTid = 0;
    std::thread([&] {
        HostThreadBlock *t = nullptr;
        if (DosGetInfoBlocks(&t, nullptr) == 0)
            otherTid = t->tid;
    }).join();
    EXPECT_NE(otherTid, 0u);
    EXPECT_NE(otherTid, tib->tid);
    const uint32_t parentTid = tib->tid;
    const pid_t child = vorntest::spawn([&] {
        HostProcessBlock *p = nullptr;
        HostThreadBlock *t = nullptr;
        const bool own = DosGetInfoBlocks(&t, &p) == 0 && p->pid == uint32_t(getpid()) &&
                         p->parentPid == uint32_t(getppid()) && t->tid != parentTid;
        return own ? 0 : 1;
    });
    EXPECT_EQ(vorntest::reap(child), 0);
}

TEST(HostFaults, CountdownFailsTheNthCallOnceOrForGood) {
    HostTestReset();
    // The countdown of 2 lets the first call through, the second answers 77, and the last argument
    // 0 disarms the fault, so the third works again. That is one injected fault in three calls: a
    // call made to fail still counts as a call.
    HostTestFailCall("DosGetInfoBlocks", 2, 77, 0);
    HostProcessBlock *pib;
    EXPECT_EQ(DosGetInfoBlocks(nullptr, &pib), 0u);
    EXPECT_EQ(DosGetInfoBlocks(nullptr, &pib), 77u);
    EXPECT_EQ(DosGetInfoBlocks(nullptr, &pib), 0u);
    EXPECT_EQ(HostTestInjected(), 1u);
    EXPECT_EQ(HostTestCalls("DosGetInfoBlocks"), 3u);

    // No name means the fault hits different calls, a code of 0 becomes ERROR_INJECTED, and the
    // last argument 1 keeps it armed. Arming it does not clear the tally, so the two failures here
    // take it from 1 to 3.
    HostTestFailCall(nullptr, 1, 0, 1);
    EXPECT_EQ(DosGetInfoBlocks(nullptr, &pib), uint32_t(ERROR_INJECTED));
    EXPECT_EQ(WinInitialize(0), 0u); // a call answering a handle answers 0
    EXPECT_EQ(HostTestInjected(), 3u);
    HostTestReset();
    EXPECT_EQ(DosGetInfoBlocks(nullptr, &pib), 0u);
    EXPECT_STREQ(HostResultName(ERROR_SHARING_VIOLATION), "ERROR_SHARING_VIOLATION");
}

TEST(HostWin, AnchorsAreIssuedAndTakenBack) {
    const uint32_t before = HostTestOutstanding(HOST_KIND_ANCHOR);
    uint32_t a = WinInitialize(0), b = WinInitialize(0);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_ANCHOR), before + 2);
    EXPECT_NE(WinTerminate(a), 0u);
    // A second WinTerminate on the same anchor answers 0 and must not lower the count again, while
    // b is still outstanding.
    EXPECT_EQ(WinTerminate(a), 0u);
    EXPECT_NE(WinTerminate(b), 0u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_ANCHOR), before);
}

class HostNls : public ::testing::Test {
  protected:
    // A code page the user set for the run would decide before the locale.
    void SetUp() override { unsetenv("VORNHOST_CODEPAGE"); }
    void TearDown() override {
        HostTestSetCodePage(0);
        unsetenv("VORNHOST_CODEPAGE");
        unsetenv("LC_ALL");
    }
    // Has room for one entry. The returned length is in bytes, so one code page gives 4 and not 1.
    static uint32_t currentCp() {
        uint32_t cp = 0, returned = 0;
        EXPECT_EQ(DosQueryCp(sizeof cp, &cp, &returned), 0u);
        EXPECT_EQ(returned, 4u);
        return cp;
    }
};

TEST_F(HostNls, LocaleSettingAndTestOverrideDecideTheCodePage) {
    struct Case {
        const char *locale;
        uint32_t cp;
    } cases[] = {
        {"ja_JP.SJIS", 932},  {"ja_JP.Shift_JIS", 932},
        {"zh_CN.GBK", 936},   {"ko_KR.EUC-KR", 949},
        {"zh_TW.Big5", 950},  {"de_DE.ISO-8859-1", 1252},
        {"ru_RU.CP866", 866}, {"C", 437},
        {"POSIX", 437},       {"en_US.UTF-8", 850},
        {"de_DE", 850},       {"pl_PL.CP1250@euro", 1250},
    };
    for (const Case &c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(currentCp(), c.cp) << c.locale;
    }
    setenv("VORNHOST_CODEPAGE", "852", 1);
    EXPECT_EQ(currentCp(), 852u);
    HostTestSetCodePage(932);
    EXPECT_EQ(currentCp(), 932u);
}

TEST_F(HostNls, DoubleByteEnvironments) {
    struct Case {
        uint32_t cp;
        std::vector<uint8_t> env;
    } cases[] = {
        {932, {0x81, 0x9F, 0xE0, 0xFC, 0, 0}},
        {936, {0x81, 0xFE, 0, 0}},
        {949, {0x81, 0xFE, 0, 0}},
        {950, {0x81, 0xFE, 0, 0}},
        {850, {0, 0}},
        {1252, {0, 0}},
    };
    for (const Case &c : cases) {
        uint8_t buf[8];
        // The filler makes a write beyond the 6 bytes visible in buf[6].
        std::memset(buf, 0xEE, sizeof buf);
        CountryCode cc = {0, c.cp};
        ASSERT_EQ(DosQueryDBCSEnv(6, &cc, buf), 0u) << c.cp;
        // Only the length of the expected vector is compared. For code page 850 that is the first
        // two bytes, and the other four are left open.
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.env.size()), c.env) << c.cp;
        EXPECT_EQ(buf[6], 0xEE) << "wrote past the 6 bytes";
    }
    CountryCode unknown = {0, 12345};
    uint8_t buf[6];
    EXPECT_NE(DosQueryDBCSEnv(6, &unknown, buf), 0u);

    HostTestSetCodePage(932); // code page 0: the process's
    CountryCode current = {0, 0};
    ASSERT_EQ(DosQueryDBCSEnv(6, &current, buf), 0u);
    EXPECT_EQ(buf[0], 0x81);
}

TEST_F(HostNls, CountryInformationNamesTheResolvedCodePage) {
    HostTestSetCodePage(949);
    CountryCode cc = {0, 0};
    CountryInfo info;
    uint32_t returned = 0;
    static_assert(sizeof(CountryInfo) == 44);
    ASSERT_EQ(DosQueryCtryInfo(sizeof info, &cc, &info, &returned), 0u);
    EXPECT_EQ(returned, 44u);
    // Code page 0 was asked for, and the answer names the 949 it stood for. Below, an explicit 437
    // wins although the override is still 949.
    EXPECT_EQ(info.codepage, 949u);
    EXPECT_NE(info.country, 0u);
    cc.codepage = 437;
    ASSERT_EQ(DosQueryCtryInfo(sizeof info, &cc, &info, &returned), 0u);
    EXPECT_EQ(info.codepage, 437u);
}

} // namespace
