// SPDX-License-Identifier: MIT
// Sharing between host opens of one file, kept in open-file-description locks.
//
// Four markers say what the handles of a file do: "reads", "writes", "denies
// reading", "denies writing".  A handle holds a lock on the marker of each
// thing it does.  Locks of the reserved region start at kBase, far above any
// offset a 32-bit caller can lock or seek to, so they never meet a caller's
// own byte-range locks:
//   kBase + i             marker i for handles that can read: a shared lock,
//                         which needs a readable descriptor
//   kBase + 4 + i*kSpan   marker i for write-only handles: an exclusive lock
//   + [0, kSpan)          on a byte of their own, picked at random (an
//                         exclusive lock needs a writable descriptor)
// An open conflicts with a held handle when its access meets the handle's
// denial or its denial meets the handle's access, so it tests the "denies"
// markers of what it does and the "does" markers of what it denies.  A test is
// an F_OFD_GETLK for an exclusive lock over a marker's bytes, which finds any
// lock of another description there; neighbouring markers go in one call.
//
// The gate that makes an open's test and taking one step is an exclusive
// flock(2) on the new description, which every descriptor may take whatever
// its access; on Linux it is independent of the byte-range locks.
#include "file_table.h"
#include "host_internal.h"
#include "sys/syscalls.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// Above 2^62, where the profile store's locks end (profile/store.cpp).
constexpr off_t kBase = off_t(0x7FFFFFF000000000ll);
constexpr off_t kSpan = off_t(1) << 32;
// Bit i of a mask stands for marker i.
constexpr unsigned READS = 1, WRITES = 2, DENIES_READ = 4, DENIES_WRITE = 8;

off_t sharedByte(unsigned i) {
    return kBase + off_t(i);
}
off_t ownRange(unsigned i) {
    return kBase + 4 + off_t(i) * kSpan;
}

uint32_t lockFailure(int err) {
    // A file system without open-file-description locks cannot keep sharing.
    if (err == EINVAL || err == ENOLCK || err == EOPNOTSUPP)
        return ERROR_NOT_SUPPORTED;
    return fromErrno(err);
}

int lockCall(int fd, int cmd, short type, off_t start, off_t len, struct flock *out = nullptr) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    fl.l_pid = 0; // required for open-file-description locks
    int rc;
    do
        rc = host::sys::fcntl(fd, cmd, &fl);
    while (rc != 0 && errno == EINTR);
    if (out)
        *out = fl;
    return rc;
}

// Calls `each(first, count)` for every run of set bits of `mask`; stops at
// the first non-zero answer and gives it back.
template <class F> uint32_t forRuns(unsigned mask, F &&each) {
    for (unsigned i = 0; i < 4;) {
        if (!(mask & (1u << i))) {
            ++i;
            continue;
        }
        unsigned j = i;
        while (j < 4 && (mask & (1u << j)))
            ++j;
        if (uint32_t rc = each(i, j - i))
            return rc;
        i = j;
    }
    return NO_ERROR;
}

uint32_t heldIn(int fd, off_t start, off_t len) {
    struct flock fl;
    if (lockCall(fd, F_OFD_GETLK, F_WRLCK, start, len, &fl) != 0)
        return lockFailure(errno);
    return fl.l_type == F_UNLCK ? uint32_t(NO_ERROR) : uint32_t(ERROR_SHARING_VIOLATION);
}

// 32 when another description holds any marker of `mask`.
uint32_t testHeld(int fd, unsigned mask) {
    return forRuns(mask, [&](unsigned first, unsigned count) -> uint32_t {
        if (uint32_t rc = heldIn(fd, sharedByte(first), off_t(count)))
            return rc;
        return heldIn(fd, ownRange(first), off_t(count) * kSpan);
    });
}

uint64_t nextRandom() {
    static std::atomic<uint64_t> state{0};
    uint64_t x = state.fetch_add(0x9E3779B97F4A7C15ull) ^ (uint64_t(getpid()) << 32) ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Marker i for a write-only descriptor: an exclusive lock on a byte no other
// holder has.
uint32_t takeOwnByte(int fd, unsigned i) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const off_t at = ownRange(i) + off_t(nextRandom() % uint64_t(kSpan));
        if (lockCall(fd, F_OFD_SETLK, F_WRLCK, at, 1) == 0)
            return NO_ERROR;
        if (errno != EAGAIN && errno != EACCES)
            return lockFailure(errno);
    }
    return ERROR_SHARING_VIOLATION; // never, short of 2^32 holders
}

uint32_t takeMarkers(int fd, unsigned mask, bool readable) {
    if (readable)
        return forRuns(mask, [&](unsigned first, unsigned count) -> uint32_t {
            return lockCall(fd, F_OFD_SETLK, F_RDLCK, sharedByte(first), off_t(count)) == 0
                       ? uint32_t(NO_ERROR)
                       : lockFailure(errno);
        });
    for (unsigned i = 0; i < 4; ++i)
        if (mask & (1u << i))
            if (uint32_t rc = takeOwnByte(fd, i))
                return rc;
    return NO_ERROR;
}

struct Gate {
    int fd;
    uint32_t rc = NO_ERROR;
    explicit Gate(int f) : fd(f) {
        int r;
        do
            r = host::sys::flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        if (r != 0)
            rc = lockFailure(errno);
    }
    ~Gate() {
        if (rc == NO_ERROR)
            host::sys::flock(fd, LOCK_UN);
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
};

} // namespace

uint32_t takeShareLocks(int fd, unsigned access, unsigned deny, bool alone) {
    const unsigned own =
        ((access & SHARE_READ) ? READS : 0) | ((access & SHARE_WRITE) ? WRITES : 0) |
        ((deny & SHARE_READ) ? DENIES_READ : 0) | ((deny & SHARE_WRITE) ? DENIES_WRITE : 0);
    const unsigned conflicting =
        ((access & SHARE_READ) ? DENIES_READ : 0) | ((access & SHARE_WRITE) ? DENIES_WRITE : 0) |
        ((deny & SHARE_READ) ? READS : 0) | ((deny & SHARE_WRITE) ? WRITES : 0);
    // Shared bytes are never locked exclusively and own bytes are picked
    // free, so taking fails only for the file system's reasons.
    const bool readable = (access & SHARE_READ) != 0;
    if (alone)
        return takeMarkers(fd, own, readable);
    Gate gate(fd);
    if (gate.rc)
        return gate.rc;
    if (uint32_t rc = testHeld(fd, conflicting))
        return rc;
    return takeMarkers(fd, own, readable);
}

void releaseShareLocks(int fd) {
    // Every marker lies at kBase or above; a caller's own locks lie below.
    lockCall(fd, F_OFD_SETLK, F_UNLCK, kBase, 0);
}

uint32_t unlinkUnlessDenied(const std::string &unixPath) {
    const char *p = unixPath.c_str();
    int fd = host::sys::open(p, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES)
        fd = host::sys::open(p, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return err == ENOTDIR ? uint32_t(ERROR_PATH_NOT_FOUND) : uint32_t(ERROR_FILE_NOT_FOUND);
        // A symbolic link, or a file this process may open in no way: no host
        // handle of ours holds it through this name, so the name just goes.
        return host::sys::unlink(p) == 0 ? uint32_t(NO_ERROR) : fromErrno(errno);
    }
    struct stat st;
    uint32_t rc = NO_ERROR;
    if (host::sys::fstat(fd, &st) != 0) {
        rc = fromErrno(errno);
    } else if (S_ISDIR(st.st_mode)) {
        rc = ERROR_ACCESS_DENIED;
    } else {
        Gate gate(fd);
        rc = gate.rc;
        if (rc == NO_ERROR)
            rc = testHeld(fd, DENIES_WRITE);
        if (rc == NO_ERROR && host::sys::unlink(p) != 0)
            rc = fromErrno(errno);
    }
    host::sys::close(fd);
    return rc;
}

} // namespace host
