/* SPDX-License-Identifier: MIT */
// Shared machinery of the host's own sources; not installed.
//
// Every public call is a thin C entry that runs its body under guard(), so
// that no C++ exception leaves the host, and asks fault() first when the call
// can fail, so that the test control interface can make it fail.
#pragma once

#include <vorncd/host_base.h>
#include <vorncd/host_control.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <sys/stat.h>

namespace host {

// Whether the test control interface has been switched on in this process
// (control.cpp); until then no host call has anything to ask it.
extern std::atomic<bool> testControlActive;
uint32_t faultSlow(const char *call) noexcept;

// The code an armed fault injects into this use of `call`, or 0.  Counts the
// use either way once the interface is on; before that it costs one relaxed
// load.
inline uint32_t fault(const char *call) noexcept {
    if (!testControlActive.load(std::memory_order_relaxed))
        return 0;
    return faultSlow(call);
}

// Advanced in every child of a fork (process/process.cpp).  What a handle
// records of it at its opening tells whether the process now using it opened
// it: a forked child answers the handles it inherited as unknown ones.
extern std::atomic<uint32_t> forkGeneration;

// Bookkeeping behind HostTestOutstanding.
void countOut(HostTestKind kind) noexcept;
void countBack(HostTestKind kind) noexcept;

// The host result code for a failed system call's errno.
uint32_t fromErrno(int err) noexcept;

// Translates a host path to a Unix path (see host_file.h for the rules).
// Fails only for what no Unix path can express (a drive that is not mapped,
// an empty path when `allowEmpty` is false).  With `missing`, it also tells
// whether the look found no entry at the path in a directory that exists (as
// of that look: a caller that acts on it must still cope with a name that
// appears meanwhile), which spares the caller a look of its own.  With
// `found`, it gives the lstat of the path when that look found an entry there
// (st_mode 0 when it did not look, or found nothing), for the same reason.
uint32_t translatePath(const char *hostPath, std::string &unixPath, bool *missing = nullptr,
                       struct stat *found = nullptr);

// The process's file-size limit (RLIMIT_FSIZE) in bytes, UINT64_MAX when there
// is none.  Writing or sizing a regular file past it would raise SIGXFSZ, so
// the host's writers stop short of it and fail instead.
uint64_t fileSizeLimit();

// The directory part of Unix path `path` ("." for a bare name, "/" for a
// name in the root).
std::string unixParent(const std::string &path);

// The Unix directory that the setting VORNHOST_DRIVE_<letter> maps drive
// `letter` (upper case) onto, or null when it maps none (only absolute
// directories count).
const char *mappedDriveRoot(char letter);

// The same translation with every component taken as written, touching no
// directory: the path translatePath gives whenever each component exists in
// exactly that spelling, or is new and has no ASCII letter.  Calls that can
// try this first and fall back on a miss save a lookup per component.
uint32_t spellPath(const char *hostPath, std::string &unixPath);

// Whether the last component of host path `hostPath` has an ASCII letter,
// that is, whether another spelling of it could name an existing entry.
bool lastComponentHasLetter(const char *hostPath);

// Runs `body`, turning any exception into a result code.
template <class F> uint32_t guard(F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_INVALID_PARAMETER;
    }
}

// The same for calls that answer a handle or truth value: 0 on exception.
template <class F> uint32_t guardValue(F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return 0;
    }
}

// Called by DosFreeMem for an address that is not a private object: releases
// the caller's access to the shared object at `base`, or answers 487.
uint32_t freeShared(void *base) noexcept;

// Opens the shared objects this process was given that [buffer, buffer +
// length) touches, so that a system call handed the buffer does not fail
// with EFAULT.  Every call that passes a caller's buffer to the system asks
// this first.
void openShared(const void *buffer, size_t length) noexcept;

// The code page the process runs under now (setting, locale, or 850).
uint32_t processCodePage() noexcept;

// Whether `anchor` is one WinInitialize gave and WinTerminate has not taken back.
bool anchorValid(uint32_t anchor);

// Win/Prf calls keep their last failure for WinGetLastError.
void setLastError(uint32_t code) noexcept;

} // namespace host
