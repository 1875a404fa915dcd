// SPDX-License-Identifier: MIT
// PathSplit: a path into drive, directory, name and extension.
//
// All work happens in a working copy of the path's first 259 bytes at most,
// so the path is read no further than its terminator or its 259th byte.
// The copy is what the bounded copy under DefaultCpContext gives: under a
// double-byte context a lead byte that is the copy's last byte (its trail
// left behind) becomes a space.  One vector pass over the copy finds the
// first ':' and the last '\', '/' and '.' at character starts, and which
// bytes are lead bytes at character starts; every piece is a run of whole
// characters of the copy, copied as the bounded copy would copy it (a lead
// byte cut off from its trail by the field's size becomes a space).  A field
// receives at most its own size (3 bytes for the drive, 256 for the others).
#include "../text/internal/text_internal.h"
#include <vorncd/files.h>
#include <vorncd/str.h>

#include <cstring>

namespace {

struct Copy {
    alignas(64) char bytes[text::kPathCopySize];
    text::PathMarks marks;
    bool dbcs;

    bool isHead(size_t i) const { return dbcs && ((marks.heads[i / 64] >> (i % 64)) & 1); }

    // Bytes [start, start + length) into a field of `size` bytes: at most
    // `size` of them, a lead byte cut off from its trail as a space, and a
    // terminator when shorter and `terminate` is set.
    void put(char *field, size_t start, size_t length, size_t size, bool terminate) const {
        const size_t n = length < size ? length : size;
        std::memcpy(field, bytes + start, n);
        if (n != 0 && isHead(start + n - 1))
            field[n - 1] = ' ';
        if (terminate && n < size)
            field[n] = '\0';
    }
};

} // namespace

extern "C" void PathSplit(const char *path, char *drive, char *directory, char *name,
                          char *extension) {
    if (!path || !drive || !directory || !name || !extension)
        return;
    Copy copy;
    std::memset(copy.bytes, 0, sizeof copy.bytes);
    const size_t length = strnlen(path, PATH_FIELD_SIZE - 1);
    std::memcpy(copy.bytes, path, length);
    copy.dbcs = DefaultCpContext.dbcs != 0;
    const text::LeadRanges ranges = copy.dbcs ? text::leadRangesOf(&DefaultCpContext) : text::LeadRanges{};
    text::walks().pathMarks(&ranges, text::bytes(copy.bytes), length, &copy.marks);
    if (length != 0 && copy.isHead(length - 1))
        copy.bytes[length - 1] = ' '; // no room for its trail

    const text::PathMarks &m = copy.marks;
    size_t rest = 0;
    if (m.colon >= 0) {
        rest = size_t(m.colon) + 1;
        copy.put(drive, 0, rest, 3, false);
    }
    // Only what follows the drive counts.
    const bool separator = m.separator > m.colon, dot = m.dot > m.colon;

    size_t nameEnd = length;
    if (dot && (!separator || m.dot > m.separator)) {
        copy.put(extension, size_t(m.dot), length - size_t(m.dot), PATH_PIECE_SIZE, true);
        nameEnd = size_t(m.dot);
    }
    size_t nameStart = rest;
    if (separator) {
        copy.put(directory, rest, size_t(m.separator) + 1 - rest, PATH_PIECE_SIZE, true);
        nameStart = size_t(m.separator) + 1;
    }
    copy.put(name, nameStart, nameEnd > nameStart ? nameEnd - nameStart : 0, PATH_PIECE_SIZE, true);
}
