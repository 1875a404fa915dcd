// SPDX-License-Identifier: MIT
// Decoding a stored DriveRecord: the counterpart of what CDTable builds, for
// the tools and tests that read profiles.
#include "drive.h"

#include <cstring>

namespace {

// An offset at or past `length` reads as 0, so the wider loads need no length checks of their own;
// a value cut in half keeps its low bytes.
uint8_t byteAt(const uint8_t *p, uint32_t length, uint32_t at) { return at < length ? p[at] : 0; }

uint16_t load16(const uint8_t *p, uint32_t length, uint32_t at) {
    return uint16_t(byteAt(p, length, at) | byteAt(p, length, at + 1) << 8);
}

uint32_t load32(const uint8_t *p, uint32_t length, uint32_t at) {
    return uint32_t(load16(p, length, at)) | uint32_t(load16(p, length, at + 2)) << 16;
}

} // namespace

extern "C" uint32_t DriveRecordDecode(const void *bytes, uint32_t length, DriveRecord *r) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    // With the length at 0, `byteAt` never dereferences the null pointer, and the final size test
    // answers 1.
    if (!p)
        length = 0;
    // This also supplies the terminator when the name fills all 8 bytes, and the zeros in level
    // slots past the count.
    std::memset(r, 0, sizeof *r);
    r->entryVersion = load16(p, length, DRIVE_RECORD_VERSION);
    r->flagsA = load32(p, length, DRIVE_RECORD_FLAGS_A);
    r->flagsB = load32(p, length, DRIVE_RECORD_FLAGS_B);
    for (uint32_t i = 0; i < DRIVE_DRIVER_MAX; ++i)
        r->driverName[i] = char(byteAt(p, length, DRIVE_RECORD_DRIVER + i));
    r->flagsC = load32(p, length, DRIVE_RECORD_FLAGS_C);
    uint16_t count = load16(p, length, DRIVE_RECORD_LEVEL_COUNT);
    // The cut keeps the loop inside `levels`: a stored 300 becomes 101, whose last level sits at
    // 24 + 200 = 224.
    r->levelTable.levelCount = count > DRIVE_LEVELS_MAX ? uint16_t(DRIVE_LEVELS_MAX) : count;
    for (uint32_t i = 0; i < r->levelTable.levelCount; ++i)
        r->levelTable.levels[i] = load16(p, length, DRIVE_RECORD_LEVELS + 2 * i);
    return length == DRIVE_RECORD_SIZE ? 0 : 1;
}
