// SPDX-License-Identifier: MIT
// MaxTree: the levels in one array, each group of sixteen compared at once
// (SSE2 where there is one).
#include "internal/heap_max_tree.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace heap {

namespace {

constexpr uint32_t kFan = 16;

uint32_t groups(uint32_t n) {
    return (n + kFan - 1) / kFan;
}

#if defined(__SSE2__)
// Unsigned order through the signed compares: every lane biased by 2^31.
__m128i bias() {
    return _mm_set1_epi32(INT32_MIN);
}

__m128i biased(const uint32_t *p) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), bias());
}

__m128i biasedMax(__m128i a, __m128i b) {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
}
#endif

} // namespace

void MaxTree::assign(uint32_t count) {
    count_ = count;
    size_t total = kFan;
    levels_ = 0;
    for (uint32_t n = std::max(count, 1u);; n = groups(n)) {
        total += groups(n) * kFan;
        ++levels_;
        if (n == 1)
            break;
    }
    max_.assign(total, 0);
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(max_.data()) % (4 * kFan);
    uint32_t at = uint32_t(misalign ? (4 * kFan - misalign) / 4 : 0);
    uint32_t n = std::max(count, 1u);
    for (uint32_t k = 0; k < levels_; ++k, n = groups(n)) {
        level_[k] = at;
        at += groups(n) * kFan;
    }
}

void MaxTree::rebuild() {
    uint32_t n = std::max(count_, 1u);
    for (size_t k = 1; k < levels_; ++k) {
        n = groups(n);
        for (uint32_t i = 0; i < n; ++i)
            max_[level_[k] + i] = groupMax(level_[k - 1] + kFan * i);
    }
}

uint32_t MaxTree::above(uint32_t group, uint32_t want) const {
#if defined(__SSE2__)
    const __m128i w = _mm_xor_si128(_mm_set1_epi32(int32_t(want)), bias());
    const uint32_t *p = &max_[group];
    const auto bits = [&](uint32_t q) {
        const __m128i gt = _mm_cmpgt_epi32(biased(p + q), w);
        return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(gt))) << q;
    };
    return bits(0) | bits(4) | bits(8) | bits(12);
#else
    uint32_t mask = 0;
    for (uint32_t j = 0; j < kFan; ++j)
        mask |= uint32_t(max_[group + j] > want) << j;
    return mask;
#endif
}

uint32_t MaxTree::groupMax(uint32_t group, uint32_t after) const {
#if defined(__SSE2__)
    // Lanes at or before `after` drop to the least biased value.
    const uint32_t *p = &max_[group];
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3), floor = _mm_set1_epi32(int32_t(after));
    const auto part = [&](uint32_t q) {
        const __m128i keep =
            _mm_cmpgt_epi32(_mm_add_epi32(lane, _mm_set1_epi32(int32_t(q))), floor);
        return _mm_or_si128(_mm_and_si128(keep, biased(p + q)), _mm_andnot_si128(keep, bias()));
    };
    __m128i m = biasedMax(biasedMax(part(0), part(4)), biasedMax(part(8), part(12)));
    m = biasedMax(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = biasedMax(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(m)) ^ 0x80000000u;
#else
    uint32_t m = 0;
    for (uint32_t j = after + 1; j < kFan; ++j)
        m = std::max(m, max_[group + j]);
    return m;
#endif
}

void MaxTree::set(uint32_t i, uint32_t value) {
    uint32_t was = max_[level_[0] + i];
    if (value > was) {
        // The ancestors rise with it, up to the first already as large.
        for (uint32_t k = 0; k < levels_; ++k) {
            uint32_t &node = max_[level_[k] + i];
            if (node >= value)
                break;
            node = value;
            i /= kFan;
        }
        return;
    }
    if (value == was)
        return;
    max_[level_[0] + i] = value;
    for (size_t k = 1; k < levels_; ++k) {
        // A parent above what the node held keeps its value; one that held
        // just that is pulled again from its group.
        uint32_t &node = max_[level_[k] + i / kFan];
        if (node != was)
            break;
        const uint32_t m = groupMax(level_[k - 1] + i / kFan * kFan);
        i /= kFan;
        if (node == m)
            break;
        was = node;
        node = m;
    }
}

void MaxTree::lower(uint32_t i, uint32_t value) {
    uint32_t &leaf = max_[level_[0] + i];
    if (value >= leaf)
        set(i, value);
    else
        leaf = value;
}

// From node `node` of level `level`, whose value exceeds `want`, down to the
// first value below it that does; kNone when a node on the way is a bound
// with nothing above `want` beneath it.
uint32_t MaxTree::descend(size_t level, uint32_t node, uint32_t want, uint64_t &visits) const {
    while (level > 0) {
        ++visits;
        const uint32_t mask = above(level_[--level] + kFan * node, want);
        if (mask == 0)
            return kNone;
        node = kFan * node + uint32_t(__builtin_ctz(mask));
    }
    return node;
}

// The search again where descend() met a bound: from position `i` of level
// `k`, the first value of level 0 above `want` under the positions of i's
// group selected by `later`, else under the later siblings of its
// ancestors.  A group below `top` was entered from its parent, the first of
// its nodes above `want` taken: when none of its nodes holds a value above
// `want` after all, the parent was a bound and takes their largest value on
// the way back up.
uint32_t MaxTree::search(size_t k, uint32_t i, uint32_t later, uint32_t want, uint64_t &visits) {
    size_t top = k; // the highest level the climb has reached
    for (;;) {
        ++visits;
        const uint32_t group = i / kFan * kFan;
        if (const uint32_t mask = above(level_[k] + group, want) & later) {
            const uint32_t node = group + uint32_t(__builtin_ctz(mask));
            if (k == 0)
                return node;
            --k;
            i = kFan * node;
            later = ~0u;
            continue;
        }
        if (k + 1 == levels_)
            return kNone;
        i /= kFan;
        if (k < top)
            max_[level_[k + 1] + i] = groupMax(level_[k] + group);
        else
            top = k + 1;
        ++k;
        later = ~((2u << (i % kFan)) - 1);
    }
}

uint32_t MaxTree::firstAbove(uint32_t want, uint64_t &visits) {
    ++visits;
    if (top() <= want)
        return kNone;
    const uint32_t found = descend(levels_ - 1, 0, want, visits);
    return found != kNone ? found : search(levels_ - 1, 0, 1, want, visits);
}

uint32_t MaxTree::nextAbove(uint32_t i, uint32_t want, uint64_t &visits) {
    // Climb until one of the node's later siblings has a value above.
    const uint32_t from = i;
    for (size_t k = 0; k < levels_; ++k, i /= kFan) {
        ++visits;
        const uint32_t later = ~((2u << (i % kFan)) - 1);
        if (const uint32_t mask = above(level_[k] + i / kFan * kFan, want) & later) {
            const uint32_t found =
                descend(k, i / kFan * kFan + uint32_t(__builtin_ctz(mask)), want, visits);
            if (found != kNone)
                return found;
            return search(0, from, ~((2u << (from % kFan)) - 1), want, visits);
        }
    }
    return kNone;
}

uint32_t MaxTree::largestAfter(uint32_t i, uint64_t &visits) const {
    uint32_t best = 0;
    for (uint32_t k = 0; k < levels_; ++k) {
        ++visits;
        if (i % kFan != kFan - 1)
            best = std::max(best, groupMax(level_[k] + i / kFan * kFan, i % kFan));
        i /= kFan;
    }
    return best;
}

} // namespace heap
