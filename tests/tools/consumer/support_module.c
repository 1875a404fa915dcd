/* SPDX-License-Identifier: MIT */
/* A module that links the support archive and calls into each part of it
 * (the text walks, the heap, the files), and exports one function of its
 * own: its dynamic symbol table must hold that function and nothing of the
 * archive's, so that two modules built against different versions of the
 * archive never interpose each other's internals. */
#include <vorncd/vorncd.h>

#include <string.h>

uint32_t support_module_entry(char *out, uint16_t size) {
    CpContext context;
    TxtInitContext(&context, 932, 0);
    char name[9];
    memset(name, 0, sizeof name);
    TxtCopyN(&context, name, "Sony    ", 8);
    TxtMapCase(&context, name);
    StrCopyN(out, name, size);
    void *block = MemAlloc(226, 0);
    MemFree(block);
    char drive[3], dir[260], file[9], ext[4];
    PathSplit("C:\\VORN\\VORNCD.INI", drive, dir, file, ext);
    return (uint32_t)TxtLength(out) + (StrFindStr(out, "SONY") != NULL) + (uint32_t)strlen(dir);
}
