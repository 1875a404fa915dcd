// SPDX-License-Identifier: MIT
// Opening, closing and deleting files by host path.
//
// An open tries the path as written first and looks components up only on a
// miss, so that the common case costs one lookup of the name, as a bare
// open(2) does.  A new file is made as an unnamed file in its directory,
// given its sharing locks, and only then linked under its name (which fails
// if the name exists): no other open can reach it before its sharing holds,
// and of two creators of one name exactly one links it.  File systems without
// unnamed files get a plain O_CREAT|O_EXCL instead, where another open could
// slip in between the create and the locks (the creator then gets 32).
#include "file_table.h"
#include "host_internal.h"
#include "sys/syscalls.h"
#include <vorncd/host_file.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using host::SHARE_READ;
using host::SHARE_WRITE;

enum ExistsAction { FAIL_IF_EXISTS = 0, OPEN_IF_EXISTS = 1, REPLACE_IF_EXISTS = 2 };

struct Request {
    unsigned existsAction;
    bool createIfNew;
    unsigned access; // SHARE_READ | SHARE_WRITE
    unsigned deny;
    int extraFlags; // O_DSYNC for write-through
    mode_t mode;    // for a new file
    uint32_t size;  // of a new or replaced file
};

struct Opened {
    uint32_t rc = NO_ERROR;
    int fd = -1;
    uint32_t action = 0;
    bool created = false;
};

constexpr uint32_t kModeKnown = 0x0007 | 0x0070 | OPEN_FLAGS_NOINHERIT | 0x0700 |
                                OPEN_FLAGS_NO_CACHE | OPEN_FLAGS_FAIL_ON_ERROR |
                                OPEN_FLAGS_WRITE_THROUGH;
constexpr uint32_t kAttributesKnown = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

uint32_t parseRequest(uint32_t size, uint32_t attributes, uint32_t openFlags, uint32_t openMode,
                      Request &r) {
    if (openFlags & ~0xFFu)
        return ERROR_INVALID_PARAMETER;
    r.existsAction = openFlags & 0x0F;
    const unsigned newAction = (openFlags >> 4) & 0x0F;
    if (r.existsAction > REPLACE_IF_EXISTS || newAction > 1)
        return ERROR_INVALID_PARAMETER;
    r.createIfNew = newAction == 1;
    if (r.existsAction == FAIL_IF_EXISTS && !r.createIfNew)
        return ERROR_INVALID_PARAMETER;
    if (openMode & ~kModeKnown)
        return ERROR_INVALID_PARAMETER;
    switch (openMode & 0x07) {
    case OPEN_ACCESS_READONLY:
        r.access = SHARE_READ;
        break;
    case OPEN_ACCESS_WRITEONLY:
        r.access = SHARE_WRITE;
        break;
    case OPEN_ACCESS_READWRITE:
        r.access = SHARE_READ | SHARE_WRITE;
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    switch (openMode & 0x70) {
    case OPEN_SHARE_DENYREADWRITE:
        r.deny = SHARE_READ | SHARE_WRITE;
        break;
    case OPEN_SHARE_DENYWRITE:
        r.deny = SHARE_WRITE;
        break;
    case OPEN_SHARE_DENYREAD:
        r.deny = SHARE_READ;
        break;
    case OPEN_SHARE_DENYNONE:
        r.deny = 0;
        break;
    default:
        return ERROR_INVALID_PARAMETER; // no compatibility mode
    }
    if (attributes & ~kAttributesKnown)
        return ERROR_INVALID_PARAMETER;
    // Replacing and sizing write the file, so they need write access.
    if (!(r.access & SHARE_WRITE) && (r.existsAction == REPLACE_IF_EXISTS || size != 0))
        return ERROR_INVALID_PARAMETER;
    r.extraFlags = (openMode & OPEN_FLAGS_WRITE_THROUGH) ? O_DSYNC : 0;
    r.mode = (attributes & FILE_READONLY) ? 0444 : 0666;
    r.size = size;
    return NO_ERROR;
}

int accessFlags(unsigned access) {
    if (access == (SHARE_READ | SHARE_WRITE))
        return O_RDWR;
    return access == SHARE_WRITE ? O_WRONLY : O_RDONLY;
}

// The code for a name that open(2) did not find: 2 when its directory
// exists, 3 when the directory does not.
uint32_t missing(int err, const std::string &path) {
    if (err == ENOTDIR)
        return ERROR_PATH_NOT_FOUND;
    if (err != ENOENT)
        return host::fromErrno(err);
    struct stat st;
    const std::string dir = host::unixParent(path);
    if (host::sys::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Past the process's file-size limit ftruncate(2) would raise SIGXFSZ, so a
// size beyond it is refused here, before the call.
uint32_t setSize(int fd, uint32_t size) {
    if (size > host::fileSizeLimit())
        return ERROR_DISK_FULL;
    if (host::sys::ftruncate(fd, off_t(size)) != 0)
        return errno == EFBIG ? uint32_t(ERROR_DISK_FULL) : host::fromErrno(errno);
    return NO_ERROR;
}

// Takes over `fd`, an existing file just opened: checks its kind, takes its
// sharing locks and, when replacing, cuts it to the new size.
uint32_t adoptExisting(int fd, const Request &r) {
    struct stat st;
    if (host::sys::fstat(fd, &st) != 0)
        return host::fromErrno(errno);
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
        return ERROR_ACCESS_DENIED; // directories, pipes, sockets
    if (S_ISCHR(st.st_mode)) {
        const int fl = host::sys::fcntl(fd, F_GETFL);
        if (fl >= 0)
            host::sys::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    if (uint32_t rc = host::takeShareLocks(fd, r.access, r.deny, false))
        return rc;
    // Cut only now: a handle that denies writing has kept us out above.
    if (r.existsAction == REPLACE_IF_EXISTS && S_ISREG(st.st_mode))
        return setSize(fd, r.size);
    return NO_ERROR;
}

// Closes a descriptor that took some of its sharing locks and then failed:
// they go first, in case a forked child holds a copy of it.
void closeRefused(int fd) {
    host::releaseShareLocks(fd);
    host::sys::close(fd);
}

bool cannotLinkUnnamed(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == EPERM || err == EXDEV;
}

// Links the unnamed file `fd` under `path`.  By descriptor (AT_EMPTY_PATH)
// when the process may, which saves a lookup through /proc; else through its
// /proc/self/fd entry.  Which of the two works is learnt once per process.
bool linkUnnamed(int fd, const std::string &path, int &err) {
    static std::atomic<int> byDescriptor{-1}; // -1 not known yet, 0 no, 1 yes
    if (byDescriptor.load(std::memory_order_relaxed) != 0) {
        if (host::sys::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
            byDescriptor.store(1, std::memory_order_relaxed);
            return true;
        }
        err = errno;
        if (err != ENOENT && err != EPERM && err != EINVAL)
            return false; // EEXIST and the like: the answer for the name
        // Without the privilege the call says ENOENT (or EPERM); the
        // /proc way below tells whether the name's directory is the cause.
        byDescriptor.store(0, std::memory_order_relaxed);
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (host::sys::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    err = errno;
    if (err == ENOENT && host::sys::access("/proc/self/fd", X_OK) != 0)
        err = EPERM; // no /proc: no way to name the unnamed file
    return false;
}

// Creates `path`, which must not exist, with the sharing of `r` in place
// before the name appears.  110 when the name exists.
uint32_t createNew(const std::string &path, const Request &r, int &fdOut) {
    struct stat st;
    if (host::sys::lstat(path.c_str(), &st) == 0)
        return ERROR_OPEN_FAILED; // the name exists: one lookup answers
    if (errno != ENOENT)
        return errno == ENOTDIR ? uint32_t(ERROR_PATH_NOT_FOUND) : host::fromErrno(errno);

    const std::string dir = host::unixParent(path);
    int fd = host::sys::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | r.extraFlags, r.mode);
    if (fd >= 0) {
        uint32_t rc = host::takeShareLocks(fd, r.access, r.deny, true);
        if (rc == NO_ERROR && r.size)
            rc = setSize(fd, r.size);
        if (rc) {
            host::sys::close(fd);
            return rc;
        }
        int err = 0;
        if (linkUnnamed(fd, path, err)) {
            fdOut = fd;
            return NO_ERROR;
        }
        host::sys::close(fd);
        if (err == EEXIST)
            return ERROR_OPEN_FAILED;
        if (!cannotLinkUnnamed(err))
            return err == ENOENT ? uint32_t(ERROR_PATH_NOT_FOUND) : host::fromErrno(err);
    } else if (errno == ENOENT || errno == ENOTDIR) {
        return ERROR_PATH_NOT_FOUND;
    } else if (!cannotLinkUnnamed(errno)) {
        return host::fromErrno(errno);
    }

    // A file system without unnamed files (or no way to link one).
    fd = host::sys::open(
        path.c_str(),
        O_CREAT | O_EXCL | accessFlags(r.access) | O_NOCTTY | O_CLOEXEC | r.extraFlags, r.mode);
    if (fd < 0) {
        if (errno == EEXIST)
            return ERROR_OPEN_FAILED;
        return errno == ENOENT ? uint32_t(ERROR_PATH_NOT_FOUND) : host::fromErrno(errno);
    }
    uint32_t rc = host::takeShareLocks(fd, r.access, r.deny, false);
    if (rc == NO_ERROR && r.size)
        rc = setSize(fd, r.size);
    if (rc) {
        // With 32 another handle holds the new file; otherwise it is ours
        // alone and goes again.
        if (rc != ERROR_SHARING_VIOLATION)
            host::sys::unlink(path.c_str());
        closeRefused(fd);
        return rc;
    }
    fdOut = fd;
    return NO_ERROR;
}

// Whether `path` is a symbolic link whose target does not exist.
bool dangling(const std::string &path) {
    struct stat st;
    return host::sys::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
           host::sys::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Opened openUnix(const std::string &path, const Request &r) {
    Opened o;
    // A name that appears and vanishes between our steps sends us round
    // again; a few rounds are plenty for anything but a pathological race.
    for (int round = 0; round < 16; ++round) {
        if (r.existsAction != FAIL_IF_EXISTS) {
            int fd = host::sys::open(path.c_str(), accessFlags(r.access) | O_NOCTTY | O_CLOEXEC |
                                                       O_NONBLOCK | r.extraFlags);
            if (fd >= 0) {
                o.rc = adoptExisting(fd, r);
                if (o.rc) {
                    closeRefused(fd);
                    return o;
                }
                o.fd = fd;
                o.action = r.existsAction == REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
                return o;
            }
            if (errno != ENOENT || !r.createIfNew) {
                o.rc = missing(errno, path);
                return o;
            }
        }
        int fd = -1;
        o.rc = createNew(path, r, fd);
        if (o.rc == NO_ERROR) {
            o.fd = fd;
            o.action = FILE_CREATED;
            o.created = true;
            return o;
        }
        if (o.rc != ERROR_OPEN_FAILED || r.existsAction == FAIL_IF_EXISTS)
            return o;
        // The name exists, yet opening it found no file: a symbolic link to
        // nothing, which no file is created through (its target is whatever
        // whoever planted the link chose), or a file removed meanwhile.
        if (dangling(path)) {
            o.rc = ERROR_LINK_DANGLING;
            return o;
        }
    }
    o.rc = ERROR_OPEN_FAILED;
    return o;
}

} // namespace

extern "C" uint32_t DosOpen(const char *path, uint32_t *file, uint32_t *action, uint32_t size,
                            uint32_t attributes, uint32_t openFlags, uint32_t openMode,
                            void *extended) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosOpen"))
            return rc;
        if (!path || !file)
            return ERROR_INVALID_PARAMETER;
        if (extended)
            return ERROR_NOT_SUPPORTED; // no extended attributes on this host
        Request r;
        if (uint32_t rc = parseRequest(size, attributes, openFlags, openMode, r))
            return rc;

        // A new name with letters could be another spelling of an existing
        // one, so a create looks it up first; everything else tries the path
        // as written and looks up only when that misses.
        const bool asWritten = !(r.createIfNew && host::lastComponentHasLetter(path));
        std::string unixPath;
        if (uint32_t rc =
                asWritten ? host::spellPath(path, unixPath) : host::translatePath(path, unixPath))
            return rc;
        Opened o = openUnix(unixPath, r);
        if (asWritten && (o.rc == ERROR_FILE_NOT_FOUND || o.rc == ERROR_PATH_NOT_FOUND)) {
            std::string found;
            if (host::translatePath(path, found) == NO_ERROR && found != unixPath)
                o = openUnix(found, r);
        }
        if (o.rc)
            return o.rc;

        auto entry = std::make_shared<host::OpenFile>();
        entry->fd = o.fd;
        entry->access = r.access;
        entry->deny = r.deny;
        const uint32_t h = host::addFile(std::move(entry));
        if (h == 0)
            return ERROR_TOO_MANY_OPEN_FILES;
        host::countOut(HOST_KIND_FILE);
        *file = h;
        if (action)
            *action = o.action;
        return NO_ERROR;
    });
}

extern "C" uint32_t DosClose(uint32_t file) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosClose"))
            return rc;
        if (file <= 2)
            return ERROR_INVALID_HANDLE; // the standard handles stay the process's
        std::shared_ptr<host::OpenFile> entry = host::takeFile(file);
        if (!entry)
            return ERROR_INVALID_HANDLE;
        host::countBack(HOST_KIND_FILE);
        // The sharing ends now, even while a call still runs on the handle
        // and whatever forked children hold a copy of the descriptor.
        host::releaseShareLocks(entry->fd);
        // The last user closes here and reports what close(2) says; a call
        // still running on the handle closes it when it ends.
        if (entry.use_count() == 1) {
            const int fd = entry->fd;
            entry->fd = -1;
            if (host::sys::close(fd) != 0 && errno != EINTR)
                return host::fromErrno(errno);
        }
        return NO_ERROR;
    });
}

extern "C" uint32_t DosDelete(const char *path) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosDelete"))
            return rc;
        if (!path)
            return ERROR_INVALID_PARAMETER;
        std::string unixPath;
        if (uint32_t rc = host::translatePath(path, unixPath))
            return rc;
        const uint32_t rc = host::unlinkUnlessDenied(unixPath);
        if (rc == ERROR_FILE_NOT_FOUND)
            return missing(ENOENT, unixPath);
        return rc;
    });
}
