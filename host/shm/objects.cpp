// SPDX-License-Identifier: MIT
// Shared memory objects: allocation, getting, giving and freeing.
//
// An object is a run of whole pages of the window, owned by one registry
// record.  A process holds an object from its DosAllocSharedMem, its
// DosGetSharedMem or another process's DosGiveSharedMem until its
// DosFreeMem or its death; the pages go back when the last holder lets go.
// A process opens (makes readable and writable) exactly the objects it
// holds: at once for the ones it asked for, at the first touch for the ones
// it was given.  A process that holds nothing any more leaves the arena.
#include "arena.h"

#include "host_internal.h"
#include <vorncd/host_memory.h>

#include <mutex>
#include <sys/mman.h>

namespace host::shm {

namespace {

// Each call locks the process, then the registry, then finds or builds an object's record, and
// changes page protection only in the calling process. DosAllocSharedMem marks pages and publishes
// a record; DosGetSharedMem and DosGiveSharedMem set holder bits in it; freeShared clears the
// caller's bit and releases the record once no bit is left. Page map and holder bits change under
// the registry lock, while the fault path reads the records without it, so a record must be
// complete before its state becomes 1. Allocating and getting join the arena on demand, and failed
// requests and frees end in leaveIfIdle.
constexpr uint32_t kKnownFlags =
    PAG_READ | PAG_WRITE | PAG_EXECUTE | PAG_COMMIT | OBJ_TILE | OBJ_GETTABLE | OBJ_GIVEABLE;
// Getting and giving need at least one of these bits and accept no others, so PAG_COMMIT or an
// OBJ_ flag is refused there. The bits are only checked: openObject applies the process-wide
// protection whatever was asked.
constexpr uint32_t kAccessFlags = PAG_READ | PAG_WRITE | PAG_EXECUTE;

// Taken before any RegistryGuard, and released after it because locals are destroyed in reverse
// order. Keep that order in new code, or two threads could deadlock.
struct ProcessGuard {
    ProcessGuard() { lockProcess(); }
    ~ProcessGuard() { unlockProcess(); }
    ProcessGuard(const ProcessGuard &) = delete;
    ProcessGuard &operator=(const ProcessGuard &) = delete;
};

// Locking can fail, so callers test ok before they touch the registry. The destructor unlocks only
// what was really locked.
struct RegistryGuard {
    Registry *r;
    bool ok;
    explicit RegistryGuard(Registry *reg) : r(reg), ok(lockRegistry(reg)) {}
    ~RegistryGuard() {
        if (ok)
            unlockRegistry(r);
    }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;
};

bool pageUsed(const Registry *r, uint32_t p) {
    return (r->pageMap[p / 64] >> (p % 64)) & 1u;
}

// First fit over the page map; kMaxPages when no run is long enough.
uint32_t findPages(const Registry *r, uint32_t pages) {
    const uint32_t total = uint32_t(r->windowSize / kPageSize);
    uint32_t run = 0;
    for (uint32_t p = 0; p < total; ++p) {
        // Skips a full word of 64 pages in one step; the loop's own increment adds the 64th. It
        // applies only between runs, since a run in progress must first be reset by the page test
        // below.
        if (run == 0 && (p % 64) == 0 && r->pageMap[p / 64] == ~uint64_t(0)) {
            p += 63;
            continue;
        }
        if (pageUsed(r, p)) {
            run = 0;
            continue;
        }
        // With pages 3 and pages 5, 6 and 7 free, the run reaches 3 at p = 7 and the result is 7 +
        // 1 - 3 = 5.
        if (++run == pages)
            return p + 1 - pages;
    }
    return kMaxPages;
}

int freeRecordIndex(const Registry *r) {
    for (uint32_t i = 0; i < kMaxObjects; ++i)
        if (r->objects[i].state.load() == 0)
            return int(i);
    return -1;
}

// Slot 70 is bit 6 of word 1. A holder is a bit and not a count, so getting an object twice still
// takes only one free to let go of it.
void addHolder(ObjectRecord &o, uint32_t slot) {
    o.holders[slot / 64].fetch_or(uint64_t(1) << (slot % 64), std::memory_order_release);
}

} // namespace

// Accepts only the address of an object's first page; an address further inside yields -1, unlike
// openGrantedAt, which matches any page of the object. Callers hold the registry lock, so the
// index stays valid while they use it.
int findObject(Registry *r, uintptr_t base) {
    const uintptr_t window = local().window.load();
    if (base < window || base >= window + local().windowSize.load() || (base - window) % kPageSize)
        return -1;
    const uint32_t page = uint32_t((base - window) / kPageSize);
    for (uint32_t i = 0; i < kMaxObjects; ++i) {
        const ObjectRecord &o = r->objects[i];
        if (o.state.load(std::memory_order_acquire) == 1 && o.firstPage.load() == page)
            return int(i);
    }
    return -1;
}

// Takes no lock, because the fault handler calls it too. The caller must have made sure that this
// process holds the object.
bool openObject(uint32_t index) {
    Local &l = local();
    Registry *r = l.reg.load();
    const ObjectRecord &o = r->objects[index];
    void *base =
        reinterpret_cast<void *>(l.window.load() + uintptr_t(o.firstPage.load()) * kPageSize);
    if (mprotect(base, size_t(o.pages.load()) * kPageSize, l.prot.load()) != 0)
        return false;
    // An object may be opened repeatedly, by a get after a first touch for example; the exchange
    // counts it out only the first time.
    if (!l.counted[index].exchange(1))
        host::countOut(HOST_KIND_SHARED);
    return true;
}

// Reads the page range from the record, so it must run before the record is freed.
void closeObject(uint32_t index) {
    Local &l = local();
    Registry *r = l.reg.load();
    const ObjectRecord &o = r->objects[index];
    void *base =
        reinterpret_cast<void *>(l.window.load() + uintptr_t(o.firstPage.load()) * kPageSize);
    mprotect(base, size_t(o.pages.load()) * kPageSize, PROT_NONE);
    // An object that was given but never touched was not counted out, so nothing is counted back
    // for it.
    if (l.counted[index].exchange(0))
        host::countBack(HOST_KIND_SHARED);
}

} // namespace host::shm

namespace host {

uint32_t freeShared(void *base) noexcept {
    using namespace shm;
    // The function is noexcept, so an exception escaping from the locks would end the process; it
    // becomes an error code instead.
    try {
        ProcessGuard pg;
        Local &l = local();
        Registry *r = l.reg.load();
        const int slot = l.slot.load();
        if (!r || slot < 0)
            return ERROR_INVALID_ADDRESS;
        {
            RegistryGuard g(r);
            if (!g.ok)
                return ERROR_INVALID_ADDRESS;
            const int i = findObject(r, reinterpret_cast<uintptr_t>(base));
            if (i < 0 || !holds(r->objects[i], uint32_t(slot)))
                return ERROR_INVALID_ADDRESS;
            ObjectRecord &o = r->objects[i];
            // The pages are closed while this process's bit still keeps the record alive. Once the
            // last bit is gone the range can be allocated again, and a mapping left open would
            // reach another object's memory.
            closeObject(uint32_t(i));
            o.holders[slot / 64].fetch_and(~(uint64_t(1) << (slot % 64)));
            if (!anyHolder(o))
                freeRecord(r, uint32_t(i));
        }
        // Runs after the inner block has dropped the registry lock, as the guard's destructor
        // still uses the registry pointer, but still under the process lock.
        leaveIfIdle();
        return NO_ERROR;
    } catch (...) {
        return ERROR_INVALID_ADDRESS;
    }
}

} // namespace host

extern "C" uint32_t DosAllocSharedMem(void **base, const char *name, uint32_t size,
                                      uint32_t flags) {
    using namespace host::shm;
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosAllocSharedMem"))
            return rc;
        // Names are refused, and so is PAG_EXECUTE without PAG_READ or PAG_WRITE.
        if (!base || name || size == 0 || (flags & ~kKnownFlags) || !(flags & PAG_COMMIT) ||
            !(flags & (PAG_READ | PAG_WRITE)))
            return ERROR_INVALID_PARAMETER;
        ProcessGuard pg;
        if (uint32_t rc = join())
            return rc;
        Local &l = local();
        Registry *r = l.reg.load();
        // Rounds up to whole pages, so kPageSize + 1 bytes take 2. The sum is made in 64 bits
        // because a size near the 32-bit limit would wrap to a tiny page count.
        const uint32_t pages = uint32_t((uint64_t(size) + kPageSize - 1) / kPageSize);
        int index = -1;
        uint32_t first = kMaxPages;
        {
            RegistryGuard g(r);
            if (!g.ok)
                return ERROR_SHARED_WINDOW;
            first = findPages(r, pages);
            if (first == kMaxPages) {
                prune(r); // a dead holder may be all that fills the window
                first = findPages(r, pages);
            }
            index = freeRecordIndex(r);
            // Nothing has been marked yet, so running out of pages or records needs no undoing.
            if (first == kMaxPages || index < 0) {
                index = -1;
            } else {
                for (uint32_t p = first; p < first + pages; ++p)
                    r->pageMap[p / 64] |= uint64_t(1) << (p % 64);
                ObjectRecord &o = r->objects[index];
                o.attributes.store(flags);
                o.firstPage.store(first);
                o.pages.store(pages);
                // Bits from an earlier use of the record must not make other slots holders of the
                // new object.
                for (auto &w : o.holders)
                    w.store(0);
                addHolder(o, uint32_t(l.slot.load()));
                // Stored last, with release order: a lock-free reader that sees 1 also sees the
                // pages and holders stored above.
                o.state.store(1, std::memory_order_release);
            }
        }
        if (index < 0) {
            leaveIfIdle();
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // The registry lock is no longer needed, since this process's holder bit keeps the record
        // in place.
        openObject(uint32_t(index));
        *base = reinterpret_cast<void *>(l.window.load() + uintptr_t(first) * kPageSize);
        return NO_ERROR;
    });
}

extern "C" uint32_t DosGetSharedMem(void *base, uint32_t flags) {
    using namespace host::shm;
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosGetSharedMem"))
            return rc;
        if (!(flags & kAccessFlags) || (flags & ~kAccessFlags))
            return ERROR_INVALID_PARAMETER;
        ProcessGuard pg;
        if (uint32_t rc = join())
            return rc;
        Local &l = local();
        Registry *r = l.reg.load();
        const uint32_t slot = uint32_t(l.slot.load());
        uint32_t rc = NO_ERROR;
        {
            RegistryGuard g(r);
            if (!g.ok)
                return ERROR_SHARED_WINDOW;
            const int i = findObject(r, reinterpret_cast<uintptr_t>(base));
            if (i < 0) {
                // A process that already holds the object, by gift for example, may get it even
                // without OBJ_GETTABLE.
                rc = ERROR_INVALID_ADDRESS;
            } else if (!holds(r->objects[i], slot) &&
                       !(r->objects[i].attributes.load() & OBJ_GETTABLE)) {
                rc = ERROR_ACCESS_DENIED;
            } else {
                // Getting an object already held opens it and changes nothing else.
                addHolder(r->objects[i], slot);
                openObject(uint32_t(i));
            }
        }
        // join() may have brought the process into the arena just for this request, and a refusal
        // should not keep it there.
        if (rc)
            leaveIfIdle();
        return rc;
    });
}

extern "C" uint32_t DosGiveSharedMem(void *base, uint32_t pid, uint32_t flags) {
    using namespace host::shm;
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosGiveSharedMem"))
            return rc;
        if (!(flags & kAccessFlags) || (flags & ~kAccessFlags))
            return ERROR_INVALID_PARAMETER;
        ProcessGuard pg;
        Local &l = local();
        Registry *r = l.reg.load();
        const int mine = l.slot.load();
        if (!r || mine < 0)
            return ERROR_INVALID_ADDRESS; // a process in no arena holds nothing to give
        RegistryGuard g(r);
        if (!g.ok)
            return ERROR_SHARED_WINDOW;
        const int i = findObject(r, reinterpret_cast<uintptr_t>(base));
        if (i < 0 || !holds(r->objects[i], uint32_t(mine)))
            return ERROR_INVALID_ADDRESS;
        if (!(r->objects[i].attributes.load() & OBJ_GIVEABLE))
            return ERROR_ACCESS_DENIED;
        // The receiver is the live participant of that pid; a dead process
        // of the same pid (its lock byte free) is not it.
        for (uint32_t s = 0; s < kMaxParticipants; ++s) {
            if (!r->participants[s].active.load() || r->participants[s].pid.load() != pid)
                continue;
            // The search goes on past a dead slot, because a live process with the same pid may
            // sit in a later one.
            if (!slotAlive(s))
                continue;
            // Only the bit is set here; protection cannot be changed for another process, so the
            // receiver opens the pages itself.
            addHolder(r->objects[i], s);
            return NO_ERROR;
        }
        return ERROR_INVALID_PROCID;
    });
}

// On success the registry lock is deliberately still held on return, while the process lock is
// released.
extern "C" uint32_t HostTestSharedHoldRegistry(void) {
    using namespace host::shm;
    ProcessGuard pg;
    Registry *r = local().reg.load();
    if (!r || !lockRegistry(r))
        return ERROR_SHARED_WINDOW;
    return NO_ERROR;
}

// Fills a free slot with the pid but takes no lock byte for it, which imitates a participant that
// died without leaving.
extern "C" uint32_t HostTestSharedStaleParticipant(uint32_t pid) {
    using namespace host::shm;
    ProcessGuard pg;
    Registry *r = local().reg.load();
    if (!r)
        return ERROR_SHARED_WINDOW;
    RegistryGuard g(r);
    if (!g.ok)
        return ERROR_SHARED_WINDOW;
    for (auto &p : r->participants) {
        if (!p.active.load()) {
            p.pid.store(pid);
            p.active.store(1);
            return NO_ERROR;
        }
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

extern "C" uint32_t HostTestSharedCensus(uint32_t *objects, uint32_t *participants) {
    using namespace host::shm;
    return host::guard([&]() -> uint32_t {
        ProcessGuard pg;
        Registry *r = local().reg.load();
        if (!r)
            return ERROR_SHARED_WINDOW;
        RegistryGuard g(r);
        if (!g.ok)
            return ERROR_SHARED_WINDOW;
        // Dead participants and what only they held are cleared first, so the counts cover what is
        // still in use. Either output pointer may be null.
        prune(r);
        uint32_t n = 0, p = 0;
        for (auto &o : r->objects)
            n += o.state.load() == 1;
        for (auto &s : r->participants)
            p += s.active.load() != 0;
        if (objects)
            *objects = n;
        if (participants)
            *participants = p;
        return NO_ERROR;
    });
}
