// SPDX-License-Identifier: MIT
// FreeTree: the flagged headers of a segment's free blocks, and the tree of
// the largest block in each 256-byte chunk over them.
#include "internal/heap_free_tree.h"

#include "internal/heap_fields.h"

#include <algorithm>

namespace heap {

namespace {

// Answers where a free block of a given size lies, and how large the largest is, without walking
// the block list. A bitmap marks the 4-byte places where free headers start, and a max tree above
// it keeps, per chunk of 64 places, the largest free size plus one, with 0 for no free block.
// Searches pick a chunk from the tree, then read only its flagged headers, so `build` must run
// first and later changes to free blocks must be passed on.
constexpr uint32_t kChunkPlaces = 64;

// The flags of `word` at place `lowest` or later.
uint64_t from(uint64_t word, uint32_t lowest) {
    // `lowest` must stay below 64, as a wider shift is undefined; callers pass a remainder or 0.
    // Flags 1011 from place 2 leave 1000.
    return word & (~uint64_t(0) << lowest);
}

} // namespace

void FreeTree::build(uint32_t seg, uint64_t &visits) {
    first_ = segAt(seg).firstBlock();
    // Both divisions round up: 1000 bytes give 250 places and 4 chunks.
    const uint64_t places = (segAt(seg).end() - first_ + 3) / 4;
    const uint32_t chunks = uint32_t((places + kChunkPlaces - 1) / kChunkPlaces);
    bits_.assign(chunks, 0);
    chunks_.assign(chunks);
    for (uint32_t block = first_; block != 0; block = blockAt(block).next()) {
        ++visits;
        if (blockAt(block).inUse() != 0)
            continue;
        const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
        bits_[chunk] |= uint64_t(1) << (place % kChunkPlaces);
        uint32_t &leaf = chunks_.leaf(chunk);
        leaf = std::max(leaf, blockAt(block).size() + 1);
    }
    // The leaves were written directly, so the levels above them are computed here in one pass.
    chunks_.rebuild();
}

void FreeTree::add(uint32_t block, uint32_t size) {
    const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
    bits_[chunk] |= uint64_t(1) << (place % kChunkPlaces);
    if (size + 1 > chunks_.at(chunk))
        chunks_.set(chunk, size + 1);
}

void FreeTree::reread(uint32_t chunk, bool exact) {
    uint64_t visits = 0;
    const uint32_t value = chunkLargest(chunk, 0, visits);
    if (exact)
        chunks_.set(chunk, value);
    else
        chunks_.lower(chunk, value);
}

void FreeTree::remove(uint32_t block, bool exact) {
    const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
    bits_[chunk] &= ~(uint64_t(1) << (place % kChunkPlaces));
    reread(chunk, exact);
}

// Within one chunk `size` goes unused: the value is reread from the headers, so the one at `to`
// must already hold its new size. Clearing before setting keeps the flag when both addresses are
// equal.
void FreeTree::replace(uint32_t block, uint32_t to, uint32_t size, bool exact) {
    const uint32_t place = placeOf(block), chunk = place / kChunkPlaces;
    const uint32_t toPlace = placeOf(to), toChunk = toPlace / kChunkPlaces;
    if (toChunk != chunk) {
        remove(block, exact);
        add(to, size);
        return;
    }
    bits_[chunk] &= ~(uint64_t(1) << (place % kChunkPlaces));
    bits_[chunk] |= uint64_t(1) << (toPlace % kChunkPlaces);
    reread(chunk, exact);
}

uint32_t FreeTree::chunkLargest(uint32_t chunk, uint32_t lowest, uint64_t &visits) const {
    uint32_t best = 0;
    // `w & (w - 1)` drops the lowest flag, so headers come in address order. Chunk 2, flag 5 is
    // place 133, at first_ + 532.
    for (uint64_t w = from(bits_[chunk], lowest); w != 0; w &= w - 1) {
        ++visits;
        const uint32_t block = first_ + 4 * (chunk * kChunkPlaces + uint32_t(__builtin_ctzll(w)));
        best = std::max(best, blockAt(block).size() + 1);
    }
    return best;
}

uint32_t FreeTree::chunkFit(uint32_t chunk, uint32_t lowest, uint32_t want,
                            uint64_t &visits) const {
    for (uint64_t w = from(bits_[chunk], lowest); w != 0; w &= w - 1) {
        ++visits;
        const uint32_t block = first_ + 4 * (chunk * kChunkPlaces + uint32_t(__builtin_ctzll(w)));
        if (blockAt(block).size() >= want)
            return block;
    }
    return 0;
}

uint32_t FreeTree::firstFit(uint32_t start, uint32_t want, uint64_t &visits) {
    // Chunk values are sizes + 1: a chunk holds a fit when its value
    // exceeds `want`.
    uint32_t chunk;
    nearStart_ = false;
    if (start > first_) {
        const uint32_t place = placeOf(start);
        chunk = place / kChunkPlaces;
        // The chunk's value also counts blocks before `start`, so this search may still find
        // nothing and move on.
        if (chunks_.at(chunk) > want)
            if (uint32_t found = chunkFit(chunk, place % kChunkPlaces, want, visits)) {
                nearStart_ = true;
                return found;
            }
        const uint32_t from = chunk;
        chunk = chunks_.nextAbove(chunk, want, visits);
        nearStart_ = chunk == from + 1;
    } else {
        chunk = chunks_.firstAbove(want, visits);
    }
    // With no lower bound in this chunk, a value above `want` means chunkFit meets a fit: size 100
    // is stored as 101, which exceeds a `want` of 100.
    return chunk == MaxTree::kNone ? 0 : chunkFit(chunk, 0, want, visits);
}

int64_t FreeTree::largestFrom(uint32_t start, uint64_t &visits) const {
    if (start <= first_)
        return largest();
    const uint32_t place = placeOf(start), chunk = place / kChunkPlaces;
    // The start chunk is read header by header to leave out blocks before `start`. With no free
    // block left, the result is -1, distinct from a free block of size 0.
    const uint32_t best = std::max(chunkLargest(chunk, place % kChunkPlaces, visits),
                                   chunks_.largestAfter(chunk, visits));
    return int64_t(best) - 1;
}

} // namespace heap
