// SPDX-License-Identifier: MIT
// HeapCheck: every invariant of a heap, checked by walking it.  Each header
// is bounds-checked against its segment before it is read, so a corrupt heap
// is reported, not followed out of its memory.
#include <vorncd/heap_check.h>

#include "internal/heap_fields.h"

#include <cstdio>
#include <cstdarg>

using namespace heap;

namespace {

// Bounds the walk of the segment chain: a chain linked back on itself would otherwise loop for
// good. 1,048,576 segments pass, and one more is reported.
constexpr uint32_t kMaxSegments = 1u << 20;

// Hands `code` back unchanged, so a failed check can report and leave in one return statement.
// vsnprintf cuts the text to `whyLength` and ends it with a zero; without a buffer only the code
// is reported.
int32_t fail(int32_t code, char *why, uint32_t whyLength, const char *format, ...) {
    if (why && whyLength) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(why, whyLength, format, args);
        va_end(args);
    }
    return code;
}

} // namespace

// Stops at the first broken rule, so `why` describes one fault even if there are more. The walk
// only reads and takes no lock, so the heap must not change while it runs.
extern "C" int32_t HeapCheck(void *heapPointer, char *why, uint32_t whyLength) {
    if (why && whyLength)
        why[0] = 0;
    const uint32_t heap = addressOf(heapPointer);
    if (heap == 0)
        return HEAP_CHECK_OK;
    // The first segment's flags are the reference for the whole chain, and its table field is the
    // only one that may be non-zero.
    const uint16_t flags = get16(heap, kSegFlags);
    uint32_t segments = 0;
    bool tableFound = false;
    const uint32_t table = get32(heap, kSegTable);
    for (uint32_t seg = heap; seg != 0; seg = get32(seg, kSegNext)) {
        if (++segments > kMaxSegments)
            return fail(HEAP_CHECK_SEGMENT, why, whyLength, "the chain does not end");
        const uint32_t size = get32(seg, kSegSize);
        const uint64_t end = segEnd(seg);
        // An end of exactly 2^32 passes; `end` is 64 bits wide so that this value does not wrap to
        // 0.
        if (get32(seg, kSegFirst) != seg + kSegmentHeader || size < kFirstOverhead || end > (1ull << 32))
            return fail(HEAP_CHECK_SEGMENT, why, whyLength, "segment %x: first block %x, size %u", seg,
                        get32(seg, kSegFirst), size);
        if (get16(seg, kSegFlags) != flags)
            return fail(HEAP_CHECK_FLAGS, why, whyLength, "segment %x: flags %x, first segment's %x", seg,
                        get16(seg, kSegFlags), flags);
        if (seg != heap && get32(seg, kSegTable) != 0)
            return fail(HEAP_CHECK_TABLE, why, whyLength, "segment %x: a process table outside the first", seg);
        const uint32_t rover = get32(seg, kSegRover);
        bool roverFound = false;
        uint32_t inUse = 0;
        uint32_t prev = 0;
        bool prevFree = false;
        // Where the next header must start. In 64 bits a corrupt size cannot wrap: block 0x1000
        // with size 0xFFFFFFF0 gives a sum above 2^32 and fails against `end`, while 32 bits would
        // give a small address.
        uint64_t due = seg + kSegmentHeader;
        for (uint32_t block = seg + kSegmentHeader; block != 0;) {
            // Must come before any read through `block`, which is a link taken from the heap. As
            // `due` grows by at least a header each round, a link pointing backwards fails here
            // and the loop must end.
            if (block != due)
                return fail(HEAP_CHECK_TILING, why, whyLength, "segment %x: block %x where %llx was due", seg,
                            block, static_cast<unsigned long long>(due));
            // Catches a last block whose next link is `end` itself: it equals `due`, but no header
            // fits there.
            if (uint64_t(block) + kBlockHeader > end)
                return fail(HEAP_CHECK_TILING, why, whyLength, "segment %x: header %x runs past the end", seg,
                            block);
            if ((block - seg) % 4 != 0)
                return fail(HEAP_CHECK_ALIGN, why, whyLength, "segment %x: header %x off the grid", seg, block);
            const uint8_t used = get8(block, kBlkInUse);
            if (get8(block, kBlkMarker) != HEAP_MARKER || used > 1)
                return fail(HEAP_CHECK_HEADER, why, whyLength, "block %x: marker %x, in use %u", block,
                            get8(block, kBlkMarker), used);
            if (get32(block, kBlkPrev) != prev)
                return fail(HEAP_CHECK_LINKS, why, whyLength, "block %x: previous %x, expected %x", block,
                            get32(block, kBlkPrev), prev);
            // HeapFree coalesces a block as it frees it, so free neighbours mean a merge was
            // missed.
            if (used == 0 && prevFree)
                return fail(HEAP_CHECK_ADJACENT, why, whyLength, "blocks %x and %x are both free", prev, block);
            const uint32_t bsize = get32(block, kBlkSize);
            due = uint64_t(block) + kBlockHeader + bsize;
            if (due > end)
                return fail(HEAP_CHECK_TILING, why, whyLength, "block %x: size %u runs past the segment", block,
                            bsize);
            const uint32_t next = get32(block, kBlkNext);
            // Only the last block may have an odd size, since no header follows it to be pushed
            // off the 4-byte grid.
            if (next != 0 && bsize % 4 != 0)
                return fail(HEAP_CHECK_ALIGN, why, whyLength, "block %x: size %u before the last block", block,
                            bsize);
            if (next == 0 && due != end)
                return fail(HEAP_CHECK_TILING, why, whyLength, "segment %x: the last block ends at %llx, not %llx",
                            seg, static_cast<unsigned long long>(due), static_cast<unsigned long long>(end));
            // The rover may rest on a block in use: HeapFree sets it back to the segment's first
            // block, whatever that block's state.
            if (block == rover)
                roverFound = true;
            if (used) {
                ++inUse;
                // The table is the first block a shared heap allocates, at
                // its creation: the first block of the first segment.
                if (seg == heap && block == seg + kSegmentHeader && block + kBlockHeader == table &&
                    bsize >= kTableBytes)
                    tableFound = true;
            }
            prevFree = used == 0;
            prev = block;
            block = next;
        }
        // `inUse` is wider than the 16-bit stored count, so 65,536 blocks in use do not pass as 0.
        if (inUse != get16(seg, kSegCount))
            return fail(HEAP_CHECK_COUNT, why, whyLength, "segment %x: count %u, %u blocks in use", seg,
                        get16(seg, kSegCount), inUse);
        if (!roverFound)
            return fail(HEAP_CHECK_ROVER, why, whyLength, "segment %x: rover %x is none of its blocks", seg,
                        rover);
    }
    // Decided after the walk, which sets `tableFound`: a shared heap needs its table in a block in
    // use, a private one a zero field.
    if ((flags & HEAP_SHARED) ? !tableFound : table != 0)
        return fail(HEAP_CHECK_TABLE, why, whyLength, "process table %x in a %s heap", table,
                    (flags & HEAP_SHARED) ? "shared" : "private");
    return HEAP_CHECK_OK;
}
