// SPDX-License-Identifier: MIT
// Reading a packed drive table: the whole-table check and the entry decoder.
//
// Every offset is compared with the table's size before the byte at it is
// read, and sizes are counted in 32 bits against a 32-bit size, so no sum can
// wrap: an entry is at most 8+1 + 16+1 + 10 + 8+1 + 6 + 202 bytes, which is
// checked piece by piece, and no piece is looked at before the one before it
// was found inside the table.
#include "drive.h"

#include <vorn/le.h>

#include <algorithm>
#include <cstring>

namespace {

// The length of the NUL-terminated string at `at`, looking at no more than
// `max` + 1 bytes and none at or past `size`.  Answers max + 1 when the string
// is longer than `max`, and sets *terminated to whether its NUL was found.
uint32_t boundedLength(const uint8_t *bytes, uint32_t size, uint32_t at, uint32_t max,
                       bool *terminated) {
    const uint32_t span = std::min(size - at, max + 1);
    const void *nul = std::memchr(bytes + at, 0, span);
    *terminated = nul != nullptr;
    return nul ? uint32_t(static_cast<const uint8_t *>(nul) - (bytes + at)) : span;
}

// Decodes one string field; 0 or the fault to report.
uint32_t stringField(const DriveTable *t, uint32_t *at, uint32_t max, uint32_t fault,
                     const char **text, uint32_t *length) {
    bool terminated = false;
    const uint32_t n = boundedLength(t->bytes, t->size, *at, max, &terminated);
    if (n > max)
        return fault;
    if (!terminated)
        return DRIVE_TABLE_TRUNCATED;
    *text = reinterpret_cast<const char *>(t->bytes + *at);
    *length = n;
    *at += n + 1;
    return DRIVE_TABLE_OK;
}

} // namespace

extern "C" {

uint32_t DriveTableNext(const DriveTable *t, uint32_t *cursor, DriveEntry *e) {
    uint32_t at = *cursor;
    if (at > t->size)
        return DRIVE_TABLE_TRUNCATED;
    if (uint32_t rc =
            stringField(t, &at, DRIVE_VENDOR_MAX, DRIVE_TABLE_VENDOR, &e->vendor, &e->vendorLength))
        return rc;
    if (uint32_t rc = stringField(t, &at, DRIVE_PRODUCT_MAX, DRIVE_TABLE_PRODUCT, &e->product,
                                  &e->productLength))
        return rc;
    if (e->vendorLength == 0)
        return DRIVE_TABLE_VENDOR;
    if (e->productLength == 0)
        return DRIVE_TABLE_PRODUCT;
    if (t->size - at < 10)
        return DRIVE_TABLE_TRUNCATED;
    e->entryVersion = le::load16(t->bytes + at);
    e->flagsA = le::load32(t->bytes + at + 2);
    e->flagsB = le::load32(t->bytes + at + 6);
    at += 10;
    if (uint32_t rc = stringField(t, &at, DRIVE_DRIVER_MAX, DRIVE_TABLE_DRIVER, &e->driverName,
                                  &e->driverLength))
        return rc;
    if (t->size - at < 6)
        return DRIVE_TABLE_TRUNCATED;
    e->flagsC = le::load32(t->bytes + at);
    e->levelCount = le::load16(t->bytes + at + 4);
    at += 6;
    if (e->levelCount > DRIVE_LEVELS_MAX)
        return DRIVE_TABLE_LEVELS;
    if (t->size - at < 2u * e->levelCount)
        return DRIVE_TABLE_TRUNCATED;
    e->levels = t->bytes + at;
    *cursor = at + 2u * e->levelCount;
    return DRIVE_TABLE_OK;
}

uint32_t DriveTableCheck(const void *bytes, uint32_t size, DriveTable *t) {
    t->bytes = static_cast<const uint8_t *>(bytes);
    t->size = size;
    t->version = nullptr;
    t->versionLength = 0;
    t->entryCount = 0;
    t->firstEntry = 0;
    t->end = 0;
    if (!bytes)
        return DRIVE_TABLE_NO_VERSION;
    uint32_t v = 0;
    while (v < size && t->bytes[v] != 0)
        ++v;
    if (v == size)
        return DRIVE_TABLE_NO_VERSION;
    if (size - v - 1 < 2)
        return DRIVE_TABLE_NO_COUNT;
    t->version = reinterpret_cast<const char *>(t->bytes);
    t->versionLength = v;
    t->entryCount = le::load16(t->bytes + v + 1);
    t->firstEntry = v + 3;
    uint32_t cursor = t->firstEntry;
    for (uint16_t i = 0; i < t->entryCount; ++i) {
        DriveEntry e;
        if (uint32_t rc = DriveTableNext(t, &cursor, &e))
            return rc;
    }
    t->end = cursor;
    return DRIVE_TABLE_OK;
}

uint16_t DriveEntryLevel(const DriveEntry *e, uint32_t index) {
    return index < e->levelCount ? le::load16(e->levels + 2 * index) : 0;
}

} // extern "C"
