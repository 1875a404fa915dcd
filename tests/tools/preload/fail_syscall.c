/* SPDX-License-Identifier: MIT */
/* Loaded into the vorncd tool with LD_PRELOAD, so that a test can drive the
 * host's system-call fault table inside the tool: VORNTEST_FAIL_SYSCALL
 * "CALL:NTH:ERRNO" arms HostTestFailSyscall before main runs (the host, a
 * dependency of this library, is initialised first). */
#include <vorncd/host_control.h>

#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void armSyscallFault(void) {
    const char *setting = getenv("VORNTEST_FAIL_SYSCALL");
    char call[32];
    unsigned nth = 0;
    int err = 0;
    if (setting && sscanf(setting, "%31[^:]:%u:%d", call, &nth, &err) == 3)
        HostTestFailSyscall(call, nth, err, 0);
}
