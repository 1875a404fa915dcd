// SPDX-License-Identifier: MIT
// Bounded lock waits; see lock_wait.h and HostSetProfileWait.
//
// The wait stays one F_OFD_SETLKW in the kernel, never a poll: a POSIX timer
// of the thread's own, armed at the next moment that matters (the notice,
// then the bound), sends this thread a signal whose handler does nothing and
// which is installed without SA_RESTART, so the SETLKW returns EINTR; the
// thread then looks at the clock, gives its notice or gives up, and waits
// again.  A signal that arrives after the clock was read and before the
// SETLKW has begun would be lost, so the timer repeats every few
// milliseconds after its expiry until it is armed again: the wait ends that
// much late in that race, and no wake-up happens otherwise.  The handler
// touches nothing, so it is async-signal-safe; the notice runs in the
// waiting thread's own context, outside any handler.
#include "lock_wait.h"

#include "host_internal.h"
#include "sys/syscalls.h"

#include <vorncd/host_profile.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace host::profile {

namespace {

struct WaitSetting {
    uint32_t noticeMs = HOST_WAIT_FOREVER;
    uint32_t boundMs = HOST_WAIT_FOREVER;
    HostProfileWaitNotice notice = nullptr;
    void *context = nullptr;
};

thread_local WaitSetting setting;

// The signal of the timers: one of the real-time signals, which carry no
// meaning of their own; the host owns it once a thread has set a bound.
int wakeSignal() {
    return SIGRTMAX - 1;
}

void wake(int) {}

std::mutex installLock;
bool installed = false;

// Installs the handler once per process; false when the program has a
// handler of its own for the signal.
bool installWake() {
    std::lock_guard<std::mutex> g(installLock);
    if (installed)
        return true;
    struct sigaction old {};
    if (sigaction(wakeSignal(), nullptr, &old) != 0)
        return false;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)
        return false;
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr)
        return false;
    struct sigaction sa {};
    sa.sa_handler = wake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the SETLKW must come back with EINTR
    if (sigaction(wakeSignal(), &sa, nullptr) != 0)
        return false;
    installed = true;
    return true;
}

uint64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

int waitUnbounded(int fd, struct flock &fl) {
    while (host::sys::fcntl(fd, F_OFD_SETLKW, &fl) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// The Unix path of the file `fd` holds, for the notice; empty when unknown.
std::string pathOf(int fd) {
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void tell(const WaitSetting &s, uint32_t event, int fd) {
    if (s.notice) {
        const std::string path = pathOf(fd);
        s.notice(event, path.empty() ? nullptr : path.c_str(), s.context);
    }
}

// Arms `timer` to expire `atMs` after `startMs` (0 disarms), repeating
// every few milliseconds from then on.
void arm(timer_t timer, uint64_t startMs, uint64_t atMs) {
    constexpr long kRepeatNs = 5 * 1000000L;
    itimerspec its{};
    if (atMs != 0) {
        const uint64_t at = startMs + atMs;
        its.it_value.tv_sec = time_t(at / 1000);
        its.it_value.tv_nsec = long(at % 1000) * 1000000L;
        its.it_interval.tv_nsec = kRepeatNs;
    }
    timer_settime(timer, TIMER_ABSTIME, &its, nullptr);
}

} // namespace

int waitForLock(int fd, struct flock &fl) {
    const WaitSetting s = setting;
    const bool noticing = s.notice && s.noticeMs != HOST_WAIT_FOREVER && s.noticeMs < s.boundMs;
    if (s.boundMs == HOST_WAIT_FOREVER && !noticing)
        return waitUnbounded(fd, fl);
    if (s.boundMs == 0) {
        tell(s, HOST_PROFILE_WAIT_GAVE_UP, fd);
        return ETIMEDOUT;
    }
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = wakeSignal();
    ev._sigev_un._tid = gettid();
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0)
        return errno;
    sigset_t wakeSet, old;
    sigemptyset(&wakeSet);
    sigaddset(&wakeSet, wakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wakeSet, &old);
    const uint64_t start = nowMs();
    bool noticed = !noticing;
    int rc = 0;
    for (;;) {
        const uint32_t next = noticed ? s.boundMs : s.noticeMs;
        arm(timer, start, next == HOST_WAIT_FOREVER ? 0 : next);
        if (host::sys::fcntl(fd, F_OFD_SETLKW, &fl) == 0)
            break;
        if (errno != EINTR) {
            rc = errno;
            break;
        }
        const uint64_t elapsed = nowMs() - start;
        if (s.boundMs != HOST_WAIT_FOREVER && elapsed >= s.boundMs) {
            rc = ETIMEDOUT;
            break;
        }
        if (!noticed && elapsed >= s.noticeMs) {
            noticed = true;
            arm(timer, start, 0);
            tell(s, HOST_PROFILE_WAIT_NOTICE, fd);
        }
    }
    timer_delete(timer);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc == ETIMEDOUT)
        tell(s, HOST_PROFILE_WAIT_GAVE_UP, fd);
    return rc;
}

} // namespace host::profile

extern "C" uint32_t HostSetProfileWait(uint32_t noticeAfterMs, uint32_t giveUpAfterMs,
                                       HostProfileWaitNotice notice, void *context) {
    using namespace host::profile;
    const bool bounded =
        giveUpAfterMs != HOST_WAIT_FOREVER || (notice && noticeAfterMs != HOST_WAIT_FOREVER);
    if (bounded && giveUpAfterMs != 0 && !installWake())
        return ERROR_NOT_SUPPORTED;
    setting = WaitSetting{noticeAfterMs, giveUpAfterMs, notice, context};
    return NO_ERROR;
}
