/* SPDX-License-Identifier: MIT */
// The index of a private heap: kept in this process's memory beside the
// heap, never in its bytes, and answering exactly what a walk of the chain
// would answer.
//
//   chain     the segments in chain order (slots; a removed segment leaves
//             a dead slot until the slots are compacted), over them a max
//             tree of each segment's "reach": the largest free block at or
//             after its rover, or -1 when it has none or its allocation
//             count is full, or a bound above it.  The first segment the
//             walk would take is the leftmost slot whose reach is at least
//             the request.  A search that moves a segment's rover on leaves
//             its reach as it was (it can only have fallen) until a search
//             moves another segment's rover; a reach read from a free tree
//             whose nodes are bounds may be one too.  A search that finds
//             nothing where a bound promised it reads that reach again,
//             below the request now, and goes on to the next candidate.
//   free      per segment, a FreeTree of its free blocks; in the chosen
//             segment the first fit at or after the rover is the walk's
//             block.
//   address   the segments' starts in address order, for the segment that
//             holds a pointer.
//
// Each operation that changes a segment's blocks, rover or count tells the
// index, which refreshes that segment's reach from the bytes.  The side
// table that finds a heap's index by its handle, and a segment's index by
// its address, is guarded by one lock; an index itself is used by one
// caller at a time, like its heap.  A segment belongs to at most one index:
// building an index for a chain that shares segments with another index
// (a later segment passed as a heap) drops the other one, to be rebuilt
// from the bytes when its heap is next used.  The heap as a whole, the
// index among it, is described in docs/heap.md.
#pragma once

#include "heap_free_tree.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace heap {

class Index {
  public:
    explicit Index(uint32_t head) : head_(head) {}
    ~Index();
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;

    uint32_t head() const { return head_; }
    // What this index's searches have looked at (countVisits()).
    uint64_t visits() const { return visits_.load(std::memory_order_relaxed); }
    // The live segments in chain order.
    std::vector<uint32_t> segments() const;

    // The walk's first fit for `size`; moves that segment's rover to the
    // block.  0 when no segment has room.  The caller tells what became of
    // the block: carved(), or kept() when it stays free.
    uint32_t find(uint32_t size, uint32_t &seg);
    void kept(uint32_t seg);
    // The chain's last segment.
    uint32_t last() const;
    // The segment holding `address` (first block <= address < end), else
    // the segment ending exactly at it (past a 40-byte header and block);
    // 0 when neither.
    uint32_t segmentOf(uint32_t address);
    // The segment linked before `seg`; 0 when `seg` is first or not in the
    // chain.
    uint32_t before(uint32_t seg);

    // A segment added at the end of the chain.
    void append(uint32_t seg);
    // `block` of `seg` is in use now; `rest` is the free block split off
    // behind it, or 0.
    void carved(uint32_t seg, uint32_t block, uint32_t rest);
    // A block of `seg` was freed: `merged` is the free block holding it
    // now (the block itself or its free predecessor), `absorbed` the free
    // successor merged into it, or 0.
    void freed(uint32_t seg, uint32_t merged, uint32_t absorbed);
    // `seg` left the chain.
    void removed(uint32_t seg);

  private:
    struct Slot {
        uint32_t seg; // 0: removed
        FreeTree free;
    };
    // Where `seg` is, or would be, in starts_.
    size_t startOf(uint32_t seg) const;
    int32_t slotOf(uint32_t seg);
    uint32_t slotFound(uint32_t seg);
    void refresh(uint32_t slot, uint64_t &visits);
    void setReach(uint32_t slot, int64_t reach);
    void bind(uint32_t slot);
    // Counted here, by the one caller the index has at a time: no locked
    // add on every search.
    void note(uint64_t n);
    void compact();

    uint32_t head_;
    std::vector<Slot> slots_;
    MaxTree reach_; // per slot its reach + 1 (0: none), room for slots_.size() or more
    // The segments by address, and the slot of each: apart, so that the
    // search for an address reads only addresses.
    std::vector<uint32_t> starts_, startSlots_;
    uint32_t dead_ = 0;
    uint32_t recent_ = 0; // the slot last found (by find() or segmentOf())
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    uint32_t bound_ = kNoSlot; // the slot whose rover a search moved on last
    std::atomic<uint64_t> visits_{0};
};

// The index that serves the heap whose first segment is `heap`, built from
// the heap's bytes on first use; null for a shared heap or one forced to
// the walk, which are walked.
Index *indexFor(uint32_t heap);
// `seg` was linked behind `last`: the index holding `last` takes it.
void segmentLinked(uint32_t last, uint32_t seg);
// `seg` is about to be released: the index holding it, if any, is dropped.
void segmentReleased(uint32_t seg);
// The blocks around `address` changed behind the index's back: the index
// holding its segment, if any, is dropped.
void segmentChanged(uint32_t address);
// A segment left the chain of an indexed heap through HeapRemoveSegment.
void segmentRemoved(Index &index, uint32_t seg);

// Headers, tree nodes and address probes the searches looked at: those of
// the walk, and those of an index when it is dropped (HeapTestVisits adds
// the live indexes' own).
void countVisits(uint64_t n);

} // namespace heap
