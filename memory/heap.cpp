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

#include <vorncd/host_process.h>
#include <vorncd/mem.h>
#include "internal/heap_fields.h"
#include "internal/heap_steps.h"

#include <cstring>

using namespace heap;

namespace {

// Whether `block` is the header of a block in use of segment `seg`, judged
// from the segment's tiling alone.  Reads only bytes inside the segment.
bool isBlockInUse(uint32_t seg, uint32_t block) {
    const uint32_t first = seg + kSegmentHeader;
    const uint64_t end = segEnd(seg);
    if (block < first || (block - seg) % 4 != 0 || uint64_t(block) + kBlockHeader > end)
        return false;
    if (get8(block, kBlkMarker) != HEAP_MARKER || get8(block, kBlkInUse) != 1)
        return false;
    const uint32_t prev = get32(block, kBlkPrev);
    const uint32_t next = get32(block, kBlkNext);
    const uint64_t behind = uint64_t(block) + kBlockHeader + get32(block, kBlkSize);
    if (block == first) {
        if (prev != 0)
            return false;
    } else {
        if (prev < first || uint64_t(prev) + kBlockHeader > block || (prev - seg) % 4 != 0)
            return false;
        if (get32(prev, kBlkNext) != block ||
            uint64_t(prev) + kBlockHeader + get32(prev, kBlkSize) != block)
            return false;
    }
    if (next == 0)
        return behind == end;
    return next == behind && uint64_t(next) + kBlockHeader <= end && get32(next, kBlkPrev) == block;
}

// The segment of the chain holding `p` (first block <= p < end), else the
// one that ends exactly at `p`, or 0.  A block of 0 bytes given whole at a
// segment's end (the only block of a 40-byte segment) has its data address
// there, one past the segment; without the second look it could never be
// freed.
uint32_t segmentOf(uint32_t heap, uint32_t p) {
    uint64_t visits = 0;
    uint32_t found = 0;
    for (uint32_t seg = heap; seg != 0 && !found; seg = get32(seg, kSegNext)) {
        ++visits;
        if (get32(seg, kSegFirst) <= p && p < segEnd(seg))
            found = seg;
    }
    for (uint32_t seg = heap; seg != 0 && !found; seg = get32(seg, kSegNext)) {
        ++visits;
        if (segEnd(seg) == p && p >= seg + kFirstOverhead)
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
    const uint32_t b = get32(block, kBlkSize);
    if (b - size <= kBlockHeader)
        size = b;
    put32(block, kBlkSize, size);
    put8(block, kBlkInUse, 1);
    put8(block, kBlkMarker, HEAP_MARKER);
    put16(seg, kSegCount, uint16_t(get16(seg, kSegCount) + 1));
    uint32_t rest = 0;
    if (b > size) {
        rest = block + kBlockHeader + size;
        const uint32_t oldNext = get32(block, kBlkNext);
        put32(rest, kBlkNext, oldNext);
        put32(rest, kBlkPrev, block);
        put32(rest, kBlkSize, b - size - kBlockHeader);
        put8(rest, kBlkInUse, 0);
        put8(rest, kBlkMarker, HEAP_MARKER);
        put32(block, kBlkNext, rest);
        if (oldNext)
            put32(oldNext, kBlkPrev, rest);
    }
    if (index)
        index->carved(seg, block, rest);
    std::memset(at(block + kBlockHeader), 0, size);
    return at(block + kBlockHeader);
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
    put8(block, kBlkInUse, 0);
    put16(seg, kSegCount, uint16_t(get16(seg, kSegCount) - 1));
    uint32_t absorbed = 0;
    const uint32_t merged = coalesce(block, absorbed);
    put32(seg, kSegRover, get32(seg, kSegFirst));
    if (index)
        index->freed(seg, block, merged, absorbed);
    return 0;
}

uint32_t HeapDestroy(void *heap) {
    uint32_t seg = addressOf(heap);
    while (seg != 0) {
        const uint32_t next = get32(seg, kSegNext);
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
