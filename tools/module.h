/* SPDX-License-Identifier: MIT */
// Loading a drive-table module through the host and reading its table.
#pragma once

#include "drive_format.h"

#include <cstdint>
#include <string>

namespace cli {

// The module that belongs to this build or installation, found from the
// tool's own executable: beside it in an installed tree (bin/ -> lib/), or
// where the build puts it (tools/ -> installer/).  Empty when neither exists.
std::string defaultModulePath();

// A module loaded with DosLoadModule, freed when the object goes.
struct LoadedModule {
    uint32_t handle = 0;
    std::string path;
    LoadedModule() = default;
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    ~LoadedModule();
};

// Loads `path` (empty: the default module).  False with a sentence in `why`.
bool loadModule(const std::string &path, LoadedModule &module, std::string &why);

// The module's drive table (resource type 9, id 5000), decoded; `size` gets
// the resource's length.  False with a sentence in `why`.
bool readModuleTable(uint32_t module, Table &table, uint32_t &size, std::string &why);

} // namespace cli
