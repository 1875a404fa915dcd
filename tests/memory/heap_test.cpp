// SPDX-License-Identifier: MIT
// The private heap: rounding, splitting, growth, the rover, merging, the
// checks HeapFree makes before it frees, segment removal and the limits.
// The invariant checker runs after every step of the multi-step tests.
#include "heap_view.h"
#include "test_support.h"
#include <vorncd/host_control.h>
#include <vorncd/mem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

using namespace vorntest;

namespace {

class Heap : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        objectsBefore = HostTestOutstanding(HOST_KIND_MEMORY);
    }
    void TearDown() override {
        for (void *h : heaps) {
            EXPECT_EQ(checkHeap(h), "");
            EXPECT_EQ(HeapDestroy(h), 0u);
        }
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), objectsBefore) << "a segment leaked";
        HostTestReset();
    }
    void *create(uint32_t size) {
        void *h = HeapCreate(size, 0);
        EXPECT_NE(h, nullptr);
        if (h)
            heaps.push_back(h);
        return h;
    }
    void *alloc(void *h, uint32_t size) {
        void *p = HeapAlloc(h, size);
        EXPECT_EQ(checkHeap(h), "") << "after HeapAlloc " << size;
        return p;
    }
    int32_t release(void *h, void *p) {
        int32_t rc = HeapFree(h, p);
        EXPECT_EQ(checkHeap(h), "") << "after HeapFree";
        return rc;
    }
    std::vector<void *> heaps;
    uint32_t objectsBefore = 0;
};

TEST_F(Heap, AFreshHeapHasOneFreeBlockBehindTheHeader) {
    void *h = create(4096);
    SegmentView s = segment(h);
    EXPECT_EQ(s.next, 0u);
    EXPECT_EQ(s.table, 0u);
    EXPECT_EQ(s.first, addr(h) + 24);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.size, 4096u);
    EXPECT_EQ(s.rover, s.first);
    BlockView b = block(s.first);
    EXPECT_EQ(b.next, 0u);
    EXPECT_EQ(b.prev, 0u);
    EXPECT_EQ(b.size, 4056u);
    EXPECT_EQ(b.inUse, 0u);
    EXPECT_EQ(b.marker, 0x55u);
    EXPECT_EQ(alloc(h, 1), ptr(addr(h) + 40));
}

// Requests in a fresh heap of 4096 bytes (first block 4056): rounded up to
// 4, split when more than 16 bytes remain, given whole otherwise.
TEST_F(Heap, RequestsAreRoundedAndSplitOnlyWhenMoreThan16BytesRemain) {
    struct Case {
        uint32_t request, given, rest; // rest 0: no free block behind
    } cases[] = {
        {0, 0, 4040}, // a request of 0 is served like any other
        {1, 4, 4036},    {3, 4, 4036},    {4, 4, 4036},
        {5, 8, 4032},    {4036, 4036, 4}, // exceeds by 20: split, a free block of 4 remains
        {4037, 4056, 0},                  // rounded to 4040, exceeds by 16: given whole
        {4040, 4056, 0}, {4056, 4056, 0},
    };
    for (const Case &c : cases) {
        void *h = create(4096);
        unsigned char *p = static_cast<unsigned char *>(alloc(h, c.request));
        ASSERT_NE(p, nullptr) << c.request;
        BlockView b = blockOf(p);
        EXPECT_EQ(b.size, c.given) << c.request;
        EXPECT_EQ(b.inUse, 1u);
        EXPECT_EQ(segment(h).count, 1u);
        if (c.rest) {
            ASSERT_NE(b.next, 0u) << c.request;
            EXPECT_EQ(block(b.next).size, c.rest) << c.request;
            EXPECT_EQ(block(b.next).inUse, 0u);
        } else {
            EXPECT_EQ(b.next, 0u) << c.request;
        }
        EXPECT_EQ(release(h, p), 0) << c.request << ": the pointer of any size is accepted";
    }
}

TEST_F(Heap, ABlockIsZeroFilledWholeEvenWhenGivenWhole) {
    void *h = create(4096);
    auto *p = static_cast<unsigned char *>(alloc(h, 4056));
    std::memset(p, 0xEE, 4056);
    ASSERT_EQ(release(h, p), 0);
    auto *q = static_cast<unsigned char *>(alloc(h, 4040)); // given whole: 4056 bytes
    ASSERT_EQ(q, p);
    for (uint32_t i = 0; i < 4056; ++i)
        ASSERT_EQ(q[i], 0) << i;
}

// When no segment has room the heap grows by (request + 4151) & ~4095.
TEST_F(Heap, GrowthSizes) {
    struct Case {
        uint32_t request, segmentSize, blockSize, rest;
    } cases[] = {
        {4036, 4096, 4036, 4}, // the 4056-byte first block is split, 4 bytes remain
        {4040, 4096, 4056, 0}, // 16 bytes would remain: given whole
        {4041, 8192, 4044, 8192 - 40 - 4044 - 16},
        {1, 4096, 4, 4096 - 40 - 4 - 16},
    };
    for (const Case &c : cases) {
        void *h = create(4096);
        ASSERT_NE(alloc(h, 4056), nullptr); // fills the first segment
        void *p = alloc(h, c.request);
        ASSERT_NE(p, nullptr);
        auto segs = segments(h);
        ASSERT_EQ(segs.size(), 2u) << c.request;
        SegmentView s = segment(segs[1]);
        EXPECT_EQ(s.size, c.segmentSize) << c.request;
        EXPECT_EQ(s.flags, segment(h).flags);
        EXPECT_EQ(p, ptr(addr(segs[1]) + 40));
        EXPECT_EQ(blockOf(p).size, c.blockSize) << c.request;
        EXPECT_EQ(s.rover, addr(p) - 16) << "the rover designates the block just given";
        if (c.rest)
            EXPECT_EQ(block(blockOf(p).next).size, c.rest) << c.request;
        else
            EXPECT_EQ(blockOf(p).next, 0u) << c.request;
    }
}

TEST_F(Heap, ExactSixteenGivenWholeTwentySplit) {
    struct Case {
        uint32_t request, given, rest;
    } cases[] = {{84, 100, 0}, {80, 80, 4}};
    for (const Case &c : cases) {
        void *h = create(140); // one free block of 100 bytes
        void *p = alloc(h, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(blockOf(p).size, c.given);
        if (c.rest)
            EXPECT_EQ(block(blockOf(p).next).size, c.rest);
        else
            EXPECT_EQ(blockOf(p).next, 0u);
        EXPECT_EQ(segments(h).size(), 1u);
    }
}

// The search starts at the rover: blocks before it are not visited until a
// free in the segment resets it to the first block.
TEST_F(Heap, TheRoverSkipsEarlierFreeBlocksUntilAFree) {
    void *h = create(4096);
    void *a = alloc(h, 8);
    void *b = alloc(h, 100);
    ASSERT_EQ(release(h, a), 0);
    EXPECT_EQ(segment(h).rover, segment(h).first);
    void *c = alloc(h, 12); // a's 8 bytes are too few: served from the remainder
    EXPECT_GT(addr(c), addr(b));
    EXPECT_EQ(segment(h).rover, addr(c) - 16);
    void *d = alloc(h, 4);
    EXPECT_EQ(addr(d), addr(c) + 12 + 16) << "served behind the 12-byte block, not from a's block";
    ASSERT_EQ(release(h, c), 0);
    EXPECT_EQ(segment(h).rover, segment(h).first);
    void *e = alloc(h, 4);
    EXPECT_EQ(e, a) << "after the free the search starts at the first block again";
    EXPECT_EQ(blockOf(e).size, 8u);
}

TEST_F(Heap, FreeingTheMiddleOfThreeMergesIntoThePrecedingBlock) {
    void *h = create(4096);
    void *a = alloc(h, 20), *b = alloc(h, 40), *c = alloc(h, 60), *guard = alloc(h, 4);
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(release(h, a), 0);
    ASSERT_EQ(release(h, c), 0);
    ASSERT_EQ(release(h, b), 0);
    BlockView merged = blockOf(a);
    EXPECT_EQ(merged.size, 20u + 40u + 60u + 32u);
    EXPECT_EQ(merged.inUse, 0u);
    EXPECT_EQ(merged.next, addr(guard) - 16);
    EXPECT_EQ(blockOf(guard).prev, merged.at);
    EXPECT_EQ(segment(h).count, 1u);
}

TEST_F(Heap, TheLastBlockOfASegmentNeverMergesWithTheNextSegment) {
    void *h = create(4096);
    void *first = alloc(h, 4056);
    void *second = alloc(h, 100); // a second segment
    auto segs = segments(h);
    ASSERT_EQ(segs.size(), 2u);
    ASSERT_EQ(release(h, first), 0);
    ASSERT_EQ(release(h, second), 0);
    EXPECT_EQ(blockOf(first).next, 0u);
    EXPECT_EQ(blockOf(first).size, 4056u);
    EXPECT_EQ(blocks(segs[1]).size(), 1u);
    EXPECT_EQ(blocks(segs[1])[0].prev, 0u);
}

// HeapFree changes nothing for what is not the data address of a block in
// use: 1 for what lies in a segment, 0 for what lies in none.
TEST_F(Heap, FreeRejectsWhatIsNotABlockInUseAndChangesNothing) {
    void *h = create(4096);
    auto *a = static_cast<unsigned char *>(alloc(h, 64));
    void *b = alloc(h, 32);
    ASSERT_NE(b, nullptr);
    // Bytes inside a's data that look like a header in use, with links that
    // do not fit the segment's tiling.
    const uint32_t fake = addr(a) + 16;
    std::memset(a + 16, 0, sizeof(HeapBlock));
    write8(fake, offsetof(HeapBlock, inUse), 1);
    write8(fake, offsetof(HeapBlock, marker), HEAP_MARKER);
    // Its previous link names a, but a's next is b.
    write32(fake, offsetof(HeapBlock, previous), addr(a) - 16);
    ASSERT_EQ(release(h, b), 0);
    b = alloc(h, 32);
    char local[32];
    struct Case {
        const char *what;
        void *pointer;
        int32_t rc;
    } cases[] = {
        {"the second free of a pointer", nullptr, 1},
        {"bytes in a block that look like a header", a + 32, 1},
        {"a pointer off the 4-byte grid", a + 2, 1},
        {"the segment header (before the first block: in no segment)", h, 0},
        {"the first block's header", ptr(addr(h) + 24), 1},
        {"a free block's data", nullptr, 1},
        {"a pointer in no segment", local, 0},
        {"a null pointer", nullptr, 0},
    };
    void *twice = alloc(h, 8);
    ASSERT_EQ(release(h, twice), 0);
    cases[0].pointer = twice;
    cases[5].pointer = ptr(blockOf(b).next + 16);
    for (const Case &c : cases) {
        auto before = snapshot(h);
        EXPECT_EQ(release(h, c.pointer), c.rc) << c.what;
        EXPECT_EQ(snapshot(h), before) << c.what;
    }
    EXPECT_EQ(HeapFree(nullptr, a), 1) << "a null heap";
    EXPECT_EQ(release(h, a), 0);
}

TEST_F(Heap, RemoveSegment) {
    void *h = create(4096);
    void *full = alloc(h, 4056);
    void *inSecond = alloc(h, 100);
    void *inThird = alloc(h, 4056);
    auto segs = segments(h);
    ASSERT_EQ(segs.size(), 3u);
    void *other = create(4096);
    const uint32_t objects = HostTestOutstanding(HOST_KIND_MEMORY);
    struct Case {
        const char *what;
        void *segment;
        size_t segmentsAfter;
    } cases[] = {
        {"the first segment", h, 3},
        {"a segment with a block in use", segs[1], 3},
        {"a segment of another heap", other, 3},
        {"a null segment", nullptr, 3},
    };
    for (const Case &c : cases) {
        auto before = snapshot(h);
        auto otherBefore = snapshot(other);
        EXPECT_EQ(HeapRemoveSegment(h, c.segment), 0u) << c.what;
        EXPECT_EQ(snapshot(h), before) << c.what;
        EXPECT_EQ(snapshot(other), otherBefore) << c.what;
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), objects) << c.what;
    }
    ASSERT_EQ(release(h, inSecond), 0);
    EXPECT_EQ(HeapRemoveSegment(h, segs[1]), 0u);
    EXPECT_EQ(checkHeap(h), "");
    EXPECT_EQ(segments(h), (std::vector<void *>{h, segs[2]}));
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), objects - 1);
    ASSERT_EQ(release(h, inThird), 0);
    EXPECT_EQ(HeapRemoveSegment(h, segs[2]), 0u) << "the last segment";
    EXPECT_EQ(segment(h).next, 0u);
    EXPECT_EQ(release(h, full), 0);
}

TEST_F(Heap, SizesThatCannotWorkAreRefused) {
    EXPECT_EQ(HeapCreate(0, 0), nullptr);
    EXPECT_EQ(HeapCreate(39, 0), nullptr);
    EXPECT_EQ(HeapCreate(239, 1), nullptr);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), objectsBefore);
    void *tiny = create(40); // one empty first block
    EXPECT_EQ(block(segment(tiny).first).size, 0u);
    // Its data address is the segment's end; it is freed all the same.
    void *empty = alloc(tiny, 0);
    EXPECT_EQ(empty, ptr(addr(tiny) + 40));
    EXPECT_EQ(segment(tiny).count, 1u);
    EXPECT_EQ(release(tiny, empty), 0);
    EXPECT_EQ(segment(tiny).count, 0u);
    EXPECT_EQ(release(tiny, empty), 1);
    void *h = create(4096);
    const uint32_t calls = HostTestCalls("DosAllocMem");
    for (uint32_t size : {HEAP_MAX_REQUEST + 1, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        auto before = snapshot(h);
        EXPECT_EQ(HeapAlloc(h, size), nullptr) << size;
        EXPECT_EQ(snapshot(h), before);
    }
    EXPECT_EQ(HostTestCalls("DosAllocMem"), calls) << "refused before any growth";
    // The largest request is not refused by the heap: growth asks the host
    // for 0xFFFFF000 bytes (refused here by an injected failure).
    HostTestFailCall("DosAllocMem", 1, ERROR_NOT_ENOUGH_MEMORY, 0);
    EXPECT_EQ(HeapAlloc(h, HEAP_MAX_REQUEST), nullptr);
    EXPECT_EQ(HostTestInjected(), 1u);
    EXPECT_EQ(HeapAlloc(nullptr, 4), nullptr);
}

// HeapFindFree is a step of its own: asked directly for more than growth
// can express, it must find nothing rather than grow by a wrapped size and
// answer a block smaller than the request.
TEST_F(Heap, FindFreeNeverAnswersABlockSmallerThanTheRequest) {
    void *h = create(4096);
    ASSERT_NE(alloc(h, 4056), nullptr); // no room left: a search must grow
    for (uint32_t size : {HEAP_MAX_REQUEST + 1, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        auto before = snapshot(h);
        void *owner = nullptr;
        void *found = HeapFindFree(h, size, &owner);
        if (found) {
            EXPECT_GE(block(addr(found)).size, size) << size;
            HeapDestroy(ptr(segment(h).next)); // what the wrapped growth added
            std::memset(ptr(addr(h)), 0, 4);   // unlinked again, so that the fixture's checks run
        }
        EXPECT_EQ(found, nullptr) << size;
        EXPECT_EQ(snapshot(h), before) << size;
    }
}

TEST_F(Heap, ASegmentWith65535BlocksInUseGivesNoMore) {
    void *h = create(65535 * 16 + 40 + 4096);
    for (uint32_t i = 0; i < 65535; ++i)
        ASSERT_NE(HeapAlloc(h, 0), nullptr) << i;
    EXPECT_EQ(segment(h).count, 65535u);
    EXPECT_EQ(checkHeap(h), "");
    void *p = alloc(h, 0);
    ASSERT_EQ(segments(h).size(), 2u) << "the full count sends the search on";
    EXPECT_EQ(addr(p) - 40, addr(segments(h)[1]));
    EXPECT_EQ(segment(h).count, 65535u);
    void *some = ptr(addr(h) + 40 + 16 * 100);
    ASSERT_EQ(release(h, some), 0);
    EXPECT_EQ(alloc(h, 0), some) << "a free makes room again";
}

TEST_F(Heap, AGrowthTheHostRefusesLeavesTheHeapUnchanged) {
    void *h = create(4096);
    ASSERT_NE(alloc(h, 4000), nullptr);
    auto before = snapshot(h);
    HostTestFailCall("DosAllocMem", 1, ERROR_NOT_ENOUGH_MEMORY, 0);
    EXPECT_EQ(HeapAlloc(h, 100), nullptr);
    // A search that finds nothing moves no rover: not a byte changed.
    EXPECT_EQ(segments(h).size(), 1u);
    EXPECT_EQ(checkHeap(h), "");
    EXPECT_EQ(snapshot(h), before);
}

TEST_F(Heap, EveryInjectedFailureLeavesNothingBehind) {
    forEachInjectedFault(
        [&](uint32_t) {
            void *h = HeapCreate(4096, 0);
            if (!h)
                return;
            for (uint32_t size : {4000u, 5000u, 100u, 9000u})
                HeapAlloc(h, size);
            EXPECT_EQ(checkHeap(h), "");
            HeapDestroy(h);
        },
        [&](uint32_t n, bool) {
            EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), objectsBefore) << n;
        },
        "DosAllocMem");
}

TEST_F(Heap, TheSharedOperationsOnAPrivateHeap) {
    void *h = create(4096);
    auto before = snapshot(h);
    EXPECT_EQ(HeapRemoveProcess(h, 1234), 0u);
    EXPECT_EQ(HeapRegisterProcess(h, 1234, nullptr), 1u) << "a private heap has no table to enter";
    EXPECT_EQ(HeapAttach(h, 1234), 1u) << "a private segment cannot be got";
    EXPECT_EQ(snapshot(h), before);
    EXPECT_EQ(HeapAttach(nullptr, 1), 1u);
    EXPECT_EQ(HeapRemoveSegment(nullptr, h), 0u);
    EXPECT_EQ(HeapDestroy(nullptr), 0u);
    EXPECT_NE(HeapQueryPid(), 0u);
    HostTestFailCall("DosGetInfoBlocks", 1, 0, 0);
    EXPECT_EQ(HeapQueryPid(), 0u);
}

// The checker every other test relies on: each invariant broken on its own
// in a valid heap is reported by its own code.  The heap: blocks a (in use),
// b (free), c (in use) and the free rest in the first segment, and a second
// segment; a and b hold 200 bytes each, the size of a process table.
TEST(HeapChecker, ReportsEachBrokenInvariant) {
    struct Case {
        const char *what;
        int32_t code;
        void (*corrupt)(uint32_t heap, uint32_t second, uint32_t a, uint32_t b, uint32_t c);
    };
    const Case cases[] = {
        {"nothing", HEAP_CHECK_OK, [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}},
        {"the first-block field", HEAP_CHECK_SEGMENT,
         [](uint32_t h, uint32_t, uint32_t, uint32_t, uint32_t) {
             write32(h, offsetof(HeapSegment, firstBlock), h + 28);
         }},
        {"a block that grew over its neighbour", HEAP_CHECK_TILING,
         [](uint32_t, uint32_t, uint32_t a, uint32_t, uint32_t) {
             write32(a, offsetof(HeapBlock, size), 204);
         }},
        {"a last block short of the segment's end", HEAP_CHECK_TILING,
         [](uint32_t, uint32_t s, uint32_t, uint32_t, uint32_t) {
             const uint32_t last = s + 24 + 16 + block(s + 24).size;
             write32(last, offsetof(HeapBlock, size), block(last).size - 4);
         }},
        {"a previous link", HEAP_CHECK_LINKS,
         [](uint32_t, uint32_t, uint32_t a, uint32_t, uint32_t c) {
             write32(c, offsetof(HeapBlock, previous), a);
         }},
        {"a marker", HEAP_CHECK_HEADER,
         [](uint32_t, uint32_t, uint32_t, uint32_t b, uint32_t) {
             write8(b, offsetof(HeapBlock, marker), 0x54);
         }},
        {"an in-use byte of 2", HEAP_CHECK_HEADER,
         [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t c) {
             write8(c, offsetof(HeapBlock, inUse), 2);
         }},
        {"two free neighbours", HEAP_CHECK_ADJACENT,
         [](uint32_t h, uint32_t, uint32_t, uint32_t, uint32_t c) {
             write8(c, offsetof(HeapBlock, inUse), 0);
             write16(h, offsetof(HeapSegment, allocCount), uint16_t(segment(ptr(h)).count - 1));
         }},
        {"the allocation count", HEAP_CHECK_COUNT,
         [](uint32_t h, uint32_t, uint32_t, uint32_t, uint32_t) {
             write16(h, offsetof(HeapSegment, allocCount), uint16_t(segment(ptr(h)).count + 1));
         }},
        {"a rover at a data address", HEAP_CHECK_ROVER,
         [](uint32_t h, uint32_t, uint32_t a, uint32_t, uint32_t) {
             write32(h, offsetof(HeapSegment, rover), a + 16);
         }},
        {"a later segment's flags", HEAP_CHECK_FLAGS,
         [](uint32_t, uint32_t s, uint32_t, uint32_t, uint32_t) {
             write16(s, offsetof(HeapSegment, flags), 2);
         }},
        {"a size off the grid before the last block", HEAP_CHECK_ALIGN,
         [](uint32_t, uint32_t, uint32_t, uint32_t b, uint32_t) {
             write32(b, offsetof(HeapBlock, size), 198);
         }},
        {"a table in a private heap", HEAP_CHECK_TABLE,
         [](uint32_t h, uint32_t, uint32_t a, uint32_t, uint32_t) {
             write32(h, offsetof(HeapSegment, processTable), a + 16);
         }},
        {"a table in a later segment", HEAP_CHECK_TABLE,
         [](uint32_t, uint32_t s, uint32_t, uint32_t, uint32_t) {
             write32(s, offsetof(HeapSegment, processTable), s + 40);
         }},
        {"a shared heap's table in its first block", HEAP_CHECK_OK,
         [](uint32_t h, uint32_t s, uint32_t a, uint32_t, uint32_t) {
             write16(h, offsetof(HeapSegment, flags), HEAP_SHARED);
             write16(s, offsetof(HeapSegment, flags), HEAP_SHARED);
             write32(h, offsetof(HeapSegment, processTable), a + 16);
         }},
        {"a shared heap's table in a later block", HEAP_CHECK_TABLE,
         [](uint32_t h, uint32_t s, uint32_t, uint32_t, uint32_t c) {
             write16(h, offsetof(HeapSegment, flags), HEAP_SHARED);
             write16(s, offsetof(HeapSegment, flags), HEAP_SHARED);
             write32(h, offsetof(HeapSegment, processTable), c + 16);
         }},
        {"a shared heap's table in a free block", HEAP_CHECK_TABLE,
         [](uint32_t h, uint32_t s, uint32_t, uint32_t b, uint32_t) {
             write16(h, offsetof(HeapSegment, flags), HEAP_SHARED);
             write16(s, offsetof(HeapSegment, flags), HEAP_SHARED);
             write32(h, offsetof(HeapSegment, processTable), b + 16);
         }},
    };
    for (const Case &k : cases) {
        void *h = HeapCreate(4096, 0);
        ASSERT_NE(h, nullptr);
        void *a = HeapAlloc(h, 200), *b = HeapAlloc(h, 200), *c = HeapAlloc(h, 200);
        void *far = HeapAlloc(h, 5000);
        ASSERT_TRUE(a && b && c && far);
        ASSERT_EQ(HeapFree(h, b), 0);
        ASSERT_EQ(HeapCheck(h, nullptr, 0), HEAP_CHECK_OK);
        k.corrupt(addr(h), addr(far) - 40, addr(a) - 16, addr(b) - 16, addr(c) - 16);
        char why[256] = "";
        EXPECT_EQ(HeapCheck(h, why, sizeof why), k.code) << k.what << ": " << why;
        HeapDestroy(h); // follows only the segment links, which no case touches
    }
}

// Seeded random sequences against a model of the live blocks: every block
// keeps its contents, and every invariant holds after every step.
TEST_F(Heap, RandomSequencesKeepEveryInvariant) {
    const uint32_t seed = 20261222;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    void *h = create(8192);
    struct Live {
        unsigned char *p;
        uint32_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    for (int step = 0; step < 4000; ++step) {
        const uint32_t op = rng() % 10;
        if (op < 5 || live.empty()) {
            const uint32_t size = rng() % 3 == 0 ? rng() % 6000 : rng() % 200;
            auto *p = static_cast<unsigned char *>(HeapAlloc(h, size));
            ASSERT_NE(p, nullptr);
            for (uint32_t i = 0; i < size; ++i)
                ASSERT_EQ(p[i], 0) << "step " << step;
            const unsigned char fill = static_cast<unsigned char>(rng());
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
        } else if (op < 9) {
            const size_t i = rng() % live.size();
            for (uint32_t k = 0; k < live[i].size; ++k)
                ASSERT_EQ(live[i].p[k], live[i].fill) << "step " << step;
            ASSERT_EQ(HeapFree(h, live[i].p), 0) << "step " << step;
            ASSERT_EQ(HeapFree(h, live[i].p), 1) << "step " << step << ": a second free";
            live.erase(live.begin() + long(i));
        } else {
            auto segs = segments(h);
            HeapRemoveSegment(h, segs[rng() % segs.size()]);
        }
        ASSERT_EQ(checkHeap(h), "") << "step " << step;
    }
}

} // namespace
