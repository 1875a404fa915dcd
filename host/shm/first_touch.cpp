// SPDX-License-Identifier: MIT
// Opening given objects on first touch.
//
// A process that was given an object learns of it only from the registry,
// so the first access to it faults on the PROT_NONE window.  The handler
// looks the address up in the registry without taking any lock (it may run
// inside any code, a holder of the mutex included), opens the object when
// this process holds it, and returns so that the access is made again.
// Every other fault goes on to the handler installed before ours, or to the
// default action (fault_signals.cpp).  Host calls that take a caller's
// buffer open it the same way first, since a system call given an unopened
// range answers EFAULT instead of faulting.
#include "arena.h"

#include "fault_signals.h"
#include "host_internal.h"

#include <csignal>
#include <cstring>
#include <sys/mman.h>

namespace host::shm {

namespace {

bool claimFirstTouch(const siginfo_t &info) {
    return (info.si_code == SEGV_ACCERR || info.si_code == SEGV_MAPERR) &&
           openGrantedAt(reinterpret_cast<uintptr_t>(info.si_addr));
}

} // namespace

bool openGrantedAt(uintptr_t address) {
    Local &l = local();
    Registry *r = l.reg.load(std::memory_order_acquire);
    const int slot = l.slot.load();
    const uintptr_t window = l.window.load();
    if (!r || slot < 0 || address < window || address >= window + l.windowSize.load())
        return false;
    const uint32_t page = uint32_t((address - window) / kPageSize);
    for (uint32_t i = 0; i < kMaxObjects; ++i) {
        const ObjectRecord &o = r->objects[i];
        if (o.state.load(std::memory_order_acquire) != 1)
            continue;
        const uint32_t first = o.firstPage.load(), pages = o.pages.load();
        if (page < first || page - first >= pages)
            continue;
        if (!holds(o, uint32_t(slot)))
            return false;
        return openObject(i);
    }
    return false;
}

void installFaultHandler() {
    claimFaults(SIGSEGV, claimFirstTouch);
}

} // namespace host::shm

namespace host {

void openShared(const void *buffer, size_t length) noexcept {
    using namespace shm;
    Local &l = local();
    const uintptr_t window = l.window.load();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
    if (!window || length == 0 || begin + length < begin)
        return;
    const uintptr_t end = begin + length;
    const uintptr_t windowEnd = window + l.windowSize.load();
    if (end <= window || begin >= windowEnd)
        return;
    uintptr_t a = begin < window ? window : begin & ~uintptr_t(kPageSize - 1);
    for (; a < end && a < windowEnd; a += kPageSize)
        openGrantedAt(a);
}

} // namespace host
