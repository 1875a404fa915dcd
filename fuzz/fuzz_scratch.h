/* SPDX-License-Identifier: MIT */
// The scratch file of a fuzz target that works on profile files: one file in
// a directory of its own under $TMPDIR (or /tmp), made once per process and
// removed with the directory at exit, with an anchor for the profile calls.
// The host's durability switch is turned on: what is fuzzed is the store's
// logic, not the disk's flush.
#pragma once

#include <vorncd/host.h>
#include <vorncd/host_control.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzzing {

struct ScratchFile {
    std::string dir, file;
    uint32_t anchor = 0;
    explicit ScratchFile(const char *name) {
        const char *base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/vorn-fuzz-XXXXXX";
        if (!mkdtemp(t.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = t;
        file = dir + "/" + name;
        anchor = WinInitialize(0);
        HostTestSkipDurability(1);
    }
    // Makes the file hold exactly `size` bytes of `data`.  Written over and
    // then cut to length, never truncated to zero first: ext4 flushes a file
    // that was truncated to zero and written again when it is closed.
    bool put(const void *data, size_t size) const {
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool ok = (size == 0 || pwrite(fd, data, size, 0) == ssize_t(size)) &&
                        ftruncate(fd, off_t(size)) == 0;
        close(fd);
        return ok;
    }
    ~ScratchFile() {
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
};

} // namespace fuzzing
