// SPDX-License-Identifier: MIT
// Segments: adding one to the chain, the first-fit search from each
// segment's rover, merging free neighbours, and removing an empty segment.
//
// A segment whose allocation count has reached 65535 gives no further block
// (the 16-bit count could not record it): the search passes it over.
// HeapRemoveSegment looks for the segment in the chain before it reads it,
// so a segment from elsewhere is never touched.
#include <vorncd/heap.h>
#include <vorncd/mem.h>

#include "internal/heap_fields.h"

using namespace heap;

extern "C" {

void *HeapAddSegment(void *heap, uint32_t size, uint16_t flags) {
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

    uint32_t last = 0;
    if (heap) {
        last = addressOf(heap);
        while (get32(last, kSegNext) != 0)
            last = get32(last, kSegNext);
        put32(last, kSegNext, seg);
    }
    if (!(flags & HEAP_SHARED))
        return object;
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
    return object;
}

void *HeapFindFree(void *heap, uint32_t size, void **segment) {
    if (!heap)
        return nullptr;
    for (uint32_t seg = addressOf(heap); seg != 0; seg = get32(seg, kSegNext)) {
        if (get16(seg, kSegCount) == kCountLimit)
            continue;
        for (uint32_t block = get32(seg, kSegRover); block != 0; block = get32(block, kBlkNext)) {
            if (get8(block, kBlkInUse) == 0 && get32(block, kBlkSize) >= size) {
                put32(seg, kSegRover, block);
                if (segment)
                    *segment = at(seg);
                return at(block);
            }
        }
    }
    // Past HEAP_MAX_REQUEST the growth size wraps round 32 bits and would make
    // a segment too small for the request.
    if (size > HEAP_MAX_REQUEST)
        return nullptr;
    const uint32_t growth = (size + kGrowthRoom) & ~uint32_t(4095);
    void *added = HeapAddSegment(heap, growth, get16(addressOf(heap), kSegFlags));
    if (!added)
        return nullptr;
    if (segment)
        *segment = added;
    return at(get32(addressOf(added), kSegFirst));
}

void HeapCoalesce(void *blockPointer) {
    const uint32_t block = addressOf(blockPointer);
    if (get8(block, kBlkInUse) != 0)
        return;
    const uint32_t prev = get32(block, kBlkPrev);
    const uint32_t next = get32(block, kBlkNext);
    if (next != 0 && get8(next, kBlkInUse) == 0) {
        const uint32_t after = get32(next, kBlkNext);
        put32(block, kBlkNext, after);
        if (after)
            put32(after, kBlkPrev, block);
        put32(block, kBlkSize, get32(block, kBlkSize) + get32(next, kBlkSize) + kBlockHeader);
    }
    if (prev != 0 && get8(prev, kBlkInUse) == 0) {
        const uint32_t after = get32(block, kBlkNext);
        put32(prev, kBlkNext, after);
        if (after)
            put32(after, kBlkPrev, prev);
        put32(prev, kBlkSize, get32(prev, kBlkSize) + get32(block, kBlkSize) + kBlockHeader);
    }
}

uint32_t HeapRemoveSegment(void *heap, void *segment) {
    const uint32_t first = addressOf(heap), seg = addressOf(segment);
    if (!heap || !segment || seg == first)
        return 0;
    uint32_t prev = first;
    while (prev != 0 && get32(prev, kSegNext) != seg)
        prev = get32(prev, kSegNext);
    if (prev == 0 || get16(seg, kSegCount) != 0)
        return 0;
    put32(prev, kSegNext, get32(seg, kSegNext));
    MemFree(segment);
    return 0;
}

} // extern "C"
