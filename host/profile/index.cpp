// SPDX-License-Identifier: MIT
// The profile index: insertion-ordered applications and keys, flat storage
// and one open-addressing hash table (index.h says how it is laid out).
#include "index.h"

#include "format.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace host::profile {
namespace {

// The arena's blocks start small and double up to kBlock: most profiles
// hold a few kilobytes of copies, and a first block of kBlock costs a
// mapping, its removal and, where huge pages are on, the clearing of a
// 2 MiB page, which outweighs everything else a small profile's writes do.
constexpr size_t kFirstBlock = size_t(16) << 10, kBlock = size_t(4) << 20;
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
    // Each block as large as all the ordinary ones before it, so that a
    // large index still takes few.
    const size_t block = std::clamp(size_t(ar.ordinary), std::max(kFirstBlock, n), kBlock);
    ar.blocks.emplace_back(new char[block]);
    ar.ordinary += block;
    ar.next = ar.blocks.back().get() + n;
    ar.left = block - n;
    return ar.blocks.back().get();
}

uint64_t entryBytes(const KeyEntry &e) {
    return recordSize(e.appLength, e.nameLength, e.valueLength());
}

// A copy in the arena: its room (the bytes its key's name and value may
// take) and a record's fixed fields, whose size field gives the value's
// length; the checksum is not kept.
constexpr size_t kRoomField = 4;

uint32_t roomOf(const KeyEntry &e) {
    return e.arena ? le::load32(e.record() - kRoomField) : 0;
}

// The arena's bytes that a copy of `e` holds, for the dead count.
uint64_t arenaBytes(const KeyEntry &e) {
    return e.arena ? kRoomField + kRecordFixed + e.appLength + roomOf(e) : 0;
}

// Copies (app, key, value) into fresh room of the arena; gives the copy's key.
char *arenaCopy(Arena &ar, std::string_view app, std::string_view key, std::string_view value) {
    const uint32_t room = uint32_t(key.size() + value.size());
    unsigned char *p = reinterpret_cast<unsigned char *>(
        arenaTake(ar, kRoomField + kRecordFixed + app.size() + room));
    le::store32(p, room);
    p += kRoomField;
    le::store32(p, recordSize(app.size(), key.size(), value.size()));
    p[4] = kPutValue;
    p[5] = 0;
    le::store16(p + 6, uint16_t(app.size()));
    le::store16(p + 8, uint16_t(key.size()));
    char *names = reinterpret_cast<char *>(p + kRecordFixed);
    std::memcpy(names, app.data(), app.size());
    std::memcpy(names + app.size(), key.data(), key.size());
    if (!value.empty())
        std::memcpy(names + app.size() + key.size(), value.data(), value.size());
    return names + app.size();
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

// The lines of a candidate entry's record after the first: a lookup that
// finds it is mostly followed by a read of the value, whose length the
// record's first line gives, so that the value's lines are fetched while the
// names are compared instead of after.
void prefetchValue(const KeyEntry &e) {
    __builtin_prefetch(e.bytes + 64);
    __builtin_prefetch(e.bytes + 128);
    __builtin_prefetch(e.bytes + 192);
}

// The slot of (app, key), or of the empty slot where it would go.
size_t nextSlot(const Index &ix, size_t i) {
    return i + 1 == ix.slots.size() ? 0 : i + 1;
}

size_t probe(const Index &ix, std::string_view app, std::string_view key, uint32_t hash,
             bool &found) {
    for (size_t i = indexHome(ix, hash);; i = nextSlot(ix, i)) {
        const uint64_t s = ix.slots[i];
        if (s == 0) {
            found = false;
            return i;
        }
        if (uint32_t(s >> 32) == hash && slotEntry(s) != kTombstone) {
            const KeyEntry &e = ix.entries[slotEntry(s) - 1];
            if (e.nameLength == key.size() && e.appLength == app.size() &&
                (prefetchValue(e), true) && sameBytes(e.bytes, key.data(), key.size()) &&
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
    ix.slots.reserve(capacity);
    bigPopulate(ix.slots.data(), capacity * sizeof(uint64_t)); // every slot is written
    ix.slots.assign(capacity, 0);
    ix.slotsUsed = 0;
    for (uint64_t s : old) {
        if (s == 0 || slotEntry(s) == kTombstone)
            continue;
        size_t i = indexHome(ix, uint32_t(s >> 32));
        while (ix.slots[i])
            i = nextSlot(ix, i);
        ix.slots[i] = s;
        ++ix.slotsUsed;
    }
}

// The most a table is filled, live and removed slots together: linear
// probing stays short up to it when the hashes are sound.
constexpr size_t kLoadOf = 5, kLoadIn = 4; // 4/5

size_t slotsFor(size_t entries) {
    return std::max<size_t>(1024, entries / kLoadIn * kLoadOf + kLoadOf);
}

// Room for one more slot: a table filled to its most is made twice as large,
// or, where removed slots fill more than half of it, made again as it is.
void reserveSlot(Index &ix) {
    if (ix.slots.empty())
        rehash(ix, slotsFor(0));
    else if (size_t(ix.slotsUsed + 1) * kLoadOf > ix.slots.size() * kLoadIn)
        rehash(ix, ix.liveValues * 2 > ix.slots.size() ? ix.slots.size() * 2 : ix.slots.size());
}

void removeSlot(Index &ix, size_t slot) {
    ix.slots[slot] = (ix.slots[slot] & ~uint64_t(UINT32_MAX)) | kTombstone;
}

// The slot of entry `entry`: looked for from where its names' hash puts it,
// and where they no longer tell it (read where the file was cut), through
// the whole table.
size_t slotOfEntry(const Index &ix, uint32_t entry) {
    const KeyEntry &e = ix.entries[entry];
    const std::string_view app(e.bytes - e.appLength, e.appLength);
    const uint32_t hash = indexHash(app, e.name());
    for (size_t i = indexHome(ix, hash); ix.slots[i]; i = nextSlot(ix, i))
        if (slotEntry(ix.slots[i]) == entry + 1)
            return i;
    size_t i = 0;
    while (slotEntry(ix.slots[i]) != entry + 1)
        ++i;
    return i;
}

// Copies every live entry into a fresh arena once dead room outweighs live.
void maybeRebuildArena(Index &ix) {
    Arena &ar = ix.arena;
    if (ar.dead < kBlock || ar.dead * 2 < ar.given)
        return;
    Arena fresh;
    for (KeyEntry &e : ix.entries) {
        if (!e.bytes || !e.arena)
            continue;
        e.bytes = arenaCopy(fresh, {e.bytes - e.appLength, e.appLength}, e.name(), e.value());
    }
    ix.arena = std::move(fresh);
}

// Makes entry `entry`, whose slot is `slot`, a hole in its application's
// list: the list still leads through it until squeezeKeys.
void removeEntry(Index &ix, uint32_t entry, size_t slot) {
    KeyEntry &e = ix.entries[entry];
    removeSlot(ix, slot);
    ix.arena.dead += arenaBytes(e);
    e.bytes = nullptr;
    e.arena = 0;
}

// Unlinks the holes from an application's list, for reuse.
void squeezeKeys(Index &ix, AppEntry &a) {
    uint32_t *link = &a.first;
    a.last = kNoEntry;
    for (uint32_t e = a.first; e != kNoEntry;) {
        KeyEntry &k = ix.entries[e];
        const uint32_t next = k.next;
        if (k.bytes) {
            *link = e;
            link = &k.next;
            a.last = e;
        } else {
            k = KeyEntry{};
            ix.freeEntries.push_back(e);
        }
        e = next;
    }
    *link = kNoEntry;
    a.holes = 0;
}

void squeezeApps(Index &ix) {
    std::vector<std::unique_ptr<AppEntry>> kept;
    kept.reserve(ix.apps.size() - ix.holes);
    for (auto &a : ix.apps)
        if (a)
            kept.push_back(std::move(a));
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

constexpr size_t kHugePage = size_t(2) << 20, kSmallPage = 4096;
constexpr size_t kBigAllocation = kHugePage / 2; // smaller ones come from the heap

void *bigAllocate(size_t bytes) {
    if (bytes < kBigAllocation)
        return ::operator new(bytes);
    // A mapping aligned to a huge page, the slack before and after unmapped
    // again, and asked for in huge pages as far as it holds whole ones: the
    // rest is in small pages, so that a table a little past a huge page
    // does not take the whole of the next one.
    const size_t length = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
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
    if (const size_t huge = length & ~(kHugePage - 1))
        ::madvise(reinterpret_cast<void *>(aligned), huge, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

void bigPopulate(void *p, size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (bytes >= kBigAllocation)
        ::madvise(p, (bytes + kSmallPage - 1) & ~(kSmallPage - 1), MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

void bigFree(void *p, size_t bytes) noexcept {
    if (bytes < kBigAllocation)
        ::operator delete(p);
    else
        ::munmap(p, (bytes + kSmallPage - 1) & ~(kSmallPage - 1));
}

void indexClear(Index &ix) {
    ix = Index{};
}

void indexReserve(Index &ix, size_t entries) {
    const size_t capacity = slotsFor(entries);
    if (capacity > ix.slots.size())
        rehash(ix, capacity);
    if (entries > ix.entries.capacity()) {
        ix.entries.reserve(entries);
        bigPopulate(ix.entries.data(), entries * sizeof(KeyEntry));
    }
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
        const uint64_t oldBytes = entryBytes(e);
        if (inPlace) {
            ix.arena.dead += arenaBytes(e);
            e.bytes = key.data();
            e.arena = 0;
        } else if (need > roomOf(e)) {
            ix.arena.dead += arenaBytes(e);
            e.bytes = arenaCopy(ix.arena, app, key, value);
            e.arena = 1;
        } else {
            // The copy's room holds it: its size field and value change.
            auto *record = const_cast<unsigned char *>(e.record());
            le::store32(record, recordSize(app.size(), key.size(), value.size()));
            if (!value.empty())
                std::memcpy(const_cast<char *>(e.bytes) + e.nameLength, value.data(), value.size());
        }
        ix.liveBytes += entryBytes(e) - oldBytes;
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
    e.bytes = inPlace ? key.data() : arenaCopy(ix.arena, app, key, value);
    e.arena = !inPlace;
    e.appLength = uint16_t(app.size());
    e.nameLength = uint16_t(key.size()) & 0x7FFF;
    e.next = kNoEntry;
    if (a.last == kNoEntry)
        a.first = entry;
    else
        ix.entries[a.last].next = entry;
    a.last = entry;
    ++a.live;
    if (ix.slots[slot] == 0)
        ++ix.slotsUsed;
    ix.slots[slot] = slotOf(hash, entry);
    ix.liveBytes += recordSize(app.size(), key.size(), value.size());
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
    AppEntry &a = *ix.apps[findAppNumber(ix, app)];
    ix.liveBytes -= entryBytes(ix.entries[entry]);
    ++a.holes;
    --a.live;
    --ix.liveValues;
    removeEntry(ix, entry, slot);
    if (a.live == 0) {
        // An application lives only while it holds a key.
        indexDeleteApp(ix, app);
        return true;
    }
    if (a.holes >= 16 && a.holes >= a.live)
        squeezeKeys(ix, a);
    maybeRebuildArena(ix);
    return true;
}

bool indexDeleteApp(Index &ix, std::string_view app) {
    auto it = ix.byApp.find(app);
    if (it == ix.byApp.end())
        return false;
    std::unique_ptr<AppEntry> &slot = ix.apps[it->second];
    for (uint32_t e = slot->first; e != kNoEntry;) {
        KeyEntry &k = ix.entries[e];
        const uint32_t next = k.next;
        if (k.bytes) {
            ix.liveBytes -= entryBytes(k);
            removeEntry(ix, e, slotOfEntry(ix, e));
        }
        k = KeyEntry{};
        ix.freeEntries.push_back(e);
        e = next;
    }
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
[[gnu::always_inline]] inline bool entryIs(const Index &ix, uint32_t i, std::string_view app,
                                           std::string_view key) {
    if (i >= ix.entries.size())
        return false;
    const KeyEntry &e = ix.entries[i];
    return e.bytes && e.nameLength == key.size() && e.appLength == app.size() &&
           (prefetchValue(e), true) && sameBytes(e.bytes, key.data(), key.size()) &&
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
