// SPDX-License-Identifier: MIT
// Joining and leaving the shared-memory arena, and the registry's lifetime.
//
// The arena file is created with O_CREAT|O_EXCL, so exactly one process
// initialises it; it holds the init lock byte while it does and writes the
// "initialised" word last, and every other process waits for that word.
// The last participant to leave marks the registry closed and unlinks the
// file under the mutex, so a process that opened the file just before sees
// the mark and starts again with a fresh file.  Dead participants are found
// by their lock byte, not by their pid, since pids are reused.
#include "arena.h"

#include "host_internal.h"
#include "sys/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace host::shm {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define VORNHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNHOST_ASAN 1
#endif
#endif

// The window lies below 4 GiB, clear of the range MAP_32BIT hands out
// (1 GiB to 2 GiB on x86-64) and so of every private object.  Under
// AddressSanitizer 2 GiB and up is the shadow's, so the window moves below
// the MAP_32BIT range there.
#ifdef VORNHOST_ASAN
constexpr uint64_t kDefaultWindow = 0x20000000;
#else
constexpr uint64_t kDefaultWindow = 0x90000000;
#endif
constexpr uint64_t kDefaultWindowSize = 0x10000000; // 256 MiB

std::mutex processLock;

struct Settings {
    std::string path;    // the arena file, once placed
    std::string base;    // the name's directory and the name itself
    bool shared = false; // base is in /dev/shm, where every user may create names
    uint64_t window = kDefaultWindow;
    uint64_t size = kDefaultWindowSize;
};

// A directory where only this user can create names: its own, mode 0700,
// and not reached through a symbolic link.
bool privateDirectory(const char *dir) {
    struct stat st {};
    return dir && dir[0] == '/' && host::sys::lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

// A file this user's arena may be: a regular file of this user that nobody
// else may open.
bool arenaCandidate(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Places the arena's file.  In the user's runtime directory the name is
// used as it is.  In /dev/shm another user may have created it first, so the
// arena may be any of the names NAME, NAME.1, NAME.2, ...: the lowest that is
// this user's arena is the one, and only when none is, the lowest that is
// free.  Every name of the range is looked at, in one listing of the
// directory, so that names another user frees before the arena (all of
// them, or any run of them) never make a process miss the arena and create
// a second one in a freed name.  Another user can make the listing longer
// by the names it creates, never make it fail.
constexpr unsigned kMaxNames = 1u << 20; // far more files than another user can make

// The index of `entry` in the range of names of `name`, or kMaxNames when
// it is none of them: "NAME" is 0, "NAME.<n>" (n as std::to_string writes
// it) is n.
unsigned rangeIndex(const std::string &name, const char *entry) {
    const size_t n = name.size();
    if (std::strncmp(entry, name.c_str(), n) != 0)
        return kMaxNames;
    if (entry[n] == 0)
        return 0;
    if (entry[n] != '.' || entry[n + 1] < '1' || entry[n + 1] > '9')
        return kMaxNames;
    unsigned index = 0;
    for (const char *p = entry + n + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || (index = index * 10 + unsigned(*p - '0')) >= kMaxNames)
            return kMaxNames;
    }
    return index;
}

void placeArena(Settings &s) {
    s.path.clear();
    if (!s.shared) {
        s.path = s.base;
        return;
    }
    const size_t slash = s.base.rfind('/');
    const std::string dir = s.base.substr(0, slash), name = s.base.substr(slash + 1);
    DIR *d = host::sys::opendir(dir.c_str());
    if (!d)
        return; // no place: the caller fails
    std::vector<unsigned> taken;
    unsigned arena = kMaxNames;
    while (dirent *e = host::sys::readdir(d)) {
        const unsigned index = rangeIndex(name, e->d_name);
        if (index == kMaxNames)
            continue;
        taken.push_back(index);
        struct stat st {};
        if (index < arena &&
            host::sys::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            arenaCandidate(st))
            arena = index;
    }
    host::sys::closedir(d);
    unsigned pick = arena;
    if (pick == kMaxNames) {
        std::sort(taken.begin(), taken.end());
        pick = 0;
        for (const unsigned t : taken)
            if (t == pick)
                ++pick;
            else if (t > pick)
                break;
        if (pick >= kMaxNames)
            return;
    }
    s.path = pick == 0 ? s.base : s.base + "." + std::to_string(pick);
}

bool parseNumber(const char *text, uint64_t &out) {
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || *end)
        return false;
    out = v;
    return true;
}

bool readSettings(Settings &s) {
    std::string name;
    if (const char *v = std::getenv("VORNHOST_SHM_NAME"); v && *v)
        name = v;
    else
        name = "vornhost-" + std::to_string(geteuid());
    if (name.size() > 200 || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    s.shared = !privateDirectory(runtime);
    s.base = (s.shared ? std::string("/dev/shm") : std::string(runtime)) + "/" + name;
    if (const char *v = std::getenv("VORNHOST_SHM_WINDOW"); v && !parseNumber(v, s.window))
        return false;
    if (const char *v = std::getenv("VORNHOST_SHM_SIZE"); v && !parseNumber(v, s.size))
        return false;
    return s.window % kPageSize == 0 && s.size % kPageSize == 0 && s.size > 0 &&
           s.size <= kMaxWindowSize && s.window >= 0x10000 && s.window + s.size <= 0x100000000ull;
}

bool lockByte(int fd, off_t byte, short type, int cmd) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return host::sys::fcntl(fd, cmd, &fl) == 0;
}

bool byteLocked(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (host::sys::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return true; // cannot tell: take it as alive
    return fl.l_type != F_UNLCK;
}

constexpr size_t registryLength() {
    return (sizeof(Registry) + kPageSize - 1) / kPageSize * kPageSize;
}

// Creates and initialises a new arena file; -1 when the name exists.
int createArena(const Settings &s, uint32_t &rc) {
    int fd =
        host::sys::open(s.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        rc = errno == EEXIST ? 0 : uint32_t(ERROR_SHARED_WINDOW);
        return -1;
    }
    // Held until the registry is initialised; whoever takes it first owns
    // the file's start.  An opener that found the file new and this lock
    // free may have taken it (it takes such a file for one whose creator
    // died): the file is then left to it, and the caller starts again.
    if (!lockByte(fd, kInitLockByte, F_WRLCK, F_OFD_SETLK)) {
        host::sys::close(fd);
        rc = 0;
        return -1;
    }
    const size_t regLen = registryLength();
    void *p = MAP_FAILED;
    if (host::sys::ftruncate(fd, off_t(regLen + s.size)) == 0)
        p = host::sys::mmap(nullptr, regLen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        host::sys::unlink(s.path.c_str());
        host::sys::close(fd);
        rc = ERROR_SHARED_WINDOW;
        return -1;
    }
    auto *r = static_cast<Registry *>(p);
    r->magic = kMagic;
    r->version = kVersion;
    r->windowBase = s.window;
    r->windowSize = s.size;
    r->dataOffset = regLen;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&r->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    r->initialised.store(1, std::memory_order_release);
    munmap(p, regLen);
    lockByte(fd, kInitLockByte, F_UNLCK, F_OFD_SETLK);
    return fd;
}

// Whether the arena file open on `fd` has an initialised registry.
bool initialisedFile(int fd, size_t regLen) {
    struct stat st {};
    if (host::sys::fstat(fd, &st) != 0 || size_t(st.st_size) < regLen)
        return false;
    void *p = host::sys::mmap(nullptr, regLen, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return false;
    const bool done = static_cast<Registry *>(p)->initialised.load(std::memory_order_acquire);
    munmap(p, regLen);
    return done;
}

// Opens an existing arena and waits until its creator has initialised it.
// -1 with rc 0 asks the caller to start again (the file went or was stale).
int openArena(const Settings &s, uint32_t &rc, Registry *&reg) {
    rc = 0;
    int fd = host::sys::open(s.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // In /dev/shm a name another user took meanwhile (a link, a file we
        // may not open) is placed again.
        const bool taken = s.shared && (errno == ELOOP || errno == EACCES || errno == EISDIR);
        if (errno != ENOENT && !taken)
            rc = ERROR_SHARED_WINDOW;
        return -1;
    }
    struct stat st {};
    if (host::sys::fstat(fd, &st) != 0 || !arenaCandidate(st)) {
        host::sys::close(fd);
        // In /dev/shm another user took the name after it was placed: place
        // it again.
        rc = s.shared ? 0 : uint32_t(ERROR_ACCESS_DENIED);
        return -1;
    }
    const size_t regLen = registryLength();
    // The creator holds the init lock from before it gives the file its
    // size until the registry is initialised, so an uninitialised file is
    // waited for on that lock, in the kernel.  Found free with the registry
    // still uninitialised, the creator either died or has not taken it yet
    // (between its open and its lock); the init lock taken exclusively
    // decides between them: held by this process, the file is removed
    // (a creator that comes to its lock after this finds it taken and
    // starts again), and the caller starts again too.
    for (;;) {
        if (host::sys::fstat(fd, &st) == 0 && size_t(st.st_size) >= regLen) {
            void *p = host::sys::mmap(nullptr, regLen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                host::sys::close(fd);
                rc = ERROR_SHARED_WINDOW;
                return -1;
            }
            auto *r = static_cast<Registry *>(p);
            if (r->initialised.load(std::memory_order_acquire)) {
                if (r->magic != kMagic || r->version != kVersion ||
                    size_t(st.st_size) < r->dataOffset + r->windowSize) {
                    munmap(p, regLen);
                    host::sys::close(fd);
                    rc = ERROR_SHARED_WINDOW;
                    return -1;
                }
                reg = r;
                return fd;
            }
            munmap(p, regLen);
        }
        if (lockByte(fd, kInitLockByte, F_WRLCK, F_OFD_SETLK)) {
            // Nobody is initialising it: finished since the look above, or
            // abandoned.
            if (initialisedFile(fd, regLen)) {
                lockByte(fd, kInitLockByte, F_UNLCK, F_OFD_SETLK);
                continue;
            }
            struct stat now {};
            if (host::sys::stat(s.path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
                now.st_dev == st.st_dev)
                host::sys::unlink(s.path.c_str());
            host::sys::close(fd); // with the init lock
            return -1;
        }
        if (!lockByte(fd, kInitLockByte, F_RDLCK, F_OFD_SETLKW) && errno != EINTR) {
            host::sys::close(fd);
            rc = ERROR_SHARED_WINDOW;
            return -1;
        }
        lockByte(fd, kInitLockByte, F_UNLCK, F_OFD_SETLK); // its creator is done: look again
    }
}

void resetLocal(Local &l) {
    l.slot.store(-1);
    l.reg.store(nullptr);
    l.window.store(0);
    l.windowSize.store(0);
    for (auto &c : l.counted) {
        if (c.exchange(0))
            host::countBack(HOST_KIND_SHARED);
    }
}

void dropMappings(Local &l, Registry *r, uintptr_t window, uint64_t size) {
    if (window)
        munmap(reinterpret_cast<void *>(window), size);
    if (r)
        munmap(r, l.registryLength);
    if (l.fd >= 0)
        host::sys::close(l.fd);
    l.fd = -1;
}

// Under the mutex: when no process but a leaving one is left, marks the
// registry closed and removes the file (if it is still ours).
void closeIfDeserted(Local &l, Registry *r) {
    prune(r);
    for (auto &p : r->participants)
        if (p.active.load())
            return;
    r->closed.store(1);
    struct stat mine {
    }, now{};
    if (host::sys::fstat(l.fd, &mine) == 0 && host::sys::stat(l.path.c_str(), &now) == 0 &&
        mine.st_ino == now.st_ino && mine.st_dev == now.st_dev)
        host::sys::unlink(l.path.c_str());
}

// Leaves the arena: gives up every holding of this process, frees its slot
// and, when no other process is left, removes the file.  With `onlyIfIdle`
// it leaves only when the process holds nothing, judged under the same lock
// as the leaving itself: an object another process gives in between is then
// either refused (the slot is gone) or kept, never accepted and dropped.
void leave(Local &l, bool onlyIfIdle) {
    Registry *r = l.reg.load();
    if (!r)
        return;
    const int slot = l.slot.load();
    const uintptr_t window = l.window.load();
    const uint64_t size = l.windowSize.load();
    if (onlyIfIdle && slot < 0)
        return;
    if (lockRegistry(r)) {
        if (onlyIfIdle) {
            for (auto &o : r->objects) {
                if (o.state.load() == 1 && holds(o, uint32_t(slot))) {
                    unlockRegistry(r);
                    return;
                }
            }
        }
        if (slot >= 0) {
            for (uint32_t i = 0; i < kMaxObjects; ++i) {
                ObjectRecord &o = r->objects[i];
                if (o.state.load() != 1 || !holds(o, uint32_t(slot)))
                    continue;
                o.holders[slot / 64].fetch_and(~(uint64_t(1) << (slot % 64)));
                if (!anyHolder(o))
                    freeRecord(r, i);
            }
            r->participants[slot].active.store(0);
            r->participants[slot].pid.store(0);
        }
        closeIfDeserted(l, r);
        unlockRegistry(r);
    } else if (onlyIfIdle) {
        return;
    }
    resetLocal(l);
    dropMappings(l, r, window, size);
}

// A forked child is not a participant: it drops what it inherited without
// touching the registry, and joins afresh at its next shared-memory call.
void afterForkInChild() {
    Local &l = local();
    Registry *r = l.reg.load();
    const uintptr_t window = l.window.load();
    const uint64_t size = l.windowSize.load();
    resetLocal(l);
    dropMappings(l, r, window, size);
    new (&processLock) std::mutex;
}

void beforeFork() {
    processLock.lock();
}
void afterForkInParent() {
    processLock.unlock();
}

struct AtExit {
    AtExit() { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }
    ~AtExit() {
        // A thread still inside a host call keeps its lock; the process's
        // death frees its lock byte, and the next process prunes it.
        if (!processLock.try_lock())
            return;
        leave(local(), false);
        processLock.unlock();
    }
} atExit;

} // namespace

Local &local() {
    static Local *l = new Local; // never destroyed: read by the fault handler
    return *l;
}

void lockProcess() {
    processLock.lock();
}
void unlockProcess() {
    processLock.unlock();
}

bool slotAlive(uint32_t slot) {
    Local &l = local();
    if (int(slot) == l.slot.load())
        return true;
    return byteLocked(l.fd, kLockBase + off_t(slot));
}

void freeRecord(Registry *r, uint32_t index) {
    ObjectRecord &o = r->objects[index];
    const uint32_t first = o.firstPage.load();
    const uint32_t pages = o.pages.load();
    o.state.store(0, std::memory_order_release);
    for (uint32_t p = first; p < first + pages && p < kMaxPages; ++p)
        r->pageMap[p / 64] &= ~(uint64_t(1) << (p % 64));
    // The pages go back to the system; the next object there reads zeros.
    host::sys::fallocate(local().fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                         off_t(r->dataOffset + uint64_t(first) * kPageSize),
                         off_t(uint64_t(pages) * kPageSize));
}

void prune(Registry *r) {
    const int mine = local().slot.load();
    for (uint32_t s = 0; s < kMaxParticipants; ++s) {
        if (int(s) == mine || !r->participants[s].active.load() || slotAlive(s))
            continue;
        for (uint32_t i = 0; i < kMaxObjects; ++i) {
            ObjectRecord &o = r->objects[i];
            if (o.state.load() != 1 || !holds(o, s))
                continue;
            o.holders[s / 64].fetch_and(~(uint64_t(1) << (s % 64)));
            if (!anyHolder(o))
                freeRecord(r, i);
        }
        r->participants[s].pid.store(0);
        r->participants[s].active.store(0);
    }
}

namespace {

// After a participant died holding the mutex: the page map is rebuilt from
// the live records (a record becomes live only after its pages are marked,
// and stops being live before they are cleared), free pages are punched out
// in case the dead process did not get that far, and dead slots are pruned.
void repair(Registry *r) {
    for (auto &w : r->pageMap)
        w = 0;
    const uint32_t windowPages = uint32_t(r->windowSize / kPageSize);
    for (auto &o : r->objects) {
        if (o.state.load() != 1)
            continue;
        const uint32_t first = o.firstPage.load(), pages = o.pages.load();
        if (!anyHolder(o) || first + pages > windowPages || first + pages < first) {
            o.state.store(0);
            continue;
        }
        for (uint32_t p = first; p < first + pages; ++p)
            r->pageMap[p / 64] |= uint64_t(1) << (p % 64);
    }
    for (uint32_t p = 0; p < windowPages;) {
        if (r->pageMap[p / 64] & (uint64_t(1) << (p % 64))) {
            ++p;
            continue;
        }
        uint32_t end = p;
        while (end < windowPages && !(r->pageMap[end / 64] & (uint64_t(1) << (end % 64))))
            ++end;
        host::sys::fallocate(local().fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                             off_t(r->dataOffset + uint64_t(p) * kPageSize),
                             off_t(uint64_t(end - p) * kPageSize));
        p = end;
    }
    prune(r);
}

} // namespace

bool lockRegistry(Registry *r) {
    int rc = pthread_mutex_lock(&r->mutex);
    if (rc == EOWNERDEAD) {
        repair(r);
        pthread_mutex_consistent(&r->mutex);
        return true;
    }
    return rc == 0;
}

void unlockRegistry(Registry *r) {
    pthread_mutex_unlock(&r->mutex);
}

uint32_t join() {
    Local &l = local();
    if (l.reg.load())
        return NO_ERROR;
    Settings s;
    if (!readSettings(s))
        return ERROR_SHARED_WINDOW;
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint32_t rc = 0;
        Registry *r = nullptr;
        placeArena(s);
        if (s.path.empty())
            return ERROR_SHARED_WINDOW;
        int fd = createArena(s, rc);
        if (fd < 0 && rc)
            return rc;
        if (fd >= 0) {
            host::sys::close(fd);
        }
        fd = openArena(s, rc, r);
        if (fd < 0) {
            if (rc)
                return rc;
            continue;
        }
        // The window is the arena's, whatever this process's settings say,
        // so that every participant sees objects at the same addresses.
        void *want = reinterpret_cast<void *>(uintptr_t(r->windowBase));
        void *w = host::sys::mmap(want, r->windowSize, PROT_NONE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                                  fd, off_t(r->dataOffset));
        l.fd = fd;
        l.registryLength = registryLength();
        l.path = s.path;
        if (w != want) {
            if (w != MAP_FAILED)
                munmap(w, r->windowSize); // an old kernel took the address as a hint
            // Leave no file behind that nobody uses.
            if (lockRegistry(r)) {
                closeIfDeserted(l, r);
                unlockRegistry(r);
            }
            dropMappings(l, r, 0, 0);
            return ERROR_SHARED_WINDOW;
        }
        if (!lockRegistry(r)) {
            dropMappings(l, r, uintptr_t(want), r->windowSize);
            return ERROR_SHARED_WINDOW;
        }
        if (r->closed.load()) {
            // The last participant left between our open and our lock, or
            // died between marking the registry closed and removing the
            // file.  Finish the removal for it (while the name is still this
            // file), or the name would stay blocked by a closed arena.
            struct stat mine {
            }, now{};
            if (host::sys::fstat(fd, &mine) == 0 && host::sys::stat(s.path.c_str(), &now) == 0 &&
                mine.st_ino == now.st_ino && mine.st_dev == now.st_dev)
                host::sys::unlink(s.path.c_str());
            unlockRegistry(r);
            dropMappings(l, r, uintptr_t(want), r->windowSize);
            continue;
        }
        prune(r);
        int slot = -1;
        for (uint32_t i = 0; i < kMaxParticipants && slot < 0; ++i) {
            if (r->participants[i].active.load())
                continue;
            if (lockByte(fd, kLockBase + off_t(i), F_WRLCK, F_OFD_SETLK))
                slot = int(i);
        }
        if (slot < 0) {
            unlockRegistry(r);
            dropMappings(l, r, uintptr_t(want), r->windowSize);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        r->participants[slot].pid.store(uint32_t(getpid()));
        r->participants[slot].active.store(1);
        unlockRegistry(r);

        // Execute access where the mount allows it; read and write are what
        // matter.
        int prot = PROT_READ | PROT_WRITE | PROT_EXEC;
        if (mprotect(want, kPageSize, prot) != 0)
            prot = PROT_READ | PROT_WRITE;
        mprotect(want, kPageSize, PROT_NONE);
        l.prot.store(prot);
        l.window.store(uintptr_t(want));
        l.windowSize.store(r->windowSize);
        l.slot.store(slot);
        installFaultHandler();
        l.reg.store(r, std::memory_order_release);
        return NO_ERROR;
    }
    return ERROR_SHARED_WINDOW;
}

void leaveIfIdle() {
    leave(local(), true);
}

} // namespace host::shm
