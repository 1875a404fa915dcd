// SPDX-License-Identifier: MIT
// The tool's profile reader (tools/profile_read.cpp) over any bytes as a
// profile file.  Either the open is refused, with a sentence that names the
// file and the file left byte for byte as it was, or every value the reader
// gives is what the store answers for that name, in the store's order, and
// every value decodes as a drive record or is refused with a sentence.
#include "drive_format.h"
#include "fuzz_scratch.h"
#include "profile_read.h"

#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "tool_profile_read_fuzz: %s\n", what);
        std::abort();
    }
}

// The file's bytes are replaced in place: one file for every input.
void put(const std::string &path, const uint8_t *data, size_t size) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "cannot write the input");
    check(size == 0 || write(fd, data, size) == ssize_t(size), "cannot write the input");
    close(fd);
}

std::string get(const std::string &path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "the input file is gone");
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fd);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzzing::ScratchFile s("VORNCD.INI");
    if (size > (1u << 20))
        return 0;
    put(s.file, data, size);
    const std::string input(reinterpret_cast<const char *>(data), size);

    std::string why;
    uint32_t rc;
    {
        cli::OpenProfile profile;
        rc = cli::openProfile(s.file, false, profile, why);
        if (rc) {
            check(!why.empty(), "a refusal without a sentence");
            check(why.find("VORNCD.INI") != std::string::npos, "a refusal that names no file");
            check(get(s.file) == input, "a refused file was changed");
            check(HostTestOutstanding(HOST_KIND_PROFILE) == 0, "a refused open kept a handle");
            return 0;
        }
        std::vector<cli::ProfileValue> values;
        check(cli::readValues(profile.handle, values) == 0, "an opened profile could not be read");
        // The same values one by one, through the store's own answers.
        std::string apps;
        uint32_t listed = 0;
        if (cli::queryProfile(profile.handle, nullptr, nullptr, apps) == 0)
            for (const std::string &app : cli::splitNames(apps)) {
                std::string keys;
                check(cli::queryProfile(profile.handle, app.c_str(), nullptr, keys) == 0,
                      "a listed application has no keys");
                for (const std::string &key : cli::splitNames(keys)) {
                    check(listed < values.size(), "the reader left a value out");
                    const cli::ProfileValue &v = values[listed++];
                    check(v.app == app && v.key == key, "the reader gave another name or order");
                    uint32_t length = 0;
                    check(PrfQueryProfileSize(profile.handle, app.c_str(), key.c_str(), &length) &&
                              length == v.bytes.size(),
                          "the reader gave another size");
                }
            }
        check(listed == values.size(), "the reader gave a value the store does not list");
        for (const cli::ProfileValue &v : values) {
            cli::Model model;
            std::string bad;
            const bool record = cli::decodeRecord(v.bytes, model, bad);
            check(record || !bad.empty(), "a value refused as a record without a sentence");
            check(!record || v.bytes.size() == DRIVE_RECORD_SIZE, "a record of another size");
            check(!record || model.version == cli::storedVersion(v.bytes),
                  "a record's version is not its first two bytes");
        }
        std::vector<cli::ProfileValue> again;
        check(cli::readProfile(s.file, again) == 0 && again.size() == values.size(),
              "reading the whole file gives another answer");
        check(profile.close() == 0, "the close failed");
    }
    check(HostTestOutstanding(HOST_KIND_PROFILE) == 0, "a handle was kept");
    return 0;
}
