// SPDX-License-Identifier: MIT
// The lock-holding child; see lock_holder.h.
#include "lock_holder.h"

#include "process.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace vorntest {

// The constructor forks a child that takes the chosen lock, and two pipes join the two processes.
// The child sends one byte over held when its attempt is over, and the parent blocks until it
// arrives. Closing the parent's end of go then lets the child exit, which drops the lock.
LockHolder::LockHolder(const std::string &path, Kind kind) {
    int held[2], go[2];
    if (pipe2(held, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = spawn([&] {
        close(held[0]);
        // The child's own copy of this end would keep its read below from ever seeing end of file.
        close(go[1]);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0;
        if (ok && kind == kFlock) {
            ok = flock(fd, LOCK_EX) == 0;
        } else if (ok) {
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = off_t(1) << 62; // the profile's lock range
            ok = fcntl(fd, F_OFD_SETLK, &fl) == 0;
        }
        const char answer = ok ? 'y' : 'n';
        if (write(held[1], &answer, 1) != 1 || !ok)
            return 1;
        char c;
        while (read(go[0], &c, 1) < 0) {
        }
        return 0;
    });
    // With this end still open here, a child that died without answering would leave the read
    // below blocked.
    close(held[1]);
    close(go[0]);
    go_ = go[1];
    char answer = 'n';
    const bool heard = read(held[0], &answer, 1) == 1;
    close(held[0]);
    if (!heard || answer != 'y')
        throw std::runtime_error("the child could not take the lock on " + path);
}

void LockHolder::release() {
    if (go_ >= 0) {
        close(go_);
        go_ = -1;
    }
}

LockHolder::~LockHolder() {
    release();
    if (pid_ > 0)
        reap(pid_);
}

} // namespace vorntest
