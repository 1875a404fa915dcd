// SPDX-License-Identifier: MIT
// Forked children and their ends; see process.h.
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vorntest {

// Forks children and folds their ends into one int. The child leaves through _exit, so the exit
// handlers and static destructors copied from the parent do not run in it. reap retries on EINTR
// and hands the status to endOf.
pid_t spawn(const std::function<int()> &body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = kChildThrew;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    return pid;
}

int reap(pid_t pid, rusage *usage) {
    int status = 0;
    while (wait4(pid, &status, 0, usage) < 0)
        if (errno != EINTR)
            return kNotReaped;
    return endOf(status);
}

int endOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -WTERMSIG(waitStatus);
}

std::string describeEnd(int end) {
    // Tested first because kNotReaped is negative too and would otherwise print as signal 1000.
    if (end == kNotReaped)
        return "not reaped";
    if (end >= 0)
        return "exit " + std::to_string(end);
    return "signal " + std::to_string(-end) + " (" + strsignal(-end) + ")";
}

} // namespace vorntest
