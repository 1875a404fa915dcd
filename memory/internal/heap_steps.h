/* SPDX-License-Identifier: MIT */
// The steps of the heap's operations as the operations themselves take
// them: with the heap's index in hand (null for a walked heap), and telling
// what they changed.
#pragma once

#include "heap_index.h"

#include <cstdint>

namespace heap {

// HeapFindFree: the block and its segment, or 0.
uint32_t findFree(Index *index, uint32_t heap, uint32_t size, uint32_t &seg);
// HeapAddSegment behind `last`, the chain's last segment when the caller
// knows it (0: found by walking the chain).
void *addSegment(void *heap, uint32_t size, uint16_t flags, uint32_t last);
// HeapCoalesce of a free block: answers the free block that holds it now
// (itself or its predecessor) and sets `absorbed` to the successor merged
// into it, or 0.
uint32_t coalesce(uint32_t block, uint32_t &absorbed);

} // namespace heap
