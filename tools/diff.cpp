// SPDX-License-Identifier: MIT
// vorncd diff: what an install would do to a directory's profile, model by
// model, without writing anything.
//
// CDTable's rule is followed through the table in order over what the
// profile holds now: in a profile that exists, an entry whose stored version
// is higher is kept; every other entry is written (a new model, or a stored
// one replaced).  A replaced model whose stored record already has every
// field of the table's is "same": the install writes it and nothing changes.
// A new profile also gets the table's version stamp.
#include "commands.h"

#include "module.h"
#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <cstring>
#include <iostream>
#include <map>
#include <set>

namespace cli {

namespace {

enum class Action { kNew, kReplaced, kSame, kKept };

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

// What one (vendor, product) holds at a point of the install: the stored
// value, or the record of a table entry written before.
struct Slot {
    const std::string *bytes = nullptr;
    const Model *written = nullptr;
};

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

    // What each (vendor, product) holds as the install goes through the table.
    using Name = std::pair<std::string, std::string>;
    std::map<Name, Slot> state;
    for (const ProfileValue &v : values)
        state[{v.app, v.key}].bytes = &v.bytes;
    std::vector<ModelDiff> diffs;
    std::set<Name> inTable;
    bool changes = !exists;
    for (const Model &m : table.models) {
        const Name name{m.vendor, m.product};
        inTable.insert(name);
        auto it = state.find(name);
        ModelDiff d{&m, Action::kNew, {}};
        if (it != state.end()) {
            // Any stored value counts by the version in its first two bytes,
            // a value longer than a record too.
            const Slot &slot = it->second;
            const uint16_t version = slot.written ? slot.written->version : storedVersion(*slot.bytes);
            if (exists && version > m.version) {
                diffs.push_back({&m, Action::kKept,
                                 {{"version", std::to_string(version), std::to_string(m.version)}}});
                continue;
            }
            Model stored;
            std::string bad;
            if (slot.written)
                d.fields = fieldChanges(*slot.written, m);
            else if (decodeRecord(*slot.bytes, stored, bad))
                d.fields = fieldChanges(stored, m);
            else
                d.fields = {{"record",
                             "not a drive record (" + std::to_string(slot.bytes->size()) +
                                 " bytes: " + bad + ")",
                             "a drive record"}};
            d.action = d.fields.empty() ? Action::kSame : Action::kReplaced;
        }
        changes = changes || d.action != Action::kSame;
        diffs.push_back(std::move(d));
        state[name] = Slot{nullptr, &m}; // a later entry of the model meets this record
    }
    // Records in the profile that the table does not name; the stamp and
    // other values are no models.
    std::vector<const ProfileValue *> onlyInProfile;
    for (const ProfileValue &v : values) {
        Model m;
        std::string bad;
        if (!inTable.count({v.app, v.key}) && decodeRecord(v.bytes, m, bad))
            onlyInProfile.push_back(&v);
    }

    size_t counts[4] = {};
    for (const ModelDiff &d : diffs)
        ++counts[int(d.action)];
    if (args.json) {
        std::cout << "{\n  \"format\": 1,\n  \"profile\": " << jsonString(displayPath(path))
                  << ",\n  \"module\": " << jsonString(displayPath(module.path))
                  << ",\n  \"exists\": " << (exists ? "true" : "false")
                  << ",\n  \"stamp\": "
                  << (exists ? std::string("null") : jsonString(table.version.substr(0, DRIVE_STAMP_MAX)))
                  << ",\n  \"changes\": " << (changes ? "true" : "false") << ",\n  \"counts\": {";
        for (int a = 0; a < 4; ++a)
            std::cout << (a ? ", " : "") << "\"" << actionName(Action(a)) << "\": " << counts[a];
        std::cout << ", \"onlyInProfile\": " << onlyInProfile.size() << "},\n  \"models\": [";
        for (size_t i = 0; i < diffs.size(); ++i) {
            const ModelDiff &d = diffs[i];
            std::cout << (i ? ",\n" : "\n") << "    {\"vendor\": " << jsonString(d.model->vendor)
                      << ", \"product\": " << jsonString(d.model->product) << ", \"action\": \""
                      << actionName(d.action) << "\", \"fields\": [";
            for (size_t f = 0; f < d.fields.size(); ++f)
                std::cout << (f ? ", " : "") << "{\"field\": " << jsonString(d.fields[f].field)
                          << ", \"stored\": " << jsonString(d.fields[f].stored)
                          << ", \"table\": " << jsonString(d.fields[f].table) << "}";
            std::cout << "]}";
        }
        std::cout << (diffs.empty() ? "]" : "\n  ]") << ",\n  \"onlyInProfile\": [";
        for (size_t i = 0; i < onlyInProfile.size(); ++i)
            std::cout << (i ? ",\n" : "\n") << "    {\"vendor\": " << jsonString(onlyInProfile[i]->app)
                      << ", \"product\": " << jsonString(onlyInProfile[i]->key) << "}";
        std::cout << (onlyInProfile.empty() ? "]" : "\n  ]") << "\n}\n";
        return changes ? kExitFailure : kExitOk;
    }
    std::cout << "profile  " << displayPath(path)
              << (exists ? "" : " (does not exist: an install creates it with the stamp " +
                                    quoted(table.version.substr(0, DRIVE_STAMP_MAX)) + ")")
              << "\n";
    for (const ModelDiff &d : diffs) {
        if (d.action == Action::kSame)
            continue;
        std::cout << actionName(d.action) << std::string(10 - std::strlen(actionName(d.action)), ' ')
                  << quoted(d.model->vendor) << " " << quoted(d.model->product);
        if (d.action == Action::kKept) {
            std::cout << ": stored version " << d.fields[0].stored << " is above the table's "
                      << d.fields[0].table << "\n";
            continue;
        }
        for (size_t f = 0; f < d.fields.size(); ++f)
            std::cout << (f ? ", " : ": ") << d.fields[f].field << " " << d.fields[f].stored
                      << " -> " << d.fields[f].table;
        std::cout << "\n";
    }
    for (const ProfileValue *v : onlyInProfile)
        std::cout << "profile   " << quoted(v->app) << " " << quoted(v->key)
                  << ": not in the table, left as it is\n";
    std::cout << counts[0] << " new, " << counts[1] << " replaced, " << counts[2] << " same, "
              << counts[3] << " kept, " << onlyInProfile.size() << " only in the profile\n";
    return changes ? kExitFailure : kExitOk;
}

} // namespace cli
