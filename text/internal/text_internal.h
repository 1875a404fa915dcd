/* SPDX-License-Identifier: MIT */
// Machinery shared by the text family: a lead-byte set that costs one table
// lookup per byte, the character-boundary test the searches rest on, and the
// scan for the first position where two texts stop agreeing.
//
// Nothing here reads a text beyond its first NUL.
#pragma once

#include <vorncd/txt.h>

#include <cstddef>
#include <cstdint>

namespace text {

// The context's lead bytes as a 256-bit set, built once per operation from
// leadRanges with the same reading as TxtIsLeadByte: pairs from the first,
// the list ending at the first (0, 0) pair, at most three pairs.  NUL is
// never in the set, even under a range from 0 up: a text ends at its NUL,
// and taking it for a lead byte would read the byte after the text.
struct LeadSet {
    uint64_t bits[4];
};

inline LeadSet leadSetOf(const CpContext *context) {
    LeadSet set{};
    const uint8_t *r = context->leadRanges;
    for (int i = 0; i < 6; i += 2) {
        const unsigned low = r[i], high = r[i + 1];
        if (low == 0 && high == 0)
            break;
        for (unsigned w = 0; w < 4; ++w) {
            const unsigned first = w * 64, last = first + 63;
            const unsigned lo = low > first ? low : first;
            const unsigned hi = high < last ? high : last;
            if (lo > hi)
                continue;
            const unsigned width = hi - lo + 1; // 1..64
            const uint64_t ones = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
            set.bits[w] |= ones << (lo - first);
        }
    }
    set.bits[0] &= ~uint64_t(1);
    return set;
}

inline bool isLead(const LeadSet &set, unsigned char b) { return (set.bits[b >> 6] >> (b & 63)) & 1; }

// Whether q is a character start, given that k <= q is one and that no byte
// in [k, q) is NUL.  The byte before a character start that is not a lead
// byte is either a one-byte character or a trail, so the character after it
// starts right there; from the last such byte on, every byte up to q is a
// lead byte taken at a character start, and characters pair them off.
inline bool startsCharacter(const LeadSet &set, const unsigned char *k, const unsigned char *q) {
    size_t run = 0;
    while (q - run > k && isLead(set, q[-1 - ptrdiff_t(run)]))
        ++run;
    return run % 2 == 0;
}

// The first offset i < limit at which a[i] differs from b[i] or a[i] is NUL;
// limit when there is none.  Reads neither text past its first NUL.
size_t firstStop(const unsigned char *a, const unsigned char *b, size_t limit);

inline const unsigned char *bytes(const char *p) { return reinterpret_cast<const unsigned char *>(p); }
inline unsigned char *bytes(char *p) { return reinterpret_cast<unsigned char *>(p); }

} // namespace text
