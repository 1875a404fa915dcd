// SPDX-License-Identifier: MIT
// The shared heap's processes: attaching, registering and removing them.
//
// The process table is a block of the first segment; a segment added while
// processes are listed is given to each of them at once, and a process that
// attaches later gets every segment itself.  A heap without a table (a
// private one) refuses registration instead of writing through a null
// table address.
#include <vorncd/heap.h>

#include "internal/heap_fields.h"
#include <vorncd/host_memory.h>

using namespace heap;

extern "C" {

uint16_t HeapGetSegment(void *segment) {
    return DosGetSharedMem(segment, kAccess) == 0 ? 0 : 1;
}

uint16_t HeapRegisterProcess(void *heap, uint32_t pid, void *segment) {
    if (!heap)
        return 1;
    const ProcessTableView table{segAt(addressOf(heap)).table()};
    if (table.address == 0)
        return 1;
    uint32_t slot = HEAP_PROCESS_SLOTS;
    for (uint32_t i = 0; i < HEAP_PROCESS_SLOTS && slot == HEAP_PROCESS_SLOTS; ++i)
        if (table.pid(i) == pid)
            slot = i;
    if (slot == HEAP_PROCESS_SLOTS) {
        for (uint32_t i = 0; i < HEAP_PROCESS_SLOTS && slot == HEAP_PROCESS_SLOTS; ++i)
            if (table.pid(i) == 0)
                slot = i;
        if (slot == HEAP_PROCESS_SLOTS)
            return 1;
        table.setPid(slot, pid);
    }
    if (segment && segment != heap) {
        for (uint32_t i = 0; i < HEAP_PROCESS_SLOTS; ++i) {
            const uint32_t id = table.pid(i);
            if (id != 0)
                DosGiveSharedMem(segment, id, kAccess);
        }
    }
    return 0;
}

uint16_t HeapAttach(void *heap, uint32_t pid) {
    if (!heap)
        return 1;
    // A segment's link is read only once the segment is ours to read.
    for (uint32_t seg = addressOf(heap); seg != 0; seg = segAt(seg).next())
        if (HeapGetSegment(at(seg)) != 0)
            return 1;
    if ((segAt(addressOf(heap)).flags() & HEAP_SHARED) &&
        HeapRegisterProcess(heap, pid, nullptr) != 0)
        return 1;
    return 0;
}

uint32_t HeapRemoveProcess(void *heap, uint32_t pid) {
    if (!heap)
        return 0;
    const uint32_t first = addressOf(heap);
    const ProcessTableView table{segAt(first).table()};
    if (!(segAt(first).flags() & HEAP_SHARED) || table.address == 0)
        return 0;
    for (uint32_t i = 0; i < HEAP_PROCESS_SLOTS; ++i) {
        if (table.pid(i) == pid) {
            table.setPid(i, 0);
            break;
        }
    }
    return 0;
}

} // extern "C"
