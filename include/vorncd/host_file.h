/* SPDX-License-Identifier: MIT */
/*
 * Files, drives and directories on host paths.
 *
 * A host path has an optional drive ("C:") and uses '\' or '/' as separator,
 * mixed freely.  Drive C: is the Unix root; a path without a drive is on the
 * current drive, and a relative one starts at the process's current
 * directory.  An existing component is found case-insensitively (ASCII) when
 * no exact match exists; a new name is created as given.  Other drive letters
 * exist only where the VORNHOST_DRIVE_<letter> setting maps them to a Unix
 * directory.
 *
 * Sharing modes are enforced between host opens of one file, in this process
 * and in others: an open whose access conflicts with a held handle's denial,
 * or whose denial conflicts with a held handle's access, fails with 32.
 */
#ifndef VORNCD_HOST_FILE_H
#define VORNCD_HOST_FILE_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

/* Open flags: the low nibble says what to do when the file exists, the high
 * nibble when it does not. */
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000u
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001u
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002u
#define OPEN_ACTION_FAIL_IF_NEW 0x0000u
#define OPEN_ACTION_CREATE_IF_NEW 0x0010u

/* Open mode: access in bits 0-2, sharing in bits 4-6. */
#define OPEN_ACCESS_READONLY 0x0000u
#define OPEN_ACCESS_WRITEONLY 0x0001u
#define OPEN_ACCESS_READWRITE 0x0002u
#define OPEN_SHARE_DENYREADWRITE 0x0010u
#define OPEN_SHARE_DENYWRITE 0x0020u
#define OPEN_SHARE_DENYREAD 0x0030u
#define OPEN_SHARE_DENYNONE 0x0040u
/* Further mode bits that are accepted: handles are never inherited by
 * programs a process starts, write-through makes every write durable before
 * DosWrite returns, the others are accepted and have no effect. */
#define OPEN_FLAGS_NOINHERIT 0x0080u
#define OPEN_FLAGS_NO_CACHE 0x1000u
#define OPEN_FLAGS_FAIL_ON_ERROR 0x2000u
#define OPEN_FLAGS_WRITE_THROUGH 0x4000u

/* What DosOpen did, in its action word. */
#define FILE_EXISTED 1u
#define FILE_CREATED 2u
#define FILE_TRUNCATED 3u

#define FILE_NORMAL 0x0000u
#define FILE_READONLY 0x0001u
#define FILE_HIDDEN 0x0002u
#define FILE_SYSTEM 0x0004u
#define FILE_DIRECTORY 0x0010u
#define FILE_ARCHIVED 0x0020u

#define FIL_STANDARD 1u

/* Level 1 file information, 24 bytes.  Dates pack day (bits 0-4), month
 * (5-8) and years since 1980 (9-15); times pack two-second units (0-4),
 * minutes (5-10) and hours (11-15). */
typedef struct FileStatus {
    uint16_t creationDate, creationTime;
    uint16_t accessDate, accessTime;
    uint16_t writeDate, writeTime;
    uint32_t size;      /* bytes; files of 4 GiB or more report 0xFFFFFFFF */
    uint32_t allocated; /* bytes allocated on disk */
    uint32_t attributes;
} FileStatus;

HOST_API uint32_t DosQueryPathInfo(const char *path, uint32_t level, void *buffer, uint32_t length);

/* Standard handles 0, 1 and 2 are open from the start; DosOpen hands out
 * handles above them.  See docs/files.md for every flag, mode and code.
 *
 * DosOpen: `openFlags` is an OPEN_ACTION_* pair, `openMode` one access, one
 * sharing value and any of the OPEN_FLAGS_* bits.  `size` is the size of a
 * created or replaced file (non-zero needs write access), `attributes` those
 * of a created file (FILE_READONLY is kept, the others are accepted).
 * `extended` must be NULL.  *file and *action are set on success only.
 * Codes: 2 no such file, 3 no such directory, 5 a directory or no permission,
 * 32 sharing violation, 50 extended attributes given, 87 bad flags or mode,
 * 110 the name exists and the open was create-only.
 *
 * DosClose: 6 for a handle that is not open and for the standard handles.
 * DosRead/DosWrite: 6 for a handle that is not open, 5 for a handle opened
 * without that access.
 * DosDelete: 32 when a host handle holds the file denying writes, 5 for a
 * directory, 2/3 as for DosOpen.  A handle that shares writing keeps working
 * on the deleted file. */
HOST_API uint32_t DosOpen(const char *path, uint32_t *file, uint32_t *action, uint32_t size,
                          uint32_t attributes, uint32_t openFlags, uint32_t openMode, void *extended);
HOST_API uint32_t DosClose(uint32_t file);
HOST_API uint32_t DosRead(uint32_t file, void *buffer, uint32_t length, uint32_t *read);
HOST_API uint32_t DosWrite(uint32_t file, const void *buffer, uint32_t length, uint32_t *written);
HOST_API uint32_t DosDelete(const char *path);

/* The current drive (1 = A:, 3 = C:) and the map of existing drives (bit 0
 * for A:). */
HOST_API uint32_t DosQueryCurrentDisk(uint32_t *drive, uint32_t *driveMap);
/* The current directory of `drive` (0 = current drive), without drive and
 * leading separator, '\' as separator, NUL-terminated and cut to *length;
 * *length is set to the bytes needed including the NUL. */
HOST_API uint32_t DosQueryCurrentDir(uint32_t drive, char *buffer, uint32_t *length);

/* The Unix path for host path `path`, NUL-terminated, cut to `length`.  A
 * missing last component is allowed; missing directories before it are not. */
HOST_API uint32_t HostTranslatePath(const char *path, char *buffer, uint32_t length);

HOST_END_DECLS

#endif
