// SPDX-License-Identifier: MIT
// The module loader and module resources, through real modules built for the
// tests (answer: exports, ordinal table, resources; bare: nothing) and the
// host's in-memory test modules.
#include "process.h"
#include "test_support.h"
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

using vorntest::TempDir;

namespace {

// Namespace-scope strings, so the captureless lambdas in the case tables below can use the paths
// and still convert to plain function pointers.
const std::string kAnswer = ANSWER_MODULE;
const std::string kBare = BARE_MODULE;

// Drops the text left in the fail buffer; tests that check which name was reported call
// DosLoadModule directly.
uint32_t load(const std::string &path, uint32_t *module) {
    char fail[256] = "untouched";
    return DosLoadModule(fail, sizeof fail, path.c_str(), module);
}

// Every test starts and ends with the host's counters where they were.
class ModuleTest : public ::testing::Test {
  protected:
    // The counts are taken as a baseline rather than assumed to be zero, so the tests compare
    // against modules_ + n and resources_ + n.
    void SetUp() override {
        HostTestReset();
        modules_ = HostTestOutstanding(HOST_KIND_MODULE);
        resources_ = HostTestOutstanding(HOST_KIND_RESOURCE);
    }
    // The reset does not hide a leak: InjectedFailuresHaveNoEffect resets while it holds a module
    // and a resource, and both are still counted afterwards. An ASSERT that ends a test early also
    // skips its frees, so the mismatch can show up here as a second failure.
    void TearDown() override {
        HostTestReset();
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_MODULE), modules_);
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_RESOURCE), resources_);
    }
    uint32_t modules_ = 0, resources_ = 0;
};

TEST_F(ModuleTest, LoadingTwiceGivesOneHandleWithTwoReferences) {
    uint32_t first = 0, second = 0, queried = 0;
    ASSERT_EQ(load(kAnswer, &first), 0u);
    ASSERT_EQ(load(kAnswer, &second), 0u);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, second);
    // The counter follows references, not distinct modules: two loads of one path raise it by two
    // although there is one handle.
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MODULE), modules_ + 2);
    // Looking a module up by path adds no reference, which is why the two frees below are enough
    // to end it.
    ASSERT_EQ(DosQueryModuleHandle(kAnswer.c_str(), &queried), 0u);
    EXPECT_EQ(queried, first);

    EXPECT_EQ(DosFreeModule(first), 0u);
    HostProc proc = nullptr;
    EXPECT_EQ(DosQueryProcAddr(first, 1, nullptr, &proc), 0u) << "one reference is left";

    EXPECT_EQ(DosFreeModule(first), 0u);
    EXPECT_EQ(DosQueryProcAddr(first, 1, nullptr, &proc), uint32_t(ERROR_INVALID_HANDLE));
    // Once the last reference is gone the path lookup fails too, not only the calls that take the
    // handle.
    EXPECT_EQ(DosQueryModuleHandle(kAnswer.c_str(), &queried), uint32_t(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(DosFreeModule(first), uint32_t(ERROR_INVALID_HANDLE));

    // Loaded again after its last reference went, it gets a fresh handle: a
    // stale handle never names a new module.
    uint32_t third = 0;
    ASSERT_EQ(load(kAnswer, &third), 0u);
    EXPECT_NE(third, first);
    EXPECT_EQ(DosFreeModule(third), 0u);
}

// Ordinal 0 means lookup by name; with any other ordinal the name is ignored, as case 2 shows. The
// rows also keep two errors apart: ERROR_INVALID_ORDINAL when the ordinal table has nothing for
// the number, and ERROR_PROC_NOT_FOUND when the name, or the symbol behind a listed ordinal, is
// not an export of the module.
TEST_F(ModuleTest, ProceduresByNameAndByOrdinal) {
    uint32_t module = 0;
    ASSERT_EQ(load(kAnswer, &module), 0u);
    struct Case {
        uint32_t ordinal;
        const char *name;
        uint32_t rc;
        uint32_t answer; // what the procedure gives for 21 (0: not called)
    } cases[] = {
        /* 0 */ {0, "TestModuleAnswer", 0, 42},
        /* 1 */ {1, nullptr, 0, 42},
        /* 2 */ {2, "ignored with an ordinal", 0, 42},
        /* 3 */ {0, "TestModuleTwice", 0, 42},
        /* 4 */ {0, "TestModuleHidden", ERROR_PROC_NOT_FOUND, 0}, // not exported
        /* 5 */ {3, nullptr, ERROR_PROC_NOT_FOUND, 0},            // ordinal of a hidden symbol
        /* 6 */ {9, nullptr, ERROR_PROC_NOT_FOUND, 0},            // ordinal of a missing export
        /* 7 */ {4, nullptr, ERROR_INVALID_ORDINAL, 0},
        /* 8 */ {65535, nullptr, ERROR_INVALID_ORDINAL, 0},
        /* 9 */ {0, "malloc", ERROR_PROC_NOT_FOUND, 0}, // a dependency's, not the module's
        /* 10 */ {0, "NoSuchExport", ERROR_PROC_NOT_FOUND, 0},
        /* 11 */ {0, nullptr, ERROR_INVALID_PARAMETER, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        HostProc proc = nullptr;
        EXPECT_EQ(DosQueryProcAddr(module, c.ordinal, c.name, &proc), c.rc) << "case " << i;
        // EXPECT_EQ does not stop the loop, so the null check keeps a failed lookup from turning
        // into a call through a null pointer.
        if (c.rc != 0 || !proc)
            continue;
        // The cast has to match the real signature. Ordinal 2 and TestModuleTwice take an
        // argument, so 21 gives 42; the other procedures take none and give 42 themselves. c.name
        // is tested before strcmp because the rows that go by ordinal may have a null name.
        if (c.ordinal == 2 || (c.name && std::strcmp(c.name, "TestModuleTwice") == 0))
            EXPECT_EQ(reinterpret_cast<uint32_t (*)(uint32_t)>(proc)(21), c.answer) << i;
        else
            EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(proc)(), c.answer) << i;
    }
    HostProc proc = nullptr;
    uint32_t bare = 0;
    ASSERT_EQ(load(kBare, &bare), 0u);
    // Ordinal 1 worked for the answer module above, so this error comes from the bare module
    // having no table, not from the number.
    EXPECT_EQ(DosQueryProcAddr(bare, 1, nullptr, &proc), uint32_t(ERROR_INVALID_ORDINAL))
        << "a module without an ordinal table";
    EXPECT_EQ(DosQueryProcAddr(bare, 0, "TestModuleBare", &proc), 0u);
    // The answer module is still loaded at this point, so the lookup has to stay within the module
    // whose handle was given.
    EXPECT_EQ(DosQueryProcAddr(bare, 0, "TestModuleAnswer", &proc), uint32_t(ERROR_PROC_NOT_FOUND))
        << "another module's export";
    EXPECT_EQ(DosFreeModule(bare), 0u);
    EXPECT_EQ(DosFreeModule(module), 0u);
    EXPECT_EQ(DosQueryProcAddr(0x7777777, 0, "TestModuleAnswer", &proc),
              uint32_t(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, LoadFailuresNameWhatWasNotFound) {
    TempDir dir;
    // A file that exists but cannot be loaded, to tell ERROR_INVALID_MODULETYPE apart from the
    // ERROR_MOD_NOT_FOUND of a path with nothing behind it. The directory in the table counts as
    // the former.
    vorntest::writeFile(dir.file("text.so"), "not an ELF object");
    struct Case {
        std::string path;
        uint32_t rc;
    } cases[] = {
        {dir.file("missing.so"), ERROR_MOD_NOT_FOUND},
        {dir.file("text.so"), ERROR_INVALID_MODULETYPE},
        {dir.path(), ERROR_INVALID_MODULETYPE},
        {"Q:\\unmapped.so", ERROR_INVALID_DRIVE},
    };
    for (const Case &c : cases) {
        // The two outputs are held to opposite rules on failure: the fail buffer must be
        // overwritten, while the module variable must keep the value it had, here 0x5e5e.
        char fail[512] = "sentinel";
        uint32_t module = 0x5e5e;
        EXPECT_EQ(DosLoadModule(fail, sizeof fail, c.path.c_str(), &module), c.rc) << c.path;
        EXPECT_EQ(module, 0x5e5eu) << c.path;
        EXPECT_NE(std::string(fail), "sentinel") << c.path;
    }
    {
        char fail[512] = "sentinel";
        uint32_t module = 0;
        // Which name is reported depends on what went wrong. With an unresolved symbol it is the
        // module that was asked for; with a missing dependency it is the library that could not be
        // found, not the module that needs it.
        EXPECT_EQ(DosLoadModule(fail, sizeof fail, UNRESOLVED_MODULE, &module),
                  uint32_t(ERROR_INVALID_MODULETYPE))
            << "a symbol that resolves nowhere";
        EXPECT_STREQ(fail, UNRESOLVED_MODULE);
        EXPECT_EQ(DosLoadModule(fail, sizeof fail, NEEDS_GONE_MODULE, &module),
                  uint32_t(ERROR_MOD_NOT_FOUND));
        EXPECT_STREQ(fail, GONE_LIBRARY) << "the dependency is named";
    }
    // The failing name is cut to the buffer and terminated.
    char small[6];
    // Filled with 'x' so that the terminator strlen finds must have been written by the call. Six
    // bytes leave room for five characters of the path and the NUL.
    std::memset(small, 'x', sizeof small);
    uint32_t module = 0;
    EXPECT_EQ(DosLoadModule(small, sizeof small, dir.file("missing.so").c_str(), &module),
              uint32_t(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(std::strlen(small), 5u);
    // A host path in the other case and with backslashes finds the file.
    std::string hostPath = "C:" + kAnswer;
    // Turns a path such as C:/dir/x.so into C:\dir\x.so.
    for (char &ch : hostPath)
        if (ch == '/')
            ch = '\\';
    // A null fail buffer of size 0 is accepted when the caller does not want the name.
    ASSERT_EQ(DosLoadModule(nullptr, 0, hostPath.c_str(), &module), 0u);
    uint32_t direct = 0;
    ASSERT_EQ(load(kAnswer, &direct), 0u);
    // Both spellings lead to one module, so this load added a reference to the same handle and two
    // frees are due.
    EXPECT_EQ(direct, module);
    EXPECT_EQ(DosFreeModule(direct), 0u);
    EXPECT_EQ(DosFreeModule(module), 0u);
}

TEST_F(ModuleTest, ModuleNames) {
    uint32_t module = 0;
    ASSERT_EQ(load(kAnswer, &module), 0u);
    char name[4096];
    ASSERT_EQ(DosQueryModuleName(module, sizeof name, name), 0u);
    char real[PATH_MAX];
    // Both paths go through realpath before they are compared, so the test does not depend on how
    // the host spells the name, for example through a symbolic link.
    ASSERT_NE(realpath(kAnswer.c_str(), real), nullptr);
    char realOfName[PATH_MAX];
    ASSERT_NE(realpath(name, realOfName), nullptr);
    EXPECT_STREQ(realOfName, real);

    char cut[8];
    // A short buffer is an error, yet it is still filled: 8 bytes receive the first 7 characters
    // of the name and a NUL.
    EXPECT_EQ(DosQueryModuleName(module, sizeof cut, cut), uint32_t(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(std::string(cut), std::string(name).substr(0, 7));

    ASSERT_EQ(DosQueryModuleName(0, sizeof name, name), 0u);
    // Ties the test to the file name of its own program; renaming the test binary means changing
    // this string.
    EXPECT_EQ(std::string(name), vorntest::programDir() + "/installer_module_tests");
    EXPECT_EQ(DosFreeModule(module), 0u);
    EXPECT_EQ(DosQueryModuleName(module, sizeof name, name), uint32_t(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, ResourcesOfARealModule) {
    const std::string blob = vorntest::readFile(BLOB_BIN);
    const std::string table = vorntest::readFile(SMALL_TABLE_BIN);
    // With empty reference files the byte comparisons below would prove nothing, so the test stops
    // here instead.
    ASSERT_FALSE(blob.empty());
    ASSERT_FALSE(table.empty());
    uint32_t module = 0;
    ASSERT_EQ(load(kAnswer, &module), 0u);
    // Type and id must both match: 300/2 and 301/1 each differ from 300/1 in one part. The id 5000
    // + 65536 is 70536, whose low 16 bits are 5000 again, so a lookup that cut the id down would
    // wrongly find the table.
    struct Case {
        uint32_t type, id;
        uint32_t rc;
        const std::string *bytes;
    } cases[] = {
        {300, 1, 0, &blob},
        {9, 5000, 0, &table},
        {300, 2, ERROR_RESOURCE_NOT_FOUND, nullptr},
        {301, 1, ERROR_RESOURCE_NOT_FOUND, nullptr},
        {9, 5000 + 65536, ERROR_RESOURCE_NOT_FOUND, nullptr}, // ids are 16-bit
    };
    for (const Case &c : cases) {
        // A marker value, so that the rc != 0 branch can tell that a failed size query leaves the
        // variable alone.
        uint32_t size = 0xdead;
        void *p = nullptr;
        EXPECT_EQ(DosQueryResourceSize(module, c.type, c.id, &size), c.rc) << c.type << "/" << c.id;
        EXPECT_EQ(DosGetResource(module, c.type, c.id, &p), c.rc) << c.type << "/" << c.id;
        if (c.rc != 0) {
            EXPECT_EQ(size, 0xdeadu);
            continue;
        }
        // Each pass gives its resource back before the next one, so the count is one above the
        // baseline every time.
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_RESOURCE), resources_ + 1);
        // An ASSERT because the next line reads size bytes through p.
        ASSERT_EQ(size, c.bytes->size());
        EXPECT_EQ(std::string(static_cast<const char *>(p), size), *c.bytes);
        EXPECT_EQ(DosFreeResource(p), 0u);
        EXPECT_EQ(DosFreeResource(p), uint32_t(ERROR_INVALID_PARAMETER)) << "freed twice";
    }
    uint32_t size = 0;
    void *p = nullptr;
    EXPECT_EQ(DosQueryResourceSize(0x7777777, 9, 5000, &size), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(DosGetResource(0x7777777, 9, 5000, &p), uint32_t(ERROR_INVALID_HANDLE));
    uint32_t bare = 0;
    ASSERT_EQ(load(kBare, &bare), 0u);
    EXPECT_EQ(DosQueryResourceSize(bare, 9, 5000, &size), uint32_t(ERROR_RESOURCE_NOT_FOUND));
    EXPECT_EQ(DosFreeModule(bare), 0u);

    // A pointer handed out keeps the image mapped after the module's last
    // reference is gone; the bytes stay readable until it is given back.
    ASSERT_EQ(DosGetResource(module, 300, 1, &p), 0u);
    EXPECT_EQ(DosFreeModule(module), 0u);
    // Uses the length of the reference file, since the module's handle was freed on the line
    // before and can no longer be asked for the size.
    EXPECT_EQ(std::string(static_cast<const char *>(p), blob.size()), blob);
    EXPECT_EQ(DosFreeResource(p), 0u);
}

TEST_F(ModuleTest, FreeingAnythingNotHandedOutIsRefused) {
    uint32_t module = 0;
    ASSERT_EQ(load(kAnswer, &module), 0u);
    void *p = nullptr;
    ASSERT_EQ(DosGetResource(module, 300, 1, &p), 0u);
    void *q = nullptr;
    ASSERT_EQ(DosGetResource(module, 300, 1, &q), 0u);
    // Asking twice gives the same address but counts as two hand-outs, so the address must be
    // given back as often as it was obtained.
    EXPECT_EQ(p, q);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_RESOURCE), resources_ + 2);
    char local = 0;
    // Three pointers that were not handed out: a foreign address, null, and one byte inside a
    // resource that is handed out. The last shows that only the exact start address is accepted.
    for (void *unknown : {static_cast<void *>(&local), static_cast<void *>(nullptr),
                          static_cast<void *>(static_cast<char *>(p) + 1)})
        EXPECT_EQ(DosFreeResource(unknown), uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosFreeResource(p), 0u);
    EXPECT_EQ(DosFreeResource(q), 0u) << "each hand-out is given back once";
    // The address was handed out twice and freed twice, so the third free is refused although the
    // module is still loaded.
    EXPECT_EQ(DosFreeResource(p), uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DosFreeModule(module), 0u);
}

TEST_F(ModuleTest, MainProgramIsModuleZero) {
    uint32_t size = 0;
    // The test program carries its own copy of the blob as resource 302/3, so that module 0 has
    // something to find.
    EXPECT_EQ(DosQueryResourceSize(0, 302, 3, &size), 0u);
    EXPECT_EQ(size, vorntest::readFile(BLOB_BIN).size());
    void *p = nullptr;
    ASSERT_EQ(DosGetResource(0, 302, 3, &p), 0u);
    EXPECT_EQ(std::string(static_cast<const char *>(p), size), vorntest::readFile(BLOB_BIN));
    EXPECT_EQ(DosFreeResource(p), 0u);
    // 9/5000 is the drive table built into the answer module; the program has no resource under
    // that type and id.
    EXPECT_EQ(DosQueryResourceSize(0, 9, 5000, &size), uint32_t(ERROR_RESOURCE_NOT_FOUND));
    EXPECT_EQ(DosFreeModule(0), uint32_t(ERROR_INVALID_HANDLE)) << "the program is not freed";
}

TEST_F(ModuleTest, TestModulesHoldExactCopies) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    // Zero on entry makes HostTestAddResource create a module and store its handle here; the
    // second call passes that handle back in and adds to the same module.
    uint32_t module = 0;
    ASSERT_EQ(HostTestAddResource(&module, 9, 5000, bytes, sizeof bytes), 0u);
    ASSERT_NE(module, 0u);
    // A null pointer is accepted together with size 0, and the resource then exists with length 0
    // rather than being reported as not found.
    ASSERT_EQ(HostTestAddResource(&module, 9, 5001, nullptr, 0), 0u);
    uint32_t size = 0;
    ASSERT_EQ(DosQueryResourceSize(module, 9, 5000, &size), 0u);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(DosQueryResourceSize(module, 9, 5001, &size), 0u);
    EXPECT_EQ(size, 0u);
    void *p = nullptr;
    ASSERT_EQ(DosGetResource(module, 9, 5000, &p), 0u);
    EXPECT_NE(p, static_cast<const void *>(bytes)) << "a copy";
    EXPECT_EQ(std::memcmp(p, bytes, sizeof bytes), 0);
    // While p is out, the resource can be neither replaced nor dropped with its module; both are
    // refused with ERROR_ACCESS_DENIED. After the free below, the same replacement succeeds and
    // the size goes from 5 to 2.
    EXPECT_EQ(HostTestAddResource(&module, 9, 5000, bytes, 2), uint32_t(ERROR_ACCESS_DENIED))
        << "handed out";
    EXPECT_EQ(HostTestDropModule(module), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(DosFreeResource(p), 0u);
    ASSERT_EQ(HostTestAddResource(&module, 9, 5000, bytes, 2), 0u) << "replaced";
    ASSERT_EQ(DosQueryResourceSize(module, 9, 5000, &size), 0u);
    EXPECT_EQ(size, 2u);

    HostProc proc = nullptr;
    EXPECT_EQ(DosQueryProcAddr(module, 0, "CDTable", &proc), uint32_t(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(DosQueryProcAddr(module, 1, nullptr, &proc), uint32_t(ERROR_INVALID_ORDINAL));
    // Test modules stay outside the loader's reference counting: DosFreeModule does not know the
    // handle, and HostTestDropModule is what ends one.
    EXPECT_EQ(DosFreeModule(module), uint32_t(ERROR_INVALID_HANDLE));
    char name[64];
    EXPECT_EQ(DosQueryModuleName(module, sizeof name, name), uint32_t(ERROR_INVALID_HANDLE));
    uint32_t real = 0;
    ASSERT_EQ(load(kBare, &real), 0u);
    EXPECT_EQ(HostTestAddResource(&real, 9, 5000, bytes, 1), uint32_t(ERROR_INVALID_HANDLE))
        << "only test modules take resources";
    EXPECT_EQ(DosFreeModule(real), 0u);

    EXPECT_EQ(HostTestDropModule(module), 0u);
    EXPECT_EQ(DosQueryResourceSize(module, 9, 5000, &size), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(HostTestDropModule(module), uint32_t(ERROR_INVALID_HANDLE));
}

// A module made in memory: one exact copy, read like a loaded module's
// resource, freed by DosFreeModule (once, and not while handed out), and
// out of reach of the test calls.
TEST_F(ModuleTest, ResourceModulesAreFreedByDosFreeModule) {
    const uint8_t bytes[] = {7, 8, 9};
    uint32_t module = 0;
    ASSERT_EQ(HostCreateResourceModule(9, 5000, bytes, sizeof bytes, &module), 0u);
    ASSERT_NE(module, 0u);
    // Unlike a test module, a module made by HostCreateResourceModule is owned through
    // DosFreeModule, and it appears in the module counter until it is freed.
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MODULE), modules_ + 1);
    uint32_t size = 0;
    ASSERT_EQ(DosQueryResourceSize(module, 9, 5000, &size), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(DosQueryResourceSize(module, 9, 5001, &size), uint32_t(ERROR_RESOURCE_NOT_FOUND));
    void *p = nullptr;
    ASSERT_EQ(DosGetResource(module, 9, 5000, &p), 0u);
    EXPECT_NE(p, static_cast<const void *>(bytes)) << "a copy";
    EXPECT_EQ(std::memcmp(p, bytes, sizeof bytes), 0);
    HostProc proc = nullptr;
    EXPECT_EQ(DosQueryProcAddr(module, 1, nullptr, &proc), uint32_t(ERROR_INVALID_ORDINAL));
    char name[64];
    EXPECT_EQ(DosQueryModuleName(module, sizeof name, name), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(HostTestAddResource(&module, 9, 5001, bytes, 1), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(HostTestDropModule(module), uint32_t(ERROR_INVALID_HANDLE));
    // The refused free changes nothing: p can still be read, and the same call succeeds once the
    // resource is back.
    EXPECT_EQ(DosFreeModule(module), uint32_t(ERROR_ACCESS_DENIED)) << "handed out";
    EXPECT_EQ(std::memcmp(p, bytes, sizeof bytes), 0) << "still readable";
    EXPECT_EQ(DosFreeResource(p), 0u);
    EXPECT_EQ(DosFreeModule(module), 0u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MODULE), modules_);
    EXPECT_EQ(DosQueryResourceSize(module, 9, 5000, &size), uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(DosFreeModule(module), uint32_t(ERROR_INVALID_HANDLE)) << "freed once";

    uint32_t empty = 0;
    ASSERT_EQ(HostCreateResourceModule(9, 5000, nullptr, 0, &empty), 0u);
    ASSERT_EQ(DosQueryResourceSize(empty, 9, 5000, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(empty, module) << "handles are not reused";
    EXPECT_EQ(DosFreeModule(empty), 0u);
    // Null bytes are accepted only with size 0, as just above; a null pointer with size 1 is
    // refused, and so is a null place for the handle.
    EXPECT_EQ(HostCreateResourceModule(9, 5000, nullptr, 1, &empty),
              uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(HostCreateResourceModule(9, 5000, bytes, 1, nullptr),
              uint32_t(ERROR_INVALID_PARAMETER));
    HostTestFailCall("HostCreateResourceModule", 1, 8, 0);
    // Cleared first because it still holds the freed handle; only then does the zero check below
    // show that the failed call stored nothing.
    empty = 0;
    EXPECT_EQ(HostCreateResourceModule(9, 5000, bytes, 1, &empty), 8u);
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MODULE), modules_);
}

// The loader holds its lock while a module's constructors run, and a
// constructor may call the host.  A module call made meanwhile on another
// thread must not hold the module table while it waits for the loader, or
// the two wait for each other.  Each case runs in a child process that a
// timer kills if it hangs.
TEST_F(ModuleTest, ModuleCallsWhileAConstructorCallsTheHost) {
    // Loaded in the parent before any child is started, so every child finds the handle already
    // valid and its own call does not have to load the answer module.
    uint32_t answer = 0;
    ASSERT_EQ(load(kAnswer, &answer), 0u);
    struct Case {
        const char *what;
        uint32_t (*run)(uint32_t answer);
    } cases[] = {
        {"DosQueryModuleHandle",
         [](uint32_t) {
             uint32_t m = 0;
             return DosQueryModuleHandle(kAnswer.c_str(), &m);
         }},
        {"DosQueryProcAddr by name",
         [](uint32_t a) {
             HostProc p = nullptr;
             return DosQueryProcAddr(a, 0, "TestModuleAnswer", &p);
         }},
        {"DosQueryProcAddr by ordinal",
         [](uint32_t a) {
             HostProc p = nullptr;
             return DosQueryProcAddr(a, 1, nullptr, &p);
         }},
        {"DosGetResource",
         [](uint32_t a) {
             void *p = nullptr;
             const uint32_t rc = DosGetResource(a, 300, 1, &p);
             // On success the resource goes back at once, and a failure to free it counts as a
             // failure of the case.
             return rc ? rc : DosFreeResource(p);
         }},
    };
    for (const Case &c : cases) {
        const pid_t pid = vorntest::spawn([&] {
            alarm(60); // a hang ends the child; the case takes milliseconds
            // One pipe for each direction: the constructor reports on fromModule and waits on
            // toModule.
            int fromModule[2], toModule[2];
            if (pipe(fromModule) != 0 || pipe(toModule) != 0)
                return 2;
            // The constructor gets its two ends as text, the descriptor it writes to first and the
            // one it reads from second.
            const std::string fds =
                std::to_string(fromModule[1]) + "," + std::to_string(toModule[0]);
            // Set before the loader thread starts, because the constructor runs during the load
            // and changing the environment is not safe while another thread may read it.
            setenv("VORNTEST_LOADING_FDS", fds.c_str(), 1);
            // loaded starts as 1, a failure, so the child cannot report success unless
            // DosLoadModule has stored a 0.
            uint32_t calling = 0, loaded = 1;
            std::thread loader(
                [&] { loaded = DosLoadModule(nullptr, 0, CALLING_MODULE, &calling); });
            char byte = 0;
            // The constructor runs inside the loader now; it calls the host
            // once this thread's call is waiting (or done).
            if (read(fromModule[0], &byte, 1) != 1 || write(toModule[1], "g", 1) != 1)
                _exit(3); // not a return: the loader thread is still running
            // The call under test, made while the other thread is still inside DosLoadModule. If
            // the two block each other, this line does not return, the "d" below is not sent, and
            // the alarm ends the child.
            const uint32_t rc = c.run(answer);
            if (write(toModule[1], "d", 1) != 1)
                _exit(4);
            // The join has to come before loaded and calling are read, since the other thread
            // writes both.
            loader.join();
            // The conditions short-circuit, so the module is freed only after a load that
            // succeeded, and a failed free also makes the child exit with 1.
            return rc == 0 && loaded == 0 && DosFreeModule(calling) == 0 ? 0 : 1;
        });
        const int end = vorntest::reap(pid);
        EXPECT_EQ(end, 0) << c.what << ": " << vorntest::describeEnd(end) << " (signal 14: hung)";
    }
    EXPECT_EQ(DosFreeModule(answer), 0u);
}

// Every loader and resource call asks the fault table first and, when it is
// made to fail, hands nothing out.
TEST_F(ModuleTest, InjectedFailuresHaveNoEffect) {
    uint32_t module = 0;
    ASSERT_EQ(load(kAnswer, &module), 0u);
    // Held through all the cases so that the two freeing calls get valid arguments: had the fault
    // not been injected, they would succeed and the counts checked below would drop.
    void *held = nullptr;
    ASSERT_EQ(DosGetResource(module, 300, 1, &held), 0u);
    // The call strings must be the exact function names, because each one both arms the fault and
    // is compared with the name reported back.
    struct Case {
        const char *call;
        uint32_t (*run)(uint32_t module, void *held);
    } cases[] = {
        {"DosLoadModule",
         [](uint32_t, void *) {
             uint32_t m = 0;
             return DosLoadModule(nullptr, 0, kAnswer.c_str(), &m);
         }},
        {"DosQueryModuleHandle",
         [](uint32_t, void *) {
             uint32_t m = 0;
             return DosQueryModuleHandle(kAnswer.c_str(), &m);
         }},
        {"DosQueryProcAddr",
         [](uint32_t m, void *) {
             HostProc p;
             return DosQueryProcAddr(m, 1, nullptr, &p);
         }},
        {"DosQueryModuleName",
         [](uint32_t m, void *) {
             char b[256];
             return DosQueryModuleName(m, sizeof b, b);
         }},
        {"DosQueryResourceSize",
         [](uint32_t m, void *) {
             uint32_t s;
             return DosQueryResourceSize(m, 300, 1, &s);
         }},
        {"DosGetResource",
         [](uint32_t m, void *) {
             void *p;
             return DosGetResource(m, 300, 1, &p);
         }},
        {"DosFreeResource", [](uint32_t, void *h) { return DosFreeResource(h); }},
        {"DosFreeModule", [](uint32_t m, void *) { return DosFreeModule(m); }},
    };
    for (const Case &c : cases) {
        // Starts each case from a clean fault table, so that the injected count is 1 for every
        // case instead of adding up.
        HostTestReset();
        HostTestFailCall(c.call, 1, 8, 0);
        EXPECT_EQ(c.run(module, held), 8u) << c.call;
        EXPECT_EQ(HostTestInjected(), 1u) << c.call;
        char name[64];
        HostTestLastInjected(name, sizeof name);
        EXPECT_STREQ(name, c.call);
        // The one above the baseline is the module and the resource the test itself holds, so a
        // failed call has neither handed out nor taken back anything.
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_MODULE), modules_ + 1) << c.call;
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_RESOURCE), resources_ + 1) << c.call;
    }
    // The last case armed DosFreeModule, which is needed for real two lines below, so the faults
    // are cleared first.
    HostTestReset();
    EXPECT_EQ(DosFreeResource(held), 0u);
    EXPECT_EQ(DosFreeModule(module), 0u);
}

} // namespace
