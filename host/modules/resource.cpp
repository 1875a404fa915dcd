// SPDX-License-Identifier: MIT
// Module resources: lookup, hand-out and release, and the test modules of the
// control interface that hold resources in memory.
//
// DosGetResource answers a pointer into the module's mapped image.  Every
// pointer handed out is recorded with a loader reference of its own, so the
// image stays mapped until the pointer is given back even when the module is
// freed first; DosFreeResource of anything not handed out is refused with a
// code.  An in-memory module's resources (a test module's, or the one of
// HostCreateResourceModule) are copied into allocations of exactly their
// size, so a reader that runs past one is caught by the sanitizers.
#include "host_internal.h"
#include "module_table.h"
#include "notes.h"
#include <vorncd/host_module.h>

#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace {

struct HandedOut {
    const void *pointer;
    void *dl;                 // loader reference held for it, or null
    host::TestResource *test; // the test resource it came from, or null
};

std::vector<HandedOut> &handedOut() {
    static auto *v = new std::vector<HandedOut>; // guarded by the module table's lock
    return *v;
}

struct Found {
    const uint8_t *bytes = nullptr;
    uint32_t size = 0;
    host::TestResource *test = nullptr;
    struct link_map *map = nullptr;
};

// Looks (type, id) up in `module`; called with the table's lock held.
uint32_t findLocked(host::ModuleTable &t, uint32_t module, uint32_t type, uint32_t id, Found &f) {
    auto it = t.modules.find(module);
    if (module != 0 && it != t.modules.end() && it->second.test) {
        for (host::TestResource &r : it->second.resources)
            if (r.type == type && r.id == id) {
                f.bytes = r.bytes.get();
                f.size = r.size;
                f.test = &r;
                return NO_ERROR;
            }
        return ERROR_RESOURCE_NOT_FOUND;
    }
    struct link_map *map = host::moduleMapLocked(t, module);
    if (!map)
        return ERROR_INVALID_HANDLE;
    if (!host::findNoteResource(map, type, id, &f.bytes, &f.size))
        return ERROR_RESOURCE_NOT_FOUND;
    f.map = map;
    return NO_ERROR;
}

} // namespace

extern "C" uint32_t DosQueryResourceSize(uint32_t module, uint32_t type, uint32_t id,
                                         uint32_t *size) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryResourceSize"))
            return rc;
        if (!size)
            return ERROR_INVALID_PARAMETER;
        if (module == 0)
            host::mainProgramMap(); // its first use asks the loader: not under the lock
        host::ModuleTable &t = host::moduleTable();
        std::lock_guard<std::mutex> g(t.lock);
        Found f;
        if (uint32_t rc = findLocked(t, module, type, id, f))
            return rc;
        *size = f.size;
        return NO_ERROR;
    });
}

extern "C" uint32_t DosGetResource(uint32_t module, uint32_t type, uint32_t id, void **pointer) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosGetResource"))
            return rc;
        if (!pointer)
            return ERROR_INVALID_PARAMETER;
        if (module == 0)
            host::mainProgramMap(); // its first use asks the loader: not under the lock
        host::ModuleTable &t = host::moduleTable();
        Found f;
        std::string name;
        {
            std::lock_guard<std::mutex> g(t.lock);
            if (uint32_t rc = findLocked(t, module, type, id, f))
                return rc;
            if (!f.map || module == 0) {
                // A test resource or the main program's: no loader reference.
                handedOut().push_back(HandedOut{f.bytes, nullptr, f.test});
                if (f.test)
                    ++f.test->handedOut;
                host::countOut(HOST_KIND_RESOURCE);
                *pointer = const_cast<uint8_t *>(f.bytes);
                return NO_ERROR;
            }
            // The pointer's own loader reference is taken outside the lock
            // (see module_table.h); one more host reference keeps the module
            // loaded meanwhile.
            name = f.map->l_name;
            ++t.modules.at(module).refs;
        }
        void *dl = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
        bool recorded = false;
        void *last = nullptr;
        {
            std::lock_guard<std::mutex> g(t.lock);
            if (dl) {
                try {
                    handedOut().push_back(HandedOut{f.bytes, dl, nullptr});
                    recorded = true;
                    host::countOut(HOST_KIND_RESOURCE);
                } catch (...) {
                }
            }
            last = host::dropReferenceLocked(t, module);
        }
        if (dl && !recorded)
            dlclose(dl);
        if (last)
            dlclose(last);
        if (!dl)
            return ERROR_INVALID_HANDLE;
        if (!recorded)
            return ERROR_NOT_ENOUGH_MEMORY;
        *pointer = const_cast<uint8_t *>(f.bytes);
        return NO_ERROR;
    });
}

extern "C" uint32_t DosFreeResource(void *pointer) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosFreeResource"))
            return rc;
        host::ModuleTable &t = host::moduleTable();
        void *dl = nullptr;
        {
            std::lock_guard<std::mutex> g(t.lock);
            std::vector<HandedOut> &v = handedOut();
            auto it = v.begin();
            while (it != v.end() && it->pointer != pointer)
                ++it;
            if (it == v.end())
                return ERROR_INVALID_PARAMETER;
            dl = it->dl;
            if (it->test)
                --it->test->handedOut;
            v.erase(it);
            host::countBack(HOST_KIND_RESOURCE);
        }
        // Outside the lock: the last reference unloads the module.
        if (dl)
            dlclose(dl);
        return NO_ERROR;
    });
}

namespace {

host::TestResource copyResource(uint32_t type, uint32_t id, const void *bytes, uint32_t size) {
    host::TestResource r{type, id, size, std::unique_ptr<uint8_t[]>(new uint8_t[size]), 0};
    if (size)
        std::memcpy(r.bytes.get(), bytes, size);
    return r;
}

} // namespace

extern "C" uint32_t HostCreateResourceModule(uint32_t type, uint32_t id, const void *bytes,
                                             uint32_t size, uint32_t *module) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("HostCreateResourceModule"))
            return rc;
        if (!module || (!bytes && size != 0))
            return ERROR_INVALID_PARAMETER;
        host::TestResource r = copyResource(type, id, bytes, size);
        host::ModuleTable &t = host::moduleTable();
        std::lock_guard<std::mutex> g(t.lock);
        const uint32_t handle = t.nextHandle++;
        host::ModuleEntry &entry = t.modules[handle];
        entry.test = true;
        entry.public_ = true;
        entry.resources.push_back(std::move(r));
        host::countOut(HOST_KIND_MODULE);
        *module = handle;
        return NO_ERROR;
    });
}

extern "C" uint32_t HostTestAddResource(uint32_t *module, uint32_t type, uint32_t id,
                                        const void *bytes, uint32_t size) {
    return host::guard([&]() -> uint32_t {
        if (!module || (!bytes && size != 0))
            return ERROR_INVALID_PARAMETER;
        host::ModuleTable &t = host::moduleTable();
        std::lock_guard<std::mutex> g(t.lock);
        host::ModuleEntry *entry = nullptr;
        if (*module != 0) {
            auto it = t.modules.find(*module);
            if (it == t.modules.end() || !it->second.test || it->second.public_)
                return ERROR_INVALID_HANDLE;
            entry = &it->second;
        }
        host::TestResource r = copyResource(type, id, bytes, size);
        if (!entry) {
            const uint32_t handle = t.nextHandle++;
            entry = &t.modules[handle];
            entry->test = true;
            *module = handle;
        }
        for (host::TestResource &old : entry->resources)
            if (old.type == type && old.id == id) {
                if (old.handedOut)
                    return ERROR_ACCESS_DENIED;
                old = std::move(r);
                return NO_ERROR;
            }
        entry->resources.push_back(std::move(r));
        return NO_ERROR;
    });
}

extern "C" uint32_t HostTestDropModule(uint32_t module) {
    return host::guard([&]() -> uint32_t {
        host::ModuleTable &t = host::moduleTable();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.modules.find(module);
        if (it == t.modules.end() || !it->second.test || it->second.public_)
            return ERROR_INVALID_HANDLE;
        for (const host::TestResource &r : it->second.resources)
            if (r.handedOut)
                return ERROR_ACCESS_DENIED;
        t.modules.erase(it);
        return NO_ERROR;
    });
}
