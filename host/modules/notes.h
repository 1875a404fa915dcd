/* SPDX-License-Identifier: MIT */
// Reading a loaded module's ELF notes: its resources and its ordinal table.
//
// Notes are found through the loader's program headers (PT_NOTE segments of
// the mapped image), so a module needs no symbol to carry them.  Every length
// in a note is checked against its segment before it is followed: a broken
// note ends the walk of that segment, it is never read past.
#pragma once

#include <cstdint>
#include <link.h>
#include <string>

namespace host {

// The resource (type, id) that the module of `map` carries: its bytes inside
// the mapped image and their count.  False when it has none.
bool findNoteResource(struct link_map *map, uint32_t type, uint32_t id, const uint8_t **bytes,
                      uint32_t *size);

// The export name that the module's ordinal table gives `ordinal`.
bool findOrdinal(struct link_map *map, uint32_t ordinal, std::string &name);

} // namespace host
