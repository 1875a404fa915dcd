// The scan for the first position where two texts stop agreeing, on the C
// library's bounded primitives so that long equal stretches go at their speed.
//
// strncmp stops at the first difference or a common NUL and reads no further,
// so a chunk that compares equal either holds no NUL (move on) or ends both
// texts at the same place.  A chunk that compares unequal holds the stop; it
// is narrowed by halves, then byte by byte.
#include "internal/text_internal.h"

#include <cstring>

namespace text {

size_t firstStop(const unsigned char *a, const unsigned char *b, size_t limit) {
    size_t i = 0;
    // Short texts and early differences: no library calls at all.
    for (; i < limit && i < 16; ++i)
        if (a[i] != b[i] || a[i] == 0)
            return i;
    const char *ca = reinterpret_cast<const char *>(a);
    const char *cb = reinterpret_cast<const char *>(b);
    size_t chunk = 64;
    while (i < limit) {
        size_t n = limit - i < chunk ? limit - i : chunk;
        if (std::strncmp(ca + i, cb + i, n) == 0) {
            if (const void *nul = std::memchr(ca + i, 0, n))
                return size_t(static_cast<const char *>(nul) - ca);
            i += n;
            if (chunk < 4096)
                chunk *= 2;
            continue;
        }
        // The stop lies within [i, i + n).  An equal first half holds no
        // common NUL (the whole would have compared equal), so skip it.
        while (n > 32) {
            const size_t half = n / 2;
            if (std::strncmp(ca + i, cb + i, half) == 0) {
                i += half;
                n -= half;
            } else {
                n = half;
            }
        }
        while (a[i] == b[i] && a[i] != 0)
            ++i;
        return i;
    }
    return limit;
}

} // namespace text
