/* SPDX-License-Identifier: MIT */
// Forked children of the multi-process profile tests: a body run in a child
// whose exit status is its answer, the status read back, and whole reads and
// writes on the pipes between them.  Children report through pipes and exit
// codes; they never use the test framework.
#pragma once

#include <vorncd/host.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace forked {

inline pid_t spawn(const std::function<int()> &body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// The child's exit status, or -signal when a signal ended it.
inline int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

inline bool writeAll(int fd, const void *p, size_t n) { return ::write(fd, p, n) == ssize_t(n); }
inline bool readAll(int fd, void *p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, static_cast<char *>(p) + got, n - got);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

inline uint32_t openIn(const std::string &path) {
    uint32_t anchor = WinInitialize(0);
    return anchor ? PrfOpenProfile(anchor, path.c_str()) : 0;
}

} // namespace forked
