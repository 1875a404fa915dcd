/* SPDX-License-Identifier: MIT */
// What a shared object exports, read from its dynamic symbol table, and what
// a public header declares, for the tests that hold the two against each
// other.
#pragma once

#include <set>
#include <string>

namespace vorntest {

struct DynamicExports {
    bool read = false;             // the file is a 64-bit ELF object with a dynamic symbol table
    std::set<std::string> defined; // global and weak symbols it defines
    std::set<std::string> nodes;   // version nodes it defines (absolute symbols)
};

// The exports of the shared object at `path`.
DynamicExports dynamicExports(const std::string &path);

// The names of the functions declared in the header at `path` with the
// marker `marker` ("HOST_API") before the return type; comments and
// preprocessor lines are skipped.
std::set<std::string> declaredFunctions(const std::string &path, const std::string &marker);

} // namespace vorntest
