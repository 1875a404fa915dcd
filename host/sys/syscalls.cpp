// SPDX-License-Identifier: MIT
// The host's system-call table and what the test control interface does
// with it: replacing an entry, injecting failures, skipping durability.
//
// Two tables: `under` holds what each call really runs (the system's own, or
// a test's replacement), `table` what the host calls.  Disarmed, `table` is
// `under` entry by entry; while a fault is armed every entry of `table` is
// an injector that counts the call, decides under a mutex whether this one
// fails, and otherwise passes it on to `under`.
#include "sys/syscalls.h"

#include "host_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>

namespace host::sys {
namespace {

// Wrappers are used instead of the C library's own addresses because open and fcntl are variadic
// there and would not fit the table's pointer types. The :: matters too: host::sys has an inline
// function of each name that goes through the table, so an unqualified call would come back here
// without end.
#define HOST_SYSCALL_REAL(name, result, params, args)                                              \
    result real_##name params {                                                                    \
        return ::name args;                                                                        \
    }
HOST_SYSCALLS(HOST_SYSCALL_REAL)
#undef HOST_SYSCALL_REAL

int noSync(int) {
    return 0;
}

} // namespace

// Both tables are constant-initialised, so host calls made by other
// constructors find them filled.
#define HOST_SYSCALL_SYSTEM(name, result, params, args) {real_##name},
Table table = {HOST_SYSCALLS(HOST_SYSCALL_SYSTEM)};
namespace {
Table under = {HOST_SYSCALLS(HOST_SYSCALL_SYSTEM)};
#undef HOST_SYSCALL_SYSTEM

// Expanded from the same list as the Call enumeration, so names[c] is the name of call c; lookup
// relies on that.
const char *const names[] = {
#define HOST_SYSCALL_NAME(name, result, params, args) #name,
    HOST_SYSCALLS(HOST_SYSCALL_NAME)
#undef HOST_SYSCALL_NAME
};

// The armed fault.  `target` callCount means every call.
struct Injector {
    // Guards every field here and the changes the control functions make to the tables. Host calls
    // read the tables without it, which is why the entries are atomic.
    std::mutex lock;
    // Set when the injectors are put into `table`, cleared only by reset. While it is set,
    // replacements go into `under` alone, so that the injectors stay in place.
    bool armed = false;
    unsigned target = callCount;
    uint32_t countdown = 0;
    int err = EIO;
    uint32_t flags = 0;
    bool firing = false;         // persistent, and the nth has come
    unsigned follow = callCount; // after a partial transfer: the call whose next use fails
    uint32_t injected = 0;
    uint32_t total = 0;
    // Counted by decide, so only calls made through the injectors appear here.
    uint32_t uses[callCount] = {};
    unsigned last = callCount;
    // Kept across reset, which puts the system's calls back with this choice still applied.
    bool skipDurability = false;
};

Injector &injector() {
    static Injector *i = new Injector; // never destroyed: host calls may run at exit
    return *i;
}

enum class Verdict { pass, fail, partial };

Verdict decide(Call c, bool canBePartial, int &err) {
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    ++in.uses[c];
    ++in.total;
    err = in.err;
    // The follow-up to a partial transfer is tested before the target and the countdown, and fires
    // once. Other calls made in between pass, since the countdown has reached 0 by then.
    if (in.follow == c) {
        in.follow = callCount;
    } else {
        if (in.target != callCount && in.target != c)
            return Verdict::pass;
        if (!in.firing) {
            // With nth = 3, two matching calls take the countdown to 2 and 1 and pass; the third
            // takes it to 0 and goes on. It then stays at 0, so the first test lets later calls
            // pass unless firing was set.
            if (in.countdown == 0 || --in.countdown != 0)
                return Verdict::pass;
            if (in.flags & HOST_SYSCALL_PERSISTENT)
                in.firing = true;
            // A one-time fault marks the same call to fail at its next use, so the caller sees a
            // short count and then the error. A persistent one needs no mark, because firing
            // already fails every later matching call. A call that cannot be partial falls through
            // to a plain failure.
            if ((in.flags & HOST_SYSCALL_PARTIAL) && canBePartial) {
                if (!(in.flags & HOST_SYSCALL_PERSISTENT))
                    in.follow = c;
                ++in.injected;
                in.last = c;
                return Verdict::partial;
            }
        }
    }
    ++in.injected;
    in.last = c;
    return Verdict::fail;
}

template <class R> R failed(int err) {
    errno = err;
    // opendir, readdir and realpath report failure with a null pointer, the integer calls with -1.
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return R(-1);
}

// The mutex is released when decide returns, before the call in `under` runs, so a blocking call
// does not hold up the others.
#define HOST_SYSCALL_INJECT(name, result, params, args)                                            \
    result inject_##name params {                                                                  \
        int err;                                                                                   \
        if (decide(call_##name, false, err) == Verdict::pass)                                      \
            return under.name.load(std::memory_order_relaxed) args;                                \
        return failed<result>(err);                                                                \
    }
HOST_SYSCALLS(HOST_SYSCALL_INJECT)
#undef HOST_SYSCALL_INJECT

// The calls whose failure has an effect of its own, or that can move part of
// their bytes, replace the generic injector.
int injectClose(int fd) {
    int err;
    if (decide(call_close, false, err) == Verdict::pass)
        return under.close.load(std::memory_order_relaxed)(fd);
    // The real close still runs, or each injected failure would leak a descriptor. errno is set
    // after it, so the caller sees the injected error whatever this close reports.
    under.close.load(std::memory_order_relaxed)(fd); // the descriptor is gone either way
    return failed<int>(err);
}

int injectClosedir(DIR *dir) {
    int err;
    if (decide(call_closedir, false, err) == Verdict::pass)
        return under.closedir.load(std::memory_order_relaxed)(dir);
    under.closedir.load(std::memory_order_relaxed)(dir); // the stream is gone either way
    return failed<int>(err);
}

void *injectMmap(void *addr, size_t n, int prot, int flags, int fd, off_t at) {
    int err;
    if (decide(call_mmap, false, err) == Verdict::pass)
        return under.mmap.load(std::memory_order_relaxed)(addr, n, prot, flags, fd, at);
    // mmap reports failure as MAP_FAILED, not null, so the null from failed<void *> would pass for
    // a mapping.
    errno = err;
    return MAP_FAILED;
}

// A partial transfer moves the first half of the bytes (a call of one byte
// fails outright).
#define HOST_SYSCALL_TRANSFER(name, buffer, ...)                                                   \
    {                                                                                              \
        int err;                                                                                   \
        const Verdict v = decide(call_##name, n > 1, err);                                         \
        if (v == Verdict::fail)                                                                    \
            return failed<ssize_t>(err);                                                           \
        return under.name.load(std::memory_order_relaxed)(                                         \
            fd, buffer, v == Verdict::partial ? n / 2 : n, ##__VA_ARGS__);                         \
    }
// The macro supplies only the body, so each line ends with the next function's return type.
// Halving rounds down: a 5-byte write moves 2 bytes. One byte is never split, since a read of 0
// bytes would look like end of file.
ssize_t injectRead(int fd, void *buf, size_t n) HOST_SYSCALL_TRANSFER(read, buf) ssize_t
    injectPread(int fd, void *buf, size_t n, off_t at) HOST_SYSCALL_TRANSFER(pread, buf, at) ssize_t
    injectWrite(int fd, const void *buf, size_t n) HOST_SYSCALL_TRANSFER(write, buf) ssize_t
    injectPwrite(int fd, const void *buf, size_t n, off_t at) HOST_SYSCALL_TRANSFER(pwrite, buf, at)
#undef HOST_SYSCALL_TRANSFER

        void armInjectors() {
#define HOST_SYSCALL_ARM(name, result, params, args)                                               \
    table.name.store(inject_##name, std::memory_order_relaxed);
    // Every entry first gets its generic injector; the stores after the list then replace the
    // seven that need their own, so they must stay below it.
    HOST_SYSCALLS(HOST_SYSCALL_ARM)
#undef HOST_SYSCALL_ARM
    table.close.store(injectClose, std::memory_order_relaxed);
    table.closedir.store(injectClosedir, std::memory_order_relaxed);
    table.mmap.store(injectMmap, std::memory_order_relaxed);
    table.read.store(injectRead, std::memory_order_relaxed);
    table.pread.store(injectPread, std::memory_order_relaxed);
    table.write.store(injectWrite, std::memory_order_relaxed);
    table.pwrite.store(injectPwrite, std::memory_order_relaxed);
}

void disarmInjectors() {
#define HOST_SYSCALL_DISARM(name, result, params, args)                                            \
    table.name.store(under.name.load(std::memory_order_relaxed), std::memory_order_relaxed);
    HOST_SYSCALLS(HOST_SYSCALL_DISARM)
#undef HOST_SYSCALL_DISARM
}

// Puts the system's own calls under the table (with the durability switch).
void restoreUnder(bool skipDurability) {
#define HOST_SYSCALL_RESTORE(name, result, params, args)                                           \
    under.name.store(real_##name, std::memory_order_relaxed);
    HOST_SYSCALLS(HOST_SYSCALL_RESTORE)
#undef HOST_SYSCALL_RESTORE
    if (skipDurability) {
        under.fsync.store(noSync, std::memory_order_relaxed);
        under.fdatasync.store(noSync, std::memory_order_relaxed);
    }
}

// callCount is the answer for an unknown name, though in Injector::target it stands for every
// call; callers have to tell the two apart.
unsigned lookup(const char *call) {
    for (unsigned i = 0; i < callCount; ++i)
        if (std::strcmp(names[i], call) == 0)
            return i;
    return callCount;
}

bool matchesAll(const char *call) {
    return call == nullptr || std::strcmp(call, "*") == 0;
}

} // namespace

// The move goes through the table like any other call, so that a fault
// walk in a process without its standard streams meets its failure too.  A
// file the failed call created stays, as a crash right after the open would
// leave it (empty, or a temporary that the next compaction removes).
int aboveStandard(int fd) noexcept {
    const int high = host::sys::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    host::sys::close(fd);
    errno = err;
    return high;
}

DIR *aboveStandard(DIR *dir) noexcept {
    const int high = host::sys::fcntl(dirfd(dir), F_DUPFD_CLOEXEC, 3);
    DIR *moved = high < 0 ? nullptr : host::sys::fdopendir(high);
    const int err = errno;
    if (high >= 0 && !moved)
        host::sys::close(high);
    host::sys::closedir(dir);
    errno = err;
    return moved;
}

void reset() noexcept {
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    in.armed = false;
    in.target = callCount;
    in.countdown = 0;
    in.err = EIO;
    in.flags = 0;
    in.firing = false;
    in.follow = callCount;
    in.injected = 0;
    in.total = 0;
    std::memset(in.uses, 0, sizeof in.uses);
    in.last = callCount;
    // The system's calls go into `under` first, because disarmInjectors copies whatever `under`
    // holds into `table`.
    restoreUnder(in.skipDurability);
    disarmInjectors();
}

} // namespace host::sys

using namespace host::sys;

// Returns the function that was in `under` before, or null for an unknown name. A null replacement
// puts the system's call back. Any other must have the entry's exact signature, since the cast
// from void * cannot check it.
extern "C" void *HostTestReplaceSyscall(const char *call, void *replacement) {
    if (!call)
        return nullptr;
    const unsigned c = lookup(call);
    if (c == callCount)
        return nullptr;
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    void *before = nullptr;
    // One case per call is generated because each entry has its own function type. While a fault
    // is armed `table` keeps its injector, which reaches the new function through `under`.
    switch (c) {
#define HOST_SYSCALL_REPLACE(name, result, params, args)                                           \
    case call_##name: {                                                                            \
        using Fn = result(*) params;                                                               \
        before = reinterpret_cast<void *>(under.name.load(std::memory_order_relaxed));             \
        under.name.store(replacement ? reinterpret_cast<Fn>(replacement) : real_##name,            \
                         std::memory_order_relaxed);                                               \
        if (!in.armed)                                                                             \
            table.name.store(under.name.load(std::memory_order_relaxed),                           \
                             std::memory_order_relaxed);                                           \
        break;                                                                                     \
    }
        HOST_SYSCALLS(HOST_SYSCALL_REPLACE)
#undef HOST_SYSCALL_REPLACE
    default:
        break;
    }
    return before;
}

extern "C" void HostTestFailSyscall(const char *call, uint32_t nth, int err, uint32_t flags) {
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    in.target = matchesAll(call) ? unsigned(callCount) : lookup(call);
    // As a target, the callCount that lookup gives for an unknown name would match every call; a
    // countdown of 0 keeps it from injecting.
    if (!matchesAll(call) && in.target == callCount)
        nth = 0; // no such call: count, inject nothing
    // Arming again starts a new countdown but keeps the counts of calls and injected failures,
    // which only reset clears.
    in.countdown = nth;
    in.err = err ? err : EIO;
    in.flags = flags;
    in.firing = false;
    in.follow = callCount;
    if (!in.armed) {
        in.armed = true;
        armInjectors();
    }
}

extern "C" uint32_t HostTestSyscallInjected(void) {
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    return in.injected;
}

extern "C" uint32_t HostTestSyscalls(const char *call) {
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    if (matchesAll(call))
        return in.total;
    const unsigned c = lookup(call);
    return c == callCount ? 0 : in.uses[c];
}

extern "C" void HostTestLastSyscall(char *buffer, uint32_t length) {
    if (!buffer || length == 0)
        return;
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    const char *name = in.last == callCount ? "" : names[in.last];
    const size_t size = std::strlen(name);
    // Leaves room for the terminator: "fsync" in a buffer of 5 is cut to "fsyn".
    const size_t n = size < length ? size : length - 1;
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
}

extern "C" void HostTestSkipDurability(int skip) {
    Injector &in = injector();
    std::lock_guard<std::mutex> g(in.lock);
    in.skipDurability = skip != 0;
    under.fsync.store(in.skipDurability ? noSync : real_fsync, std::memory_order_relaxed);
    under.fdatasync.store(in.skipDurability ? noSync : real_fdatasync, std::memory_order_relaxed);
    // While a fault is armed the injectors stay in `table`, so a skipped fsync can still be made
    // to fail.
    if (!in.armed) {
        table.fsync.store(under.fsync.load(std::memory_order_relaxed), std::memory_order_relaxed);
        table.fdatasync.store(under.fdatasync.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
    }
}
