// SPDX-License-Identifier: MIT
// File information, the standard handles, and the current drive and
// directory.
#include "host_internal.h"
#include "sys/syscalls.h"
#include <vorncd/host_file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers queries about a file's status, the available drives and the current directory in the
// host's own formats. Each entry point runs inside host::guard and lets host::fault end the call
// early before it checks its arguments. A status query translates the host path, calls stat and
// packs each timestamp, in local time, into two 16-bit words. Both drive queries rely on
// host::mappedDriveRoot, with drive 3 standing for the Unix root.
void packTime(time_t t, uint16_t &date, uint16_t &time) {
    struct tm tm;
    localtime_r(&t, &tm);
    int years = tm.tm_year + 1900 - 1980;
    if (years < 0) {
        date = (1 << 5) | 1; // before 1980: the host's earliest date
        time = 0;
        return;
    }
    // Day in bits 0-4, month in 5-8, years since 1980 from bit 9: 15 March 2024 gives 44*512 +
    // 3*32 + 15 = 22639.
    date = uint16_t((years << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Seconds are halved to fit five bits, so odd ones round down: 13:45:31 is stored as 13:45:30.
    time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

} // namespace

extern "C" uint32_t DosQueryPathInfo(const char *path, uint32_t level, void *buffer,
                                     uint32_t length) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryPathInfo"))
            return rc;
        if (level != FIL_STANDARD)
            return ERROR_INVALID_LEVEL;
        if (!buffer)
            return ERROR_INVALID_PARAMETER;
        if (length < sizeof(FileStatus))
            return ERROR_BUFFER_OVERFLOW;
        std::string unixPath;
        bool missing = false;
        if (uint32_t rc = host::translatePath(path, unixPath, &missing))
            return rc;
        if (missing)
            return host::fromErrno(ENOENT); // the translation looked already
        struct stat st;
        if (host::sys::stat(unixPath.c_str(), &st) != 0)
            return host::fromErrno(errno);
        FileStatus fs{};
        packTime(st.st_ctime, fs.creationDate, fs.creationTime);
        packTime(st.st_atime, fs.accessDate, fs.accessTime);
        packTime(st.st_mtime, fs.writeDate, fs.writeTime);
        // Sizes beyond 32 bits are clamped, not wrapped: a 5 GiB file reports 0xFFFFFFFF.
        fs.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
        // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks are
        // 4096 bytes.
        uint64_t allocated = uint64_t(st.st_blocks) * 512;
        fs.allocated = allocated > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(allocated);
        fs.attributes = S_ISDIR(st.st_mode) ? FILE_DIRECTORY : FILE_NORMAL;
        // Read-only means that no class has a write bit: 0444 qualifies, 0644 does not.
        if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
            fs.attributes |= FILE_READONLY;
        std::memcpy(buffer, &fs, sizeof fs);
        return NO_ERROR;
    });
}

extern "C" uint32_t DosQueryCurrentDisk(uint32_t *drive, uint32_t *driveMap) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryCurrentDisk"))
            return rc;
        if (!drive)
            return ERROR_INVALID_PARAMETER;
        *drive = 3; // the process's directory is always on C:, the Unix root
        if (driveMap) {
            // Bit 0 is A:, so C: is bit 2; with D: mapped too, the map is 12.
            uint32_t map = 1u << 2;
            for (char letter = 'A'; letter <= 'Z'; ++letter)
                if (host::mappedDriveRoot(letter))
                    map |= 1u << (letter - 'A');
            *driveMap = map;
        }
        return NO_ERROR;
    });
}

extern "C" uint32_t DosQueryCurrentDir(uint32_t drive, char *buffer, uint32_t *length) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryCurrentDir"))
            return rc;
        // A null buffer is accepted with a length of zero, which asks only for the size needed.
        if (!length || (!buffer && *length))
            return ERROR_INVALID_PARAMETER;
        std::string dir;
        if (drive == 0 || drive == 3) {
            std::unique_ptr<char, void (*)(void *)> cwd(getcwd(nullptr, 0),
                                                        std::free); // any length
            if (!cwd)
                return host::fromErrno(errno);
            const char *c = cwd.get();
            dir = c[0] == '/' ? c + 1 : c; // without the leading separator
        } else if (drive > 26) {
            return ERROR_INVALID_DRIVE;
        } else {
            if (!host::mappedDriveRoot(char('A' + drive - 1)))
                return ERROR_INVALID_DRIVE;
            // A mapped drive's current directory is its root.
        }
        for (char &c : dir)
            if (c == '/')
                c = '\\';
        const uint32_t needed = uint32_t(dir.size() + 1);
        if (buffer && *length > 0) {
            // A short buffer gets a terminated prefix: with length 5, "home".
            const uint32_t n = needed <= *length ? needed - 1 : *length - 1;
            std::memcpy(buffer, dir.data(), n);
            buffer[n] = '\0';
        }
        // Saved first, because the next line overwrites the caller's length.
        const uint32_t capacity = *length;
        *length = needed;
        return needed <= capacity ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
    });
}
