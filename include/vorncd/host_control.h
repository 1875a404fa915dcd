/* SPDX-License-Identifier: MIT */
/*
 * The host's test control interface.  Not for production use: it exists so
 * that every failure path of the system can be driven through the real host.
 *
 * Fault injection works at the host's call table: every call that can fail
 * asks the table before it does anything, by its own name ("DosAllocMem",
 * "PrfWriteProfileData", ...).  A countdown makes the n-th such call fail,
 * once or from then on; the driver loop of a test sets n = 1, 2, 3, ... until
 * a run injects nothing.  A failing call returns the given code (calls that
 * answer a handle or a truth value answer 0) and has no other effect.
 *
 * The outstanding counters count what the host has handed out and not had
 * back, so a test can prove that an operation released exactly what it got.
 */
#ifndef VORNCD_HOST_CONTROL_H
#define VORNCD_HOST_CONTROL_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

/* Clears every injected fault and the injection count; leaves the settings
 * below (code page) alone. */
HOST_API void HostTestReset(void);

/* From now on, the nth call (1 = the next) of `call` fails with `code`;
 * `call` NULL or "*" counts every injectable call.  With `persistent` non-zero
 * every later matching call fails too.  One fault is armed at a time. */
HOST_API void HostTestFailCall(const char *call, uint32_t nth, uint32_t code, int persistent);

/* Number of failures injected since the last reset. */
HOST_API uint32_t HostTestInjected(void);

/* The name of the call that received the latest injected failure since the
 * last reset, NUL-terminated and cut to `length`; empty when none did. */
HOST_API void HostTestLastInjected(char *buffer, uint32_t length);

/* Number of injectable calls made since the last reset, of `call` (NULL or
 * "*" for all).  Calls are counted from the process's first HostTestReset or
 * HostTestFailCall on; before that the host keeps no count, so that a process
 * that never uses this interface pays nothing for it. */
HOST_API uint32_t HostTestCalls(const char *call);

/* The host's system calls.  Every file system call the host makes (open,
 * read, pwrite, fsync, rename, fcntl, mmap, ...; docs/host.md lists them) goes
 * through a table of its own, an entry per call named as the system call.
 * HostTestReset puts every entry back to the system's own call (keeping the
 * durability switch) and disarms the system-call fault. */

/* Replaces entry `call` with `replacement`, a function with that system
 * call's own signature (fcntl's third argument is always a pointer); NULL puts
 * the system's own back.  Answers what the entry ran before, NULL when `call`
 * names no entry.  An armed system-call fault is decided before the
 * replacement runs. */
HOST_API void *HostTestReplaceSyscall(const char *call, void *replacement);

enum HostTestSyscallFlags {
    HOST_SYSCALL_PERSISTENT = 1, /* every later matching call fails too */
    HOST_SYSCALL_PARTIAL = 2     /* read, pread, write or pwrite: the nth moves the first
                                    half of its bytes and answers that short count, and
                                    the next use of the same call fails */
};

/* From now on the nth use (1 = the next) of system call `call` fails with
 * errno `err` (0: EIO) and has no other effect (close and closedir still
 * release what they were given); `call` NULL or "*" counts every entry.  nth 0 counts uses and
 * injects nothing.  Calls are counted from the first arming after a reset. */
HOST_API void HostTestFailSyscall(const char *call, uint32_t nth, int err, uint32_t flags);

/* System-call failures injected since the last reset (a partial transfer
 * counts as one). */
HOST_API uint32_t HostTestSyscallInjected(void);

/* Uses of system call `call` (NULL or "*": of every entry) counted since the
 * last reset. */
HOST_API uint32_t HostTestSyscalls(const char *call);

/* The name of the system call that received the latest injected failure
 * since the last reset, NUL-terminated and cut to `length`; empty when none. */
HOST_API void HostTestLastSyscall(char *buffer, uint32_t length);

/* The durability switch, for fuzzing only: with `skip` non-zero fsync and
 * fdatasync succeed without doing anything, so a profile's close and
 * compaction cost no disk flush; a crash of the machine may then lose what
 * was acknowledged.  Kept across HostTestReset. */
HOST_API void HostTestSkipDurability(int skip);

enum HostTestKind {
    HOST_KIND_ANCHOR = 1,   /* anchors from WinInitialize */
    HOST_KIND_RESOURCE = 2, /* pointers from DosGetResource */
    HOST_KIND_MEMORY = 3,   /* private memory objects */
    HOST_KIND_PROFILE = 4,  /* open profile handles */
    HOST_KIND_MODULE = 5,   /* module handles from DosLoadModule */
    HOST_KIND_FILE = 6,     /* file handles from DosOpen */
    HOST_KIND_SHARED = 7    /* shared memory objects this process holds */
};

/* What of `kind` the host has handed out in this process and not had back. */
HOST_API uint32_t HostTestOutstanding(uint32_t kind);

/* Fixes the process's code page (as the VORNHOST_CODEPAGE setting does);
 * 0 returns to the one the locale names. */
HOST_API void HostTestSetCodePage(uint32_t codepage);

/* Shared memory: prunes the arena of exited processes, then tells how many
 * objects are live in it and how many processes take part.  Answers
 * ERROR_SHARED_WINDOW when this process is in no arena. */
HOST_API uint32_t HostTestSharedCensus(uint32_t *objects, uint32_t *participants);

/* Shared memory recovery: takes the arena's registry lock and keeps it, for
 * a process that is to die holding it.  ERROR_SHARED_WINDOW when this
 * process is in no arena. */
HOST_API uint32_t HostTestSharedHoldRegistry(void);

/* Enters a participant of `pid` that holds no lock byte, as a process that
 * died without leaving would have left it (a live process may own the pid
 * now).  ERROR_SHARED_WINDOW when this process is in no arena,
 * ERROR_NOT_ENOUGH_MEMORY when every participant slot is taken. */
HOST_API uint32_t HostTestSharedStaleParticipant(uint32_t pid);

/* Test modules: handles that hold only resources given here, for driving
 * resource readers with any bytes.  With *module 0 a new test module is made
 * and its handle stored in *module; otherwise *module must be a test module.
 * The `size` bytes are copied into an allocation of exactly that size, so a
 * read past them is caught by the sanitizers.  A resource of the same type
 * and identifier is replaced unless it is handed out (then 5).  The resource
 * calls treat a test module like any other; it has no procedures and cannot
 * be freed with DosFreeModule.  Answers 0; ERROR_INVALID_PARAMETER (87) for
 * a null `module`, or null bytes with a size; ERROR_INVALID_HANDLE (6) when
 * *module is not a test module; ERROR_ACCESS_DENIED (5) as above.  Not
 * subject to injected faults. */
HOST_API uint32_t HostTestAddResource(uint32_t *module, uint32_t type, uint32_t id,
                                      const void *bytes, uint32_t size);
/* Drops a test module and its resources.  Answers 0; ERROR_ACCESS_DENIED
 * (5) while one of them is handed out; ERROR_INVALID_HANDLE (6) for a
 * handle that is not a test module. */
HOST_API uint32_t HostTestDropModule(uint32_t module);

HOST_END_DECLS

#endif
