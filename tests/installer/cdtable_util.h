/* SPDX-License-Identifier: MIT */
// Helpers of the CDTable tests: the real module loaded through the host with
// CDTable taken by ordinal 1, drive tables packed by hand, and whole-profile
// snapshots read back through the profile calls.
#pragma once

#include "test_support.h"
#include <vorncd/cdtable.h>
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cdtest {

// The module, loaded once per test program; its handle and CDTable.
struct Module {
    uint32_t handle = 0;
    CDTableProc cdTable = nullptr;
};

inline const Module &vorncd() {
    static Module m = [] {
        Module r;
        char fail[256] = "";
        if (DosLoadModule(fail, sizeof fail, VORNCD_MODULE, &r.handle) != 0)
            return r;
        HostProc proc = nullptr;
        if (DosQueryProcAddr(r.handle, CDTABLE_ORDINAL, nullptr, &proc) == 0)
            r.cdTable = reinterpret_cast<CDTableProc>(proc);
        return r;
    }();
    return m;
}

inline std::string le16(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF)};
}
inline std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
inline uint32_t get16(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8;
}

// One entry of a hand-packed table.
struct Entry {
    std::string vendor, product;
    uint16_t version;
    uint32_t flagsA, flagsB;
    std::string driver;
    uint32_t flagsC;
    std::vector<uint16_t> levels;
};

inline std::string packEntry(const Entry &e) {
    std::string out = e.vendor + '\0' + e.product + '\0' + le16(e.version) + le32(e.flagsA) +
                      le32(e.flagsB) + e.driver + '\0' + le32(e.flagsC) +
                      le16(uint32_t(e.levels.size()));
    for (uint16_t l : e.levels)
        out += le16(l);
    return out;
}

inline std::string packTable(const std::string &version, const std::vector<Entry> &entries) {
    std::string out = version + '\0' + le16(uint32_t(entries.size()));
    for (const Entry &e : entries)
        out += packEntry(e);
    return out;
}

// The entries of a well-formed packed table (an independent reading, for
// expectations).
inline std::vector<Entry> unpackTable(const std::string &t, std::string *version = nullptr) {
    std::vector<Entry> out;
    size_t at = t.find('\0');
    if (version)
        *version = t.substr(0, at);
    const uint32_t count = get16(t, at + 1);
    at += 3;
    auto str = [&](std::string &s) {
        const size_t end = t.find('\0', at);
        s = t.substr(at, end - at);
        at = end + 1;
    };
    auto u32 = [&]() {
        const uint32_t v = get16(t, at) | get16(t, at + 2) << 16;
        at += 4;
        return v;
    };
    for (uint32_t i = 0; i < count; ++i) {
        Entry e;
        str(e.vendor);
        str(e.product);
        e.version = uint16_t(get16(t, at));
        at += 2;
        e.flagsA = u32();
        e.flagsB = u32();
        str(e.driver);
        e.flagsC = u32();
        const uint32_t n = get16(t, at);
        at += 2;
        for (uint32_t k = 0; k < n; ++k, at += 2)
            e.levels.push_back(uint16_t(get16(t, at)));
        out.push_back(e);
    }
    return out;
}

// The record CDTable should store for an entry.
inline std::string recordOf(const Entry &e) {
    std::string r = le16(e.version) + le32(e.flagsA) + le32(e.flagsB);
    std::string driver = e.driver;
    driver.resize(8, '\0');
    r += driver + le32(e.flagsC) + le16(uint32_t(e.levels.size()));
    for (uint16_t l : e.levels)
        r += le16(l);
    r.resize(226, '\0');
    return r;
}

// A test module of the host holding `bytes` as the drive table; dropped with
// the object.
class TableModule {
  public:
    explicit TableModule(const std::string &bytes) {
        EXPECT_EQ(HostTestAddResource(&handle_, VORNCD_DRIVE_TABLE_TYPE, VORNCD_DRIVE_TABLE_ID,
                                      bytes.data(), uint32_t(bytes.size())),
                  0u);
    }
    ~TableModule() { EXPECT_EQ(HostTestDropModule(handle_), 0u); }
    TableModule(const TableModule &) = delete;
    TableModule &operator=(const TableModule &) = delete;
    uint32_t handle() const { return handle_; }

  private:
    uint32_t handle_ = 0;
};

// Names in a NUL-separated list ended by an empty name.
inline std::vector<std::string> splitNames(const std::string &list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size() && list[at] != '\0') {
        const size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

inline bool queryAll(uint32_t profile, const char *app, const char *key, std::string &out) {
    uint32_t size = 0;
    if (!PrfQueryProfileSize(profile, app, key, &size))
        return false;
    out.assign(size, '\0');
    uint32_t length = size;
    if (!PrfQueryProfileData(profile, app, key, out.data(), &length))
        return false;
    out.resize(length);
    return true;
}

using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

// Every value of the profile at `path`, read through the profile calls, with
// the applications in the order the profile lists them in `apps`.  False when
// the profile does not open.
inline bool snapshot(const std::string &path, Snapshot &values,
                     std::vector<std::string> *apps = nullptr) {
    values.clear();
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = PrfOpenProfile(anchor, path.c_str());
    bool ok = profile != 0;
    std::string list;
    if (ok && queryAll(profile, nullptr, nullptr, list)) {
        for (const std::string &app : splitNames(list)) {
            if (apps)
                apps->push_back(app);
            std::string keys;
            if (!queryAll(profile, app.c_str(), nullptr, keys)) {
                ok = false;
                continue;
            }
            for (const std::string &key : splitNames(keys)) {
                std::string value;
                ok = queryAll(profile, app.c_str(), key.c_str(), value) && ok;
                values[{app, key}] = value;
            }
        }
    }
    if (profile)
        PrfCloseProfile(profile);
    WinTerminate(anchor);
    return ok;
}

// Writes values into the profile at `path` (created when missing).
inline void seed(const std::string &path, const Snapshot &values) {
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = PrfOpenProfile(anchor, path.c_str());
    ASSERT_NE(profile, 0u) << path;
    for (const auto &[name, value] : values)
        EXPECT_NE(PrfWriteProfileData(profile, name.first.c_str(), name.second.c_str(),
                                      value.data(), uint32_t(value.size())),
                  0u);
    PrfCloseProfile(profile);
    WinTerminate(anchor);
}

// What the host has handed out, of the kinds a CDTable call obtains.
struct Held {
    uint32_t anchors, resources, memory, profiles;
    static Held now() {
        return {HostTestOutstanding(HOST_KIND_ANCHOR), HostTestOutstanding(HOST_KIND_RESOURCE),
                HostTestOutstanding(HOST_KIND_MEMORY), HostTestOutstanding(HOST_KIND_PROFILE)};
    }
    bool operator==(const Held &o) const {
        return anchors == o.anchors && resources == o.resources && memory == o.memory &&
               profiles == o.profiles;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Held &h) {
    return os << "{anchors " << h.anchors << ", resources " << h.resources << ", memory "
              << h.memory << ", profiles " << h.profiles << "}";
}

} // namespace cdtest
