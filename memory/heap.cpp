// SPDX-License-Identifier: MIT
// HeapCreate, HeapAlloc, HeapFree, HeapDestroy and HeapQueryPid.
//
// HeapFree trusts nothing about the pointer it is given until it has found
// the segment that holds it: a pointer inside no segment of the heap is never
// read, and inside a segment the header is accepted only when it is one of
// the segment's blocks (its place, marker, in-use byte and both neighbours'
// links agree), so stray bytes that look like a header are never freed.
// A zero-size block at a segment's very end has its data address at the
// segment's end; HeapFree finds that segment too.
//
// A private heap finds a pointer's segment, and the block for a request,
// through its index; each change these operations make to a segment is
// passed on to it.
#include <vorncd/heap.h>

#include "internal/heap_fields.h"
#include "internal/heap_steps.h"
#include <vorncd/host_process.h>
#include <vorncd/mem.h>

#include <cstring>

using namespace heap;

namespace {

// Whether `block` is the header of a block in use of segment `seg`, judged
// from the segment's tiling alone.  Reads only bytes inside the segment.
bool isBlockInUse(uint32_t seg, uint32_t block) {
    const uint32_t first = seg + kSegmentHeader;
    const uint64_t end = segAt(seg).end();
    if (block < first || (block - seg) % 4 != 0 || uint64_t(block) + kBlockHeader > end)
        return false;
    if (blockAt(block).marker() != HEAP_MARKER || blockAt(block).inUse() != 1)
        return false;
    const uint32_t prev = blockAt(block).previous();
    const uint32_t next = blockAt(block).next();
    const uint64_t behind = blockAt(block).behind();
    if (block == first) {
        if (prev != 0)
            return false;
    } else {
        if (prev < first || uint64_t(prev) + kBlockHeader > block || (prev - seg) % 4 != 0)
            return false;
        if (blockAt(prev).next() != block || blockAt(prev).behind() != block)
            return false;
    }
    if (next == 0)
        return behind == end;
    return next == behind && uint64_t(next) + kBlockHeader <= end &&
           blockAt(next).previous() == block;
}

// The segment of the chain holding `p` (first block <= p < end), else the
// one that ends exactly at `p`, or 0.  A block of 0 bytes given whole at a
// segment's end (the only block of a 40-byte segment) has its data address
// there, one past the segment; without the second look it could never be
// freed.
uint32_t segmentOf(uint32_t heap, uint32_t p) {
    uint64_t visits = 0;
    uint32_t found = 0;
    for (uint32_t seg = heap; seg != 0 && !found; seg = segAt(seg).next()) {
        ++visits;
        if (segAt(seg).firstBlock() <= p && p < segAt(seg).end())
            found = seg;
    }
    for (uint32_t seg = heap; seg != 0 && !found; seg = segAt(seg).next()) {
        ++visits;
        if (segAt(seg).end() == p && p >= seg + kFirstOverhead)
            found = seg;
    }
    countVisits(visits);
    return found;
}

} // namespace

extern "C" {

void *HeapCreate(uint32_t size, uint16_t flags) {
    if (size < HEAP_MIN_SIZE || ((flags & HEAP_SHARED) && size < HEAP_MIN_SHARED_SIZE))
        return nullptr;
    return HeapAddSegment(nullptr, size, flags);
}

void *HeapAlloc(void *heap, uint32_t size) {
    if (size > HEAP_MAX_REQUEST)
        return nullptr;
    if (size & 3)
        size = (size & ~3u) + 4;
    if (!heap)
        return nullptr;
    Index *index = indexFor(addressOf(heap));
    uint32_t seg = 0;
    const uint32_t block = findFree(index, addressOf(heap), size, seg);
    if (!block)
        return nullptr;
    const uint32_t b = blockAt(block).size();
    if (b - size <= kBlockHeader)
        size = b;
    blockAt(block).setSize(size);
    blockAt(block).setInUse(1);
    blockAt(block).setMarker(HEAP_MARKER);
    segAt(seg).setCount(uint16_t(segAt(seg).count() + 1));
    uint32_t rest = 0;
    if (b > size) {
        rest = blockAt(block).data() + size;
        const uint32_t oldNext = blockAt(block).next();
        writeFreeBlock(blockAt(rest), oldNext, block, b - size - kBlockHeader);
        blockAt(block).setNext(rest);
        if (oldNext)
            blockAt(oldNext).setPrevious(rest);
    }
    if (index)
        index->carved(seg, block, rest);
    std::memset(at(blockAt(block).data()), 0, size);
    return at(blockAt(block).data());
}

int32_t HeapFree(void *heap, void *pointer) {
    if (!heap)
        return 1;
    const uint32_t p = addressOf(pointer);
    Index *index = indexFor(addressOf(heap));
    const uint32_t seg = index ? index->segmentOf(p) : segmentOf(addressOf(heap), p);
    if (seg == 0)
        return 0;
    if (p < kBlockHeader || !isBlockInUse(seg, p - kBlockHeader))
        return 1;
    const uint32_t block = p - kBlockHeader;
    blockAt(block).setInUse(0);
    segAt(seg).setCount(uint16_t(segAt(seg).count() - 1));
    uint32_t absorbed = 0;
    const uint32_t merged = coalesce(block, absorbed);
    segAt(seg).setRover(segAt(seg).firstBlock());
    if (index)
        index->freed(seg, merged, absorbed);
    return 0;
}

uint32_t HeapDestroy(void *heap) {
    uint32_t seg = addressOf(heap);
    while (seg != 0) {
        const uint32_t next = segAt(seg).next();
        segmentReleased(seg);
        MemFree(at(seg));
        seg = next;
    }
    return 0;
}

uint32_t HeapQueryPid(void) {
    HostProcessBlock *process = nullptr;
    if (DosGetInfoBlocks(nullptr, &process) != 0 || !process)
        return 0;
    return process->pid;
}

} // extern "C"
