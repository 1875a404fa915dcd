/* SPDX-License-Identifier: MIT */
/* drive.h as C: a record decoded from C, so that the header's C form and the
 * reader's C linkage are both exercised. */
#include "drive.h"

#include <string.h>

uint32_t DriveHeaderCheckFromC(void) {
    uint8_t bytes[DRIVE_RECORD_SIZE];
    DriveRecord record;
    memset(bytes, 0, sizeof bytes);
    bytes[DRIVE_RECORD_VERSION] = 7;
    memcpy(bytes + DRIVE_RECORD_DRIVER, "ABCDEFGH", DRIVE_DRIVER_MAX);
    bytes[DRIVE_RECORD_LEVEL_COUNT] = 1;
    bytes[DRIVE_RECORD_LEVELS] = 0x34;
    bytes[DRIVE_RECORD_LEVELS + 1] = 0x12;
    if (DriveRecordDecode(bytes, sizeof bytes, &record) != 0)
        return 0;
    if (strcmp(record.driverName, "ABCDEFGH") != 0 || record.levelTable.levelCount != 1)
        return 0;
    return record.entryVersion + record.levelTable.levels[0];
}
