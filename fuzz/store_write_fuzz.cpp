// SPDX-License-Identifier: MIT
// The profile store's write path under a stream of operations read from the
// input: writes of values up to 4 KiB (large ones make the file compact
// itself), deletions of keys and applications, batches (deferred or not)
// begun and ended, reopenings and queries, each answer checked against a
// std::map.  Each input starts from an empty profile; after the last of at
// most 100 steps the profile is reopened and must hold exactly the map.
//
// An open costs as much as a dozen writes (the file mapped, read and
// checked), so a stream reopens the profile once at most before the last
// reopen: further reopenings are queries.
#include "fuzz_input.h"
#include "fuzz_scratch.h"

#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "store_write_fuzz: %s\n", what);
        std::abort();
    }
}

using fuzzing::Input;

constexpr int kMaxReopenings = 1;

using Model = std::map<std::pair<std::string, std::string>, std::string>;

// Few names, so that writes overwrite and deletions hit.
std::string appName(uint8_t b) {
    return "APP" + std::to_string(b % 4);
}
std::string keyName(uint8_t b) {
    return "KEY" + std::to_string(b % 8);
}

std::string query(uint32_t h, const std::string &app, const std::string &key, bool &found) {
    uint32_t size = 0;
    found = PrfQueryProfileSize(h, app.c_str(), key.c_str(), &size) != 0;
    if (!found) {
        check(WinGetLastError(0) == ERROR_PROFILE_NO_ENTRY, "a size query failed");
        return {};
    }
    std::string out(size, '\0');
    uint32_t length = size;
    check(PrfQueryProfileData(h, app.c_str(), key.c_str(), out.data(), &length) != 0 &&
              length == size,
          "a query does not give what its size said");
    return out;
}

void expectModel(uint32_t h, const Model &model) {
    // Every name of the model, and every name the store lists, agree.
    size_t listed = 0;
    uint32_t size = 0;
    if (PrfQueryProfileSize(h, nullptr, nullptr, &size)) {
        std::string apps(size, '\0');
        check(PrfQueryProfileData(h, nullptr, nullptr, apps.data(), &size) != 0, "no app list");
        for (size_t a = 0; a < apps.size() && apps[a]; a = apps.find('\0', a) + 1) {
            const std::string app = apps.c_str() + a;
            uint32_t ks = 0;
            check(PrfQueryProfileSize(h, app.c_str(), nullptr, &ks) != 0, "a listed app is gone");
            std::string keys(ks, '\0');
            check(PrfQueryProfileData(h, app.c_str(), nullptr, keys.data(), &ks) != 0, "no keys");
            for (size_t k = 0; k < keys.size() && keys[k]; k = keys.find('\0', k) + 1) {
                const std::string key = keys.c_str() + k;
                const auto it = model.find({app, key});
                check(it != model.end(), "the store lists a name the map does not hold");
                bool found = false;
                check(query(h, app, key, found) == it->second && found, "a value differs");
                ++listed;
            }
        }
    }
    check(listed == model.size(), "the map holds a name the store does not list");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::ScratchFile s("STORE.INI");
    static std::string value; // the value being written, kept for its capacity
    // An empty file: the store starts it afresh, with no new file made.
    check(truncate(s.file.c_str(), 0) == 0 || access(s.file.c_str(), F_OK) != 0, "no reset");
    Input in{data, size};
    Model model;
    uint32_t h = PrfOpenProfile(s.anchor, s.file.c_str());
    check(h != 0, "an empty profile does not open");
    bool batch = false;
    int reopenings = 0;
    for (int steps = 0; !in.empty() && steps < 100; ++steps) {
        const uint8_t op = in.byte();
        const std::string app = appName(in.byte()), key = keyName(in.byte());
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Lengths up to 4 KiB in steps, so that files pass the size at
            // which compaction starts within a few dozen writes.
            const size_t length = op % 8 == 3 ? size_t(in.byte()) << 4 : in.byte();
            value.assign(length, char(in.byte()));
            if (!value.empty())
                value[0] = char(steps);
            check(PrfWriteProfileData(h, app.c_str(), key.c_str(), value.data(),
                                      uint32_t(value.size())) != 0,
                  "a write failed");
            model[{app, key}] = value;
            break;
        }
        case 4:
            check(PrfWriteProfileData(h, app.c_str(), key.c_str(), nullptr, 0) != 0,
                  "a key's deletion failed");
            model.erase({app, key});
            break;
        case 5:
            check(PrfWriteProfileData(h, app.c_str(), nullptr, nullptr, 0) != 0,
                  "an application's deletion failed");
            for (auto it = model.lower_bound({app, ""});
                 it != model.end() && it->first.first == app;)
                it = model.erase(it);
            break;
        case 6:
            if (!(op & 8)) {
                // Writes in a batch take no lock each, and in a deferred one
                // they reach the file together at its end; a close ends it.
                const uint32_t rc = batch     ? HostEndProfileBatch(h)
                                    : op & 16 ? HostBeginProfileDeferredBatch(h)
                                              : HostBeginProfileBatch(h);
                check(rc == 0, batch ? "a batch did not end" : "a batch did not begin");
                batch = !batch;
                break;
            }
            if (reopenings < kMaxReopenings) {
                ++reopenings;
                check(PrfCloseProfile(h) != 0, "a close failed");
                h = PrfOpenProfile(s.anchor, s.file.c_str());
                check(h != 0, "a reopen failed");
                batch = false;
                break;
            }
            [[fallthrough]];
        default: {
            bool found = false;
            const std::string got = query(h, app, key, found);
            const auto it = model.find({app, key});
            check(found == (it != model.end()) && (!found || got == it->second),
                  "a query differs from the map");
            break;
        }
        }
    }
    check(PrfCloseProfile(h) != 0, "the last close failed");
    h = PrfOpenProfile(s.anchor, s.file.c_str());
    check(h != 0, "the profile does not open after the stream");
    expectModel(h, model);
    check(PrfCloseProfile(h) != 0, "close failed");
    check(HostTestOutstanding(HOST_KIND_PROFILE) == 0, "a handle was kept");
    return 0;
}
