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
    segAt(seg).setNext(0);
    segAt(seg).setCount(0);
    segAt(seg).setFirstBlock(first);
    segAt(seg).setSize(size);
    segAt(seg).setTable(0);
    segAt(seg).setFlags(flags);
    segAt(seg).setRover(first);
    writeFreeBlock(blockAt(first), 0, 0, size - kFirstOverhead);

    if (heap) {
        if (last == 0) {
            last = addressOf(heap);
            while (segAt(last).next() != 0)
                last = segAt(last).next();
        }
        segAt(last).setNext(seg);
    }
    if (!(flags & HEAP_SHARED)) {
        if (heap)
            segmentLinked(last, seg);
        return object;
    }
    if (!heap) {
        void *table = HeapAlloc(object, kTableBytes);
        segAt(seg).setTable(addressOf(table));
        if (!table || HeapRegisterProcess(object, HeapQueryPid(), nullptr) != 0) {
            MemFree(object);
            return nullptr;
        }
        return object;
    }
    if (HeapRegisterProcess(heap, HeapQueryPid(), object) != 0) {
        // The table is full: the new segment would stay linked and reachable
        // by no process, so it goes again.
        segAt(last).setNext(0);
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
        for (uint32_t seg = heap; seg != 0; seg = segAt(seg).next()) {
            ++visits;
            if (segAt(seg).count() == kCountLimit)
                continue;
            for (uint32_t block = segAt(seg).rover(); block != 0; block = blockAt(block).next()) {
                ++visits;
                if (blockAt(block).inUse() == 0 && blockAt(block).size() >= size) {
                    segAt(seg).setRover(block);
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
    void *added = addSegment(at(heap), growth, segAt(heap).flags(), index ? index->last() : 0);
    if (!added)
        return 0;
    found = addressOf(added);
    return segAt(found).firstBlock();
}

namespace {

// `b` takes in the block after it: the links pass over that block, and its
// header and data become part of b's data.
void absorbNext(BlockView b) {
    const BlockView next = blockAt(b.next());
    const uint32_t after = next.next();
    b.setNext(after);
    if (after)
        blockAt(after).setPrevious(b.address);
    b.setSize(b.size() + next.size() + kBlockHeader);
}

} // namespace

uint32_t coalesce(uint32_t block, uint32_t &absorbed) {
    absorbed = 0;
    const uint32_t prev = blockAt(block).previous();
    const uint32_t next = blockAt(block).next();
    if (next != 0 && blockAt(next).inUse() == 0) {
        absorbNext(blockAt(block));
        absorbed = next;
    }
    if (prev != 0 && blockAt(prev).inUse() == 0) {
        absorbNext(blockAt(prev));
        return prev;
    }
    return block;
}

} // namespace heap

extern "C" {

void *HeapAddSegment(void *heap, uint32_t size, uint16_t flags) {
    return addSegment(heap, size, flags, 0);
}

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
    if (blockAt(block).inUse() != 0)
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
        while (prev != 0 && segAt(prev).next() != seg)
            prev = segAt(prev).next();
    }
    if (prev == 0 || segAt(seg).count() != 0)
        return 0;
    segAt(prev).setNext(segAt(seg).next());
    if (index)
        segmentRemoved(*index, seg);
    else
        segmentReleased(seg);
    MemFree(segment);
    return 0;
}

} // extern "C"
