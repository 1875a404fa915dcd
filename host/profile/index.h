/* SPDX-License-Identifier: MIT */
// The in-memory index of one open profile: what replaying its log gives.
//
// Applications and, within each, keys are kept in the order in which they were
// first stored (a deleted name that is stored again counts as new).  Storage
// is flat, so that replaying a file costs no allocation per record, and an
// entry costs 16 bytes and its hash slot 10, so that the index of a profile of
// small values costs a fraction of the file:
// - every key's name and value sit side by side, after the record's fixed
//   fields and the application's name: in the profile file's own record,
//   read through a mapping of the file, or else in a copy of the record in
//   an arena of large blocks, where a rewritten value that fits its old room
//   takes it, a larger one moves and leaves its old room dead, and the arena
//   is rebuilt once dead room outweighs live.  The value's length is the
//   record's size field less the names;
// - the keys are entries of one vector, found through one open-addressing
//   hash table on (application name, key name), whose slots hold the hashes;
// - an application's entries are linked in first-stored order, with holes
//   (deleted entries) that are unlinked once they make up half the list.
// `liveBytes` is the size the live values would take as records of a freshly
// written file, which is what compaction compares the file's size with.
#pragma once

#include "format.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host::profile {

constexpr uint32_t kNoEntry = UINT32_MAX;

// One stored value: the record's fixed fields, the application's name, the
// key's name and the value's bytes side by side, in the arena or, where the
// caller vouches that they stay put (the record in a mapping of the profile
// file), where they are.
struct KeyEntry {
    const char *bytes = nullptr; // the key's name; null: a free entry or a hole
    uint32_t next = kNoEntry;    // the next entry of its application's list
    uint16_t nameLength : 15 = 0;
    uint16_t arena : 1 = 0; // a copy in the arena, whose room precedes its fixed fields
    uint16_t appLength = 0;
    const unsigned char *record() const {
        return reinterpret_cast<const unsigned char *>(bytes) - appLength - kRecordFixed;
    }
    // What the size field says less the names, or 0 for a size no record of
    // the names has: the fields of a record that was cut under the mapping
    // read as zeros (entryIntact tells it).
    uint32_t valueLength() const {
        const uint32_t length = le::load32(record()) - recordSize(appLength, nameLength, 0);
        return length <= kMaxValue ? length : 0; // a size below the names' wraps round
    }
    std::string_view name() const { return {bytes, nameLength}; }
    std::string_view value() const { return {bytes + nameLength, valueLength()}; }
};
static_assert(sizeof(KeyEntry) == 16);

struct AppEntry {
    std::string name;
    uint32_t first = kNoEntry, last = kNoEntry; // its list of entries, through KeyEntry::next
    uint32_t live = 0;                          // keys that are not holes
    uint32_t holes = 0;
};

// Blocks of bytes handed out in order and never moved.
struct Arena {
    std::vector<std::unique_ptr<char[]>> blocks;
    char *next = nullptr; // free room in the last ordinary block
    size_t left = 0;
    uint64_t ordinary = 0; // bytes of the ordinary blocks
    uint64_t given = 0;    // bytes handed out
    uint64_t dead = 0;     // of those, rooms no live entry holds any more
};

// Memory for the index's two large tables: an allocation of megabytes is
// mapped on its own and asked for in huge pages (as far as it fills whole
// ones; the rest is in small pages), so that a replay of a large
// profile takes a few page faults instead of one per 4 KiB, and a hash slot
// looked up at random seldom misses the TLB as well as the cache.
void *bigAllocate(size_t bytes);
void bigFree(void *p, size_t bytes) noexcept;
// Maps the pages of the first `bytes` of a bigAllocate'd block in one call,
// for a table that is about to be filled: a fault for each small page of it
// costs more than the zeroing.
void bigPopulate(void *p, size_t bytes) noexcept;

template <class T> struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U> BigAllocator(const BigAllocator<U> &) noexcept {}
    T *allocate(size_t n) { return static_cast<T *>(bigAllocate(n * sizeof(T))); }
    void deallocate(T *p, size_t n) noexcept { bigFree(p, n * sizeof(T)); }
    template <class U> bool operator==(const BigAllocator<U> &) const noexcept { return true; }
};

struct Index {
    std::vector<std::unique_ptr<AppEntry>> apps;          // in first-stored order; null: deleted
    std::unordered_map<std::string_view, uint32_t> byApp; // views into apps[i]->name
    std::vector<KeyEntry, BigAllocator<KeyEntry>> entries;
    std::vector<uint32_t> freeEntries;
    // hash << 32 | entry number + 1; 0 empty; low half all ones: removed.  A
    // hash's first slot is its place in [0, size) by the hash's fraction
    // (indexHome), so that the table has the size its keys need, not the next
    // power of two.
    std::vector<uint64_t, BigAllocator<uint64_t>> slots;
    uint32_t slotsUsed = 0; // live and removed
    Arena arena;
    uint32_t holes = 0;
    uint32_t lastApp = kNoEntry; // the application of the latest put, tried first
    // The entry indexFind found last, whose successor it tries first.  Only a
    // guess (checked against the names each time), so it is kept by a const
    // lookup; an index is used by one thread at a time (its handle's lock).
    mutable uint32_t lastFound = kNoEntry;
    uint64_t liveBytes = 0; // the records of every live value, not the header
    uint64_t liveValues = 0;
};

void indexClear(Index &ix);
// Makes room for `entries` keys, so that a replay does not grow the tables
// step by step: the slots for them at the most load a table has, the
// entries' address space (only what is used of it is touched).
void indexReserve(Index &ix, size_t entries);
// With `inPlace`, `app`, `key` and `value` follow each other directly (a
// record's bytes) and outlive the entry (or the caller re-points it first),
// so they are not copied.
void indexPut(Index &ix, std::string_view app, std::string_view key, std::string_view value,
              bool inPlace = false);
// The hash of (app, key), and a prefetch of the hash slot where a lookup of
// it starts: a replay computes these for a batch of records before it puts
// any of them, so that their slots' cache misses overlap.  Inline, as they
// are called once a record.
inline uint64_t indexMix(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
}

inline uint64_t indexHashBytes(std::string_view s, uint64_t seed) {
    const char *p = s.data();
    size_t n = s.size();
    uint64_t h = seed ^ (uint64_t(n) * 0x9E3779B97F4A7C15u);
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = indexMix(h ^ w, 0xBF58476D1CE4E5B9u);
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    if (n)
        std::memcpy(&w, p, n);
    return indexMix(h ^ w ^ (uint64_t(n) << 59), 0x94D049BB133111EBu);
}

inline uint32_t indexHash(std::string_view app, std::string_view key) {
    const uint64_t h = indexHashBytes(key, indexHashBytes(app, 0x243F6A8885A308D3u));
    return uint32_t(h ^ (h >> 32));
}

inline size_t indexHome(const Index &ix, uint32_t hash) {
    return size_t((uint64_t(hash) * ix.slots.size()) >> 32);
}

inline void indexPrefetch(const Index &ix, uint32_t hash) {
    if (!ix.slots.empty()) {
        // A probe at four fifths full runs on past its home slot now and
        // then, often into the next line.
        const uint64_t *home = &ix.slots[indexHome(ix, hash)];
        __builtin_prefetch(home, 1);
        __builtin_prefetch(home + 8, 1);
    }
}
// indexPut with the key's indexHash already computed.
void indexPutHashed(Index &ix, uint32_t hash, std::string_view app, std::string_view key,
                    std::string_view value, bool inPlace);
// Both answer whether there was something to delete.
bool indexDeleteKey(Index &ix, std::string_view app, std::string_view key);
bool indexDeleteApp(Index &ix, std::string_view app);
const AppEntry *indexFindApp(const Index &ix, std::string_view app);
const KeyEntry *indexFind(const Index &ix, std::string_view app, std::string_view key);

// Calls f(const KeyEntry &) for each live key of `a`, in list order.
template <class F> void indexForEachKey(const Index &ix, const AppEntry &a, F &&f) {
    for (uint32_t e = a.first; e != kNoEntry; e = ix.entries[e].next)
        if (ix.entries[e].bytes)
            f(ix.entries[e]);
}

} // namespace host::profile
