/* SPDX-License-Identifier: MIT */
// Two private heaps driven through the same operations, one served by its
// index and one forced to the walk of its chain, for the differential test
// and fuzzer.  After every step both must pass the checker and agree: the
// same answers, pointers at the same place (the same segment of the chain,
// the same offset in it), and the same bytes in every segment.  The two
// heaps lie at different addresses, so their links differ by exactly that:
// a 32-bit word that is an address in one heap's k-th segment must be the
// same offset into the other's k-th segment.  Stale links stay behind in
// free blocks, and a header's two unused bytes keep the upper half of what
// lay there before (often an old link); such a word must have the same low
// half, and upper halves that differ as the segment's addresses do.
//
// The operations are read from bytes, so a fuzzer and a seeded test share
// them: allocations of every size class (zero, small, medium, sizes that
// grow the heap, sizes past the limit), frees in any order, second frees,
// foreign pointers (inside a block, in no segment, in the other heap, a
// header, a free block's data), HeapFindFree and HeapCoalesce called on
// their own, segment removals (also of the other heap's segments), added
// segments, and growth the host refuses.
//
// A fuzzer cannot afford all of that after every step: Compare::kChanged
// compares after each step every segment header and the bytes of the
// segments the step touched (those holding a pointer it gave or was given,
// and new ones), and everything, checkers included, after the last step.
// An operation writes only into the segment of its block and into one
// other segment's next-segment link (a header), so what this finds later
// than its step is a write where none belongs.
#pragma once

#include <vorncd/heap.h>
#include <vorncd/heap_check.h>
#include <vorncd/host_control.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The comparison is the driver's own work, not code under test: no coverage
// feedback from it, and no sanitizer checks on its reads of the heaps (host
// memory, never the allocator's, read within the bounds the chains give).
// Its helpers use no library algorithms and no container's operator[],
// which are instrumented (and checked) where they are instantiated: they
// read through plain pointers.
#if defined(__clang__)
#define VORN_TWINS_UNTRACED __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define VORN_TWINS_UNTRACED
#endif

namespace vorntest {

class HeapTwins {
  public:
    // What run() compares after each step (see the top of this file).
    enum class Compare { kEverything, kChanged };

    // Both heaps start with one segment of `size` bytes; at most `maxLive`
    // blocks are in use at once.
    explicit HeapTwins(uint32_t size, size_t maxLive = 1000)
        : indexed_(HeapCreate(size, 0)), walked_(HeapCreate(size, 0)), maxLive_(maxLive) {
        if (walked_)
            HeapTestWalk(walked_);
    }
    ~HeapTwins() {
        HeapDestroy(indexed_);
        HeapDestroy(walked_);
    }
    HeapTwins(const HeapTwins &) = delete;
    HeapTwins &operator=(const HeapTwins &) = delete;

    bool ok() const { return indexed_ && walked_; }
    void *indexed() const { return indexed_; }
    void *walked() const { return walked_; }

    // The operations: 0-7 allocate and free (kFreesOnly of them), 8
    // removes a segment, 9 calls HeapFindFree and HeapCoalesce, 10 injects
    // a failed growth (the host's fault injection is the whole process's),
    // 11 adds a segment, 12 frees everything.
    static constexpr uint8_t kFreesOnly = 8, kEveryOperation = 13;

    // Runs the operations in `bytes` (each byte's operation taken modulo
    // `operations`), at most `maxSteps`; "" when every step agreed, else
    // the step and what differed.
    std::string run(const uint8_t *bytes, size_t size, int maxSteps,
                    uint8_t operations = kEveryOperation, Compare mode = Compare::kEverything) {
        in_ = bytes;
        size_ = size;
        at_ = 0;
        for (int step = 0; at_ < size_ && step < maxSteps; ++step) {
            const uint8_t op = byte() % operations;
            std::string what = apply(op);
            if (what.empty())
                what = mode == Compare::kEverything ? compare() : compareChanged();
            if (!what.empty())
                return "step " + std::to_string(step) + " (op " + std::to_string(op) + "): " + what;
        }
        if (mode == Compare::kChanged) {
            std::string what = compare();
            if (!what.empty())
                return "after the last step: " + what;
        }
        return "";
    }

    // "" when both heaps pass the checker and hold the same bytes.
    std::string compare() const {
        for (void *h : {indexed_, walked_}) {
            char why[256] = "";
            if (int32_t rc = HeapCheck(h, why, sizeof why))
                return std::string(h == indexed_ ? "indexed" : "walked") + " heap: invariant " +
                       std::to_string(rc) + ": " + why;
        }
        const Chains &c = chains();
        if (c.a.size() != c.b.size())
            return segmentCounts(c);
        for (size_t k = 0; k < c.a.size(); ++k)
            if (std::string what = compareSegment(c, k, segmentSize(c.a[k])); !what.empty())
                return what;
        compared_ = c.a.size();
        touched_.clear();
        return "";
    }

    // "" when every segment header, and every byte of the segments touched
    // since the last comparison, agree.
    std::string compareChanged() const {
        const Chains &c = chains();
        if (c.a.size() != c.b.size())
            return segmentCounts(c);
        for (size_t k = compared_; k < c.a.size(); ++k)
            touched_.push_back(k);
        std::sort(touched_.begin(), touched_.end());
        size_t next = 0; // the first position not yet compared whole
        for (size_t k : touched_)
            if (k >= next && k < c.a.size()) {
                if (std::string what = compareSegment(c, k, segmentSize(c.a[k])); !what.empty())
                    return what;
                next = k + 1;
            }
        for (size_t k = 0; k < c.a.size(); ++k)
            if (std::string what = compareSegment(c, k, sizeof(HeapSegment)); !what.empty())
                return what;
        compared_ = c.a.size();
        touched_.clear();
        return "";
    }

    // "" when p (in the indexed heap) and q (in the walked one) stand at
    // the same place, or are both null.
    std::string samePlace(const void *p, const void *q, const char *what) const {
        if (!p || !q)
            return (p == nullptr) == (q == nullptr) ? "" : std::string(what) + ": only one is null";
        const Chains &c = chains();
        uint32_t op = 0, oq = 0;
        const long kp = place(c.byA, address(p), op);
        const long kq = place(c.byB, address(q), oq);
        if (kp < 0 || kp != kq || op != oq)
            return std::string(what) + ": segment " + std::to_string(kp) + "+" +
                   std::to_string(op) + " against segment " + std::to_string(kq) + "+" +
                   std::to_string(oq);
        touched_.push_back(size_t(kp));
        return "";
    }

  private:
    struct Pair {
        unsigned char *a, *b; // in the indexed heap, in the walked one
        uint32_t size;
    };
    // (address, place in the chain) of every segment, by address.
    using ByAddress = std::vector<std::pair<uint32_t, long>>;
    // Both heaps' chains, as last seen.
    struct Chains {
        std::vector<uint32_t> a, b;
        ByAddress byA, byB;
    };

    VORN_TWINS_UNTRACED static unsigned char *at(uint32_t a) {
        return reinterpret_cast<unsigned char *>(uintptr_t(a));
    }
    static uint32_t address(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
    VORN_TWINS_UNTRACED static uint32_t word(uint32_t a, uint32_t off) {
        uint32_t v;
        std::memcpy(&v, at(a + off), 4);
        return v;
    }
    // A segment's size field, at its offset in the public layout.
    VORN_TWINS_UNTRACED static uint32_t segmentSize(uint32_t s) {
        return word(s, offsetof(HeapSegment, size));
    }
    static std::string hex(uint32_t v) {
        char s[16];
        std::snprintf(s, sizeof s, "%x", v);
        return s;
    }
    static std::string segmentCounts(const Chains &c) {
        return "segments: " + std::to_string(c.a.size()) + " against " + std::to_string(c.b.size());
    }

    // The chains, read again from the heaps' links; sorted again only when
    // one changed.
    const Chains &chains() const {
        refresh(chains_.a, chains_.byA, address(indexed_));
        refresh(chains_.b, chains_.byB, address(walked_));
        return chains_;
    }
    static void refresh(std::vector<uint32_t> &chain, ByAddress &byAddress, uint32_t heap) {
        if (sameChain(chain, heap))
            return;
        chain.clear();
        byAddress.clear();
        for (uint32_t s = heap; s; s = word(s, offsetof(HeapSegment, next))) {
            byAddress.emplace_back(s, long(chain.size()));
            chain.push_back(s);
        }
        std::sort(byAddress.begin(), byAddress.end());
    }
    VORN_TWINS_UNTRACED static bool sameChain(const std::vector<uint32_t> &known, uint32_t s) {
        const uint32_t *k = known.data(), *end = k + known.size();
        for (; s; s = word(s, offsetof(HeapSegment, next)), ++k)
            if (k == end || *k != s)
                return false;
        return k == end;
    }
    // The place in the chain of the segment holding `p` (up to its end
    // itself), with the offset; -1 for none.
    VORN_TWINS_UNTRACED static long place(const ByAddress &segs, uint32_t p, uint32_t &offset) {
        const std::pair<uint32_t, long> *first = segs.data();
        size_t lo = 0, hi = segs.size(); // the first segment starting above p
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (first[mid].first <= p)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0)
            return -1;
        const std::pair<uint32_t, long> &s = first[lo - 1];
        if (uint64_t(p) > uint64_t(s.first) + segmentSize(s.first))
            return -1;
        offset = p - s.first;
        return s.second;
    }
    VORN_TWINS_UNTRACED static bool sameOffset(const Chains &c, uint32_t x, uint32_t y) {
        uint32_t ox = 0, oy = 0;
        const long kx = place(c.byA, x, ox), ky = place(c.byB, y, oy);
        return kx >= 0 && kx == ky && ox == oy;
    }
    // x and y keep the upper halves of links into segments `apart` bytes
    // apart (a multiple of the page size): the low halves of the links are
    // lost, so the upper halves differ by apart's upper half or one more.
    VORN_TWINS_UNTRACED static bool sameUpperHalf(uint32_t x, uint32_t y, uint32_t apart) {
        if ((x & 0xFFFF) != (y & 0xFFFF))
            return false;
        const uint16_t step = uint16_t((y >> 16) - (x >> 16) - (apart >> 16));
        return step == 0 || step == 1;
    }
    VORN_TWINS_UNTRACED static bool equal64(const unsigned char *a, const unsigned char *b) {
        uint64_t diff = 0;
        for (int i = 0; i < 64; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            diff |= x ^ y;
        }
        return diff == 0;
    }
    // The offset of the first word in the first `length` bytes of the k-th
    // segments that differs other than as links do, or `length` for none.
    VORN_TWINS_UNTRACED static uint32_t firstDifference(const Chains &c, size_t k,
                                                        uint32_t length) {
        const uint32_t sa = c.a.data()[k], sb = c.b.data()[k];
        const unsigned char *pa = at(sa), *pb = at(sb);
        const uint32_t apart = sb - sa, size = segmentSize(sa);
        uint32_t off = 0;
        for (; off + 4 <= length; off += 4) {
            // Most of a heap is data, the same in both: a run of 64 equal
            // bytes is passed in one step.
            if (off % 64 == 0 && off + 64 <= length && equal64(pa + off, pb + off)) {
                off += 60;
                continue;
            }
            uint32_t x, y;
            std::memcpy(&x, pa + off, 4);
            std::memcpy(&y, pb + off, 4);
            // Most links are into the segment itself: tried first.
            if (x != y && (x - sa != y - sb || x - sa > size) && !sameOffset(c, x, y) &&
                !sameUpperHalf(x, y, apart))
                return off;
        }
        for (; off < length; ++off)
            if (pa[off] != pb[off])
                return off & ~3u;
        return length;
    }
    // "" when the first `length` bytes of the k-th segments agree.
    static std::string compareSegment(const Chains &c, size_t k, uint32_t length) {
        const uint32_t size = segmentSize(c.a[k]);
        if (size != segmentSize(c.b[k]))
            return "segment " + std::to_string(k) + ": sizes differ";
        length = std::min(length, size);
        const uint32_t off = firstDifference(c, k, length);
        if (off == length)
            return "";
        if (off + 4 > length)
            return "segment " + std::to_string(k) + ": last bytes differ";
        return "segment " + std::to_string(k) + " offset " + std::to_string(off) + ": " +
               hex(word(c.a[k], off)) + " against " + hex(word(c.b[k], off));
    }
    static std::string sameCode(long x, long y, const char *what) {
        return x == y
                   ? ""
                   : std::string(what) + ": " + std::to_string(x) + " against " + std::to_string(y);
    }

    uint8_t byte() { return at_ < size_ ? in_[at_++] : 0; }
    uint32_t word16() { return uint32_t(byte() | (byte() << 8)); }

    // With `refused`, growth the host refuses, in each heap in turn.
    std::string alloc(uint32_t size, bool refused = false) {
        if (live_.size() >= maxLive_)
            return "";
        if (refused)
            HostTestFailCall("DosAllocMem", 1, 8, 0);
        auto *a = static_cast<unsigned char *>(HeapAlloc(indexed_, size));
        if (refused) {
            HostTestReset();
            HostTestFailCall("DosAllocMem", 1, 8, 0);
        }
        auto *b = static_cast<unsigned char *>(HeapAlloc(walked_, size));
        if (refused)
            HostTestReset();
        std::string what = samePlace(a, b, refused ? "HeapAlloc with growth refused" : "HeapAlloc");
        if (what.empty() && a && b) {
            const unsigned char fill = byte();
            std::memset(a, fill, size);
            std::memset(b, fill, size);
            live_.push_back({a, b, size});
        }
        return what;
    }

    std::string free(unsigned char *a, unsigned char *b, const char *what) {
        // A pointer into a removed segment (a second free of a block given
        // out again, then removed with its segment, leaves one in the
        // lists) may come to lie in a new segment of one heap and in none
        // of the other: the host places segments.  Such a pair tells
        // nothing.
        const Chains &c = chains();
        uint32_t oa = 0, ob = 0;
        const long ka = place(c.byA, address(a), oa), kb = place(c.byB, address(b), ob);
        if ((ka < 0) != (kb < 0))
            return "";
        for (long k : {ka, kb})
            if (k >= 0)
                touched_.push_back(size_t(k));
        return sameCode(HeapFree(indexed_, a), HeapFree(walked_, b), what);
    }

    std::string apply(uint8_t op) {
        switch (op) {
        case 0:
            return alloc(word16() % 64); // small blocks: splits and merges
        case 1:
            return alloc(word16() % 512);
        case 2:
            return alloc(word16() % 20000); // growth
        case 3: {
            const uint32_t sizes[] = {0, 1, 4036, 4040, 4041, HEAP_MAX_REQUEST + 1, 0xFFFFFFFFu};
            return alloc(sizes[byte() % 7]);
        }
        case 4:
        case 5: {
            if (live_.empty())
                return "";
            const size_t i = word16() % live_.size();
            const Pair p = live_[i];
            live_.erase(live_.begin() + long(i));
            freed_.push_back(p);
            if (freed_.size() > 64)
                freed_.erase(freed_.begin());
            return free(p.a, p.b, "HeapFree");
        }
        case 6: {
            if (freed_.empty())
                return "";
            const Pair &p = freed_[word16() % freed_.size()];
            return free(p.a, p.b, "a second HeapFree");
        }
        case 7:
            return foreignFree();
        case 8: {
            const Chains &c = chains();
            const size_t segments = c.a.size(), k = word16() % segments;
            const uint32_t a = c.a[k], b = c.b[k % c.b.size()];
            const int other = byte() % 4;
            if (other == 0) // a segment of the other heap: nothing changes
                return sameCode(HeapRemoveSegment(indexed_, at(b)),
                                HeapRemoveSegment(walked_, at(a)),
                                "HeapRemoveSegment of the other heap's");
            if (k >= c.b.size())
                return "";
            const uint32_t size = segmentSize(a);
            std::string what = sameCode(HeapRemoveSegment(indexed_, at(a)),
                                        HeapRemoveSegment(walked_, at(b)), "HeapRemoveSegment");
            // Pointers into a removed segment leave the lists: the two
            // heaps' next segments may land at their addresses in one and
            // not in the other.
            if (what.empty() && chains().a.size() < segments) {
                auto inRemoved = [&](const Pair &p) {
                    const uint32_t x = address(p.a);
                    return x >= a && uint64_t(x) <= uint64_t(a) + size;
                };
                freed_.erase(std::remove_if(freed_.begin(), freed_.end(), inRemoved), freed_.end());
                live_.erase(std::remove_if(live_.begin(), live_.end(), inRemoved), live_.end());
            }
            return what;
        }
        case 9: {
            const uint32_t size = word16() % 512;
            void *sa = nullptr, *sb = nullptr;
            void *a = HeapFindFree(indexed_, size, &sa);
            void *b = HeapFindFree(walked_, size, &sb);
            std::string what = samePlace(a, b, "HeapFindFree");
            if (what.empty())
                what = samePlace(sa, sb, "HeapFindFree's segment");
            if (what.empty() && a && b) // a free block's header: merging it changes nothing
                HeapCoalesce(a), HeapCoalesce(b);
            return what;
        }
        case 10:
            return alloc(4096 + word16() % 20000, true);
        case 11: {
            const uint32_t size = 40 + word16() % 9000;
            return samePlace(HeapAddSegment(indexed_, size, 0), HeapAddSegment(walked_, size, 0),
                             "HeapAddSegment");
        }
        default: {
            // Frees everything left, in the order given: a heap emptied
            // segment by segment.
            std::string what;
            while (what.empty() && !live_.empty()) {
                const Pair p = live_.back();
                live_.pop_back();
                what = free(p.a, p.b, "HeapFree while emptying");
            }
            return what;
        }
        }
    }

    std::string foreignFree() {
        unsigned char outside[64];
        const auto &a = chains().a, &b = chains().b;
        switch (byte() % 5) {
        case 0:
            if (!live_.empty()) {
                const Pair &p = live_[word16() % live_.size()];
                if (p.size > 1) {
                    const uint32_t off = 1 + word16() % (p.size - 1);
                    return free(p.a + off, p.b + off, "a pointer inside a block");
                }
            }
            return "";
        case 1:
            return free(outside + 8, outside + 8, "a pointer in no segment");
        case 2:
            if (!live_.empty()) { // each heap is given the other's block
                const Pair &p = live_[word16() % live_.size()];
                return free(p.b, p.a, "the other heap's block");
            }
            return "";
        case 3: {
            const size_t k = word16() % a.size();
            const uint32_t off = 24 + byte() % 24;
            return free(at(a[k] + off), at(b[k] + off), "a header");
        }
        default: {
            // The data of the first free block of a segment, if any.
            const size_t k = word16() % a.size();
            for (uint32_t x = a[k] + sizeof(HeapSegment), y = b[k] + sizeof(HeapSegment); x;
                 x = word(x, offsetof(HeapBlock, next)), y = word(y, offsetof(HeapBlock, next)))
                if (*at(x + offsetof(HeapBlock, inUse)) == 0)
                    return free(at(x + sizeof(HeapBlock)), at(y + sizeof(HeapBlock)),
                                "a free block's data");
            return "";
        }
        }
    }

    void *indexed_, *walked_;
    size_t maxLive_;
    mutable Chains chains_;
    // The segments (places in the chains) touched since the last
    // comparison, and how many segments there were then.
    mutable std::vector<size_t> touched_;
    mutable size_t compared_ = 0;
    std::vector<Pair> live_, freed_;
    const uint8_t *in_ = nullptr;
    size_t size_ = 0, at_ = 0;
};

} // namespace vorntest
