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
 */
#ifndef VORNCD_HOST_PROFILE_H
#define VORNCD_HOST_PROFILE_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

/* Opens the profile at host path `path`, creating an empty one when the file
 * does not exist; 0 on failure.  `anchor` is a live anchor of WinInitialize.
 * A handle belongs to the process that opened it (not shared across fork). */
HOST_API uint32_t PrfOpenProfile(uint32_t anchor, const char *path);
/* fsyncs what the handle wrote and releases the handle, also when it answers
 * 0: then what was written may not be on the disk. */
HOST_API uint32_t PrfCloseProfile(uint32_t profile);

/* Stores `length` bytes under (app, key), replacing any earlier value.  With
 * `data` NULL the key is deleted; with `key` NULL too, the whole application. */
HOST_API uint32_t PrfWriteProfileData(uint32_t profile, const char *app, const char *key,
                                      const void *data, uint32_t length);
/* Copies the value into `buffer`, at most *length bytes, and sets *length to
 * the count placed.  With `app` NULL the buffer receives the application
 * names, with `key` NULL the application's keys: each name NUL-terminated, the
 * list ended by an empty name, in the order the names were first stored.
 * A buffer too small for the whole answer, or nothing stored under the names,
 * answers 0 (ERROR_BUFFER_OVERFLOW, ERROR_PROFILE_NO_ENTRY), places nothing
 * and sets *length to 0. */
HOST_API uint32_t PrfQueryProfileData(uint32_t profile, const char *app, const char *key,
                                      void *buffer, uint32_t *length);
/* The size of what PrfQueryProfileData would place, with the same NULLs. */
HOST_API uint32_t PrfQueryProfileSize(uint32_t profile, const char *app, const char *key,
                                      uint32_t *length);

HOST_END_DECLS

#endif
