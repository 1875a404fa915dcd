// SPDX-License-Identifier: MIT
// The profile calls: handles, argument checks and the answers' layout.  Each
// handle owns one Store and a mutex that serialises the calls made on it;
// different handles, in this process or others, meet only at the file lock.
//
// Answers: non-zero for success, 0 for failure with the reason kept for
// WinGetLastError.  A query that fails places nothing and sets *length to 0;
// a query buffer too small for the whole answer is a failure
// (ERROR_BUFFER_OVERFLOW), so a caller never mistakes a cut value for the
// stored one; PrfQueryProfileSize tells the size needed.
#include <vorncd/host_profile.h>

#include "format.h"
#include "host_internal.h"
#include "store.h"
#include "sys/syscalls.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>

namespace {

using namespace host::profile;

struct Handle {
    std::mutex lock;
    Store store;
    std::atomic<bool> closed{false}; // set by the close, under `lock`
    // The process that opened it (host::forkGeneration): in a forked child
    // the parent's handles are not the child's, and answer as unknown ones.
    const uint32_t generation = host::forkGeneration.load(std::memory_order_relaxed);
    ~Handle() {
        if (store.fd >= 0) { // only after a failure that left no way to close it properly
            lockFile(store.fd, F_UNLCK); // not left to a forked child's copy of the descriptor
            host::sys::close(store.fd);
        }
    }
};

std::mutex tableLock;
std::unordered_map<uint32_t, std::shared_ptr<Handle>> &handles() {
    static auto *t = new std::unordered_map<uint32_t, std::shared_ptr<Handle>>;
    return *t;
}
uint32_t nextHandle = 0x50F001;

// The handle this thread used last, so that a run of calls on one handle
// takes neither the table's lock nor a reference count each.  Its reference
// keeps the Handle alive after its close, which marks it closed under its
// own lock; handle numbers are not reused while one is in the table, and a
// number that comes round again names a new Handle, which the checks below
// tell.  The pointer and number are plain data in initial-exec storage (the
// library is loaded with the program, or early enough for the C library's
// reserve), so reading them costs no call and nothing destroys them.
// ProfileQuery in bench/profile/profile_bench.cpp (one query on an open,
// unchanged profile against a hash-map lookup) is the case this serves.
struct LastHandle {
    uint32_t profile;
    Handle *handle;
};
__attribute__((tls_model("initial-exec"))) thread_local constinit LastHandle lastHandle{};

// The reference behind lastHandle lives in a thread-local guard of its own,
// touched only when the thread moves to another handle.  Calls can come
// after the guard's end: from a thread-local destructor of the thread that
// runs later (one made before the thread's first profile call), and on the
// main thread from atexit handlers and static destructors, which exit() runs
// after the thread-local destructors.  So the guard's end marks the cache
// gone, and from then on the thread's calls go the long way and remember
// nothing: they never touch the destroyed reference.
enum class Cache : uint8_t { kUnarmed, kArmed, kGone };
__attribute__((tls_model("initial-exec"))) thread_local constinit Cache cacheState =
    Cache::kUnarmed;

struct LastReference {
    std::shared_ptr<Handle> handle;
    ~LastReference() {
        cacheState = Cache::kGone;
        lastHandle = {};
    } // the reference goes after this
};
thread_local LastReference lastReference;

// Arms the guard of the calling thread: its destructor is registered with
// the first touch.  The library's constructor arms the guard of the thread
// that loads it (the main thread for a library loaded with the program), so
// that the exit's thread-local destructors end it before any atexit handler
// or static destructor can call: a guard first armed after them would never
// be destroyed.
void armCache() {
    if (cacheState == Cache::kUnarmed) {
        lastReference.handle.reset();
        cacheState = Cache::kArmed;
    }
}

struct ArmAtLoad {
    ArmAtLoad() { armCache(); }
} armAtLoad;

void rememberHandle(uint32_t profile, const std::shared_ptr<Handle> &h) {
    armCache();
    if (cacheState == Cache::kGone)
        return;
    lastReference.handle = h;
    lastHandle = {profile, h.get()};
}

bool ours(const Handle &h) {
    return h.generation == host::forkGeneration.load(std::memory_order_relaxed);
}

// The open handle `profile` of this process, or null.
std::shared_ptr<Handle> findHandle(uint32_t profile) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = handles().find(profile);
    return it == handles().end() || !ours(*it->second) ? nullptr : it->second;
}

// A forked child starts with no last handle, so that its first call on any
// handle finds it in the table, where a handle of the parent's is refused
// before its lock is touched (another thread of the parent may have held
// it).  The table's lock is held across the fork, so the child's copy is
// free.  The fast path therefore needs no check of its own.
struct ForkHandlers {
    ForkHandlers() {
        pthread_atfork([] { tableLock.lock(); }, [] { tableLock.unlock(); },
                       [] {
                           tableLock.unlock();
                           lastHandle = {};
                       });
    }
} forkHandlers;

// Whether `profile` is an open handle (a close may come before it is used).
bool handleOpen(uint32_t profile) {
    const LastHandle last = lastHandle;
    if (last.profile == profile && last.handle &&
        !last.handle->closed.load(std::memory_order_relaxed))
        return true;
    return findHandle(profile) != nullptr;
}

// Runs body(Store &) as one call on the store: a call that met the file cut
// under it by another program answers ERROR_READ_FAULT, whatever it found,
// and leaves the store to attach afresh (store.h).
template <class F> uint32_t callOn(Store &st, F &&body) {
    storeBeginCall(st);
    uint32_t rc = body(st);
    if (storeMetCut(st))
        rc = storeAfterCut(st);
    storeCheck(st);
    return rc;
}

// Runs body(Store &) with the handle's lock held, or answers
// ERROR_INVALID_HANDLE.
template <class F> uint32_t withHandle(uint32_t profile, F &&body) {
    const LastHandle last = lastHandle;
    if (last.profile == profile && last.handle) {
        Handle &h = *last.handle;
        std::lock_guard<std::mutex> g(h.lock);
        if (!h.closed)
            return callOn(h.store, body);
    }
    std::shared_ptr<Handle> h = findHandle(profile);
    if (!h)
        return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(h->lock);
    if (h->closed)
        return ERROR_INVALID_HANDLE;
    rememberHandle(profile, h);
    return callOn(h->store, body);
}

// The code of a name that cannot be stored, or 0.
uint32_t checkName(const char *name) {
    const size_t n = std::strlen(name);
    if (n == 0)
        return ERROR_INVALID_NAME;
    return n > kMaxName ? ERROR_PROFILE_LIMIT : NO_ERROR;
}

// Runs a call's body (which answers a host code) without letting anything
// escape, and keeps the code of a failure for WinGetLastError.
template <class F> uint32_t run(const char *call, F &&body) noexcept {
    uint32_t rc = host::fault(call);
    if (!rc)
        rc = host::guard(body);
    if (rc)
        host::setLastError(rc);
    return rc;
}

// What a query answers: a value, or a list of names.  `out` NULL only sizes it.
uint32_t answer(const Index &ix, const char *app, const char *key, char *out, uint64_t &size) {
    size = 0;
    if (!app) {
        for (const auto &a : ix.apps)
            if (a) {
                if (out)
                    std::memcpy(out + size, a->name.data(), a->name.size() + 1);
                size += a->name.size() + 1;
            }
    } else if (!key) {
        const AppEntry *a = indexFindApp(ix, app);
        if (!a)
            return ERROR_PROFILE_NO_ENTRY;
        bool intact = true;
        indexForEachKey(ix, *a, [&](const KeyEntry &e) {
            if (out) {
                std::memcpy(out + size, e.name().data(), e.nameLength);
                out[size + e.nameLength] = '\0';
                intact = entryIntact(e) && intact;
            }
            size += e.nameLength + 1;
        });
        if (!intact)
            return ERROR_READ_FAULT; // a name read where the file was cut

    } else {
        const KeyEntry *e = indexFind(ix, app, key);
        if (!e)
            return ERROR_PROFILE_NO_ENTRY;
        const std::string_view value = e->value();
        if (out && !value.empty())
            std::memcpy(out, value.data(), value.size());
        if (out && !entryIntact(*e, value))
            return ERROR_READ_FAULT;
        return size = value.size(), NO_ERROR;
    }
    if (out)
        out[size] = '\0'; // the empty name that ends a list
    size += 1;
    return NO_ERROR;
}

} // namespace

extern "C" uint32_t PrfOpenProfile(uint32_t anchor, const char *path) {
    uint32_t handle = 0;
    run("PrfOpenProfile", [&]() -> uint32_t {
        if (!path)
            return ERROR_INVALID_PARAMETER;
        if (!host::anchorValid(anchor))
            return ERROR_INVALID_HANDLE;
        std::string unixPath;
        bool missing = false;
        struct stat found;
        if (uint32_t rc = host::translatePath(path, unixPath, &missing, &found))
            return rc;
        auto h = std::make_shared<Handle>();
        const uint32_t rc =
            storeOpen(h->store, unixPath, missing, found.st_mode ? &found : nullptr);
        storeCheck(h->store);
        if (rc)
            return rc;
        std::lock_guard<std::mutex> g(tableLock);
        while (nextHandle == 0 || handles().count(nextHandle))
            ++nextHandle;
        handle = nextHandle++;
        handles().emplace(handle, std::move(h));
        host::countOut(HOST_KIND_PROFILE);
        return NO_ERROR;
    });
    return handle;
}

namespace {

// The calling thread's failed closes (HostQueryProfileCloseFailures).
thread_local uint32_t closeFailures = 0;
thread_local uint32_t lastCloseFailure = NO_ERROR;

} // namespace

extern "C" uint32_t HostQueryProfileCloseFailures(uint32_t *code) {
    if (code)
        *code = lastCloseFailure;
    return closeFailures;
}

// The handle is released even when the close fails (as close(2) releases a
// descriptor): the failure says that what was written may not be durable.
// An injected fault is such a failure: the close runs, and answers 0.
extern "C" uint32_t PrfCloseProfile(uint32_t profile) {
    const uint32_t injected = host::fault("PrfCloseProfile");
    const uint32_t rc = host::guard([&]() -> uint32_t {
        std::shared_ptr<Handle> h;
        {
            std::lock_guard<std::mutex> g(tableLock);
            auto it = handles().find(profile);
            if (it == handles().end() || !ours(*it->second))
                return ERROR_INVALID_HANDLE; // a parent's handle stays as the parent has it
            h = std::move(it->second);
            handles().erase(it);
        }
        host::countBack(HOST_KIND_PROFILE);
        std::lock_guard<std::mutex> g(h->lock);
        h->closed = true;
        const uint32_t closed = storeClose(h->store);
        storeCheck(h->store);
        return closed;
    });
    const uint32_t result = injected ? injected : rc;
    if (result) {
        host::setLastError(result);
        ++closeFailures;
        lastCloseFailure = result;
    }
    return result == NO_ERROR;
}

extern "C" uint32_t PrfWriteProfileData(uint32_t profile, const char *app, const char *key,
                                        const void *data, uint32_t length) {
    return run("PrfWriteProfileData", [&]() -> uint32_t {
               if (!handleOpen(profile))
                   return ERROR_INVALID_HANDLE;
               if (!app || (!key && data))
                   return ERROR_INVALID_PARAMETER;
               if (uint32_t rc = checkName(app))
                   return rc;
               if (key)
                   if (uint32_t rc = checkName(key))
                       return rc;
               if (data && length > kMaxValue)
                   return ERROR_PROFILE_LIMIT;
               const RecordKind kind = data ? kPutValue : key ? kDeleteKey : kDeleteApp;
               return withHandle(profile, [&](Store &st) {
                   return storeWrite(st, kind, app, key ? key : "",
                                     data
                                         ? std::string_view(static_cast<const char *>(data), length)
                                         : std::string_view());
               });
           }) == NO_ERROR;
}

extern "C" uint32_t PrfQueryProfileData(uint32_t profile, const char *app, const char *key,
                                        void *buffer, uint32_t *length) {
    return run("PrfQueryProfileData", [&]() -> uint32_t {
               if (!length)
                   return ERROR_INVALID_PARAMETER;
               const uint32_t room = *length;
               *length = 0;
               if (!buffer && room)
                   return ERROR_INVALID_PARAMETER;
               return withHandle(profile, [&](Store &st) -> uint32_t {
                   if (uint32_t rc = storeRefresh(st))
                       return rc;
                   if (app && key) { // a value: one lookup answers both its size and its bytes
                       const KeyEntry *e = indexFind(st.index, app, key);
                       if (!e)
                           return ERROR_PROFILE_NO_ENTRY;
                       const std::string_view value = e->value();
                       if (value.size() > room)
                           return ERROR_BUFFER_OVERFLOW;
                       if (!value.empty())
                           std::memcpy(buffer, value.data(), value.size());
                       if (!entryIntact(*e, value))
                           return ERROR_READ_FAULT; // cut under the view while read
                       *length = uint32_t(value.size());
                       return NO_ERROR;
                   }
                   uint64_t size;
                   if (uint32_t rc = answer(st.index, app, key, nullptr, size))
                       return rc;
                   if (size > room)
                       return ERROR_BUFFER_OVERFLOW;
                   if (uint32_t rc = answer(st.index, app, key, static_cast<char *>(buffer), size))
                       return rc;
                   *length = uint32_t(size);
                   return NO_ERROR;
               });
           }) == NO_ERROR;
}

extern "C" uint32_t PrfQueryProfileSize(uint32_t profile, const char *app, const char *key,
                                        uint32_t *length) {
    return run("PrfQueryProfileSize", [&]() -> uint32_t {
               if (!length)
                   return ERROR_INVALID_PARAMETER;
               *length = 0;
               return withHandle(profile, [&](Store &st) -> uint32_t {
                   if (uint32_t rc = storeRefresh(st))
                       return rc;
                   uint64_t size;
                   if (uint32_t rc = answer(st.index, app, key, nullptr, size))
                       return rc;
                   if (size > UINT32_MAX)
                       return ERROR_PROFILE_LIMIT;
                   *length = uint32_t(size);
                   return NO_ERROR;
               });
           }) == NO_ERROR;
}

namespace {

// A call on an open handle that answers a host code (the Host... style); a
// failure's code is kept for WinGetLastError too, as for the other calls.
template <class F> uint32_t onHandle(const char *call, uint32_t profile, F &&body) {
    return run(call, [&]() -> uint32_t { return withHandle(profile, body); });
}

} // namespace

extern "C" uint32_t HostCompactProfile(uint32_t profile) {
    return onHandle("HostCompactProfile", profile, [](Store &st) { return storeCompact(st); });
}

extern "C" uint32_t HostBeginProfileBatch(uint32_t profile) {
    return onHandle("HostBeginProfileBatch", profile,
                    [](Store &st) { return storeBeginBatch(st); });
}

extern "C" uint32_t HostBeginProfileDeferredBatch(uint32_t profile) {
    return onHandle("HostBeginProfileDeferredBatch", profile,
                    [](Store &st) { return storeBeginBatch(st, true); });
}

extern "C" uint32_t HostEndProfileBatch(uint32_t profile) {
    return onHandle("HostEndProfileBatch", profile, [](Store &st) { return storeEndBatch(st); });
}
