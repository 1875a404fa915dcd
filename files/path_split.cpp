// SPDX-License-Identifier: MIT
// PathSplit: a path into drive, directory, name and extension.
//
// The split looks at the path's first 259 bytes at most, and reads it no
// further than its terminator or its 259th byte.  It splits what the bounded
// copy of those bytes under DefaultCpContext gives: under a double-byte
// context a lead byte that is the last byte looked at (its trail left
// behind) stands as a space.  One vector pass over the path finds its length,
// the first ':' and the last '\', '/' and '.' at character starts, and which
// bytes are lead bytes at character starts; every piece is a run of whole
// characters, copied as the bounded copy would copy it (a lead byte cut off
// from its trail by the field's size becomes a space).  A field receives at
// most its own size (3 bytes for the drive, 256 for the others).
#include "text/internal/text_internal.h"
#include "text/internal/vec.h"
#include <vorncd/files.h>
#include <vorncd/str.h>

#include <cstring>

namespace {

struct Split {
    const char *path;
    text::PathMarks marks;
    bool dbcs;

    // Bytes [start, start + length) into a field of `size` bytes: at most
    // `size` of them, a lead byte cut off from its trail as a space (also the
    // last byte looked at), and a terminator when shorter and `terminate`.
    void put(char *field, size_t start, size_t length, size_t size, bool terminate) const {
        size_t n = length < size ? length : size;
        if (n <= 128) {
            // Most pieces are short: copied in a few moves, without a call.
            moveSmall(text::bytes(field), text::bytes(path) + start, n);
        } else {
            // Hidden from the compiler, which would make a move of a length
            // it knows to be at most 256 a string instruction whose start-up
            // costs more than the C library's copy.  The pieces of more than
            // 128 bytes are timed by PathSplit_long and PathSplit932_259bytes
            // in bench/files/files_bench.cpp.
            __asm__("" : "+r"(n));
            std::memcpy(field, path + start, n);
        }
        if (dbcs && n != 0 && marks.isHead(start + n - 1))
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
    Split split;
    split.path = path;
    split.dbcs = DefaultCpContext.dbcs != 0;
    // The ranges met before are looked up rather than derived again.
    static constexpr text::LeadRanges kNone{};
    text::LeadRanges spare;
    const text::LeadRanges *ranges =
        split.dbcs ? text::leadRangesFor(&DefaultCpContext, &spare) : &kNone;
    const size_t length = text::walks().pathMarks(ranges, text::bytes(path), &split.marks);

    const text::PathMarks &m = split.marks;
    size_t rest = 0;
    if (m.colon >= 0) {
        rest = size_t(m.colon) + 1;
        split.put(drive, 0, rest, 3, false);
    }
    // Only what follows the drive counts.
    const bool separator = m.separator > m.colon, dot = m.dot > m.colon;

    size_t nameEnd = length;
    if (dot && (!separator || m.dot > m.separator)) {
        split.put(extension, size_t(m.dot), length - size_t(m.dot), PATH_PIECE_SIZE, true);
        nameEnd = size_t(m.dot);
    }
    size_t nameStart = rest;
    if (separator) {
        split.put(directory, rest, size_t(m.separator) + 1 - rest, PATH_PIECE_SIZE, true);
        nameStart = size_t(m.separator) + 1;
    }
    split.put(name, nameStart, nameEnd > nameStart ? nameEnd - nameStart : 0, PATH_PIECE_SIZE,
              true);
}
