/* SPDX-License-Identifier: MIT */
/*
 * Profiles: durable files of binary values filed by application name and
 * key.  Calls answer non-zero for success, 0 for failure (the reason is kept
 * for WinGetLastError).
 *
 * What the store promises:
 * - a write that answered non-zero is stored and survives the writer being
 *   killed at any moment afterwards; a completed close made it durable;
 * - a write that cannot be stored (disk full, I/O error, a limit) answers 0;
 * - a crash leaves a file that opens, at worst without the one write that was
 *   under way;
 * - processes that write different values into one profile lose neither, and
 *   a query sees what other processes stored;
 * - a file that fails a check is refused by PrfOpenProfile and never
 *   overwritten.
 * The file format and its limits are in docs/profile-format.md.
 *
 * Every call below that takes a lock on the file may also answer
 * ERROR_BUSY (170) when the calling thread bounded its lock waits with
 * HostSetProfileWait and the bound ran out (a write that gave up is not
 * stored).
 */
#ifndef VORNCD_HOST_PROFILE_H
#define VORNCD_HOST_PROFILE_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

/* Opens the profile at host path `path`, creating an empty one when the file
 * does not exist, and answers its handle; 0 on failure.  `anchor` is a live
 * anchor of WinInitialize.  A handle belongs to the process that opened it
 * (not shared across fork).  WinGetLastError after a failure:
 * ERROR_INVALID_PARAMETER (87) for a null path; ERROR_INVALID_HANDLE (6) for
 * an anchor that is not live; ERROR_PROFILE_CORRUPT (2101) and
 * ERROR_PROFILE_VERSION (2104) for a file that fails a check (it is left as
 * it is); ERROR_PROFILE_LIMIT (2102) for a file larger than the format
 * allows; ERROR_ACCESS_DENIED (5) for a directory or other non-regular file,
 * or a file this process may neither read nor write; ERROR_PATH_NOT_FOUND
 * (3) when the file's directory is missing; ERROR_READ_FAULT (30) when the
 * file cannot be read or is cut under the open; and the codes of the path's
 * translation and of the open, the lock and the header's write
 * (ERROR_DISK_FULL, ERROR_WRITE_FAULT, ERROR_LINK_LOOP,
 * ERROR_TOO_MANY_OPEN_FILES, ...). */
HOST_API uint32_t PrfOpenProfile(uint32_t anchor, const char *path);
/* fsyncs what the handle wrote and releases the handle, also when it answers
 * 0: then what was written may not be on the disk.  Answers 1, or 0 with
 * WinGetLastError: ERROR_INVALID_HANDLE (6) for a handle that is not open;
 * ERROR_FILE_NOT_FOUND (2) when the file was removed under the handle with
 * writes not yet made durable; the code of a deferred batch's append that
 * failed; or the code of the failed fsync, directory fsync or close
 * (ERROR_WRITE_FAULT, ERROR_DISK_FULL, ...). */
HOST_API uint32_t PrfCloseProfile(uint32_t profile);

/* The number of PrfCloseProfile calls on the calling thread that answered 0
 * (what they wrote may not be durable), and in *code, unless NULL, the reason
 * of the latest of them (0 when there was none).  For a caller that hands a
 * profile to code that does not look at the close's answer, as CDTable does
 * by its rule: the count before and after the call tells whether every close
 * in between made its writes durable.  Always succeeds: the answer is the
 * count, not a result code. */
HOST_API uint32_t HostQueryProfileCloseFailures(uint32_t *code);

/* Bounded lock waits.  A profile call waits, for as long as it takes, for a
 * lock on the file that another process holds (a writer's append, a batch, a
 * compaction, or any process that may read the file and holds a shared lock
 * on it).  A thread that cannot wait without a bound -- a command-line tool
 * -- sets one: after `noticeAfterMs` milliseconds of one wait, `notice` is
 * called once with HOST_PROFILE_WAIT_NOTICE, and after `giveUpAfterMs` the
 * call gives up, calls `notice` with HOST_PROFILE_WAIT_GAVE_UP and answers
 * its failure with ERROR_BUSY (a write that gave up is not stored).
 * HOST_WAIT_FOREVER for either means never; a bound of 0 gives up at once
 * on a lock held by another process.  `notice` (NULL for none) gets the
 * file's Unix path (NULL when unknown) and `context`, and runs in the waiting
 * thread, inside the profile call: it may print, not call the profile
 * calls.  The setting belongs to the calling thread and holds for every
 * profile call it makes (also those of a module it calls, such as CDTable)
 * until it is set again; HostSetProfileWait(HOST_WAIT_FOREVER,
 * HOST_WAIT_FOREVER, NULL, NULL) restores the default.  The wait stays in
 * the kernel: the host interrupts it with a timer of the thread's that sends
 * the signal SIGRTMAX - 1, whose handler it installs at the first bounded
 * setting; answers 0, or ERROR_NOT_SUPPORTED when the program has a handler
 * of its own for that signal (the setting is then left as it was). */
#define HOST_WAIT_FOREVER 0xFFFFFFFFu
enum HostProfileWaitEvent { HOST_PROFILE_WAIT_NOTICE = 1, HOST_PROFILE_WAIT_GAVE_UP = 2 };
typedef void (*HostProfileWaitNotice)(uint32_t event, const char *path, void *context);
HOST_API uint32_t HostSetProfileWait(uint32_t noticeAfterMs, uint32_t giveUpAfterMs,
                                     HostProfileWaitNotice notice, void *context);

/* Stores `length` bytes under (app, key), replacing any earlier value.  With
 * `data` NULL the key is deleted; with `key` NULL too, the whole application.
 * Answers 1 when it is stored, or 0 with WinGetLastError:
 * ERROR_INVALID_HANDLE (6) for a handle that is not open;
 * ERROR_INVALID_PARAMETER (87) for a null app, or data with a null key;
 * ERROR_INVALID_NAME (123) for an empty name; ERROR_PROFILE_LIMIT (2102) for
 * a name or value longer than the format allows, or a file that would grow
 * past its limit; ERROR_ACCESS_DENIED (5) for a profile this process may
 * only read; ERROR_READ_FAULT (30) when the file was cut under the handle;
 * ERROR_PROFILE_CORRUPT (2101) when another process left the file damaged;
 * and the codes of the lock, the append and the compaction
 * (ERROR_DISK_FULL, ERROR_WRITE_FAULT, ERROR_LOCK_VIOLATION, ...).  A write
 * that changes nothing answers 1 without touching the file. */
HOST_API uint32_t PrfWriteProfileData(uint32_t profile, const char *app, const char *key,
                                      const void *data, uint32_t length);
/* Copies the value into `buffer`, at most *length bytes, and sets *length to
 * the count placed.  With `app` NULL the buffer receives the application
 * names, with `key` NULL the application's keys: each name NUL-terminated, the
 * list ended by an empty name, in the order the names were first stored.
 * Answers 1, or 0 with WinGetLastError: ERROR_BUFFER_OVERFLOW (111) for a
 * buffer too small for the whole answer and ERROR_PROFILE_NO_ENTRY (2103)
 * when nothing is stored under the names (then nothing is placed and
 * *length is 0); ERROR_INVALID_PARAMETER (87) for a null `length`, or a null
 * buffer with a non-zero *length; ERROR_INVALID_HANDLE (6) for a handle
 * that is not open; ERROR_READ_FAULT (30) when the file was cut under the
 * handle; and the codes of reading what other processes appended
 * (ERROR_PROFILE_CORRUPT, ...). */
HOST_API uint32_t PrfQueryProfileData(uint32_t profile, const char *app, const char *key,
                                      void *buffer, uint32_t *length);
/* The size of what PrfQueryProfileData would place, with the same NULLs, in
 * *length (0 on failure).  Answers 1, or 0 with WinGetLastError:
 * ERROR_PROFILE_NO_ENTRY (2103), ERROR_INVALID_PARAMETER (87) for a null
 * `length`, ERROR_INVALID_HANDLE (6), ERROR_PROFILE_LIMIT (2102) for an
 * answer of 4 GiB or more, ERROR_READ_FAULT (30), and the codes of reading
 * what other processes appended. */
HOST_API uint32_t PrfQueryProfileSize(uint32_t profile, const char *app, const char *key,
                                      uint32_t *length);

/* What HostCheckProfile found in a profile file.  Sizes are in bytes. */
typedef struct HostProfileCheck {
    uint32_t verdict;      /* NO_ERROR: PrfOpenProfile would open the file; otherwise the code
                            * it would refuse it with (ERROR_PROFILE_CORRUPT,
                            * ERROR_PROFILE_VERSION, ERROR_PROFILE_LIMIT) */
    uint32_t problem;      /* HOST_PROFILE_FINE or what is wrong (HOST_PROFILE_BAD_HEADER, ...) */
    uint32_t version;      /* the header's format version; 0 when no header was written yet */
    uint32_t applications; /* live applications (0 for a file refused) */
    uint64_t keys;         /* live keys over all applications */
    uint64_t fileSize;     /* the file's size when it was read */
    uint64_t liveBytes;    /* header and one record per live value: the size after a compaction */
    uint64_t deadBytes;    /* what a compaction would reclaim: the whole records not live */
    uint64_t tornBytes;    /* bytes after the last whole record left by an unfinished append */
    uint64_t offset;       /* where the problem starts: the damaged record (0 for the header) */
} HostProfileCheck;

/* Values of HostProfileCheck.problem. */
enum HostProfileProblem {
    HOST_PROFILE_FINE = 0,           /* a valid profile (a torn tail may follow) */
    HOST_PROFILE_BAD_HEADER = 1,     /* the header is not a profile's */
    HOST_PROFILE_NEWER_VERSION = 2,  /* the header names a later format version */
    HOST_PROFILE_DAMAGED_RECORD = 3, /* the record at `offset` fails a check */
    HOST_PROFILE_TOO_LARGE = 4       /* the file is larger than the format allows */
};

/* Reads the profile file at host path `path` the way PrfOpenProfile would,
 * with the same reader, and fills `report` (`length` bytes: sizeof
 * HostProfileCheck).  Opens the file for reading only, writes nothing and
 * creates nothing: a torn tail is reported, not cut.  It reads under a shared
 * lock, so an append under way in another process is waited for.  Answers 0
 * when the file was read, whatever its verdict; otherwise the reason it could
 * not be read (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED for a directory or a
 * file this process may not read, ERROR_LINK_LOOP, ERROR_READ_FAULT, ...,
 * ERROR_INVALID_PARAMETER for a null argument or a `length` that is too
 * small), and `report` is left alone. */
HOST_API uint32_t HostCheckProfile(const char *path, HostProfileCheck *report, uint32_t length);

/* Compacts the profile now: its live values are written to a new file that
 * replaces it, as the store does by itself when dead records outweigh live
 * ones.  Answers 0, ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED for a profile
 * this process may only read, or the reason the new file could not be
 * written (the profile is then left as it was). */
HOST_API uint32_t HostCompactProfile(uint32_t profile);

/* A batch of writes through one handle: HostBeginProfileBatch takes the
 * profile's write lock and keeps it until HostEndProfileBatch, so that each
 * PrfWriteProfileData in between is one append to the file and no lock call.
 * Every promise of a write still holds: a write that answered non-zero is in
 * the file, other processes see it after the batch (their calls on the
 * profile wait for its end, so keep a batch to a few thousand writes), the
 * size limits and compaction apply.  A write that fails ends the batch: the
 * lock is released, and later writes take it each as outside a batch.
 * Queries through the handle answer from what it holds.  Another handle on
 * the same profile waits like another process, so a thread that holds a
 * batch must not use one.  Closing the handle ends the batch.
 * HostBeginProfileBatch answers 0, ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED
 * for a profile this process may only read, ERROR_LOCK_VIOLATION when the
 * handle holds a batch already, or the reason the file could not be read.
 * HostEndProfileBatch answers 0, the code of the write that ended the batch
 * early, or ERROR_INVALID_PARAMETER when no batch was begun. */
HOST_API uint32_t HostBeginProfileBatch(uint32_t profile);
HOST_API uint32_t HostEndProfileBatch(uint32_t profile);

/* A deferred batch: as HostBeginProfileBatch, except that a write in between
 * answers once the handle holds it (queries through the handle see it) and
 * reaches the file later, together with the others, in one append: at
 * HostEndProfileBatch, at the close, before a compaction, and whenever a
 * mebibyte of records is waiting.  HostEndProfileBatch (or the close) is then
 * the answer for all of them: 0 when they are all in the file, else the
 * reason, and the handle holds again what the file holds.  A process that
 * dies before leaves none of them in the file, or the first ones in order.
 * For a caller whose writes form one step that is done only when it
 * returns; same answers as HostBeginProfileBatch. */
HOST_API uint32_t HostBeginProfileDeferredBatch(uint32_t profile);

HOST_END_DECLS

#endif
