/* SPDX-License-Identifier: MIT */
// One open profile: its file, the lock protocol around it, and the index that
// replaying the file gave.  The API layer (api.cpp) keeps one Store per handle
// and serialises the calls on it; nothing here is thread-safe by itself.
//
// Invariants between calls (storeCheck asserts what of them the store's
// memory tells, in debug builds):
// - `fd` is open on the file that stood at `path` when it was last looked at,
//   and no lock is held on it, except the exclusive one of a batch
//   (storeBeginBatch), held from its start to its end; or `fd` is -1, and
//   the store holds no file, maps nothing and has an empty index (after a
//   failed open, a close, or an attach that could not map the new file's
//   header);
// - `index` is exactly the replay of the bytes [0, validEnd) of that file;
//   validEnd 0 (and headerSize 0): the file holds no header yet, or only the
//   beginning of one, which only a write replaces (cutTail) -- opening and
//   queries change no byte of any file.  A replay from the start that failed
//   (a deferred batch's append failed, and reading the file again too) leaves
//   what it replayed up to where it stopped, validEnd 0 under a header
//   included, and the next look replays on from there;
//   `seenSize` is the file's size at that look (more than validEnd when a torn
//   record follows, which the next writer cuts off; all ones when it is not
//   known, which sends the next look the long way);
// - every write this handle acknowledged is in the file by write(2);
// - for a file of the current format, `map` is its first page mapped shared:
//   the view's own first page (mapLength 0), or a writable mapping of it,
//   made for the first append that stores the words; null where that mapping
//   was refused (it is asked for again before the next look), and while
//   `wordsUnseen`.  `seenWord` is the header's end word as this handle last
//   read it under the lock: while the word still says so, nothing changed;
// - `wordsUnseen`: this handle wrote the header in the hold of the lock under
//   way, so nobody else has read its words yet, and the first append writes
//   them with its record (no page is mapped for a file that gets one append);
// - in a deferred batch, the writes it answered since its last append are in
//   `deferredRecords` and in `index`, and in the file only once appended;
// - `stale`: a call met the file cut under the mappings (view_fault.h), and
//   the next look attaches to the file afresh; until then the index may
//   refer to bytes that are gone.
#pragma once

#include "format.h"
#include "index.h"
#include "view_fault.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace host::profile {

struct Store {
    std::string path; // the Unix path
    int fd = -1;
    bool writable = false;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t validEnd = 0;
    uint64_t seenSize = 0;
    uint32_t headerSize = 0;      // where the records begin; 0: no header yet
    unsigned char *map = nullptr; // the first page, for a file with the header words
    size_t mapLength = 0;
    uint64_t seenWord = 0;
    bool wordsUnseen = false; // see the invariants above
    // The file mapped read-only (viewLength bytes of address space, room for
    // it to double, up to kMaxFileSize), where the index's entries find their
    // names and values in place; null where no such mapping could be had, and
    // the index holds copies.
    const unsigned char *view = nullptr;
    size_t viewLength = 0;
    // Views the index still reads: of replaced files, and ones the file outgrew.
    struct RetiredView {
        const unsigned char *begin;
        size_t length;
    };
    std::vector<RetiredView> retiredViews;
    unsigned char lastByte = 0; // the byte before validEnd (see appendRecord)
    uint64_t sizeLimit = 0;     // RLIMIT_FSIZE as last read
    Index index;
    std::string scratch;         // the record being written, kept for its capacity
    bool unsynced = false;       // this handle wrote since the file was last fsynced
    bool createdFile = false;    // this handle created the file: its directory needs an fsync
    uint32_t syncError = 0;      // a sync that failed outside close, reported by close
    bool upgradeTried = false;   // a file of the first version was rewritten, or that failed
    uint64_t compactRetryAt = 0; // after a failed compaction, wait for the file to grow past this
    bool batch = false;          // the exclusive lock is held between calls (storeBeginBatch)
    bool sawNotice = false;      // a compaction's notice was replayed without the lock
    uint32_t batchError = 0;     // the failure that ended a batch early, for storeEndBatch
    bool deferred = false;       // the batch's writes wait in deferredRecords
    // The encoded records of a deferred batch not yet in the file, behind one
    // byte of room (appendRecord's), so that they go out in one append.
    std::string deferredRecords;
    std::vector<uint32_t> deferredEnds; // where each of them ends in deferredRecords
    uint32_t cutsAtCall = 0;            // cutsSoFar() when the call under way began
    bool stale = false;                 // see the invariants above
};

// A call on the store begins (every store call below, and the queries made
// on its index in between, are parts of one): the cuts of the file that
// its accesses meet from now on are its own.
inline void storeBeginCall(Store &st) {
    st.cutsAtCall = cutsSoFar();
}

// Whether the call under way met the file cut under it.
inline bool storeMetCut(const Store &st) {
    return cutsSoFar() != st.cutsAtCall;
}

// After a call that met the file cut: the store is left to attach to the file
// afresh at its next look, and a batch ends (a deferred batch's writes that
// were not appended are dropped).  Answers ERROR_READ_FAULT, the call's code.
uint32_t storeAfterCut(Store &st);

// Opens (creating when absent) and loads the profile at `path`; with
// `knownMissing` the caller has just seen nothing at the path, so creating it
// is tried first.  The host code of the failure, or 0; on failure `st` holds
// no file.  It writes nothing: a file it created stays empty, and a new or
// unfinished file gets its header from the first write that changes
// something, a batch's begin or a compaction.  A symbolic link to a file is
// followed; one to nothing is refused with ERROR_LINK_DANGLING, as is one
// that stands at the path when a file would be created (the host never
// creates a file through a link).
// `seen`: the caller's lstat of the path a moment ago, which found something
// there; it spares the open its own looks at what stands at the path.
uint32_t storeOpen(Store &st, const std::string &path, bool knownMissing = false,
                   const struct stat *seen = nullptr);

// Brings the index up to what other processes stored since the last look:
// a look at the end word (at the file's size, for a file without the words),
// and when it moved, a replay of the new records or a reload of a replaced
// file.
uint32_t storeRefresh(Store &st);

// Appends one record (after catching up with the file) and applies it.
// Deleting what is not there writes nothing and succeeds.
uint32_t storeWrite(Store &st, RecordKind kind, std::string_view app, std::string_view key,
                    std::string_view value);

// A batch: the exclusive lock is taken once, brought up to date, and held
// until storeEndBatch, so that each write in between is one append and no
// lock call.  Every write is still in the file when it answers.  A write that
// fails ends the batch (the lock is released, storeEndBatch answers that
// failure); later writes take the lock each as outside a batch.
// A `deferred` batch answers its writes from the index alone and appends them
// together: at its end, at the close, before a compaction, and whenever
// kDeferredFlush bytes are waiting.  Its end (or the close) then answers for
// them; a process that dies before leaves none of them or the first ones in
// order.
uint32_t storeBeginBatch(Store &st, bool deferred = false);
uint32_t storeEndBatch(Store &st);

// Rewrites the file with only its live values now, whatever its dead bytes.
uint32_t storeCompact(Store &st);

// Takes (F_RDLCK, F_WRLCK) or releases (F_UNLCK) the open-file-description
// lock that every look at a profile file is made under, waiting for a
// conflicting one; 0 or the errno.
int lockFile(int fd, short type, void (*whileWaiting)(void *) = nullptr, void *arg = nullptr);

// The publish lock: one byte just past the profile's locks.  A process that
// opened the file at the path holds it shared from before it waits for the
// profile's lock until it has that lock and has seen that the path still
// names its file (the store's opens keep it until they release that lock,
// with the same call; an opener that gets the lock at its first try needs
// none, as nothing held it); a compaction holds it exclusively from its start until the
// rename has put the new file in place.  So a process that lost the race to
// a compaction waits in the kernel until that compaction is over, and then
// finds the new file at the path; and once it holds the byte, no compaction
// replaces its file before it has the lock: a writer that would compact puts
// it off instead (the process it would wait for waits for the writer's lock).
// Opening therefore needs no bound on its tries: every try after the first
// follows a compaction that finished while it waited.

// Outcome of lockOpened.
enum class Opened { kLocked, kReplaced, kError };

// Takes the profile lock `type` on `fd`, just opened at `path`, under the
// publish lock.  kLocked: the lock is held and `fs` is the file's status
// under it; kReplaced: the path names another file or none now, and the
// caller opens it again; kError: errno tells why.  The caller closes `fd`
// on anything but kLocked.  With `keepPublish`, kLocked leaves the publish
// byte held shared too, for the caller's release of the whole description
// (lockFile's F_UNLCK) to let go of with the lock in one call.
Opened lockOpened(int fd, const std::string &path, short type, struct stat &fs,
                  bool keepPublish = false);

// Whether the file open on `fd`, of status `fs`, can be a profile at all:
// ERROR_ACCESS_DENIED for anything but a regular file, ERROR_PROFILE_CORRUPT
// for one whose size reads 0 while it has bytes (procfs), ERROR_READ_FAULT
// when that cannot be told; 0 for a file the replay may read.  The store and
// the checker both ask it, so that they agree on every file.
uint32_t plainFile(int fd, const struct stat &fs);

// The bytes a deferred batch keeps before appending them.
constexpr size_t kDeferredFlush = size_t(1) << 20;

// fsyncs what this handle wrote and closes the file; the store is empty after
// it whatever the result.
uint32_t storeClose(Store &st);

// Asserts the invariants above that the store's memory tells (the fields;
// the index's accounts and each entry read in place below the end of a
// mapped file, walked at a cost of a few entries a call): a broken one
// aborts the process with its rule.  Debug builds only;
// it makes no system call and reads no mapping, so that a call's effects
// are the same with it and without.  The API layer runs it after each store
// call, with the handle's lock held.
#ifdef NDEBUG
inline void storeCheck(const Store &) {}
#else
void storeCheck(const Store &st);
#endif

} // namespace host::profile
