/* SPDX-License-Identifier: MIT */
// The free blocks of one segment of an indexed heap, in address order: a
// bit per 4-byte place of the segment's grid, set where a free block's
// header stands, and over the 64-place chunks (256 bytes) a MaxTree of each
// chunk's largest free block.  "The first free block at or after an address
// with at least n bytes" is a climb and a descent of that tree and a look at
// the headers flagged in one chunk; "the largest free block at or after an
// address" a climb.  A chunk's value is exact, the nodes above bounds
// (heap_max_tree.h).  Headers stand at least 16 bytes apart, so a chunk flags
// at most 16 of them; the sizes are read from the headers, never kept twice.
#pragma once

#include "heap_max_tree.h"

#include <cstdint>
#include <vector>

namespace heap {

class FreeTree {
  public:
    // The free blocks of segment `seg`, read from its headers.
    void build(uint32_t seg, uint64_t &visits);

    // A free block appeared (its header written, `size` its size), or one
    // grew to `size`.
    void add(uint32_t block, uint32_t size);
    // A free block is free no longer; the other flagged headers of its
    // chunk are read again.  Unless `exact`, a chunk's value that falls
    // leaves the nodes above it as bounds (MaxTree::lower()).
    void remove(uint32_t block, bool exact);
    // The free block `block` is free no longer, and `to` behind it is, of
    // `size` bytes (the rest split off a block given out).
    void replace(uint32_t block, uint32_t to, uint32_t size, bool exact);

    // The first block at an address >= `from` with size >= `want`, or 0.
    // `visits` counts the tree nodes and headers looked at.
    uint32_t firstFit(uint32_t from, uint32_t want, uint64_t &visits);
    // Whether the last firstFit() started past the segment's first block
    // and found its block in the chunk it started in or the next one.
    bool fitNearStart() const { return nearStart_; }
    // The largest size among the blocks at addresses >= `from`, or a bound
    // above it; -1 for none.  Below `want` once a firstFit() from `from`
    // for `want` has found nothing.
    int64_t largestFrom(uint32_t from, uint64_t &visits) const;
    int64_t largest() const { return int64_t(chunks_.top()) - 1; }

  private:
    // The largest size + 1 among the flagged blocks of `chunk` at place
    // `lowest` or later (0: none); the first of them with at least `want`
    // bytes, or 0.
    uint32_t chunkLargest(uint32_t chunk, uint32_t lowest, uint64_t &visits) const;
    uint32_t chunkFit(uint32_t chunk, uint32_t lowest, uint32_t want, uint64_t &visits) const;
    uint32_t placeOf(uint32_t block) const { return (block - first_) / 4; }
    // The chunk's value read again from its headers.
    void reread(uint32_t chunk, bool exact);

    uint32_t first_ = 0;         // the segment's first block: place 0
    std::vector<uint64_t> bits_; // a word per chunk
    MaxTree chunks_;             // per chunk its largest size + 1, 0 for none
    bool nearStart_ = false;
};

} // namespace heap
