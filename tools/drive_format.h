/* SPDX-License-Identifier: MIT */
// Drive tables and drive records as the tool shows them.
//
// The packed formats are read by the installer's own reader (drive.h,
// DriveTableCheck/DriveTableNext and DriveRecordDecode), so that the tool
// accepts and refuses exactly what CDTable does; this file turns the C views
// into values that are easy to print and compare.
#pragma once

#include "drive.h"
#include "merge_plan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

constexpr size_t kVendorWidth = DRIVE_VENDOR_MAX;
constexpr size_t kProductWidth = DRIVE_PRODUCT_MAX;

// One drive model, as a table entry or a stored record shows it.  A record
// carries no vendor and product: they are its application and key names.
struct Model {
    std::string vendor;
    std::string product;
    uint16_t version = 0;
    uint32_t flagsA = 0, flagsB = 0, flagsC = 0;
    std::string driver;
    std::vector<uint16_t> levels;
    std::string record; // a table entry's: the record a merge writes for it
};

// The numeric fields, driver and levels: what a record stores of a model.
bool sameRecord(const Model &a, const Model &b);

struct Table {
    std::string version;
    std::vector<Model> models;
};

// Decodes a packed drive table of `size` bytes.  False, with a sentence in
// `why` that names the faulty entry, for a table CDTable refuses.
bool decodeTable(const void *bytes, uint32_t size, Table &table, std::string &why);

// Decodes a stored value as a drive record: exactly 226 bytes with at most
// 101 levels.  False, with a sentence in `why`, for any other value.
bool decodeRecord(const std::string &value, Model &model, std::string &why);

// The version a merge compares: the first two bytes of a stored value, the
// missing ones taken as 0.
uint16_t storedVersion(const std::string &value);

struct ProfileValue;

// The merge of `table` into a profile that holds `values` (none when it does
// not exist yet), entry by entry: what CDTable does with each (merge_plan.h).
std::vector<drive::PlannedEntry> planMerge(bool profileExisted, const Table &table,
                                           const std::vector<ProfileValue> &values);

} // namespace cli
