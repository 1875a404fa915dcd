// SPDX-License-Identifier: MIT
// Waits for locks that other processes hold, bounded: the tool never waits
// without saying so.  After kWaitNoticeMs one line on stderr names the file
// it waits for; after the bound (--wait, 10 seconds by default) the command
// fails, exit status 2.  The profile calls' waits are bounded by the host
// (HostSetProfileWait); the install's turn on the directory, an flock(2) of
// the tool's own, waits here the way the host does: one blocking call that a
// timer of the thread interrupts with the host's wake signal (SIGRTMAX - 1,
// whose handler, installed by the host, does nothing and restarts nothing).
#include "commands.h"

#include <vorncd/host.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/file.h>
#include <unistd.h>

namespace cli {

namespace {

uint32_t boundMs = kDefaultWaitMs;
bool gaveUp = false;

std::string seconds(uint32_t ms) {
    char buf[32];
    if (ms % 1000)
        std::snprintf(buf, sizeof buf, "%.3g", ms / 1000.0);
    else
        std::snprintf(buf, sizeof buf, "%u", ms / 1000);
    return std::string(buf) + (ms == 1000 ? " second" : " seconds");
}

void noticeLine(const std::string &what) {
    std::fprintf(
        stderr,
        "vorncd: waiting for %s: another process holds its lock (giving up after %s; see --wait)\n",
        oneLine(what).c_str(), seconds(boundMs).c_str());
}

void onWait(uint32_t event, const char *path, void *) {
    if (event == HOST_PROFILE_WAIT_GAVE_UP)
        gaveUp = true;
    else
        noticeLine(path ? path : "a profile");
}

uint64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// Arms `timer` at `atMs` after `startMs`, repeating every few milliseconds
// from then on: a signal that came between the look at the clock and the
// blocking call is followed by another.
void arm(timer_t timer, uint64_t startMs, uint64_t atMs) {
    itimerspec its{};
    const uint64_t at = startMs + atMs;
    its.it_value.tv_sec = time_t(at / 1000);
    its.it_value.tv_nsec = long(at % 1000) * 1000000L;
    its.it_interval.tv_nsec = 5 * 1000000L;
    timer_settime(timer, TIMER_ABSTIME, &its, nullptr);
}

} // namespace

bool parseSeconds(const std::string &text, uint32_t &ms) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9'))
        return false;
    char *end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    if (errno || *end || !(s >= 0) || s > 4000000.0)
        return false;
    ms = uint32_t(s * 1000 + 0.5);
    return true;
}

bool boundWaits(uint32_t ms) {
    boundMs = ms;
    gaveUp = false;
    return HostSetProfileWait(kWaitNoticeMs, ms, onWait, nullptr) == NO_ERROR;
}

bool gaveUpWaiting() {
    return gaveUp;
}

int waitForFlock(int fd, const std::string &what) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        if (boundMs == 0) {
            gaveUp = true;
            return ETIMEDOUT;
        }
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGRTMAX - 1;
        ev._sigev_un._tid = gettid();
        timer_t timer;
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0)
            return errno;
        const uint64_t start = nowMs();
        bool noticed = kWaitNoticeMs >= boundMs;
        int rc = 0;
        for (;;) {
            arm(timer, start, noticed ? boundMs : kWaitNoticeMs);
            if (flock(fd, LOCK_EX) == 0)
                break;
            if (errno != EINTR) {
                rc = errno;
                break;
            }
            const uint64_t elapsed = nowMs() - start;
            if (elapsed >= boundMs) {
                rc = ETIMEDOUT;
                gaveUp = true;
                break;
            }
            if (!noticed && elapsed >= kWaitNoticeMs) {
                noticed = true;
                noticeLine(what);
            }
        }
        timer_delete(timer);
        return rc;
    }
    return 0;
}

} // namespace cli
