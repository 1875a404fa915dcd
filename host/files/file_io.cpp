// SPDX-License-Identifier: MIT
// Reading and writing through host file handles.  Handles 0, 1 and 2 are the
// process's standard input, output and error; the others come from DosOpen
// and are checked against the access they were opened with.  A write to a
// regular file never passes the process's file-size limit, so SIGXFSZ is
// never raised.
#include "file_table.h"
#include "host_internal.h"
#include "sys/syscalls.h"
#include <vorncd/host_file.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor behind `file` for an operation needing `need`, kept alive
// in `hold` for the call's duration.
uint32_t resolve(uint32_t file, unsigned need, std::shared_ptr<host::OpenFile> &hold, int &fd) {
    if (file <= 2) {
        fd = int(file);
        return NO_ERROR;
    }
    hold = host::findFile(file);
    if (!hold)
        return ERROR_INVALID_HANDLE;
    if (!(hold->access & need))
        return ERROR_ACCESS_DENIED;
    fd = hold->fd;
    return NO_ERROR;
}

} // namespace

uint64_t host::fileSizeLimit() {
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return uint64_t(lim.rlim_cur);
}

extern "C" uint32_t DosWrite(uint32_t file, const void *buffer, uint32_t length,
                             uint32_t *written) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosWrite"))
            return rc;
        if (written)
            *written = 0;
        std::shared_ptr<host::OpenFile> hold;
        int fd = -1;
        if (uint32_t rc = resolve(file, host::SHARE_WRITE, hold, fd))
            return rc;
        if (!buffer && length)
            return ERROR_INVALID_PARAMETER;
        host::openShared(buffer, length);
        // A regular file under a file-size limit is written up to the limit
        // and no further: write(2) past it would raise SIGXFSZ.
        const uint64_t limit = host::fileSizeLimit();
        struct stat st;
        const bool limited =
            limit != UINT64_MAX && host::sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const int flags = limited ? host::sys::fcntl(fd, F_GETFL) : 0;
        const char *p = static_cast<const char *>(buffer);
        uint32_t done = 0;
        while (done < length) {
            size_t chunk = length - done;
            if (limited) {
                off_t at = -1;
                if (flags >= 0 && (flags & O_APPEND))
                    at = host::sys::fstat(fd, &st) == 0 ? st.st_size : -1;
                else
                    at = host::sys::lseek(fd, 0, SEEK_CUR);
                if (at >= 0 && uint64_t(at) >= limit) {
                    if (written)
                        *written = done;
                    return ERROR_DISK_FULL;
                }
                if (at >= 0 && chunk > limit - uint64_t(at))
                    chunk = size_t(limit - uint64_t(at));
            }
            ssize_t n = host::sys::write(fd, p + done, chunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (written)
                    *written = done;
                return errno == EFBIG ? uint32_t(ERROR_DISK_FULL) : host::fromErrno(errno);
            }
            done += uint32_t(n);
        }
        if (written)
            *written = done;
        return NO_ERROR;
    });
}

extern "C" uint32_t DosRead(uint32_t file, void *buffer, uint32_t length, uint32_t *read) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosRead"))
            return rc;
        if (read)
            *read = 0;
        std::shared_ptr<host::OpenFile> hold;
        int fd = -1;
        if (uint32_t rc = resolve(file, host::SHARE_READ, hold, fd))
            return rc;
        if (!buffer && length)
            return ERROR_INVALID_PARAMETER;
        host::openShared(buffer, length);
        // A regular file is read until the length or its end; a terminal or
        // pipe gives what it has, as one read(2) does.
        struct stat st;
        const bool regular = host::sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        char *p = static_cast<char *>(buffer);
        uint32_t done = 0;
        while (done < length) {
            ssize_t n = host::sys::read(fd, p + done, length - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (read)
                    *read = done;
                return errno == EBADF ? uint32_t(ERROR_INVALID_HANDLE) : uint32_t(ERROR_READ_FAULT);
            }
            done += uint32_t(n);
            if (n == 0 || !regular)
                break;
        }
        if (read)
            *read = done;
        return NO_ERROR;
    });
}
