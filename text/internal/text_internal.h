/* SPDX-License-Identifier: MIT */
// Machinery shared by the text family: the context's lead-byte ranges read
// once per operation or found in the table of those met before, the character-boundary test the
// scalar paths rest on, and the table of vector walks (text/walk_*.cpp) with the choice between
// them.
//
// Nothing here uses a byte of a text beyond its first NUL.
#pragma once

#include <vorncd/txt.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Code whose few instructions are most of the work of a call on a short
// text starts a 64-byte line of its own: where one started late in a line,
// its first tests were fetched across two, and the same code measured two
// cycles a call slower in one program than in another.  For the walks'
// entries and for the entry points that are a test or two and a jump.
#define VORN_SHORT_PATH __attribute__((aligned(64)))

namespace text {

// The context's lead bytes as up to three (low, span) ranges, read from
// leadRanges in the same way as TxtIsLeadByte: pairs from the first, the list
// ending at the first (0, 0) pair.  A byte b lies in a range when
// uint8_t(b - low) <= span.  NUL is never a lead byte here, even under a
// range from 0 up: a text ends at its NUL, and taking it for a lead byte
// would read the byte after the text.  So a range from 0 starts at 1, and a
// pair that then holds nothing (low above high, or (0, 0) inside the list)
// is dropped; every span is at most 254.  Small enough to live in a
// register.
struct LeadRanges {
    uint8_t count;
    uint8_t low[3], span[3];
};

// Fills r in place (the structure is read byte by byte afterwards, and a
// copy of it made from byte stores would wait for them).
inline void readLeadRanges(LeadRanges *r, const CpContext *context) {
    // Without branches: every pair is written at the next place, and counted
    // only when it is kept.
    const uint8_t *p = context->leadRanges;
    unsigned n = 0;
    bool ended = false;
    for (int i = 0; i < 6; i += 2) {
        const uint8_t high = p[i + 1];
        ended |= (p[i] | high) == 0;
        const uint8_t low = uint8_t(p[i] + (p[i] == 0));
        r->low[n] = low;
        r->span[n] = uint8_t(high - low);
        n += unsigned(!ended & (low <= high));
    }
    r->count = uint8_t(n);
}

inline LeadRanges leadRangesOf(const CpContext *context) {
    LeadRanges r;
    readLeadRanges(&r, context);
    return r;
}

// The ranges of a context from a process-wide table of the ranges met so
// far, so that a walk does not derive them anew on every call: the key is
// the six bytes of leadRanges, and an entry, once published, never changes.
// The one entry last found is tried first, in a few instructions; a miss
// looks the table over and adds to it.  When the table is full, *spare is
// filled in and answered.
struct LeadEntry {
    std::atomic<uint64_t> key; // the leadRanges bytes, with kLeadKeyed once ranges are in place
    LeadRanges ranges;
};
constexpr uint64_t kLeadKeyed = uint64_t(1) << 63;
extern std::atomic<const LeadEntry *> recentLeads;
const LeadRanges *findLeadRanges(uint64_t key, const CpContext *context, LeadRanges *spare);

inline uint64_t leadKeyOf(const CpContext *context) {
    uint32_t low;
    uint16_t high;
    std::memcpy(&low, context->leadRanges, sizeof low);
    std::memcpy(&high, context->leadRanges + 4, sizeof high);
    return low | uint64_t(high) << 32 | kLeadKeyed;
}

inline const LeadRanges *leadRangesFor(const CpContext *context, LeadRanges *spare) {
    const uint64_t key = leadKeyOf(context);
    const LeadEntry *e = recentLeads.load(std::memory_order_acquire);
    if (e->key.load(std::memory_order_relaxed) == key)
        return &e->ranges;
    return findLeadRanges(key, context, spare);
}

inline bool isLead(const LeadRanges &r, unsigned char b) {
    for (unsigned i = 0; i < r.count; ++i)
        if (uint8_t(b - r.low[i]) <= r.span[i])
            return true;
    return false;
}

// Whether q is a character start, given that k <= q is one and that no byte
// in [k, q) is NUL.  The byte before a character start that is not a lead
// byte is either a one-byte character or a trail, so the character after it
// starts right there; from the last such byte on, every byte up to q is a
// lead byte taken at a character start, and characters pair them off.
inline bool startsCharacter(const LeadRanges &r, const unsigned char *k, const unsigned char *q) {
    size_t run = 0;
    while (q - run > k && isLead(r, q[-1 - ptrdiff_t(run)]))
        ++run;
    return run % 2 == 0;
}

inline const unsigned char *bytes(const char *p) {
    return reinterpret_cast<const unsigned char *>(p);
}
inline unsigned char *bytes(char *p) {
    return reinterpret_cast<unsigned char *>(p);
}

// What one pass over a path finds (PathSplit): the first ':' and the last
// '\' or '/' and '.', each at a character start and not a lead byte itself
// (offsets from the path, -1: none), and the lead bytes taken at character
// starts, one bit a byte, counted from the aligned block that holds the
// path's first byte (bit offset + i for the path's byte i); only the blocks
// that hold the path's bytes are filled in.
constexpr size_t kPathMax = 259;                         // bytes of a path looked at
constexpr size_t kPathBlocks = (63 + kPathMax) / 64 + 1; // blocks that may hold them

struct PathMarks {
    int32_t colon, separator, dot;
    uint32_t offset;
    uint64_t heads[kPathBlocks];
    bool isHead(size_t i) const { return (heads[(offset + i) / 64] >> ((offset + i) % 64)) & 1; }
};

// The vector walks, one table for each instruction set.  Each walk loads
// aligned 64-byte blocks of a text (which cannot cross into another page),
// or unaligned ones where it has made sure that the text goes on into the
// next page; bytes loaded after a text's NUL, or after a bound, are never
// used.  Bounds (`limit`) count bytes from the texts' starts; SIZE_MAX is
// none.
struct Walks {
    // The first position below limit where the texts differ or the first
    // has its NUL: the difference a[i] - b[i] there, 0 when there is none.
    int32_t (*compareBytes)(const unsigned char *a, const unsigned char *b, size_t limit);
    // The same without a bound.
    int32_t (*compareStrings)(const unsigned char *a, const unsigned char *b);
    // The same with the ASCII letters taken as capitals.
    int16_t (*compareFolded)(const unsigned char *a, const unsigned char *b, size_t limit);
    // TxtCompareNoCase whole: the same without a bound where the context is
    // single-byte, else compareFoldedDouble by way of compareDouble.  The
    // context comes in as the entry point has it, so that TxtCompareNoCase is
    // a jump here with its arguments where they are.
    int16_t (*compareNoCase)(const CpContext *context, const unsigned char *a,
                             const unsigned char *b);
    // The same under double-byte rules: only a one-byte character of the
    // first text (not a lead byte, not a trail) is folded.
    int16_t (*compareFoldedDouble)(const LeadRanges *r, const unsigned char *a,
                                   const unsigned char *b, size_t limit);
    // The ascending copy of src up to its NUL or limit bytes, whichever comes
    // first, exactly as the byte-by-byte copy gives it, overlap or not (a
    // destination inside the bytes read takes them as they are by then).
    // Not for StrCopy above its source, which is copyAbove.  A limit of 0
    // reads nothing.  Answers dest.
    unsigned char *(*copy)(unsigned char *dest, const unsigned char *src, size_t limit);
    // StrCopy with dest above src: the string moved intact, overlapping or
    // not.  Answers dest.
    unsigned char *(*copyAbove)(unsigned char *dest, const unsigned char *src);
    // The first (or last) c at a character start, c neither NUL nor a lead byte.
    const unsigned char *(*findCharDouble)(const LeadRanges *r, const unsigned char *s,
                                           unsigned char c, bool last);
    // The first occurrence of t (not empty) that starts at a character start.
    const unsigned char *(*findStrDouble)(const LeadRanges *r, const unsigned char *s,
                                          const unsigned char *t);
    // PathSplit's pass over a path: its length, at most kPathMax, and its marks.
    size_t (*pathMarks)(const LeadRanges *r, const unsigned char *path, PathMarks *marks);
};

extern const Walks kBaselineWalks; // SSE2 on x86, plain vectors elsewhere
#if defined(__x86_64__) || defined(__i386__)
extern const Walks kAvx2Walks;
#endif

// The walks for this processor: AVX2 where it has it, else the baseline;
// chosen on first use.  Until then chosenWalks holds a table whose every
// entry makes the choice and hands the call on, so walks() is one load and
// never a test.
extern std::atomic<const Walks *> chosenWalks;
const Walks *chooseWalks();
inline const Walks &walks() {
    return *chosenWalks.load(std::memory_order_relaxed);
}

// Makes walks() answer the baseline table (true) or the processor's choice
// again (false); for the tests of both tables.
void useBaselineWalks(bool baseline);

// The capital of each byte: the ASCII letters folded, every other byte as
// it is (compare.cpp).  The comparisons answer from it.
extern const std::array<uint8_t, 256> kUpper;

// The double-byte folded comparison of TxtCompareNoCase and
// TxtCompareNNoCase (compare.cpp): the context's ranges found, then
// compareFoldedDouble.
int16_t compareDouble(const CpContext *context, const unsigned char *a, const unsigned char *b,
                      size_t limit);

// The single-byte bounded copy of TxtCopyN and TxtCopyNCut; answers dest.
inline char *copySingle(char *dest, const char *src, uint16_t count) {
    return reinterpret_cast<char *>(walks().copy(bytes(dest), bytes(src), count));
}

} // namespace text
