// SPDX-License-Identifier: MIT
// Private memory objects over their whole life: what a freed object's pages
// do, what the next object in the same place holds, and the objects of
// threads and of a forked child.  Sizes cover an object that keeps its pages
// when freed, one that gives them back, and one too large to be carved from
// a region.
#include "process.h"
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kReadWrite = PAG_READ | PAG_WRITE | PAG_COMMIT;
const uint32_t kSizes[] = {226, 100000, 3u << 20};

void *alloc(uint32_t size, uint32_t flags = kReadWrite) {
    void *p = nullptr;
    return DosAllocMem(&p, size, flags) == 0 ? p : nullptr;
}

// The first byte of [p, p + size) that is not zero, or -1.
long firstNonZero(const void *p, size_t size) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < size; ++i)
        if (b[i])
            return long(i);
    return -1;
}

TEST(HostMemoryReuse, EveryNewObjectIsZeroAndLow) {
    for (const uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        // Freed full of bytes, in both orders, so that the next objects land
        // where earlier ones were.
        for (int round = 0; round < 4; ++round) {
            void *a = alloc(size);
            void *b = alloc(size);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_LT(reinterpret_cast<uintptr_t>(a) + size, 0x100000000ull);
            EXPECT_LT(reinterpret_cast<uintptr_t>(b) + size, 0x100000000ull);
            EXPECT_EQ(firstNonZero(a, size), -1) << "round " << round;
            EXPECT_EQ(firstNonZero(b, size), -1) << "round " << round;
            std::memset(a, 0xA5, size);
            std::memset(b, 0x5A, size);
            EXPECT_EQ(DosFreeMem(round % 2 ? a : b), 0u);
            EXPECT_EQ(DosFreeMem(round % 2 ? b : a), 0u);
        }
    }
    // A read-only object where a written one was is zero too.
    void *w = alloc(226);
    ASSERT_NE(w, nullptr);
    std::memset(w, 0xFF, 226);
    ASSERT_EQ(DosFreeMem(w), 0u);
    void *r = alloc(226, PAG_READ | PAG_COMMIT);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(firstNonZero(r, 226), -1);
    EXPECT_EQ(DosFreeMem(r), 0u);
}

TEST(HostMemoryReuse, AFreedObjectFaultsAndIsFreedOnlyOnce) {
    for (const uint32_t size : kSizes) {
        SCOPED_TRACE(size);
        void *p = alloc(size);
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, size);
        void *neighbour = alloc(size); // keeps the freed pages inside a region
        ASSERT_NE(neighbour, nullptr);
        ASSERT_EQ(DosFreeMem(p), 0u);
        for (const size_t at : {size_t(0), size_t(size) - 1}) {
            const pid_t pid = vorntest::spawn([&] {
                // The fault ends the child as the system ends it, whatever
                // handler a sanitizer put in place.
                struct sigaction fallThrough = {};
                fallThrough.sa_handler = SIG_DFL;
                sigaction(SIGSEGV, &fallThrough, nullptr);
                static_cast<volatile char *>(p)[at] = 2;
                return 0;
            });
            EXPECT_EQ(vorntest::reap(pid), -SIGSEGV) << "a touch at " << at;
        }
        EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
        EXPECT_EQ(DosFreeMem(static_cast<char *>(neighbour) + 4096), ERROR_INVALID_ADDRESS);
        EXPECT_EQ(DosFreeMem(neighbour), 0u);
        EXPECT_EQ(DosFreeMem(neighbour), ERROR_INVALID_ADDRESS);
    }
}

// Threads that allocate, fill and free at once never share an object and
// never see another's bytes; a child forked meanwhile (the objects' table
// may be in use by a thread at that moment) has the parent's objects and
// makes and frees its own.
TEST(HostMemoryReuse, ThreadsAndForkedChildren) {
    const uint32_t before = HostTestOutstanding(HOST_KIND_MEMORY);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const auto mark = static_cast<unsigned char>(t + 1);
            while (!stop.load()) {
                const uint32_t size = kSizes[t % 2];
                void *p = alloc(size);
                if (!p || firstNonZero(p, size) != -1) {
                    ++wrong;
                    return;
                }
                std::memset(p, mark, size);
                for (size_t i = 0; i < size; i += 512)
                    if (static_cast<unsigned char *>(p)[i] != mark)
                        ++wrong;
                if (DosFreeMem(p) != 0)
                    ++wrong;
            }
        });
    void *held = alloc(226);
    ASSERT_NE(held, nullptr);
    std::memset(held, 7, 226);
    for (int child = 0; child < 50; ++child) {
        const pid_t pid = vorntest::spawn([&] {
            if (static_cast<unsigned char *>(held)[225] != 7 || DosFreeMem(held) != 0)
                return 1;
            for (const uint32_t size : kSizes) {
                void *p = alloc(size);
                if (!p || firstNonZero(p, size) != -1 || DosFreeMem(p) != 0)
                    return 2;
            }
            return 0;
        });
        EXPECT_EQ(vorntest::reap(pid), 0) << "child " << child;
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(static_cast<unsigned char *>(held)[0], 7);
    EXPECT_EQ(DosFreeMem(held), 0u);
    EXPECT_EQ(HostTestOutstanding(HOST_KIND_MEMORY), before);
}

} // namespace
