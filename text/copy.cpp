// SPDX-License-Identifier: MIT
// The bounded copies TxtCopyN and TxtCopyNCut.
//
// Both write at most `count` bytes, stop right after the first NUL they copy
// and read the source no further.  They differ only where a lead byte arrives
// with one byte of the count left: TxtCopyN writes a space in its place and
// adds no terminator, TxtCopyNCut writes a NUL there and so ends the text.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

namespace text {

// Single-byte: a plain bounded copy, the same for both.
void copySingle(char *dest, const char *src, uint16_t count) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
    if (d > s && d - s < count) {
        // The destination starts inside what the copy may read: the copy is
        // defined byte by byte, each byte read after the ones written before it.
        for (uint16_t i = 0; i < count; ++i)
            if ((dest[i] = src[i]) == 0)
                break;
        return;
    }
    // At or below the source, or clear of what may be read: one vector pass,
    // which gives what the ascending byte copy gives.
    walks().copy(bytes(dest), bytes(src), count);
}

} // namespace text

namespace {

using text::bytes;

void copyDouble(const CpContext *context, char *dest, const char *src, uint16_t count, char forLastLead) {
    const text::LeadRanges ranges = text::leadRangesOf(context);
    unsigned char *d = bytes(dest);
    const unsigned char *s = bytes(src);
    while (count != 0) {
        --count;
        unsigned char b = *s++;
        if (text::isLead(ranges, b)) {
            if (count == 0) {
                *d = static_cast<unsigned char>(forLastLead); // no room for the trail
                return;
            }
            --count;
            *d++ = b;
            b = *s++; // the trail, whatever its value
        }
        *d++ = b;
        if (b == 0)
            return;
    }
}

} // namespace

extern "C" {

char *TxtCopyN(const CpContext *context, char *dest, const char *src, uint16_t count) {
    if (context->dbcs == 0)
        text::copySingle(dest, src, count);
    else
        copyDouble(context, dest, src, count, ' ');
    return dest;
}

char *TxtCopyNCut(const CpContext *context, char *dest, const char *src, uint16_t count) {
    if (context->dbcs == 0)
        text::copySingle(dest, src, count);
    else
        copyDouble(context, dest, src, count, '\0');
    return dest;
}

} // extern "C"
