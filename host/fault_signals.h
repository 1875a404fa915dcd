/* SPDX-License-Identifier: MIT */
// The host's handlers of fault signals.  Some faults are the host's own work
// (an object given through shared memory opened on first touch, SIGSEGV; a
// profile file cut under its mapping, SIGBUS): a claimer says whether a
// fault is one of those and has dealt with it, so that the access is made
// again.  Every other fault goes on to the action that was installed for
// the signal before the host's (an application's handler, a sanitizer's),
// or to the default action.
#pragma once

#include <csignal>

namespace host {

// Installs the host's handler for `sig` (once per signal) and makes `claim`
// the one that is asked about its faults.  `claim` runs inside the signal
// handler: async-signal-safe work only, and no lock.
void claimFaults(int sig, bool (*claim)(const siginfo_t &info));

} // namespace host
