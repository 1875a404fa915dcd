/* SPDX-License-Identifier: MIT */
/*
 * The heap checker: walks a heap and tests every invariant of its segments
 * and blocks.  For tests, the fuzzer and debugging; it changes nothing.
 */
#ifndef VORNCD_HEAP_CHECK_H
#define VORNCD_HEAP_CHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum HeapCheckResult {
    HEAP_CHECK_OK = 0,
    HEAP_CHECK_SEGMENT = 1,  /* a segment header is wrong (first block, size, chain) */
    HEAP_CHECK_TILING = 2,   /* the blocks do not tile the segment exactly */
    HEAP_CHECK_LINKS = 3,    /* next and previous links disagree */
    HEAP_CHECK_HEADER = 4,   /* a marker or in-use byte is wrong */
    HEAP_CHECK_ADJACENT = 5, /* two neighbouring blocks are both free */
    HEAP_CHECK_COUNT = 6,    /* the allocation count is not the blocks in use */
    HEAP_CHECK_ROVER = 7,    /* the rover is not one of the segment's blocks */
    HEAP_CHECK_FLAGS = 8,    /* a segment's flags differ from the first's */
    HEAP_CHECK_ALIGN = 9, /* a header off the 4-byte grid, or an odd size before the last block */
    HEAP_CHECK_TABLE = 10 /* the process table is missing or misplaced */
};

/* 0 when every invariant holds, else the HeapCheckResult of the first that
 * fails, with a sentence about it in `why` (when given; truncated to
 * `whyLength`).  A null heap is valid. */
int32_t HeapCheck(void *heap, char *why, uint32_t whyLength);

/* For tests and benchmarks.  A private heap is served through an index in
 * this process's memory that gives exactly the blocks the walk of the chain
 * would give; these switches compare the two. */

/* From now on `heap` (a first segment) is served by the walk of its chain,
 * never by an index; any index holding its segments is dropped.  Ends when
 * the heap is destroyed. */
void HeapTestWalk(void *heap);
/* The segment headers, block headers, index nodes and address probes that
 * this process's searches for a block and for a pointer's segment have
 * looked at so far. */
uint64_t HeapTestVisits(void);
/* The heap indexes this process holds. */
uint32_t HeapTestIndexes(void);

#ifdef __cplusplus
}
#endif

#endif
