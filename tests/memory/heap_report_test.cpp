// SPDX-License-Identifier: MIT
// The heap report, line for line: a line per segment followed by a line per
// block of that segment, each written with one DosWrite on handle 1.
#include "child.h"
#include "heap_view.h"
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace vorntest;

namespace {

// Each call also checks that HeapReport returns 0, so the null heap and the failed write below
// must count as success too.
std::string report(void *heap) {
    return captureStdout([](void *h) { EXPECT_EQ(HeapReport(h), 0); }, heap);
}

// The line keeps its "\r\n" because the results of lines() are compared with it unchanged. The
// address is lower-case hex without prefix or padding.
std::string segmentLine(void *seg, unsigned count, unsigned size) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Heap: %x AllocCnt: %u Size: %u\r\n", addr(seg), count, size);
    return buf;
}

// Takes the address of the block's header, which lies 16 bytes before the data pointer HeapAlloc
// returns.
std::string blockLine(uint32_t header, unsigned size, unsigned inUse) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "   Block: %x Size: %u fAlloc:%u\r\n", header, size, inUse);
    return buf;
}

TEST(HeapReport, AFreshPrivateHeap) {
    void *h = HeapCreate(4096, 0);
    ASSERT_NE(h, nullptr);
    // Clears the call counts, so that the DosWrite count below covers the report alone.
    HostTestReset();
    const std::string text = report(h);
    // The 24-byte segment header and the 16-byte block header leave 4096 - 40 = 4056 bytes free.
    EXPECT_EQ(lines(text), (std::vector<std::string>{segmentLine(h, 0, 4096),
                                                     blockLine(addr(h) + 24, 4056, 0)}));
    EXPECT_EQ(HostTestCalls("DosWrite"), 2u) << "one DosWrite per line";
    HeapDestroy(h);
}

TEST(HeapReport, AFreshSharedHeapListsTheProcessTable) {
    const std::string arena = useOwnArena();
    struct Case {
        uint32_t size;
        std::vector<std::pair<uint32_t, unsigned>> blocks; // (size, in use) in order
    } cases[] = {
        {4096, {{200, 1}, {4096 - 40 - 200 - 16, 0}}},
        {256, {{216, 1}}}, // 16 bytes would remain: the table takes the whole block
        {240, {{200, 1}}},
    };
    for (const Case &c : cases) {
        void *h = HeapCreate(c.size, 1);
        ASSERT_NE(h, nullptr) << c.size;
        // The count is 1 before any HeapAlloc, since the table is itself a block in use.
        std::vector<std::string> expected{segmentLine(h, 1, c.size)};
        uint32_t at = addr(h) + 24;
        for (auto [size, inUse] : c.blocks) {
            expected.push_back(blockLine(at, size, inUse));
            at += 16 + size;
        }
        EXPECT_EQ(lines(report(h)), expected) << c.size;
        EXPECT_EQ(segment(h).table, addr(h) + 40);
        EXPECT_EQ(tablePid(h, 0), HeapQueryPid()) << "the creator in slot 0";
        // Only this size leaves a free block: its header is at 24 + 16 + 200 = 240. The allocation
        // comes after the report because it would change the listing.
        if (c.size == 4096) {
            EXPECT_EQ(addr(HeapAlloc(h, 8)) - 16, addr(h) + 240) << "the first caller's block";
        }
        HeapDestroy(h);
    }
    EXPECT_FALSE(arenaExists(arena));
}

TEST(HeapReport, EachSegmentIsFollowedByItsOwnBlocks) {
    void *h = HeapCreate(4096, 0);
    void *a = HeapAlloc(h, 4000);
    void *b = HeapAlloc(h, 5000); // a second segment: (5000 + 4151) & ~4095 = 8192
    void *c = HeapAlloc(h, 10);   // behind b
    void *d = HeapAlloc(h, 100);  // the first segment's remainder
    ASSERT_TRUE(a && b && c && d);
    // c's 10 bytes, rounded to 12, were cut from the 40 left behind a. Freeing it merges 12 + 16 +
    // 12 back into one free block of 40, so the first segment counts only a.
    ASSERT_EQ(HeapFree(h, c), 0);
    auto segs = segments(h);
    ASSERT_EQ(segs.size(), 2u);
    const uint32_t s0 = addr(h), s1 = addr(segs[1]);
    // The last free block has 8192 - 40 - 5000 - 16 - 100 - 16 = 3020 bytes.
    const std::vector<std::string> expected{
        segmentLine(h, 1, 4096),
        blockLine(s0 + 24, 4000, 1),
        blockLine(s0 + 24 + 16 + 4000, 40, 0), // too small for d: the search went on
        segmentLine(segs[1], 2, 8192),
        blockLine(s1 + 24, 5000, 1),
        blockLine(s1 + 24 + 16 + 5000, 100, 1),
        blockLine(s1 + 24 + 16 + 5000 + 16 + 100, 8192 - 40 - 5000 - 16 - 100 - 16, 0),
    };
    EXPECT_EQ(addr(d) - 16, s1 + 24 + 16 + 5000) << "d took the place c had";
    EXPECT_EQ(lines(report(h)), expected);
    EXPECT_EQ(checkHeap(h), "");
    HeapDestroy(h);
}

TEST(HeapReport, ANullHeapWritesNothingAndAFailedWriteDoesNotStopIt) {
    HostTestReset();
    EXPECT_EQ(report(nullptr), "");
    EXPECT_EQ(HostTestCalls("DosWrite"), 0u);
    void *h = HeapCreate(4096, 0);
    // The first write carries the segment's line, so only that line is lost and the block's line
    // still arrives.
    HostTestFailCall("DosWrite", 1, ERROR_WRITE_FAULT, 0);
    EXPECT_EQ(lines(report(h)), (std::vector<std::string>{blockLine(addr(h) + 24, 4056, 0)}));
    HostTestReset();
    HeapDestroy(h);
}

} // namespace
