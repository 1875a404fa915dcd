// SPDX-License-Identifier: MIT
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and final
// XOR 0xFFFFFFFF), the checksum that seals every profile record.  x86-64
// processors with SSE 4.2 compute it in hardware; elsewhere a slice-by-8 table
// does.  Both give the same value: crc32c("123456789") = 0xE3069283.
#include "format.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace host::profile {
namespace {

struct Tables {
    uint32_t t[8][256];
};

Tables makeTables() {
    Tables tb{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
        tb.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s)
            tb.t[s][i] = (tb.t[s - 1][i] >> 8) ^ tb.t[0][tb.t[s - 1][i] & 0xFF];
    return tb;
}

const Tables &tables() {
    static const Tables tb = makeTables();
    return tb;
}

uint32_t softwareCrc(uint32_t crc, const unsigned char *p, size_t n) {
    const Tables &tb = tables();
    while (n >= 8) {
        uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                             uint32_t(p[3]) << 24);
        crc = tb.t[7][lo & 0xFF] ^ tb.t[6][(lo >> 8) & 0xFF] ^ tb.t[5][(lo >> 16) & 0xFF] ^
              tb.t[4][lo >> 24] ^ tb.t[3][p[4]] ^ tb.t[2][p[5]] ^ tb.t[1][p[6]] ^ tb.t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = (crc >> 8) ^ tb.t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t hardwareCrc(uint32_t crc, const unsigned char *p,
                                                       size_t n) {
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8); // x86 is little-endian, as the checksum's byte order is
        c = _mm_crc32_u64(c, word);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = uint32_t(c);
    if (n >= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        c32 = _mm_crc32_u32(c32, word);
        p += 4;
        n -= 4;
    }
    while (n--)
        c32 = _mm_crc32_u8(c32, *p++);
    return c32;
}

// Three checksums from 0 over their common length side by side, each then
// finished alone.
__attribute__((target("sse4.2"))) void hardwareCrc3(const unsigned char *const *p,
                                                    const uint32_t *n, uint32_t *out) {
    uint64_t c0 = 0xFFFFFFFFu, c1 = c0, c2 = c0;
    const size_t common = std::min(n[0], std::min(n[1], n[2])) & ~size_t(7);
    for (size_t i = 0; i < common; i += 8) {
        uint64_t w0, w1, w2;
        std::memcpy(&w0, p[0] + i, 8);
        std::memcpy(&w1, p[1] + i, 8);
        std::memcpy(&w2, p[2] + i, 8);
        c0 = _mm_crc32_u64(c0, w0);
        c1 = _mm_crc32_u64(c1, w1);
        c2 = _mm_crc32_u64(c2, w2);
    }
    out[0] = ~hardwareCrc(uint32_t(c0), p[0] + common, n[0] - common);
    out[1] = ~hardwareCrc(uint32_t(c1), p[1] + common, n[1] - common);
    out[2] = ~hardwareCrc(uint32_t(c2), p[2] + common, n[2] - common);
}

bool haveHardware() {
    static const bool have = __builtin_cpu_supports("sse4.2");
    return have;
}
#endif

} // namespace

// `crc` is a previous result (0 to start), so a checksum can be taken in pieces.
uint32_t crc32c(uint32_t crc, const void *data, size_t length) noexcept {
    const auto *p = static_cast<const unsigned char *>(data);
    crc = ~crc;
#if defined(__x86_64__)
    if (haveHardware())
        return ~hardwareCrc(crc, p, length);
#endif
    return ~softwareCrc(crc, p, length);
}

void crc32cMany(const unsigned char *const *data, const uint32_t *length, int count,
                uint32_t *out) noexcept {
    int i = 0;
#if defined(__x86_64__)
    if (haveHardware())
        for (; i + 3 <= count; i += 3)
            hardwareCrc3(data + i, length + i, out + i);
#endif
    for (; i < count; ++i)
        out[i] = crc32c(0, data[i], length[i]);
}

} // namespace host::profile
