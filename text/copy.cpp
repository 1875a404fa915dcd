// SPDX-License-Identifier: MIT
// The bounded copies TxtCopyN and TxtCopyNCut.
//
// Both write at most `count` bytes, stop right after the first NUL they copy
// and read the source no further.  They differ only where a lead byte arrives
// with one byte of the count left: TxtCopyN writes a space in its place and
// adds no terminator, TxtCopyNCut writes a NUL there and so ends the text.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

namespace {

using text::bytes;

// Answers dest, so that the entry points reach it with a jump (and keep no
// frame for the single-byte path either).
char *copyDouble(const CpContext *context, char *dest, const char *src, uint16_t count,
                 char forLastLead) {
    const text::LeadRanges ranges = text::leadRangesOf(context);
    unsigned char *d = bytes(dest);
    const unsigned char *s = bytes(src);
    while (count != 0) {
        --count;
        unsigned char b = *s++;
        if (text::isLead(ranges, b)) {
            if (count == 0) {
                *d = static_cast<unsigned char>(forLastLead); // no room for the trail
                return dest;
            }
            --count;
            *d++ = b;
            b = *s++; // the trail, whatever its value
        }
        *d++ = b;
        if (b == 0)
            return dest;
    }
    return dest;
}

} // namespace

extern "C" {

char *TxtCopyN(const CpContext *context, char *dest, const char *src, uint16_t count) {
    if (context->dbcs == 0)
        return text::copySingle(dest, src, count);
    return copyDouble(context, dest, src, count, ' ');
}

char *TxtCopyNCut(const CpContext *context, char *dest, const char *src, uint16_t count) {
    if (context->dbcs == 0)
        return text::copySingle(dest, src, count);
    return copyDouble(context, dest, src, count, '\0');
}

} // extern "C"
