// SPDX-License-Identifier: MIT
#include "heap_view.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace vorntest {

std::string captureStdout(void (*call)(void *), void *arg) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Room for any report a test makes, so the call never blocks on a full pipe.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    const int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    call(arg);
    dup2(saved, 1);
    close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    return out;
}

} // namespace vorntest
