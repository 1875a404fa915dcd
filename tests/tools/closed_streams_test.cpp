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

#include <cerrno>
#include <cstring>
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

// The fixture of the cases: two applications and a value written twice, so
// that compact has dead bytes to drop; a value file and an export.
struct Fixture {
    TempDir dir;
    std::string p = dir.file("VORNCD.INI");
    std::string bytes;
    Fixture() {
        for (const std::vector<std::string> &set :
             {std::vector<std::string>{"set", p, "A", "k", "v"},
              {"set", p, "A", "k", "v2"},
              {"set", p, "B", "x", "y"}})
            EXPECT_EQ(runTool(set).status, 0);
        bytes = readFile(p);
        writeFile(dir.file("value"), "from a file");
        writeFile(dir.file("export"), "#vorncd-export 1\n[\"N\"]\n\"n\" = \"new\"\n");
    }
    ToolOptions options(const Case &c) const {
        ToolOptions o;
        if (c.input)
            o.stdinPath = dir.file("export");
        return o;
    }
};

// The run and the profile bytes after it, from the fixture.
struct Outcome {
    ToolRun run;
    std::string bytes;
};

Outcome runOnFixture(const Fixture &f, const std::vector<std::string> &args, const ToolOptions &o) {
    writeFile(f.p, f.bytes);
    Outcome out{runTool(args, o), {}};
    out.bytes = readFile(f.p);
    return out;
}

TEST(ToolClosedStreams, OutputNeverLandsInTheProfile) {
    Fixture f;
    const TempDir &dir = f.dir;
    const std::string &fixture = f.bytes;
    const auto runOnFixture = [&](const std::vector<std::string> &args, const ToolOptions &o) {
        return ::runOnFixture(f, args, o);
    };
    for (const Case &c : kCases) {
        const std::vector<std::string> args = expand(c.args, dir);
        const ToolOptions open = f.options(c);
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

// Output that cannot be written (a full disk: /dev/full) is a failure of
// its own, exit status 2, whatever the command would have answered: diff's 1
// would say "an install changes something".  A command that prints nothing
// on standard output answers as before.
TEST(ToolFullOutput, EveryCommandWhoseOutputIsLostExitsTwo) {
    Fixture f;
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.push_back({{"--help"}, 0, false});
    cases.push_back({{"help", "set"}, 0, false});
    cases.push_back({{"--version"}, 0, false});
    cases.push_back({{"get", "{P}", "A", "k", "--raw"}, 0, false});
    cases.push_back({{"check", "{F}"}, 1, false}); // not a profile: its verdict is lost
    for (const Case &c : cases) {
        const std::vector<std::string> args = expand(c.args, f.dir);
        const Outcome reference = runOnFixture(f, args, f.options(c));
        SCOPED_TRACE(args[0] + ": " + describe(reference.run));
        ASSERT_EQ(reference.run.status, c.status);
        ToolOptions full = f.options(c);
        full.stdoutPath = "/dev/full";
        const Outcome got = runOnFixture(f, args, full);
        if (reference.run.out.empty()) {
            EXPECT_EQ(got.run.status, reference.run.status) << describe(got.run);
            continue;
        }
        EXPECT_EQ(got.run.status, 2) << describe(got.run);
        // One line, the same for every command.
        EXPECT_EQ(got.run.err, "vorncd: standard output cannot be written: " +
                                   std::string(std::strerror(ENOSPC)) + "\n");
        // What the command did is done all the same.
        EXPECT_EQ(got.bytes, reference.bytes);
    }
}

} // namespace
