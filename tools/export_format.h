/* SPDX-License-Identifier: MIT */
// The text form of a whole profile that `vorncd export` writes and
// `vorncd import` reads (docs/cli.md gives the grammar).
//
// A first line names the format, then one section line per application and
// one entry line per key, in the store's order:
//
//   #vorncd-export 1
//   ["CD-TABLE"]
//   "VORN/2" = "1.1"
//   ["SONY    "]
//   "CD-ROM CDU-561  " = hex:0200170700...
//
// Names are always quoted strings; a value is a quoted string when that is
// readable, hex otherwise.  Every byte round-trips: a quoted string writes
// '"' and '\' escaped, printable ASCII as it is, and every other byte as \xNN.
#pragma once

#include "profile_read.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The export is written piece by piece, so that a whole profile never has to
// be held twice: the first line, then each application's line followed by
// its keys' lines.
void exportStart(std::string &out);
void exportSection(std::string &out, std::string_view app);
void exportEntry(std::string &out, std::string_view key, std::string_view value);

// `n` bytes for std::free, in huge pages where the system offers them for a
// buffer of many megabytes (a few page faults instead of one per 4 KiB);
// null when there is no memory.
char *largeBuffer(size_t n);

struct FreeBytes {
    void operator()(char *p) const { std::free(p); }
};

// A parsed export: each value's names and bytes, in the text's order, point
// into `bytes`, which holds them decoded (each name followed by a NUL).
struct ParsedExport {
    struct Value {
        std::string_view app, key, bytes;
    };
    std::vector<Value> values;
    std::unique_ptr<char, FreeBytes> bytes;
};

// Parses an export.  False with `line`, `column` (1-based, in bytes) and a
// sentence in `why` at the first error; `out.values` then holds nothing.
bool parseExport(std::string_view text, ParsedExport &out, size_t &line, size_t &column,
                 std::string &why);

} // namespace cli
