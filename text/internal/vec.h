/* SPDX-License-Identifier: MIT */
// The vector operations the walks are written in, for one instruction set
// per translation unit: SSE2 (16-byte vectors), AVX2 (32-byte, in a unit
// built with -mavx2) or, off x86, the compiler's generic vectors.  A block is
// the 64 bytes at a 64-byte aligned address, or an unaligned 64 bytes; its
// per-byte tests come back as a 64-bit mask, bit i for byte i.
//
// Everything here has internal linkage, so the units that include it with
// different instruction sets never share a definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The loads that may take in bytes after a text's NUL, which AddressSanitizer
// would report though they cannot fault (see walk_kernels.h).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_WALK_NO_ASAN __attribute__((no_sanitize_address))
#endif
#endif
#if !defined(VORN_WALK_NO_ASAN) && defined(__SANITIZE_ADDRESS__)
#define VORN_WALK_NO_ASAN __attribute__((no_sanitize_address))
#endif
#ifndef VORN_WALK_NO_ASAN
#define VORN_WALK_NO_ASAN
#endif

namespace {

#if defined(__AVX2__)
struct Vec {
    using V = __m256i;
    static constexpr int width = 32;
    VORN_WALK_NO_ASAN static V load(const uint8_t *p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
    }
    VORN_WALK_NO_ASAN static V loadu(const uint8_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static void storeu(uint8_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static V splat(uint8_t b) { return _mm256_set1_epi8(char(b)); }
    static V eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi8(a, b); }
    static V minu(V a, V b) { return _mm256_min_epu8(a, b); }
    static V greater(V a, V b) { return _mm256_cmpgt_epi8(a, b); }
    static V bitOr(V a, V b) { return _mm256_or_si256(a, b); }
    static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    static V bitXor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V bitAndNot(V a, V b) { return _mm256_andnot_si256(a, b); } // ~a & b
    static uint64_t bits(V v) { return uint32_t(_mm256_movemask_epi8(v)); }
};
#elif defined(__SSE2__)
struct Vec {
    using V = __m128i;
    static constexpr int width = 16;
    VORN_WALK_NO_ASAN static V load(const uint8_t *p) {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    }
    VORN_WALK_NO_ASAN static V loadu(const uint8_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static void storeu(uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static V splat(uint8_t b) { return _mm_set1_epi8(char(b)); }
    static V eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi8(a, b); }
    static V minu(V a, V b) { return _mm_min_epu8(a, b); }
    static V greater(V a, V b) { return _mm_cmpgt_epi8(a, b); }
    static V bitOr(V a, V b) { return _mm_or_si128(a, b); }
    static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    static V bitXor(V a, V b) { return _mm_xor_si128(a, b); }
    static V bitAndNot(V a, V b) { return _mm_andnot_si128(a, b); } // ~a & b
    static uint64_t bits(V v) { return uint32_t(_mm_movemask_epi8(v)); }
};
#else
struct Vec {
    typedef uint8_t V __attribute__((vector_size(16)));
    static constexpr int width = 16;
    VORN_WALK_NO_ASAN static V load(const uint8_t *p) { return *reinterpret_cast<const V *>(p); }
    VORN_WALK_NO_ASAN static V loadu(const uint8_t *p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void storeu(uint8_t *p, V v) { std::memcpy(p, &v, sizeof v); }
    static V splat(uint8_t b) { return V{} + b; }
    static V eq(V a, V b) { return V(a == b); }
    static V sub(V a, V b) { return a - b; }
    static V minu(V a, V b) { return a < b ? a : b; }
    static V greater(V a, V b) {
        typedef int8_t S __attribute__((vector_size(16)));
        return V(S(a) > S(b));
    }
    static V bitOr(V a, V b) { return a | b; }
    static V bitAnd(V a, V b) { return a & b; }
    static V bitXor(V a, V b) { return a ^ b; }
    static V bitAndNot(V a, V b) { return ~a & b; }
    static uint64_t bits(V v) {
        uint64_t m = 0;
        for (int i = 0; i < 16; ++i)
            m |= uint64_t(v[i] >> 7) << i;
        return m;
    }
};
#endif

using V = Vec::V;

// 16-byte pieces, whatever the vector width.  Pieces kept in plain memory
// (off x86) are fenced off from the compiler between their loads and their
// stores, lest it join a load and a store into a copy that reads late.
#if defined(__SSE2__)
#define VORN_LOADS_DONE() ((void)0)
using V16 = __m128i;
VORN_WALK_NO_ASAN inline V16 loadu16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void storeu16(uint8_t *p, V16 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
#else
#define VORN_LOADS_DONE() __asm__ __volatile__("" ::: "memory")
struct V16 {
    uint64_t lo, hi;
};
VORN_WALK_NO_ASAN inline V16 loadu16(const uint8_t *p) {
    V16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeu16(uint8_t *p, V16 v) {
    std::memcpy(p, &v, sizeof v);
}
#endif
constexpr int kLanes = 64 / Vec::width;

struct Block {
    V v[kLanes];
};

VORN_WALK_NO_ASAN inline Block loadBlock(const uint8_t *p) {
    Block b;
    for (int i = 0; i < kLanes; ++i)
        b.v[i] = Vec::load(p + i * Vec::width);
    return b;
}

VORN_WALK_NO_ASAN inline Block loadBlockUnaligned(const uint8_t *p) {
    Block b;
    for (int i = 0; i < kLanes; ++i)
        b.v[i] = Vec::loadu(p + i * Vec::width);
    return b;
}

inline void storeBlock(uint8_t *p, const Block &b) {
    for (int i = 0; i < kLanes; ++i)
        Vec::storeu(p + i * Vec::width, b.v[i]);
}

// The 64-bit mask of a per-vector test.
template <class F> inline uint64_t maskOf(const Block &b, F test) {
    uint64_t m = 0;
    for (int i = 0; i < kLanes; ++i)
        m |= Vec::bits(test(b.v[i])) << (i * Vec::width);
    return m;
}

inline uint64_t bytesEqual(const Block &b, V c) {
    return maskOf(b, [c](V x) { return Vec::eq(x, c); });
}

// A range test: bytes x with uint8_t(x - low) <= span (span at most 254),
// in two operations: x - low - 128, taken as signed, lies below span - 127.
struct Range {
    V bias, bound;
    Range() = default;
    Range(uint8_t low, uint8_t span)
        : bias(Vec::splat(uint8_t(low + 128))), bound(Vec::splat(uint8_t(span - 127))) {}
    V test(V x) const { return Vec::greater(bound, Vec::sub(x, bias)); }
};

inline Range smallLetters() {
    return Range('a', 25);
}

// Copies n bytes (at most 128) from s to d, every byte read before any is
// written, so that any overlap gives the source's bytes.  The pieces are
// read from both ends and may overlap each other; all loads come first, in
// registers, then all stores.
VORN_WALK_NO_ASAN __attribute__((always_inline)) inline void moveSmall(uint8_t *d, const uint8_t *s,
                                                                       size_t n) {
    if (n >= 16) {
#if defined(__AVX2__)
        if (n >= 32) {
            if (n > 64) {
                const V a = Vec::loadu(s), b = Vec::loadu(s + 32), c = Vec::loadu(s + n - 64),
                        e = Vec::loadu(s + n - 32);
                Vec::storeu(d, a);
                Vec::storeu(d + 32, b);
                Vec::storeu(d + n - 64, c);
                Vec::storeu(d + n - 32, e);
                return;
            }
            const V a = Vec::loadu(s), b = Vec::loadu(s + n - 32);
            Vec::storeu(d, a);
            Vec::storeu(d + n - 32, b);
            return;
        }
        const V16 a = loadu16(s), b = loadu16(s + n - 16);
        VORN_LOADS_DONE();
        storeu16(d, a);
        storeu16(d + n - 16, b);
#else
        if (n > 32) {
            // Four pieces of 16 from each end up to 128 bytes, two up to 64.
            const V16 h0 = loadu16(s), h1 = loadu16(s + 16), t0 = loadu16(s + n - 16),
                      t1 = loadu16(s + n - 32);
            if (n > 64) {
                const V16 h2 = loadu16(s + 32), h3 = loadu16(s + 48), t2 = loadu16(s + n - 48),
                          t3 = loadu16(s + n - 64);
                VORN_LOADS_DONE();
                storeu16(d + 32, h2);
                storeu16(d + 48, h3);
                storeu16(d + n - 48, t2);
                storeu16(d + n - 64, t3);
            }
            VORN_LOADS_DONE();
            storeu16(d, h0);
            storeu16(d + 16, h1);
            storeu16(d + n - 16, t0);
            storeu16(d + n - 32, t1);
            return;
        }
        const V16 a = loadu16(s), b = loadu16(s + n - 16);
        VORN_LOADS_DONE();
        storeu16(d, a);
        storeu16(d + n - 16, b);
#endif
        return;
    }
    // The barrier keeps the compiler from turning a piece's load and store
    // back into a copy that reads after the first store.
#define VORN_MOVE_PIECES(T, size)                                                                  \
    do {                                                                                           \
        T x, y;                                                                                    \
        std::memcpy(&x, s, size);                                                                  \
        std::memcpy(&y, s + n - size, size);                                                       \
        __asm__ __volatile__("" ::: "memory");                                                     \
        std::memcpy(d, &x, size);                                                                  \
        std::memcpy(d + n - size, &y, size);                                                       \
    } while (0)
    if (n >= 8)
        VORN_MOVE_PIECES(uint64_t, 8);
    else if (n >= 4)
        VORN_MOVE_PIECES(uint32_t, 4);
    else if (n >= 2)
        VORN_MOVE_PIECES(uint16_t, 2);
    else if (n == 1)
        d[0] = s[0];
#undef VORN_MOVE_PIECES
}

} // namespace
