/* SPDX-License-Identifier: MIT */
/*
 * The sub-allocating heap: small zero-filled blocks carved from a chain of
 * memory objects, private to a process or shared among up to 50.
 *
 * Glossary
 *   segment        one memory object of the heap, starting with a HeapSegment
 *                  header; the segments form a chain through their
 *                  next-segment links, and the first one's address is the
 *                  heap's handle.
 *   block          a HeapBlock header and the data behind it; the blocks of a
 *                  segment tile it exactly, linked both ways, never across
 *                  segments.  A caller's pointer is the header's address + 16.
 *   rover          per segment, the block at which the next search in that
 *                  segment starts: the block it last gave out, or its first
 *                  block after a free in it.
 *   process table  in a shared heap, the first block of the first segment:
 *                  50 process ids (0 = empty slot) of the processes that take
 *                  part; a segment added later is given to each of them.
 *
 * Every link is a plain 32-bit address: shared segments lie at the same
 * address in every process.  No operation takes a lock on a heap; callers
 * use a heap one at a time.  Status operations answer 0 for success, 1 for a
 * rejection.
 *
 * The search is first-fit: the first segment in chain order (one whose count
 * is below 65535) with a free block large enough at or after its rover, and
 * in it the first such block from the rover.  A private heap finds that
 * block, and the segment holding a pointer given to HeapFree, through an
 * index kept in the memory of the process (per segment the free blocks by
 * address with their largest sizes, over the segments the largest block each
 * has from its rover, and the segments by address), built from the heap's
 * bytes on first use and freed by HeapDestroy.  The index lies outside the
 * heap: the heap's bytes, and every block it gives, are those the walk along
 * the chain gives.  A shared heap is changed by every process taking part,
 * so no process could keep such an index current; shared heaps are walked.
 * The steps below (HeapFindFree, HeapCoalesce, HeapAddSegment) keep the
 * index current too; a heap's bytes changed by any other means are not
 * supported.
 */
#ifndef VORNCD_HEAP_H
#define VORNCD_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The headers as they lie in memory: packed, little-endian, fields at the
 * offsets shown.  The code reads and writes them field by field (fields may
 * stand at unaligned offsets); the structs document the layout. */
#pragma pack(push, 1)
typedef struct HeapSegment {
    uint32_t next;         /*  0: next segment of the chain; 0 in the last */
    uint32_t processTable; /*  4: first segment of a shared heap: the table; else 0 */
    uint32_t firstBlock;   /*  8: always the segment's address + 24 */
    uint16_t allocCount;   /* 12: blocks of this segment in use */
    uint32_t size;         /* 14: bytes, as requested; the last block ends here */
    uint16_t flags;        /* 18: the heap's flag word; bit 0 = shared */
    uint32_t rover;        /* 20: a block of this segment: where searches start */
} HeapSegment;

typedef struct HeapBlock {
    uint32_t next;     /*  0: next block of the segment; 0 in the last */
    uint32_t previous; /*  4: previous block of the segment; 0 in the first */
    uint32_t size;     /*  8: data bytes behind the header */
    uint8_t inUse;     /* 12: 1 allocated, 0 free */
    uint8_t marker;    /* 13: always HEAP_MARKER */
    uint8_t unused[2]; /* 14: never written, never read */
} HeapBlock;
#pragma pack(pop)

#define HEAP_SHARED 1u
#define HEAP_MARKER 0x55u
#define HEAP_PROCESS_SLOTS 50u
/* Requests above this overflow the rounding and growth arithmetic. */
#define HEAP_MAX_REQUEST 0xFFFFEFC8u
/* Smallest first segments: a header and one block header; for a shared heap
 * also the 200-byte process table. */
#define HEAP_MIN_SIZE 40u
#define HEAP_MIN_SHARED_SIZE 240u

/* A heap of one segment of `size` bytes; bit 0 of flags asks for a shared
 * heap.  NULL when the host refuses or the size is below the minimum. */
void *HeapCreate(uint32_t size, uint16_t flags);
/* At least `size` zero-filled bytes, or NULL. */
void *HeapAlloc(void *heap, uint32_t size);
/* 0 when freed (or when the pointer lies in no segment of the heap: nothing
 * changes); 1 when rejected: null heap, or a pointer that is not the data
 * address of a block in use. */
int32_t HeapFree(void *heap, void *pointer);
/* Gets every segment of a shared heap for the calling process and enters
 * `pid` in the process table; 0 or 1. */
uint16_t HeapAttach(void *heap, uint32_t pid);
/* Clears `pid`'s slot in the process table; always 0. */
uint32_t HeapRemoveProcess(void *heap, uint32_t pid);
/* Unlinks and releases a later segment with no block in use; always 0. */
uint32_t HeapRemoveSegment(void *heap, void *segment);
/* Releases every segment; always 0. */
uint32_t HeapDestroy(void *heap);
/* The calling process's id, or 0 when the host cannot tell. */
uint32_t HeapQueryPid(void);

/* Lists the heap on standard output, a line per segment and per block;
 * always 0. */
int32_t HeapReport(void *heap);

/* The steps the operations are made of. */

/* A new segment linked to the end of `heap`'s chain (or a new heap when
 * heap is NULL); NULL when the host refuses or registration fails. */
void *HeapAddSegment(void *heap, uint32_t size, uint16_t flags);
/* A free block of at least `size` bytes, and its segment, growing the heap
 * when none has room; NULL when nothing can be had. */
void *HeapFindFree(void *heap, uint32_t size, void **segment);
/* Merges a free block with its free neighbours. */
void HeapCoalesce(void *block);
/* Enters `pid` in the process table and gives `segment` (unless NULL or the
 * heap itself) to every listed process; 1 when the table is full. */
uint16_t HeapRegisterProcess(void *heap, uint32_t pid, void *segment);
/* Asks the host for access to one shared segment; 0 or 1. */
uint16_t HeapGetSegment(void *segment);

#ifdef __cplusplus
}
#endif

#endif
