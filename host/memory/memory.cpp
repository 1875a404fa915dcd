// SPDX-License-Identifier: MIT
// Private memory objects: anonymous mappings below 4 GiB.
//
// The system keeps addresses in 32-bit fields, so every object must lie
// below 4 GiB.  On x86-64 MAP_32BIT asks the kernel for the low 2 GiB; on
// other machines a low hint is given and the answer checked.  The host keeps
// each object's base and length, so that DosFreeMem of anything but a base is
// refused with a code instead of unmapping part of someone's memory.
#include "host_internal.h"
#include "sys/syscalls.h"
#include <vorncd/host_memory.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::mutex objectsLock;
std::map<uintptr_t, size_t> &objects() {
    static auto *m = new std::map<uintptr_t, size_t>;
    return *m;
}

constexpr uint32_t kKnownFlags = PAG_READ | PAG_WRITE | PAG_EXECUTE | PAG_COMMIT | OBJ_TILE;

int protection(uint32_t flags) {
    int prot = 0;
    if (flags & PAG_READ)
        prot |= PROT_READ;
    if (flags & PAG_WRITE)
        prot |= PROT_READ | PROT_WRITE;
    if (flags & PAG_EXECUTE)
        prot |= PROT_READ | PROT_EXEC;
    return prot;
}

void *mapLow(size_t length, int prot) {
#if defined(__x86_64__) && defined(MAP_32BIT)
    void *p =
        host::sys::mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#else
    // Walk hints up through the low range until the kernel honours one.
    for (uintptr_t hint = 0x10000000; hint < 0x80000000; hint += 0x08000000) {
        void *p = host::sys::mmap(reinterpret_cast<void *>(hint), length, prot,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        if (reinterpret_cast<uintptr_t>(p) + length <= 0x100000000ull)
            return p;
        munmap(p, length);
    }
    return nullptr;
#endif
}

} // namespace

extern "C" uint32_t DosAllocMem(void **base, uint32_t size, uint32_t flags) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosAllocMem"))
            return rc;
        if (!base || size == 0 || (flags & ~kKnownFlags) || !(flags & PAG_COMMIT) ||
            !(flags & (PAG_READ | PAG_WRITE)))
            return ERROR_INVALID_PARAMETER;
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t length = (size_t(size) + page - 1) / page * page;
        void *p = mapLow(length, protection(flags));
        if (!p)
            return ERROR_NOT_ENOUGH_MEMORY;
        {
            std::lock_guard<std::mutex> g(objectsLock);
            objects()[reinterpret_cast<uintptr_t>(p)] = length;
        }
        host::countOut(HOST_KIND_MEMORY);
        *base = p;
        return NO_ERROR;
    });
}

extern "C" uint32_t DosFreeMem(void *base) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosFreeMem"))
            return rc;
        size_t length = 0;
        {
            std::lock_guard<std::mutex> g(objectsLock);
            auto it = objects().find(reinterpret_cast<uintptr_t>(base));
            if (it != objects().end()) {
                length = it->second;
                objects().erase(it);
            }
        }
        if (length == 0)
            return host::freeShared(base);
        munmap(base, length);
        host::countBack(HOST_KIND_MEMORY);
        return NO_ERROR;
    });
}
