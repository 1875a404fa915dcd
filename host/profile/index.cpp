// SPDX-License-Identifier: MIT
// The profile index: insertion-ordered applications and keys with hash lookup.
#include "index.h"

#include "format.h"

#include <cstring>

namespace host::profile {
namespace {

KeyEntry makeEntry(std::string_view key, std::string_view value) {
    KeyEntry e;
    e.bytes.reset(new char[key.size() + value.size() + 1]);
    std::memcpy(e.bytes.get(), key.data(), key.size());
    if (!value.empty())
        std::memcpy(e.bytes.get() + key.size(), value.data(), value.size());
    e.nameLength = uint32_t(key.size());
    e.valueLength = uint32_t(value.size());
    return e;
}

uint64_t entryBytes(const AppEntry &a, const KeyEntry &e) {
    return recordSize(a.name.size(), e.nameLength, e.valueLength);
}

// Squeezes the holes out of an application's key list.
void squeezeKeys(AppEntry &a) {
    std::vector<KeyEntry> kept;
    kept.reserve(a.keys.size() - a.holes);
    for (KeyEntry &e : a.keys)
        if (e.bytes)
            kept.push_back(std::move(e));
    a.keys = std::move(kept);
    a.byKey.clear();
    for (uint32_t i = 0; i < a.keys.size(); ++i)
        a.byKey.emplace(a.keys[i].name(), i);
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
}

AppEntry *findApp(const Index &ix, std::string_view app) {
    auto it = ix.byApp.find(app);
    return it == ix.byApp.end() ? nullptr : ix.apps[it->second].get();
}

} // namespace

void indexClear(Index &ix) {
    ix.byApp.clear();
    ix.apps.clear();
    ix.holes = 0;
    ix.liveBytes = 0;
    ix.liveValues = 0;
}

void indexPut(Index &ix, std::string_view app, std::string_view key, std::string_view value) {
    AppEntry *a = findApp(ix, app);
    if (!a) {
        auto fresh = std::make_unique<AppEntry>();
        fresh->name.assign(app);
        a = fresh.get();
        ix.apps.push_back(std::move(fresh));
        ix.byApp.emplace(a->name, uint32_t(ix.apps.size() - 1));
    }
    KeyEntry e = makeEntry(key, value);
    const uint64_t bytes = entryBytes(*a, e);
    auto it = a->byKey.find(key);
    if (it != a->byKey.end()) {
        KeyEntry &old = a->keys[it->second];
        const uint64_t oldBytes = entryBytes(*a, old);
        a->liveBytes -= oldBytes;
        ix.liveBytes -= oldBytes;
        // The map's key views the old bytes: re-key it before they go.
        const uint32_t at = it->second;
        a->byKey.erase(it);
        old = std::move(e);
        a->byKey.emplace(old.name(), at);
    } else {
        a->keys.push_back(std::move(e));
        a->byKey.emplace(a->keys.back().name(), uint32_t(a->keys.size() - 1));
        ++ix.liveValues;
    }
    a->liveBytes += bytes;
    ix.liveBytes += bytes;
}

bool indexDeleteKey(Index &ix, std::string_view app, std::string_view key) {
    AppEntry *a = findApp(ix, app);
    if (!a)
        return false;
    auto it = a->byKey.find(key);
    if (it == a->byKey.end())
        return false;
    KeyEntry &e = a->keys[it->second];
    const uint64_t bytes = entryBytes(*a, e);
    a->byKey.erase(it);
    e.bytes.reset();
    a->liveBytes -= bytes;
    ix.liveBytes -= bytes;
    --ix.liveValues;
    ++a->holes;
    if (a->byKey.empty()) {
        // An application lives only while it holds a key.
        indexDeleteApp(ix, app);
        return true;
    }
    if (a->holes >= 16 && a->holes * 2 >= a->keys.size())
        squeezeKeys(*a);
    return true;
}

bool indexDeleteApp(Index &ix, std::string_view app) {
    auto it = ix.byApp.find(app);
    if (it == ix.byApp.end())
        return false;
    std::unique_ptr<AppEntry> &slot = ix.apps[it->second];
    ix.liveBytes -= slot->liveBytes;
    ix.liveValues -= slot->byKey.size();
    ix.byApp.erase(it);
    slot.reset();
    ++ix.holes;
    if (ix.holes >= 16 && ix.holes * 2 >= ix.apps.size())
        squeezeApps(ix);
    return true;
}

const AppEntry *indexFindApp(const Index &ix, std::string_view app) { return findApp(ix, app); }

const KeyEntry *indexFind(const Index &ix, std::string_view app, std::string_view key) {
    const AppEntry *a = findApp(ix, app);
    if (!a)
        return nullptr;
    auto it = a->byKey.find(key);
    return it == a->byKey.end() ? nullptr : &a->keys[it->second];
}

} // namespace host::profile
