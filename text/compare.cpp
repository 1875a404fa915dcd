// SPDX-License-Identifier: MIT
// Case-insensitive comparison: TxtAsciiUpper, TxtCompareNoCase and
// TxtCompareNNoCase.
//
// Only the ASCII letters fold.  The result is the difference of the first
// differing (folded) bytes, taken as unsigned, so it lies in -255..255.
// Under a double-byte context the lead-byte test looks at the first text's
// byte alone; a lead byte and its trail compare unfolded.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using text::bytes;

inline unsigned upper(unsigned char b) { return unsigned(b - 'a') < 26u ? b - 0x20u : b; }

// Eight bytes at once with their ASCII small letters made capitals: a byte
// below 0x80 that is at least 'a' and at most 'z' loses 0x20.
inline uint64_t upper8(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const uint64_t low7 = x & ~high;
    const uint64_t atLeastA = low7 + (0x80 - 'a') * ones; // high bit: byte >= 'a'
    const uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * ones; // high bit: byte > 'z'
    const uint64_t small = atLeastA & ~aboveZ & ~x & high;
    return x - (small >> 2);
}

// Single-byte, once the texts are known to differ in case: window by
// window, strnlen finds how far both are free of NULs, a window equal byte
// for byte is passed at memcmp's speed, any other is compared folded, sixteen
// or eight bytes at a time.  Only the bytes up to each text's NUL are read.
int16_t compareFolded(const unsigned char *a, const unsigned char *b, size_t i, size_t limit) {
    size_t window = 64;
    while (i < limit) {
        const size_t want = limit - i < window ? limit - i : window;
        const size_t na = strnlen(reinterpret_cast<const char *>(a + i), want);
        const size_t n = strnlen(reinterpret_cast<const char *>(b + i), na);
        if (std::memcmp(a + i, b + i, n) != 0) {
            size_t j = 0;
#if defined(__SSE2__)
            const __m128i below = _mm_set1_epi8(0x60), above = _mm_set1_epi8(0x7B), bit = _mm_set1_epi8(0x20);
            for (; j + 16 <= n; j += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + j));
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i + j));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF)
                    continue;
                // Signed compares: bytes from 0x80 up are negative and never small letters.
                const __m128i sx = _mm_and_si128(_mm_cmpgt_epi8(x, below), _mm_cmpgt_epi8(above, x));
                const __m128i sy = _mm_and_si128(_mm_cmpgt_epi8(y, below), _mm_cmpgt_epi8(above, y));
                const __m128i fx = _mm_sub_epi8(x, _mm_and_si128(sx, bit));
                const __m128i fy = _mm_sub_epi8(y, _mm_and_si128(sy, bit));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(fx, fy)) != 0xFFFF)
                    break;
            }
#endif
            for (; j + 8 <= n; j += 8) {
                uint64_t x, y;
                std::memcpy(&x, a + i + j, 8);
                std::memcpy(&y, b + i + j, 8);
                if (x != y && upper8(x) != upper8(y))
                    break;
            }
            for (; j < n; ++j) {
                const unsigned ua = upper(a[i + j]), ub = upper(b[i + j]);
                if (ua != ub)
                    return int16_t(int(ua) - int(ub));
            }
        }
        i += n;
        if (n < want) {
            // A NUL at i in one text or both: it decides.
            const unsigned ua = upper(a[i]), ub = upper(b[i]);
            return int16_t(int(ua) - int(ub));
        }
        if (window < 4096)
            window *= 2;
    }
    return 0;
}

// Single-byte: exactly equal stretches go at the library scan's speed; the
// first stop that is only a difference of case hands over to the folded
// comparison.
int16_t compareSingle(const unsigned char *a, const unsigned char *b, size_t limit) {
    const size_t i = text::firstStop(a, b, limit);
    if (i == limit)
        return 0;
    const unsigned ua = upper(a[i]), ub = upper(b[i]);
    if (ua != ub || a[i] == 0)
        return int16_t(int(ua) - int(ub));
    return compareFolded(a, b, i + 1, limit);
}

// Double-byte: the walk, with the count (when bounded) checked before every
// pair and again before the trails of a double-byte character.
int16_t compareDouble(const CpContext *context, const unsigned char *a, const unsigned char *b, bool bounded,
                      uint16_t count) {
    const text::LeadSet set = text::leadSetOf(context);
    for (;;) {
        if (bounded) {
            if (count == 0)
                return 0;
            --count;
        }
        unsigned x = *a++, y = *b++;
        if (text::isLead(set, static_cast<unsigned char>(x))) {
            if (x == y) {
                if (bounded) {
                    if (count == 0)
                        return 0;
                    --count;
                }
                x = *a++;
                y = *b++;
            }
        } else {
            x = upper(static_cast<unsigned char>(x));
            y = upper(static_cast<unsigned char>(y));
        }
        if (x != y)
            return int16_t(int(x) - int(y));
        if (x == 0)
            return 0;
    }
}

} // namespace

extern "C" {

uint8_t TxtAsciiUpper(uint8_t byte) { return uint8_t(upper(byte)); }

int16_t TxtCompareNoCase(const CpContext *context, const char *s1, const char *s2) {
    if (context->dbcs == 0)
        return compareSingle(bytes(s1), bytes(s2), SIZE_MAX);
    return compareDouble(context, bytes(s1), bytes(s2), false, 0);
}

int16_t TxtCompareNNoCase(const CpContext *context, const char *s1, const char *s2, uint16_t count) {
    if (context->dbcs == 0)
        return compareSingle(bytes(s1), bytes(s2), count);
    return compareDouble(context, bytes(s1), bytes(s2), true, count);
}

} // extern "C"
