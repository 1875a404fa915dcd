/* SPDX-License-Identifier: MIT */
/* A test module whose constructor calls the host: it waits a moment, so that
 * another thread can reach the loader meanwhile, and then asks for a
 * resource of the main program, which takes the host's module table.  The
 * loader holds its own lock while constructors run. */
#include <vorncd/host.h>

#include <time.h>

__attribute__((constructor)) static void callHostWhileLoading(void) {
    const struct timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, NULL);
    uint32_t size = 0;
    DosQueryResourceSize(0, 1, 1, &size);
}

__attribute__((visibility("default"))) int TestModuleCalling(void) { return 1; }
