// The drive table resource and the drive record, decoded for display.
//
// The tool reads both formats itself rather than through the module, which
// exports nothing but CDTable: it decodes what a module carries and what a
// profile holds, and rebuilds the record CDTable stores for an entry so that
// an install can be told apart into "written" and "kept".  Decoding checks
// every bound before it reads, and never reads past the bytes it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

constexpr uint32_t kTableType = 9;
constexpr uint32_t kTableId = 5000;
constexpr size_t kRecordSize = 226;
constexpr size_t kMaxLevels = 101;
constexpr size_t kVendorWidth = 8;
constexpr size_t kProductWidth = 16;
constexpr size_t kDriverWidth = 8;

// One drive model, as a table entry or a stored record shows it.  A record
// carries no vendor and product: they are its application and key names.
struct Model {
    std::string vendor;
    std::string product;
    uint16_t version = 0;
    uint32_t flagsA = 0, flagsB = 0, flagsC = 0;
    std::string driver;
    std::vector<uint16_t> levels;
};

struct Table {
    std::string version;
    std::vector<Model> models;
};

// Decodes a packed drive table of `size` bytes.  False, with the reason in
// `why`, for a table that runs past its size, lacks a terminator or passes a
// width or the level bound; bytes after the last entry are refused too.
bool decodeTable(const uint8_t *bytes, size_t size, Table &table, std::string &why);

// Decodes a stored record (exactly 226 bytes, at most 101 levels) into the
// numeric fields, driver and levels of `model`.
bool decodeRecord(const std::string &value, Model &model, std::string &why);

// The 226 bytes CDTable stores for `model`.
std::array<uint8_t, kRecordSize> encodeRecord(const Model &model);

// The version a merge compares: the first two bytes of a stored value, the
// missing ones taken as 0.
uint16_t storedVersion(const std::string &value);

} // namespace cli
