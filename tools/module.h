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

// A module loaded with DosLoadModule, or made in memory from a table's text
// (then `path` is the text's file), freed when the object goes.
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

struct Args;

// The drive table a command works on, in one place for every command that
// takes --module and --table: the module's (--module, or the default
// module), or the text of --table, checked and packed by the compiler's own
// code and held in a module that the host makes in memory, so that CDTable
// reads it as it reads a module's.  A bad text fails with
// "file:line: error: message": every failure but the last is written to
// standard error here, the last goes to `why`.  `size` gets the table
// resource's length.  False with a sentence in `why`.
bool loadTable(const Args &args, LoadedModule &module, Table &table, uint32_t &size,
               std::string &why);

} // namespace cli
