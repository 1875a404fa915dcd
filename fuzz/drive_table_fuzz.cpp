// SPDX-License-Identifier: MIT
// Fuzzing the drive-table reader: the input is the whole resource of a host
// test module (copied into an allocation of exactly its size, so any read
// past it is an AddressSanitizer report), installed with CDTable from the
// real module into a new profile and then merged again into the existing
// one.  Every call must answer 0 or 99, and the profile afterwards must open
// and hold only the stamp (at most 16 bytes) and 226-byte records.
#include <vorncd/cdtable.h>
#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Setup {
    uint32_t module = 0;
    CDTableProc cdTable = nullptr;
    std::string dir;
    ~Setup() {
        if (!dir.empty())
            rmdir(dir.c_str());
    }
};

// Made once; the scratch directory goes with it at exit.
Setup &setup() {
    static Setup s;
    if (s.cdTable)
        return s;
    Setup &r = s;
    {
        char fail[256] = "";
        if (DosLoadModule(fail, sizeof fail, VORNCD_MODULE, &r.module) != 0) {
            std::fprintf(stderr, "cannot load %s (%s)\n", VORNCD_MODULE, fail);
            std::abort();
        }
        HostProc proc = nullptr;
        if (DosQueryProcAddr(r.module, CDTABLE_ORDINAL, nullptr, &proc) != 0)
            std::abort();
        r.cdTable = reinterpret_cast<CDTableProc>(proc);
        // No fsync: durability against a machine crash is not what is
        // fuzzed here, and a flush per close would cost more than the rest.
        HostTestSkipDurability(1);
        // TMPDIR when it is set (run-fuzzer.sh points it into its own
        // scratch folder), else tmpfs when there is one, where the profile's
        // fsyncs cost nothing.
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/dev/shm") + "/vorncd-fuzz-XXXXXX";
        std::string tmpl2 = "/tmp/vorncd-fuzz-XXXXXX";
        const char *d = mkdtemp(tmpl.data());
        if (!d)
            d = mkdtemp(tmpl2.data());
        if (!d)
            std::abort();
        r.dir = d;
    }
    return s;
}

std::string names(uint32_t profile, const char *app) {
    uint32_t size = 0;
    if (!PrfQueryProfileSize(profile, app, nullptr, &size))
        return std::string();
    std::string list(size, '\0');
    if (!PrfQueryProfileData(profile, app, nullptr, list.data(), &size))
        std::abort();
    list.resize(size);
    return list;
}

// The profile opens, and every value is the stamp or a whole record.
void checkProfile(const std::string &path) {
    const uint32_t anchor = WinInitialize(0);
    const uint32_t profile = PrfOpenProfile(anchor, path.c_str());
    if (!profile)
        std::abort();
    const std::string apps = names(profile, nullptr);
    for (size_t a = 0; a < apps.size() && apps[a]; a = apps.find('\0', a) + 1) {
        const std::string app = apps.c_str() + a;
        const std::string keys = names(profile, app.c_str());
        for (size_t k = 0; k < keys.size() && keys[k]; k = keys.find('\0', k) + 1) {
            uint32_t size = 0;
            if (!PrfQueryProfileSize(profile, app.c_str(), keys.c_str() + k, &size))
                std::abort();
            const bool stamp = app == "CD-TABLE" && std::strcmp(keys.c_str() + k, "VORN/2") == 0;
            if (stamp ? size > 16 : size != 226)
                std::abort();
        }
    }
    PrfCloseProfile(profile);
    WinTerminate(anchor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup &s = setup();
    if (size > 1 << 20)
        return 0;
    uint32_t module = 0;
    if (HostTestAddResource(&module, VORNCD_DRIVE_TABLE_TYPE, VORNCD_DRIVE_TABLE_ID, data,
                            uint32_t(size)) != 0)
        std::abort();
    const std::string path = s.dir + "/VORNCD.INI";
    for (int round = 0; round < 2; ++round) {
        const uint32_t rc = s.cdTable(s.dir.c_str(), module);
        if (rc != 0 && rc != 99)
            std::abort();
        if (access(path.c_str(), F_OK) == 0)
            checkProfile(path);
        else if (rc == 0 && round == 1)
            std::abort(); // the first round answered 0 and left no profile
    }
    unlink(path.c_str());
    if (HostTestDropModule(module) != 0)
        std::abort(); // a resource was not given back
    return 0;
}
