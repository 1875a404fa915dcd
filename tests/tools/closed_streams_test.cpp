// SPDX-License-Identifier: MIT
// Every command of the vorncd tool started with standard input, output or
// error closed: what it prints must never reach the profile, which the
// closed descriptor's number would otherwise name.  Each run is compared with
// the same command run with the three streams open: the same exit status,
// the same text on the streams that are open, and the same profile bytes
// (the fixture's own after a command that writes nothing).
#include "run_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vorntest::describe;
using vorntest::readFile;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolOptions;
using vorntest::ToolRun;
using vorntest::writeFile;

namespace {

// "{D}" stands for the fixture's directory, "{P}" for its profile, "{F}"
// for a file of value bytes.
struct Case {
    std::vector<std::string> args;
    int status;         // with the streams open
    bool writes;        // whether the command changes the profile
    bool input = false; // standard input is an export (else /dev/null)
};

const Case kCases[] = {
    {{"show", "{D}"}, 0, false},
    {{"show", "{P}", "--json"}, 0, false},
    {{"lookup", "{P}", "TOSHIBA", "CD-ROM DRIVE:XM"}, 1, false},
    {{"table"}, 0, false},
    {{"check", "{P}"}, 0, false},
    {{"check", "{P}", "--json"}, 0, false},
    {{"get", "{P}", "A", "k"}, 0, false},
    {{"get", "{P}", "A", "k", "--hex"}, 0, false},
    {{"get", "{P}", "NOAPP", "k"}, 1, false},
    {{"list", "{P}"}, 0, false},
    {{"list", "{P}", "A", "--json"}, 0, false},
    {{"list", "{P}", "NOAPP"}, 1, false},
    {{"export", "{P}"}, 0, false},
    {{"diff", "{D}"}, 1, false},
    {{"diff", "{D}", "--json"}, 1, false},
    {{"install", "{D}"}, 0, true},
    {{"set", "{P}", "A", "k", "new"}, 0, true},
    {{"set", "{P}", "C", "f", "--from", "{F}"}, 0, true},
    {{"delete", "{P}", "A", "k"}, 0, true},
    {{"delete", "{P}", "B"}, 0, true},
    {{"delete", "{P}", "NOAPP"}, 1, false},
    {{"import", "{P}"}, 0, true, true},
    {{"import", "{P}"}, 1, false}, // an empty export is refused
    {{"compact", "{P}"}, 0, true},
};

std::vector<std::string> expand(const std::vector<std::string> &args, const TempDir &dir) {
    std::vector<std::string> out;
    for (const std::string &a : args)
        out.push_back(a == "{D}"   ? dir.path()
                      : a == "{P}" ? dir.file("VORNCD.INI")
                      : a == "{F}" ? dir.file("value")
                                   : a);
    return out;
}

TEST(ToolClosedStreams, OutputNeverLandsInTheProfile) {
    TempDir dir;
    const std::string p = dir.file("VORNCD.INI");
    // Two applications and a value written twice, so that compact has dead
    // bytes to drop.
    for (const std::vector<std::string> &set : {std::vector<std::string>{"set", p, "A", "k", "v"},
                                                {"set", p, "A", "k", "v2"},
                                                {"set", p, "B", "x", "y"}})
        ASSERT_EQ(runTool(set).status, 0);
    const std::string fixture = readFile(p);
    writeFile(dir.file("value"), "from a file");
    writeFile(dir.file("export"), "#vorncd-export 1\n[\"N\"]\n\"n\" = \"new\"\n");

    // The run and the profile bytes after it, from the fixture.
    struct Outcome {
        ToolRun run;
        std::string bytes;
    };
    const auto runOnFixture = [&](const std::vector<std::string> &args, const ToolOptions &o) {
        writeFile(p, fixture);
        Outcome out{runTool(args, o), {}};
        out.bytes = readFile(p);
        return out;
    };
    for (const Case &c : kCases) {
        const std::vector<std::string> args = expand(c.args, dir);
        ToolOptions open;
        if (c.input)
            open.stdinPath = dir.file("export");
        const Outcome reference = runOnFixture(args, open);
        SCOPED_TRACE(args[0] + ": " + describe(reference.run));
        ASSERT_EQ(reference.run.status, c.status);
        ASSERT_EQ(reference.bytes != fixture, c.writes);

        for (int fd = 0; fd < 3; ++fd) {
            SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
            // Without a standard input the tool reads nothing, as it does
            // from /dev/null.
            ToolOptions closed = open;
            if (fd == 0)
                closed.stdinPath.clear();
            const Outcome expected =
                closed.stdinPath == open.stdinPath ? reference : runOnFixture(args, closed);
            closed.closed = {fd};
            const Outcome got = runOnFixture(args, closed);
            EXPECT_EQ(got.bytes, expected.bytes) << describe(got.run);
            EXPECT_EQ(got.run.status, expected.run.status) << describe(got.run);
            if (fd != 1) {
                EXPECT_EQ(got.run.out, expected.run.out);
            }
            if (fd != 2) {
                EXPECT_EQ(got.run.err, expected.run.err);
            }
        }
    }
}

} // namespace
