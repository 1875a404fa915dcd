// SPDX-License-Identifier: MIT
// Opening given objects on first touch.
//
// A process that was given an object learns of it only from the registry,
// so the first access to it faults on the PROT_NONE window.  The handler
// looks the address up in the registry without taking any lock (it may run
// inside any code, a holder of the mutex included), opens the object when
// this process holds it, and returns so that the access is made again.
// Every other fault goes on to the handler installed before ours, or to the
// default action.  Host calls that take a caller's buffer open it the same
// way first, since a system call given an unopened range answers EFAULT
// instead of faulting.
#include "arena.h"

#include "host_internal.h"

#include <csignal>
#include <cstring>
#include <sys/mman.h>

namespace host::shm {

namespace {

struct sigaction previous;
std::atomic<bool> installed{false};

void passOn(int sig, siginfo_t *info, void *context) {
    // SIG_DFL and SIG_IGN are values of the handler word whether or not the
    // earlier action was set with SA_SIGINFO; neither may be called.
    const bool sent = info == nullptr || info->si_code <= 0;
    if (previous.sa_handler == SIG_IGN && sent)
        return; // ignored before us, ignored still
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(sig, info, context);
        else
            previous.sa_handler(sig);
        return;
    }
    // Default action (the kernel takes it for a fault even when SIGSEGV is
    // ignored): restore it and let the access fault again, or, for a signal
    // that was sent rather than caused, raise it again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (sent)
        raise(sig);
}

void onFault(int sig, siginfo_t *info, void *context) {
    const int saved = errno;
    if (info && (info->si_code == SEGV_ACCERR || info->si_code == SEGV_MAPERR) &&
        openGrantedAt(reinterpret_cast<uintptr_t>(info->si_addr))) {
        errno = saved;
        return;
    }
    errno = saved;
    passOn(sig, info, context);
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
    if (installed.exchange(true))
        return;
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &previous);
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
