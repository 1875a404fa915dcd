// SPDX-License-Identifier: MIT
// The file layer of a profile: opening, the lock protocol, appending and
// compaction.
//
// Protocol (docs/profile-format.md gives it in full).  Every look at the file
// happens under an open-file-description lock on the whole file: shared to
// read what others appended, exclusive to append -- except the records below
// the end word, which never change, and which a process waiting for the
// lock replays meanwhile.  An append is one pwrite of
// one whole record at the end of the last good record, so a torn record left
// by a crash is cut off by the next append.  Only close and compaction fsync.
//
// The header's two words, read through a shared mapping of the file's first
// page, tell every process without a system call whether anything changed:
// a writer sets `pending` to where its record will end, appends, then
// advances `end`.  A query whose handle saw `end` at its value answers from
// memory; a writer that finds both words where its handle left them knows the
// file's size without asking and appends at once.  Anything else -- the word
// moved, or `pending` ahead of `end` because a writer died between the two --
// sends the process the long way: the file's size (the truth under the
// lock), the path's identity, a replay.
#include "store.h"
#include <bit>

#include "format.h"
#include "host_internal.h"
#include "lock_wait.h"
#include "log.h"
#include "sys/syscalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::profile {

// The profile's locks cover [0, 2^62): far more than a profile can hold, and
// short of the bytes near 2^63 where host file handles keep their sharing
// markers (file_share.cpp).  A lock to the end of the file would cover those,
// so that a profile call would wait for as long as any DosOpen handle of the
// file stays open, and a DosOpen during a profile call would fail with 32.
constexpr off_t kLockSpan = off_t(1) << 62;

// A lock that another process holds is asked for again a while before the
// call that waits for it: holders keep it for a few microseconds, and a
// process put to sleep and woken by the unlock loses more than that to the
// wake-up (more still when its processor had gone idle), which writers that
// take turns would pay on every write.  The common case, a free lock, is
// still one call.  `whileWaiting` runs between the tries.
constexpr int kLockTries = 64;

namespace {

// The profile's lock of `type`, as fcntl takes it.
struct flock profileLock(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // A release covers the whole file (l_len 0): this description holds no
    // lock but the profile's, and the kernel releases a lock that reaches
    // the end without making room first for the pieces that a release of
    // part of one would leave.
    fl.l_len = type == F_UNLCK ? 0 : kLockSpan;
    return fl;
}

// One try at the profile's lock: 0, or the errno (EAGAIN or EACCES where
// another description holds it).
int tryLockFile(int fd, short type) {
    struct flock fl = profileLock(type);
    return host::sys::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

} // namespace

int lockFile(int fd, short type, void (*whileWaiting)(void *), void *arg) {
    struct flock fl = profileLock(type);
    if (type != F_UNLCK)
        for (int attempt = 0; attempt < kLockTries; ++attempt) {
            if (host::sys::fcntl(fd, F_OFD_SETLK, &fl) == 0)
                return 0;
            if (errno != EAGAIN && errno != EACCES && errno != EINTR)
                return errno;
            if (whileWaiting)
                whileWaiting(arg);
            sched_yield();
        }
    if (type != F_UNLCK)
        return waitForLock(fd, fl); // bounded as the thread asked (HostSetProfileWait)
    while (host::sys::fcntl(fd, F_OFD_SETLK, &fl) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

namespace {

constexpr off_t kPublishByte = kLockSpan;

// Takes or releases the publish lock (store.h) alone, leaving the profile's
// lock as it is; waits for a conflicting holder with `wait`.  0 or the errno.
int lockPublish(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kPublishByte;
    fl.l_len = 1;
    // A free lock is one call; only a held one is waited for (and a bound
    // of 0 gives up only then).
    while (host::sys::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR)
            continue;
        if (wait && type != F_UNLCK && (errno == EAGAIN || errno == EACCES))
            return waitForLock(fd, fl);
        return errno;
    }
    return 0;
}

} // namespace

namespace {

constexpr uint64_t kCompactMinimum = 64 * 1024; // smaller files are not worth rewriting
constexpr size_t kCompactChunk = 1024 * 1024;

void unlock(int fd) {
    if (fd >= 0)
        lockFile(fd, F_UNLCK);
}

// Releases the lock on whatever file the store holds when the scope ends (the
// store may have moved to a new file in between), unless a batch holds it.
struct UnlockAtEnd {
    Store &st;
    ~UnlockAtEnd() {
        if (!st.batch) {
            unlock(st.fd);
            st.wordsUnseen = false;
        }
    }
};

// Writes all of [data, data + length) at `offset`.  A write past the
// process's file-size limit must fail and not raise SIGXFSZ.  The kernel
// raises it only for a write that starts at or past the limit; one that
// starts below it is cut short.  So `limit` (the last reading of the limit)
// refuses what it already forbids, a short write makes the limit be read
// again before another byte is tried, and a write that starts past a limit
// lowered since the last reading is avoided by appends starting one byte
// early (appendRecord).
uint32_t writeAt(int fd, const void *data, size_t length, uint64_t offset, uint64_t &limit) {
    if (offset + length > limit && offset + length > (limit = host::fileSizeLimit()))
        return uint32_t(host::fromErrno(EFBIG));
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = host::sys::pwrite(fd, p + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return host::fromErrno(errno);
        if (n == 0)
            return uint32_t(ERROR_WRITE_FAULT);
        done += size_t(n);
        if (done < length && offset + done >= (limit = host::fileSizeLimit()))
            return uint32_t(host::fromErrno(EFBIG));
    }
    return NO_ERROR;
}

uint32_t writeAt(int fd, const void *data, size_t length, uint64_t offset) {
    uint64_t limit = host::fileSizeLimit();
    return writeAt(fd, data, length, offset, limit);
}

// The header words, little-endian on disk, read and written whole as atomics
// through the mapping.  A load may go through the view's first page, which is
// read-only: an aligned 64-bit atomic load is a plain load on the machines
// this builds for, and never writes.
uint64_t loadWord(const Store &st, uint32_t at) {
    uint64_t v = __atomic_load_n(reinterpret_cast<const uint64_t *>(st.map + at), __ATOMIC_ACQUIRE);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

void storeWord(Store &st, uint32_t at, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t *>(st.map + at))
        .store(v, std::memory_order_release);
}

// Not through the system-call table: unmapping cannot fail for a mapping
// this store made, and a mapping left behind would keep the file's open
// description, and any lock on it, alive after the close.  The view's first
// page, read in place of a mapping of its own (mapLength 0), is the view's.
void unmapHeader(Store &st) {
    if (st.map && st.mapLength) {
        unregisterMapping(st.map);
        ::munmap(st.map, st.mapLength);
    }
    st.map = nullptr;
    st.mapLength = 0;
}

constexpr size_t kViewLength = size_t(kMaxFileSize);
constexpr off_t kPopulateBeyond = 64 * 1024; // see attach

// The length of a view of a file of `end` bytes: room for it to double (at
// least 64 KiB), up to all a profile may hold.  What mapping and unmapping a
// view costs grows with the address space it spans (its page tables are
// walked), which for a small profile's open and close was most of their
// system time; a file that outgrows its view gets a longer one (ensureView).
size_t viewLengthFor(uint64_t end) {
    size_t length = size_t(64) << 10;
    while (length < kViewLength && length < 2 * end)
        length <<= 1;
    return length;
}

// A read-only mapping of the first `length` bytes a profile file can hold,
// or null.  Pages past the end of the file are never touched: the index
// refers only to records below the end of the last good one.  Registered, so
// that a cut of the file by another program faults into work of the host's
// (view_fault.h).
const unsigned char *mapView(int fd, size_t length) {
    void *m = host::sys::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED)
        return nullptr;
    if (!registerMapping(m, length, false)) {
        ::munmap(m, length);
        return nullptr;
    }
    return static_cast<const unsigned char *>(m);
}

// Gives the store a view that covers the file up to `end`.  A file empty at
// its load gets its view when a record first goes into the index from the
// file: a new profile filled by one deferred batch, whose records the index
// holds as copies, never maps one.  A view the file outgrew is kept until
// the close, for the entries that refer into it; the words are read through
// the new one.  Where no mapping can be had, the store keeps what it has.
void ensureView(Store &st, uint64_t end) {
    if (st.fd < 0 || (st.view && st.viewLength >= end))
        return;
    const size_t length = viewLengthFor(end);
    const unsigned char *view = mapView(st.fd, length);
    if (!view)
        return;
    if (st.view) {
        st.retiredViews.push_back({st.view, st.viewLength});
        if (st.map && !st.mapLength)
            st.map = const_cast<unsigned char *>(view);
    }
    st.view = view;
    st.viewLength = length;
}

// The view, where it covers the file up to `end`; else null.
const unsigned char *viewTo(const Store &st, uint64_t end) {
    return st.view && st.viewLength >= end ? st.view : nullptr;
}

// Replays the records from st.validEnd up to `to` into the index, through
// the view (mapped or grown first when there is something to replay; the
// index copies what no view covers), and moves st.validEnd past those that
// decoded: the records replayed before a failure are applied.  The replay's
// answer.
uint32_t replayTo(Store &st, uint64_t to, ReplayInfo &info) {
    if (to > st.validEnd)
        ensureView(st, to);
    uint64_t end = st.validEnd;
    const uint32_t rc = replayLog(st.fd, st.validEnd, to, st.index, end, &info, viewTo(st, to));
    if (st.validEnd == 0 && info.headerSize)
        st.headerSize = info.headerSize; // a header written since the last look
    if (end > st.validEnd)
        st.lastByte = info.lastByte;
    st.validEnd = end;
    return rc;
}

void unmapView(const unsigned char *view, size_t length) {
    if (view) {
        unregisterMapping(view);
        ::munmap(const_cast<unsigned char *>(view), length);
    }
}

void releaseViews(Store &st) {
    unmapView(st.view, st.viewLength);
    st.view = nullptr;
    st.viewLength = 0;
    for (const Store::RetiredView &v : st.retiredViews)
        unmapView(v.begin, v.length);
    st.retiredViews.clear();
}

// Maps the first page of the store's file, which holds a current header:
// shared and writable for a writer, whose appends advance the words.
uint32_t mapHeader(Store &st) {
    unmapHeader(st);
    const size_t length = size_t(sysconf(_SC_PAGESIZE));
    void *m = host::sys::mmap(nullptr, length, PROT_READ | (st.writable ? PROT_WRITE : 0),
                              MAP_SHARED, st.fd, 0);
    if (m == MAP_FAILED)
        return host::fromErrno(errno);
    if (!registerMapping(m, length, st.writable)) {
        ::munmap(m, length);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    st.map = static_cast<unsigned char *>(m);
    st.mapLength = length;
    return NO_ERROR;
}

// Gives the store its header words to read: the view's first page where the
// file has a view (the same page of the page cache as a mapping of its own,
// which costs a mapping, its fault and its removal, where most opens never
// append), else a mapping of the page.  An append asks for the writable
// mapping first (ownWords).
uint32_t seeWords(Store &st) {
    if (!st.view)
        return mapHeader(st);
    unmapHeader(st);
    st.map = const_cast<unsigned char *>(st.view);
    return NO_ERROR;
}

// The writable mapping of the words, before an append stores them.
uint32_t ownWords(Store &st) {
    return st.mapLength ? uint32_t(NO_ERROR) : mapHeader(st);
}

// The bytes just before the end of the last good record, read through the
// view, against a cut of the file by another program under an append.
constexpr size_t kTailCheck = 8;

// Whether the file still holds the bytes before st.validEnd that this handle
// saw (`tail` gets them): no cut met by the call, the byte before the end the
// one it replayed or wrote there.  Without a view (nothing read in place)
// only the first holds.
bool tailStands(const Store &st, unsigned char *tail) {
    std::memset(tail, 0, kTailCheck);
    if (st.view && st.validEnd >= kTailCheck && st.validEnd <= st.viewLength) {
        std::memcpy(tail, st.view + st.validEnd - kTailCheck, kTailCheck);
        if (tail[kTailCheck - 1] != st.lastByte)
            noteCut();
    }
    return !storeMetCut(st);
}

// After the append: the bytes before its first one are still those seen
// before it.  A cut that came between left zeros there, which the append
// kept in the file; with all of them zero before, nothing can be told.
bool tailStillStands(const Store &st, const unsigned char *before) {
    if (!st.view || st.validEnd < kTailCheck || st.validEnd > st.viewLength)
        return !storeMetCut(st);
    unsigned char after[kTailCheck - 1];
    std::memcpy(after, st.view + st.validEnd - kTailCheck, kTailCheck - 1);
    if (std::memcmp(after, before, kTailCheck - 1) != 0)
        noteCut();
    return !storeMetCut(st);
}

// An append went past a cut: the file is cut again where the zeros before
// the appended record begin, which keeps what the other program left and
// drops the record (every cut of a profile opens as the records before it).
void cutAfterHole(Store &st) {
    uint64_t end = st.validEnd - 1;
    while (end > 0 && st.view[end - 1] == 0)
        --end;
    host::sys::ftruncate(st.fd, off_t(end));
}

// After a failed append of the words with the record: the words say again
// where the file ends, should the write have put them there.
void restoreWords(Store &st, uint64_t at) {
    unsigned char words[kHeaderSize - kEndWord];
    le::store64(words, at);
    le::store64(words + (kPendingWord - kEndWord), at);
    host::sys::pwrite(st.fd, words, sizeof words, off_t(kEndWord));
}

// Appends st.scratch[1..] (st.scratch[0] is room for one byte) at the end of
// the last good record, keeping the header words: `pending` first, so that a
// writer that dies in mid-append leaves a mark; `end` once the record is in
// the file.  The write starts at the byte before the record, rewriting it
// with the value it has, so that it never starts past the end of the file:
// a file-size limit lowered to anywhere from the file's size on cuts it short
// instead of raising SIGXFSZ.
//
// Nothing is appended to a file that another program cut below `at` (the
// call met the cut, or the bytes before `at` are not what this handle saw):
// the write would leave zeros between the cut and the record, which is
// damage.  A cut that comes between that look and the write is found by
// the same bytes afterwards, and what was written past it is cut off again.
//
// The first append after this handle wrote the header, under the same hold
// of the lock (wordsUnseen), writes the words with the record instead, in one
// write from the words on: no other handle has read them (each had no header
// at its last look, and looks again only under the lock), so none can be
// misled by an end word that this write puts ahead of a record it had not
// finished when its writer was killed.  A file cut short by that is shorter
// than its end word, and judged by its bytes alone.
uint32_t appendRecord(Store &st) {
    const uint64_t size = st.scratch.size() - 1;
    const uint64_t at = st.validEnd;
    st.scratch[0] = char(st.lastByte);
    if (st.view)
        ensureView(st, at); // the tail checks read the bytes before `at` through it
    const bool withWords = st.wordsUnseen && at == kHeaderSize && !st.map;
    const bool words = st.headerSize == kHeaderSize && !withWords;
    if (words) {
        if (uint32_t rc = ownWords(st))
            return rc;
        storeWord(st, kPendingWord, at + size);
    }
    unsigned char before[kTailCheck];
    if (!tailStands(st, before)) {
        if (words)
            storeWord(st, kPendingWord, loadWord(st, kEndWord));
        return ERROR_READ_FAULT;
    }
    uint32_t rc;
    if (withWords) {
        std::string out(kHeaderSize - kEndWord, '\0');
        le::store64(reinterpret_cast<unsigned char *>(out.data()), at + size);
        le::store64(reinterpret_cast<unsigned char *>(out.data()) + (kPendingWord - kEndWord),
                    at + size);
        out.append(st.scratch, 1);
        // The bytes before the record are the words this write changes: the
        // check after it expects them as written.
        std::memcpy(before, out.data() + (kHeaderSize - kTailCheck - kEndWord), kTailCheck - 1);
        rc = writeAt(st.fd, out.data(), out.size(), kEndWord, st.sizeLimit);
    } else {
        rc = writeAt(st.fd, st.scratch.data(), size + 1, at - 1, st.sizeLimit);
    }
    if (rc) {
        // Whatever part reached the file is a torn record: cut it now if we
        // can, else the next writer does (`pending` sends it the long way).
        if (host::sys::ftruncate(st.fd, off_t(at)) != 0)
            st.seenSize = ~uint64_t(0);
        else if (words)
            storeWord(st, kPendingWord, loadWord(st, kEndWord));
        else if (withWords)
            restoreWords(st, at);
        return rc;
    }
    if (!tailStillStands(st, before)) {
        cutAfterHole(st);
        return ERROR_READ_FAULT;
    }
    st.validEnd = st.seenSize = at + size;
    st.lastByte = uint8_t(st.scratch.back());
    if (words)
        storeWord(st, kEndWord, st.validEnd);
    if (words || withWords)
        st.seenWord = st.validEnd;
    st.wordsUnseen = false;
    st.unsynced = true;
    return NO_ERROR;
}

std::string baseOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t syncDirectory(const std::string &dir) {
    int dfd = host::sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return host::fromErrno(errno);
    uint32_t rc = host::sys::fsync(dfd) == 0 ? uint32_t(NO_ERROR) : host::fromErrno(errno);
    host::sys::close(dfd);
    return rc;
}

// Opens the file itself: read-write where allowed (creating it when absent and
// `mayCreate`), read-only where only reading is allowed.
// `createFirst`: the path was just seen to name nothing, so creating is tried
// before opening; any failure of that goes the usual way.
//
// Only a regular file is opened: anything else at the path is refused before
// an open could have an effect of its own (a device's, a terminal's), and the
// opens never wait (a FIFO without a writer) nor take a controlling terminal,
// should the path change in between; attach refuses what they opened then.
// A creation never goes through a symbolic link: O_EXCL fails on one, and a
// link to nothing at the path is refused with ERROR_LINK_DANGLING.
// `seen`: the caller's look at the path a moment ago, which found there what
// is no link, and stands for the first turn's own.
uint32_t openFile(const std::string &path, bool wantWrite, bool mayCreate, int &fd, bool &writable,
                  bool &created, bool createFirst = false, const struct stat *seen = nullptr) {
    constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    created = false;
    if (wantWrite && mayCreate && createFirst) {
        fd = host::sys::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
        if (fd >= 0) {
            writable = created = true;
            return NO_ERROR;
        }
    }
    // Each turn of the loop follows another process's creation and removal
    // of the file between two of this one's calls.
    for (;; seen = nullptr) {
        struct stat ps;
        if (seen ? !S_ISREG(seen->st_mode)
                 : host::sys::stat(path.c_str(), &ps) == 0 && !S_ISREG(ps.st_mode))
            return ERROR_ACCESS_DENIED;
        if (wantWrite) {
            fd = host::sys::open(path.c_str(), O_RDWR | kFlags);
            if (fd >= 0) {
                writable = true;
                return NO_ERROR;
            }
            if (errno == ENOENT && mayCreate) {
                fd = host::sys::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
                if (fd >= 0) {
                    writable = created = true;
                    return NO_ERROR;
                }
                if (errno == EEXIST) {
                    // Another process created it first, or a link to nothing
                    // stands at the path.
                    if (host::sys::lstat(path.c_str(), &ps) == 0 && S_ISLNK(ps.st_mode) &&
                        host::sys::stat(path.c_str(), &ps) != 0 && errno == ENOENT)
                        return ERROR_LINK_DANGLING;
                    continue;
                }
                return errno == ENOENT ? uint32_t(ERROR_PATH_NOT_FOUND) : host::fromErrno(errno);
            }
            if (errno != EACCES && errno != EROFS && errno != EPERM)
                return host::fromErrno(errno);
        }
        fd = host::sys::open(path.c_str(), O_RDONLY | kFlags);
        if (fd < 0)
            return host::fromErrno(errno);
        writable = false;
        return NO_ERROR;
    }
}

enum class Identity { kSame, kReplaced, kGone, kError };

Identity identity(int fd, const std::string &path, struct stat &fs) {
    struct stat ps;
    if (host::sys::fstat(fd, &fs) != 0)
        return Identity::kError;
    if (host::sys::stat(path.c_str(), &ps) != 0)
        return errno == ENOENT ? Identity::kGone : Identity::kError;
    return fs.st_ino == ps.st_ino && fs.st_dev == ps.st_dev ? Identity::kSame : Identity::kReplaced;
}

} // namespace

uint32_t plainFile(int fd, const struct stat &fs) {
    if (!S_ISREG(fs.st_mode))
        return ERROR_ACCESS_DENIED;
    if (fs.st_size != 0)
        return NO_ERROR;
    // A size of 0 is an empty profile only if the file holds nothing: a file
    // of procfs reads as 0 bytes and has bytes to give, which no profile has.
    unsigned char byte;
    const ssize_t n = host::sys::pread(fd, &byte, 1, 0);
    if (n < 0)
        return ERROR_READ_FAULT;
    return n == 0 ? uint32_t(NO_ERROR) : uint32_t(ERROR_PROFILE_CORRUPT);
}

Opened lockOpened(int fd, const std::string &path, short type, struct stat &fs, bool keepPublish) {
    // A lock that is free at the first try needs no publish lock: nothing
    // holds the profile's lock, so no compaction is under way, and none can
    // begin before this one is released.  One that is taken is waited for
    // under the publish lock: a compaction under way is waited for there,
    // and none can begin while it is held.
    int e = tryLockFile(fd, type);
    const bool published = e != 0;
    if (published) {
        if (e != EAGAIN && e != EACCES && e != EINTR) {
            errno = e;
            return Opened::kError;
        }
        if ((e = lockPublish(fd, F_RDLCK, true))) {
            errno = e;
            return Opened::kError;
        }
        e = lockFile(fd, type);
    }
    Identity id = Identity::kError;
    if (!e) {
        id = identity(fd, path, fs);
        if (id == Identity::kError)
            e = errno;
    }
    if (published && (id != Identity::kSame || !keepPublish))
        lockPublish(fd, F_UNLCK, false);
    errno = e;
    switch (id) {
    case Identity::kSame:
        return Opened::kLocked;
    case Identity::kReplaced:
    case Identity::kGone:
        return Opened::kReplaced;
    case Identity::kError:
        break;
    }
    return Opened::kError;
}

namespace {

// Where the store's file ends: the end of its last good record (0 while it
// has no header), its size, where its records begin (0: no header yet) and
// the byte before the end.  Set together wherever the store has read or
// written a file whole.
struct FileEnd {
    uint64_t validEnd;
    uint64_t size;
    uint32_t headerSize;
    unsigned char lastByte;
};

// Makes `end` where the store's file ends, with the lock held, and reads the
// header words of a file of the current format (seeWords): its answer, 0 for
// a file without them.
uint32_t settleAt(Store &st, const FileEnd &end) {
    st.validEnd = end.validEnd;
    st.seenSize = end.size;
    st.headerSize = end.headerSize;
    st.lastByte = end.lastByte;
    if (st.headerSize != kHeaderSize)
        return NO_ERROR;
    const uint32_t rc = seeWords(st);
    if (!rc)
        st.seenWord = loadWord(st, kEndWord);
    return rc;
}

// A file the store takes on: open on `fd` with the lock held, of status
// `fs`, ending at `end`.  `view` is its view, into which every entry of the
// index that is read in place now points; null when none is, or, with
// `oldViewsInUse`, when they still point into the views of the file it
// replaces, which then stay mapped until the close.
struct NewFile {
    int fd;
    bool writable;
    const struct stat &fs;
    const unsigned char *view;
    size_t viewLength;
    bool oldViewsInUse;
    FileEnd end;
};

// Puts `f` in place of the store's file (attach, compact), whose lock,
// descriptor and header mapping go: processes waiting for that lock then
// find its inode replaced.  The index is the caller's to have made right
// for `f`.  settleAt's answer.
uint32_t adopt(Store &st, const NewFile &f) {
    if (st.fd >= 0) {
        unlock(st.fd);
        host::sys::close(st.fd);
    }
    unmapHeader(st);
    if (!f.oldViewsInUse)
        releaseViews(st);
    else if (st.view)
        st.retiredViews.push_back({st.view, st.viewLength});
    st.view = f.view;
    st.viewLength = f.view ? f.viewLength : 0;
    st.fd = f.fd;
    st.writable = f.writable;
    st.dev = f.fs.st_dev;
    st.ino = f.fs.st_ino;
    st.sawNotice = false;   // a notice is the replaced file's
    st.wordsUnseen = false; // the new file's words are read from the page
    return settleAt(st, f.end);
}

// Lets go of the store's file and all that refers to it: the store holds no
// file afterwards.
void dropFile(Store &st) {
    unlock(st.fd);
    unmapHeader(st);
    indexClear(st.index);
    releaseViews(st);
    host::sys::close(st.fd);
    st.fd = -1;
}

// Whether the words last left this handle settled: its replay reached the
// file's size and the end word it read there, with no compaction's notice
// among the records since, which would call for a look at the path.
bool wordsSettled(const Store &st) {
    return !st.sawNotice && st.validEnd == st.seenSize && st.seenWord == st.validEnd;
}

// Opens the file at the path afresh and loads it whole, then puts it in place
// of what the store held.  Answers with the lock `type` held on the new file
// (shared for a read-only file), or with no file change on failure.
// `seen`: as for openFile.
uint32_t attach(Store &st, bool mayCreate, short type, bool createFirst = false,
                const struct stat *seen = nullptr) {
    for (bool first = true;; first = false) {
        int fd = -1;
        bool writable = false, created = false;
        if (uint32_t rc = openFile(st.path, st.fd < 0 || st.writable, mayCreate, fd, writable,
                                   created, createFirst && first, first ? seen : nullptr))
            return rc;
        struct stat fs;
        // The publish byte stays held with the lock, and goes with it in one
        // release of the whole description: no compaction can begin while
        // this handle holds the lock anyway.
        const Opened opened = lockOpened(fd, st.path, writable ? type : short(F_RDLCK), fs, true);
        if (opened != Opened::kLocked) {
            const int e = errno;
            host::sys::close(fd);
            if (opened == Opened::kError)
                return host::fromErrno(e);
            continue; // replaced between open and lock: the new one is there now
        }
        // A file this open created is a regular one with nothing in it when
        // its size says so: only a file of procfs and the like reads 0 bytes
        // long with bytes to give, and none of those is made by a creation.
        uint32_t rc = created && S_ISREG(fs.st_mode) && fs.st_size == 0 ? uint32_t(NO_ERROR)
                                                                        : plainFile(fd, fs);
        if (rc)
            ; // not a file a profile can be
        else if (uint64_t(fs.st_size) > kMaxFileSize)
            rc = ERROR_PROFILE_LIMIT;
        Index ix;
        uint64_t end = 0;
        ReplayInfo info;
        const size_t viewLength = viewLengthFor(uint64_t(fs.st_size));
        const unsigned char *view = rc || fs.st_size == 0 ? nullptr : mapView(fd, viewLength);
#ifdef MADV_POPULATE_READ
        // One call maps the file's pages, where a fault per few pages would;
        // a file of up to 64 KiB is mapped by the first fault, which maps the
        // pages around it too, for less than the call.
        if (view && fs.st_size > kPopulateBeyond)
            madvise(const_cast<unsigned char *>(view), size_t(fs.st_size), MADV_POPULATE_READ);
#endif

        if (!rc)
            rc = replayLog(fd, 0, uint64_t(fs.st_size), ix, end, &info, view);
        if (rc) {
            unmapView(view, viewLength);
            host::sys::close(fd);
            return rc;
        }
        st.index = std::move(ix);
        st.createdFile = st.createdFile || created;
        const FileEnd at{end, uint64_t(fs.st_size), info.headerSize, info.lastByte};
        if (uint32_t mrc = adopt(st, {fd, writable, fs, view, viewLength, false, at})) {
            dropFile(st);
            return mrc;
        }
        return NO_ERROR;
    }
}

// While waiting for the lock: the records below the end word, which no
// process changes any more (appends go after it, a torn record that is cut
// lies after it, a compaction writes a new file), are replayed without it,
// so that the holder of the lock next has only what was appended meanwhile
// to catch up with.  Only from where the words last left this handle, and
// never past a compaction's notice, which calls for the path to be looked
// at under the lock (the notice is replayed and the next look takes the
// long way).  A record that fails is left for the look under the lock.
void catchUpWaiting(void *arg) {
    Store &st = *static_cast<Store *>(arg);
    if (st.map)
        ensureView(st, st.validEnd);
    if (!st.map || !st.view || !wordsSettled(st))
        return;
    const uint64_t word = loadWord(st, kEndWord);
    if (word <= st.validEnd || word > kMaxFileSize)
        return;
    ReplayInfo info;
    replayTo(st, word, info);
    st.seenSize = st.seenWord = st.validEnd;
    st.sawNotice = info.notices != 0;
}

// attach, after which a store that met its file cut is current again.
uint32_t attachAfresh(Store &st, bool mayCreate, short type) {
    const uint32_t rc = attach(st, mayCreate, type);
    if (rc == NO_ERROR)
        st.stale = false;
    return rc;
}

// Takes the lock on the store's file and brings the index up to date with the
// file at the path.  With the path gone, a reader keeps what it holds and a
// writer creates the file anew.
uint32_t lockCurrent(Store &st, short type, bool mayCreate) {
    st.wordsUnseen = false; // a hold of the lock before this one wrote the header
    if (!st.map && st.headerSize == kHeaderSize)
        if (uint32_t rc = seeWords(st))
            return rc;
    if (int e = lockFile(st.fd, type, catchUpWaiting, &st))
        return host::fromErrno(e);
    struct stat fs;
    uint64_t word = 0;
    if (st.map) {
        // Both words where this handle left them: nothing happened since.
        // Both together and ahead: others appended whole records, which are
        // replayed straight away, up to the word -- unless one is a
        // compaction's notice, which calls for a look at the path.
        word = loadWord(st, kEndWord);
        // A word past the limit is no writer's: the long way judges the file.
        const bool settled =
            word == loadWord(st, kPendingWord) && word <= kMaxFileSize && wordsSettled(st);
        if (settled && word == st.validEnd)
            return NO_ERROR;
        if (settled && word > st.validEnd) {
            ReplayInfo info;
            const uint32_t rc = replayTo(st, word, info);
            st.seenSize = st.validEnd;
            if (rc) {
                unlock(st.fd);
                return rc;
            }
            if (st.validEnd == word && info.notices == 0) {
                st.seenWord = word;
                return NO_ERROR;
            }
        }
    } else if (host::sys::fstat(st.fd, &fs) == 0 && fs.st_nlink > 0 &&
               uint64_t(fs.st_size) == st.seenSize && st.validEnd == st.seenSize) {
        // Without the words the common case costs one fstat: a file that
        // nobody appended to since this handle's last look and that still
        // has a name is still the profile, since a compaction by another
        // process appends its notice before renaming over the file, and a
        // deletion leaves no link.
        return NO_ERROR;
    }
    // The long way: the file's size is the truth, and the path is looked at.
    st.sawNotice = false;
    const Identity id = identity(st.fd, st.path, fs);
    if (id == Identity::kError) {
        const int e = errno;
        unlock(st.fd);
        return host::fromErrno(e);
    }
    if (id != Identity::kSame) {
        unlock(st.fd);
        return attachAfresh(st, mayCreate, type);
    }
    const uint64_t size = uint64_t(fs.st_size);
    if (size > kMaxFileSize) {
        // Grown past what a profile may hold by other means: refused as an
        // open would, and never read past the view that covers the limit.
        unlock(st.fd);
        return ERROR_PROFILE_LIMIT;
    }
    if (size < st.validEnd || st.stale) {
        // Cut below what was replayed: not something the protocol does, so
        // start over from the whole file.
        unlock(st.fd);
        return attachAfresh(st, mayCreate, type);
    }
    ReplayInfo info;
    uint32_t rc = replayTo(st, size, info);
    st.seenSize = size;
    st.seenWord = word;
    // A file without a header at the last look that has one now (another
    // handle's first write gave it): its words are read from now on, so that
    // this handle's queries answer from them (and its appends advance them).
    if (!rc && !st.map && st.headerSize == kHeaderSize && !(rc = seeWords(st)))
        st.seenWord = loadWord(st, kEndWord);
    if (rc)
        unlock(st.fd);
    return rc;
}

// Removes what compactions that were killed left behind.  Called with the
// exclusive lock held, so no compaction of this profile is under way.
void removeStaleTemporaries(const std::string &dir, const std::string &prefix) {
    DIR *d = host::sys::opendir(dir.c_str());
    if (!d)
        return;
    // Exactly the prefix and mkostemp's six characters: a longer name may be
    // the temporary of a profile whose own name starts like this one's.
    while (dirent *e = host::sys::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix)
            host::sys::unlinkat(dirfd(d), e->d_name, 0);
    }
    host::sys::closedir(d);
}

uint32_t flushDeferred(Store &st);

// compact's answer when a process on its way to the lock holds the publish
// lock and `mayPutOff` let the compaction wait; never a caller's answer.
constexpr uint32_t kPutOff = ~uint32_t(0);

// The publish lock of a compaction, held from its start: released on a
// failure, and left to the close of the old file on success.
struct Publishing {
    int fd = -1;
    ~Publishing() {
        if (fd >= 0)
            lockPublish(fd, F_UNLCK, false);
    }
};

// What compaction wrote: where the new file ends and its last byte.  Each
// live entry's record stands in it where the walk of the applications'
// lists in order puts it (adoptCompacted walks them again).
struct Compacted {
    uint64_t end = 0;
    unsigned char last = 0;
};

// Compaction's first step: a header and the live values, written to `tfd`
// (which gets the profile's mode) and fsynced.
uint32_t writeLive(Store &st, int tfd, Compacted &out) {
    struct stat fs;
    if (host::sys::fstat(st.fd, &fs) != 0 || host::sys::fchmod(tfd, fs.st_mode & 07777) != 0)
        return host::fromErrno(errno);
    std::string buf;
    uint64_t offset = 0;
    // The new file's words say where it ends from the start: no process can
    // look at it before it is whole.
    const uint64_t expected = kHeaderSize + st.index.liveBytes;
    unsigned char header[kHeaderSize];
    encodeHeader(header, expected);
    out.last = header[kHeaderSize - 1];
    uint32_t rc = NO_ERROR;
    buf.assign(reinterpret_cast<const char *>(header), kHeaderSize);
    for (const auto &a : st.index.apps) {
        if (!a)
            continue;
        indexForEachKey(st.index, *a, [&](const KeyEntry &e) {
            if (rc)
                return;
            // A record read in place is the one its entry would encode,
            // checksum and all: it is copied, not encoded again.
            if (e.arena)
                encodeRecord(buf, kPutValue, a->name, e.name(), e.value());
            else
                buf.append(reinterpret_cast<const char *>(e.record()),
                           recordSize(e.appLength, e.nameLength, e.valueLength()));
            if (!entryIntact(e)) {
                rc = ERROR_READ_FAULT; // a value cut under the view is not copied
                return;
            }
            out.last = uint8_t(buf.back());
            if (buf.size() >= kCompactChunk) {
                if ((rc = writeAt(tfd, buf.data(), buf.size(), offset)))
                    return;
                offset += buf.size();
                buf.clear();
            }
        });
        if (rc)
            break;
    }
    if (!rc && !buf.empty() && !(rc = writeAt(tfd, buf.data(), buf.size(), offset)))
        offset += buf.size();
    if (!rc && offset != expected) {
        encodeHeader(header, offset);
        rc = writeAt(tfd, header, kHeaderSize, 0);
    }
    if (!rc && host::sys::fsync(tfd) != 0)
        rc = host::fromErrno(errno);
    out.end = offset;
    return rc;
}

// Compaction's second step: the new file `tfd`, written whole, renamed over
// the profile at `temp`'s place, and the directory fsynced.  On failure
// nothing is renamed.
uint32_t publish(Store &st, int tfd, const std::string &temp, const std::string &dir) {
    // Locked before it gets its name, so that others wait until this
    // compaction has finished with it.
    if (lockFile(tfd, F_WRLCK) != 0)
        return ERROR_LOCK_VIOLATION;
    // The notice makes the old file's size change, which is what readers
    // check before every query; having the lock after this compaction, they
    // look at the path and find the new file.  Written before the rename, so
    // that no crash leaves a replaced file without it; a notice in a file
    // that was not replaced after all is ignored.
    st.scratch.assign(1, '\0');
    encodeRecord(st.scratch, kReplaced, {}, {}, {});
    if (uint32_t rc = appendRecord(st))
        return rc;
    if (host::sys::rename(temp.c_str(), st.path.c_str()) != 0)
        return host::fromErrno(errno);
    // The rename is done: from here on the new file is the profile.
    if (uint32_t drc = syncDirectory(dir))
        st.syncError = st.syncError ? st.syncError : drc;
    else
        st.createdFile = false;
    return NO_ERROR;
}

// Compaction's last step: the store moves onto the new file, which the
// rename made the profile, and the index with it; where the new file cannot
// be mapped, the old file's view stays until the close, for the entries
// that refer to it.
void adoptCompacted(Store &st, int tfd, const Compacted &c) {
    struct stat fs;
    if (host::sys::fstat(tfd, &fs) != 0) {
        fs.st_dev = st.dev; // only the identity is taken from it
        fs.st_ino = st.ino;
    }
    const size_t viewLength = viewLengthFor(c.end);
    const unsigned char *view = mapView(tfd, viewLength);
    if (view) {
        // The records stand in the order writeLive wrote them, each where
        // the size field of the one before it ends (read in the new file,
        // which nobody cuts without the call noticing; an entry read in
        // place could no longer tell its size if the old one was cut).
        uint64_t at = kHeaderSize;
        for (const auto &a : st.index.apps)
            for (uint32_t n = a ? a->first : kNoEntry; n != kNoEntry;) {
                KeyEntry &e = st.index.entries[n];
                n = e.next;
                if (!e.bytes)
                    continue; // a hole
                uint64_t size = at + kRecordOverhead <= c.end ? le::load32(view + at) : 0;
                if (size < kRecordOverhead || size > c.end - at)
                    size = recordSize(e.appLength, e.nameLength, e.valueLength());
                e.bytes = reinterpret_cast<const char *>(view) + at + kRecordFixed + e.appLength;
                e.arena = 0;
                at += size;
            }
        st.index.arena = Arena{}; // nothing refers to the copies any more
    }
    st.unsynced = false;
    // A header mapping refused now is asked for again before the next look
    // (lockCurrent); the compaction itself is done.
    adopt(st, {tfd,
               st.writable,
               fs,
               view,
               viewLength,
               view == nullptr,
               {c.end, c.end, kHeaderSize, c.last}});
}

// Writes the live values to a new file beside the profile and renames it over
// the profile.  Called with the exclusive lock held and the index current;
// leaves the store on the new file with the exclusive lock held.  With
// `mayPutOff`, a process waiting for the lock with the publish lock held
// makes it answer kPutOff and do nothing; without, the compaction goes on,
// and that process opens the new file after it.  The publish lock is taken
// here and held across the notice and the rename (store.h).
uint32_t compact(Store &st, bool mayPutOff) {
    // A deferred batch's records go into the file first: the new file is
    // written from the index, and the old one must hold what the index holds
    // should the compaction fail.
    if (uint32_t rc = flushDeferred(st))
        return rc;
    Publishing publishing;
    if (lockPublish(st.fd, F_WRLCK, false) == 0)
        publishing.fd = st.fd;
    else if (mayPutOff)
        return kPutOff;
    const std::string dir = host::unixParent(st.path);
    // Built by appending: g++ 12 warns falsely on "." + std::string here.
    std::string prefix(1, '.');
    prefix += baseOf(st.path);
    prefix += ".compact-";
    removeStaleTemporaries(dir, prefix);
    std::string temp = dir + "/" + prefix + "XXXXXX";
    int tfd = host::sys::mkostemp(temp.data(), O_CLOEXEC);
    if (tfd < 0)
        return host::fromErrno(errno);
    Compacted out;
    uint32_t rc = writeLive(st, tfd, out);
    if (!rc)
        rc = publish(st, tfd, temp, dir);
    if (rc) {
        host::sys::unlink(temp.c_str());
        host::sys::close(tfd);
        return rc;
    }
    publishing.fd = -1; // released with the rest by the unlock of the old file
    adoptCompacted(st, tfd, out);
    return NO_ERROR;
}

uint64_t deadBytes(const Store &st) {
    const uint64_t live = st.index.liveBytes + st.headerSize;
    return st.validEnd > live ? st.validEnd - live : 0;
}

void maybeCompact(Store &st) {
    if (st.validEnd < kCompactMinimum || st.validEnd < st.compactRetryAt ||
        deadBytes(st) <= st.index.liveBytes)
        return;
    // A failed compaction costs nothing but the attempt (the write it follows
    // is stored); it is not tried again until the file has grown by half.
    // One put off for a process that is opening the file is tried again at
    // the next write.
    const uint32_t rc = compact(st, true);
    if (rc == kPutOff)
        return;
    st.compactRetryAt = rc == NO_ERROR ? 0 : st.validEnd + st.validEnd / 2;
}

// Makes the file end at its last good record, with a header.  Not in a file
// the call found cut by another program: its last good record is not known.
uint32_t cutTail(Store &st) {
    // A store whose index is not the file's (a cut met, a replay after a
    // failed deferred append that failed too) cuts nothing: where it thinks
    // the file ends may lie below acknowledged records.
    if (storeMetCut(st) || st.stale)
        return ERROR_READ_FAULT;
    if (st.validEnd < st.seenSize) {
        if (host::sys::ftruncate(st.fd, off_t(st.validEnd)) != 0)
            return host::fromErrno(errno);
        st.seenSize = st.validEnd;
    }
    if (st.validEnd == 0) {
        unsigned char header[kHeaderSize];
        encodeHeader(header, kHeaderSize);
        if (uint32_t rc = writeAt(st.fd, header, kHeaderSize, 0, st.sizeLimit))
            return rc;
        st.unsynced = true;
        // Nobody else reads these words before this hold of the lock ends: the
        // first append writes them with its record (appendRecord), and the
        // page is mapped only when a later one needs it.
        st.validEnd = st.seenSize = st.seenWord = kHeaderSize;
        st.headerSize = kHeaderSize;
        st.lastByte = header[kHeaderSize - 1];
        st.wordsUnseen = true;
    }
    return NO_ERROR;
}

// Whether a write of `kind` would change nothing in the index as it stands:
// a value byte for byte the stored one, a deletion of what is not there.
bool changesNothing(const Store &st, RecordKind kind, std::string_view app, std::string_view key,
                    std::string_view value) {
    switch (kind) {
    case kPutValue: {
        const KeyEntry *e = indexFind(st.index, app, key);
        return e && e->value() == value && entryIntact(*e);
    }
    case kDeleteKey:
        return !indexFind(st.index, app, key);
    default:
        return !indexFindApp(st.index, app);
    }
}

// Appends a deferred batch's waiting records in one write.  Where that fails
// they go one by one, as writes outside a batch would, up to the first that
// fails: a file-size limit or a full disk keeps the records that fit, in
// order, and a failure that does not last costs nothing.  When one fails,
// the index answered for writes that the file never got, so it is built
// again from the file; a file that cannot be read again is loaded afresh at
// the next look.
uint32_t flushDeferred(Store &st) {
    if (st.deferredRecords.size() <= 1)
        return NO_ERROR;
    st.scratch.swap(st.deferredRecords);
    uint32_t rc = appendRecord(st);
    st.scratch.swap(st.deferredRecords);
    if (rc != NO_ERROR) {
        size_t from = 1;
        for (const uint32_t end : st.deferredEnds) {
            st.scratch.assign(1, '\0');
            st.scratch.append(st.deferredRecords, from, end - from);
            from = end;
            if ((rc = appendRecord(st)) != NO_ERROR)
                break;
        }
    }
    st.deferredRecords.assign(1, '\0');
    st.deferredEnds.clear();
    if (rc == NO_ERROR) {
        maybeCompact(st);
        return NO_ERROR;
    }
    const uint64_t fileEnd = st.validEnd;
    indexClear(st.index);
    st.validEnd = 0;
    ReplayInfo info;
    if (replayTo(st, fileEnd, info) != NO_ERROR || st.validEnd != fileEnd) {
        // The index is not the file's: the next look attaches afresh, and
        // nothing is cut or appended by what this index says (cutTail).
        st.stale = true;
        st.seenWord = ~uint64_t(0);
    }
    return rc;
}

} // namespace

uint32_t storeOpen(Store &st, const std::string &path, bool knownMissing, const struct stat *seen) {
    storeBeginCall(st);
    // A profile reached through a symbolic link is kept by its target's
    // path, so that compaction renames over the file and not over the link.
    // Only a link at the last component matters (a rename in the directory
    // reached through linked directories replaces the same entry), so a path
    // whose last component is no link is kept as given, which costs one lstat
    // (none when the caller has just seen nothing there, or what is there).
    st.path = path;
    struct stat ls;
    const bool link =
        !knownMissing && (seen ? S_ISLNK(seen->st_mode)
                               : host::sys::lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode));
    if (link) {
        // A link to nothing is refused: no file is ever created through a
        // link, whose target whoever planted it chose (openFile refuses one
        // planted after this look).
        if (char *real = host::sys::realpath(path.c_str(), nullptr)) {
            st.path = real;
            free(real);
        } else if (errno != ENOENT) {
            return host::fromErrno(errno);
        } else if (host::sys::lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
            return ERROR_LINK_DANGLING;
        } // else the link went away meanwhile: the path itself, as given
    }
    // The file-size limit is read by the first write (writeAt): an open that
    // only reads never needs it.
    st.sizeLimit = 0;
    if (uint32_t rc = attach(st, true, F_WRLCK, knownMissing, link ? nullptr : seen))
        return rc;
    UnlockAtEnd release{st};
    // Opening writes nothing: a new or unfinished file gets its header from
    // the first write that changes something (cutTail), so that opening and
    // querying leave every file as they found it.  A load that met the file
    // cut under it by another program is not the file's: the open fails as
    // a read would.
    if (storeMetCut(st)) {
        dropFile(st);
        return ERROR_READ_FAULT;
    }
    return NO_ERROR;
}

uint32_t storeRefresh(Store &st) {
    if (st.batch)
        return NO_ERROR; // under the batch's lock nobody else writes
    if (st.map) {
        // Nothing changed while the end word is where this handle saw it.
        if (loadWord(st, kEndWord) == st.seenWord)
            return NO_ERROR;
    } else {
        // Without the words the file's size is the whole check: every append,
        // cut and compaction of it changes that size (compaction by its
        // notice record).  lseek is the cheapest call that tells it.
        const off_t size = host::sys::lseek(st.fd, 0, SEEK_END);
        if (size >= 0 && uint64_t(size) == st.seenSize && st.validEnd == st.seenSize)
            return NO_ERROR;
    }
    uint32_t rc = lockCurrent(st, F_RDLCK, false);
    if (rc == ERROR_FILE_NOT_FOUND)
        return NO_ERROR;
    if (rc)
        return rc;
    unlock(st.fd);
    return NO_ERROR;
}

namespace {

// A write's change to the index.  A value is referred to in place at
// `inPlace`, where the record's names and value follow each other, or else
// copied.
void apply(Store &st, RecordKind kind, std::string_view app, std::string_view key,
           std::string_view value, const char *inPlace) {
    switch (kind) {
    case kPutValue:
        if (inPlace)
            indexPut(st.index, {inPlace, app.size()}, {inPlace + app.size(), key.size()},
                     {inPlace + app.size() + key.size(), value.size()}, true);
        else
            indexPut(st.index, app, key, value);
        break;
    case kDeleteKey:
        indexDeleteKey(st.index, app, key);
        break;
    default:
        indexDeleteApp(st.index, app);
        break;
    }
}

// The part of a write made with the exclusive lock held and the index
// current: the record appended and applied.  `changes`: the caller has just
// seen in this index that the write changes something.
uint32_t writeLocked(Store &st, RecordKind kind, std::string_view app, std::string_view key,
                     std::string_view value, bool changes = false) {
    if (!changes && changesNothing(st, kind, app, key, value))
        return NO_ERROR;
    if (uint32_t rc = cutTail(st))
        return rc;
    // The first write into a file of the first version rewrites it in the
    // current one, which has the header words; where that fails (a
    // directory this process may not write, a full disk) the write goes into
    // the old file by the first version's protocol, which every process
    // follows for a file without words.
    // Tried once a handle: a refusal costs its system calls on every write.
    if (st.headerSize == kHeaderSizeV1 && !st.upgradeTried) {
        st.upgradeTried = true;
        compact(st, false);
    }
    if (st.deferred) {
        // Kept for the batch's one append, unless it would take the file past
        // what a write may reach: then what waits goes now, and this write
        // the usual way (which may compact first).
        const size_t waiting = st.deferredRecords.size();
        encodeRecord(st.deferredRecords, kind, app, key, value);
        if (st.validEnd + (st.deferredRecords.size() - 1) <= kMaxWriteEnd) {
            st.deferredEnds.push_back(uint32_t(st.deferredRecords.size()));
            apply(st, kind, app, key, value, nullptr);
            return st.deferredRecords.size() > kDeferredFlush ? flushDeferred(st)
                                                              : uint32_t(NO_ERROR);
        }
        st.deferredRecords.resize(waiting);
        if (uint32_t rc = flushDeferred(st))
            return rc;
    }
    st.scratch.assign(1, '\0'); // room for the byte before the record
    encodeRecord(st.scratch, kind, app, key, value);
    const uint64_t size = st.scratch.size() - 1;
    if (st.validEnd + size > kMaxWriteEnd && deadBytes(st) > 0) {
        compact(st, false);
        st.scratch.assign(1, '\0'); // compaction wrote its notice with it
        encodeRecord(st.scratch, kind, app, key, value);
    }
    if (st.validEnd + size > kMaxWriteEnd)
        return ERROR_PROFILE_LIMIT;
    const uint64_t at = st.validEnd;
    if (uint32_t rc = appendRecord(st))
        return rc;
    // A value just appended is in the mapping: the index refers to it there.
    if (kind == kPutValue)
        ensureView(st, st.validEnd);
    const unsigned char *view = viewTo(st, st.validEnd);
    apply(st, kind, app, key, value,
          view ? reinterpret_cast<const char *>(view) + at + kRecordFixed : nullptr);
    maybeCompact(st);
    return NO_ERROR;
}

// Ends a batch's hold of the lock: the lock goes, and with it what this hold
// alone could rely on (the words it wrote and nobody read).
void releaseBatch(Store &st) {
    st.batch = st.deferred = st.wordsUnseen = false;
    unlock(st.fd);
}

// Releases a batch's lock after a failure, keeping the failure for its end;
// what a deferred batch still holds goes into the file first.
uint32_t endBatchWith(Store &st, uint32_t rc) {
    flushDeferred(st);
    releaseBatch(st);
    st.batchError = rc;
    return rc;
}

} // namespace

uint32_t storeWrite(Store &st, RecordKind kind, std::string_view app, std::string_view key,
                    std::string_view value) {
    if (!st.writable)
        return ERROR_ACCESS_DENIED;
    if (st.batch) {
        // The lock is held and nobody else wrote.  (An append maps the words
        // where a compaction left the new file's header unmapped.)
        const uint32_t rc = writeLocked(st, kind, app, key, value);
        return rc ? endBatchWith(st, rc) : uint32_t(NO_ERROR);
    }
    // A write that would change nothing, on an index that is current, is
    // done: no system call, no record.  (A re-merge of an unchanged table
    // grows no file.)  One that changes something is not looked up again
    // when the lock finds nothing new (the same file, the same end).
    const bool current =
        st.map && loadWord(st, kEndWord) == st.seenWord && st.seenWord == st.validEnd;
    if (current && changesNothing(st, kind, app, key, value))
        return NO_ERROR;
    const int fd = st.fd;
    const uint64_t end = st.validEnd;
    if (uint32_t rc = lockCurrent(st, F_WRLCK, true))
        return rc;
    UnlockAtEnd release{st};
    if (!st.writable)
        return ERROR_ACCESS_DENIED; // reloaded onto a file this process may only read
    return writeLocked(st, kind, app, key, value, current && st.fd == fd && st.validEnd == end);
}

uint32_t storeBeginBatch(Store &st, bool deferred) {
    if (!st.writable)
        return ERROR_ACCESS_DENIED;
    if (st.batch)
        return ERROR_LOCK_VIOLATION; // one batch at a time on a handle
    if (uint32_t rc = lockCurrent(st, F_WRLCK, true))
        return rc;
    uint32_t rc = st.writable ? cutTail(st) : uint32_t(ERROR_ACCESS_DENIED);
    // The words' writable mapping now, so that each write of the batch is
    // its append alone; not for a header that a deferred batch wrote, whose
    // first append writes the words with its records.
    if (!rc && st.headerSize == kHeaderSize && !(deferred && st.wordsUnseen)) {
        rc = ownWords(st);
        st.wordsUnseen = false;
    }
    if (rc) {
        unlock(st.fd);
        return rc;
    }
    st.batch = true;
    st.batchError = NO_ERROR;
    st.deferred = deferred;
    st.deferredRecords.assign(1, '\0');
    st.deferredEnds.clear();
    return NO_ERROR;
}

uint32_t storeEndBatch(Store &st) {
    uint32_t rc = st.batchError;
    st.batchError = NO_ERROR;
    if (st.batch) {
        rc = flushDeferred(st);
        releaseBatch(st);
    } else if (!rc) {
        return ERROR_INVALID_PARAMETER; // no batch was begun
    }
    return rc;
}

uint32_t storeCompact(Store &st) {
    if (!st.writable)
        return ERROR_ACCESS_DENIED;
    // Outside a batch, a process on its way to the lock is let through
    // first, and the publish lock held before the lock is taken again, so
    // that the compaction neither waits for that process (which waits for
    // this one's lock) nor replaces the file under it.  A batch cannot let
    // go of its lock: its compaction goes on, and the process waiting opens
    // the new file after it.
    for (;;) {
        {
            if (!st.batch)
                if (uint32_t rc = lockCurrent(st, F_WRLCK, false)) {
                    unlock(st.fd); // the publish lock of the turn before, if any
                    return rc;
                }
            UnlockAtEnd release{st};
            if (!st.writable)
                return ERROR_ACCESS_DENIED;
            // The torn tail goes first, so that the notice compaction appends
            // lands after the last good record.
            if (uint32_t rc = cutTail(st))
                return rc;
            const uint32_t rc = compact(st, !st.batch);
            if (rc == NO_ERROR)
                st.compactRetryAt = 0;
            if (rc != kPutOff)
                return rc;
        } // the lock is released here
        if (int e = lockPublish(st.fd, F_WRLCK, true))
            return host::fromErrno(e);
    }
}

uint32_t storeAfterCut(Store &st) {
    st.stale = true;
    st.seenWord = ~uint64_t(0); // neither the words nor the size answer "unchanged"
    st.seenSize = ~uint64_t(0);
    if (st.batch) {
        st.deferredRecords.assign(1, '\0');
        st.deferredEnds.clear();
        releaseBatch(st);
        st.batchError = ERROR_READ_FAULT;
    }
    return ERROR_READ_FAULT;
}

uint32_t storeClose(Store &st) {
    storeBeginCall(st);
    uint32_t rc = NO_ERROR;
    if (st.fd >= 0 && st.batch)
        rc = flushDeferred(st);
    if (st.fd >= 0) {
        // What reached the file is made durable even when a deferred
        // batch's last append failed; that failure is the answer.
        if (st.writable && st.unsynced && host::sys::fsync(st.fd) != 0 && !rc)
            rc = host::fromErrno(errno);
        // Writes go into the file the handle holds; one deleted by other
        // means under it took them along, which its close owes the caller.
        // (A file that a compaction replaced has had its notice appended
        // after this handle's last look: its records live on in the new one.)
        struct stat fs;
        if (!rc && st.writable && st.unsynced && host::sys::fstat(st.fd, &fs) == 0 &&
            fs.st_nlink == 0 &&
            (st.map ? loadWord(st, kEndWord) == st.seenWord : uint64_t(fs.st_size) == st.seenSize))
            rc = ERROR_FILE_NOT_FOUND;
        // Never retried: a second fsync could answer success for data whose
        // write-back failed.
        if (!rc && st.createdFile)
            rc = syncDirectory(host::unixParent(st.path));
        unmapHeader(st);
        // Every lock of the description goes before the descriptor: a forked
        // child's copy would keep them.  Between calls the only one is a
        // batch's (the publish byte goes with the lock it was taken with), and
        // the batch's lock covers the whole file.
        if (st.batch)
            lockFile(st.fd, F_UNLCK);
        if (host::sys::close(st.fd) != 0 && !rc)
            rc = host::fromErrno(errno);
    }
    if (!rc)
        rc = st.syncError;
    st.fd = -1;
    st.batch = st.wordsUnseen = false; // its lock went with the file
    st.deferred = false;
    st.deferredRecords.clear();
    st.deferredEnds.clear();
    indexClear(st.index);
    releaseViews(st);
    return rc;
}

} // namespace host::profile
