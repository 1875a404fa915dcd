/* SPDX-License-Identifier: MIT */
/*
 * File names: splitting a path into its pieces, and creating a new file under
 * the first free numbered name of a directory.
 *
 * The four special characters of a path (':' after a drive, '\' and '/' as
 * separators, '.' before an extension) are found with the code-page-aware
 * searches through DefaultCpContext, so the second byte of a double-byte
 * character is never taken for one of them.
 */
#ifndef VORNCD_FILES_H
#define VORNCD_FILES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the fixed fields: a whole path with its terminator, a piece. */
#define PATH_FIELD_SIZE 260u
#define PATH_PIECE_SIZE 256u

/* Splits `path` (of which only the first 259 bytes are looked at) into
 *   drive      up to 3 bytes: through the first ':', or the first three
 *              bytes when that ':' is further in; never terminated;
 *   directory  through the last separator;
 *   name       after the last separator up to the extension's '.';
 *   extension  from the last '.' after the last separator to the end.
 * Directory, name and extension receive at most 256 bytes each and a
 * terminator when the piece is shorter.  A missing piece leaves its field
 * untouched, except the name, which is always written (perhaps empty), so
 * callers clear the fields first and give the drive field 4 bytes.  With any
 * pointer null nothing is done.  Under a double-byte DefaultCpContext a
 * character cut by the 259-byte bound, or by a field's size, leaves its lead
 * byte as a space, as the bounded copy (StrCopyN) writes it.  The fields
 * must not overlap the path or one another. */
void PathSplit(const char *path, char *drive, char *directory, char *name, char *extension);

/* Creates a new empty file under the first free name 00000000.001,
 * 00000000.002, ... 00000999.999 in the directory `path` names, opened for
 * reading and writing with all sharing denied, and hands back its handle in
 * *file and its full path in `path`.  *length is the capacity of `path` on
 * entry and the full path's length (terminator not counted) on success; when
 * that exceeds the capacity, `path` holds the path cut, without terminator.
 * Results: 0 created; 1 refused before any name was tried (a null argument,
 * a buffer that cannot hold what must be written, a path or prefix too long,
 * a drive that is not one letter; docs/files.md lists them); otherwise the
 * code of the DosOpen that ended the search (ERROR_PATH_NOT_FOUND,
 * ERROR_ACCESS_DENIED, ...; any code of DosOpen but 110 ends it), 110 when
 * every name is taken.  The answers of DosQueryCurrentDisk and
 * DosQueryCurrentDir, asked for a path without a drive or directory, are not
 * examined.  A separator appended to `path` stays there whatever the
 * result. */
uint32_t FileCreateUnique(char *path, uint32_t *length, uint32_t *file);

#ifdef __cplusplus
}
#endif

#endif
