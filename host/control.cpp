// SPDX-License-Identifier: MIT
// The test control interface: fault injection at the host's call table and
// the counters of what the host has handed out.
//
// One fault is armed at a time: a call name (or every call), a countdown and
// a code.  The countdown is decremented by every matching use; the use that
// takes it to zero fails, and so does every later one when the fault is
// persistent.
//
// A process that never uses this interface pays one relaxed atomic load per
// host call: the table, its mutex and the use counts are only looked at once
// HostTestReset or HostTestFailCall has switched the interface on.
#include "host_internal.h"
#include "sys/syscalls.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct FaultTable {
    std::mutex lock;
    std::string call; // empty: every injectable call
    uint32_t countdown = 0;
    uint32_t code = 0;
    bool persistent = false;
    bool firing = false;
    uint32_t injected = 0;
    uint32_t total = 0;
    std::string lastInjected;
    std::map<std::string, uint32_t, std::less<>> uses;
};

FaultTable &table() {
    static FaultTable *t = new FaultTable; // never destroyed: host calls may run at exit
    return *t;
}

std::atomic<uint32_t> outstanding[8];

void switchOn() {
    host::testControlActive.store(true, std::memory_order_relaxed);
}

bool matchesAll(const char *call) {
    return call == nullptr || std::strcmp(call, "*") == 0;
}

} // namespace

namespace host {

// Whether the interface is in use in this process; never switched off again.
std::atomic<bool> testControlActive{false};

uint32_t faultSlow(const char *call) noexcept {
    FaultTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    try {
        ++t.uses[call];
    } catch (...) {
    }
    ++t.total;
    if (!t.firing && t.countdown == 0)
        return 0;
    if (!t.call.empty() && t.call != call)
        return 0;
    if (!t.firing) {
        if (--t.countdown != 0)
            return 0;
        t.firing = true;
    }
    if (!t.persistent)
        t.firing = false;
    ++t.injected;
    try {
        t.lastInjected = call;
    } catch (...) {
    }
    return t.code;
}

void countOut(HostTestKind kind) noexcept {
    outstanding[kind & 7].fetch_add(1);
}
void countBack(HostTestKind kind) noexcept {
    outstanding[kind & 7].fetch_sub(1);
}

} // namespace host

extern "C" void HostTestReset(void) {
    FaultTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    switchOn();
    t.call.clear();
    t.countdown = 0;
    t.code = 0;
    t.persistent = false;
    t.firing = false;
    t.injected = 0;
    t.total = 0;
    t.lastInjected.clear();
    t.uses.clear();
    host::sys::reset();
}

extern "C" void HostTestFailCall(const char *call, uint32_t nth, uint32_t code, int persistent) {
    FaultTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    switchOn();
    t.call = matchesAll(call) ? std::string() : std::string(call);
    t.countdown = nth;
    t.code = code ? code : uint32_t(ERROR_INJECTED);
    t.persistent = persistent != 0;
    t.firing = false;
}

extern "C" uint32_t HostTestInjected(void) {
    FaultTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.injected;
}

extern "C" void HostTestLastInjected(char *buffer, uint32_t length) {
    if (!buffer || length == 0)
        return;
    FaultTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    const size_t n = t.lastInjected.size() < length ? t.lastInjected.size() : length - 1;
    std::memcpy(buffer, t.lastInjected.data(), n);
    buffer[n] = '\0';
}

extern "C" uint32_t HostTestCalls(const char *call) {
    FaultTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (matchesAll(call))
        return t.total;
    auto it = t.uses.find(call);
    return it == t.uses.end() ? 0 : it->second;
}

extern "C" uint32_t HostTestOutstanding(uint32_t kind) {
    return outstanding[kind & 7].load();
}
