/* SPDX-License-Identifier: MIT */
// A profile file cut by another program under this process's mappings of it.
//
// Values are read in place through a mapping of the file (the store's view)
// and the header words through a mapping of its first page.  When another
// program cuts the file (truncate(2), `: > P`), an access to a page past its
// new end faults (SIGBUS), and the bytes after the new end on the page that
// holds it read as zeros.  Every such mapping is registered here.  A fault
// inside one is the host's: the pages from the faulting one to the end of
// the mapping become anonymous zero memory, so that the access completes,
// and the faulting thread's count of cuts moves.  A record read in place
// whose checksum reads as zeros was cut on the page that still stands, and
// moves the count too (entryIntact).  The profile call under way compares
// the count with what it was when the call began (store.h), answers
// ERROR_READ_FAULT and leaves its store to attach to the file afresh.
#pragma once

#include "index.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host::profile {

// Cuts this thread met on profile mappings, ever.
extern __attribute__((tls_model("initial-exec"))) constinit thread_local std::atomic<uint32_t>
    threadCuts;

// The count as of now: after every access to a mapping made before it (the
// handler runs on the faulting thread, within the access).
inline uint32_t cutsSoFar() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return threadCuts.load(std::memory_order_relaxed);
}

inline void noteCut() noexcept {
    threadCuts.fetch_add(1, std::memory_order_relaxed);
}

// Registers the mapping [begin, begin + length), made with `writable` or
// read-only access; false when no room for it could be had (the caller must
// not use the mapping then).  Unregistered before it is unmapped.
bool registerMapping(const void *begin, size_t length, bool writable);
void unregisterMapping(const void *begin);

bool entryIntactSlow(const KeyEntry &e) noexcept;

// Whether the record of an entry read in place still stands, checked after
// its bytes were read: a cut anywhere in a record leaves its checksum, its
// last four bytes, zero (on the page that holds the file's new end) or
// faulting (past it).  Copies in the index's arena always stand.  A
// checksum that is zero in a whole record (one in 2^32) is told from a cut
// by the record's own CRC; a size field cut to one that the names do not fit
// (valueLength 0) by the size.  A record that does not stand counts as a cut.
// `value` is e.value() as the caller read it.
inline bool entryIntact(const KeyEntry &e, std::string_view value) noexcept {
    if (e.arena)
        return true;
    std::atomic_thread_fence(std::memory_order_acquire);
    uint32_t crc;
    std::memcpy(&crc, value.data() + value.size(), 4);
    return crc != 0 || entryIntactSlow(e);
}

inline bool entryIntact(const KeyEntry &e) noexcept {
    return entryIntact(e, e.value());
}

} // namespace host::profile
