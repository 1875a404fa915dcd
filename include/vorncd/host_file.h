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

/* Fills `buffer` (`length` bytes) with the FileStatus of the file or
 * directory at host path `path`, for `level` FIL_STANDARD.  Answers 0;
 * ERROR_INVALID_LEVEL (124) for another level; ERROR_INVALID_PARAMETER (87)
 * for a null path or buffer; ERROR_BUFFER_OVERFLOW (111) when `length` is
 * below 24 (nothing is written); ERROR_FILE_NOT_FOUND (2) when nothing is
 * there, its directories missing or not; ERROR_INVALID_DRIVE (15) for a
 * drive that is not mapped; or the code of the failed stat. */
HOST_API uint32_t DosQueryPathInfo(const char *path, uint32_t level, void *buffer, uint32_t length);

/* Standard handles 0, 1 and 2 are open from the start; DosOpen hands out
 * handles above them.  See docs/files.md for every flag, mode and code. */

/* Opens or creates the file at host path `path`.  `openFlags` is an
 * OPEN_ACTION_* pair, `openMode` one access, one sharing value and any of
 * the OPEN_FLAGS_* bits.  `size` is the size of a created or replaced file
 * (non-zero needs write access), `attributes` those of a created file
 * (FILE_READONLY is kept, the others are accepted).  `extended` must be
 * NULL.  *file and *action (which may be NULL) are set on success only.
 * Answers 0 or: ERROR_FILE_NOT_FOUND (2) no such file and the open does not
 * create; ERROR_PATH_NOT_FOUND (3) a directory of the path is missing;
 * ERROR_TOO_MANY_OPEN_FILES (4) no descriptor left; ERROR_ACCESS_DENIED (5)
 * a directory, pipe or socket, or the permissions refuse it;
 * ERROR_INVALID_DRIVE (15) a drive that is not mapped;
 * ERROR_SHARING_VIOLATION (32) a held handle's sharing refuses this open, or
 * this open's sharing a held handle; ERROR_NOT_SUPPORTED (50) extended
 * attributes given, or the file system refuses the sharing locks;
 * ERROR_INVALID_PARAMETER (87) bad flags, mode or attributes, a null path or
 * handle pointer; ERROR_OPEN_FAILED (110) the name exists and the open was
 * create-only; ERROR_DISK_FULL (112) `size` beyond the process's file-size
 * limit or no space for it; ERROR_LINK_LOOP (2001) a loop of symbolic
 * links; ERROR_FILENAME_EXCED_RANGE (206) a name too long; or the code of
 * another failed system call. */
HOST_API uint32_t DosOpen(const char *path, uint32_t *file, uint32_t *action, uint32_t size,
                          uint32_t attributes, uint32_t openFlags, uint32_t openMode,
                          void *extended);
/* Closes a handle of DosOpen.  Answers 0; ERROR_INVALID_HANDLE (6) for a
 * handle that is not open and for the standard handles 0 to 2, which stay
 * the process's; or the code of a failed close(2) (the handle is released
 * all the same). */
HOST_API uint32_t DosClose(uint32_t file);
/* Reads up to `length` bytes into `buffer` and sets *read (unless NULL) to
 * the count read, also on failure (what was done).  A regular file is read until `length`
 * or its end; a terminal or pipe gives what one read brings.  Answers 0;
 * ERROR_INVALID_HANDLE (6) for a handle that is not open;
 * ERROR_ACCESS_DENIED (5) for a handle opened without read access;
 * ERROR_INVALID_PARAMETER (87) for a null buffer with a length;
 * ERROR_READ_FAULT (30) when the read fails. */
HOST_API uint32_t DosRead(uint32_t file, void *buffer, uint32_t length, uint32_t *read);
/* Writes `length` bytes of `buffer` and sets *written (unless NULL) to the
 * count written, also on failure.  Answers 0; ERROR_INVALID_HANDLE (6) for a handle that is
 * not open; ERROR_ACCESS_DENIED (5) for a handle opened without write
 * access; ERROR_INVALID_PARAMETER (87) for a null buffer with a length; ERROR_DISK_FULL (112) when
 * the disk is full or the process's file-size limit is reached (what fits below it is written); or
 * the code of the failed write (ERROR_WRITE_FAULT for an I/O error). */
HOST_API uint32_t DosWrite(uint32_t file, const void *buffer, uint32_t length, uint32_t *written);
/* Removes the file at host path `path`.  A handle that shares writing keeps
 * working on the removed file.  Answers 0; ERROR_SHARING_VIOLATION (32) when
 * a host handle holds the file denying writes; ERROR_ACCESS_DENIED (5) for a
 * directory or when the permissions refuse it; ERROR_FILE_NOT_FOUND (2) and
 * ERROR_PATH_NOT_FOUND (3) as for DosOpen; ERROR_INVALID_DRIVE (15);
 * ERROR_INVALID_PARAMETER (87) for a null path; or the code of the failed
 * unlink(2). */
HOST_API uint32_t DosDelete(const char *path);

/* The current drive (1 = A:, 3 = C:, always 3 here) and, when `driveMap` is
 * not NULL, the map of existing drives (bit 0 for A:: C: and the mapped
 * drives).  Answers 0, or ERROR_INVALID_PARAMETER (87) for a null `drive`. */
HOST_API uint32_t DosQueryCurrentDisk(uint32_t *drive, uint32_t *driveMap);
/* The current directory of `drive` (0 = current drive), without drive and
 * leading separator, '\' as separator, NUL-terminated and cut to *length;
 * *length is set to the bytes needed including the NUL.  Answers 0;
 * ERROR_BUFFER_OVERFLOW (111) when the answer was cut;
 * ERROR_INVALID_DRIVE (15) for a drive that is neither C: nor mapped;
 * ERROR_INVALID_PARAMETER (87) for a null `length`, or a null buffer with a
 * non-zero *length; or the code of the failed getcwd(3). */
HOST_API uint32_t DosQueryCurrentDir(uint32_t drive, char *buffer, uint32_t *length);

/* The Unix path for host path `path`, NUL-terminated, in `buffer` of
 * `length` bytes.  Existing components are matched as the file calls match
 * them; missing ones, directories as well as the last component, are taken
 * as written (the call does not look for them).  Answers 0;
 * ERROR_BUFFER_OVERFLOW (111) when the path and its NUL do not fit (nothing
 * is written); ERROR_INVALID_DRIVE (15) for a drive that is not mapped;
 * ERROR_INVALID_PARAMETER (87) for a null path or buffer or a zero length;
 * or the code of the failed getcwd(3) for a relative path. */
HOST_API uint32_t HostTranslatePath(const char *path, char *buffer, uint32_t length);

HOST_END_DECLS

#endif
