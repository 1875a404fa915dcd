/* SPDX-License-Identifier: MIT */
// The vector walks of the text family, written once over vec.h and built
// once per instruction set (walk_baseline.cpp, walk_avx2.cpp).
//
// Where each entry point's work is done.  "Single" is a context with dbcs 0
// (for a Str... call, DefaultCpContext so); a walk named here is a member of
// text::Walks, reached through text::walks(), and its code is the ...Entry
// function of the same name below and the kernel it calls; "C" is the one
// C library call the entry makes.  The Cp variants (codepage.cpp) make a
// context and call the same entry.
//
//   entry point (file)                single-byte                double-byte
//   StrLength (length.cpp)            C strlen                   C strlen
//   TxtLength (length.cpp)            C strnlen                  C strnlen
//   TxtCopyN, TxtCopyNCut (copy.cpp)  copy: copyHead, copyWalk   copyDouble in copy.cpp (scalar)
//   StrCopyN... (global.cpp)          as TxtCopyN...             as TxtCopyN...
//   TxtAppendN... (append.cpp)        C strlen, then the copy    C strlen, then the copy
//   StrCopy (bytes.cpp)               copy, or copyAbove (dest above src): copyHead, copyAboveWalk
//   StrCompare, StrCompareN (bytes.cpp)  compareStrings, compareBytes: compareHead, walkTwo +
//   BytesOp TxtCompareNoCase, TxtCompareNNoCase,
//     StrCompare[N]NoCase (compare.cpp, global.cpp)
//                                     compareFolded,             compareFoldedDouble:
//                                     compareNoCase:             walkTwo + FoldedDoubleOp
//                                     compareHead, walkTwo +     (compareNoCase hands a
//                                     FoldedOp                   double-byte context on)
//   TxtFindChar, TxtFindLastChar,
//     StrFindChar, StrFindLastChar (search.cpp, global.cpp)
//                                     C strchr, strrchr          findCharDouble: findCharWalk
//   TxtFindStr, StrFindStr (search.cpp)  C strstr (no lead byte  findStrDouble: findStrWalk
//                                     can start the pattern)
//   PathSplit (files/path_split.cpp)  pathMarks: pathMarksWalk   pathMarks: pathMarksWalk
//   TxtNextChar, TxtPrevChar (step.cpp), TxtNarrowSpaces (case.cpp): scalar, over
//     text::isLead and text::startsCharacter (text_internal.h); TxtMapCase
//     (case.cpp) is the host's DosMapCase; the byte helpers (bytes.cpp,
//     bytes_search.cpp) are C library calls and short loops.
//
// Loads.  A walk over one text loads the aligned 64-byte blocks that hold
// it; such a block never crosses into another page, so loading the part of
// it after the NUL cannot fault, and those bytes are masked off before any
// use.  A walk over two texts loads each at its own offset, unaligned; a
// load that would run into the next page is made only once the bytes up to
// the page's end are known to hold no NUL (and to lie within the bound), so
// that the text itself goes on into that page.  The loads after a NUL are
// exempt from AddressSanitizer's check (they are correct by the rule above,
// and the guard-page tests prove it); every byte that is used is one of the
// text's.
//
// Double-byte boundaries.  A byte is a trail when the run of lead bytes right
// before it, counted from a character start, has odd length.  Per block, from
// the mask of lead bytes and whether the block's first byte is a trail:
//   leads  = lead bytes at positions that are not trails of the previous block,
//   runs that begin at an even bit are told apart from those that begin at an
//   odd one by adding each even run start to the mask (the carry clears the
//   run and sets the bit after it);
//   heads  = the lead bytes that start a character: the even bits of runs
//   that begin even, the odd bits of runs that begin odd;
//   trails = heads shifted up by one, and the carry into the next block is
//   whether the last byte is a head.
#pragma once

#include "text_internal.h"
#include "vec.h"

#include <cstring>
#include <type_traits>

namespace {

using text::LeadRanges;

// text::isLead, here again with internal linkage: an inline function with
// external linkage built in the AVX2 unit could be the one copy the linker
// keeps for every caller.
inline bool leadByte(const LeadRanges &r, unsigned char b) {
    if (b == 0)
        return false;
    for (unsigned i = 0; i < r.count; ++i)
        if (uint8_t(b - r.low[i]) <= r.span[i])
            return true;
    return false;
}

constexpr uint64_t kEvenBits = 0x5555555555555555ull;
constexpr uint64_t kOddBits = ~kEvenBits;
constexpr uintptr_t kPage = 4096;

inline unsigned firstBit(uint64_t m) {
    return unsigned(__builtin_ctzll(m));
}
// 63 - clz, written as the XOR that is the one instruction bsr.
inline unsigned lastBit(uint64_t m) {
    return unsigned(__builtin_clzll(m)) ^ 63u;
}
// The bits below the lowest set bit of m (all when m is 0).
inline uint64_t below(uint64_t m) {
    return (m - 1) & ~m;
}

// The heads of a block (lead bytes that start a character), given its lead
// bytes and whether its first byte is a trail; updates the carry.
inline uint64_t headsOf(uint64_t leads, uint64_t &carry) {
    const uint64_t l = leads & ~carry;
    const uint64_t runStarts = l & ~(l << 1);
    const uint64_t evenRuns = ((l + (runStarts & kEvenBits)) ^ l) & l;
    const uint64_t heads = (evenRuns & kEvenBits) | (l & ~evenRuns & kOddBits);
    carry = heads >> 63;
    return heads;
}

// The context's ranges as vector tests, R of them (0 to 3).
template <int R> struct LeadTest {
    Range range[R > 0 ? R : 1];
    explicit LeadTest(const LeadRanges &r) {
        for (int i = 0; i < R; ++i)
            range[i] = Range(r.low[i], r.span[i]);
    }
    V test(V x) const {
        if (R == 0)
            return Vec::splat(0);
        V in = range[0].test(x);
        for (int i = 1; i < R; ++i)
            in = Vec::bitOr(in, range[i].test(x));
        return in;
    }
    uint64_t operator()(const Block &b) const {
        if (R == 0)
            return 0;
        return maskOf(b, [this](V x) { return test(x); });
    }
};

// Runs f with the ranges' count as a template argument.
template <class F> inline auto withRanges(const LeadRanges &r, F f) {
    switch (r.count) {
    case 0:
        return f(LeadTest<0>(r));
    case 1:
        return f(LeadTest<1>(r));
    case 2:
        return f(LeadTest<2>(r));
    default:
        return f(LeadTest<3>(r));
    }
}

// The carry out of a block where nothing else is wanted: whether its last
// byte is a head, which is whether the run of lead bytes that ends the block
// (counted from a character start) has odd length.
inline uint64_t carryOut(uint64_t leads, uint64_t carry) {
    const uint64_t l = leads & ~carry;
    const unsigned run = ~l == 0 ? 64u : unsigned(__builtin_clzll(~l));
    return run & 1u;
}

// ---- Two texts ---------------------------------------------------------

// How many 64-byte loads from p stay in p's page.
inline size_t blocksInPage(const uint8_t *p) {
    const size_t at = reinterpret_cast<uintptr_t>(p) & (kPage - 1);
    return at > kPage - 64 ? 0 : (kPage - 64 - at) / 64 + 1;
}

// Whether a text at p, read at most `left` bytes, goes on past the end of
// p's page: no NUL before the page's end, and the bound beyond it.  Reads
// only the last aligned block of p's page.
VORN_WALK_NO_ASAN inline bool goesOnPastPage(const uint8_t *p, size_t left) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const size_t toEnd = kPage - (a & (kPage - 1));
    if (toEnd >= 64)
        return true; // a load from p stays in the page
    if (left <= toEnd)
        return false;
    const Block b = loadBlock(p + toEnd - 64);
    const uint64_t nul = bytesEqual(b, Vec::splat(0)) >> (64 - toEnd);
    return nul == 0;
}

// Position by position over a and b up to limit, with Op deciding per block
// (and per byte where the walk ends before a page does) where the walk stops
// and what it answers.  Between page ends the blocks go without checks.
template <class Op>
VORN_WALK_NO_ASAN inline int32_t walkTwo(const uint8_t *a, const uint8_t *b, size_t limit, Op &op,
                                         size_t i = 0) {
    while (i < limit) {
        const uint8_t *pa = a + i, *pb = b + i;
        size_t run = blocksInPage(pa), runB = blocksInPage(pb);
        run = run < runB ? run : runB;
        if (run == 0) {
            if (!(goesOnPastPage(pa, limit - i) && goesOnPastPage(pb, limit - i))) {
                // The walk ends before one of the next pages: byte by byte,
                // which stops within 64 bytes at a NUL or the bound.
                for (size_t j = 0; j < limit - i; ++j)
                    if (op.stopsAt(pa[j], pb[j]))
                        return op.answer(pa[j], pb[j]);
                return 0;
            }
            run = 1;
        }
        if constexpr (Op::kStateless) {
            // Two blocks a round where both stay in the pages and the bound.
            for (; run >= 2 && limit - i >= 128; run -= 2, i += 128) {
                const uint64_t first =
                    op.block(loadBlockUnaligned(a + i), loadBlockUnaligned(b + i));
                const uint64_t second =
                    op.block(loadBlockUnaligned(a + i + 64), loadBlockUnaligned(b + i + 64));
                if ((first | second) == 0)
                    continue;
                const size_t j = first ? firstBit(first) : 64 + firstBit(second);
                return op.answerAt(a[i + j], b[i + j], unsigned(j));
            }
        }
        for (; run != 0 && i < limit; --run, i += 64) {
            uint64_t stop = op.block(loadBlockUnaligned(a + i), loadBlockUnaligned(b + i));
            if (stop == 0)
                continue;
            if (limit - i < 64)
                stop &= (uint64_t(1) << (limit - i)) - 1;
            if (stop) {
                const unsigned j = firstBit(stop);
                return op.answerAt(a[i + j], b[i + j], j);
            }
        }
    }
    return 0;
}

inline unsigned upperByte(unsigned char b) {
    return unsigned(b - 'a') < 26u ? b - 0x20u : b;
}

// Bytes equal with the ASCII letters taken as capitals: equal, or apart by
// 0x20 alone with the small one of the two a letter.
inline V foldedEqual(V a, V b, const Range &small) {
    const V caseBit = Vec::splat(0x20);
    const V apart =
        Vec::bitAnd(Vec::eq(Vec::bitXor(a, b), caseBit), small.test(Vec::bitOr(a, caseBit)));
    return Vec::bitOr(Vec::eq(a, b), apart);
}

// The stop mask of two blocks, from per-lane vectors that are zero exactly
// where the walk stops; 0 when there is no stop, found with one test.
template <class F> inline uint64_t stopsOf(const Block &x, const Block &y, F kept) {
    V keep[kLanes];
    V all = Vec::splat(0xFF);
    for (int i = 0; i < kLanes; ++i) {
        keep[i] = kept(x.v[i], y.v[i]);
        all = Vec::minu(all, keep[i]);
    }
    if (!Vec::bits(Vec::eq(all, Vec::splat(0))))
        return 0;
    uint64_t m = 0;
    for (int i = 0; i < kLanes; ++i)
        m |= Vec::bits(Vec::eq(keep[i], Vec::splat(0))) << (i * Vec::width);
    return m;
}

struct BytesOp {
    static constexpr bool kStateless = true;
    uint64_t block(const Block &x, const Block &y) {
        // min(x, x == y): zero where they differ or x is NUL.
        return stopsOf(x, y, [](V a, V b) { return Vec::minu(a, Vec::eq(a, b)); });
    }
    bool stopsAt(unsigned char x, unsigned char y) { return x != y || x == 0; }
    int32_t answer(unsigned char x, unsigned char y) { return int32_t(x) - int32_t(y); }
    int32_t answerAt(unsigned char x, unsigned char y, unsigned) { return answer(x, y); }
};

struct FoldedOp {
    static constexpr bool kStateless = true;
    Range small = smallLetters();
    uint64_t block(const Block &x, const Block &y) {
        return stopsOf(x, y, [this](V a, V b) { return Vec::minu(a, foldedEqual(a, b, small)); });
    }
    bool stopsAt(unsigned char x, unsigned char y) {
        return text::kUpper[x] != text::kUpper[y] || x == 0;
    }
    int32_t answer(unsigned char x, unsigned char y) {
        return int32_t(text::kUpper[x]) - int32_t(text::kUpper[y]);
    }
    int32_t answerAt(unsigned char x, unsigned char y, unsigned) { return answer(x, y); }
};

// Double-byte: the first text's characters decide; a one-byte character is
// compared folded, a lead byte and its trail as they are.
template <class Lead> struct FoldedDoubleOp {
    static constexpr bool kStateless = false;
    const Lead &lead;
    const LeadRanges &ranges;
    Range small = smallLetters();
    uint64_t carry = 0;      // the next position is a trail
    uint64_t foldedBits = 0; // of the last block: the positions compared folded
    bool foldedByte = false; // of the last byte compared on its own

    uint64_t block(const Block &x, const Block &y) {
        const uint64_t leads = lead(x);
        const uint64_t in = carry;
        const uint64_t trails = (headsOf(leads, carry) << 1) | in;
        // Zero where the bytes as they are differ, or x is NUL; where they
        // agree, folded they agree too, so a block without such a zero has
        // no stop at all.
        V raw[kLanes];
        V any = Vec::splat(0xFF);
        for (int i = 0; i < kLanes; ++i) {
            raw[i] = Vec::minu(x.v[i], Vec::eq(x.v[i], y.v[i]));
            any = Vec::minu(any, raw[i]);
        }
        if (!Vec::bits(Vec::eq(any, Vec::splat(0))))
            return 0;
        uint64_t same = 0, folded = 0;
        for (int i = 0; i < kLanes; ++i) {
            const V fold = Vec::minu(x.v[i], foldedEqual(x.v[i], y.v[i], small));
            same |= Vec::bits(Vec::eq(raw[i], Vec::splat(0))) << (i * Vec::width);
            folded |= Vec::bits(Vec::eq(fold, Vec::splat(0))) << (i * Vec::width);
        }
        foldedBits = ~trails & ~leads;
        return (foldedBits & folded) | (~foldedBits & same);
    }
    bool stopsAt(unsigned char x, unsigned char y) {
        foldedByte = !carry && !leadByte(ranges, x);
        carry = !carry && leadByte(ranges, x);
        return (foldedByte ? upperByte(x) != upperByte(y) : x != y) || x == 0;
    }
    int32_t answer(unsigned char x, unsigned char y) {
        return foldedByte ? int32_t(upperByte(x)) - int32_t(upperByte(y)) : int32_t(x) - int32_t(y);
    }
    int32_t answerAt(unsigned char x, unsigned char y, unsigned j) {
        foldedByte = (foldedBits >> j) & 1;
        return answer(x, y);
    }
};

// ---- One text ----------------------------------------------------------

inline const uint8_t *alignedBlockOf(const uint8_t *p) {
    return reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63));
}

// The ascending copy up to the NUL or limit.  A block is stored only after
// it has been loaded whole, and a store at or below the source never reaches
// a byte not yet loaded, so a destination at or below the source gets what
// the byte-by-byte copy gives.
VORN_WALK_NO_ASAN inline size_t copyWalk(uint8_t *d, const uint8_t *s, size_t limit) {
    if (limit == 0)
        return 0;
    const uint8_t *p = alignedBlockOf(s);
    const size_t skip = size_t(s - p);
    const V zero = Vec::splat(0);
    // The first block: the bytes from s to its end.
    uint64_t nul = bytesEqual(loadBlock(p), zero) >> skip;
    size_t have = 64 - skip;
    size_t n = nul ? firstBit(nul) + 1 : have;
    if (nul || limit <= have) {
        n = n < limit ? n : limit;
        moveSmall(d, s, n);
        return n;
    }
    moveSmall(d, s, have);
    size_t done = have;
    for (p += 64;; p += 64) {
        const Block b = loadBlock(p);
        nul = bytesEqual(b, zero);
        const size_t left = limit - done;
        if (nul || left <= 64) {
            n = nul ? firstBit(nul) + 1 : 64;
            n = n < left ? n : left;
            moveSmall(d + done, s + done, n);
            return done + n;
        }
        storeBlock(d + done, b);
        done += 64;
    }
}

VORN_WALK_NO_ASAN inline void copyAboveWalk(uint8_t *d, const uint8_t *s) {
    // The terminator must be known before the first byte is written: a
    // destination inside the string would have the copy overwrite it.  Then
    // the C library's move, which copies in one ascending pass when the
    // destination lies past the string's end and from the end down when
    // inside it (a copy of our own from the end down, to meet the string's
    // end while the length pass has left it in the nearest cache, measured
    // slower at 1 MiB).
    const size_t n = std::strlen(reinterpret_cast<const char *>(s)) + 1;
    if (n <= 128)
        moveSmall(d, s, n);
    else
        std::memmove(d, s, n);
}

// One block of a search for a byte at character starts: the positions of
// `wanted` that start a character and lie before the NUL, with the NUL's
// mask in *nul.  A block that holds neither only moves the carry on.
template <class Lead>
VORN_WALK_NO_ASAN inline uint64_t startHits(const Lead &lead, const Block &b, V wanted,
                                            uint64_t valid, uint64_t &carry, uint64_t *nul) {
    const V zero = Vec::splat(0);
    const uint64_t leads = lead(b) & valid;
    const uint64_t either =
        maskOf(b, [&](V x) { return Vec::bitOr(Vec::eq(x, wanted), Vec::eq(x, zero)); }) & valid;
    if (either == 0) {
        carry = carryOut(leads, carry);
        *nul = 0;
        return 0;
    }
    *nul = bytesEqual(b, zero) & valid;
    const uint64_t in = carry;
    const uint64_t trails = (headsOf(leads, carry) << 1) | in;
    return either & ~*nul & ~trails & below(*nul);
}

// The first (or last) c at a character start.
template <class Lead>
VORN_WALK_NO_ASAN inline const uint8_t *findCharWalk(const Lead &lead, const uint8_t *s, uint8_t c,
                                                     bool last) {
    const uint8_t *p = alignedBlockOf(s);
    uint64_t valid = ~uint64_t(0) << (s - p);
    uint64_t carry = 0, nul = 0;
    const uint8_t *found = nullptr;
    const V wanted = Vec::splat(c);
    for (;; p += 64, valid = ~uint64_t(0)) {
        const uint64_t hits = startHits(lead, loadBlock(p), wanted, valid, carry, &nul);
        if (last) {
            if (hits)
                found = p + lastBit(hits);
        } else if (hits) {
            return p + firstBit(hits);
        }
        if (nul)
            return found;
    }
}

// The first occurrence of t at a character start: candidates are t's first
// byte at a character start followed by its second byte, then checked whole.
template <class Lead>
VORN_WALK_NO_ASAN inline const uint8_t *findStrWalk(const Lead &lead, const uint8_t *s,
                                                    const uint8_t *t) {
    const uint8_t *p = alignedBlockOf(s);
    uint64_t valid = ~uint64_t(0) << (s - p);
    uint64_t carry = 0, nul = 0;
    const V first = Vec::splat(t[0]), second = Vec::splat(t[1]);
    for (;; p += 64, valid = ~uint64_t(0)) {
        const Block b = loadBlock(p);
        uint64_t hits = startHits(lead, b, first, valid, carry, &nul);
        if (hits && t[1] != 0) {
            // The byte after the block is the text's when the block has no NUL.
            const uint64_t next = nul == 0 && p[64] == t[1] ? uint64_t(1) << 63 : 0;
            hits &= (bytesEqual(b, second) >> 1) | next;
        }
        for (; hits; hits &= hits - 1) {
            const uint8_t *q = p + firstBit(hits);
            size_t i = 1;
            while (t[i] != 0 && q[i] == t[i])
                ++i;
            if (t[i] == 0)
                return q;
        }
        if (nul)
            return nullptr;
    }
}

// PathSplit's pass over a path: its length (at most kPathMax bytes are
// looked at) and its marks, in one walk over the aligned blocks that hold it.
template <class Lead>
VORN_WALK_NO_ASAN inline size_t pathMarksWalk(const Lead &lead, const uint8_t *path,
                                              text::PathMarks *m) {
    const V zero = Vec::splat(0), colon = Vec::splat(':'), backslash = Vec::splat('\\'),
            slash = Vec::splat('/'), dot = Vec::splat('.');
    // A special character that is a lead byte is never one of its own: only
    // one-byte characters (character starts that are not heads) count.
    const uint8_t *base = alignedBlockOf(path);
    const size_t offset = size_t(path - base), end = offset + text::kPathMax; // in bits from base
    int64_t firstColon = -1, lastSeparator = -1, lastDot = -1;
    uint64_t carry = 0;
    size_t length = text::kPathMax;
    uint64_t valid = ~uint64_t(0) << offset; // of the block at hand
    for (size_t k = 0; k < text::kPathBlocks; ++k, valid = ~uint64_t(0)) {
        const size_t at = 64 * k;
        if (end - at < 64)
            valid &= (uint64_t(1) << (end - at)) - 1;
        const Block b = loadBlock(base + at);
        const uint64_t nul = bytesEqual(b, zero) & valid;
        valid &= below(nul);
        const uint64_t in = carry;
        const uint64_t heads = headsOf(lead(b) & valid, carry);
        m->heads[k] = heads;
        const uint64_t singles = ~((heads << 1) | in | heads) & valid;
        if (firstColon < 0) {
            const uint64_t colons = bytesEqual(b, colon) & singles;
            if (colons)
                firstColon = int64_t(at + firstBit(colons));
        }
        const uint64_t seps =
            maskOf(b, [&](V x) { return Vec::bitOr(Vec::eq(x, backslash), Vec::eq(x, slash)); }) &
            singles;
        const uint64_t dots = bytesEqual(b, dot) & singles;
        // A last mark found without a branch: the block's highest bit, or
        // the one before when the block has none.
        lastSeparator = seps ? int64_t(at + lastBit(seps)) : lastSeparator;
        lastDot = dots ? int64_t(at + lastBit(dots)) : lastDot;
        if (nul || end - at <= 64) {
            // The blocks after this one are left as they are: isHead is
            // asked only about the path's bytes.
            if (nul)
                length = at + firstBit(nul) - offset;
            break;
        }
    }
    m->offset = uint32_t(offset);
    m->colon = int32_t(firstColon < 0 ? -1 : firstColon - int64_t(offset));
    m->separator = int32_t(lastSeparator < 0 ? -1 : lastSeparator - int64_t(offset));
    m->dot = int32_t(lastDot < 0 ? -1 : lastDot - int64_t(offset));
    return length;
}

// ---- The table's entries -----------------------------------------------

// The entries whose head is most of the work on short texts start a 64-byte
// line of their own (VORN_SHORT_PATH, text_internal.h).
//
// The single-byte entries first look at one vector from each text's start
// where neither can leave its page: most texts that callers pass end there,
// and the rest of the walk (out of line) is not entered.

// Four vectors from each text's start, when neither may leave its page
// there.  The OR of the two offsets is at least the larger of them, so where
// it is within the bound one test settles it; it lies past the bound for
// about a quarter of all pairs that fit, and those take the exact test.
constexpr size_t kHead = 4 * Vec::width;

inline bool headFits(const uint8_t *a, const uint8_t *b) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    if (((pa | pb) & (kPage - 1)) <= kPage - kHead)
        return true;
    const size_t at = pa & (kPage - 1), bt = pb & (kPage - 1);
    return (at > bt ? at : bt) <= kPage - kHead;
}

// R is the entry's own result type, so that the head hands on to the rest
// with a jump rather than a call and a conversion.
template <class Op, class R>
__attribute__((noinline)) VORN_WALK_NO_ASAN R walkTwoRest(const uint8_t *a, const uint8_t *b,
                                                          size_t limit, size_t from) {
    Op op;
    return R(walkTwo(a, b, limit, op, from));
}

// The rest of the walk after the head's first `from` bytes, as the head
// hands it on: walkTwoRest with the entry's own texts and bound.
template <class Op, class R> struct RestOf {
    const uint8_t *a, *b;
    size_t limit;
    R operator()(size_t from) const { return walkTwoRest<Op, R>(a, b, limit, from); }
};

// The head of a single-byte comparison: `kept` is zero where the walk stops,
// `rest(from)` the walk after the first `from` bytes.  One vector after the
// other, each tested on its own (in registers; no vector is kept for later).
// Without a bound (Bounded false) limit is not looked at.
template <class Op, bool Bounded, class R, class Kept, class Rest>
VORN_WALK_NO_ASAN inline R compareHead(const uint8_t *a, const uint8_t *b, size_t limit, Kept kept,
                                       Rest rest) {
    if (Bounded && limit == 0)
        return 0;
    if (!headFits(a, b))
        return rest(0);
    const V zero = Vec::splat(0);
    for (int i = 0; i < 4; ++i) {
        const size_t at = size_t(i) * Vec::width;
        const uint64_t stop =
            Vec::bits(Vec::eq(kept(Vec::loadu(a + at), Vec::loadu(b + at)), zero));
        if (stop != 0) {
            const size_t j = at + firstBit(stop);
            return !Bounded || j < limit ? R(Op().answer(a[j], b[j])) : R(0);
        }
        if (Bounded && limit <= at + Vec::width)
            return 0;
    }
    return rest(kHead);
}

inline V keptBytes(V x, V y) {
    return Vec::minu(x, Vec::eq(x, y));
}

VORN_WALK_NO_ASAN VORN_SHORT_PATH int32_t compareBytesEntry(const unsigned char *a,
                                                            const unsigned char *b, size_t limit) {
    return compareHead<BytesOp, true, int32_t>(a, b, limit, keptBytes,
                                               RestOf<BytesOp, int32_t>{a, b, limit});
}

VORN_WALK_NO_ASAN VORN_SHORT_PATH int32_t compareStringsEntry(const unsigned char *a,
                                                              const unsigned char *b) {
    return compareHead<BytesOp, false, int32_t>(a, b, SIZE_MAX, keptBytes,
                                                RestOf<BytesOp, int32_t>{a, b, SIZE_MAX});
}

// The splats of the folded head's test, in memory and reached through a
// pointer the compiler cannot see into: left to itself it builds each splat
// from an immediate, two or three instructions apiece on every call, where a
// constant in memory is an operand of the instruction that uses it.
struct alignas(64) FoldSplats {
    uint8_t caseBit[Vec::width], bias[Vec::width], bound[Vec::width];
};

constexpr FoldSplats makeFoldSplats() {
    // smallLetters() as bytes: x - bias below bound, signed, for 'a'..'z'.
    FoldSplats k{};
    for (int i = 0; i < Vec::width; ++i) {
        k.caseBit[i] = 0x20;
        k.bias[i] = uint8_t('a' + 128);
        k.bound[i] = uint8_t(25 - 127);
    }
    return k;
}

constexpr FoldSplats kFoldSplats = makeFoldSplats();

inline const FoldSplats *foldSplats() {
    const FoldSplats *k = &kFoldSplats;
    __asm__("" : "+r"(k));
    return k;
}

// Zero where the walk stops: x is NUL, or x and y differ in more than the
// case bit of a letter.  x is a letter of either case when x | 0x20 is a
// small one, and then the case bit of the difference is dropped.
inline V keptFolded(V x, V y, const FoldSplats *k) {
    const V caseBit = Vec::load(k->caseBit);
    const V letter =
        Vec::greater(Vec::load(k->bound), Vec::sub(Vec::bitOr(x, caseBit), Vec::load(k->bias)));
    const V apart = Vec::bitAndNot(Vec::bitAnd(letter, caseBit), Vec::bitXor(x, y));
    return Vec::minu(x, Vec::eq(apart, Vec::splat(0)));
}

VORN_WALK_NO_ASAN VORN_SHORT_PATH int16_t compareFoldedEntry(const unsigned char *a,
                                                             const unsigned char *b, size_t limit) {
    const FoldSplats *k = foldSplats();
    return compareHead<FoldedOp, true, int16_t>(
        a, b, limit, [k](V x, V y) { return keptFolded(x, y, k); },
        RestOf<FoldedOp, int16_t>{a, b, limit});
}

// compareNoCase's way to the rest, which takes the texts where the entry
// has them (after the context), so that the head keeps them there and the
// moves for walkTwoRest are made here, off the short path.  The context is
// marked as used, lest the compiler drop the parameter from a copy of its
// own and the head move the texts after all.
__attribute__((noinline)) VORN_WALK_NO_ASAN int16_t compareNoCaseRest(const CpContext *context,
                                                                      const uint8_t *a,
                                                                      const uint8_t *b,
                                                                      size_t from) {
    __asm__("" : : "r"(context));
    return walkTwoRest<FoldedOp, int16_t>(a, b, SIZE_MAX, from);
}

// A double-byte context goes on to compareDouble with a jump before any
// vector is touched.
VORN_WALK_NO_ASAN VORN_SHORT_PATH int16_t compareNoCaseEntry(const CpContext *context,
                                                             const unsigned char *a,
                                                             const unsigned char *b) {
    if (__builtin_expect(context->dbcs != 0, 0))
        return text::compareDouble(context, a, b, SIZE_MAX);
    const FoldSplats *k = foldSplats();
    return compareHead<FoldedOp, false, int16_t>(
        a, b, SIZE_MAX, [k](V x, V y) { return keptFolded(x, y, k); },
        [=](size_t from) { return compareNoCaseRest(context, a, b, from); });
}

VORN_WALK_NO_ASAN int16_t compareFoldedDoubleEntry(const LeadRanges *r, const unsigned char *a,
                                                   const unsigned char *b, size_t limit) {
    return withRanges(*r, [&](const auto &lead) {
        FoldedDoubleOp<std::decay_t<decltype(lead)>> op{lead, *r};
        return int16_t(walkTwo(a, b, limit, op));
    });
}

// The first set bit of m, 64 when there is none.
inline unsigned firstBitOr64(uint64_t m) {
#if defined(__BMI__) && defined(__x86_64__)
    return unsigned(_tzcnt_u64(m));
#else
    return m ? firstBit(m) : 64u;
#endif
}

// The copy of a text whose NUL (or bound) lies within 128 bytes of s, where
// the 128 bytes from s stay in its page: every byte is read before any is
// written.  Intact: whatever the overlap, which is the move of StrCopy above
// its source.  Otherwise it declines a destination that starts inside the
// bytes copied (or at s), where the ascending copy's result differs from the
// source's bytes.  Answers whether it copied.  A bound of 0 is declined with
// the texts near a page's end: it copies nothing, so the source is not read
// at all (it may be NULL, or not readable), and the rest of the walk returns
// before its first load.
template <bool Intact>
VORN_WALK_NO_ASAN inline bool copyHead(uint8_t *d, const uint8_t *s, size_t limit) {
    if (((reinterpret_cast<uintptr_t>(s) & (kPage - 1)) > kPage - 128) | (limit == 0))
        return false;
    const uintptr_t apart = reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s);
    const V zero = Vec::splat(0);
    const Block head = loadBlockUnaligned(s);
    size_t n = firstBitOr64(bytesEqual(head, zero)) + 1; // 65: none
    n = n < limit ? n : limit;
    if (n <= 64) {
        if (!Intact && apart < n)
            return false;
        moveSmall(d, s, n);
        return true;
    }
    n = 65 + firstBitOr64(bytesEqual(loadBlockUnaligned(s + 64), zero));
    n = n < limit ? n : limit;
    if (n > 128 || (!Intact && apart < n))
        return false;
    // 65 to 128 bytes: the block from the start and the one that ends at n.
    const Block tail = loadBlockUnaligned(s + n - 64);
    VORN_LOADS_DONE();
    storeBlock(d, head);
    storeBlock(d + n - 64, tail);
    return true;
}

__attribute__((noinline)) VORN_WALK_NO_ASAN unsigned char *
copyRest(unsigned char *dest, const unsigned char *src, size_t limit) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
    if (d > s && d - s < limit) {
        // The destination starts inside what the copy may read: the copy is
        // defined byte by byte, each byte read after the ones written before
        // it.
        for (size_t i = 0; i < limit; ++i)
            if ((dest[i] = src[i]) == 0)
                break;
        return dest;
    }
    // At or below the source, or clear of what may be read: one vector pass,
    // which gives what the ascending byte copy gives.
    copyWalk(dest, src, limit);
    return dest;
}

VORN_WALK_NO_ASAN VORN_SHORT_PATH unsigned char *copyEntry(unsigned char *dest,
                                                           const unsigned char *src, size_t limit) {
    if (copyHead<false>(dest, src, limit))
        return dest;
    return copyRest(dest, src, limit);
}

__attribute__((noinline)) VORN_WALK_NO_ASAN unsigned char *copyAboveRest(unsigned char *dest,
                                                                         const unsigned char *src) {
    copyAboveWalk(dest, src);
    return dest;
}

VORN_WALK_NO_ASAN VORN_SHORT_PATH unsigned char *copyAboveEntry(unsigned char *dest,
                                                                const unsigned char *src) {
    if (copyHead<true>(dest, src, SIZE_MAX))
        return dest;
    return copyAboveRest(dest, src);
}

VORN_WALK_NO_ASAN const unsigned char *
findCharDoubleEntry(const LeadRanges *r, const unsigned char *s, unsigned char c, bool last) {
    return withRanges(*r, [&](const auto &lead) { return findCharWalk(lead, s, c, last); });
}

VORN_WALK_NO_ASAN const unsigned char *
findStrDoubleEntry(const LeadRanges *r, const unsigned char *s, const unsigned char *t) {
    return withRanges(*r, [&](const auto &lead) { return findStrWalk(lead, s, t); });
}

VORN_WALK_NO_ASAN size_t pathMarksEntry(const LeadRanges *r, const unsigned char *path,
                                        text::PathMarks *m) {
    return withRanges(*r, [&](const auto &lead) { return pathMarksWalk(lead, path, m); });
}

constexpr text::Walks kWalks = {compareBytesEntry,  compareStringsEntry,      compareFoldedEntry,
                                compareNoCaseEntry, compareFoldedDoubleEntry, copyEntry,
                                copyAboveEntry,     findCharDoubleEntry,      findStrDoubleEntry,
                                pathMarksEntry};

} // namespace
