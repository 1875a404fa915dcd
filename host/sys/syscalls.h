/* SPDX-License-Identifier: MIT */
// The host's system calls on files, through one table.
//
// Every file system call the host makes (and the mappings it makes) goes
// through host::sys, never to the C library directly, so that the test
// control interface can replace any of them by name (HostTestReplaceSyscall)
// or make the n-th one fail (HostTestFailSyscall).  Each entry is an atomic
// function pointer read with relaxed ordering: when nothing is replaced a call
// costs one indirect call over the system's own.  Each entry has the system
// call's own signature and contract (-1 or a null pointer with errno set);
// `fcntl` always takes its third argument as a pointer, as the C library
// reads it.
//
// A call that makes a descriptor (open, openat, mkostemp, opendir) never
// leaves it on 0, 1 or 2: a process started with a standard stream closed
// would otherwise find its own output written into the host's profile or
// file.  Such a descriptor is moved to 3 or above, close-on-exec, by the
// wrapper below, through the table itself, whatever the entry runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

// X(name, result, (parameters), (arguments)): every call of the table, in
// the order of its entries.
#define HOST_SYSCALLS(X)                                                                           \
    X(open, int, (const char *path, int flags, mode_t mode), (path, flags, mode))                  \
    X(openat, int, (int dir, const char *path, int flags, mode_t mode), (dir, path, flags, mode))  \
    X(close, int, (int fd), (fd))                                                                  \
    X(read, ssize_t, (int fd, void *buf, size_t n), (fd, buf, n))                                  \
    X(pread, ssize_t, (int fd, void *buf, size_t n, off_t at), (fd, buf, n, at))                   \
    X(write, ssize_t, (int fd, const void *buf, size_t n), (fd, buf, n))                           \
    X(pwrite, ssize_t, (int fd, const void *buf, size_t n, off_t at), (fd, buf, n, at))            \
    X(lseek, off_t, (int fd, off_t at, int whence), (fd, at, whence))                              \
    X(fsync, int, (int fd), (fd))                                                                  \
    X(fdatasync, int, (int fd), (fd))                                                              \
    X(ftruncate, int, (int fd, off_t length), (fd, length))                                        \
    X(fallocate, int, (int fd, int mode, off_t at, off_t length), (fd, mode, at, length))          \
    X(fstat, int, (int fd, struct stat *st), (fd, st))                                             \
    X(stat, int, (const char *path, struct stat *st), (path, st))                                  \
    X(lstat, int, (const char *path, struct stat *st), (path, st))                                 \
    X(fstatat, int, (int dir, const char *path, struct stat *st, int flags),                       \
      (dir, path, st, flags))                                                                      \
    X(fchmod, int, (int fd, mode_t mode), (fd, mode))                                              \
    X(rename, int, (const char *from, const char *to), (from, to))                                 \
    X(renameat, int, (int fromDir, const char *from, int toDir, const char *to),                   \
      (fromDir, from, toDir, to))                                                                  \
    X(linkat, int, (int fromDir, const char *from, int toDir, const char *to, int flags),          \
      (fromDir, from, toDir, to, flags))                                                           \
    X(unlink, int, (const char *path), (path))                                                     \
    X(unlinkat, int, (int dir, const char *path, int flags), (dir, path, flags))                   \
    X(mkdir, int, (const char *path, mode_t mode), (path, mode))                                   \
    X(mkostemp, int, (char *pattern, int flags), (pattern, flags))                                 \
    X(readlink, ssize_t, (const char *path, char *buf, size_t n), (path, buf, n))                  \
    X(access, int, (const char *path, int mode), (path, mode))                                     \
    X(realpath, char *, (const char *path, char *resolved), (path, resolved))                      \
    X(opendir, DIR *, (const char *path), (path))                                                  \
    X(fdopendir, DIR *, (int fd), (fd))                                                            \
    X(readdir, struct dirent *, (DIR * dir), (dir))                                                \
    X(closedir, int, (DIR * dir), (dir))                                                           \
    X(getdents64, ssize_t, (int fd, void *buf, size_t n), (fd, buf, n))                            \
    X(fcntl, int, (int fd, int cmd, void *arg), (fd, cmd, arg))                                    \
    X(flock, int, (int fd, int op), (fd, op))                                                      \
    X(mmap, void *, (void *addr, size_t n, int prot, int flags, int fd, off_t at),                 \
      (addr, n, prot, flags, fd, at))

namespace host::sys {

enum Call : unsigned {
#define HOST_SYSCALL_INDEX(name, result, params, args) call_##name,
    HOST_SYSCALLS(HOST_SYSCALL_INDEX)
#undef HOST_SYSCALL_INDEX
        callCount
};

// The table: what each call runs now.
struct Table {
#define HOST_SYSCALL_ENTRY(name, result, params, args) std::atomic<result(*) params> name;
    HOST_SYSCALLS(HOST_SYSCALL_ENTRY)
#undef HOST_SYSCALL_ENTRY
};
extern Table table;

// The descriptor or stream on 0, 1 or 2 moved to 3 or above (F_DUPFD_CLOEXEC,
// then the low one closed); -1 or null with errno set, and the low one
// closed, when no descriptor above 2 is free.
int aboveStandard(int fd) noexcept;
DIR *aboveStandard(DIR *dir) noexcept;

// What a call answers, as its caller gets it: the result itself, but for the
// calls that make a descriptor, whose result is checked by one comparison.
template <Call C, class R> inline R made(R result) noexcept {
    return result;
}
template <> inline int made<call_open>(int fd) noexcept {
    return unsigned(fd) < 3u ? aboveStandard(fd) : fd;
}
template <> inline int made<call_openat>(int fd) noexcept {
    return unsigned(fd) < 3u ? aboveStandard(fd) : fd;
}
template <> inline int made<call_mkostemp>(int fd) noexcept {
    return unsigned(fd) < 3u ? aboveStandard(fd) : fd;
}
template <> inline DIR *made<call_opendir>(DIR *dir) noexcept {
    return dir && unsigned(dirfd(dir)) < 3u ? aboveStandard(dir) : dir;
}

#define HOST_SYSCALL_CALL(name, result, params, args)                                              \
    inline result name params {                                                                    \
        return made<call_##name>(table.name.load(std::memory_order_relaxed) args);                 \
    }
HOST_SYSCALLS(HOST_SYSCALL_CALL)
#undef HOST_SYSCALL_CALL

// open without a mode (no O_CREAT or O_TMPFILE).
inline int open(const char *path, int flags) {
    return open(path, flags, 0);
}

// fcntl with an integer argument or none (F_GETFL, F_SETFL, ...).
inline int fcntl(int fd, int cmd, int arg) {
    return fcntl(fd, cmd, reinterpret_cast<void *>(static_cast<long>(arg)));
}
inline int fcntl(int fd, int cmd) {
    return fcntl(fd, cmd, 0);
}

// Clears every replacement and armed system-call fault (HostTestReset).
void reset() noexcept;

} // namespace host::sys
