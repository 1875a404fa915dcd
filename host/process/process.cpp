// SPDX-License-Identifier: MIT
// Process and thread information blocks, filled afresh on every call so that
// a forked child sees its own ids.
#include "host_internal.h"
#include <vorncd/host_process.h>

#include <sys/syscall.h>
#include <unistd.h>

extern "C" uint32_t DosGetInfoBlocks(HostThreadBlock **thread, HostProcessBlock **process) {
    if (uint32_t rc = host::fault("DosGetInfoBlocks"))
        return rc;
    static thread_local HostThreadBlock tib;
    static thread_local HostProcessBlock pib;
    tib.tid = uint32_t(syscall(SYS_gettid));
    tib.priority = 0;
    pib.pid = uint32_t(getpid());
    pib.parentPid = uint32_t(getppid());
    pib.module = 0;
    if (thread)
        *thread = &tib;
    if (process)
        *process = &pib;
    return NO_ERROR;
}
