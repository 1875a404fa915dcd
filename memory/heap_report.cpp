// SPDX-License-Identifier: MIT
// HeapReport: one line per segment, then one per block of that segment, in
// chain and address order; each line is one DosWrite on standard output.
// Numbers are plain unsigned text, hexadecimal in lower case for addresses.
#include <vorncd/heap.h>

#include "internal/heap_fields.h"
#include <vorncd/host_file.h>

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
    for (uint32_t seg = addressOf(heap); seg != 0; seg = segAt(seg).next()) {
        Line s;
        add(s, "Heap: ");
        add(s, seg, 16);
        add(s, " AllocCnt: ");
        add(s, segAt(seg).count(), 10);
        add(s, " Size: ");
        add(s, segAt(seg).size(), 10);
        add(s, "\r\n");
        emit(s);
        for (uint32_t block = segAt(seg).firstBlock(); block != 0; block = blockAt(block).next()) {
            Line b;
            add(b, "   Block: ");
            add(b, block, 16);
            add(b, " Size: ");
            add(b, blockAt(block).size(), 10);
            add(b, " fAlloc:");
            add(b, blockAt(block).inUse(), 10);
            add(b, "\r\n");
            emit(b);
        }
    }
    return 0;
}
