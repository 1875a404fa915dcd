// SPDX-License-Identifier: MIT
// The scan for the first position where two texts stop agreeing, on the C
// library's bounded primitives so that long equal stretches go at their speed.
// Only bytes up to each text's NUL are read: words are compared only within
// the stretch that strnlen has found free of NULs in both.
//
// strncmp stops at the first difference or a common NUL and reads no further,
// so a chunk that compares equal either holds no NUL (move on) or ends both
// texts at the same place.  A chunk that compares unequal holds the stop; it
// is narrowed by halves, then byte by byte.
#include "internal/text_internal.h"

#include <cstring>

namespace text {

namespace {

// The first differing byte of two words read from memory.
inline size_t firstDifferingByte(uint64_t x, uint64_t y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return size_t(__builtin_clzll(x ^ y) / 8);
#else
    return size_t(__builtin_ctzll(x ^ y) / 8);
#endif
}

} // namespace

size_t firstStop(const unsigned char *a, const unsigned char *b, size_t limit) {
    if (limit == 0)
        return 0; // nothing is read, not even through a null pointer
    const char *ca = reinterpret_cast<const char *>(a);
    const char *cb = reinterpret_cast<const char *>(b);
    // The first 256 bytes, where most comparisons end: measure how far both
    // are free of NULs, then compare words.
    const size_t first = limit < 256 ? limit : 256;
    const size_t na = strnlen(ca, first);
    const size_t n = strnlen(cb, na);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return i + firstDifferingByte(x, y);
    }
    for (; i < n; ++i)
        if (a[i] != b[i])
            return i;
    if (n < first || first == limit)
        return n; // a NUL in one text or both, or the limit
    size_t chunk = 256;
    while (i < limit) {
        size_t m = limit - i < chunk ? limit - i : chunk;
        if (std::strncmp(ca + i, cb + i, m) == 0) {
            if (const void *nul = std::memchr(ca + i, 0, m))
                return size_t(static_cast<const char *>(nul) - ca);
            i += m;
            if (chunk < 4096)
                chunk *= 2;
            continue;
        }
        // The stop lies within [i, i + m).  An equal first half holds no
        // common NUL (the whole would have compared equal), so skip it.
        while (m > 32) {
            const size_t half = m / 2;
            if (std::strncmp(ca + i, cb + i, half) == 0) {
                i += half;
                m -= half;
            } else {
                m = half;
            }
        }
        while (a[i] == b[i] && a[i] != 0)
            ++i;
        return i;
    }
    return limit;
}

} // namespace text
