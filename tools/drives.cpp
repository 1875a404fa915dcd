// SPDX-License-Identifier: MIT
// vorncd drives: the optical drives that the system reports, and the entry
// each one gets: the record that DIR's profile holds under the drive's
// vendor and product, or without DIR the table's entry that an install
// would write.  Where the profile's record and the table's entry differ, the
// drive's line says what diff says of that model (diff_plan.h), so the two
// commands never tell different stories.
#include "commands.h"

#include "diff_plan.h"
#include "module.h"
#include "output.h"
#include "profile_read.h"
#include "sysfs_drives.h"

#include <vorncd/host.h>

#include <iostream>

namespace cli {

namespace {

// What one drive gets.
struct DriveAnswer {
    const OpticalDrive *drive;
    bool hasEntry = false;
    Model entry;                     // the profile's record, or the table's entry
    std::string notARecord;          // the profile holds another value there: why it is no record
    const ModelDiff *diff = nullptr; // with DIR: the plan of the table's entry for the names
    bool onlyInProfile = false;      // with DIR: the table does not name the model
};

struct DrivesReport {
    std::string sysfs;
    bool scsi = true;
    std::string profile; // empty without DIR
    std::string module;
    std::vector<DriveAnswer> answers;
    size_t withEntry = 0;
};

// The model line of a drive: its address, names and revision.
std::string driveLine(const OpticalDrive &d) {
    return d.address + "  " + quoted(d.vendor) + " " + quoted(d.product) + " rev " +
           quoted(d.revision);
}

void printDrivesText(std::ostream &out, const DrivesReport &r) {
    out << "sysfs    " << r.sysfs << "\n";
    if (!r.scsi) {
        out << "no SCSI bus: " << r.sysfs << "/bus/scsi/devices does not exist\n";
        return;
    }
    if (!r.profile.empty())
        out << "profile  " << r.profile << "\n";
    out << "table    " << r.module << "\n";
    const std::string indent(9, ' ');
    for (const DriveAnswer &a : r.answers) {
        out << driveLine(*a.drive) << "\n" << indent;
        if (a.hasEntry)
            out << "version " << a.entry.version << ", driver " << quoted(a.entry.driver) << "\n";
        else if (!a.notARecord.empty())
            out << "no entry: the profile holds a value there that is not a drive record ("
                << a.notARecord << ")\n";
        else
            out << "no entry\n";
        if (a.diff && a.diff->action != Action::kSame)
            out << indent << "diff: " << actionName(a.diff->action) << modelDiffDetail(*a.diff)
                << (a.diff->action == Action::kNew
                        ? " (the table's version " + std::to_string(a.diff->model->version) +
                              ", driver " + quoted(a.diff->model->driver) + ")"
                        : std::string())
                << "\n";
        if (a.onlyInProfile)
            out << indent << "diff: not in the table, left as it is\n";
    }
    out << counted(r.answers.size(), "drive", "drives") << ": " << r.withEntry << " with an entry, "
        << r.answers.size() - r.withEntry << " with no entry\n";
}

void printDrivesJson(std::ostream &out, const DrivesReport &r) {
    JsonWriter json(out);
    json.object().key("format").number(1).key("sysfs").string(r.sysfs).key("scsi").boolean(r.scsi);
    json.key("profile");
    if (r.profile.empty())
        json.null();
    else
        json.string(r.profile);
    json.key("module");
    if (r.module.empty())
        json.null();
    else
        json.string(r.module);
    json.key("counts").object(true).key("drives").number(r.answers.size());
    json.key("withEntry").number(r.withEntry);
    json.key("noEntry").number(r.answers.size() - r.withEntry).end();
    json.key("drives").array();
    for (const DriveAnswer &a : r.answers) {
        json.object().key("address").string(a.drive->address);
        json.key("vendor").string(a.drive->vendor).key("product").string(a.drive->product);
        json.key("revision").string(a.drive->revision).key("entry");
        if (a.hasEntry) {
            json.object(true).key("source").string(r.profile.empty() ? "table" : "profile");
            writeModelMembers(json, a.entry);
            json.end();
        } else {
            json.null();
        }
        json.key("diff");
        if (a.diff) {
            json.object(true).key("action").string(actionName(a.diff->action));
            writeFieldChanges(json, a.diff->fields);
            json.end();
        } else if (a.onlyInProfile) {
            json.object(true)
                .key("action")
                .string("onlyInProfile")
                .key("fields")
                .array(true)
                .end()
                .end();
        } else {
            json.null();
        }
        json.end();
    }
    json.end().end();
}

} // namespace

int runDrives(const Args &args) {
    // 1 says "a drive has no entry": failures answer 2, as diff's do.
    auto trouble = [](const std::string &message) {
        fail(message);
        return int(kExitUsage);
    };
    DrivesReport r;
    r.sysfs = args.sysfs.empty() ? std::string("/sys") : displayPath(args.sysfs);
    std::vector<OpticalDrive> drives;
    std::string why;
    const ScanResult scan = scanOpticalDrives(r.sysfs, drives, why);
    if (scan == ScanResult::kFailed)
        return trouble(why);
    if (scan == ScanResult::kNoScsiBus) {
        r.scsi = false;
        if (args.json)
            printDrivesJson(std::cout, r);
        else
            printDrivesText(std::cout, r);
        return kExitOk;
    }

    LoadedModule module;
    Table table;
    uint32_t size = 0;
    if (!loadTable(args, module, table, size, why))
        return trouble(why);
    r.module = displayPath(module.path);

    const bool withProfile = !args.operands.empty();
    std::vector<ProfileValue> values;
    DiffPlan plan;
    std::vector<drive::PlannedEntry> fresh;
    if (withProfile) {
        std::string dir;
        if (!directoryOperand(args, dir, why) || !existingDirectory(dir + "\\", why))
            return trouble(why);
        const std::string path = dir + DRIVE_PROFILE_NAME;
        FileStatus status;
        const uint32_t prc = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status);
        if (prc == ERROR_FILE_NOT_FOUND)
            return trouble(displayPath(path) + ": no profile there (vorncd install creates it; "
                                               "without DIR, drives shows the table's entries)");
        if (prc)
            return trouble(displayPath(path) + ": " + HostResultText(prc));
        OpenProfile p;
        if (openProfile(path, false, p, why))
            return trouble(why);
        if (uint32_t rc = readValues(p.handle, values))
            return trouble(displayPath(path) + ": " + HostResultText(rc));
        r.profile = displayPath(path);
        plan = planDiff(table, true, values);
    } else {
        // What an install into a new profile leaves under each pair: the
        // record of the pair's last entry.
        fresh = planMerge(false, table, {});
    }

    for (const OpticalDrive &d : drives) {
        DriveAnswer a;
        a.drive = &d;
        if (withProfile) {
            if (const ProfileValue *v = findValue(values, d.vendor, d.product)) {
                a.hasEntry = decodeRecord(v->bytes, a.entry, a.notARecord);
                if (a.hasEntry)
                    a.entry.vendor = d.vendor, a.entry.product = d.product;
                a.onlyInProfile = true;
            }
            // The last of the table's entries for the pair decides what an
            // install leaves there.
            for (const ModelDiff &md : plan.models)
                if (md.model->vendor == d.vendor && md.model->product == d.product)
                    a.diff = &md, a.onlyInProfile = false;
            if (!a.hasEntry)
                a.onlyInProfile = false;
        } else {
            for (size_t i = 0; i < table.models.size(); ++i)
                if (table.models[i].vendor == d.vendor && table.models[i].product == d.product) {
                    a.hasEntry = true;
                    a.entry = table.models[fresh[i].holder];
                    break;
                }
        }
        r.withEntry += a.hasEntry;
        r.answers.push_back(std::move(a));
    }
    if (args.json)
        printDrivesJson(std::cout, r);
    else
        printDrivesText(std::cout, r);
    return r.withEntry == r.answers.size() ? kExitOk : kExitFailure;
}

} // namespace cli
