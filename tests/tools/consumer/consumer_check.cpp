// SPDX-License-Identifier: MIT
// Installs the module's own table with the installed CDTable and reads one
// record back: exit status 0 when everything is where it should be.
#include <vorncd/cdtable.h>
#include <vorncd/host.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Loads two modules, lets the CDTable procedure of one write the drive table carried by the other
// into the directory given as argument, then opens the resulting profile and compares a record and
// the stamp. Each step needs the handle or procedure from the one before, so the first failure
// ends the run through this helper, whose 1 becomes the exit status.
int fail(const char *what) {
    std::fprintf(stderr, "consumer_check: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2)
        return fail("usage: consumer_check DIR");
    uint32_t own = 0, vorncd = 0;
    if (DosLoadModule(nullptr, 0, OWN_MODULE, &own) ||
        DosLoadModule(nullptr, 0, VORNCD_MODULE, &vorncd))
        return fail("a module did not load");
    HostProc proc = nullptr;
    if (DosQueryProcAddr(own, 1, nullptr, &proc) || reinterpret_cast<int (*)()>(proc)() != 3)
        return fail("the module's ordinal 1");
    if (DosQueryProcAddr(vorncd, CDTABLE_ORDINAL, nullptr, &proc))
        return fail("CDTable by ordinal 1");
    auto cdTable = reinterpret_cast<CDTableProc>(proc);
    // The handle passed is that of the module carrying the table, not of the one that exports
    // CDTable.
    if (cdTable(argv[1], own) != CDTABLE_OK)
        return fail("CDTable did not answer 0");
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile =
        PrfOpenProfile(anchor, (std::string(argv[1]) + "\\VORNCD.INI").c_str());
    char record[226] = {};
    // In: the buffer's size; out: the bytes stored, which the check below needs to be exactly 226.
    uint32_t length = sizeof record;
    char stamp[16] = {};
    uint32_t stampLength = sizeof stamp;
    // A zero profile handle stops the chain before any query. The driver name at offset 10 must be
    // zero-filled to 8 bytes, and the stamp's length of 5 counts no terminator.
    const bool ok = profile &&
                    PrfQueryProfileData(profile, "ZEPHYRON", "ZX-200 OPTICAL  ", record, &length) &&
                    length == 226 && record[0] == 5 && record[2] == 3 &&
                    std::memcmp(record + 10, "OWNDRV\0\0", 8) == 0 &&
                    PrfQueryProfileData(profile, "CD-TABLE", "VORN/2", stamp, &stampLength) &&
                    stampLength == 5 && std::memcmp(stamp, "own-1", 5) == 0;
    PrfCloseProfile(profile);
    WinTerminate(anchor);
    DosFreeModule(own);
    DosFreeModule(vorncd);
    return ok ? 0 : fail("the profile does not hold the module's table");
}
