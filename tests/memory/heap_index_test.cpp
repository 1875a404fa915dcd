// SPDX-License-Identifier: MIT
// The private heap's index against the plain walk: seeded random operation
// streams run on an indexed heap and a walked one side by side (HeapTwins
// compares every answer and every byte after every step), the paths that
// change a heap behind its index, the index's lifetime, and that it finds
// blocks without walking the chain.
#include "heap_twins.h"
#include "heap_view.h"
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace vorntest;

namespace {

class HeapIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        objects = HostTestOutstanding(HOST_KIND_MEMORY);
        indexes = HeapTestIndexes();
    }
    void TearDown() override {
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), objects) << "a segment leaked";
        EXPECT_EQ(HeapTestIndexes(), indexes) << "an index outlived its heap";
        HostTestReset();
    }
    uint32_t objects = 0, indexes = 0;
};

std::vector<uint8_t> randomBytes(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto &b : out)
        b = uint8_t(rng());
    return out;
}

TEST_F(HeapIndex, RandomStreamsGiveTheWalksBlocksAndBytes) {
    struct Case {
        const char *what;
        uint32_t first, seed;
        uint8_t operations;
        size_t maxLive;
    } cases[] = {
        {"every operation, a small first segment", 64, 20261222, HeapTwins::kEveryOperation, 300},
        {"every operation, a large first segment", 60000, 1222, HeapTwins::kEveryOperation, 300},
        {"a tiny first segment", 40, 7, HeapTwins::kEveryOperation, 300},
        {"allocations and frees only", 4096, 99, HeapTwins::kFreesOnly, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": seed " + std::to_string(c.seed));
        HeapTwins twins(c.first, c.maxLive);
        ASSERT_TRUE(twins.ok()) << c.what;
        const auto bytes = randomBytes(c.seed, 40000);
        EXPECT_EQ(twins.run(bytes.data(), bytes.size(), 3000, c.operations), "") << c.what;
    }
}

// A later segment passed as the heap serves the chain from there on: the
// index built for it takes those segments over, and the heap's own index
// is built again when the heap is next used.
TEST_F(HeapIndex, ALaterSegmentUsedAsTheHeapAgreesWithTheWalk) {
    HeapTwins twins(4096);
    ASSERT_TRUE(twins.ok());
    const auto grow = randomBytes(5, 4000); // allocations only (operations 0-3): several segments
    ASSERT_EQ(twins.run(grow.data(), grow.size(), 150, 4), "");
    const auto a = segments(twins.indexed()), b = segments(twins.walked());
    ASSERT_GE(a.size(), 3u);
    for (uint32_t round = 0; round < 3; ++round) {
        void *p = HeapAlloc(a[1], 100 + round), *q = HeapAlloc(b[1], 100 + round);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(twins.samePlace(p, q, "through the later segment"), "");
        EXPECT_EQ(twins.compare(), "");
        EXPECT_EQ(HeapFree(a[1], p), HeapFree(b[1], q));
        void *r = HeapAlloc(twins.indexed(), 300), *s = HeapAlloc(twins.walked(), 300);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(HeapFree(twins.indexed(), r), 0);
        EXPECT_EQ(HeapFree(twins.walked(), s), 0);
        EXPECT_EQ(twins.compare(), "") << round;
    }
    const auto more = randomBytes(6, 8000);
    EXPECT_EQ(twins.run(more.data(), more.size(), 1000), "");
}

// A free made by hand (the in-use byte and the count written directly) and
// merged with HeapCoalesce: the index learns of it and keeps agreeing.
TEST_F(HeapIndex, AMergeByHandIsSeenByTheIndex) {
    HeapTwins twins(4096);
    ASSERT_TRUE(twins.ok());
    void *heaps[] = {twins.indexed(), twins.walked()};
    unsigned char *blocks[2][3];
    for (int h = 0; h < 2; ++h)
        for (auto &p : blocks[h])
            p = static_cast<unsigned char *>(HeapAlloc(heaps[h], 64));
    for (int h = 0; h < 2; ++h) {
        ASSERT_EQ(HeapFree(heaps[h], blocks[h][0]), 0);
        unsigned char *header = blocks[h][1] - 16;
        write8(addr(header), offsetof(HeapBlock, inUse), 0);
        write16(addr(heaps[h]), offsetof(HeapSegment, allocCount),
                uint16_t(segment(heaps[h]).count - 1));
        HeapCoalesce(header);
        EXPECT_EQ(blockOf(blocks[h][0]).size, 64u + 16 + 64)
            << "merged into the free block before it";
    }
    EXPECT_EQ(twins.compare(), "");
    for (uint32_t size : {140u, 144u, 8u})
        EXPECT_EQ(
            twins.samePlace(HeapAlloc(heaps[0], size), HeapAlloc(heaps[1], size), "HeapAlloc"), "")
            << size;
    EXPECT_EQ(twins.compare(), "");
}

// Frees alone, many for the segment's blocks: the index lets the segment's
// tree go and keeps its largest free block, which the merges raise; the
// next search in it rebuilds the tree.  400 blocks fill the segment
// exactly; every other one is freed, then the merges begin.
TEST_F(HeapIndex, ManyFreesWithoutASearchAgreeWithTheWalk) {
    HeapTwins twins(40 + 399 * 116 + 100);
    ASSERT_TRUE(twins.ok());
    void *heaps[] = {twins.indexed(), twins.walked()};
    std::vector<void *> blocks[2];
    for (int h = 0; h < 2; ++h) {
        for (int i = 0; i < 400; ++i)
            blocks[h].push_back(HeapAlloc(heaps[h], 100));
        ASSERT_EQ(segments(heaps[h]).size(), 1u) << "the blocks fill the first segment";
    }
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 400; i += 2)
            ASSERT_EQ(HeapFree(heaps[h], blocks[h][size_t(i)]), 0);
    EXPECT_EQ(twins.compare(), "");
    struct Step {
        int freed;     // the block freed, or -1
        uint32_t size; // then allocated
    } steps[] = {
        {1, 300},  // blocks 0-2 merge to 332 bytes: the only fit
        {5, 332},  // 4-6 merge likewise
        {-1, 100}, // the first 100-byte hole left
        {9, 333},  // 8-10 merge, yet 332 is too few: growth
        {11, 400}, // 8-12 merge to 564
    };
    for (const Step &k : steps) {
        if (k.freed >= 0) {
            const size_t i = size_t(k.freed);
            EXPECT_EQ(HeapFree(heaps[0], blocks[0][i]), HeapFree(heaps[1], blocks[1][i]));
        }
        EXPECT_EQ(
            twins.samePlace(HeapAlloc(heaps[0], k.size), HeapAlloc(heaps[1], k.size), "HeapAlloc"),
            "")
            << k.size;
        EXPECT_EQ(twins.compare(), "") << k.size;
    }
}

// Heaps used by different threads at once share the side table: each
// thread's indexed heap keeps agreeing with its walked twin.
TEST_F(HeapIndex, HeapsOfDifferentThreadsAtOnce) {
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < results.size(); ++i)
        threads.emplace_back([i, &results] {
            for (uint32_t round = 0; round < 4 && results[i].empty(); ++round) {
                HeapTwins twins(4096, 200);
                // No fault injection: it is the whole process's.
                const auto bytes = randomBytes(100 * i + round, 12000);
                results[i] = twins.ok()
                                 ? twins.run(bytes.data(), bytes.size(), 600, HeapTwins::kFreesOnly)
                                 : "HeapCreate refused";
            }
        });
    for (auto &t : threads)
        t.join();
    for (uint32_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], "") << "thread " << i;
}

TEST_F(HeapIndex, AnIndexLivesAsLongAsItsHeap) {
    void *h = HeapCreate(4096, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(HeapTestIndexes(), indexes) << "built on first use, not at creation";
    ASSERT_NE(HeapAlloc(h, 5000), nullptr); // grows
    EXPECT_EQ(HeapTestIndexes(), indexes + 1);
    HeapTestWalk(h);
    EXPECT_EQ(HeapTestIndexes(), indexes) << "forced to the walk, the index goes";
    ASSERT_NE(HeapAlloc(h, 10), nullptr);
    EXPECT_EQ(HeapTestIndexes(), indexes);
    EXPECT_EQ(HeapDestroy(h), 0u);
    // A heap created where the walked one was is indexed again.
    void *again = HeapCreate(4096, 0);
    ASSERT_NE(HeapAlloc(again, 10), nullptr);
    EXPECT_EQ(HeapTestIndexes(), indexes + 1);
    EXPECT_EQ(HeapDestroy(again), 0u);
}

// 400 segments, each full but for a small free block at its end: a request
// that only the last one can serve walks every segment, while the index
// descends to it.
TEST_F(HeapIndex, TheIndexFindsABlockWithoutWalkingTheChain) {
    uint64_t visits[2] = {0, 0};
    void *last[2] = {nullptr, nullptr};
    for (int walk = 0; walk < 2; ++walk) {
        void *h = HeapCreate(4096, 0);
        ASSERT_NE(h, nullptr);
        if (walk)
            HeapTestWalk(h);
        for (int i = 0; i < 400; ++i)
            ASSERT_NE(HeapAlloc(h, 4000), nullptr); // 4096-byte segments with 20 bytes left
        void *big = HeapAlloc(h, 9000);
        ASSERT_NE(big, nullptr);
        ASSERT_EQ(HeapFree(h, big), 0); // the last segment is free now
        const uint64_t before = HeapTestVisits();
        last[walk] = HeapAlloc(h, 500);
        visits[walk] = HeapTestVisits() - before;
        EXPECT_EQ(addr(last[walk]), addr(big)) << "the last segment's block";
        EXPECT_EQ(checkHeap(h), "");
        HeapDestroy(h);
    }
    EXPECT_GT(visits[1], 400u) << "the walk goes through every segment";
    EXPECT_LT(visits[0], 40u) << "the index does not";
}

} // namespace
