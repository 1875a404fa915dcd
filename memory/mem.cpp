// SPDX-License-Identifier: MIT
// MemAlloc and MemFree: the host's memory objects, private or shared.
#include <vorncd/mem.h>

#include <vorncd/host_memory.h>

namespace {
constexpr uint32_t kPrivateAttributes = PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_TILE;
constexpr uint32_t kSharedAttributes = kPrivateAttributes | OBJ_GETTABLE | OBJ_GIVEABLE;
} // namespace

extern "C" {

void *MemAlloc(uint32_t size, uint16_t flags) {
    void *base = nullptr;
    const uint32_t rc = (flags & MEM_SHARED)
                            ? DosAllocSharedMem(&base, nullptr, size, kSharedAttributes)
                            : DosAllocMem(&base, size, kPrivateAttributes);
    return rc == 0 ? base : nullptr;
}

uint32_t MemFree(void *base) {
    return DosFreeMem(base);
}

} // extern "C"
