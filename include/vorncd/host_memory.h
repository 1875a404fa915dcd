/* SPDX-License-Identifier: MIT */
/*
 * Memory objects: committed, readable and writable mappings that lie below
 * 4 GiB, so that their addresses fit the 32-bit fields the system keeps them
 * in.  An object is known by its base address alone.
 *
 * Private objects belong to the calling process.  Shared objects live in one
 * arena per user, mapped at the same fixed window in every process that uses
 * shared memory, so a shared object has the same address everywhere; a
 * process reaches only the objects it allocated, got or was given.
 */
#ifndef VORNCD_HOST_MEMORY_H
#define VORNCD_HOST_MEMORY_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

#define PAG_READ 0x0001u
#define PAG_WRITE 0x0002u
#define PAG_EXECUTE 0x0004u
#define PAG_COMMIT 0x0010u
#define OBJ_TILE 0x0040u
#define OBJ_GETTABLE 0x0100u
#define OBJ_GIVEABLE 0x0200u

/* A private object of `size` bytes (size 0 is refused with 87).  `flags`
 * must ask for PAG_COMMIT and at least one of read and write. */
HOST_API uint32_t DosAllocMem(void **base, uint32_t size, uint32_t flags);
/* Releases the object at `base`: a private object is unmapped, a shared one
 * ends the calling process's access.  A non-base address gives 487. */
HOST_API uint32_t DosFreeMem(void *base);

/* An unnamed shared object (`name` must be NULL). */
HOST_API uint32_t DosAllocSharedMem(void **base, const char *name, uint32_t size, uint32_t flags);
/* Gives the calling process access to a gettable shared object. */
HOST_API uint32_t DosGetSharedMem(void *base, uint32_t flags);
/* Gives process `pid` access to a giveable shared object the caller holds. */
HOST_API uint32_t DosGiveSharedMem(void *base, uint32_t pid, uint32_t flags);

HOST_END_DECLS

#endif
