// SPDX-License-Identifier: MIT
// The heap under random sequences of operations.  The input is read as one
// initial segment size and then a list of operations; a model of the live
// blocks says what each call must answer.  After every step the heap checker
// must pass and every live block must still hold its contents.
//
// Blocks are filled with one repeated byte, so their data never holds a byte
// pair that reads as a header in use (marker 0x55 and in-use 1): a pointer
// into a block's data is then never a block's data address, and HeapFree
// must reject it.
#include "fuzz_input.h"
#include "heap_view.h"

#include <vorncd/heap.h>
#include <vorncd/heap_check.h>
#include <vorncd/host_control.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fuzzing::Input;

struct Live {
    unsigned char *p;
    uint32_t size;
    unsigned char fill;
};

[[noreturn]] void broken(const char *what, int32_t code, const char *why) {
    std::fprintf(stderr, "heap_fuzz: %s (%d) %s\n", what, code, why);
    std::abort();
}

// Whether all n bytes at p are `fill`.  One memcmp of the block against
// itself shifted by a byte, not a loop: the fuzzer traces every comparison
// of a loop, which would cost more than the heap calls under test.
bool filledWith(const unsigned char *p, uint32_t n, unsigned char fill) {
    return n == 0 || (p[0] == fill && std::memcmp(p, p + 1, n - 1) == 0);
}

uint32_t addressOf(const void *p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

// Whether HeapFree looks into a segment for p.
bool inSegment(void *heap, const void *p) {
    const uint32_t a = addressOf(p);
    for (void *s : vorntest::segments(heap)) {
        const vorntest::SegmentView v = vorntest::segment(s);
        if (v.first <= a && uint64_t(a) <= uint64_t(addressOf(s)) + v.size)
            return true; // up to the end itself: a zero-size last block's data lies there
    }
    return false;
}

// The heap checker and the counts after every step; the contents of every
// live block every 64th step (the block a step touches is checked by the
// step itself).
void check(void *heap, const std::vector<Live> &live, const char *after) {
    static uint32_t steps = 0;
    char why[256] = "";
    if (int32_t rc = HeapCheck(heap, why, sizeof why))
        broken(after, rc, why);
    uint32_t counted = 0;
    for (void *s : vorntest::segments(heap))
        counted += vorntest::segment(s).count;
    if (counted != live.size())
        broken(after, -1, "the allocation counts disagree with the live blocks");
    if (++steps % 64 != 0)
        return;
    for (const Live &l : live)
        if (!filledWith(l.p, l.size, l.fill))
            broken(after, -2, "a live block lost its contents");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    const uint32_t before = HostTestOutstanding(HOST_KIND_MEMORY);
    const uint32_t initial = 40 + (in.word() % 16384);
    void *heap = HeapCreate(initial, 0);
    if (!heap)
        broken("HeapCreate", 0, "refused a valid size");
    std::vector<Live> live;
    std::vector<void *> freed; // freed since the last allocation
    unsigned char outside[64];
    for (int steps = 0; !in.empty() && steps < 4000; ++steps) {
        const uint8_t op = in.byte() % 10;
        if (op < 4 && live.size() < 2000) {
            uint32_t n = in.word();
            if (op == 3)
                n = n % 64; // small blocks, to split and merge often
            else if (op == 2)
                n = n % 20000; // growth
            else
                n = n % 512;
            auto *p = static_cast<unsigned char *>(HeapAlloc(heap, n));
            if (!p)
                broken("HeapAlloc", int32_t(n), "refused");
            if (!filledWith(p, n, 0))
                broken("HeapAlloc", int32_t(n), "a block not zero-filled");
            const unsigned char fill = in.byte();
            std::memset(p, fill, n);
            live.push_back({p, n, fill});
            freed.clear();
            check(heap, live, "HeapAlloc");
        } else if (op < 6 && !live.empty()) {
            const size_t i = in.word() % live.size();
            if (!filledWith(live[i].p, live[i].size, live[i].fill))
                broken("HeapFree", 0, "a block lost its contents before its free");
            if (HeapFree(heap, live[i].p) != 0)
                broken("HeapFree", 0, "refused a live block");
            freed.push_back(live[i].p);
            live.erase(live.begin() + long(i));
            check(heap, live, "HeapFree");
        } else if (op == 6 && !freed.empty()) {
            void *p = freed[in.word() % freed.size()];
            const int32_t want = inSegment(heap, p) ? 1 : 0;
            if (HeapFree(heap, p) != want)
                broken("HeapFree", want, "a second free was not answered right");
            check(heap, live, "a second HeapFree");
        } else if (op == 7) {
            // A foreign pointer: inside a live block's data, or in no segment.
            void *p = outside + (in.byte() % 64);
            if (!live.empty() && (in.byte() & 1)) {
                const Live &l = live[in.word() % live.size()];
                if (l.size > 1)
                    p = l.p + 1 + in.word() % (l.size - 1);
            }
            const int32_t want = inSegment(heap, p) ? 1 : 0;
            if (HeapFree(heap, p) != want)
                broken("HeapFree", want, "a foreign pointer was not answered right");
            check(heap, live, "a foreign HeapFree");
        } else if (op == 8) {
            const std::vector<void *> segs = vorntest::segments(heap);
            void *seg = segs[in.word() % segs.size()];
            if (HeapRemoveSegment(heap, seg) != 0)
                broken("HeapRemoveSegment", 0, "did not answer 0");
            check(heap, live, "HeapRemoveSegment");
        } else if (op == 9) {
            if (HeapRemoveSegment(heap, outside) != 0 || HeapFree(nullptr, outside) != 1)
                broken("foreign segment", 0, "not answered right");
            check(heap, live, "a foreign segment");
        }
    }
    HeapDestroy(heap);
    if (HostTestOutstanding(HOST_KIND_MEMORY) != before)
        broken("HeapDestroy", 0, "a segment leaked");
    return 0;
}
