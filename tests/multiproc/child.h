/* SPDX-License-Identifier: MIT */
// Child processes for the multi-process tests: the vorn_peer helper built
// beside the test programs, started with fork and exec, spoken to through
// its standard input and output.
#pragma once

#include "process.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vorntest {

struct Child {
    pid_t pid = -1;
    int toChild = -1;   // the child's standard input
    int fromChild = -1; // the child's standard output
};

// Starts vorn_peer with `args`.  The child inherits the environment, so it
// uses the same arena as the test; AddressSanitizer is told to leave SIGSEGV
// alone in it, so that a fault ends it by the signal itself.
Child startPeer(const std::vector<std::string> &args);
// The same for another helper program built beside the test programs.
Child startProgram(const std::string &name, const std::vector<std::string> &args);
// One line from the child, without its newline; empty at end of file.
std::string readLine(Child &c);
void sendLine(Child &c, const std::string &line);
// Closes the child's input, waits for it to end and answers how it ended,
// as reap does (process.h).
int waitChild(Child &c);

// The number printed in hexadecimal, and parsed back.
std::string hex(const void *p);
std::string hex(uintptr_t v);
void *pointerFrom(const std::string &text);

// A fresh arena name for this test process (VORNHOST_SHM_NAME), so that
// test programs running in parallel never share an arena; children inherit it.
// Clears XDG_RUNTIME_DIR, so that the arena is /dev/shm/<name>.
std::string useOwnArena();
// Whether the arena file of that name exists in /dev/shm.
bool arenaExists(const std::string &name);

} // namespace vorntest
