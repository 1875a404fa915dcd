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

/* Loads the module at host path `name` and stores its handle in *module.
 * On failure, up to `failLength` bytes of the name of what could not be
 * found (the module, or a library it needs) go to `failName` (may be NULL),
 * NUL-terminated when they fit.  Answers 0; ERROR_INVALID_PARAMETER (87) for
 * a null name or handle pointer; ERROR_MOD_NOT_FOUND (126) when the file, or
 * a library it needs, does not exist; ERROR_INVALID_MODULETYPE (191) for a
 * file that is not a regular file or that the loader refuses; and the codes
 * of the path's translation (ERROR_INVALID_DRIVE, ...). */
HOST_API uint32_t DosLoadModule(char *failName, uint32_t failLength, const char *name,
                                uint32_t *module);
/* The handle of a module already loaded through the host from host path
 * `name`.  Answers 0; ERROR_INVALID_PARAMETER (87) for a null argument;
 * ERROR_MOD_NOT_FOUND (126) for a module not loaded, or loaded other than
 * through the host; and the codes of the path's translation. */
HOST_API uint32_t DosQueryModuleHandle(const char *name, uint32_t *module);
/* Drops one reference; the module is unloaded with its last (a resource
 * still handed out keeps its image mapped).  A module of
 * HostCreateResourceModule is freed at once.  Answers 0;
 * ERROR_INVALID_HANDLE (6) for a handle that is not loaded, module 0 and a
 * test module; ERROR_ACCESS_DENIED (5) for a module of
 * HostCreateResourceModule whose resource is handed out. */
HOST_API uint32_t DosFreeModule(uint32_t module);
/* Makes a module that lives in memory and holds one resource, (`type`,
 * `id`), a copy of the `size` bytes at `bytes`, and stores its handle in
 * *module: a table, say, that a program built from text, for a procedure
 * that reads its table from a module handle.  The resource calls treat it
 * like a loaded module; it has no procedures (DosQueryProcAddr and
 * DosQueryModuleName answer ERROR_INVALID_HANDLE) and DosFreeModule frees it,
 * at once and whatever the references, unless its resource is handed out
 * (then ERROR_ACCESS_DENIED, and the module stays).  Answers 0;
 * ERROR_INVALID_PARAMETER (87) for a null `module`, or null bytes with a
 * size; ERROR_NOT_ENOUGH_MEMORY (8) when the copy cannot be made. */
HOST_API uint32_t HostCreateResourceModule(uint32_t type, uint32_t id, const void *bytes,
                                           uint32_t size, uint32_t *module);
/* The entry `ordinal` of the module's ordinal table, or, with ordinal 0, the
 * export called `procName`, in *proc; module 0 is the main program.  Answers
 * 0; ERROR_INVALID_PARAMETER (87) for a null `proc`, or ordinal 0 with a
 * null name; ERROR_INVALID_HANDLE (6) for a module that is not loaded;
 * ERROR_PROC_NOT_FOUND (127) for a name the module does not define;
 * ERROR_INVALID_ORDINAL (182) for an ordinal its table does not hold. */
HOST_API uint32_t DosQueryProcAddr(uint32_t module, uint32_t ordinal, const char *procName,
                                   HostProc *proc);
/* The full path of a loaded module (module 0: the program),
 * NUL-terminated, cut to `length`.  Answers 0; ERROR_BUFFER_OVERFLOW (111)
 * when the path was cut; ERROR_INVALID_PARAMETER (87) for a null buffer or
 * a zero length; ERROR_INVALID_HANDLE (6) for a module that is not loaded;
 * for module 0 the code of the failed readlink(2). */
HOST_API uint32_t DosQueryModuleName(uint32_t module, uint32_t length, char *buffer);

/* The size in bytes of resource (`type`, `id`) of `module` in *size.
 * Answers 0; ERROR_INVALID_PARAMETER (87) for a null `size`;
 * ERROR_INVALID_HANDLE (6) for a module that is not loaded;
 * ERROR_RESOURCE_NOT_FOUND (1812) when the module has no such resource. */
HOST_API uint32_t DosQueryResourceSize(uint32_t module, uint32_t type, uint32_t id, uint32_t *size);
/* A pointer into the loaded image in *pointer, readable until
 * DosFreeResource; it keeps the module loaded until then.  Answers as
 * DosQueryResourceSize does (87 for a null `pointer`), and
 * ERROR_NOT_ENOUGH_MEMORY (8) when the pointer cannot be recorded. */
HOST_API uint32_t DosGetResource(uint32_t module, uint32_t type, uint32_t id, void **pointer);
/* Gives back a pointer of DosGetResource.  Answers 0, or
 * ERROR_INVALID_PARAMETER (87) for a pointer that is not handed out. */
HOST_API uint32_t DosFreeResource(void *pointer);

HOST_END_DECLS

#endif
