// SPDX-License-Identifier: MIT
// The drive record's layout in both directions: the record CDTable stores
// for a table entry, and the decoding of a stored value for the tools and
// tests that read profiles.  The offsets are drive.h's DRIVE_RECORD_*.
#include "drive.h"

#include <vorn/le.h>
#include <vorncd/str.h>

#include <cstring>

extern "C" void DriveRecordEncode(const DriveEntry *e, uint8_t *record) {
    std::memset(record, 0, DRIVE_RECORD_SIZE);
    le::store16(record + DRIVE_RECORD_VERSION, e->entryVersion);
    le::store32(record + DRIVE_RECORD_FLAGS_A, e->flagsA);
    le::store32(record + DRIVE_RECORD_FLAGS_B, e->flagsB);
    // Copied as the process's code page cuts it: a lead byte whose trail
    // would not fit in the count goes in as a space.
    StrCopyN(reinterpret_cast<char *>(record + DRIVE_RECORD_DRIVER), e->driverName,
             e->driverLength);
    le::store32(record + DRIVE_RECORD_FLAGS_C, e->flagsC);
    le::store16(record + DRIVE_RECORD_LEVEL_COUNT, e->levelCount);
    // The table's levels are already little-endian 16-bit values in order.
    std::memcpy(record + DRIVE_RECORD_LEVELS, e->levels, 2u * e->levelCount);
}

extern "C" uint32_t DriveRecordDecode(const void *bytes, uint32_t length, DriveRecord *r) {
    if (!bytes)
        length = 0;
    // The bytes a value lacks read as 0, and those past a record are not
    // looked at: the fields are read from a zero-filled copy of one record.
    uint8_t p[DRIVE_RECORD_SIZE] = {};
    if (length)
        std::memcpy(p, bytes, length < DRIVE_RECORD_SIZE ? length : DRIVE_RECORD_SIZE);
    std::memset(r, 0, sizeof *r);
    r->entryVersion = le::load16(p + DRIVE_RECORD_VERSION);
    r->flagsA = le::load32(p + DRIVE_RECORD_FLAGS_A);
    r->flagsB = le::load32(p + DRIVE_RECORD_FLAGS_B);
    std::memcpy(r->driverName, p + DRIVE_RECORD_DRIVER, DRIVE_DRIVER_MAX);
    r->flagsC = le::load32(p + DRIVE_RECORD_FLAGS_C);
    const uint16_t count = le::load16(p + DRIVE_RECORD_LEVEL_COUNT);
    r->levelTable.levelCount = count > DRIVE_LEVELS_MAX ? uint16_t(DRIVE_LEVELS_MAX) : count;
    for (uint32_t i = 0; i < r->levelTable.levelCount; ++i)
        r->levelTable.levels[i] = le::load16(p + DRIVE_RECORD_LEVELS + 2 * i);
    return length == DRIVE_RECORD_SIZE ? 0 : 1;
}
