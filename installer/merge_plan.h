/* SPDX-License-Identifier: MIT */
// The plan of a whole merge: DriveMergeDecide followed through a table in
// order over what a profile holds, without writing anything.
//
// CDTable acts on the rule one entry at a time against the live profile;
// whoever wants to know what a merge would do or did (the tool's diff, its
// install account, a question about one drive model) plans it here, so that
// every answer comes from the rule CDTable itself applies.  An entry meets
// what its vendor and product hold at its turn: the profile's value, or the
// record of an earlier entry of the same names (a table may name a model
// twice), or nothing.
#pragma once

#include "drive.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace drive {

// One table entry: its names and the DRIVE_RECORD_SIZE bytes that
// DriveRecordEncode makes of it.
struct PlanEntry {
    std::string_view vendor, product, record;
};

// One value of the profile before the merge, under application and key.
struct PlanStored {
    std::string_view app, key, bytes;
};

constexpr size_t kNone = size_t(-1);

// What the merge does with one entry, and what it met.
struct PlannedEntry {
    uint32_t action = DRIVE_MERGE_NEW; // a DriveMergeAction
    size_t metEntry = kNone;           // the earlier entry whose record it met, or
    size_t metStored = kNone;          // the stored value it met; kNone both: nothing
    uint16_t metVersion = 0;           // the version of what it met (first two bytes)
    // After the whole merge, the names hold the record of entry `holder`;
    // kNone: every entry of the names was kept, the stored value stays.
    size_t holder = kNone;
};

// The plan for `entries`, in their order, merged into a profile that holds
// `stored` (its values are unique by app and key; empty for a profile that
// does not exist yet).  `profileExisted` as DriveMergeDecide takes it.
std::vector<PlannedEntry> planMerge(bool profileExisted, const std::vector<PlanEntry> &entries,
                                    const std::vector<PlanStored> &stored);

} // namespace drive
