/* SPDX-License-Identifier: MIT */
/*
 * The host platform's common ground: linkage, result codes and their texts.
 *
 * Every host call returns an unsigned 32-bit result code: 0 is success, any
 * other value names the failure.  The codes live in one table (host/errors.cpp)
 * and follow the classic numbering where one exists.  Handles (modules, files,
 * profiles, anchors) are 32-bit values issued by the host; 0 is never a valid
 * handle except module 0, the main program.
 *
 * Each call's comment names the codes it answers.  Beyond those, any call
 * that asks the test control interface (host_control.h) answers the code a
 * test armed for it, and any call may answer ERROR_NOT_ENOUGH_MEMORY (8)
 * when the host cannot allocate for its own bookkeeping; no call lets a C++
 * exception or a signal reach its caller.  A code a call passes on from a
 * system call is the one that errno maps to: ENOENT 2, ENOTDIR 3, EACCES,
 * EPERM, EROFS, EISDIR 5, EMFILE, ENFILE 4, ENOMEM 8, ENOSPC, EDQUOT 112,
 * EFBIG 2102, ENAMETOOLONG 206, ELOOP 2001, EBADF 6, EAGAIN, EDEADLK 33,
 * EIO 29, EEXIST 110, ETIMEDOUT (a bounded lock wait that gave up) 170,
 * anything else 87.
 */
#ifndef VORNCD_HOST_BASE_H
#define VORNCD_HOST_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HOST_BEGIN_DECLS extern "C" {
#define HOST_END_DECLS }
#else
#define HOST_BEGIN_DECLS
#define HOST_END_DECLS
#endif

#define HOST_API __attribute__((visibility("default")))

HOST_BEGIN_DECLS

enum HostResultCode {
    NO_ERROR = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_OPEN_FAILED = 110,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_DISK_FULL = 112,
    ERROR_INVALID_LEVEL = 124,
    ERROR_INVALID_NAME = 123,
    ERROR_MOD_NOT_FOUND = 126,
    ERROR_PROC_NOT_FOUND = 127,
    ERROR_BUSY = 170,
    ERROR_INVALID_ORDINAL = 182,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_INVALID_PROCID = 303,
    ERROR_INVALID_ADDRESS = 487,
    ERROR_INVALID_MODULETYPE = 191,
    ERROR_RESOURCE_NOT_FOUND = 1812,
    ERROR_NOT_SUPPORTED = 50,
    /* Codes of this host's own, without a classic number. */
    ERROR_LINK_LOOP = 2001,       /* a loop of symbolic links, or too many of them, in a path */
    ERROR_LINK_DANGLING = 2002,   /* a symbolic link to nothing, which no file is created through */
    ERROR_PROFILE_CORRUPT = 2101, /* a profile file failed a check; it was not touched */
    ERROR_PROFILE_LIMIT = 2102,   /* a name, value or file size limit of the profile format */
    ERROR_PROFILE_NO_ENTRY = 2103, /* the profile holds no such application or key */
    ERROR_PROFILE_VERSION = 2104,  /* a profile of a format version this host does not read */
    ERROR_SHARED_WINDOW = 2201,    /* the shared-memory window could not be reserved */
    ERROR_INJECTED = 9999          /* default code of a failure injected by the test interface */
};

/* The code's symbolic name ("ERROR_SHARING_VIOLATION"), or "unknown" for a
 * code that is not in the table.  The text is static; never null. */
HOST_API const char *HostResultName(uint32_t code);
/* One sentence saying what the code means, for people; a sentence that says
 * the code is unknown for one that is not in the table.  The text is static;
 * never null. */
HOST_API const char *HostResultText(uint32_t code);

HOST_END_DECLS

#endif
