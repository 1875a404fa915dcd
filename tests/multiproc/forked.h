/* SPDX-License-Identifier: MIT */
// Forked children of the multi-process profile tests: spawn and reap (from
// the test support library's process.h), whole reads and writes on the pipes between
// parent and child, and a profile opened in a child.  Children report
// through pipes and exit codes; they never use the test framework.
#pragma once

#include "child.h"

#include <vorncd/host.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace forked {

// Children run and reaped by the test support library.
using vorntest::reap;
using vorntest::spawn;

inline bool writeAll(int fd, const void *p, size_t n) {
    return ::write(fd, p, n) == ssize_t(n);
}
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
