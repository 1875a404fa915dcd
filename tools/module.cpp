// SPDX-License-Identifier: MIT
// Module loading and the table resource; see module.h.
//
// The default module is looked for relative to /proc/self/exe, so that a tool
// run from the build tree uses the module of that build and an installed tool
// the module of its installation, whatever the current directory is.
#include "module.h"

#include "commands.h"
#include "table_source.h"

#include <vorncd/host.h>

#include <climits>
#include <unistd.h>

namespace cli {

namespace {

std::string executableDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isFile(const std::string &path) {
    FileStatus status;
    return DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status) == NO_ERROR &&
           !(status.attributes & FILE_DIRECTORY);
}

} // namespace

std::string defaultModulePath() {
    const std::string dir = executableDir();
    if (dir.empty())
        return {};
    for (const char *relative : {VORNCD_MODULE_FROM_BINDIR, VORNCD_MODULE_FROM_BUILDDIR}) {
        std::string candidate = dir + "/" + relative;
        if (!isFile(candidate))
            continue;
        // Without the "bin/../lib" detour, for messages.
        char clean[PATH_MAX];
        if (HostTranslatePath(candidate.c_str(), clean, sizeof clean) == NO_ERROR)
            return clean;
        return candidate;
    }
    return {};
}

LoadedModule::~LoadedModule() {
    if (handle)
        DosFreeModule(handle);
}

bool loadModule(const std::string &path, LoadedModule &module, std::string &why) {
    module.path = path.empty() ? defaultModulePath() : path;
    if (module.path.empty()) {
        why = "the module libvorncd.so was not found beside this vorncd; name one with --module";
        return false;
    }
    char failName[260] = "";
    if (uint32_t rc =
            DosLoadModule(failName, sizeof failName, module.path.c_str(), &module.handle)) {
        module.handle = 0;
        why = "cannot load module " + module.path + ": " + HostResultText(rc);
        if (failName[0] && module.path != failName)
            why += std::string(" (") + failName + ")";
        return false;
    }
    return true;
}

bool readModuleTable(uint32_t module, Table &table, uint32_t &size, std::string &why) {
    size = 0;
    if (uint32_t rc =
            DosQueryResourceSize(module, VORNCD_DRIVE_TABLE_TYPE, VORNCD_DRIVE_TABLE_ID, &size)) {
        why = std::string("the module has no drive table (resource type 9, id 5000): ") +
              HostResultText(rc);
        return false;
    }
    void *bytes = nullptr;
    if (uint32_t rc =
            DosGetResource(module, VORNCD_DRIVE_TABLE_TYPE, VORNCD_DRIVE_TABLE_ID, &bytes)) {
        why = std::string("cannot read the module's drive table: ") + HostResultText(rc);
        return false;
    }
    const bool ok = decodeTable(bytes, size, table, why);
    DosFreeResource(bytes);
    if (!ok)
        why = "the module's drive table is malformed: " + why;
    return ok;
}

bool loadTable(const Args &args, LoadedModule &module, Table &table, uint32_t &size,
               std::string &why) {
    if (args.table.empty()) {
        if (!loadModule(args.module, module, why))
            return false;
        if (!readModuleTable(module.handle, table, size, why)) {
            why = module.path + ": " + why;
            return false;
        }
        return true;
    }
    module.path = args.table;
    tabletext::Table text;
    std::vector<tabletext::Failure> fails;
    std::string bytes;
    if (!tabletext::compileTable(args.table, text, bytes, fails)) {
        // Every failure is said, as the compiler says them; the last is the
        // command's own.
        for (size_t i = 0; i + 1 < fails.size(); ++i)
            fail(tabletext::failureText(args.table, fails[i]));
        why = tabletext::failureText(args.table, fails.back());
        return false;
    }
    if (uint32_t rc =
            HostCreateResourceModule(VORNCD_DRIVE_TABLE_TYPE, VORNCD_DRIVE_TABLE_ID, bytes.data(),
                                     uint32_t(bytes.size()), &module.handle)) {
        module.handle = 0;
        why = args.table + ": cannot hold the table in memory: " + HostResultText(rc);
        return false;
    }
    if (!readModuleTable(module.handle, table, size, why)) {
        why = args.table + ": " + why;
        return false;
    }
    return true;
}

} // namespace cli
