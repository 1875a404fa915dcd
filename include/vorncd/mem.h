/* SPDX-License-Identifier: MIT */
/*
 * Memory objects: committed, readable and writable blocks from the host,
 * known by their base address alone.  Bit 0 of the flags asks for a shared
 * object (giveable and gettable); every other bit is ignored.
 */
#ifndef VORNCD_MEM_H
#define VORNCD_MEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEM_SHARED 1u

/* A new object of `size` bytes, or NULL when the host refuses.  The contents
 * are not cleared. */
void *MemAlloc(uint32_t size, uint16_t flags);
/* Releases the object at `base` (for a shared one, the caller's access);
 * answers the host's result code. */
uint32_t MemFree(void *base);

#ifdef __cplusplus
}
#endif

#endif
