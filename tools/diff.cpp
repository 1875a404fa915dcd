// SPDX-License-Identifier: MIT
// vorncd diff: what an install would do to a directory's profile, model by
// model, without writing anything.
//
// The forecast is the merge's own plan (planMerge, the rule CDTable applies)
// over what the profile holds now: in a profile that exists, an entry whose
// stored version is higher is kept; every other entry is written (a new
// model, or a stored one replaced).  An entry whose record is already stored
// byte for byte is "same": the install writes it and nothing changes.  A new
// profile also gets the table's version stamp.  Planning is apart from the
// two printers, text and JSON.
#include "commands.h"

#include "module.h"
#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <cstring>
#include <iostream>
#include <set>

namespace cli {

namespace {

// The merge's actions (DriveMergeAction), in the order of the counts.
enum class Action : uint32_t {
    kNew = DRIVE_MERGE_NEW,
    kReplaced = DRIVE_MERGE_REPLACED,
    kSame = DRIVE_MERGE_SAME,
    kKept = DRIVE_MERGE_KEPT
};

const char *actionName(Action a) {
    switch (a) {
    case Action::kNew: return "new";
    case Action::kReplaced: return "replaced";
    case Action::kSame: return "same";
    case Action::kKept: return "kept";
    }
    return "";
}

struct FieldChange {
    std::string field, stored, table;
};

struct ModelDiff {
    const Model *model;
    Action action;
    std::vector<FieldChange> fields; // replaced: what differs; kept: the versions
};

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

// What an install would do, planned through the merge rule (planMerge).
struct DiffPlan {
    std::string path;   // the profile, as displayed
    std::string module; // the module, as displayed
    bool exists = false;
    std::string stamp; // what a new profile gets
    bool changes = false;
    std::vector<ModelDiff> models;
    std::vector<const ProfileValue *> onlyInProfile; // records the table does not name
    size_t counts[4] = {};                           // by Action
};

// The fields of a replaced entry: what differs from what it met.
std::vector<FieldChange> replacedFields(const Table &table, const std::vector<ProfileValue> &values,
                                        const Model &m, const drive::PlannedEntry &p) {
    if (p.metEntry != drive::kNone)
        return fieldChanges(table.models[p.metEntry], m);
    const std::string &bytes = values[p.metStored].bytes;
    Model stored;
    std::string bad;
    if (!decodeRecord(bytes, stored, bad))
        return {{"record", "not a drive record (" + std::to_string(bytes.size()) + " bytes: " + bad + ")",
                 "a drive record"}};
    std::vector<FieldChange> fields = fieldChanges(stored, m);
    // The record the merge writes differs from the stored one in bytes that
    // no field holds.
    if (fields.empty())
        fields.push_back({"record", "the same fields in other bytes", "the table's record"});
    return fields;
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

void printDiffJson(std::ostream &out, const DiffPlan &d) {
    JsonWriter json(out);
    json.object().key("format").number(1).key("profile").string(d.path);
    json.key("module").string(d.module).key("exists").boolean(d.exists).key("stamp");
    if (d.exists)
        json.null();
    else
        json.string(d.stamp);
    json.key("changes").boolean(d.changes).key("counts").object(true);
    for (int a = 0; a < 4; ++a)
        json.key(actionName(Action(a))).number(d.counts[a]);
    json.key("onlyInProfile").number(d.onlyInProfile.size()).end();
    json.key("models").array();
    for (const ModelDiff &md : d.models) {
        json.object(true).key("vendor").string(md.model->vendor);
        json.key("product").string(md.model->product).key("action").string(actionName(md.action));
        json.key("fields").array(true);
        for (const FieldChange &f : md.fields)
            json.object(true).key("field").string(f.field).key("stored").string(f.stored)
                .key("table").string(f.table).end();
        json.end().end();
    }
    json.end().key("onlyInProfile").array();
    for (const ProfileValue *v : d.onlyInProfile)
        json.object(true).key("vendor").string(v->app).key("product").string(v->key).end();
    json.end().end();
}

void printDiffText(std::ostream &out, const DiffPlan &d) {
    out << "profile  " << d.path
        << (d.exists ? "" : " (does not exist: an install creates it with the stamp " + quoted(d.stamp) + ")")
        << "\n";
    for (const ModelDiff &md : d.models) {
        if (md.action == Action::kSame)
            continue;
        out << actionName(md.action) << std::string(10 - std::strlen(actionName(md.action)), ' ')
            << quoted(md.model->vendor) << " " << quoted(md.model->product);
        if (md.action == Action::kKept) {
            out << ": stored version " << md.fields[0].stored << " is above the table's "
                << md.fields[0].table << "\n";
            continue;
        }
        for (size_t f = 0; f < md.fields.size(); ++f)
            out << (f ? ", " : ": ") << md.fields[f].field << " " << md.fields[f].stored << " -> "
                << md.fields[f].table;
        out << "\n";
    }
    for (const ProfileValue *v : d.onlyInProfile)
        out << "profile   " << quoted(v->app) << " " << quoted(v->key)
            << ": not in the table, left as it is\n";
    out << d.counts[0] << " new, " << d.counts[1] << " replaced, " << d.counts[2] << " same, "
        << d.counts[3] << " kept, " << d.onlyInProfile.size() << " only in the profile\n";
}

} // namespace

int runDiff(const Args &args) {
    // Failures answer 2, as diff(1) does: 1 already says "an install would
    // change something".
    auto trouble = [](const std::string &message) {
        fail(message);
        return int(kExitUsage);
    };
    std::string dir, why;
    if (!directoryOperand(args, dir, why))
        return trouble(why);
    LoadedModule module;
    if (!loadModule(args.module, module, why))
        return trouble(why);
    Table table;
    uint32_t size = 0;
    if (!readModuleTable(module.handle, table, size, why))
        return trouble(module.path + ": " + why);

    if (!existingDirectory(dir + "\\", why))
        return trouble(why);
    FileStatus status;
    const std::string path = dir + DRIVE_PROFILE_NAME;
    const uint32_t prc = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status);
    const bool exists = prc == NO_ERROR;
    if (prc && prc != ERROR_FILE_NOT_FOUND)
        return trouble(displayPath(path) + ": " + HostResultText(prc));
    std::vector<ProfileValue> values;
    if (exists) {
        OpenProfile p;
        if (openProfile(path, false, p, why))
            return trouble(why);
        if (uint32_t rc = readValues(p.handle, values))
            return trouble(displayPath(path) + ": " + HostResultText(rc));
    }

    DiffPlan d = planDiff(table, exists, values);
    d.path = displayPath(path);
    d.module = displayPath(module.path);
    if (args.json)
        printDiffJson(std::cout, d);
    else
        printDiffText(std::cout, d);
    return d.changes ? kExitFailure : kExitOk;
}

} // namespace cli
