/* SPDX-License-Identifier: MIT */
/* A C program built against the installed package: it uses the support
 * layer, loads the installed module through the host, installs its table
 * into the directory given as its argument, and reads the stamp back.
 * Prints "ok" and exits 0 when every step did what it should. */
#include <vorncd/vorncd.h>

#include <stdio.h>
#include <string.h>

static int check(int ok, const char *what) {
    if (!ok)
        fprintf(stderr, "consumer: %s failed\n", what);
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    char name[9];
    memset(name, 0, sizeof name);
    StrCopyN(name, "SONY    ", 8);
    void *block = MemAlloc(226, 0);
    if (!check(block != NULL && strcmp(name, "SONY    ") == 0, "the support layer"))
        return 1;
    MemFree(block);

    uint32_t module = 0;
    HostProc proc = NULL;
    char fail[260] = "";
    if (!check(DosLoadModule(fail, sizeof fail, VORNCD_MODULE, &module) == 0, "DosLoadModule") ||
        !check(DosQueryProcAddr(module, CDTABLE_ORDINAL, NULL, &proc) == 0, "DosQueryProcAddr"))
        return 1;
    if (!check(((CDTableProc)proc)(argv[1], module) == CDTABLE_OK, "CDTable"))
        return 1;

    char path[300];
    snprintf(path, sizeof path, "%s\\VORNCD.INI", argv[1]);
    uint32_t anchor = WinInitialize(0);
    uint32_t profile = PrfOpenProfile(anchor, path);
    char stamp[16];
    uint32_t length = sizeof stamp;
    int ok = check(profile != 0, "PrfOpenProfile") &&
             check(PrfQueryProfileData(profile, "CD-TABLE", "VORN/2", stamp, &length) != 0 &&
                       length == 3 && memcmp(stamp, "1.1", 3) == 0,
                   "the stamp");
    if (profile)
        PrfCloseProfile(profile);
    WinTerminate(anchor);
    DosFreeModule(module);
    if (!ok)
        return 1;
    puts("ok");
    return 0;
}
