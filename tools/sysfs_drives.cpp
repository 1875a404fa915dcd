// SPDX-License-Identifier: MIT
// Reading the SCSI devices of a sysfs tree; see sysfs_drives.h.
//
// A device whose type file cannot be read cannot be told apart from a
// drive, so it fails the scan rather than be left out of the answer; so does
// a drive whose strings cannot be read.  The strings are taken as they are
// (a control byte is the tool's to escape, not this reader's to drop), less
// the newline sysfs ends them with; the kernel prints the fields to their
// first NUL, so one shorter than its field is filled up with spaces as the
// drive's own padding would have it.
#include "sysfs_drives.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// "H:C:T:L" as four numbers; false for any other name (host0, target0:0:0).
bool parseAddress(const std::string &name, std::array<uint64_t, 4> &parts) {
    size_t at = 0;
    for (size_t i = 0; i < 4; ++i) {
        const size_t start = at;
        uint64_t v = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < 10)
            v = v * 10 + uint64_t(name[at++] - '0');
        if (at == start)
            return false;
        parts[i] = v;
        if (i < 3 && (at >= name.size() || name[at++] != ':'))
            return false;
    }
    return at == name.size();
}

// The whole of a sysfs attribute file, less one trailing newline.
bool readAttribute(const std::string &path, std::string &value, std::string &why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    value.clear();
    char buf[256];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        // An attribute is one short line; a file that goes on is no attribute.
        if (value.size() + size_t(n) > 4096) {
            why = path + ": longer than a sysfs attribute";
            close(fd);
            return false;
        }
        value.append(buf, size_t(n));
    }
    close(fd);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return true;
}

std::string filled(std::string s, size_t width) {
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

} // namespace

ScanResult scanOpticalDrives(const std::string &sysfs, std::vector<OpticalDrive> &drives,
                             std::string &why) {
    drives.clear();
    struct stat st;
    if (stat(sysfs.c_str(), &st) != 0) {
        why = sysfs + ": " + std::strerror(errno);
        return ScanResult::kFailed;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = sysfs + ": not a directory";
        return ScanResult::kFailed;
    }
    // Without the SCSI bus's module the kernel makes no bus/scsi at all.
    const std::string devices = sysfs + "/bus/scsi/devices";
    DIR *dir = opendir(devices.c_str());
    if (!dir && errno == ENOENT)
        return ScanResult::kNoScsiBus;
    if (!dir) {
        why = devices + ": " + std::strerror(errno);
        return ScanResult::kFailed;
    }
    std::vector<std::pair<std::array<uint64_t, 4>, std::string>> found;
    while (const dirent *e = readdir(dir)) {
        std::array<uint64_t, 4> parts;
        if (parseAddress(e->d_name, parts))
            found.emplace_back(parts, e->d_name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    for (const auto &[parts, name] : found) {
        const std::string device = devices + "/" + name + "/";
        std::string type;
        if (!readAttribute(device + "type", type, why))
            return ScanResult::kFailed;
        if (type != std::to_string(kScsiTypeOptical))
            continue;
        OpticalDrive d;
        d.address = name;
        if (!readAttribute(device + "vendor", d.vendor, why) ||
            !readAttribute(device + "model", d.product, why) ||
            !readAttribute(device + "rev", d.revision, why))
            return ScanResult::kFailed;
        d.vendor = filled(d.vendor, 8);
        d.product = filled(d.product, 16);
        drives.push_back(std::move(d));
    }
    return ScanResult::kDrives;
}

} // namespace cli
