// SPDX-License-Identifier: MIT
// HeapReport: one line per segment, then one per block of that segment, in
// chain and address order; each line is one DosWrite on standard output.
// Numbers are plain unsigned text, hexadecimal in lower case for addresses.
#include <vorncd/heap.h>

#include <vorncd/host_file.h>
#include "internal/heap_fields.h"

#include <charconv>
#include <cstring>

using namespace heap;

namespace {

struct Line {
    char text[128];
    size_t length = 0;
};

void add(Line &l, const char *piece) {
    const size_t n = std::strlen(piece);
    std::memcpy(l.text + l.length, piece, n);
    l.length += n;
}

void add(Line &l, uint32_t value, int base) {
    auto r = std::to_chars(l.text + l.length, l.text + sizeof l.text, value, base);
    l.length = size_t(r.ptr - l.text);
}

void emit(const Line &l) {
    uint32_t written = 0;
    DosWrite(1, l.text, uint32_t(l.length), &written);
}

} // namespace

extern "C" int32_t HeapReport(void *heap) {
    for (uint32_t seg = addressOf(heap); seg != 0; seg = get32(seg, kSegNext)) {
        Line s;
        add(s, "Heap: ");
        add(s, seg, 16);
        add(s, " AllocCnt: ");
        add(s, get16(seg, kSegCount), 10);
        add(s, " Size: ");
        add(s, get32(seg, kSegSize), 10);
        add(s, "\r\n");
        emit(s);
        for (uint32_t block = get32(seg, kSegFirst); block != 0; block = get32(block, kBlkNext)) {
            Line b;
            add(b, "   Block: ");
            add(b, block, 16);
            add(b, " Size: ");
            add(b, get32(block, kBlkSize), 10);
            add(b, " fAlloc:");
            add(b, get8(block, kBlkInUse), 10);
            add(b, "\r\n");
            emit(b);
        }
    }
    return 0;
}
