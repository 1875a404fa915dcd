// SPDX-License-Identifier: MIT
// The choice of the vector walks: AVX2 where the processor (and the system,
// which must save its registers) supports it, asked once per process; the
// baseline table otherwise, or when a test asks for it.
#include "internal/text_internal.h"

#include <atomic>

namespace text {

std::atomic<const Walks *> chosenWalks{nullptr};

namespace {

const Walks *processorWalks() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &kAvx2Walks;
#endif
    return &kBaselineWalks;
}

} // namespace

const Walks *chooseWalks() {
    // Every thread that gets here stores the same answer.
    const Walks *w = processorWalks();
    chosenWalks.store(w, std::memory_order_relaxed);
    return w;
}

void useBaselineWalks(bool baseline) {
    chosenWalks.store(baseline ? &kBaselineWalks : processorWalks(), std::memory_order_relaxed);
}

} // namespace text
