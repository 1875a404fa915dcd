// SPDX-License-Identifier: MIT
// The module loader: 32-bit handles over the dynamic loader.
//
// A module is loaded with RTLD_NOW | RTLD_LOCAL, so a module whose symbols do
// not all resolve is refused at load and one module's symbols never satisfy
// another's by accident.  The host keeps one dlopen reference per loaded
// module and counts its own references beside it; the last DosFreeModule
// closes it.  Lookups by name answer only symbols that the module itself
// defines (not those of its dependencies); lookups by ordinal go through the
// module's ordinal-table note.
#include "host_internal.h"
#include "module_table.h"
#include "notes.h"
#include "sys/syscalls.h"
#include <vorncd/host_module.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

ModuleTable &moduleTable() {
    static ModuleTable *t = new ModuleTable; // never destroyed: host calls may run at exit
    return *t;
}

struct link_map *mainProgramMap() {
    static struct link_map *main = [] {
        struct link_map *map = nullptr;
        if (void *self = dlopen(nullptr, RTLD_NOW)) {
            if (dlinfo(self, RTLD_DI_LINKMAP, &map) != 0)
                map = nullptr;
            dlclose(self);
        }
        return map;
    }();
    return main;
}

struct link_map *moduleMapLocked(ModuleTable &t, uint32_t module) {
    if (module == 0)
        return mainProgramMap();
    auto it = t.modules.find(module);
    if (it == t.modules.end() || it->second.test)
        return nullptr;
    return it->second.map;
}

void *dropReferenceLocked(ModuleTable &t, uint32_t module) {
    auto it = t.modules.find(module);
    if (it == t.modules.end() || it->second.test || --it->second.refs != 0)
        return nullptr;
    void *dl = it->second.dl;
    t.modules.erase(it);
    return dl;
}

} // namespace host

namespace {

void copyName(char *buffer, uint32_t length, const std::string &name) {
    if (!buffer || length == 0)
        return;
    const size_t n = name.size() < length ? name.size() : length - 1;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
}

// What dlopen could not find: its message starts with the object's name.
std::string missingObject(const char *message, const std::string &fallback) {
    if (!message)
        return fallback;
    const char *colon = std::strstr(message, ": ");
    return colon ? std::string(message, colon) : fallback;
}

// The handle already issued for dlopen handle `dl`, or 0.
uint32_t findByDl(host::ModuleTable &t, void *dl) {
    for (auto &[handle, entry] : t.modules)
        if (!entry.test && entry.dl == dl)
            return handle;
    return 0;
}

// `symbol` belongs to the object of `map` itself.
bool definedBy(void *symbol, struct link_map *map) {
    Dl_info info;
    struct link_map *owner = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP))
        return false;
    return owner == map;
}

// The main program's own dlopen handle, kept for the process's life.
void *mainProgramDl() {
    static void *self = dlopen(nullptr, RTLD_NOW);
    return self;
}

uint32_t lookupName(void *dl, struct link_map *map, const char *name, HostProc *proc) {
    if (!dl)
        return ERROR_INVALID_HANDLE;
    dlerror();
    void *symbol = dlsym(dl, name);
    if (!symbol || !definedBy(symbol, map))
        return ERROR_PROC_NOT_FOUND;
    *proc = reinterpret_cast<HostProc>(symbol);
    return NO_ERROR;
}

} // namespace

extern "C" uint32_t DosLoadModule(char *failName, uint32_t failLength, const char *name,
                                  uint32_t *module) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosLoadModule"))
            return rc;
        if (!name || !module) {
            copyName(failName, failLength, name ? name : "");
            return ERROR_INVALID_PARAMETER;
        }
        std::string path;
        if (uint32_t rc = host::translatePath(name, path)) {
            copyName(failName, failLength, name);
            return rc;
        }
        struct stat st;
        if (host::sys::stat(path.c_str(), &st) != 0) {
            copyName(failName, failLength, name);
            return ERROR_MOD_NOT_FOUND;
        }
        if (!S_ISREG(st.st_mode)) {
            copyName(failName, failLength, name);
            return ERROR_INVALID_MODULETYPE;
        }
        // The loader runs the module's constructors, which may call the host:
        // the table's lock is taken only once the module is in.
        dlerror();
        void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            const char *message = dlerror();
            const std::string missing = missingObject(message, name);
            copyName(failName, failLength, missing == path ? std::string(name) : missing);
            // A dependency that cannot be found is "not found"; anything else
            // about the file itself makes it no module.
            const bool dependency = message && std::strstr(message, "cannot open shared object");
            return dependency ? uint32_t(ERROR_MOD_NOT_FOUND) : uint32_t(ERROR_INVALID_MODULETYPE);
        }
        struct link_map *map = nullptr;
        if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) {
            dlclose(dl);
            return ERROR_INVALID_MODULETYPE;
        }
        host::ModuleTable &t = host::moduleTable();
        std::unique_lock<std::mutex> g(t.lock);
        if (uint32_t existing = findByDl(t, dl)) {
            ++t.modules[existing].refs;
            host::countOut(HOST_KIND_MODULE);
            *module = existing;
            g.unlock();
            dlclose(dl); // the table holds one loader reference per module
            return NO_ERROR;
        }
        const uint32_t handle = t.nextHandle++;
        host::ModuleEntry &entry = t.modules[handle];
        entry.dl = dl;
        entry.map = map;
        entry.refs = 1;
        host::countOut(HOST_KIND_MODULE);
        *module = handle;
        return NO_ERROR;
    });
}

extern "C" uint32_t DosQueryModuleHandle(const char *name, uint32_t *module) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryModuleHandle"))
            return rc;
        if (!name || !module)
            return ERROR_INVALID_PARAMETER;
        std::string path;
        if (uint32_t rc = host::translatePath(name, path))
            return rc;
        // The loader first, then the table: never the loader inside the
        // table's lock (see module_table.h).
        void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!dl)
            return ERROR_MOD_NOT_FOUND;
        host::ModuleTable &t = host::moduleTable();
        uint32_t handle = 0;
        {
            std::lock_guard<std::mutex> g(t.lock);
            handle = findByDl(t, dl);
        }
        dlclose(dl);
        if (handle == 0)
            return ERROR_MOD_NOT_FOUND; // loaded, but not through the host
        *module = handle;
        return NO_ERROR;
    });
}

extern "C" uint32_t DosFreeModule(uint32_t module) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosFreeModule"))
            return rc;
        host::ModuleTable &t = host::moduleTable();
        void *last = nullptr;
        {
            std::lock_guard<std::mutex> g(t.lock);
            auto it = t.modules.find(module);
            if (it != t.modules.end() && it->second.public_) {
                // An in-memory module's resources live in the entry itself.
                for (const host::TestResource &r : it->second.resources)
                    if (r.handedOut)
                        return ERROR_ACCESS_DENIED;
                t.modules.erase(it);
                host::countBack(HOST_KIND_MODULE);
                return NO_ERROR;
            }
            if (it == t.modules.end() || it->second.test)
                return ERROR_INVALID_HANDLE;
            host::countBack(HOST_KIND_MODULE);
            last = host::dropReferenceLocked(t, module);
        }
        // Outside the lock: unloading runs the module's destructors.  Resource
        // pointers still handed out hold loader references of their own, so
        // the image stays mapped until they are given back.
        if (last)
            dlclose(last);
        return NO_ERROR;
    });
}

extern "C" uint32_t DosQueryProcAddr(uint32_t module, uint32_t ordinal, const char *procName,
                                     HostProc *proc) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryProcAddr"))
            return rc;
        if (!proc || (ordinal == 0 && !procName))
            return ERROR_INVALID_PARAMETER;
        // dlsym and dladdr wait for the loader, so the lookup runs outside
        // the table's lock, holding a reference that keeps the module loaded
        // (see module_table.h).
        void *dl = module == 0 ? mainProgramDl() : nullptr;
        if (module == 0)
            host::mainProgramMap();
        host::ModuleTable &t = host::moduleTable();
        struct link_map *map = nullptr;
        {
            std::lock_guard<std::mutex> g(t.lock);
            auto it = t.modules.find(module);
            if (module != 0 && it != t.modules.end() && it->second.test)
                return ordinal == 0 ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_ORDINAL;
            map = host::moduleMapLocked(t, module);
            if (!map)
                return ERROR_INVALID_HANDLE;
            if (module != 0) {
                dl = it->second.dl;
                ++it->second.refs;
            }
        }
        uint32_t rc = NO_ERROR;
        try {
            std::string name;
            if (ordinal == 0)
                rc = lookupName(dl, map, procName, proc);
            else if (!host::findOrdinal(map, ordinal, name))
                rc = ERROR_INVALID_ORDINAL;
            else
                rc = lookupName(dl, map, name.c_str(), proc);
        } catch (...) {
            rc = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (module != 0) {
            void *last = nullptr;
            {
                std::lock_guard<std::mutex> g(t.lock);
                last = host::dropReferenceLocked(t, module);
            }
            if (last)
                dlclose(last);
        }
        return rc;
    });
}

extern "C" uint32_t DosQueryModuleName(uint32_t module, uint32_t length, char *buffer) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryModuleName"))
            return rc;
        if (!buffer || length == 0)
            return ERROR_INVALID_PARAMETER;
        std::string name;
        if (module == 0) {
            char exe[4096];
            const ssize_t n = host::sys::readlink("/proc/self/exe", exe, sizeof exe);
            if (n <= 0)
                return host::fromErrno(errno);
            name.assign(exe, size_t(n));
        } else {
            host::ModuleTable &t = host::moduleTable();
            std::lock_guard<std::mutex> g(t.lock);
            struct link_map *map = host::moduleMapLocked(t, module);
            if (!map)
                return ERROR_INVALID_HANDLE;
            name = map->l_name;
        }
        copyName(buffer, length, name);
        return name.size() < length ? uint32_t(NO_ERROR) : uint32_t(ERROR_BUFFER_OVERFLOW);
    });
}
