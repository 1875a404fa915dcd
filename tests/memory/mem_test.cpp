// SPDX-License-Identifier: MIT
// Memory objects through the host.
#include <vorncd/host_control.h>
#include <vorncd/mem.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks MemAlloc and MemFree against the host: its count of outstanding memory objects must rise
// by one with each allocation and fall back after the free, and an injected failure must come out
// as null.
TEST(MemAlloc, PrivateObjectsForEveryFlagWordWithoutBit0) {
    const uint32_t before = HostTestOutstanding(HOST_KIND_MEMORY);
    for (uint16_t flags : {uint16_t(0), uint16_t(0xFFFE), uint16_t(0x0002)}) {
        void *p = MemAlloc(226, flags);
        ASSERT_NE(p, nullptr) << flags;
        EXPECT_LT(reinterpret_cast<uintptr_t>(p), 0x100000000ull);
        std::memset(p, 1, 226);
        EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), before + 1);
        EXPECT_EQ(MemFree(p), 0u);
    }
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), before);
}

TEST(MemAlloc, HostRefusalGivesNull) {
    HostTestFailCall("DosAllocMem", 1, 8, 0);
    EXPECT_EQ(MemAlloc(64, 0), nullptr);
    // The injected failure is cleared first, so the null below can come only from the zero size.
    HostTestReset();
    EXPECT_EQ(MemAlloc(0, 0), nullptr); // the host refuses a size of 0
}

TEST(MemFree, PassesTheHostsCodeOn) {
    char local;
    EXPECT_NE(MemFree(&local), 0u);
    EXPECT_NE(MemFree(nullptr), 0u);
}

} // namespace
