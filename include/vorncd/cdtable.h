/* SPDX-License-Identifier: MIT */
/*
 * The interface of the module libvorncd.so: CDTable, the one procedure it
 * exports, and the drive table resource that CDTable reads.
 *
 * CDTable merges the drive table that a module carries (resource type
 * VORNCD_DRIVE_TABLE_TYPE, identifier VORNCD_DRIVE_TABLE_ID) into the drive
 * profile "\VORNCD.INI" in a directory.  The module is loaded through the
 * host, never linked: load it with DosLoadModule, take CDTable by its ordinal
 * (or by name), and pass it the handle of the module whose table is to be
 * installed, which may be libvorncd.so itself (the built-in table):
 *
 *     uint32_t vorncd = 0;
 *     HostProc proc = NULL;
 *     if (DosLoadModule(NULL, 0, path_of_libvorncd_so, &vorncd) == NO_ERROR &&
 *         DosQueryProcAddr(vorncd, CDTABLE_ORDINAL, NULL, &proc) == NO_ERROR) {
 *         uint32_t rc = ((CDTableProc)proc)("C:\\DRIVES", vorncd);
 *         ...
 *     }
 *     DosFreeModule(vorncd);
 *
 * The installed module's path is VORNCD_MODULE of the CMake package (or the
 * location of its target vorncd::module) and the `module` variable of the
 * pkg-config file.
 */
#ifndef VORNCD_CDTABLE_H
#define VORNCD_CDTABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CDTable(directory, module): `directory` names the folder of the profile
 * (at most 248 bytes, so that "\VORNCD.INI" and the terminator fit in 260);
 * `module` is the handle of the module carrying the table.  Answers
 * CDTABLE_OK on success and also when there was nothing to do (the module
 * carries no table, the profile could not be opened); CDTABLE_FAILED when the
 * directory is too long, the table is malformed, a working buffer or the
 * anchor could not be had, or a profile write failed. */
typedef uint32_t (*CDTableProc)(const char *directory, uint32_t module);

#define CDTABLE_NAME "CDTable" /* its export name */
#define CDTABLE_ORDINAL 1u     /* its ordinal in libvorncd.so's ordinal table */

#define CDTABLE_OK 0u
#define CDTABLE_FAILED 99u

/* The resource a drive table travels in (docs/drive-table.md). */
#define VORNCD_DRIVE_TABLE_TYPE 9u
#define VORNCD_DRIVE_TABLE_ID 5000u

#ifdef __cplusplus
}
#endif

#endif
