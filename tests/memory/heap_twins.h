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
#pragma once

#include <vorncd/heap.h>
#include <vorncd/heap_check.h>
#include <vorncd/host_control.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The byte comparison is the fuzzer's own work, not code under test: no
// coverage feedback from it.
#if defined(__clang__)
#define VORN_TWINS_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define VORN_TWINS_UNTRACED
#endif

namespace vorntest {

class HeapTwins {
  public:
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
    std::string run(const uint8_t *bytes, size_t size, int maxSteps, uint8_t operations = kEveryOperation) {
        in_ = bytes;
        size_ = size;
        at_ = 0;
        for (int step = 0; at_ < size_ && step < maxSteps; ++step) {
            const uint8_t op = byte() % operations;
            std::string what = apply(op);
            if (what.empty())
                what = compare();
            if (!what.empty())
                return "step " + std::to_string(step) + " (op " + std::to_string(op) + "): " + what;
        }
        return "";
    }

    // "" when both heaps pass the checker and hold the same bytes.
    VORN_TWINS_UNTRACED std::string compare() const {
        for (void *h : {indexed_, walked_}) {
            char why[256] = "";
            if (int32_t rc = HeapCheck(h, why, sizeof why))
                return std::string(h == indexed_ ? "indexed" : "walked") + " heap: invariant " +
                       std::to_string(rc) + ": " + why;
        }
        const auto a = chain(indexed_), b = chain(walked_);
        if (a.size() != b.size())
            return "segments: " + std::to_string(a.size()) + " against " + std::to_string(b.size());
        const auto byA = byAddress(a), byB = byAddress(b);
        for (size_t k = 0; k < a.size(); ++k) {
            const uint32_t size = word(a[k], 14);
            if (size != word(b[k], 14))
                return "segment " + std::to_string(k) + ": sizes differ";
            const unsigned char *pa = at(a[k]), *pb = at(b[k]);
            for (uint32_t off = 0; off + 4 <= size; off += 4) {
                // Most of a heap is data, the same in both: a run of 64
                // equal bytes is passed in one step.
                if (off % 64 == 0 && off + 64 <= size && std::memcmp(pa + off, pb + off, 64) == 0) {
                    off += 60;
                    continue;
                }
                uint32_t x, y;
                std::memcpy(&x, pa + off, 4);
                std::memcpy(&y, pb + off, 4);
                if (x != y && !sameOffset(byA, byB, x, y) && !sameUpperHalf(x, y, b[k] - a[k]))
                    return "segment " + std::to_string(k) + " offset " + std::to_string(off) + ": " + hex(x) +
                           " against " + hex(y);
            }
            if (std::memcmp(at(a[k] + (size & ~3u)), at(b[k] + (size & ~3u)), size & 3) != 0)
                return "segment " + std::to_string(k) + ": last bytes differ";
        }
        return "";
    }

    // "" when p (in the indexed heap) and q (in the walked one) stand at
    // the same place, or are both null.
    std::string samePlace(const void *p, const void *q, const char *what) const {
        if (!p || !q)
            return (p == nullptr) == (q == nullptr) ? "" : std::string(what) + ": only one is null";
        uint32_t op = 0, oq = 0;
        const long kp = place(byAddress(chain(indexed_)), address(p), op);
        const long kq = place(byAddress(chain(walked_)), address(q), oq);
        if (kp < 0 || kp != kq || op != oq)
            return std::string(what) + ": segment " + std::to_string(kp) + "+" + std::to_string(op) +
                   " against segment " + std::to_string(kq) + "+" + std::to_string(oq);
        return "";
    }

  private:
    struct Pair {
        unsigned char *a, *b; // in the indexed heap, in the walked one
        uint32_t size;
    };

    static unsigned char *at(uint32_t a) { return reinterpret_cast<unsigned char *>(uintptr_t(a)); }
    static uint32_t address(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
    static uint32_t word(uint32_t a, uint32_t off) {
        uint32_t v;
        std::memcpy(&v, at(a + off), 4);
        return v;
    }
    static std::string hex(uint32_t v) {
        char s[16];
        std::snprintf(s, sizeof s, "%x", v);
        return s;
    }
    static std::vector<uint32_t> chain(void *heap) {
        std::vector<uint32_t> out;
        for (uint32_t s = address(heap); s; s = word(s, 0))
            out.push_back(s);
        return out;
    }
    // (address, place in the chain) of every segment, by address.
    static std::vector<std::pair<uint32_t, long>> byAddress(const std::vector<uint32_t> &chain) {
        std::vector<std::pair<uint32_t, long>> out;
        for (size_t k = 0; k < chain.size(); ++k)
            out.emplace_back(chain[k], long(k));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The place in the chain of the segment holding `p` (up to its end
    // itself), with the offset; -1 for none.
    VORN_TWINS_UNTRACED static long place(const std::vector<std::pair<uint32_t, long>> &segs, uint32_t p,
                                          uint32_t &offset) {
        auto it = std::upper_bound(segs.begin(), segs.end(), std::make_pair(p, long(1) << 40));
        if (it == segs.begin())
            return -1;
        --it;
        if (uint64_t(p) > uint64_t(it->first) + word(it->first, 14))
            return -1;
        offset = p - it->first;
        return it->second;
    }
    static bool sameOffset(const std::vector<std::pair<uint32_t, long>> &a,
                           const std::vector<std::pair<uint32_t, long>> &b, uint32_t x, uint32_t y) {
        uint32_t ox = 0, oy = 0;
        const long kx = place(a, x, ox), ky = place(b, y, oy);
        return kx >= 0 && kx == ky && ox == oy;
    }
    // x and y keep the upper halves of links into segments `apart` bytes
    // apart (a multiple of the page size): the low halves of the links are
    // lost, so the upper halves differ by apart's upper half or one more.
    static bool sameUpperHalf(uint32_t x, uint32_t y, uint32_t apart) {
        if ((x & 0xFFFF) != (y & 0xFFFF))
            return false;
        const uint16_t step = uint16_t((y >> 16) - (x >> 16) - (apart >> 16));
        return step == 0 || step == 1;
    }
    static std::string sameCode(long x, long y, const char *what) {
        return x == y ? "" : std::string(what) + ": " + std::to_string(x) + " against " + std::to_string(y);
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
        uint32_t oa = 0, ob = 0;
        if ((place(byAddress(chain(indexed_)), address(a), oa) < 0) !=
            (place(byAddress(chain(walked_)), address(b), ob) < 0))
            return "";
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
            const auto a = chain(indexed_), b = chain(walked_);
            const size_t k = word16() % a.size();
            const int other = byte() % 4;
            if (other == 0) // a segment of the other heap: nothing changes
                return sameCode(HeapRemoveSegment(indexed_, at(b[k % b.size()])),
                                HeapRemoveSegment(walked_, at(a[k])), "HeapRemoveSegment of the other heap's");
            if (k >= b.size())
                return "";
            const uint32_t size = word(a[k], 14);
            std::string what = sameCode(HeapRemoveSegment(indexed_, at(a[k])),
                                        HeapRemoveSegment(walked_, at(b[k])), "HeapRemoveSegment");
            // Pointers into a removed segment leave the lists: the two
            // heaps' next segments may land at their addresses in one and
            // not in the other.
            if (what.empty() && chain(indexed_).size() < a.size()) {
                auto inRemoved = [&](const Pair &p) {
                    const uint32_t x = address(p.a);
                    return x >= a[k] && uint64_t(x) <= uint64_t(a[k]) + size;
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
        const auto a = chain(indexed_), b = chain(walked_);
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
            for (uint32_t x = a[k] + 24, y = b[k] + 24; x; x = word(x, 0), y = word(y, 0))
                if (*at(x + 12) == 0)
                    return free(at(x + 16), at(y + 16), "a free block's data");
            return "";
        }
        }
    }

    void *indexed_, *walked_;
    size_t maxLive_;
    std::vector<Pair> live_, freed_;
    const uint8_t *in_ = nullptr;
    size_t size_ = 0, at_ = 0;
};

} // namespace vorntest
