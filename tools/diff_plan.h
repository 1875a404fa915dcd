/* SPDX-License-Identifier: MIT */
// What an install would do to a profile, model by model: the merge's plan
// (planMerge, the rule CDTable applies) over what the profile holds, with
// the fields in which each replaced or kept model differs.  diff prints the
// whole of it; drives shows the part of it for each drive's model.
#pragma once

#include "drive_format.h"
#include "profile_read.h"

#include <string>
#include <vector>

namespace cli {

// The merge's actions (DriveMergeAction), in the order of the counts.
enum class Action : uint32_t {
    kNew = DRIVE_MERGE_NEW,
    kReplaced = DRIVE_MERGE_REPLACED,
    kSame = DRIVE_MERGE_SAME,
    kKept = DRIVE_MERGE_KEPT
};

const char *actionName(Action a);

struct FieldChange {
    std::string field, stored, table;
};

struct ModelDiff {
    const Model *model;
    Action action;
    std::vector<FieldChange> fields; // replaced: what differs; kept: the versions
};

// What an install would do, planned through the merge rule (planMerge).
struct DiffPlan {
    std::string path;   // the profile, as displayed
    std::string module; // the module, as displayed
    bool exists = false;
    std::string stamp; // what a new profile gets
    bool changes = false;
    std::vector<ModelDiff> models;                   // one per table entry, in table order
    std::vector<const ProfileValue *> onlyInProfile; // records the table does not name
    size_t counts[4] = {};                           // by Action
};

// The plan of merging `table` into a profile that holds `values` (`exists`:
// whether it exists).  The plan points into `table` and `values`.
DiffPlan planDiff(const Table &table, bool exists, const std::vector<ProfileValue> &values);

// What diff's line of a model says after the model's names: ": flagsA
// 0x00000312 -> 0x00000313" (replaced), ": stored version 9 is above the
// table's 2" (kept), nothing for new and same.
std::string modelDiffDetail(const ModelDiff &md);

class JsonWriter;
// The "fields" member of a model's diff in --json: one {field, stored, table}
// object a change, as diff and drives write it.
void writeFieldChanges(JsonWriter &json, const std::vector<FieldChange> &fields);

} // namespace cli
