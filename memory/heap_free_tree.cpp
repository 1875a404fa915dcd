// SPDX-License-Identifier: MIT
// FreeTree: the flagged headers of a segment's free blocks and the max tree
// over their 256-byte chunks.
#include "internal/heap_free_tree.h"

#include "internal/heap_fields.h"

#include <algorithm>

namespace heap {

namespace {

constexpr uint32_t kChunkPlaces = 64;

// The flags of `word` at place `lowest` or later.
uint64_t from(uint64_t word, uint32_t lowest) {
    return word & (~uint64_t(0) << lowest);
}

} // namespace

void FreeTree::build(uint32_t seg, uint64_t &visits) {
    first_ = segAt(seg).firstBlock();
    const uint64_t places = (segAt(seg).end() - first_ + 3) / 4;
    const uint32_t chunks = uint32_t((places + kChunkPlaces - 1) / kChunkPlaces);
    leaves_ = 1;
    while (leaves_ < chunks)
        leaves_ *= 2;
    bits_.assign(chunks, 0);
    max_.assign(2 * size_t(leaves_), 0);
    for (uint32_t block = first_; block != 0; block = blockAt(block).next()) {
        ++visits;
        if (blockAt(block).inUse() != 0)
            continue;
        const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
        bits_[chunk] |= uint64_t(1) << (place % kChunkPlaces);
        uint32_t &leaf = max_[leaves_ + chunk];
        leaf = std::max(leaf, blockAt(block).size() + 1);
    }
    for (uint32_t i = leaves_; i-- > 1;)
        max_[i] = std::max(max_[2 * i], max_[2 * i + 1]);
}

// A chunk's value went up to `value`: its ancestors rise with it, up to the
// first that is already as large.
void FreeTree::raise(uint32_t chunk, uint32_t value) {
    for (uint32_t i = leaves_ + chunk; i >= 1 && max_[i] < value; i >>= 1)
        max_[i] = value;
}

// A chunk's value went down to `value`: its ancestors are pulled again, up
// to the first whose value stays.
void FreeTree::lower(uint32_t chunk, uint32_t value) {
    uint32_t i = leaves_ + chunk;
    max_[i] = value;
    for (i >>= 1; i >= 1; i >>= 1) {
        const uint32_t m = std::max(max_[2 * i], max_[2 * i + 1]);
        if (max_[i] == m)
            break;
        max_[i] = m;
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
    if (value > max_[leaves_ + chunk])
        raise(chunk, value);
    else if (value < max_[leaves_ + chunk])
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
    uint32_t i = 1;
    if (start > first_) {
        const uint32_t place = placeOf(start), chunk = place / kChunkPlaces;
        if (max_[leaves_ + chunk] > want)
            if (uint32_t found = chunkFit(chunk, place % kChunkPlaces, want, visits))
                return found;
        // The nearest chunk behind with a fit: climb to the first left
        // child whose right sibling has one.
        for (i = leaves_ + chunk; i > 1; i >>= 1) {
            ++visits;
            if (!(i & 1) && max_[i + 1] > want) {
                ++i;
                break;
            }
        }
        if (i == 1)
            return 0;
    } else if (max_[1] <= want) {
        return 0;
    }
    while (i < leaves_) {
        ++visits;
        i = max_[2 * i] > want ? 2 * i : 2 * i + 1;
    }
    return chunkFit(i - leaves_, 0, want, visits);
}

int64_t FreeTree::largestFrom(uint32_t start, uint64_t &visits) const {
    if (start <= first_)
        return largest();
    const uint32_t place = placeOf(start), chunk = place / kChunkPlaces;
    uint32_t best = chunkLargest(chunk, place % kChunkPlaces, visits);
    for (uint32_t i = leaves_ + chunk; i > 1; i >>= 1) {
        ++visits;
        if (!(i & 1))
            best = std::max(best, max_[i + 1]);
    }
    return int64_t(best) - 1;
}

} // namespace heap
