/* SPDX-License-Identifier: MIT */
// The host's table of modules, shared by the loader (module.cpp) and the
// resource calls (resource.cpp).
//
// A handle names one of three things: 0 the main program; a module loaded
// through DosLoadModule (one dlopen reference held however many times it was
// loaded, `refs` counting the host references); or an in-memory module that
// holds only resources copied into it, made by the control interface's test
// calls or by HostCreateResourceModule.  Handles are never
// reused while the process lives, so a stale handle is refused, not mistaken.
#pragma once

#include <cstdint>
#include <link.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace host {

struct TestResource {
    uint32_t type;
    uint32_t id;
    uint32_t size;
    std::unique_ptr<uint8_t[]> bytes; // exactly `size` bytes, so that a sanitizer sees overreads
    uint32_t handedOut;
};

struct ModuleEntry {
    void *dl = nullptr; // dlopen handle; null for a test module
    struct link_map *map = nullptr;
    uint32_t refs = 0;
    bool test =
        false; // holds in-memory resources (a test module, or one of HostCreateResourceModule)
    bool public_ =
        false; // made by HostCreateResourceModule: freed by DosFreeModule, not the test calls
    std::list<TestResource> resources; // in-memory modules only; nodes stay put while handed out
};

struct ModuleTable {
    std::mutex lock;
    std::map<uint32_t, ModuleEntry> modules; // handle 0 (the main program) is not stored
    uint32_t nextHandle = 0x4D0001;
};

ModuleTable &moduleTable();

// The main program's link map (the loader's first object).
struct link_map *mainProgramMap();

// The link map behind `module` (0 the main program), or null when `module` is
// not a loaded module.  Called with the table's lock held.
struct link_map *moduleMapLocked(ModuleTable &t, uint32_t module);

// Calls into the dynamic loader (dlopen, dlsym, dladdr) wait for the loader's
// lock, which it holds while constructors run, and a constructor may call the
// host: so none is made with the table's lock held.  A call that needs a
// loaded module across such a step takes one more host reference on it
// (++refs) under the lock, and gives it back with this, under the lock
// again; the answer is the dlopen handle to close, outside the lock, when
// that was the last reference, or null.
void *dropReferenceLocked(ModuleTable &t, uint32_t module);

} // namespace host
