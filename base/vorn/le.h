/* SPDX-License-Identifier: MIT */
// Little-endian fixed-width values at any byte address: the one place that
// spells the byte order of the packed formats (drive tables and records,
// module notes, profile logs).
//
// The bytes are assembled one by one, so a field may stand at any offset
// and nothing depends on the host's own order or alignment.  Header only,
// with no dependency: the host and every layer above it include it.
#pragma once

#include <cstdint>

namespace le {

inline uint16_t load16(const void *at) {
    const auto *p = static_cast<const unsigned char *>(at);
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t load32(const void *at) {
    const auto *p = static_cast<const unsigned char *>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load64(const void *at) {
    const auto *p = static_cast<const unsigned char *>(at);
    return load32(p) | uint64_t(load32(p + 4)) << 32;
}

inline void store16(void *at, uint16_t v) {
    auto *p = static_cast<unsigned char *>(at);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store32(void *at, uint32_t v) {
    auto *p = static_cast<unsigned char *>(at);
    store16(p, uint16_t(v));
    store16(p + 2, uint16_t(v >> 16));
}
inline void store64(void *at, uint64_t v) {
    auto *p = static_cast<unsigned char *>(at);
    store32(p, uint32_t(v));
    store32(p + 4, uint32_t(v >> 32));
}

} // namespace le
