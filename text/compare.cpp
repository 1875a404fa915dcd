// SPDX-License-Identifier: MIT
// Case-insensitive comparison: TxtAsciiUpper, TxtCompareNoCase and
// TxtCompareNNoCase.
//
// Only the ASCII letters fold.  The result is the difference of the first
// differing (folded) bytes, taken as unsigned, so it lies in -255..255.
// Under a double-byte context the lead-byte test looks at the first text's
// byte alone; a lead byte and its trail compare unfolded.  Both are one
// vector walk over the two texts (walk_kernels.h), position by position.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

#include <array>

namespace text {

namespace {

constexpr std::array<uint8_t, 256> upperTable() {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = uint8_t(b - 'a' < 26u ? b - 0x20u : b);
    return t;
}

} // namespace

// Declared extern in text_internal.h, so external; filled in at compile time.
alignas(64) const std::array<uint8_t, 256> kUpper = upperTable();

__attribute__((noinline)) int16_t compareDouble(const CpContext *context, const unsigned char *a,
                                                const unsigned char *b, size_t limit) {
    LeadRanges spare;
    return walks().compareFoldedDouble(leadRangesFor(context, &spare), a, b, limit);
}

} // namespace text

extern "C" {

uint8_t TxtAsciiUpper(uint8_t byte) {
    return text::kUpper[byte];
}

// A jump to the walk, which looks at the context itself.
VORN_SHORT_PATH int16_t TxtCompareNoCase(const CpContext *context, const char *s1, const char *s2) {
    return text::walks().compareNoCase(context, text::bytes(s1), text::bytes(s2));
}

// Single-byte, straight to the walk (a tail call); the double-byte set-up
// out of line.
int16_t TxtCompareNNoCase(const CpContext *context, const char *s1, const char *s2,
                          uint16_t count) {
    if (context->dbcs == 0)
        return text::walks().compareFolded(text::bytes(s1), text::bytes(s2), count);
    return text::compareDouble(context, text::bytes(s1), text::bytes(s2), count);
}

} // extern "C"
