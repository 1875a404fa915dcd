// SPDX-License-Identifier: MIT
// One CDTable call into the directory given, for counting its system calls
// (the benchmark step runs this under strace -c -f); with "-" the module is
// loaded and no call made, which counts what the process costs besides.
#include <vorncd/host.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    uint32_t module = 0;
    HostProc proc = nullptr;
    if (DosLoadModule(nullptr, 0, VORNCD_MODULE, &module) != 0 ||
        DosQueryProcAddr(module, 1, nullptr, &proc) != 0)
        return 3;
    if (argv[1][0] == '-' && argv[1][1] == '\0')
        return 0;
    const auto cdTable = reinterpret_cast<uint32_t (*)(const char *, uint32_t)>(proc);
    return int(cdTable(argv[1], module));
}
