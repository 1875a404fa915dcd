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

/* A new object of `size` bytes (DosAllocMem, or DosAllocSharedMem for a
 * gettable and giveable shared object), or NULL when the host refuses: size
 * 0, no memory below 4 GiB, no room in the shared window (the codes of
 * DosAllocMem and DosAllocSharedMem are not passed on).  The contents are
 * not cleared by this call. */
void *MemAlloc(uint32_t size, uint16_t flags);
/* Releases the object at `base` (for a shared one, the caller's access).
 * Answers DosFreeMem's code: 0, or ERROR_INVALID_ADDRESS (487) for an
 * address that is not the base of an object the caller holds. */
uint32_t MemFree(void *base);

#ifdef __cplusplus
}
#endif

#endif
