/* SPDX-License-Identifier: MIT */
/*
 * Modules and their resources.
 *
 * A module is an ELF shared object loaded through the dynamic loader; the
 * host keeps a table of 32-bit handles over it.  Module 0 names the main
 * program.  Loading the same file twice gives the same handle and a second
 * reference; DosFreeModule drops one.
 *
 * Resources travel inside the module image as ELF notes, so they are mapped
 * with the module and need no exported symbol.  A note of owner "VORNRES"
 * carries one resource: note type = resource type, descriptor = 16-bit
 * identifier, 16 reserved bits, 32-bit size, then the bytes.  A note of owner
 * "VORNORD" is the module's ordinal table: pairs of 16-bit ordinal and
 * NUL-terminated export name, which DosQueryProcAddr uses for lookups by
 * ordinal.
 */
#ifndef VORNCD_HOST_MODULE_H
#define VORNCD_HOST_MODULE_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

typedef void (*HostProc)(void);

/* Loads the module at host path `name`.  On failure, up to `failLength`
 * bytes of the name of what could not be found go to `failName` (may be
 * NULL), NUL-terminated when they fit. */
HOST_API uint32_t DosLoadModule(char *failName, uint32_t failLength, const char *name,
                                uint32_t *module);
/* The handle of a module already loaded from host path `name`. */
HOST_API uint32_t DosQueryModuleHandle(const char *name, uint32_t *module);
/* Drops one reference; the module is unloaded with its last. */
HOST_API uint32_t DosFreeModule(uint32_t module);
/* The entry `ordinal` of the module's ordinal table, or, with ordinal 0, the
 * export called `procName`. */
HOST_API uint32_t DosQueryProcAddr(uint32_t module, uint32_t ordinal, const char *procName,
                                   HostProc *proc);
/* The full path of a loaded module, NUL-terminated, cut to `length`. */
HOST_API uint32_t DosQueryModuleName(uint32_t module, uint32_t length, char *buffer);

HOST_API uint32_t DosQueryResourceSize(uint32_t module, uint32_t type, uint32_t id, uint32_t *size);
/* A pointer into the loaded image, readable until DosFreeResource. */
HOST_API uint32_t DosGetResource(uint32_t module, uint32_t type, uint32_t id, void **pointer);
HOST_API uint32_t DosFreeResource(void *pointer);

HOST_END_DECLS

#endif
