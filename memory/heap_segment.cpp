// SPDX-License-Identifier: MIT
// Segments: adding one to the chain, the first-fit search from each
// segment's rover, merging free neighbours, and removing an empty segment.
//
// A segment whose allocation count has reached 65535 gives no further block
// (the 16-bit count could not record it): the search passes it over.
// HeapRemoveSegment looks for the segment in the chain before it reads it,
// so a segment from elsewhere is never touched.
//
// A private heap's searches go through its index (heap_index.cpp), which
// answers what the walk below would; a shared heap is walked.  Each step
// here that links, unlinks or merges tells the index.
#include <vorncd/heap.h>
#include <vorncd/mem.h>

#include "internal/heap_fields.h"
#include "internal/heap_steps.h"

using namespace heap;

namespace heap {

void *addSegment(void *heap, uint32_t size, uint16_t flags, uint32_t last) {
    if (size < HEAP_MIN_SIZE || (!heap && (flags & HEAP_SHARED) && size < HEAP_MIN_SHARED_SIZE))
        return nullptr;
    void *object = MemAlloc(size, flags);
    if (!object)
        return nullptr;
    const uint32_t seg = addressOf(object);
    const uint32_t first = seg + kSegmentHeader;
    put32(seg, kSegNext, 0);
    put16(seg, kSegCount, 0);
    put32(seg, kSegFirst, first);
    put32(seg, kSegSize, size);
    put32(seg, kSegTable, 0);
    put16(seg, kSegFlags, flags);
    put32(seg, kSegRover, first);
    put32(first, kBlkNext, 0);
    put32(first, kBlkPrev, 0);
    put32(first, kBlkSize, size - kFirstOverhead);
    put8(first, kBlkInUse, 0);
    put8(first, kBlkMarker, HEAP_MARKER);

    if (heap) {
        if (last == 0) {
            last = addressOf(heap);
            while (get32(last, kSegNext) != 0)
                last = get32(last, kSegNext);
        }
        put32(last, kSegNext, seg);
    }
    if (!(flags & HEAP_SHARED)) {
        if (heap)
            segmentLinked(last, seg);
        return object;
    }
    if (!heap) {
        void *table = HeapAlloc(object, kTableBytes);
        put32(seg, kSegTable, addressOf(table));
        if (!table || HeapRegisterProcess(object, HeapQueryPid(), nullptr) != 0) {
            MemFree(object);
            return nullptr;
        }
        return object;
    }
    if (HeapRegisterProcess(heap, HeapQueryPid(), object) != 0) {
        // The table is full: the new segment would stay linked and reachable
        // by no process, so it goes again.
        put32(last, kSegNext, 0);
        MemFree(object);
        return nullptr;
    }
    segmentLinked(last, seg);
    return object;
}

uint32_t findFree(Index *index, uint32_t heap, uint32_t size, uint32_t &found) {
    if (index) {
        if (uint32_t block = index->find(size, found))
            return block;
    } else {
        uint64_t visits = 0;
        for (uint32_t seg = heap; seg != 0; seg = get32(seg, kSegNext)) {
            ++visits;
            if (get16(seg, kSegCount) == kCountLimit)
                continue;
            for (uint32_t block = get32(seg, kSegRover); block != 0; block = get32(block, kBlkNext)) {
                ++visits;
                if (get8(block, kBlkInUse) == 0 && get32(block, kBlkSize) >= size) {
                    put32(seg, kSegRover, block);
                    countVisits(visits);
                    found = seg;
                    return block;
                }
            }
        }
        countVisits(visits);
    }
    // Past HEAP_MAX_REQUEST the growth size wraps round 32 bits and would make
    // a segment too small for the request.
    if (size > HEAP_MAX_REQUEST)
        return 0;
    const uint32_t growth = (size + kGrowthRoom) & ~uint32_t(4095);
    void *added = addSegment(at(heap), growth, get16(heap, kSegFlags), index ? index->last() : 0);
    if (!added)
        return 0;
    found = addressOf(added);
    return get32(found, kSegFirst);
}

uint32_t coalesce(uint32_t block, uint32_t &absorbed) {
    absorbed = 0;
    const uint32_t prev = get32(block, kBlkPrev);
    const uint32_t next = get32(block, kBlkNext);
    if (next != 0 && get8(next, kBlkInUse) == 0) {
        const uint32_t after = get32(next, kBlkNext);
        put32(block, kBlkNext, after);
        if (after)
            put32(after, kBlkPrev, block);
        put32(block, kBlkSize, get32(block, kBlkSize) + get32(next, kBlkSize) + kBlockHeader);
        absorbed = next;
    }
    if (prev != 0 && get8(prev, kBlkInUse) == 0) {
        const uint32_t after = get32(block, kBlkNext);
        put32(prev, kBlkNext, after);
        if (after)
            put32(after, kBlkPrev, prev);
        put32(prev, kBlkSize, get32(prev, kBlkSize) + get32(block, kBlkSize) + kBlockHeader);
        return prev;
    }
    return block;
}

} // namespace heap

extern "C" {

void *HeapAddSegment(void *heap, uint32_t size, uint16_t flags) { return addSegment(heap, size, flags, 0); }

void *HeapFindFree(void *heap, uint32_t size, void **segment) {
    if (!heap)
        return nullptr;
    uint32_t seg = 0;
    Index *index = indexFor(addressOf(heap));
    const uint32_t block = findFree(index, addressOf(heap), size, seg);
    if (!block)
        return nullptr;
    if (index)
        index->kept(seg);
    if (segment)
        *segment = at(seg);
    return at(block);
}

void HeapCoalesce(void *blockPointer) {
    const uint32_t block = addressOf(blockPointer);
    if (get8(block, kBlkInUse) != 0)
        return;
    // Called on its own, a merge is news to the index of the block's heap.
    uint32_t absorbed = 0;
    if (coalesce(block, absorbed) != block || absorbed != 0)
        segmentChanged(block);
}

uint32_t HeapRemoveSegment(void *heap, void *segment) {
    const uint32_t first = addressOf(heap), seg = addressOf(segment);
    if (!heap || !segment || seg == first)
        return 0;
    Index *index = indexFor(first);
    uint32_t prev;
    if (index) {
        prev = index->before(seg);
    } else {
        prev = first;
        while (prev != 0 && get32(prev, kSegNext) != seg)
            prev = get32(prev, kSegNext);
    }
    if (prev == 0 || get16(seg, kSegCount) != 0)
        return 0;
    put32(prev, kSegNext, get32(seg, kSegNext));
    if (index)
        segmentRemoved(*index, seg);
    else
        segmentReleased(seg);
    MemFree(segment);
    return 0;
}

} // extern "C"
