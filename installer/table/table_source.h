// SPDX-License-Identifier: MIT
// The drive table as text (docs/drive-table.md): read, checked and packed
// into the resource bytes that CDTable reads.  vorncd-tablec compiles with
// it at build time and the vorncd tool with it for --table, so that a table
// is accepted or refused by one reading in both.  Each program compiles the
// source itself (the compiler carries no sanitizer runtime, the tool may).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tabletext {

// The note's size fields are 32-bit; stay well clear of them.
constexpr uint64_t kTableMax = 0x10000000;
constexpr uint64_t kEntriesMax = 0xFFFF;

struct Shape {
    std::vector<uint16_t> levels;
    int line = 0;
};

struct Row {
    std::string vendor, product, driver;
    uint16_t version = 0;
    uint32_t flagsA = 0, flagsB = 0, flagsC = 0;
    std::string shape;
    int line = 0;
};

struct Table {
    std::string version;
    int versionLine = 0;
    std::map<std::string, Shape> shapes;
    std::vector<Row> rows;
    int lastLine = 0;
};

// A refusal at a line of the text (0: the file itself).
struct Failure {
    int line;
    std::string message;
};

// Reads the text in `file` line by line, adding a failure for every bad
// line; false only when the file cannot be read.
bool parseTable(const std::string &file, Table &t, std::vector<Failure> &fails);
// The checks of the whole table, after every line has been read.
void checkTable(const Table &t, std::vector<Failure> &fails);
// The resource bytes of a table that passed both.
std::string pack(const Table &t);
// The three in turn and the size limit: the bytes of a good table, or
// false with at least one failure.
bool compileTable(const std::string &file, Table &t, std::string &bytes,
                  std::vector<Failure> &fails);
// "FILE:LINE: error: MESSAGE", as both programs report it.
std::string failureText(const std::string &file, const Failure &f);
// Decimal, or hex after "0x", at most `max`.
bool parseNumber(const std::string &text, uint64_t max, uint64_t &value);
// "1 drive", "2 drives".
std::string drives(size_t n);
// The text in double quotes.
std::string show(const std::string &s);

} // namespace tabletext
