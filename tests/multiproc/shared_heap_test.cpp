// SPDX-License-Identifier: MIT
// The shared heap across real processes: attaching under a pid, growth by
// one process seen by the other through the chain, the 50-process table,
// access only to the segments a process was given or got, and the pruning
// of killed processes.  The invariant checker runs after every step.
#include "child.h"
#include "heap_view.h"
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorntest;

namespace {

class SharedHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        HostTestReset();
        arena = useOwnArena();
        heap = HeapCreate(4096, 1);
        ASSERT_NE(heap, nullptr);
        h = hex(heap);
    }
    void TearDown() override {
        if (heap) {
            EXPECT_EQ(checkHeap(heap), "");
            EXPECT_EQ(HeapDestroy(heap), 0u);
        }
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_SHARED), 0u);
        EXPECT_FALSE(arenaExists(arena)) << "the arena outlived its last user";
    }
    std::string ask(Child &c, const std::string &command) {
        sendLine(c, command);
        return readLine(c);
    }
    // The checker in this process and in the child after each step.
    void checkBoth(Child &c) {
        EXPECT_EQ(checkHeap(heap), "");
        EXPECT_EQ(ask(c, "hcheck " + h), "0");
    }
    std::vector<uint32_t> table() {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < 50; ++i)
            ids.push_back(tablePid(heap, i));
        return ids;
    }
    std::string arena;
    void *heap = nullptr;
    std::string h;
};

TEST_F(SharedHeap, GrownByOneProcessAndUsedByTheOtherThroughTheChain) {
    ASSERT_NE(HeapAlloc(heap, 3840), nullptr); // fills the first segment
    Child c = startPeer({});
    const uint32_t pid = uint32_t(std::stoul(ask(c, "pid")));
    EXPECT_EQ(ask(c, "hattach " + h), "0");
    EXPECT_EQ(table()[0], uint32_t(getpid()));
    EXPECT_EQ(table()[1], pid) << "the child entered itself under its pid";
    checkBoth(c);
    // The child grows the heap twice; each new segment is given to this
    // process, which follows the links into them without any call.
    void *p = pointerFrom(ask(c, "halloc " + h + " 5000"));
    ASSERT_NE(p, nullptr);
    checkBoth(c);
    void *q = pointerFrom(ask(c, "halloc " + h + " 9000"));
    ASSERT_NE(q, nullptr);
    checkBoth(c);
    auto segs = segments(heap);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(addr(p) - 40, addr(segs[1]));
    EXPECT_EQ(addr(q) - 40, addr(segs[2]));
    EXPECT_EQ(ask(c, "write " + hex(static_cast<char *>(p) + 4999) + " 99"), "ok");
    EXPECT_EQ(static_cast<unsigned char *>(p)[4999], 99);
    // This process allocates in the child's segment and frees the child's block.
    void *mine = HeapAlloc(heap, 3000);
    EXPECT_EQ(addr(mine) - 16, addr(p) + 5000) << "served from the child's segment";
    checkBoth(c);
    EXPECT_EQ(HeapFree(heap, q), 0);
    checkBoth(c);
    EXPECT_EQ(ask(c, "hfree " + h + " " + hex(mine)), "0");
    checkBoth(c);
    EXPECT_EQ(waitChild(c), 0);
    // The child has gone; the segments it added live on in this process.
    EXPECT_EQ(static_cast<unsigned char *>(p)[4999], 99);
    EXPECT_EQ(checkHeap(heap), "");
    EXPECT_EQ(HeapRemoveProcess(heap, pid), 0u);
    EXPECT_EQ(table()[1], 0u);
    EXPECT_EQ(HeapTestIndexes(), 0u)
        << "a shared heap changes in every process: it is walked, never indexed";
}

// Fifty processes fill the table: this one and 49 children.  The 51st is
// refused after getting every segment, and admitted once a slot is cleared.
TEST_F(SharedHeap, FiftyProcessesAndTheFiftyFirst) {
    std::vector<uint32_t> pids;
    for (int i = 0; i < 49; ++i) {
        Child c = startPeer({});
        pids.push_back(uint32_t(std::stoul(ask(c, "pid"))));
        EXPECT_EQ(ask(c, "hattach " + h), "0") << i;
        EXPECT_EQ(waitChild(c), 0);
    }
    EXPECT_EQ(checkHeap(heap), "");
    Child last = startPeer({});
    const uint32_t lastPid = uint32_t(std::stoul(ask(last, "pid")));
    EXPECT_EQ(ask(last, "hattach " + h), "1");
    EXPECT_EQ(ask(last, "hcheck " + h), "0") << "the segments were got all the same";
    auto ids = table();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), lastPid), 0);
    EXPECT_EQ(HeapRemoveProcess(heap, pids[20]), 0u);
    EXPECT_EQ(table()[21], 0u);
    EXPECT_EQ(ask(last, "hattach " + h), "0");
    EXPECT_EQ(table()[21], lastPid) << "the first empty slot";
    EXPECT_EQ(waitChild(last), 0);
    EXPECT_EQ(checkHeap(heap), "");
}

// When growth must enter the growing process and the table is full, the new
// segment is unlinked and released again: it would be reachable by no one.
TEST_F(SharedHeap, GrowthWithAFullTableLeavesTheHeapAsItWas) {
    for (uint32_t id = 1; id < 50; ++id)
        ASSERT_EQ(HeapAttach(heap, 100000 + id), 0u);
    ASSERT_EQ(HeapRemoveProcess(heap, uint32_t(getpid())), 0u);
    ASSERT_EQ(HeapAttach(heap, 200000), 0u); // the table is full without this process
    ASSERT_NE(HeapAlloc(heap, 3000), nullptr);
    auto before = snapshot(heap);
    const uint32_t held = HostTestOutstanding(HOST_KIND_SHARED);
    EXPECT_EQ(HeapAlloc(heap, 3000), nullptr);
    EXPECT_EQ(segments(heap).size(), 1u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_SHARED), held);
    EXPECT_EQ(checkHeap(heap), "");
    EXPECT_EQ(snapshot(heap), before);
    EXPECT_EQ(HeapRemoveProcess(heap, 200000), 0u);
    EXPECT_NE(HeapAlloc(heap, 3000), nullptr) << "with a free slot it grows and enters itself";
    EXPECT_EQ(table()[0], uint32_t(getpid()));
}

// A process that is no longer listed when a segment is added is not given
// it, and dies on following the link into it.
TEST_F(SharedHeap, AProcessNeverGivenASegmentFaultsOnTouchingIt) {
    Child c = startPeer({});
    const uint32_t pid = uint32_t(std::stoul(ask(c, "pid")));
    EXPECT_EQ(ask(c, "hattach " + h), "0");
    EXPECT_EQ(ask(c, "hsegments " + h), "1");
    EXPECT_EQ(HeapRemoveProcess(heap, pid), 0u);
    ASSERT_NE(HeapAlloc(heap, 8000), nullptr); // a second segment, given to this process only
    EXPECT_EQ(checkHeap(heap), "");
    sendLine(c, "hsegments " + h);
    EXPECT_EQ(readLine(c), "");
    const int end = waitChild(c);
    EXPECT_EQ(end, -SIGSEGV) << describeEnd(end);
}

TEST_F(SharedHeap, AttachingLaterGetsEverySegment) {
    for (uint32_t size : {5000u, 9000u, 20000u})
        ASSERT_NE(HeapAlloc(heap, size), nullptr);
    Child c = startPeer({});
    EXPECT_EQ(ask(c, "hattach " + h), "0");
    EXPECT_EQ(ask(c, "hsegments " + h), "4");
    checkBoth(c);
    EXPECT_EQ(ask(c, "census"), "0 4 2");
    EXPECT_EQ(waitChild(c), 0);
}

TEST_F(SharedHeap, ProcessesKilledWhileHoldingSegmentsArePruned) {
    std::vector<Child> children;
    for (int i = 0; i < 4; ++i) {
        Child c = startPeer({});
        EXPECT_EQ(ask(c, "hattach " + h), "0");
        EXPECT_NE(pointerFrom(ask(c, "halloc " + h + " 6000")), nullptr) << "each grows the heap";
        checkBoth(c);
        children.push_back(c);
    }
    ASSERT_EQ(segments(heap).size(), 5u);
    uint32_t objects = 0, participants = 0;
    EXPECT_EQ(HostTestSharedCensus(&objects, &participants), 0u);
    EXPECT_EQ(objects, 5u);
    EXPECT_EQ(participants, 5u);
    for (Child &c : children) {
        kill(c.pid, SIGKILL);
        waitChild(c);
    }
    EXPECT_EQ(HostTestSharedCensus(&objects, &participants), 0u);
    EXPECT_EQ(objects, 5u) << "every segment was given to this process too";
    EXPECT_EQ(participants, 1u);
    EXPECT_EQ(checkHeap(heap), "");
    EXPECT_EQ(HeapDestroy(heap), 0u);
    heap = nullptr;
}

} // namespace
