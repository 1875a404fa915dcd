/* SPDX-License-Identifier: MIT */
// Running the vorncd tool as a child process and collecting what it says.
#pragma once

#include <string>
#include <vector>

namespace vorntest {

struct ToolRun {
    int status = -1; // how the child ended, as reap gives it (process.h): -signal if killed
    std::string out;
    std::string err;
    long maxRssKiB = -1; // the child's peak resident size (ru_maxrss of wait4)
};

struct ToolOptions {
    std::string cwd;              // empty: the test's own working directory
    int uid = -1;                 // >= 0: the child drops to this user (and group) first
    long fileSizeLimit = -1;      // >= 0: RLIMIT_FSIZE of the child, with SIGXFSZ ignored
    std::string stdoutPath;       // non-empty: the child's standard output goes to this file
    std::string stdinPath;        // non-empty: the child's standard input comes from this file
    std::vector<int> closed;      // descriptors (of 0, 1 and 2) the tool starts without
    int stdinFd = -1;             // >= 0: the child's standard input (a pipe's end, say);
                                  // runTool closes it in the parent once the child has it
    std::vector<std::string> env; // NAME=VALUE settings added to the child's environment
};

// Runs VORNCD_TOOL with `args`; the child's standard input is /dev/null
// unless `stdinPath` or `stdinFd` gives another file.
ToolRun runTool(const std::vector<std::string> &args, const ToolOptions &options = {});

// The run's status, stdout and stderr, for a failure message.
std::string describe(const ToolRun &run);

// Exit status a child gives when it could not become `uid` or start the tool.
constexpr int kCouldNotStart = 125;

} // namespace vorntest
