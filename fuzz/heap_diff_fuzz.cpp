// SPDX-License-Identifier: MIT
// Differential fuzz target for the heap's index: the input's operations run
// on an indexed heap and on one forced to the plain walk (HeapTwins, shared
// with the tests), and the first difference in an answer, a pointer's place
// or a byte aborts.  The input: two bytes for the first segment's size
// (40 to 16423 bytes), then the operations.  After each step only what the
// step touched is compared, and everything after the last one.
#include "heap_twins.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Steps an input at most.  A step costs some 10 us (most of it the host
// mapping and unmapping segments), so this keeps an input near a
// millisecond, and is room enough for a segment whose free tree passes 16
// blocks and is dropped and rebuilt (the seed free_tree).  Streams longer
// than this, such as the 65 segment removals after which the index closes
// its gaps, are the seeded tests' (heap_index_test).
constexpr int kMaxSteps = 56;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const uint32_t first = 40 + uint32_t(data[0] | (data[1] << 8)) % 16384;
    const uint32_t objects = HostTestOutstanding(HOST_KIND_MEMORY);
    const uint32_t indexes = HeapTestIndexes();
    {
        vorntest::HeapTwins twins(first, 300);
        if (!twins.ok()) {
            std::fprintf(stderr, "heap_diff_fuzz: HeapCreate refused %u bytes\n", first);
            std::abort();
        }
        const std::string what =
            twins.run(data + 2, size - 2, kMaxSteps, vorntest::HeapTwins::kEveryOperation,
                      vorntest::HeapTwins::Compare::kChanged);
        if (!what.empty()) {
            std::fprintf(stderr, "heap_diff_fuzz: %s\n", what.c_str());
            std::abort();
        }
    }
    if (HostTestOutstanding(HOST_KIND_MEMORY) != objects || HeapTestIndexes() != indexes) {
        std::fprintf(stderr, "heap_diff_fuzz: a segment or an index outlived its heap\n");
        std::abort();
    }
    // The fault injection counts every host call once it has been used; its
    // counts go with the input, so that an input leaves no allocation behind
    // (libFuzzer runs an input again, looking for a leak, when it does).
    HostTestReset();
    return 0;
}
