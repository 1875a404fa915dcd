/* SPDX-License-Identifier: MIT */
// The in-memory index of one open profile: what replaying its log gives.
//
// Applications and, within each, keys are kept in the order in which they were
// first stored (a deleted name that is stored again counts as new), with a hash
// map beside each list for lookup.  Deleted entries leave a hole that is
// squeezed out once holes make up half a list.  `liveBytes` is the size the
// live values would take as records of a freshly written file, which is what
// compaction compares the file's size with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host::profile {

// One stored value: the key's name and the value's bytes in one allocation.
struct KeyEntry {
    std::unique_ptr<char[]> bytes; // null: deleted
    uint32_t nameLength = 0;
    uint32_t valueLength = 0;
    std::string_view name() const { return {bytes.get(), nameLength}; }
    std::string_view value() const { return {bytes.get() + nameLength, valueLength}; }
};

struct AppEntry {
    std::string name;
    std::vector<KeyEntry> keys;                         // in first-stored order, with holes
    std::unordered_map<std::string_view, uint32_t> byKey; // views into keys[i].bytes
    uint32_t holes = 0;
    uint64_t liveBytes = 0;
};

struct Index {
    std::vector<std::unique_ptr<AppEntry>> apps; // in first-stored order; null: deleted
    std::unordered_map<std::string_view, uint32_t> byApp; // views into apps[i]->name
    uint32_t holes = 0;
    uint64_t liveBytes = 0; // the records of every live value, not the header
    uint64_t liveValues = 0;
};

void indexClear(Index &ix);
void indexPut(Index &ix, std::string_view app, std::string_view key, std::string_view value);
// Both answer whether there was something to delete.
bool indexDeleteKey(Index &ix, std::string_view app, std::string_view key);
bool indexDeleteApp(Index &ix, std::string_view app);
const AppEntry *indexFindApp(const Index &ix, std::string_view app);
const KeyEntry *indexFind(const Index &ix, std::string_view app, std::string_view key);

} // namespace host::profile
