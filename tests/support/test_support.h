/* SPDX-License-Identifier: MIT */
// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorntest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
bool fileExists(const std::string &path);

// A directory such as /tmp: world-writable and sticky, made at `path`.
void makeSharedDirectory(const std::string &path);

// Plants a symbolic link `link` to `target` as another user would: owned by
// nobody (65534) when the test runs as root, by the caller otherwise.
void plantLink(const std::string &target, const std::string &link);

// Waits until some process or thread is blocked waiting for a lock on the
// file at `path` (a waiter in /proc/locks), or until `instead` answers true:
// the event that a test of "this call waits for that lock" needs, with no
// guess at how long it takes.  Whether a waiter was seen.
bool waitForLockWaiter(const std::string &path, const std::function<bool()> &instead);

// The fault-injection driver: runs `attempt` with the n-th injectable host
// call made to fail, for n = 1, 2, 3, ... until a run injects nothing.
// `attempt` gets n and whether a fault was injected in its run (known only
// afterwards, so it is told through `check`, called after every run).
// Answers the number of runs in which a fault was injected.
uint32_t forEachInjectedFault(const std::function<void(uint32_t n)> &attempt,
                              const std::function<void(uint32_t n, bool injected)> &check,
                              const char *call = nullptr);

// The same walk over the host's system calls: the n-th use of `call` (null:
// of any) fails with errno `err`, as HostTestFailSyscall arms it with
// `flags`.  The host-call fault is disarmed meanwhile.
struct SyscallFault {
    const char *call = nullptr;
    int err = 5; // EIO
    uint32_t flags = 0;
};
uint32_t forEachSyscallFault(const std::function<void(uint32_t n)> &attempt,
                             const std::function<void(uint32_t n, bool injected)> &check,
                             const SyscallFault &fault = {});

// The directory holding the running test program (for finding helper
// programs and modules built beside it).
std::string programDir();

} // namespace vorntest
