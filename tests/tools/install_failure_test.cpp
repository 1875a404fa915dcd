// SPDX-License-Identifier: MIT
// vorncd install reports as failures what CDTable cannot: a profile whose
// close could not make it durable (a failed fsync, injected into the tool's
// own host through the system-call table by a preloaded library), and
// directory operands that would send it to the drive's root (an empty one,
// as an unset variable leaves it, and a bare drive).
#include "run_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using vorntest::describe;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolOptions;
using vorntest::ToolRun;

namespace {

// The tool with `fault` ("CALL:NTH:ERRNO") armed in its host before main.
ToolOptions withFault(const std::string &fault) {
    ToolOptions o;
    o.env = {"LD_PRELOAD=" FAIL_SYSCALL_PRELOAD, "VORNTEST_FAIL_SYSCALL=" + fault};
    // Under AddressSanitizer the preloaded library comes before its runtime.
    const char *asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                    ":verify_asan_link_order=0");
    return o;
}

// The first fsync of the run is the one of CDTable's close, of a profile it
// created and of one it merged into: either way the install is exit 2 with
// the host's reason, and a second install, with nothing injected, succeeds.
TEST(InstallDurability, AFailedFsyncAtTheCloseIsAFailure) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "merge" : "create");
        TempDir dir;
        // A merge that changes a model (one that changes nothing appends
        // nothing, and its close has nothing to make durable).
        if (existing) {
            ASSERT_EQ(runTool({"install", dir.path()}).status, 0);
            ASSERT_EQ(runTool({"set", dir.path(), "TOSHIBA ", "CD-ROM DRIVE:XM ", "--hex", "0000"})
                          .status,
                      0);
        }
        const ToolRun r = runTool({"install", dir.path()}, withFault("fsync:1:5"));
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_NE(r.err.find("could not be made durable"), std::string::npos) << describe(r);
        EXPECT_NE(r.err.find("The data could not be written."), std::string::npos) << describe(r);
        EXPECT_EQ(r.out, "");
        const ToolRun again = runTool({"install", dir.path()});
        EXPECT_EQ(again.status, 0) << describe(again);
    }
}

// An fsync that fails elsewhere (the tool's own reads do none) changes
// nothing: the fault armed at a later use is never reached.
TEST(InstallDurability, NoFailedCloseNoFailure) {
    TempDir dir;
    const ToolRun r = runTool({"install", dir.path()}, withFault("fsync:100:5"));
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out.rfind("created ", 0), 0u) << describe(r);
}

// "" and a bare drive are refused before anything is looked at.  A mapped
// drive shows what a bare one would do: CDTable would install into its
// root, which "D:\" names and which is installed into.  "" for diff, which
// writes nothing, is tried as a user who cannot write at the root all the
// same (ToolFailure.EmptyDirOrBareDriveIsRefused does install's).
TEST(InstallOperand, EmptyAndBareDrivesAreRefused) {
    TempDir dir, cwd;
    ToolOptions mapped;
    mapped.env = {"VORNHOST_DRIVE_D=" + dir.path()};
    mapped.cwd = cwd.path();
    ToolOptions nobody = mapped;
    nobody.uid = 65534;
    struct Case {
        std::vector<std::string> args;
        const ToolOptions *options;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"install", "D:"},
         &mapped,
         1,
         "D: alone names no directory: give D:\\ for the drive's root"},
        {{"diff", ""}, &nobody, 2, "the directory operand is empty"},
        {{"diff", "D:"}, &mapped, 2, "D: alone names no directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " '" + c.args[1] + "'");
        if (c.options->uid >= 0 && geteuid() != 0)
            continue; // cannot become another user
        const ToolRun r = runTool(c.args, *c.options);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << describe(r);
        EXPECT_FALSE(vorntest::fileExists(dir.file("VORNCD.INI")));
        EXPECT_FALSE(vorntest::fileExists(cwd.file("VORNCD.INI")));
    }
    const ToolRun r = runTool({"install", "D:\\"}, mapped);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(vorntest::fileExists(dir.file("VORNCD.INI")));
}

} // namespace
