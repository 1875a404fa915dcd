// SPDX-License-Identifier: MIT
// HostCheckProfile: a profile file read as PrfOpenProfile reads it, and a
// report of what it holds and what is wrong with it.
//
// The verdict comes from the store's own reader (replayLog), so that the
// check and the store cannot disagree about what a valid file is.  The file
// is opened read-only and read under the shared lock that readers take; the
// check, like every open, never cuts a torn tail or writes a header: only a
// write does.
#include <vorncd/host_profile.h>

#include "format.h"
#include "host_internal.h"
#include "log.h"
#include "store.h"
#include "sys/syscalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace host::profile;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            host::sys::close(fd);
    }
};

// The version field of the file's header.
uint32_t headerVersion(int fd, uint64_t size) {
    unsigned char h[kHeaderFixed];
    if (size < kHeaderFixed || host::sys::pread(fd, h, kHeaderFixed, 0) != ssize_t(kHeaderFixed))
        return 0;
    return le::load16(h + 8);
}

uint32_t checkFile(const std::string &path, HostProfileCheck &report) {
    // A compaction may rename a new file over the path between the open and
    // the lock: then the file at the path is read instead, once that
    // compaction is over (lockOpened).
    // Anything but a regular file is refused before it is opened, as the
    // store refuses it (a device's open may do something of its own).
    for (;;) {
        struct stat fs;
        if (host::sys::stat(path.c_str(), &fs) == 0 && !S_ISREG(fs.st_mode))
            return ERROR_ACCESS_DENIED;
        Fd f;
        f.fd = host::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (f.fd < 0)
            return host::fromErrno(errno);
        if (host::sys::fstat(f.fd, &fs) != 0)
            return host::fromErrno(errno);
        if (!S_ISREG(fs.st_mode))
            return ERROR_ACCESS_DENIED;
        const Opened opened = lockOpened(f.fd, path, F_RDLCK, fs);
        if (opened == Opened::kError)
            return host::fromErrno(errno);
        if (opened == Opened::kReplaced)
            continue;

        HostProfileCheck r{};
        r.fileSize = uint64_t(fs.st_size);
        // What the store refuses before it reads (plainFile): a file whose
        // size reads 0 while it has bytes has no profile's header.
        if (const uint32_t kind = plainFile(f.fd, fs)) {
            if (kind != ERROR_PROFILE_CORRUPT)
                return kind;
            r.verdict = kind;
            r.problem = HOST_PROFILE_BAD_HEADER;
            report = r;
            return NO_ERROR;
        }
        if (r.fileSize > kMaxFileSize) {
            r.verdict = ERROR_PROFILE_LIMIT;
            r.problem = HOST_PROFILE_TOO_LARGE;
            r.offset = kMaxFileSize;
            report = r;
            return NO_ERROR;
        }
        Index ix;
        uint64_t end = 0;
        const uint32_t rc = replayLog(f.fd, 0, r.fileSize, ix, end);
        if (rc == ERROR_READ_FAULT)
            return rc;
        r.verdict = rc;
        // The header's own version field, once the reader has passed the
        // header or refused it for naming a later version.
        if (end >= kHeaderSizeV1 || rc == ERROR_PROFILE_VERSION)
            r.version = headerVersion(f.fd, r.fileSize);
        switch (rc) {
        case NO_ERROR: {
            r.problem = HOST_PROFILE_FINE;
            for (const auto &a : ix.apps)
                if (a)
                    ++r.applications;
            r.keys = ix.liveValues;
            // A compaction writes the header of this version; the dead bytes
            // are those of the records after the header the file has.
            r.liveBytes = kHeaderSize + ix.liveBytes;
            {
                const uint64_t kept = (r.version == 1 ? kHeaderSizeV1 : kHeaderSize) + ix.liveBytes;
                r.deadBytes = end > kept ? end - kept : 0;
            }
            r.tornBytes = r.fileSize - end;
            r.offset = end;
            break;
        }
        case ERROR_PROFILE_VERSION:
            r.problem = HOST_PROFILE_NEWER_VERSION;
            break;
        case ERROR_PROFILE_CORRUPT:
            r.problem = end == 0 ? HOST_PROFILE_BAD_HEADER : HOST_PROFILE_DAMAGED_RECORD;
            r.offset = end;
            break;
        default:
            return rc;
        }
        report = r;
        return NO_ERROR;
    }
}

} // namespace

extern "C" uint32_t HostCheckProfile(const char *path, HostProfileCheck *report, uint32_t length) {
    uint32_t rc = host::fault("HostCheckProfile");
    if (!rc)
        rc = host::guard([&]() -> uint32_t {
            if (!path || !report || length < sizeof(HostProfileCheck))
                return ERROR_INVALID_PARAMETER;
            std::string unixPath;
            if (uint32_t trc = host::translatePath(path, unixPath))
                return trc;
            return checkFile(unixPath, *report);
        });
    return rc;
}
