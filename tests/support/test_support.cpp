// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <vorncd/host_control.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vorntest {

// Gives tests scratch directories, small file helpers, a way to see that a lock is being waited
// for, and a driver for injected faults. The file helpers stand alone. Both public fault walks
// only supply an arming call and a counter to walkFaults, which does the looping and resets the
// host around each attempt.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so tmpl holds the real
    // name afterwards.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorncd-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool fileExists(const std::string &path) {
    return std::filesystem::exists(path);
}

void makeSharedDirectory(const std::string &path) {
    // chmod after mkdir: the umask would take the bits off.
    if (mkdir(path.c_str(), 0755) != 0 || chmod(path.c_str(), 01777) != 0)
        throw std::runtime_error("makeSharedDirectory: " + path);
}

void plantLink(const std::string &target, const std::string &link) {
    if (symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("plantLink: " + link);
    // Only root may give a file away, hence the geteuid test. lchown changes the link itself,
    // where chown would follow it to the target.
    if (geteuid() == 0 && lchown(link.c_str(), 65534, 65534) != 0)
        throw std::runtime_error("plantLink: lchown " + link);
}

bool waitForLockWaiter(const std::string &path, const std::function<bool()> &instead) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("waitForLockWaiter: no file " + path);
    // A waiter's line: "N: -> OFDLCK ADVISORY WRITE -1 MAJ:MIN:INODE START END",
    // the device numbers in hexadecimal.
    char id[64];
    // The spaces at both ends make the match whole: device 8:1 with inode 42 gives " 08:01:42 ",
    // which is not found in a line for inode 421.
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (;;) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && (line + " ").find(id) != std::string::npos)
                return true;
        // Asked only after a full scan found no waiter. There is no timeout, so instead must turn
        // true at some point if no waiter ever shows up.
        if (instead())
            return false;
        sched_yield();
    }
}

namespace {

// Runs `attempt` with fault n armed by `arm`, for n = 1, 2, ... until a run
// injects nothing.
uint32_t walkFaults(const std::function<void(uint32_t n)> &arm,
                    const std::function<uint32_t()> &injected,
                    const std::function<void(uint32_t n)> &attempt,
                    const std::function<void(uint32_t n, bool injected)> &check) {
    uint32_t faulted = 0;
    for (uint32_t n = 1;; ++n) {
        HostTestReset();
        arm(n);
        attempt(n);
        // Read before the reset below, so that check gets this run's result while no fault is
        // armed any more.
        const bool hit = injected() != 0;
        HostTestReset();
        check(n, hit);
        // With three injectable calls, runs 1 to 3 are hit, run 4 is not, and the answer is 3.
        // check has seen all four runs.
        if (!hit)
            return faulted;
        ++faulted;
    }
}

} // namespace

uint32_t forEachInjectedFault(const std::function<void(uint32_t n)> &attempt,
                              const std::function<void(uint32_t n, bool injected)> &check,
                              const char *call) {
    return walkFaults([&](uint32_t n) { HostTestFailCall(call, n, 0, 0); }, HostTestInjected,
                      attempt, check);
}

uint32_t forEachSyscallFault(const std::function<void(uint32_t n)> &attempt,
                             const std::function<void(uint32_t n, bool injected)> &check,
                             const SyscallFault &fault) {
    return walkFaults(
        [&](uint32_t n) { HostTestFailSyscall(fault.call, n, fault.err, fault.flags); },
        HostTestSyscallInjected, attempt, check);
}

std::string programDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

} // namespace vorntest
