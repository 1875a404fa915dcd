// SPDX-License-Identifier: MIT
// Process and thread information blocks.  The ids are asked of the system
// once per thread and kept; a fork makes the child's threads ask again (a
// generation counter that the child side of fork advances), so that a forked
// child sees its own ids while the common call makes no system call.
#include "host_internal.h"
#include <vorncd/host_process.h>

#include <atomic>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// Advanced in every child of a fork: a block filled, or a handle opened,
// under another value belongs to an ancestor (host_internal.h).
std::atomic<uint32_t> host::forkGeneration{1};

namespace {

struct Registration {
    Registration() {
        pthread_atfork(nullptr, nullptr,
                       [] { host::forkGeneration.fetch_add(1, std::memory_order_relaxed); });
    }
} registration;

struct Blocks {
    HostThreadBlock tib{};
    HostProcessBlock pib{};
    uint32_t generation = 0; // 0: never filled
};

} // namespace

extern "C" uint32_t DosGetInfoBlocks(HostThreadBlock **thread, HostProcessBlock **process) {
    if (uint32_t rc = host::fault("DosGetInfoBlocks"))
        return rc;
    // Initial-exec: an offset from the thread pointer, not a lookup call.
    static thread_local Blocks b __attribute__((tls_model("initial-exec")));
    const uint32_t generation = host::forkGeneration.load(std::memory_order_relaxed);
    if (b.generation != generation) {
        // The parent is the process that created this one as it stood when
        // the block was filled.
        b.tib.tid = uint32_t(syscall(SYS_gettid));
        b.tib.priority = 0;
        b.pib.pid = uint32_t(getpid());
        b.pib.parentPid = uint32_t(getppid());
        b.pib.module = 0;
        b.generation = generation;
    }
    if (thread)
        *thread = &b.tib;
    if (process)
        *process = &b.pib;
    return NO_ERROR;
}
