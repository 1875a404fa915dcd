/* SPDX-License-Identifier: MIT */
// The host's table of open files and the sharing locks behind DosOpen; not
// installed.
//
// A file handle is a 32-bit number above 2 (0, 1 and 2 are the standard
// handles) that maps to one open file description of its own.  An entry lives
// as long as the table or a call that is using it holds it, so DosClose in one
// thread never pulls the descriptor from under a DosRead in another.
//
// Sharing is kept in open-file-description locks on bytes far beyond any
// data offset a caller can reach through a 32-bit interface.  Every handle
// holds locks saying what it does (reads, writes) and what it denies
// (reading, writing); an open first takes the file's gate (an exclusive
// flock on its description), asks whether any other description holds a lock
// that conflicts with its own access and denial, takes its own locks and lets
// the gate go.  The gate makes the test and the taking one step, so two
// conflicting opens of one file can never both pass, nor both fail.  Locks belong to the
// description, so they hold between handles of one process as between processes.  A close releases
// them before it closes the descriptor, since a forked child may hold a copy of it; they also
// vanish with the last descriptor (a process that dies leaves nothing behind).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace host {

// What a handle may do and what it denies others: bit 0 reading, bit 1 writing.
constexpr unsigned SHARE_READ = 1, SHARE_WRITE = 2;

struct OpenFile {
    int fd = -1;
    unsigned access = 0; // SHARE_READ | SHARE_WRITE
    unsigned deny = 0;
    // The process that opened it (host::forkGeneration).  A forked child
    // shares the parent's descriptions: it may neither use nor close them
    // through the parent's handles, which it answers as unknown ones.
    uint32_t generation = 0;
    OpenFile() = default;
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile(); // releases the sharing locks and closes fd
};

// Enters `file` in the table as this process's and answers its new handle
// (never 0, 1 or 2), or 0 when the table is full.
uint32_t addFile(std::shared_ptr<OpenFile> file);
// The entry of `handle`, or null when this process opened no such handle.
std::shared_ptr<OpenFile> findFile(uint32_t handle);
// Takes `handle` out of the table and answers its entry, or null when this
// process opened no such handle.  The descriptor closes when the last user
// lets the entry go.
std::shared_ptr<OpenFile> takeFile(uint32_t handle);

// Takes the sharing locks of a handle with `access` and `deny` on `fd`, or
// answers 32 when a lock of another description conflicts.  `alone` says that
// no other description can reach the file yet (an unnamed new file), so no
// gate and no test are needed.
uint32_t takeShareLocks(int fd, unsigned access, unsigned deny, bool alone);

// Releases every sharing lock of the description behind `fd`.  Closing the
// descriptor is not enough: a forked child's copy keeps the description, and
// its locks, alive until the child runs another program or ends.
void releaseShareLocks(int fd);

// Unlinks the file at `unixPath` unless a host handle holds it denying
// writes (then 32); the test and the unlink happen under the file's gate.
uint32_t unlinkUnlessDenied(const std::string &unixPath);

} // namespace host
