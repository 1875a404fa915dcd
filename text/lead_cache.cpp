// SPDX-License-Identifier: MIT
// The table of lead-byte ranges met so far (leadRangesFor in
// text_internal.h): a few fixed entries, each filled in once and then
// published by its key, and the entry found last, which callers try first.
// Entries are never rewritten, so a reader that sees a key sees its ranges.
// Two threads that miss on the same ranges at once may both add an entry;
// the second is never found first and costs nothing but its slot.
#include "internal/text_internal.h"

namespace text {

namespace {

constexpr unsigned kEntries = 16;

// The ranges of the all-zero context, there before any lookup.
LeadEntry none{{kLeadKeyed}, {0, {0, 0, 0}, {0, 0, 0}}};
LeadEntry entries[kEntries];
std::atomic<unsigned> taken{0};

} // namespace

std::atomic<const LeadEntry *> recentLeads{&none};

const LeadRanges *findLeadRanges(uint64_t key, const CpContext *context, LeadRanges *spare) {
    const unsigned filled = taken.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < filled && i < kEntries; ++i) {
        if (entries[i].key.load(std::memory_order_acquire) == key) {
            recentLeads.store(&entries[i], std::memory_order_release);
            return &entries[i].ranges;
        }
    }
    readLeadRanges(spare, context);
    const unsigned slot = taken.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kEntries) {
        taken.store(kEntries, std::memory_order_relaxed); // the count stays small
        return spare;
    }
    entries[slot].ranges = *spare;
    entries[slot].key.store(key, std::memory_order_release);
    recentLeads.store(&entries[slot], std::memory_order_release);
    return &entries[slot].ranges;
}

} // namespace text
