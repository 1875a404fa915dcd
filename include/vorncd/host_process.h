/* SPDX-License-Identifier: MIT */
/*
 * Process and thread information blocks.  Only the first field of each is
 * promised to callers: the process id and the thread id.
 */
#ifndef VORNCD_HOST_PROCESS_H
#define VORNCD_HOST_PROCESS_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

typedef struct HostProcessBlock {
    uint32_t pid; /* the current process id */
    uint32_t parentPid;
    uint32_t module; /* module handle of the main program (0) */
} HostProcessBlock;

typedef struct HostThreadBlock {
    uint32_t tid; /* the calling thread's id */
    uint32_t priority;
} HostThreadBlock;

/* Pointers to the calling thread's and process's blocks; either may be
 * NULL.  The blocks are the thread's own and are filled again in a child
 * after fork.  Answers 0 (only an injected failure answers otherwise). */
HOST_API uint32_t DosGetInfoBlocks(HostThreadBlock **thread, HostProcessBlock **process);

HOST_END_DECLS

#endif
