/* SPDX-License-Identifier: MIT */
// Child processes of the tests: one way to start a forked child, one way to
// wait for it, and one way to say how it ended.  A child's end is its exit
// status (0-255), or minus the number of the signal that ended it, so that
// `EXPECT_EQ(reap(pid), -SIGKILL)` and `EXPECT_EQ(reap(pid), 0)` read alike.
#pragma once

#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

namespace vorntest {

// What a child that let an exception escape from its body exits with.
constexpr int kChildThrew = 250;
// What reap answers when there is no such child to wait for.
constexpr int kNotReaped = -1000;

// A forked copy of the test process that runs `body` and exits with what it
// answers (or kChildThrew); it never returns into the test framework.  Output
// buffered in the parent is flushed first, so that it is not written twice.
// A body that ends in exec starts another program.  Throws when fork fails.
pid_t spawn(const std::function<int()> &body);

// Waits for the child, through interruptions, and answers how it ended
// (see above).  `usage`, when given, receives the child's resource use.
int reap(pid_t pid, rusage *usage = nullptr);

// How a wait status (of waitpid) ended its child, in the same terms.
int endOf(int waitStatus);

// "exit 3" or "signal 9 (Killed)", for failure messages.
std::string describeEnd(int end);

} // namespace vorntest
