// SPDX-License-Identifier: MIT
// The choice of the vector walks: AVX2 (with BMI1 and BMI2) where the
// processor (and the system, which must save its registers) supports it, asked once per process;
// the baseline table otherwise, or when a test asks for it.
#include "internal/text_internal.h"

#include <atomic>

namespace text {

namespace {

// The table in place before the choice: each entry chooses, then calls the
// chosen table's entry.
const Walks kFirstUse = {
    [](const unsigned char *a, const unsigned char *b, size_t limit) {
        return chooseWalks()->compareBytes(a, b, limit);
    },
    [](const unsigned char *a, const unsigned char *b) {
        return chooseWalks()->compareStrings(a, b);
    },
    [](const unsigned char *a, const unsigned char *b, size_t limit) {
        return chooseWalks()->compareFolded(a, b, limit);
    },
    [](const CpContext *context, const unsigned char *a, const unsigned char *b) {
        return chooseWalks()->compareNoCase(context, a, b);
    },
    [](const LeadRanges *r, const unsigned char *a, const unsigned char *b, size_t limit) {
        return chooseWalks()->compareFoldedDouble(r, a, b, limit);
    },
    [](unsigned char *dest, const unsigned char *src, size_t limit) {
        return chooseWalks()->copy(dest, src, limit);
    },
    [](unsigned char *dest, const unsigned char *src) {
        return chooseWalks()->copyAbove(dest, src);
    },
    [](const LeadRanges *r, const unsigned char *s, unsigned char c, bool last) {
        return chooseWalks()->findCharDouble(r, s, c, last);
    },
    [](const LeadRanges *r, const unsigned char *s, const unsigned char *t) {
        return chooseWalks()->findStrDouble(r, s, t);
    },
    [](const LeadRanges *r, const unsigned char *path, PathMarks *marks) {
        return chooseWalks()->pathMarks(r, path, marks);
    },
};

} // namespace

std::atomic<const Walks *> chosenWalks{&kFirstUse};

namespace {

const Walks *processorWalks() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2"))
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
