// SPDX-License-Identifier: MIT
// HeapCheck: every invariant of a heap, checked by walking it.  Each header
// is bounds-checked against its segment before it is read, so a corrupt heap
// is reported, not followed out of its memory.
#include <vorncd/heap_check.h>

#include "internal/heap_fields.h"

#include <cstdarg>
#include <cstdio>

using namespace heap;

namespace {

// Walks two nested chains and stops at the first broken rule, returning that rule's code and, when
// the caller gave a buffer, a message with the offending addresses. The outer walk follows the
// segments and compares each with the first; the inner walk follows a segment's blocks and carries
// the expected address, previous block and free state forward. Totals gathered on the way are
// compared with the stored count and rover once a segment's blocks end, and the process table is
// judged after the last segment. Nothing in the heap is written.
constexpr uint32_t kMaxSegments = 1u << 20;

// Hands `code` back so that a check can report and return in one statement. The text is cut to
// `whyLength` bytes including its terminator; with a null or zero-length buffer only the code is
// delivered.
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

extern "C" int32_t HeapCheck(void *heapPointer, char *why, uint32_t whyLength) {
    // Cleared first, so a passing check leaves an empty reason instead of the message of an
    // earlier call.
    if (why && whyLength)
        why[0] = 0;
    // A null heap has nothing to walk and passes.
    const uint32_t heap = addressOf(heapPointer);
    if (heap == 0)
        return HEAP_CHECK_OK;
    const uint16_t flags = segAt(heap).flags();
    uint32_t segments = 0;
    bool tableFound = false;
    const uint32_t table = segAt(heap).table();
    for (uint32_t seg = heap; seg != 0; seg = segAt(seg).next()) {
        // Segments have no required address order, so a chain that loops back can only be caught
        // by counting.
        if (++segments > kMaxSegments)
            return fail(HEAP_CHECK_SEGMENT, why, whyLength, "the chain does not end");
        const uint32_t size = segAt(seg).size();
        const uint64_t end = segAt(seg).end();
        // The end is held in 64 bits: a segment may reach exactly to 4 GiB, a value that would
        // wrap to 0 in 32.
        if (segAt(seg).firstBlock() != seg + kSegmentHeader || size < kFirstOverhead ||
            end > (1ull << 32))
            return fail(HEAP_CHECK_SEGMENT, why, whyLength, "segment %x: first block %x, size %u",
                        seg, segAt(seg).firstBlock(), size);
        if (segAt(seg).flags() != flags)
            return fail(HEAP_CHECK_FLAGS, why, whyLength,
                        "segment %x: flags %x, first segment's %x", seg, segAt(seg).flags(), flags);
        if (seg != heap && segAt(seg).table() != 0)
            return fail(HEAP_CHECK_TABLE, why, whyLength,
                        "segment %x: a process table outside the first", seg);
        const uint32_t rover = segAt(seg).rover();
        bool roverFound = false;
        uint32_t inUse = 0;
        uint32_t prev = 0;
        bool prevFree = false;
        // `due` is where the next header must start: the current header's address plus
        // kBlockHeader plus its size. Because it grows with each block, a link that repeats or
        // points backwards fails the comparison, so this walk ends without a counter.
        uint64_t due = seg + kSegmentHeader;
        for (uint32_t block = seg + kSegmentHeader; block != 0;) {
            if (block != due)
                return fail(HEAP_CHECK_TILING, why, whyLength,
                            "segment %x: block %x where %llx was due", seg, block,
                            static_cast<unsigned long long>(due));
            // Must come before the first field access below. It also catches a block that fills
            // the segment yet still names a next one, since that header would start at `end`.
            if (uint64_t(block) + kBlockHeader > end)
                return fail(HEAP_CHECK_TILING, why, whyLength,
                            "segment %x: header %x runs past the end", seg, block);
            if ((block - seg) % 4 != 0)
                return fail(HEAP_CHECK_ALIGN, why, whyLength, "segment %x: header %x off the grid",
                            seg, block);
            const uint8_t used = blockAt(block).inUse();
            if (blockAt(block).marker() != HEAP_MARKER || used > 1)
                return fail(HEAP_CHECK_HEADER, why, whyLength, "block %x: marker %x, in use %u",
                            block, blockAt(block).marker(), used);
            if (blockAt(block).previous() != prev)
                return fail(HEAP_CHECK_LINKS, why, whyLength, "block %x: previous %x, expected %x",
                            block, blockAt(block).previous(), prev);
            // HeapFree merges a freed block with its neighbours, so two free blocks in a row mean
            // a merge was missed or a flag was overwritten.
            if (used == 0 && prevFree)
                return fail(HEAP_CHECK_ADJACENT, why, whyLength, "blocks %x and %x are both free",
                            prev, block);
            const uint32_t bsize = blockAt(block).size();
            due = uint64_t(block) + kBlockHeader + bsize;
            if (due > end)
                return fail(HEAP_CHECK_TILING, why, whyLength,
                            "block %x: size %u runs past the segment", block, bsize);
            const uint32_t next = blockAt(block).next();
            // A size off the 4-byte grid would push the following header off it too. The last
            // block has no follower and may keep an odd remainder of the segment.
            if (next != 0 && bsize % 4 != 0)
                return fail(HEAP_CHECK_ALIGN, why, whyLength,
                            "block %x: size %u before the last block", block, bsize);
            if (next == 0 && due != end)
                return fail(HEAP_CHECK_TILING, why, whyLength,
                            "segment %x: the last block ends at %llx, not %llx", seg,
                            static_cast<unsigned long long>(due),
                            static_cast<unsigned long long>(end));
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
        // HeapAlloc adds one to the stored count and HeapFree takes one away; the walk recounts
        // from the in-use flags alone.
        if (inUse != segAt(seg).count())
            return fail(HEAP_CHECK_COUNT, why, whyLength, "segment %x: count %u, %u blocks in use",
                        seg, segAt(seg).count(), inUse);
        if (!roverFound)
            return fail(HEAP_CHECK_ROVER, why, whyLength,
                        "segment %x: rover %x is none of its blocks", seg, rover);
    }
    // A shared heap needs its table found in place by the walk; a private one must have a zero
    // table field.
    if ((flags & HEAP_SHARED) ? !tableFound : table != 0)
        return fail(HEAP_CHECK_TABLE, why, whyLength, "process table %x in a %s heap", table,
                    (flags & HEAP_SHARED) ? "shared" : "private");
    return HEAP_CHECK_OK;
}
