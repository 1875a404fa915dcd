// SPDX-License-Identifier: MIT
// One handler for each fault signal the host claims faults of, chained to
// whatever was installed for it before (fault_signals.h).
#include "fault_signals.h"

#include <atomic>
#include <cerrno>

namespace host {

namespace {

struct Chain {
    int sig;
    std::atomic<bool (*)(const siginfo_t &)> claim{nullptr};
    std::atomic<bool> installed{false};
    struct sigaction previous {};
};

Chain chains[] = {{SIGSEGV}, {SIGBUS}};

Chain *chainOf(int sig) {
    for (Chain &c : chains)
        if (c.sig == sig)
            return &c;
    return nullptr;
}

void passOn(const struct sigaction &previous, int sig, siginfo_t *info, void *context) {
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
    // Default action (the kernel takes it for a fault even when the signal
    // is ignored): restore it and let the access fault again, or, for a
    // signal that was sent rather than caused, raise it again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (sent)
        raise(sig);
}

void onFault(int sig, siginfo_t *info, void *context) {
    Chain *c = chainOf(sig);
    if (!c)
        return;
    const int saved = errno;
    bool (*claim)(const siginfo_t &) = c->claim.load(std::memory_order_acquire);
    const bool ours = info && info->si_code > 0 && claim && claim(*info);
    errno = saved;
    if (!ours)
        passOn(c->previous, sig, info, context);
}

} // namespace

void claimFaults(int sig, bool (*claim)(const siginfo_t &info)) {
    Chain *c = chainOf(sig);
    if (!c)
        return;
    c->claim.store(claim, std::memory_order_release);
    if (c->installed.exchange(true))
        return;
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &c->previous);
}

} // namespace host
