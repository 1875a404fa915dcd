// SPDX-License-Identifier: MIT
// The merge rule: what CDTable does with one table entry, given what the
// profile holds under its vendor and product at that moment.  CDTable acts
// on it, and merge_plan.cpp follows it through a whole table for the tool's
// forecast and account, so the two never tell different stories.
#include "drive.h"

#include <vorn/le.h>

#include <cstring>

extern "C" uint32_t DriveMergeDecide(uint32_t profileExisted, const void *stored,
                                     uint32_t storedLength, const uint8_t *record) {
    if (!stored)
        return DRIVE_MERGE_NEW;
    // Any stored value counts by the version in its first two bytes (those
    // it lacks read as 0), a value longer than a record too; only in a
    // profile that existed before the merge is a higher one kept.
    uint8_t version[2] = {};
    std::memcpy(version, stored, storedLength < 2 ? storedLength : 2);
    if (profileExisted && le::load16(record + DRIVE_RECORD_VERSION) < le::load16(version))
        return DRIVE_MERGE_KEPT;
    if (storedLength == DRIVE_RECORD_SIZE && std::memcmp(stored, record, DRIVE_RECORD_SIZE) == 0)
        return DRIVE_MERGE_SAME;
    return DRIVE_MERGE_REPLACED;
}
