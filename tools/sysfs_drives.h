/* SPDX-License-Identifier: MIT */
// The optical drives that Linux reports under sysfs.
//
// Every SCSI device appears as SYSFS/bus/scsi/devices/H:C:T:L (host,
// channel, target, LUN), beside entries for hosts and targets whose names
// are not four numbers; its "type" file holds the peripheral device type of
// its inquiry data in decimal, 5 for a CD/DVD drive, and "vendor", "model"
// and "rev" its identification fields, each followed by a newline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The peripheral device type of a CD/DVD drive.
constexpr int kScsiTypeOptical = 5;

struct OpticalDrive {
    std::string address; // "H:C:T:L"
    std::string vendor;  // filled up with spaces to 8 bytes
    std::string product; // filled up with spaces to 16 bytes
    std::string revision;
};

enum class ScanResult { kDrives, kNoScsiBus, kFailed };

// The drives of type 5 under `sysfs` (a Unix path, the directory that
// holds bus/scsi/devices), in the order of their addresses.  kNoScsiBus when
// `sysfs` is a directory without bus/scsi/devices; kFailed with a sentence in `why` when
// `sysfs` or a file of a device cannot be read.
ScanResult scanOpticalDrives(const std::string &sysfs, std::vector<OpticalDrive> &drives,
                             std::string &why);

} // namespace cli
