/* SPDX-License-Identifier: MIT */
// The contexts the text tables run under: all-zero, the one lead range
// 0x81-0x9F, and a real code page 932 context made through the host.
#pragma once

#include <vorncd/host_control.h>
#include <vorncd/txt.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace textctx {

enum Kind { Zero, Range, Cp932 };

// Code page 932's lead-byte ranges as a context holds them, the end of the
// list included: what the host's table gives, written out once.
inline constexpr uint8_t kCp932Ranges[6] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};

inline const char *name(Kind k) {
    return k == Zero ? "zero" : k == Range ? "range81to9F" : "cp932";
}

inline CpContext make(Kind k) {
    CpContext c{};
    if (k == Range) {
        c.leadRanges[0] = 0x81;
        c.leadRanges[1] = 0x9F;
        c.dbcs = 0x9F81;
    } else if (k == Cp932) {
        TxtInitContext(&c, 932, 0);
    }
    return c;
}

// A text as bytes, NUL included, from a literal that may hold NULs.
template <size_t N> std::string bytesOf(const char (&s)[N]) {
    return std::string(s, N);
}

} // namespace textctx
