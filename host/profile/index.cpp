// SPDX-License-Identifier: MIT
// The profile index: insertion-ordered applications and keys, flat storage
// and one open-addressing hash table (index.h says how it is laid out).
#include "index.h"

#include "format.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

namespace host::profile {
namespace {

constexpr size_t kBlock = size_t(4) << 20; // the arena's ordinary block
constexpr uint32_t kTombstone = UINT32_MAX;

// A slot: the hash in the high half, entry number + 1 in the low half.
uint64_t slotOf(uint32_t hash, uint32_t entry) {
    return uint64_t(hash) << 32 | (entry + 1);
}
uint32_t slotEntry(uint64_t s) {
    return uint32_t(s);
}

char *arenaTake(Arena &ar, size_t n) {
    ar.given += n;
    if (n <= ar.left) {
        char *p = ar.next;
        ar.next += n;
        ar.left -= n;
        return p;
    }
    if (n >= kBlock / 4) { // a large value gets a block of its own
        ar.blocks.emplace_back(new char[n ? n : 1]);
        return ar.blocks.back().get();
    }
    ar.blocks.emplace_back(new char[kBlock]);
    ar.next = ar.blocks.back().get() + n;
    ar.left = kBlock - n;
    return ar.blocks.back().get();
}

uint64_t entryBytes(const AppEntry &a, const KeyEntry &e) {
    return recordSize(a.name.size(), e.nameLength, e.valueLength);
}

// Whether the n bytes at a and b are the same; names of 8 to 16 bytes (the
// common ones) are compared as two overlapping words, without a call.
bool sameBytes(const char *a, const char *b, size_t n) {
    if (n < 8 || n > 16)
        return std::memcmp(a, b, n) == 0;
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// The slot of (app, key), or of the empty slot where it would go.
size_t probe(const Index &ix, std::string_view app, std::string_view key, uint32_t hash,
             bool &found) {
    const size_t mask = ix.slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint64_t s = ix.slots[i];
        if (s == 0) {
            found = false;
            return i;
        }
        if (uint32_t(s >> 32) == hash && slotEntry(s) != kTombstone) {
            const KeyEntry &e = ix.entries[slotEntry(s) - 1];
            if (e.nameLength == key.size() && e.appLength == app.size() &&
                sameBytes(e.bytes, key.data(), key.size()) &&
                sameBytes(e.bytes - app.size(), app.data(), app.size())) {
                found = true;
                return i;
            }
        }
    }
}

void rehash(Index &ix, size_t capacity) {
    std::vector<uint64_t, BigAllocator<uint64_t>> old;
    old.swap(ix.slots);
    ix.slots.assign(capacity, 0);
    ix.slotsUsed = 0;
    const size_t mask = capacity - 1;
    for (uint64_t s : old) {
        if (s == 0 || slotEntry(s) == kTombstone)
            continue;
        size_t i = (s >> 32) & mask;
        while (ix.slots[i])
            i = (i + 1) & mask;
        ix.slots[i] = s;
        ++ix.slotsUsed;
    }
}

// Room for one more slot at a load of at most a half.
void reserveSlot(Index &ix) {
    if (ix.slots.empty())
        rehash(ix, 1024);
    else if (size_t(ix.slotsUsed + 1) * 2 > ix.slots.size())
        rehash(ix, ix.liveValues * 4 > ix.slots.size() ? ix.slots.size() * 2 : ix.slots.size());
}

void removeSlot(Index &ix, uint32_t entry) {
    const size_t mask = ix.slots.size() - 1;
    for (size_t i = ix.entries[entry].hash & mask;; i = (i + 1) & mask)
        if (slotEntry(ix.slots[i]) == entry + 1) {
            ix.slots[i] = uint64_t(ix.entries[entry].hash) << 32 | kTombstone;
            return;
        }
}

// Copies every live entry into a fresh arena once dead room outweighs live.
void maybeRebuildArena(Index &ix) {
    Arena &ar = ix.arena;
    if (ar.dead < kBlock || ar.dead * 2 < ar.given)
        return;
    Arena fresh;
    for (KeyEntry &e : ix.entries) {
        if (!e.bytes || e.room == 0)
            continue;
        const size_t n = size_t(e.nameLength) + e.valueLength;
        char *p = arenaTake(fresh, e.appLength + n);
        std::memcpy(p, e.bytes - e.appLength, e.appLength + n);
        e.bytes = p + e.appLength;
        e.room = uint32_t(n);
    }
    ix.arena = std::move(fresh);
}

void freeEntry(Index &ix, uint32_t entry) {
    KeyEntry &e = ix.entries[entry];
    removeSlot(ix, entry);
    ix.arena.dead += e.room ? e.room + e.appLength : 0;
    e = KeyEntry{};
    ix.freeEntries.push_back(entry);
}

// Squeezes the holes out of an application's key list.
void squeezeKeys(Index &ix, AppEntry &a) {
    std::vector<uint32_t> kept;
    kept.reserve(a.live);
    for (uint32_t e : a.keys)
        if (e != kNoEntry) {
            ix.entries[e].position = uint32_t(kept.size());
            kept.push_back(e);
        }
    a.keys = std::move(kept);
    a.holes = 0;
}

void squeezeApps(Index &ix) {
    std::vector<std::unique_ptr<AppEntry>> kept;
    kept.reserve(ix.apps.size() - ix.holes);
    for (auto &a : ix.apps)
        if (a) {
            for (uint32_t e : a->keys)
                if (e != kNoEntry)
                    ix.entries[e].app = uint32_t(kept.size());
            kept.push_back(std::move(a));
        }
    ix.apps = std::move(kept);
    ix.byApp.clear();
    for (uint32_t i = 0; i < ix.apps.size(); ++i)
        ix.byApp.emplace(ix.apps[i]->name, i);
    ix.holes = 0;
    ix.lastApp = kNoEntry;
}

uint32_t findAppNumber(const Index &ix, std::string_view app) {
    if (ix.lastApp != kNoEntry && ix.apps[ix.lastApp]) {
        const std::string &name = ix.apps[ix.lastApp]->name;
        if (name.size() == app.size() && sameBytes(name.data(), app.data(), app.size()))
            return ix.lastApp;
    }
    auto it = ix.byApp.find(app);
    return it == ix.byApp.end() ? kNoEntry : it->second;
}

} // namespace

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kBigAllocation = kHugePage / 2; // smaller ones come from the heap

void *bigAllocate(size_t bytes) {
    if (bytes < kBigAllocation)
        return ::operator new(bytes);
    // A mapping rounded up to whole huge pages and aligned to one, the slack
    // before and after unmapped again.
    const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void *m = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(m);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(m, aligned - start);
    if (const size_t after = kHugePage - (aligned - start))
        ::munmap(reinterpret_cast<void *>(aligned + length), after);
    ::madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

void bigFree(void *p, size_t bytes) noexcept {
    if (bytes < kBigAllocation)
        ::operator delete(p);
    else
        ::munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

void indexClear(Index &ix) {
    ix = Index{};
}

void indexReserve(Index &ix, size_t entries) {
    // At most two thirds full for the guess: a guess too high by half still
    // gets no table twice the size (every slot of it is touched), one too
    // low costs a rehash once the table is half full (reserveSlot).
    size_t capacity = 1024;
    while (capacity < entries + entries / 2)
        capacity *= 2;
    if (capacity > ix.slots.size())
        rehash(ix, capacity);
    ix.entries.reserve(entries);
}

void indexPut(Index &ix, std::string_view app, std::string_view key, std::string_view value,
              bool inPlace) {
    indexPutHashed(ix, indexHash(app, key), app, key, value, inPlace);
}

void indexPutHashed(Index &ix, uint32_t hash, std::string_view app, std::string_view key,
                    std::string_view value, bool inPlace) {
    reserveSlot(ix);
    bool found;
    const size_t slot = probe(ix, app, key, hash, found);
    const size_t need = key.size() + value.size();
    if (found) {
        KeyEntry &e = ix.entries[slotEntry(ix.slots[slot]) - 1];
        AppEntry &a = *ix.apps[e.app];
        const uint64_t oldBytes = entryBytes(a, e);
        if (inPlace) {
            ix.arena.dead += e.room ? e.room + e.appLength : 0;
            e.bytes = key.data();
            e.room = 0;
        } else {
            if (need > e.room) {
                char *p = arenaTake(ix.arena, app.size() + need);
                std::memcpy(p, app.data(), app.size());
                std::memcpy(p + app.size(), key.data(), key.size());
                ix.arena.dead += e.room ? e.room + e.appLength : 0;
                e.bytes = p + app.size();
                e.room = uint32_t(need);
            }
            if (!value.empty())
                std::memcpy(const_cast<char *>(e.bytes) + e.nameLength, value.data(), value.size());
        }
        e.valueLength = uint32_t(value.size());
        const uint64_t bytes = entryBytes(a, e);
        a.liveBytes += bytes - oldBytes;
        ix.liveBytes += bytes - oldBytes;
        maybeRebuildArena(ix);
        return;
    }
    uint32_t ai = findAppNumber(ix, app);
    if (ai == kNoEntry) {
        auto fresh = std::make_unique<AppEntry>();
        fresh->name.assign(app);
        ai = uint32_t(ix.apps.size());
        ix.apps.push_back(std::move(fresh));
        ix.byApp.emplace(ix.apps.back()->name, ai);
    }
    ix.lastApp = ai;
    AppEntry &a = *ix.apps[ai];
    uint32_t entry;
    if (!ix.freeEntries.empty()) {
        entry = ix.freeEntries.back();
        ix.freeEntries.pop_back();
    } else {
        entry = uint32_t(ix.entries.size());
        ix.entries.emplace_back();
    }
    KeyEntry &e = ix.entries[entry];
    if (inPlace) {
        e.bytes = key.data();
        e.room = 0;
    } else {
        char *p = arenaTake(ix.arena, app.size() + need);
        std::memcpy(p, app.data(), app.size());
        p += app.size();
        std::memcpy(p, key.data(), key.size());
        if (!value.empty())
            std::memcpy(p + key.size(), value.data(), value.size());
        e.bytes = p;
        e.room = uint32_t(need);
    }
    e.appLength = uint16_t(app.size());
    e.nameLength = uint16_t(key.size());
    e.valueLength = uint32_t(value.size());
    e.app = ai;
    e.position = uint32_t(a.keys.size());
    e.hash = hash;
    a.keys.push_back(entry);
    ++a.live;
    if (ix.slots[slot] == 0)
        ++ix.slotsUsed;
    ix.slots[slot] = slotOf(hash, entry);
    const uint64_t bytes = entryBytes(a, e);
    a.liveBytes += bytes;
    ix.liveBytes += bytes;
    ++ix.liveValues;
}

bool indexDeleteKey(Index &ix, std::string_view app, std::string_view key) {
    if (ix.slots.empty())
        return false;
    bool found;
    const size_t slot = probe(ix, app, key, indexHash(app, key), found);
    if (!found)
        return false;
    const uint32_t entry = slotEntry(ix.slots[slot]) - 1;
    KeyEntry &e = ix.entries[entry];
    AppEntry &a = *ix.apps[e.app];
    const uint64_t bytes = entryBytes(a, e);
    a.keys[e.position] = kNoEntry;
    ++a.holes;
    --a.live;
    a.liveBytes -= bytes;
    ix.liveBytes -= bytes;
    --ix.liveValues;
    freeEntry(ix, entry);
    if (a.live == 0) {
        // An application lives only while it holds a key.
        indexDeleteApp(ix, app);
        return true;
    }
    if (a.holes >= 16 && a.holes * 2 >= a.keys.size())
        squeezeKeys(ix, a);
    maybeRebuildArena(ix);
    return true;
}

bool indexDeleteApp(Index &ix, std::string_view app) {
    auto it = ix.byApp.find(app);
    if (it == ix.byApp.end())
        return false;
    std::unique_ptr<AppEntry> &slot = ix.apps[it->second];
    for (uint32_t e : slot->keys)
        if (e != kNoEntry)
            freeEntry(ix, e);
    ix.liveBytes -= slot->liveBytes;
    ix.liveValues -= slot->live;
    ix.byApp.erase(it);
    slot.reset();
    ++ix.holes;
    if (ix.holes >= 16 && ix.holes * 2 >= ix.apps.size())
        squeezeApps(ix);
    maybeRebuildArena(ix);
    return true;
}

const AppEntry *indexFindApp(const Index &ix, std::string_view app) {
    const uint32_t ai = findAppNumber(ix, app);
    return ai == kNoEntry ? nullptr : ix.apps[ai].get();
}

namespace {

// Whether entry `i` is (app, key): the lengths first, so that a guess that
// fails seldom costs a look at the entry's bytes.
bool entryIs(const Index &ix, uint32_t i, std::string_view app, std::string_view key) {
    if (i >= ix.entries.size())
        return false;
    const KeyEntry &e = ix.entries[i];
    return e.bytes && e.nameLength == key.size() && e.appLength == app.size() &&
           sameBytes(e.bytes, key.data(), key.size()) &&
           sameBytes(e.bytes - app.size(), app.data(), app.size());
}

} // namespace

const KeyEntry *indexFind(const Index &ix, std::string_view app, std::string_view key) {
    if (ix.slots.empty())
        return nullptr;
    // Values are mostly read in the order they were stored (a listing, an
    // export, a table merged again), or the same one twice (its size, then
    // its bytes): the entry after the last one found, and that one, are
    // tried before the names are hashed and the hash table looked at, whose
    // slot is a cache miss in a large profile.
    if (ix.lastFound != kNoEntry) {
        if (entryIs(ix, ix.lastFound + 1, app, key))
            return &ix.entries[ix.lastFound = ix.lastFound + 1];
        if (entryIs(ix, ix.lastFound, app, key))
            return &ix.entries[ix.lastFound];
    }
    bool found;
    const size_t slot = probe(ix, app, key, indexHash(app, key), found);
    if (!found)
        return nullptr;
    ix.lastFound = slotEntry(ix.slots[slot]) - 1;
    return &ix.entries[ix.lastFound];
}

} // namespace host::profile
