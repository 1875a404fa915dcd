/* SPDX-License-Identifier: MIT */
/*
 * Drive tables and drive records.
 *
 * A DriveTable is the packed, little-endian resource (type 9, id 5000:
 * VORNCD_DRIVE_TABLE_TYPE and VORNCD_DRIVE_TABLE_ID of <vorncd/cdtable.h>)
 * that a module carries: a NUL-terminated version string, a 16-bit entry
 * count and that many DriveEntry records back to back with no alignment.  An entry is
 * vendor (NUL-terminated, at most 8 bytes), product (at most 16), 16-bit
 * entry version, 32-bit flagsA and flagsB, driver name (at most 8), 32-bit
 * flagsC, 16-bit level count (at most 101) and the 16-bit levels.
 *
 * A DriveRecord is the 226-byte profile value stored per drive model, filed
 * under the vendor as application and the product as key: entry version at
 * 0, flagsA at 2, flagsB at 6, the driver name's bytes at 10 (8 bytes, no
 * terminator when the name fills them), flagsC at 18, level count at 22 and
 * 101 level slots from 24.
 *
 * The structs below are decoded views; the packed forms are only ever read
 * and written byte by byte, never through a cast.
 */
#ifndef VORNCD_DRIVE_H
#define VORNCD_DRIVE_H

#include <vorncd/cdtable.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRIVE_VENDOR_MAX 8u   /* bytes of a vendor string, without terminator */
#define DRIVE_PRODUCT_MAX 16u /* bytes of a product string */
#define DRIVE_DRIVER_MAX 8u   /* bytes of a driver name */
#define DRIVE_LEVELS_MAX 101u /* levels of one LevelTable */
#define DRIVE_STAMP_MAX 16u   /* bytes of the version stamp */

#define DRIVE_RECORD_SIZE 226u
#define DRIVE_RECORD_VERSION 0u
#define DRIVE_RECORD_FLAGS_A 2u
#define DRIVE_RECORD_FLAGS_B 6u
#define DRIVE_RECORD_DRIVER 10u
#define DRIVE_RECORD_FLAGS_C 18u
#define DRIVE_RECORD_LEVEL_COUNT 22u
#define DRIVE_RECORD_LEVELS 24u

#define DRIVE_PATH_SIZE 260u     /* the whole profile path with its terminator */
#define DRIVE_DIRECTORY_MAX 248u /* 260 - 11 ("\VORNCD.INI") - 1 */
#define DRIVE_PROFILE_NAME "\\VORNCD.INI"
#define DRIVE_STAMP_APP "CD-TABLE"
#define DRIVE_STAMP_KEY "VORN/2"

/* What DriveTableCheck found wrong with a table; 0 when nothing. */
enum DriveTableFault {
    DRIVE_TABLE_OK = 0,
    DRIVE_TABLE_NO_VERSION, /* the version string has no terminator in the table */
    DRIVE_TABLE_NO_COUNT,   /* the table ends before the entry count */
    DRIVE_TABLE_TRUNCATED,  /* an entry runs past the end of the table */
    DRIVE_TABLE_VENDOR,     /* vendor empty or longer than 8 bytes */
    DRIVE_TABLE_PRODUCT,    /* product empty or longer than 16 bytes */
    DRIVE_TABLE_DRIVER,     /* driver name longer than 8 bytes */
    DRIVE_TABLE_LEVELS      /* more than 101 levels */
};

/* The levels of one entry or record, in order. */
typedef struct LevelTable {
    uint16_t levelCount;               /* 0 to DRIVE_LEVELS_MAX */
    uint16_t levels[DRIVE_LEVELS_MAX]; /* the first levelCount hold levels, the rest 0 */
} LevelTable;

/* A table as found in a resource; DriveTableCheck fills it. */
typedef struct DriveTable {
    const uint8_t *bytes; /* the resource */
    uint32_t size;        /* its size as the host reports it */
    const char *version;  /* NUL-terminated, inside bytes */
    uint32_t versionLength;
    uint16_t entryCount;
    uint32_t firstEntry; /* offset of the first entry */
    uint32_t end;        /* offset just past the last entry */
} DriveTable;

/* One entry, decoded in place: the strings point into the table and are
 * NUL-terminated there; levels points at levelCount packed 16-bit values. */
typedef struct DriveEntry {
    const char *vendor;
    uint32_t vendorLength; /* 1 to DRIVE_VENDOR_MAX */
    const char *product;
    uint32_t productLength; /* 1 to DRIVE_PRODUCT_MAX */
    uint16_t entryVersion;
    uint32_t flagsA;
    uint32_t flagsB;
    const char *driverName;
    uint32_t driverLength; /* 0 to DRIVE_DRIVER_MAX */
    uint32_t flagsC;
    uint16_t levelCount;   /* 0 to DRIVE_LEVELS_MAX */
    const uint8_t *levels; /* little-endian, unaligned */
} DriveEntry;

/* A record, decoded. */
typedef struct DriveRecord {
    uint16_t entryVersion;
    uint32_t flagsA;
    uint32_t flagsB;
    char driverName[DRIVE_DRIVER_MAX + 1]; /* NUL-terminated */
    uint32_t flagsC;
    LevelTable levelTable;
} DriveRecord;

/* Checks the whole table of `size` bytes at `bytes` and fills `table`.
 * Reads nothing outside those bytes.  Answers a DriveTableFault, 0 when every
 * entry lies inside the table within every bound; then `table->end` is where
 * the last entry ends (bytes after it are ignored). */
uint32_t DriveTableCheck(const void *bytes, uint32_t size, DriveTable *table);

/* Decodes the entry at offset *cursor of a checked table and moves *cursor
 * to the next entry.  Answers 0, or a DriveTableFault for an entry that does
 * not fit (never for a table that DriveTableCheck accepted). */
uint32_t DriveTableNext(const DriveTable *table, uint32_t *cursor, DriveEntry *entry);

/* Level `index` of an entry. */
uint16_t DriveEntryLevel(const DriveEntry *entry, uint32_t index);

/* The record CDTable stores for `entry`: all DRIVE_RECORD_SIZE bytes of
 * `record` are written, those no field holds 0. */
void DriveRecordEncode(const DriveEntry *entry, uint8_t *record);

/* Decodes a stored record of `length` bytes; missing bytes count as 0 and a
 * level count above 101 is cut to 101.  Answers 0, or 1 when `length` is not
 * DRIVE_RECORD_SIZE (the record is still decoded as far as it goes). */
uint32_t DriveRecordDecode(const void *bytes, uint32_t length, DriveRecord *record);

/* What a merge does with one table entry. */
enum DriveMergeAction {
    DRIVE_MERGE_NEW = 0,  /* nothing is stored under its names: the record is written */
    DRIVE_MERGE_REPLACED, /* another value is: the record is written over it */
    DRIVE_MERGE_SAME,     /* the record itself is: it is written, and nothing changes */
    DRIVE_MERGE_KEPT      /* a profile that existed holds a higher version: left as it is */
};

/* The merge rule, for an entry whose record (DriveRecordEncode) is `record`
 * and a profile that holds `storedLength` bytes at `stored` under the entry's
 * vendor and product at that moment (`stored` null when it holds nothing
 * there).  `profileExisted` says whether the profile existed before the
 * merge began.  Answers a DriveMergeAction. */
uint32_t DriveMergeDecide(uint32_t profileExisted, const void *stored, uint32_t storedLength,
                          const uint8_t *record);

/* Merges the module's drive table (type 9, id 5000) into the drive profile
 * "\VORNCD.INI" in `directory` (at most 248 bytes).  0 on success and when
 * there was nothing to do (no table, profile not opened); 99 when no anchor
 * could be had, a profile write failed, the directory is too long, the table
 * is malformed or a working buffer could not be had. */
uint32_t CDTable(const char *directory, uint32_t module);

#ifdef __cplusplus
}
#endif

#endif
