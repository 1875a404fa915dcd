// SPDX-License-Identifier: MIT
// The forecast of an install, model by model; see diff_plan.h.
//
// In a profile that exists, an entry whose stored version is higher is
// kept; every other entry is written (a new model, or a stored one
// replaced).  An entry whose record is already stored byte for byte is
// "same": the install writes it and nothing changes.  A new profile also
// gets the table's version stamp.
#include "diff_plan.h"

#include "output.h"

#include <set>

namespace cli {

namespace {

// The fields in which stored model `s` differs from the table's `m`.
std::vector<FieldChange> fieldChanges(const Model &s, const Model &m) {
    std::vector<FieldChange> out;
    auto add = [&](const char *field, const std::string &a, const std::string &b) {
        if (a != b)
            out.push_back({field, a, b});
    };
    add("version", std::to_string(s.version), std::to_string(m.version));
    add("flagsA", hex32(s.flagsA), hex32(m.flagsA));
    add("flagsB", hex32(s.flagsB), hex32(m.flagsB));
    add("flagsC", hex32(s.flagsC), hex32(m.flagsC));
    add("driver", quoted(s.driver), quoted(m.driver));
    add("levels", levelsText(s.levels), levelsText(m.levels));
    return out;
}

// The fields of a replaced entry: what differs from what it met.
std::vector<FieldChange> replacedFields(const Table &table, const std::vector<ProfileValue> &values,
                                        const Model &m, const drive::PlannedEntry &p) {
    if (p.metEntry != drive::kNone)
        return fieldChanges(table.models[p.metEntry], m);
    const std::string &bytes = values[p.metStored].bytes;
    Model stored;
    std::string bad;
    if (!decodeRecord(bytes, stored, bad))
        return {{"record",
                 "not a drive record (" + std::to_string(bytes.size()) + " bytes: " + bad + ")",
                 "a drive record"}};
    std::vector<FieldChange> fields = fieldChanges(stored, m);
    // The record the merge writes differs from the stored one in bytes that
    // no field holds.
    if (fields.empty())
        fields.push_back({"record", "the same fields in other bytes", "the table's record"});
    return fields;
}

} // namespace

const char *actionName(Action a) {
    switch (a) {
    case Action::kNew:
        return "new";
    case Action::kReplaced:
        return "replaced";
    case Action::kSame:
        return "same";
    case Action::kKept:
        return "kept";
    }
    return "";
}

DiffPlan planDiff(const Table &table, bool exists, const std::vector<ProfileValue> &values) {
    DiffPlan d;
    d.exists = exists;
    d.stamp = table.version.substr(0, DRIVE_STAMP_MAX);
    d.changes = !exists;
    const std::vector<drive::PlannedEntry> plan = planMerge(exists, table, values);
    std::set<std::pair<std::string, std::string>> inTable;
    for (size_t i = 0; i < table.models.size(); ++i) {
        const Model &m = table.models[i];
        const drive::PlannedEntry &p = plan[i];
        inTable.insert({m.vendor, m.product});
        ModelDiff md{&m, Action(p.action), {}};
        if (md.action == Action::kKept)
            md.fields = {{"version", std::to_string(p.metVersion), std::to_string(m.version)}};
        else if (md.action == Action::kReplaced)
            md.fields = replacedFields(table, values, m, p);
        d.changes = d.changes || md.action == Action::kNew || md.action == Action::kReplaced;
        ++d.counts[int(md.action)];
        d.models.push_back(std::move(md));
    }
    // The stamp and other values are no models.
    for (const ProfileValue &v : values) {
        Model m;
        std::string bad;
        if (!inTable.count({v.app, v.key}) && decodeRecord(v.bytes, m, bad))
            d.onlyInProfile.push_back(&v);
    }
    return d;
}

std::string modelDiffDetail(const ModelDiff &md) {
    if (md.action == Action::kKept)
        return ": stored version " + md.fields[0].stored + " is above the table's " +
               md.fields[0].table;
    std::string s;
    for (size_t f = 0; f < md.fields.size(); ++f)
        s += (f ? ", " : ": ") + md.fields[f].field + " " + md.fields[f].stored + " -> " +
             md.fields[f].table;
    return s;
}

void writeFieldChanges(JsonWriter &json, const std::vector<FieldChange> &fields) {
    json.key("fields").array(true);
    for (const FieldChange &f : fields)
        json.object(true)
            .key("field")
            .string(f.field)
            .key("stored")
            .string(f.stored)
            .key("table")
            .string(f.table)
            .end();
    json.end();
}

} // namespace cli
