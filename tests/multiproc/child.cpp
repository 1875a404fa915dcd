// SPDX-License-Identifier: MIT
#include "child.h"

#include "test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vorntest {

// Runs helper programs with a pipe on their standard input and another on their standard output,
// trades newline-ended text with them and collects how they ended. A child takes its environment
// at the fork, so useOwnArena has to run before the start for both sides to name the same arena.
Child startPeer(const std::vector<std::string> &args) {
    return startProgram("vorn_peer", args);
}

Child startProgram(const std::string &name, const std::vector<std::string> &args) {
    int in[2], out[2];
    // Close-on-exec keeps stray pipe ends out of the helper; holding a copy of its own input's
    // write end, it would never see end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string program = programDir() + "/" + name;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of `all`, which must not change before execv.
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string asan = "ASAN_OPTIONS=handle_segv=0";
    if (const char *old = std::getenv("ASAN_OPTIONS"))
        asan += std::string(":") + old;
    const pid_t pid = spawn([&] {
        // The copies dup2 makes lack close-on-exec, so descriptors 0 and 1 survive the exec.
        dup2(in[0], 0);
        dup2(out[1], 1);
        putenv(asan.data());
        execv(program.c_str(), argv.data());
        return 127;
    });
    close(in[0]);
    // While the parent kept this write end, readLine could not reach end of file.
    close(out[1]);
    return Child{pid, in[1], out[0]};
}

std::string readLine(Child &c) {
    std::string line;
    char ch;
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
    while (read(c.fromChild, &ch, 1) == 1) {
        if (ch == '\n')
            return line;
        line += ch;
    }
    return line;
}

void sendLine(Child &c, const std::string &line) {
    std::string l = line + "\n";
    if (write(c.toChild, l.data(), l.size()) != ssize_t(l.size()))
        throw std::runtime_error("write to child failed");
}

int waitChild(Child &c) {
    if (c.toChild >= 0)
        close(c.toChild);
    c.toChild = -1;
    // Input is closed first, so a child reading until end of file can finish.
    const int end = reap(c.pid);
    if (c.fromChild >= 0)
        close(c.fromChild);
    c.fromChild = -1;
    return end;
}

std::string hex(uintptr_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
    return buf;
}
std::string hex(const void *p) {
    return hex(reinterpret_cast<uintptr_t>(p));
}
void *pointerFrom(const std::string &text) {
    return reinterpret_cast<void *>(std::strtoull(text.c_str(), nullptr, 16));
}

std::string useOwnArena() {
    static int serial = 0;
    // Process 4242 gets "vorntest-4242-1", then "vorntest-4242-2".
    std::string name = "vorntest-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    setenv("VORNHOST_SHM_NAME", name.c_str(), 1);
    // The arena then lies in /dev/shm under exactly that name, where the
    // tests look for it (a runtime directory would take it elsewhere).
    unsetenv("XDG_RUNTIME_DIR");
    return name;
}

bool arenaExists(const std::string &name) {
    struct stat st;
    return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

} // namespace vorntest
