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

#include <string>
#include <string_view>

namespace cli {

// The export is written piece by piece, so that a whole profile never has to
// be held twice: the first line, then each application's line followed by
// its keys' lines.
void exportStart(std::string &out);
void exportSection(std::string &out, std::string_view app);
void exportEntry(std::string &out, std::string_view key, std::string_view value);

// The longest line the import reads that is not a comment: a key of the
// longest name and a value of the longest size, every byte written as \xNN,
// with room for white space.  A longer line is refused as such: no line of
// what can be stored needs more, and the reader holds one line at a time.
constexpr size_t kExportMaxLine = 4 * ((size_t(1) << 20) + 1024) + 4096;

// Reads an export a line at a time, so that the text never has to be held
// whole: each line is checked and its value decoded as it comes.  The
// application of an entry is that of the latest section line.
class ExportReader {
  public:
    struct Entry {
        std::string_view app, key, bytes; // app and key are followed by a NUL
    };
    // The next line of the text, without its newline.  True when it is
    // well-formed, with `hasEntry` telling whether it holds a value, which
    // `entry` then gives until the next call; false with `column` (1-based,
    // in bytes) and a sentence in `why`.
    bool line(std::string_view text, Entry &entry, bool &hasEntry, size_t &column,
              std::string &why);
    // At the end of the text: false (line 1, `column`, `why`) for an empty
    // text, which lacks the first line.
    bool finish(size_t &column, std::string &why);
    // The number of the line read last.
    size_t number() const { return line_; }

  private:
    std::string app_, scratch_;
    bool inSection_ = false;
    size_t line_ = 0;
};

} // namespace cli
