/* SPDX-License-Identifier: MIT */
// The profile log format: the file header, the four record kinds and the
// CRC-32C that seals each of them (docs/profile-format.md is the reference).
//
// Everything on disk is little-endian and read byte-wise, so nothing here
// depends on the host's byte order or alignment.  A record is self-delimiting:
// its first field is its whole length, its last four bytes the CRC-32C of
// everything before them.
#pragma once

#include <vorn/le.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::profile {

// Header: magic u8[8] | version u16 | header size u16 | CRC-32C of bytes
// 0-11 u32, and from version 2 on the two words that processes sharing the
// file read through a mapping of its first page: end u64 (where the last
// finished append ends) | pending u64 (where the append under way will end;
// equal to end when none is).  The words are not covered by the CRC.
constexpr uint32_t kHeaderSize = 32; // what this version writes
constexpr uint16_t kFormatVersion = 2;
constexpr uint32_t kHeaderSizeV1 = 16; // version 1: no words; still read and written
constexpr uint32_t kHeaderFixed = 16;  // the part both versions share
constexpr uint32_t kEndWord = 16, kPendingWord = 24;
constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'P', 'R', 'F', '\x1a'};

// Record: size u32 | kind u8 | reserved u8 (0) | app length u16 |
//         key length u16 | app | key | value | CRC-32C u32
constexpr uint32_t kRecordFixed = 10;
constexpr uint32_t kRecordOverhead = kRecordFixed + 4;

// Limits of the format.  Names are 1 to kMaxName bytes without a NUL; a value
// is 0 to kMaxValue bytes; the file never grows past kMaxFileSize.
constexpr uint32_t kMaxName = 1024;
constexpr uint32_t kMaxValue = 1u << 20;
constexpr uint64_t kMaxFileSize = uint64_t(1) << 30;
constexpr uint32_t kMaxRecord = kRecordOverhead + 2 * kMaxName + kMaxValue;
// Writes stop this far short of kMaxFileSize, so that a compaction's notice
// (a record without names) always fits: a file left with the notice by a
// crash before the rename must still open.
constexpr uint64_t kMaxWriteEnd = kMaxFileSize - kRecordOverhead;

enum RecordKind : uint8_t {
    kPutValue = 1,  // app, key, value: stores the value
    kDeleteKey = 2, // app, key: removes the key
    kDeleteApp = 3, // app: removes the application and all its keys
    kReplaced = 4,  // no names: a compaction is replacing this file; look at the path again
};

struct Record {
    RecordKind kind;
    std::string_view app, key, value; // views into the buffer decoded from
};

uint32_t crc32c(uint32_t crc, const void *data, size_t length) noexcept;
// crc32c(0, data[i], length[i]) into out[i] for i < count, three at a time:
// one checksum is a chain of instructions each waiting for the one before,
// so three independent chains side by side take about the time of one.
void crc32cMany(const unsigned char *const *data, const uint32_t *length, int count,
                uint32_t *out) noexcept;

// A version 2 header whose words both say `end`.
void encodeHeader(unsigned char out[kHeaderSize], uint64_t end) noexcept;

enum class HeaderCheck { kValid, kNewerVersion, kBad, kUnwritten };
// Checks the first min(fileSize, kHeaderSize) bytes of a file of `fileSize`
// bytes; for kValid, `headerSize` is the header's size (kHeaderSizeV1 or
// kHeaderSize), where the records begin.  kUnwritten: the file is no longer
// than a header and holds nothing but a beginning of one, or zero bytes --
// what a crash while the file was being created leaves -- and counts as an
// empty profile.
HeaderCheck checkHeader(const unsigned char *data, uint64_t fileSize,
                        uint32_t &headerSize) noexcept;

// Whether a name can be stored: 1 to kMaxName bytes.
bool nameFits(std::string_view name) noexcept;

inline uint32_t recordSize(size_t app, size_t key, size_t value) {
    return uint32_t(kRecordOverhead + app + key + value);
}
// Appends the encoded record to `out`.  The caller has checked the limits.
void encodeRecord(std::string &out, RecordKind kind, std::string_view app, std::string_view key,
                  std::string_view value);

enum class DecodeResult { kOk, kBad };
// Decodes one whole record of `size` bytes (its size field already read and
// within kRecordOverhead..kMaxRecord): CRC, kind, lengths, the limits.
DecodeResult decodeRecord(const unsigned char *data, uint32_t size, Record &out) noexcept;
// decodeRecord's checks but the size field's and the CRC, for a caller that
// made those itself.
DecodeResult decodeFields(const unsigned char *data, uint32_t size, Record &out) noexcept;

} // namespace host::profile
