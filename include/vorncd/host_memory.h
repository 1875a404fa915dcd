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

/* A private object of `size` bytes, zero-filled, its address in *base.
 * `flags` must ask for PAG_COMMIT and at least one of read and write, and
 * hold no bits but PAG_* and OBJ_TILE.  Answers 0; ERROR_INVALID_PARAMETER
 * (87) for a null `base`, size 0 or such flags; ERROR_NOT_ENOUGH_MEMORY (8)
 * when no mapping below 4 GiB can be had. */
HOST_API uint32_t DosAllocMem(void **base, uint32_t size, uint32_t flags);
/* Releases the object at `base`: a private object is unmapped, a shared one
 * ends the calling process's access (its pages go back with the last
 * holder's).  Answers 0, or ERROR_INVALID_ADDRESS (487) for an address that
 * is not the base of an object this process holds. */
HOST_API uint32_t DosFreeMem(void *base);

/* An unnamed shared object of `size` bytes in the arena, its address (the
 * same in every process) in *base.  `flags` as for DosAllocMem, plus
 * OBJ_GETTABLE and OBJ_GIVEABLE.  The first shared-memory call of a process
 * joins the arena.  Answers 0; ERROR_INVALID_PARAMETER (87) for a null
 * `base`, a `name`, size 0 or bad flags; ERROR_NOT_ENOUGH_MEMORY (8) when
 * the window has no room or no record is free, or when 50 processes take
 * part already; ERROR_SHARED_WINDOW (2201) when the window cannot be
 * reserved or the arena cannot be opened; ERROR_ACCESS_DENIED (5) when the
 * arena file is not this user's. */
HOST_API uint32_t DosAllocSharedMem(void **base, const char *name, uint32_t size, uint32_t flags);
/* Gives the calling process access to a gettable shared object; `flags` is
 * the access asked (PAG_READ, PAG_WRITE, PAG_EXECUTE, at least one).
 * Getting an object already held changes nothing.  Answers 0;
 * ERROR_INVALID_PARAMETER (87) for bad flags; ERROR_INVALID_ADDRESS (487)
 * when `base` is no shared object's base; ERROR_ACCESS_DENIED (5) for an
 * object neither gettable nor held; and the codes of joining the arena, as
 * for DosAllocSharedMem. */
HOST_API uint32_t DosGetSharedMem(void *base, uint32_t flags);
/* Gives process `pid` access to a giveable shared object the caller holds;
 * the receiver can use it at once, without a call of its own.  `flags` as
 * for DosGetSharedMem.  Answers 0; ERROR_INVALID_PARAMETER (87) for bad
 * flags; ERROR_INVALID_ADDRESS (487) when the caller holds no object at
 * `base` (or takes part in no arena); ERROR_ACCESS_DENIED (5) for an object
 * that is not giveable; ERROR_INVALID_PROCID (303) when no live process of
 * that pid takes part; ERROR_SHARED_WINDOW (2201) when the registry cannot
 * be locked. */
HOST_API uint32_t DosGiveSharedMem(void *base, uint32_t pid, uint32_t flags);

HOST_END_DECLS

#endif
