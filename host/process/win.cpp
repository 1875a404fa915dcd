// SPDX-License-Identifier: MIT
// Window-system anchors.  An anchor is a token a thread holds while it uses
// the profile services; a thread may hold several (a program and a module it
// calls each take their own).
#include "host_internal.h"
#include <vorncd/host_win.h>

#include <mutex>
#include <set>

namespace {

std::mutex anchorsLock;
std::set<uint32_t> &anchors() {
    static auto *s = new std::set<uint32_t>;
    return *s;
}
uint32_t nextAnchor = 0x4E0001;

thread_local uint32_t lastError = 0;

} // namespace

namespace host {
void setLastError(uint32_t code) noexcept {
    lastError = code;
}

bool anchorValid(uint32_t anchor) {
    std::lock_guard<std::mutex> g(anchorsLock);
    return anchors().count(anchor) != 0;
}
} // namespace host

extern "C" uint32_t WinInitialize(uint32_t) {
    return host::guardValue([&]() -> uint32_t {
        if (uint32_t rc = host::fault("WinInitialize")) {
            host::setLastError(rc);
            return 0;
        }
        std::lock_guard<std::mutex> g(anchorsLock);
        uint32_t anchor = nextAnchor++;
        if (nextAnchor == 0)
            nextAnchor = 1;
        anchors().insert(anchor);
        host::countOut(HOST_KIND_ANCHOR);
        return anchor;
    });
}

extern "C" uint32_t WinTerminate(uint32_t anchor) {
    std::lock_guard<std::mutex> g(anchorsLock);
    if (anchors().erase(anchor) == 0) {
        host::setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    host::countBack(HOST_KIND_ANCHOR);
    return 1;
}

extern "C" uint32_t WinGetLastError(uint32_t) {
    uint32_t code = lastError;
    lastError = 0;
    return code;
}
