// SPDX-License-Identifier: MIT
// The fixed workloads of the instruction-count check (perfcheck.sh): each
// case sets up outside the count and runs its hot path inside
// vornperf_measured(), the one function the counter (callgrind's
// --toggle-collect) counts.  The same inputs every run, so that the count
// moves only when the code does.
//
// usage: perf_workload CASE WALKS   (WALKS: baseline or avx2; exit 77 when
// this processor has no such walks, 2 for an unknown case, 1 when the work
// failed)
#include <vorncd/cdtable.h>
#include <vorncd/heap.h>
#include <vorncd/host.h>
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include "internal/text_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

// Not inlined and not in a namespace: the counter finds it by this name.
extern "C" __attribute__((noinline)) bool vornperf_measured(const std::function<bool()> &work) {
    return work();
}

namespace {

constexpr uint32_t kValues = 10000, kValueSize = 226;

std::string dir;

// Keeps a result, so that the call making it is not left out.
template <class T> void keep(T v) {
    asm volatile("" : : "g"(v) : "memory");
}

void names(uint32_t i, char app[9], char key[17]) {
    std::snprintf(app, 9, "VEND%04u", i / 100);
    std::snprintf(key, 17, "PRODUCT%08u", i);
}

bool writeValues(const std::string &file, uint32_t n) {
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, file.c_str());
    unsigned char v[kValueSize];
    char app[9], key[17];
    bool ok = h != 0;
    for (uint32_t i = 0; i < n && ok; ++i) {
        names(i, app, key);
        std::memset(v, int(i), sizeof v);
        ok = PrfWriteProfileData(h, app, key, v, kValueSize) != 0;
    }
    ok = h && PrfCloseProfile(h) != 0 && ok;
    WinTerminate(anchor);
    return ok;
}

bool storeOpen() {
    const std::string file = dir + "/OPEN.INI";
    if (!writeValues(file, kValues))
        return false;
    const uint32_t anchor = WinInitialize(0);
    const bool ok = vornperf_measured([&] {
        const uint32_t h = PrfOpenProfile(anchor, file.c_str());
        return h && PrfCloseProfile(h) != 0;
    });
    WinTerminate(anchor);
    return ok;
}

bool storeQuery() {
    const std::string file = dir + "/QUERY.INI";
    if (!writeValues(file, kValues))
        return false;
    const uint32_t anchor = WinInitialize(0);
    const uint32_t h = PrfOpenProfile(anchor, file.c_str());
    std::vector<std::string> keys;
    char app[9], key[17];
    for (uint32_t i = 0; i < kValues; ++i) {
        names(i, app, key);
        keys.push_back(std::string(app) + '\0' + key);
    }
    const bool ok = vornperf_measured([&] {
        unsigned char v[kValueSize];
        bool all = true;
        for (const std::string &k : keys) {
            uint32_t length = kValueSize;
            all = PrfQueryProfileData(h, k.c_str(), k.c_str() + 9, v, &length) != 0 && all;
        }
        return all;
    });
    PrfCloseProfile(h);
    WinTerminate(anchor);
    return ok;
}

bool storeWrite() {
    const std::string file = dir + "/WRITE.INI";
    return vornperf_measured([&] { return writeValues(file, 1000); });
}

// Three CDTable calls, each into a new profile or each a re-merge into the
// profile the first call left.
bool cdTable(bool existing) {
    uint32_t module = 0;
    HostProc proc = nullptr;
    if (DosLoadModule(nullptr, 0, VORNCD_MODULE, &module) != 0 ||
        DosQueryProcAddr(module, CDTABLE_ORDINAL, nullptr, &proc) != 0)
        return false;
    const auto call = reinterpret_cast<CDTableProc>(proc);
    const std::string profile = dir + "/VORNCD.INI";
    if (existing && call(dir.c_str(), module) != 0)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!existing)
            unlink(profile.c_str());
        if (!vornperf_measured([&] { return call(dir.c_str(), module) == 0; }))
            return false;
    }
    return true;
}

// 1,000 calls of one text call on texts of n bytes (lower-case letters; the
// double-byte ones half double-byte characters under code page 932).
bool textCall(const std::string &call, size_t n) {
    std::string a(n, 'a'), b;
    for (size_t i = 0; i < n; ++i)
        a[i] = char('a' + (i * 7) % 26);
    if (call.find("932") != std::string::npos)
        for (size_t i = 0; i + 1 < n; i += 3) {
            a[i] = char(0x81 + i % 31);
            a[i + 1] = i % 4 ? char(0x40 + i % 63) : '\\';
        }
    b = a; // a in capitals: its one-byte letters, never a trail byte
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(b[i]) >= 0x81)
            ++i;
        else if (b[i] >= 'a' && b[i] <= 'z')
            b[i] = char(b[i] - 32);
    std::vector<char> dest(n + 1);
    const CpContext zero{};
    CpContext cp;
    TxtInitContext(&cp, 932, 0);
    const std::map<std::string, std::function<void()>> calls = {
        {"StrLength", [&] { keep(StrLength(a.c_str())); }},
        {"StrCompare", [&] { keep(StrCompare(a.c_str(), a.c_str())); }},
        {"StrCopy", [&] { keep(StrCopy(dest.data(), a.c_str())); }},
        {"StrFindChar", [&] { keep(StrFindChar(a.c_str(), '#')); }},
        {"TxtCompareNoCase", [&] { keep(TxtCompareNoCase(&zero, a.c_str(), b.c_str())); }},
        {"TxtFindChar932", [&] { keep(TxtFindChar(&cp, a.c_str(), '\\')); }},
        {"TxtCompareNoCase932", [&] { keep(TxtCompareNoCase(&cp, a.c_str(), b.c_str())); }},
    };
    const auto it = calls.find(call);
    if (it == calls.end())
        return false;
    it->second(); // the walks chosen outside the count
    return vornperf_measured([&] {
        for (int i = 0; i < 1000; ++i)
            it->second();
        return true;
    });
}

// 10,000 live blocks of 16 to 256 bytes; 10,000 steps, each freeing one and
// allocating another.
bool heapSteady() {
    void *heap = HeapCreate(4 << 20, 0);
    if (!heap)
        return false;
    uint32_t r = 1222;
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 8; };
    std::vector<void *> live(10000);
    for (void *&p : live)
        p = HeapAlloc(heap, 16 + next() % 241);
    const bool ok = vornperf_measured([&] {
        bool all = true;
        for (int i = 0; i < 10000; ++i) {
            void *&p = live[next() % live.size()];
            HeapFree(heap, p);
            p = HeapAlloc(heap, 16 + next() % 241);
            all = all && p;
        }
        return all;
    });
    HeapDestroy(heap);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    const std::string name = argv[1], walks = argv[2];
    if (walks == "avx2") {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
            !__builtin_cpu_supports("bmi2"))
            return 77;
#else
        return 77;
#endif
    } else if (walks == "baseline") {
        text::useBaselineWalks(true);
    } else {
        return 2;
    }
    char tmpl[] = "/tmp/vornperf-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    dir = tmpl;
    bool ok = false, known = true;
    if (name == "store_open")
        ok = storeOpen();
    else if (name == "store_query")
        ok = storeQuery();
    else if (name == "store_write")
        ok = storeWrite();
    else if (name == "cdtable_new")
        ok = cdTable(false);
    else if (name == "cdtable_existing")
        ok = cdTable(true);
    else if (name == "heap_steady")
        ok = heapSteady();
    else if (const size_t at = name.rfind('_'); name.rfind("text_", 0) == 0 && at > 5)
        ok = textCall(name.substr(5, at - 5), std::strtoul(name.c_str() + at + 1, nullptr, 10));
    else
        known = false;
    std::filesystem::remove_all(dir);
    return !known ? 2 : ok ? 0 : 1;
}
