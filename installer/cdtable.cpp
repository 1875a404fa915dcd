// SPDX-License-Identifier: MIT
// CDTable: merges a module's drive table into the drive profile of a
// directory.
//
// Whether the profile existed is decided once, before it is opened (a test
// that fails for any reason but the file's absence counts as "existed"), and
// decides for the whole call whether the version stamp is written and whether
// each record is compared with the stored one first.  Everything that can
// refuse the call without touching the profile (directory length, the table's
// shape, the two working buffers) is settled before the profile is opened, so
// a refused call writes nothing.  Every exit goes through releaseCall, which
// gives back exactly what was obtained, in a fixed order.
#include "drive.h"

#include <vorn/le.h>
#include <vorncd/cdtable.h>
#include <vorncd/host_file.h>
#include <vorncd/host_module.h>
#include <vorncd/host_profile.h>
#include <vorncd/host_win.h>
#include <vorncd/mem.h>
#include <vorncd/str.h>

#include <cstring>
#include <type_traits>

namespace {

// What one call holds; a zero member was not obtained.
struct Call {
    uint32_t anchor;
    uint32_t profile;
    void *table;
    uint8_t *query;
    uint8_t *record;
};

uint32_t releaseCall(Call *c, uint32_t result) {
    if (c->record)
        MemFree(c->record);
    if (c->table)
        DosFreeResource(c->table);
    if (c->query)
        MemFree(c->query);
    if (c->profile)
        PrfCloseProfile(c->profile);
    WinTerminate(c->anchor);
    return result;
}

// The profile path: the directory and "\VORNCD.INI" directly behind it, in a
// zero-filled buffer.  False when the directory does not fit.
bool buildPath(const char *directory, char *path) {
    if (!directory)
        return false;
    const void *nul = std::memchr(directory, 0, DRIVE_DIRECTORY_MAX + 1);
    if (!nul)
        return false;
    const size_t length = size_t(static_cast<const char *>(nul) - directory);
    std::memset(path, 0, DRIVE_PATH_SIZE);
    std::memcpy(path, directory, length);
    std::memcpy(path + length, DRIVE_PROFILE_NAME, sizeof DRIVE_PROFILE_NAME - 1);
    return true;
}

// The merge rule's answer for a stored value too long for the 226-byte query
// buffer (the host places no part of a value that does not fit): the value
// is read whole into a buffer of its own size.  False when it cannot be read.
bool decideOverLonger(uint32_t profile, const char *app, const char *key, const uint8_t *record,
                      uint32_t *action) {
    uint32_t size = 0;
    if (!PrfQueryProfileSize(profile, app, key, &size) || size <= DRIVE_RECORD_SIZE)
        return false;
    uint8_t *value = static_cast<uint8_t *>(MemAlloc(size, 0));
    if (!value)
        return false;
    uint32_t length = size;
    const bool read = PrfQueryProfileData(profile, app, key, value, &length) && length >= 2;
    if (read)
        *action = DriveMergeDecide(1, value, length, record);
    MemFree(value);
    return read;
}

} // namespace

extern "C" __attribute__((visibility("default"))) uint32_t CDTable(const char *directory,
                                                                   uint32_t module) {
    Call c = {};
    c.anchor = WinInitialize(0);
    if (c.anchor == 0)
        return CDTABLE_FAILED;

    char path[DRIVE_PATH_SIZE];
    if (!buildPath(directory, path))
        return releaseCall(&c, CDTABLE_FAILED);

    // Only an answer that the file is absent makes the profile new.  Any
    // other failure of the test (an I/O error, a refused permission) leaves
    // it unknown, and it is taken as existing: each stored record is then
    // compared before it is written and no stamp goes in, so a record of a
    // higher version is never overwritten unseen.
    FileStatus info;
    const uint32_t found = DosQueryPathInfo(path, FIL_STANDARD, &info, sizeof info);
    const bool existed = found != ERROR_FILE_NOT_FOUND && found != ERROR_PATH_NOT_FOUND;

    c.query = static_cast<uint8_t *>(MemAlloc(DRIVE_RECORD_SIZE, 0));
    if (!c.query)
        return releaseCall(&c, CDTABLE_FAILED);
    uint32_t queryLength = DRIVE_RECORD_SIZE;

    uint32_t size = 0;
    if (DosQueryResourceSize(module, VORNCD_DRIVE_TABLE_TYPE, VORNCD_DRIVE_TABLE_ID, &size) != 0)
        return releaseCall(&c, CDTABLE_OK);
    void *bytes = nullptr;
    if (DosGetResource(module, VORNCD_DRIVE_TABLE_TYPE, VORNCD_DRIVE_TABLE_ID, &bytes) != 0)
        return releaseCall(&c, CDTABLE_OK);
    c.table = bytes;

    // The whole table is checked against the size the host reported before
    // anything is written, so a malformed table leaves the profile alone.
    DriveTable table;
    if (DriveTableCheck(c.table, size, &table) != DRIVE_TABLE_OK)
        return releaseCall(&c, CDTABLE_FAILED);

    c.record = static_cast<uint8_t *>(MemAlloc(DRIVE_RECORD_SIZE, 0));
    if (!c.record)
        return releaseCall(&c, CDTABLE_FAILED);

    c.profile = PrfOpenProfile(c.anchor, path);
    if (c.profile == 0)
        return releaseCall(&c, CDTABLE_OK);

    char app[DRIVE_VENDOR_MAX + 1];
    char key[DRIVE_PRODUCT_MAX + 1];
    const uint32_t stampLength =
        table.versionLength < DRIVE_STAMP_MAX ? table.versionLength : DRIVE_STAMP_MAX;
    std::memset(key, 0, sizeof key);
    StrCopyN(key, table.version, stampLength);
    bool batch = !existed && HostBeginProfileDeferredBatch(c.profile) == 0;
    if (!existed &&
        !PrfWriteProfileData(c.profile, DRIVE_STAMP_APP, DRIVE_STAMP_KEY, key, stampLength))
        return releaseCall(&c, CDTABLE_FAILED);

    uint32_t cursor = table.firstEntry;
    for (uint16_t i = 0; i < table.entryCount; ++i) {
        DriveEntry e;
        if (DriveTableNext(&table, &cursor, &e) != DRIVE_TABLE_OK)
            return releaseCall(&c, CDTABLE_FAILED); // cannot happen for a checked table
        std::memset(app, 0, sizeof app);
        StrCopyN(app, e.vendor, e.vendorLength);
        std::memset(key, 0, sizeof key);
        StrCopyN(key, e.product, e.productLength);
        DriveRecordEncode(&e, c.record);

        // A new profile is not asked: everything in it is this call's own
        // writing, and the rule writes over that whatever its version.
        uint32_t action = DriveMergeDecide(existed, nullptr, 0, c.record);
        if (existed) {
            std::memset(c.query, 0, DRIVE_RECORD_SIZE);
            queryLength = DRIVE_RECORD_SIZE;
            // A value longer than the buffer (a later format's record) counts
            // by its version too; when that cannot be read the call fails
            // rather than write over it unseen.  Any other failed query
            // (nothing stored) leaves the entry new.
            if (PrfQueryProfileData(c.profile, app, key, c.query, &queryLength))
                action = DriveMergeDecide(1, c.query, queryLength, c.record);
            else if (WinGetLastError(c.anchor) == ERROR_BUFFER_OVERFLOW &&
                     !decideOverLonger(c.profile, app, key, c.record, &action))
                return releaseCall(&c, CDTABLE_FAILED);
        }
        const bool write = action != DRIVE_MERGE_KEPT;
        const bool same = action == DRIVE_MERGE_SAME;
        // The writes from the first one on are made as one deferred batch,
        // under one take of the profile's lock and appended to the file
        // together at its end, which answers for all of them (the call is
        // one step for its caller); where the batch cannot be had they go
        // one by one.  A re-merge that changes nothing takes no lock at all
        // (the store answers a write of the stored bytes without a system
        // call).
        if (write && !same && !batch)
            batch = HostBeginProfileDeferredBatch(c.profile) == 0;
        // Always the whole record: writing the query's length would store a
        // cut record over a shorter stored value.
        if (write && !PrfWriteProfileData(c.profile, app, key, c.record, DRIVE_RECORD_SIZE))
            return releaseCall(&c, CDTABLE_FAILED);
    }
    if (batch && HostEndProfileBatch(c.profile) != 0)
        return releaseCall(&c, CDTABLE_FAILED);
    return releaseCall(&c, CDTABLE_OK);
}

// What <vorncd/cdtable.h> publishes is what is exported.
static_assert(std::is_same_v<decltype(&CDTable), CDTableProc>);
