/* SPDX-License-Identifier: MIT */
// A child process that holds a lock on a file -- a shared open-file-
// description lock over a profile's lock range, as any process that may read
// the profile can take, or an flock(2) -- until it is told to let go.
#pragma once

#include <string>
#include <sys/types.h>

namespace vorntest {

class LockHolder {
  public:
    enum Kind { kSharedProfileLock, kFlock };
    // Returns once the child holds the lock.
    LockHolder(const std::string &path, Kind kind);
    ~LockHolder(); // releases, if not done, and reaps the child
    // Tells the child to let go; async-signal-safe apart from the reaping,
    // which the destructor does.
    void release();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

  private:
    pid_t pid_ = -1;
    int go_ = -1; // closing it tells the child to let go
};

} // namespace vorntest
