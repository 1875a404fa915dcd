// SPDX-License-Identifier: MIT
// The bounded copies TxtCopyN and TxtCopyNCut.
//
// Both write at most `count` bytes, stop right after the first NUL they copy
// and read the source no further.  They differ only where a lead byte arrives
// with one byte of the count left: TxtCopyN writes a space in its place and
// adds no terminator, TxtCopyNCut writes a NUL there and so ends the text.
#include "internal/text_internal.h"
#include "internal/vec.h"
#include <vorncd/txt.h>

namespace {

// The start of the single-byte copy, before any dispatch: a text whose NUL
// lies in its first two vectors (32 bytes in the baseline) and within count,
// where those stay in src's page (so loading them cannot fault; the bytes
// after the NUL are not used) and dest does not start inside the bytes
// copied, is copied here, every byte read before any is written.  False
// leaves the copy to the rest.
constexpr size_t kCopyHead = 2 * Vec::width;

VORN_WALK_NO_ASAN inline bool copyHead(unsigned char *dest, const unsigned char *src, size_t count) {
    const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dest);
    if ((s & 4095) > 4096 - kCopyHead)
        return false;
    const V zero = Vec::splat(0);
    const uint64_t nul = Vec::bits(Vec::eq(Vec::loadu(src), zero)) |
                         Vec::bits(Vec::eq(Vec::loadu(src + Vec::width), zero)) << Vec::width;
    if (nul == 0)
        return false;
    const size_t n = size_t(__builtin_ctzll(nul)) + 1;
    if (n > count || (d > s && d - s < n))
        return false;
    moveSmall(dest, src, n);
    return true;
}

} // namespace

namespace text {

namespace {

// The rest of the single-byte copy, out of line so that the head needs no
// frame of its own.
__attribute__((noinline)) char *copySingleRest(char *dest, const char *src, uint16_t count) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
    if (d > s && d - s < count) {
        // The destination starts inside what the copy may read: the copy is
        // defined byte by byte, each byte read after the ones written before it.
        for (uint16_t i = 0; i < count; ++i)
            if ((dest[i] = src[i]) == 0)
                break;
        return dest;
    }
    // At or below the source, or clear of what may be read: one vector pass,
    // which gives what the ascending byte copy gives.
    walks().copy(bytes(dest), bytes(src), count);
    return dest;
}

} // namespace

// Single-byte: a plain bounded copy, the same for both.
char *copySingle(char *dest, const char *src, uint16_t count) {
    if (copyHead(bytes(dest), bytes(src), count))
        return dest;
    return copySingleRest(dest, src, count);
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
        return text::copySingle(dest, src, count);
    copyDouble(context, dest, src, count, ' ');
    return dest;
}

char *TxtCopyNCut(const CpContext *context, char *dest, const char *src, uint16_t count) {
    if (context->dbcs == 0)
        return text::copySingle(dest, src, count);
    copyDouble(context, dest, src, count, '\0');
    return dest;
}

} // extern "C"
