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

namespace {

using text::bytes;

inline unsigned upper(unsigned char b) {
    return unsigned(b - 'a') < 26u ? b - 0x20u : b;
}

__attribute__((noinline)) int16_t compareDouble(const CpContext *context, const char *s1,
                                                const char *s2, size_t limit) {
    text::LeadRanges spare;
    return text::walks().compareFoldedDouble(text::leadRangesFor(context, &spare), bytes(s1),
                                             bytes(s2), limit);
}

// Single-byte, straight to the walk (a tail call); the double-byte set-up
// out of line.
inline int16_t compare(const CpContext *context, const char *s1, const char *s2, size_t limit) {
    if (context->dbcs == 0)
        return text::walks().compareFolded(bytes(s1), bytes(s2), limit);
    return compareDouble(context, s1, s2, limit);
}

} // namespace

extern "C" {

uint8_t TxtAsciiUpper(uint8_t byte) {
    return uint8_t(upper(byte));
}

int16_t TxtCompareNoCase(const CpContext *context, const char *s1, const char *s2) {
    if (context->dbcs == 0)
        return text::walks().compareFoldedStrings(bytes(s1), bytes(s2));
    return compareDouble(context, s1, s2, SIZE_MAX);
}

int16_t TxtCompareNNoCase(const CpContext *context, const char *s1, const char *s2,
                          uint16_t count) {
    return compare(context, s1, s2, count);
}

} // extern "C"
