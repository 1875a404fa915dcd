/* SPDX-License-Identifier: MIT */
/* A test module whose constructor calls the host: it asks for a resource of
 * the main program, which takes the host's module table, while the loader
 * holds its own lock (as it does while constructors run).
 *
 * A test that makes another thread reach the loader meanwhile names two
 * descriptors in VORNTEST_LOADING_FDS, "TO,FROM": the constructor writes a
 * byte to TO when it is running, reads one from FROM when the test's thread
 * is about to make its call, and then waits until that thread sleeps (it
 * waits for the loader, or for something else) or until a second byte on
 * FROM says its call is done, before it calls the host.  So the two calls
 * meet in the order that would deadlock, without a guess at how long
 * anything takes. */
#include <vorncd/host.h>

#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* The scheduler state of this process's main thread: 'R', 'S', ... */
static char mainThreadState(void) {
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)getpid());
    FILE *f = fopen(path, "r");
    if (!f)
        return '?';
    const size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    /* "pid (name) S ...": the state follows the last ')'. */
    const char *close = NULL;
    for (const char *p = line; *p; ++p)
        if (*p == ')')
            close = p;
    return close && close[1] == ' ' ? close[2] : '?';
}

static void waitForTheOtherCall(int to, int from) {
    char byte = 'c';
    if (write(to, &byte, 1) != 1 || read(from, &byte, 1) != 1)
        return;
    for (;;) {
        struct pollfd p = {from, POLLIN, 0};
        const char state = mainThreadState();
        if (poll(&p, 1, 0) == 1 || state == 'S' || state == 'D' || state == '?')
            return;
        sched_yield();
    }
}

__attribute__((constructor)) static void callHostWhileLoading(void) {
    const char *fds = getenv("VORNTEST_LOADING_FDS");
    int to = -1, from = -1;
    if (fds && sscanf(fds, "%d,%d", &to, &from) == 2)
        waitForTheOtherCall(to, from);
    uint32_t size = 0;
    DosQueryResourceSize(0, 1, 1, &size);
}

__attribute__((visibility("default"))) int TestModuleCalling(void) {
    return 1;
}
