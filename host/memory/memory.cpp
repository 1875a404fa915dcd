// SPDX-License-Identifier: MIT
// Private memory objects: anonymous memory below 4 GiB.
//
// The system keeps addresses in 32-bit fields, so every object must lie
// below 4 GiB.  On x86-64 MAP_32BIT asks the kernel for the low 2 GiB; on
// other machines a low hint is given and the answer checked.  The host keeps
// each object's base and length, so that DosFreeMem of anything but a base is
// refused with a code instead of unmapping part of someone's memory.
//
// A low mapping is dear (the kernel searches the low range for each one), so
// objects up to kCarveMax are carved from low regions reserved once with no
// access: an allocation opens its pages (mprotect) and a free closes them
// again, so that a touch of a freed object faults as it would after munmap.
// A closed block keeps its pages when it is small (the next object there is
// cleared with memset, cheaper than faulting in fresh pages) and gives them
// back when it is larger than kKeepMax.  Invariants, under objectsLock:
//   - objects: every live object, base -> length; a carved one lies inside a
//     region and is open with the protection asked for;
//   - blocks: the free parts of the regions, base -> length and whether its
//     pages may hold old bytes ("dirty"); never adjacent to each other (a
//     freed block merges with its neighbours), never open, never overlapping
//     an object.
// An object larger than kCarveMax gets a mapping of its own, unmapped when it
// is freed.
#include "host_internal.h"
#include "sys/syscalls.h"
#include <vorncd/host_memory.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kRegionBytes = size_t(4) << 20; // one reservation
constexpr size_t kCarveMax = kRegionBytes / 4;   // larger objects are mapped alone
constexpr size_t kKeepMax = size_t(64) << 10;    // larger freed blocks give their pages back

struct Object {
    size_t length;
    bool carved; // from a region (else a mapping of its own)
};

struct Block {
    size_t length;
    bool dirty; // may hold an earlier object's bytes
};

std::mutex objectsLock;
std::map<uintptr_t, Object> &objects() {
    static auto *m = new std::map<uintptr_t, Object>;
    return *m;
}
std::map<uintptr_t, Block> &blocks() {
    static auto *m = new std::map<uintptr_t, Block>;
    return *m;
}

// The lock is held across a fork, so that the child's copy is free; the
// child keeps the regions, blocks and objects, as it keeps the memory.
struct ForkHandlers {
    ForkHandlers() {
        pthread_atfork([] { objectsLock.lock(); }, [] { objectsLock.unlock(); },
                       [] { objectsLock.unlock(); });
    }
} forkHandlers;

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

using MapCall = void *(*)(void *, size_t, int, int, int, off_t);

// A low mapping made with `map`: the table's entry for an object's own
// mapping, the system's own for a region's reservation (made once for many
// objects, so that what a call makes through the table does not depend on
// the calls before it).
void *mapLow(size_t length, int prot, int extraFlags = 0, MapCall map = host::sys::mmap) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | extraFlags;
#if defined(__x86_64__) && defined(MAP_32BIT)
    void *p = map(nullptr, length, prot, flags | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#else
    // Walk hints up through the low range until the kernel honours one.
    for (uintptr_t hint = 0x10000000; hint < 0x80000000; hint += 0x08000000) {
        void *p = map(reinterpret_cast<void *>(hint), length, prot, flags, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        if (reinterpret_cast<uintptr_t>(p) + length <= 0x100000000ull)
            return p;
        munmap(p, length);
    }
    return nullptr;
#endif
}

// Under objectsLock: gives a block back to the free ones, merged with the
// free neighbours it touches.
void giveBlock(uintptr_t base, size_t length, bool dirty) {
    auto &free = blocks();
    auto next = free.lower_bound(base);
    if (next != free.end() && next->first == base + length) {
        length += next->second.length;
        dirty |= next->second.dirty;
        next = free.erase(next);
    }
    if (next != free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.length == base) {
            prev->second.length += length;
            prev->second.dirty |= dirty;
            return;
        }
    }
    free.emplace_hint(next, base, Block{length, dirty});
}

// Under objectsLock: the lowest free block of at least `length` bytes cut
// down to `length` (the rest stays free), reserving a new region when none
// is large enough; 0 when no region can be had.
uintptr_t takeBlock(size_t length, bool &dirty) {
    auto &free = blocks();
    const auto firstFit = [&] {
        auto it = free.begin();
        while (it != free.end() && it->second.length < length)
            ++it;
        return it;
    };
    auto it = firstFit();
    if (it == free.end()) {
        void *region = mapLow(kRegionBytes, PROT_NONE, MAP_NORESERVE, ::mmap);
        if (!region)
            return 0;
        giveBlock(reinterpret_cast<uintptr_t>(region), kRegionBytes, false);
        it = firstFit(); // the region, or a block it merged with
    }
    const uintptr_t base = it->first;
    const Block b = it->second;
    free.erase(it);
    if (b.length > length)
        free.emplace(base + length, Block{b.length - length, b.dirty});
    dirty = b.dirty;
    return base;
}

// Opens a taken block as a new object: protection `prot`, every byte zero.
bool openBlock(uintptr_t base, size_t length, int prot, bool dirty) {
    void *p = reinterpret_cast<void *>(base);
    const int first = dirty ? (prot | PROT_READ | PROT_WRITE) : prot;
    if (mprotect(p, length, first) != 0)
        return false;
    if (dirty)
        std::memset(p, 0, length);
    return first == prot || mprotect(p, length, prot) == 0;
}

// A carved object's pages closed and its block given back.  A block that
// cannot be closed (the kernel out of map entries for the split) is unmapped
// instead and leaves the regions for good: freed memory never stays open.
void closeBlock(uintptr_t base, size_t length) {
    void *p = reinterpret_cast<void *>(base);
    if (mprotect(p, length, PROT_NONE) != 0) {
        munmap(p, length);
        return;
    }
    const bool dirty = length <= kKeepMax || madvise(p, length, MADV_DONTNEED) != 0;
    std::lock_guard<std::mutex> g(objectsLock);
    giveBlock(base, length, dirty);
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
        const int prot = protection(flags);
        void *p = nullptr;
        const bool carved = length <= kCarveMax;
        if (carved) {
            bool dirty = false;
            uintptr_t block = 0;
            {
                std::lock_guard<std::mutex> g(objectsLock);
                block = takeBlock(length, dirty);
            }
            if (block && !openBlock(block, length, prot, dirty)) {
                closeBlock(block, length);
                block = 0;
            }
            p = reinterpret_cast<void *>(block);
        } else {
            p = mapLow(length, prot);
        }
        if (!p)
            return ERROR_NOT_ENOUGH_MEMORY;
        {
            std::lock_guard<std::mutex> g(objectsLock);
            objects()[reinterpret_cast<uintptr_t>(p)] = Object{length, carved};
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
        Object object{0, false};
        {
            std::lock_guard<std::mutex> g(objectsLock);
            auto it = objects().find(reinterpret_cast<uintptr_t>(base));
            if (it != objects().end()) {
                object = it->second;
                objects().erase(it);
            }
        }
        if (object.length == 0)
            return host::freeShared(base);
        if (object.carved)
            closeBlock(reinterpret_cast<uintptr_t>(base), object.length);
        else
            munmap(base, object.length);
        host::countBack(HOST_KIND_MEMORY);
        return NO_ERROR;
    });
}
