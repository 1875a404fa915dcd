// SPDX-License-Identifier: MIT
// Drive tables and records for display; see drive_format.h.
#include "drive_format.h"

#include "profile_read.h"

namespace cli {

namespace {

// Each text has to read well in two places: alone as a whole sentence for the two faults of the
// table itself, and after "entry N (byte M): " for an entry, which is what "it" refers to. A code
// without a case here still gets a text from the default.
const char *faultText(uint32_t fault) {
    switch (fault) {
    case DRIVE_TABLE_NO_VERSION:
        return "the version string has no terminator";
    case DRIVE_TABLE_NO_COUNT:
        return "the table ends before its entry count";
    case DRIVE_TABLE_TRUNCATED:
        return "it runs past the end of the table";
    case DRIVE_TABLE_VENDOR:
        return "the vendor is empty or longer than 8 bytes";
    case DRIVE_TABLE_PRODUCT:
        return "the product is empty or longer than 16 bytes";
    case DRIVE_TABLE_DRIVER:
        return "the driver name is longer than 8 bytes";
    case DRIVE_TABLE_LEVELS:
        return "it has more than 101 levels";
    default:
        return "it is malformed";
    }
}

// Copies the names by pointer and length, so the model owns its strings and does not point back
// into the entry.
Model fromEntry(const DriveEntry &e) {
    Model m;
    m.vendor.assign(e.vendor, e.vendorLength);
    m.product.assign(e.product, e.productLength);
    m.version = e.entryVersion;
    m.flagsA = e.flagsA;
    m.flagsB = e.flagsB;
    m.driver.assign(e.driverName, e.driverLength);
    m.flagsC = e.flagsC;
    for (uint32_t i = 0; i < e.levelCount; ++i)
        m.levels.push_back(DriveEntryLevel(&e, i));
    // The string gets its full size first, because the encoder writes through a raw pointer and
    // cannot grow it.
    m.record.resize(DRIVE_RECORD_SIZE);
    DriveRecordEncode(&e, reinterpret_cast<uint8_t *>(m.record.data()));
    return m;
}

} // namespace

// Vendor, product and the encoded record are left out: decodeRecord fills none of them, so
// comparing them would make a stored record differ from its own table entry.
bool sameRecord(const Model &a, const Model &b) {
    return a.version == b.version && a.flagsA == b.flagsA && a.flagsB == b.flagsB &&
           a.flagsC == b.flagsC && a.driver == b.driver && a.levels == b.levels;
}

// On a faulty entry `table` keeps the version and the models decoded before it, so its content
// counts only when the result is true.
bool decodeTable(const void *bytes, uint32_t size, Table &table, std::string &why) {
    table = Table{};
    DriveTable t;
    const uint32_t fault = DriveTableCheck(bytes, size, &t);
    // These two faults concern the version and the count that the code below reads from `t`, so
    // they must return before it.
    if (fault == DRIVE_TABLE_NO_VERSION || fault == DRIVE_TABLE_NO_COUNT) {
        why = faultText(fault);
        return false;
    }
    // The check stops at the first faulty entry without saying which; the
    // walk below finds it, and decodes every entry of a good table.
    table.version.assign(t.version, t.versionLength);
    uint32_t cursor = t.firstEntry;
    for (uint32_t i = 0; i < t.entryCount; ++i) {
        // DriveTableNext moves the cursor, so the entry's own offset is saved for the message; a
        // fault at i = 2 is reported as entry 3.
        const uint32_t start = cursor;
        DriveEntry e;
        if (uint32_t rc = DriveTableNext(&t, &cursor, &e)) {
            why = "entry " + std::to_string(i + 1) + " (byte " + std::to_string(start) +
                  "): " + faultText(rc);
            return false;
        }
        table.models.push_back(fromEntry(e));
    }
    if (fault) { // cannot happen when every entry decoded; kept as a guard
        why = faultText(fault);
        return false;
    }
    return true;
}

// Both checks come before the first assignment, so a refused value leaves `m` as it was.
bool decodeRecord(const std::string &value, Model &m, std::string &why) {
    if (value.size() != DRIVE_RECORD_SIZE) {
        why = "a drive record has 226 bytes, this value " + std::to_string(value.size());
        return false;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(value.data());
    // Low byte first: 0x65 0x00 gives 101 and passes, 0x00 0x01 gives 256 and is refused. The size
    // check above keeps both reads inside the value.
    const uint32_t count = p[DRIVE_RECORD_LEVEL_COUNT] | p[DRIVE_RECORD_LEVEL_COUNT + 1] << 8;
    if (count > DRIVE_LEVELS_MAX) {
        why = "the level count " + std::to_string(count) + " is above 101";
        return false;
    }
    DriveRecord r;
    DriveRecordDecode(value.data(), uint32_t(value.size()), &r);
    m.version = r.entryVersion;
    m.flagsA = r.flagsA;
    m.flagsB = r.flagsB;
    m.driver = r.driverName;
    m.flagsC = r.flagsC;
    m.levels.assign(r.levelTable.levels, r.levelTable.levels + r.levelTable.levelCount);
    return true;
}

std::vector<drive::PlannedEntry> planMerge(bool profileExisted, const Table &table,
                                           const std::vector<ProfileValue> &values) {
    std::vector<drive::PlanEntry> entries;
    // Entries go in table order, since runDrives uses a planned entry's index and its `holder` as
    // indexes into table.models.
    for (const Model &m : table.models)
        entries.push_back({m.vendor, m.product, m.record});
    std::vector<drive::PlanStored> stored;
    for (const ProfileValue &v : values)
        stored.push_back({v.app, v.key, v.bytes});
    return drive::planMerge(profileExisted, entries, stored);
}

// Has no size or level check, so even a value that decodeRecord refuses yields a version to
// compare.
uint16_t storedVersion(const std::string &value) {
    DriveRecord r;
    DriveRecordDecode(value.data(), uint32_t(value.size()), &r);
    return r.entryVersion;
}

} // namespace cli
