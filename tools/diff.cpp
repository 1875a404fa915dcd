// SPDX-License-Identifier: MIT
// vorncd diff: what an install would do to a directory's profile, model by
// model, without writing anything.
//
// The forecast is the merge's own plan over what the profile holds now
// (diff_plan.h, shared with drives); this file holds its two printers, text
// and JSON.
#include "commands.h"

#include "diff_plan.h"
#include "module.h"
#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <cstring>
#include <iostream>

namespace cli {

namespace {

// Each end() closes the innermost object or array still open, so the calls must stay paired with
// the object() and array() calls before them.
void printDiffJson(std::ostream &out, const DiffPlan &d) {
    JsonWriter json(out);
    json.object().key("format").number(1).key("profile").string(d.path);
    // The key is left waiting for its value, which the branch below must supply: null for a
    // profile that exists, since only a new one gets the stamp.
    json.key("module").string(d.module).key("exists").boolean(d.exists).key("stamp");
    if (d.exists)
        json.null();
    else
        json.string(d.stamp);
    json.key("changes").boolean(d.changes).key("counts").object(true);
    // The index is the one planDiff counts under, int(md.action), so this bound has to grow with
    // Action.
    for (int a = 0; a < 4; ++a)
        json.key(actionName(Action(a))).number(d.counts[a]);
    // This is the number of such entries, inside "counts"; the array of the same name further down
    // lists them.
    json.key("onlyInProfile").number(d.onlyInProfile.size()).end();
    json.key("models").array();
    for (const ModelDiff &md : d.models) {
        json.object(true).key("vendor").string(md.model->vendor);
        json.key("product").string(md.model->product).key("action").string(actionName(md.action));
        writeFieldChanges(json, md.fields);
        json.end();
    }
    json.end().key("onlyInProfile").array();
    for (const ProfileValue *v : d.onlyInProfile)
        json.object(true).key("vendor").string(v->app).key("product").string(v->key).end();
    json.end().end();
}

void printDiffText(std::ostream &out, const DiffPlan &d) {
    out << "profile  " << d.path
        << (d.exists
                ? ""
                : " (does not exist: an install creates it with the stamp " + quoted(d.stamp) + ")")
        << "\n";
    for (const ModelDiff &md : d.models) {
        // Unchanged models get no line of their own and show only in the closing totals.
        if (md.action == Action::kSame)
            continue;
        // Pads the action to ten columns: "new" takes 7 spaces, "replaced" 2. A name longer than
        // ten would make the unsigned subtraction wrap around.
        out << actionName(md.action) << std::string(10 - std::strlen(actionName(md.action)), ' ')
            << quoted(md.model->vendor) << " " << quoted(md.model->product) << modelDiffDetail(md)
            << "\n";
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
        // Only the message is wanted here; the 1 that fail answers is dropped in favour of 2.
        fail(message);
        return int(kExitUsage);
    };
    std::string dir, why;
    if (!directoryOperand(args, dir, why))
        return trouble(why);
    LoadedModule module;
    Table table;
    uint32_t size = 0;
    if (!loadTable(args, module, table, size, why))
        return trouble(why);

    if (!existingDirectory(dir + "\\", why))
        return trouble(why);
    FileStatus status;
    const std::string path = dir + DRIVE_PROFILE_NAME;
    const uint32_t prc = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status);
    // Only "file not found" means an install would create the profile. Any other error ends the
    // command, as a forecast made without the stored values could be wrong.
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

    // The plan points into table.models and values rather than copying them, so both must stay
    // alive and unmodified until it is printed.
    DiffPlan d = planDiff(table, exists, values);
    d.path = displayPath(path);
    d.module = displayPath(module.path);
    if (args.json)
        printDiffJson(std::cout, d);
    else
        printDiffText(std::cout, d);
    // A missing profile counts as a change even with an empty table; one whose models are all same
    // or kept answers 0.
    return d.changes ? kExitFailure : kExitOk;
}

} // namespace cli
