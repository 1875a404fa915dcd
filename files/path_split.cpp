// SPDX-License-Identifier: MIT
// PathSplit: a path into drive, directory, name and extension.
//
// All work happens in a 260-byte working copy of the path, made with the
// bounded copy, so the path is read no further than its terminator or its
// 259th byte.  Every piece is a run of whole characters of that copy; a field
// receives at most its own size (3 bytes for the drive, 256 for the others).
#include <vorncd/files.h>
#include <vorncd/str.h>

#include <cstring>

namespace {

// A piece into its field: at most 256 bytes, terminated when shorter.
void putPiece(char *field, const char *start, uint32_t length) {
    const uint32_t n = length < PATH_PIECE_SIZE ? length : PATH_PIECE_SIZE;
    StrCopyN(field, start, n);
    if (n < PATH_PIECE_SIZE)
        field[n] = '\0';
}

// The later of two search results, where a null one lies before everything.
const char *later(const char *a, const char *b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return a > b ? a : b;
}

} // namespace

extern "C" void PathSplit(const char *path, char *drive, char *directory, char *name,
                          char *extension) {
    if (!path || !drive || !directory || !name || !extension)
        return;
    char copy[PATH_FIELD_SIZE];
    std::memset(copy, 0, sizeof copy);
    const uint32_t length = StrLength(path);
    StrCopyN(copy, path, length < PATH_FIELD_SIZE - 1 ? length : PATH_FIELD_SIZE - 1);

    const char *rest = copy;
    if (const char *colon = StrFindChar(copy, ':')) {
        rest = StrNextChar(colon);
        const uint32_t offset = uint32_t(rest - copy);
        StrCopyN(drive, copy, offset < 3 ? offset : 3);
    }

    const char *separator = later(StrFindLastChar(rest, '\\'), StrFindLastChar(rest, '/'));
    const char *dot = StrFindLastChar(rest, '.');
    const char *end = rest + StrLength(rest);

    const char *nameEnd = end;
    if (dot && (!separator || dot > separator)) {
        putPiece(extension, dot, uint32_t(end - dot));
        nameEnd = dot;
    }
    const char *nameStart = rest;
    if (separator) {
        putPiece(directory, rest, uint32_t(separator - rest) + 1);
        nameStart = StrNextChar(separator);
    }
    putPiece(name, nameStart, nameEnd > nameStart ? uint32_t(nameEnd - nameStart) : 0);
}
