/* SPDX-License-Identifier: MIT */
// The kernel wait for a profile's lock, bounded as the calling thread asked
// with HostSetProfileWait (host_profile.h); without a setting it waits for as
// long as the lock is held, as it always has.
#pragma once

#include <fcntl.h>

namespace host::profile {

// Takes lock `fl` on `fd` with F_OFD_SETLKW.  0, or the errno: ETIMEDOUT
// when the thread's bound passed first (the lock is then not taken).
int waitForLock(int fd, struct flock &fl);

} // namespace host::profile
