// SPDX-License-Identifier: MIT
// The registry of profile mappings and the SIGBUS claimer (view_fault.h).
//
// The handler reads the registry without a lock: slots live in blocks that
// are never freed, linked once and for good, and each slot's range is
// guarded by a sequence number that is odd while it changes, so that a
// range is only taken as it stood between two changes.  Registering and
// unregistering take a mutex among themselves.
#include "view_fault.h"

#include "fault_signals.h"
#include "format.h"

#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace host::profile {

__attribute__((tls_model("initial-exec"))) constinit thread_local std::atomic<uint32_t> threadCuts{
    0};

namespace {

struct Slot {
    std::atomic<uint32_t> sequence{0};
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<bool> writable{false};
    bool used = false; // under registryLock
};

struct Block {
    Slot slots[64];
    std::atomic<Block *> next{nullptr};
};

Block firstBlock;
std::mutex registryLock;
std::atomic<uintptr_t> pageSize{0};

void setSlot(Slot &s, uintptr_t begin, uintptr_t end, bool writable) {
    const uint32_t seq = s.sequence.load(std::memory_order_relaxed);
    s.sequence.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.begin.store(begin, std::memory_order_relaxed);
    s.end.store(end, std::memory_order_relaxed);
    s.writable.store(writable, std::memory_order_relaxed);
    s.sequence.store(seq + 2, std::memory_order_release);
}

// In the handler.  The faulting access is this thread's, inside a profile
// call that holds its store, so the slot of its mapping does not change
// under the look; a slot seen changing is another store's.
bool claimCut(const siginfo_t &info) {
    if (info.si_code != BUS_ADRERR)
        return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info.si_addr);
    for (Block *b = &firstBlock; b; b = b->next.load(std::memory_order_acquire))
        for (Slot &s : b->slots) {
            const uint32_t seq = s.sequence.load(std::memory_order_acquire);
            if (seq & 1)
                continue;
            const uintptr_t begin = s.begin.load(std::memory_order_relaxed);
            const uintptr_t end = s.end.load(std::memory_order_relaxed);
            const bool writable = s.writable.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (s.sequence.load(std::memory_order_relaxed) != seq || address < begin ||
                address >= end)
                continue;
            const uintptr_t page = address & ~(pageSize.load(std::memory_order_relaxed) - 1);
            void *m = ::mmap(reinterpret_cast<void *>(page), end - page,
                             PROT_READ | (writable ? PROT_WRITE : 0),
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (m == MAP_FAILED)
                return false; // goes on as a fault the host does not claim
            noteCut();
            return true;
        }
    return false;
}

} // namespace

bool registerMapping(const void *begin, size_t length, bool writable) {
    std::lock_guard<std::mutex> g(registryLock);
    if (!pageSize.load(std::memory_order_relaxed)) {
        pageSize.store(uintptr_t(sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
        claimFaults(SIGBUS, claimCut);
    }
    const uintptr_t b = reinterpret_cast<uintptr_t>(begin);
    Block *last = nullptr;
    for (Block *k = &firstBlock; k; k = k->next.load(std::memory_order_relaxed)) {
        for (Slot &s : k->slots)
            if (!s.used) {
                s.used = true;
                setSlot(s, b, b + length, writable);
                return true;
            }
        last = k;
    }
    Block *fresh = new (std::nothrow) Block;
    if (!fresh)
        return false;
    fresh->slots[0].used = true;
    setSlot(fresh->slots[0], b, b + length, writable);
    last->next.store(fresh, std::memory_order_release);
    return true;
}

void unregisterMapping(const void *begin) {
    std::lock_guard<std::mutex> g(registryLock);
    const uintptr_t b = reinterpret_cast<uintptr_t>(begin);
    for (Block *k = &firstBlock; k; k = k->next.load(std::memory_order_relaxed))
        for (Slot &s : k->slots)
            if (s.used && s.begin.load(std::memory_order_relaxed) == b) {
                setSlot(s, 0, 0, false);
                s.used = false;
                return;
            }
}

bool entryIntactSlow(const KeyEntry &e) noexcept {
    const unsigned char *record = e.record();
    const uint32_t size = recordSize(e.appLength, e.nameLength, e.valueLength());
    if (le::load32(record) == size && crc32c(0, record, size - 4) == 0)
        return true;
    noteCut();
    return false;
}

} // namespace host::profile
