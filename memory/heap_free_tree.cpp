// SPDX-License-Identifier: MIT
// FreeTree: the flagged headers of a segment's free blocks and the tree of
// the largest block in each 256-byte chunk over them.
#include "internal/heap_free_tree.h"

#include "internal/heap_fields.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace heap {

namespace {

constexpr uint32_t kChunkPlaces = 64, kFan = 16;

// The flags of `word` at place `lowest` or later.
uint64_t from(uint64_t word, uint32_t lowest) {
    return word & (~uint64_t(0) << lowest);
}

} // namespace

void FreeTree::build(uint32_t seg, uint64_t &visits) {
    first_ = segAt(seg).firstBlock();
    const uint64_t places = (segAt(seg).end() - first_ + 3) / 4;
    const uint32_t chunks = uint32_t((places + kChunkPlaces - 1) / kChunkPlaces);
    bits_.assign(chunks, 0);
    // The levels' sizes, each in whole groups, and room to start the first
    // on a cache line.
    std::vector<uint32_t> counts;
    size_t total = kFan;
    for (uint32_t n = std::max(chunks, 1u);; n = (n + kFan - 1) / kFan) {
        counts.push_back(n);
        total += (n + kFan - 1) / kFan * kFan;
        if (n == 1)
            break;
    }
    max_.assign(total, 0);
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(max_.data()) % (4 * kFan);
    uint32_t at = uint32_t(misalign ? (4 * kFan - misalign) / 4 : 0);
    level_.clear();
    for (uint32_t n : counts) {
        level_.push_back(at);
        at += (n + kFan - 1) / kFan * kFan;
    }
    for (uint32_t block = first_; block != 0; block = blockAt(block).next()) {
        ++visits;
        if (blockAt(block).inUse() != 0)
            continue;
        const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
        bits_[chunk] |= uint64_t(1) << (place % kChunkPlaces);
        uint32_t &leaf = max_[level_[0] + chunk];
        leaf = std::max(leaf, blockAt(block).size() + 1);
    }
    for (size_t k = 1; k < level_.size(); ++k)
        for (uint32_t i = 0; i < counts[k]; ++i)
            max_[level_[k] + i] = groupMax(level_[k - 1] + kFan * i);
}

uint32_t FreeTree::above(uint32_t group, uint32_t want) const {
#if defined(__SSE2__)
    // Unsigned order through the signed compare: both sides biased by 2^31.
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i w = _mm_xor_si128(_mm_set1_epi32(int32_t(want)), bias);
    uint32_t mask = 0;
    for (uint32_t q = 0; q < kFan; q += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&max_[group + q]));
        const __m128i gt = _mm_cmpgt_epi32(_mm_xor_si128(v, bias), w);
        mask |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(gt))) << q;
    }
    return mask;
#else
    uint32_t mask = 0;
    for (uint32_t j = 0; j < kFan; ++j)
        mask |= uint32_t(max_[group + j] > want) << j;
    return mask;
#endif
}

#if defined(__SSE2__)
namespace {

// The larger of each pair of lanes, both biased by 2^31 (signed order).
__m128i biasedMax(__m128i a, __m128i b) {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
}

} // namespace
#endif

uint32_t FreeTree::groupMax(uint32_t group) const {
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const auto lanes = [&](uint32_t q) {
        return _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&max_[group + q])), bias);
    };
    __m128i m = biasedMax(biasedMax(lanes(0), lanes(4)), biasedMax(lanes(8), lanes(12)));
    m = biasedMax(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = biasedMax(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(m)) ^ 0x80000000u;
#else
    uint32_t m = 0;
    for (uint32_t j = 0; j < kFan; ++j)
        m = std::max(m, max_[group + j]);
    return m;
#endif
}

// A chunk's value went up to `value`: its ancestors rise with it, up to the
// first that is already as large.
void FreeTree::raise(uint32_t chunk, uint32_t value) {
    uint32_t i = chunk;
    for (uint32_t start : level_) {
        uint32_t &node = max_[start + i];
        if (node >= value)
            break;
        node = value;
        i /= kFan;
    }
}

// A chunk's value went down to `value`: its ancestors are pulled again, up
// to the first whose value stays.
void FreeTree::lower(uint32_t chunk, uint32_t value) {
    uint32_t i = chunk;
    uint32_t was = max_[level_[0] + i];
    max_[level_[0] + i] = value;
    for (size_t k = 1; k < level_.size(); ++k) {
        // A parent above what the node held keeps its value.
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

void FreeTree::add(uint32_t block, uint32_t size) {
    const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
    bits_[chunk] |= uint64_t(1) << (place % kChunkPlaces);
    raise(chunk, size + 1);
}

void FreeTree::reread(uint32_t chunk) {
    uint64_t visits = 0;
    const uint32_t value = chunkLargest(chunk, 0, visits);
    const uint32_t was = max_[level_[0] + chunk];
    if (value > was)
        raise(chunk, value);
    else if (value < was)
        lower(chunk, value);
}

void FreeTree::remove(uint32_t block) {
    const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
    bits_[chunk] &= ~(uint64_t(1) << (place % kChunkPlaces));
    reread(chunk);
}

void FreeTree::replace(uint32_t block, uint32_t to, uint32_t size) {
    const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
    const uint32_t toPlace = placeOf(to), toChunk = toPlace / kChunkPlaces;
    if (toChunk != chunk) {
        remove(block);
        add(to, size);
        return;
    }
    bits_[chunk] &= ~(uint64_t(1) << (place % kChunkPlaces));
    bits_[chunk] |= uint64_t(1) << (toPlace % kChunkPlaces);
    reread(chunk);
}

uint32_t FreeTree::chunkLargest(uint32_t chunk, uint32_t lowest, uint64_t &visits) const {
    uint32_t best = 0;
    for (uint64_t w = from(bits_[chunk], lowest); w != 0; w &= w - 1) {
        ++visits;
        const uint32_t block =
            first_ + 4 * (chunk * kChunkPlaces + uint32_t(__builtin_ctzll(w)));
        best = std::max(best, blockAt(block).size() + 1);
    }
    return best;
}

uint32_t FreeTree::chunkFit(uint32_t chunk, uint32_t lowest, uint32_t want,
                            uint64_t &visits) const {
    for (uint64_t w = from(bits_[chunk], lowest); w != 0; w &= w - 1) {
        ++visits;
        const uint32_t block =
            first_ + 4 * (chunk * kChunkPlaces + uint32_t(__builtin_ctzll(w)));
        if (blockAt(block).size() >= want)
            return block;
    }
    return 0;
}

uint32_t FreeTree::firstFit(uint32_t start, uint32_t want, uint64_t &visits) const {
    // Values are sizes + 1: a node holds a fit when its value exceeds `want`.
    size_t k = level_.size() - 1;
    uint32_t i = 0;
    if (start > first_) {
        const uint32_t place = placeOf(start), chunk = place / kChunkPlaces;
        if (max_[level_[0] + chunk] > want)
            if (uint32_t found = chunkFit(chunk, place % kChunkPlaces, want, visits))
                return found;
        // The nearest node behind with a fit: climb until one of the later
        // siblings has one.
        i = chunk;
        for (k = 0;; ++k, i /= kFan) {
            if (k == level_.size())
                return 0;
            ++visits;
            const uint32_t later = ~((2u << (i % kFan)) - 1);
            if (const uint32_t mask = above(level_[k] + i / kFan * kFan, want) & later) {
                i = i / kFan * kFan + uint32_t(__builtin_ctz(mask));
                break;
            }
        }
    } else if (max_[level_[k]] <= want) {
        return 0;
    }
    // Down to the chunk: the first child with a fit, at every level.
    while (k > 0) {
        ++visits;
        i = kFan * i + uint32_t(__builtin_ctz(above(level_[--k] + kFan * i, want)));
    }
    return chunkFit(i, 0, want, visits);
}

int64_t FreeTree::largestFrom(uint32_t start, uint64_t &visits) const {
    if (start <= first_)
        return largest();
    const uint32_t place = placeOf(start), chunk = place / kChunkPlaces;
    uint32_t best = chunkLargest(chunk, place % kChunkPlaces, visits);
    uint32_t i = chunk;
    for (uint32_t at : level_) {
        ++visits;
        for (uint32_t j = i + 1; j % kFan != 0; ++j)
            best = std::max(best, max_[at + j]);
        i /= kFan;
    }
    return int64_t(best) - 1;
}

} // namespace heap
