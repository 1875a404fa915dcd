// SPDX-License-Identifier: MIT
// planMerge: the merge rule through a whole table; see merge_plan.h.
#include "merge_plan.h"

#include <map>
#include <utility>

namespace drive {

std::vector<PlannedEntry> planMerge(bool profileExisted, const std::vector<PlanEntry> &entries,
                                    const std::vector<PlanStored> &stored) {
    // What each pair of names holds as the merge goes through the table.
    struct Held {
        std::string_view bytes;
        size_t entry = kNone, stored = kNone;
    };
    using Names = std::pair<std::string_view, std::string_view>;
    std::map<Names, Held> held;
    for (size_t i = 0; i < stored.size(); ++i)
        held[{stored[i].app, stored[i].key}] = Held{stored[i].bytes, kNone, i};

    std::vector<PlannedEntry> plan(entries.size());
    std::map<Names, size_t> holder; // the pair's last written entry
    for (size_t i = 0; i < entries.size(); ++i) {
        const PlanEntry &e = entries[i];
        const Names names{e.vendor, e.product};
        PlannedEntry &p = plan[i];
        const auto it = held.find(names);
        const auto *record = reinterpret_cast<const uint8_t *>(e.record.data());
        if (it == held.end()) {
            p.action = DriveMergeDecide(profileExisted, nullptr, 0, record);
        } else {
            const Held &h = it->second;
            p.action =
                DriveMergeDecide(profileExisted, h.bytes.data(), uint32_t(h.bytes.size()), record);
            p.metEntry = h.entry;
            p.metStored = h.stored;
            DriveRecord version;
            DriveRecordDecode(h.bytes.data(), uint32_t(h.bytes.size()), &version);
            p.metVersion = version.entryVersion;
        }
        if (p.action == DRIVE_MERGE_KEPT)
            continue;
        held[names] = Held{e.record, i, kNone};
        holder[names] = i;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto it = holder.find({entries[i].vendor, entries[i].product});
        if (it != holder.end())
            plan[i].holder = it->second;
    }
    return plan;
}

} // namespace drive
