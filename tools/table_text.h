/* SPDX-License-Identifier: MIT */
// A decoded drive table written in the text format that vorncd-tablec
// compiles (docs/drive-table.md), so that a table taken from a module can be
// edited and compiled again.
#pragma once

#include "drive_format.h"

#include <string>

namespace cli {

// The text of `table`: its version, one level shape for each distinct list
// of levels, and a drive line for every model in table order, each under
// the driver line of its driver.  Compiled, it gives back the table's bytes
// up to its last entry, for every table the compiler accepts (one that
// names a pair twice it refuses, as it refuses such a text).
std::string tableText(const Table &table);

} // namespace cli
