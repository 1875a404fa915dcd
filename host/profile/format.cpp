// SPDX-License-Identifier: MIT
// Encoding and checking of the profile header and records.  Every check a
// record must pass is here, so that the reader in log.cpp and the fuzz target
// agree on what a valid file is.
#include "format.h"

#include <cstring>

namespace host::profile {

void encodeHeader(unsigned char out[kHeaderSize], uint64_t end) noexcept {
    std::memcpy(out, kMagic, 8);
    le::store16(out + 8, kFormatVersion);
    le::store16(out + 10, kHeaderSize);
    le::store32(out + 12, crc32c(0, out, 12));
    le::store64(out + kEndWord, end);
    le::store64(out + kPendingWord, end);
}

HeaderCheck checkHeader(const unsigned char *data, uint64_t fileSize,
                        uint32_t &headerSize) noexcept {
    const size_t length = fileSize < kHeaderSize ? size_t(fileSize) : kHeaderSize;
    bool allZero = true;
    for (size_t i = 0; i < length; ++i)
        allZero = allZero && data[i] == 0;
    // Zeros are what a crash leaves where the size reached the disk and the
    // data did not; only a file no longer than a header can be such a
    // creation: anything longer had records appended after its header.
    if (fileSize <= kHeaderSize && allZero)
        return HeaderCheck::kUnwritten;
    if (fileSize < kHeaderFixed) {
        unsigned char good[kHeaderSize];
        encodeHeader(good, kHeaderSize);
        return std::memcmp(data, good, length) == 0 ? HeaderCheck::kUnwritten : HeaderCheck::kBad;
    }
    if (std::memcmp(data, kMagic, 8) != 0 || le::load32(data + 12) != crc32c(0, data, 12))
        return HeaderCheck::kBad;
    // A later version may lay out its header and records differently: it is
    // refused as unreadable, not as damaged.
    const uint32_t version = le::load16(data + 8), size = le::load16(data + 10);
    if (version > kFormatVersion)
        return HeaderCheck::kNewerVersion;
    if (version == 1 && size == kHeaderSizeV1) {
        headerSize = kHeaderSizeV1;
        return HeaderCheck::kValid;
    }
    if (version != kFormatVersion || size != kHeaderSize)
        return HeaderCheck::kBad;
    // The fixed part of a version 2 header without its words: a creation cut short.
    if (fileSize < kHeaderSize)
        return HeaderCheck::kUnwritten;
    headerSize = kHeaderSize;
    return HeaderCheck::kValid;
}

namespace {

// Whether the n bytes at p hold a NUL, tested a word at a time: names are
// short, and a call to a library search costs more than the search.
bool holdsNul(const char *p, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w - kOnes) & ~w & kHighs)
            return true;
    }
    for (; n; --n)
        if (*p++ == '\0')
            return true;
    return false;
}

} // namespace

bool nameFits(std::string_view name) noexcept {
    return !name.empty() && name.size() <= kMaxName && !holdsNul(name.data(), name.size());
}

void encodeRecord(std::string &out, RecordKind kind, std::string_view app, std::string_view key,
                  std::string_view value) {
    const uint32_t size = recordSize(app.size(), key.size(), value.size());
    const size_t at = out.size();
    out.resize(at + size);
    auto *p = reinterpret_cast<unsigned char *>(out.data() + at);
    le::store32(p, size);
    p[4] = kind;
    p[5] = 0;
    le::store16(p + 6, uint32_t(app.size()));
    le::store16(p + 8, uint32_t(key.size()));
    unsigned char *q = p + kRecordFixed;
    if (!app.empty())
        std::memcpy(q, app.data(), app.size());
    q += app.size();
    if (!key.empty())
        std::memcpy(q, key.data(), key.size());
    q += key.size();
    if (!value.empty())
        std::memcpy(q, value.data(), value.size());
    le::store32(p + size - 4, crc32c(0, p, size - 4));
}

DecodeResult decodeRecord(const unsigned char *p, uint32_t size, Record &out) noexcept {
    if (size < kRecordOverhead || size > kMaxRecord || le::load32(p) != size)
        return DecodeResult::kBad;
    if (le::load32(p + size - 4) != crc32c(0, p, size - 4))
        return DecodeResult::kBad;
    return decodeFields(p, size, out);
}

DecodeResult decodeFields(const unsigned char *p, uint32_t size, Record &out) noexcept {
    const uint32_t appLen = le::load16(p + 6), keyLen = le::load16(p + 8);
    if (p[5] != 0 || uint64_t(appLen) + keyLen + kRecordOverhead > size)
        return DecodeResult::kBad;
    const uint32_t valueLen = size - kRecordOverhead - appLen - keyLen;
    const char *c = reinterpret_cast<const char *>(p + kRecordFixed);
    out.app = std::string_view(c, appLen);
    out.key = std::string_view(c + appLen, keyLen);
    out.value = std::string_view(c + appLen + keyLen, valueLen);
    if (p[4] == kReplaced) {
        out.kind = kReplaced;
        return appLen == 0 && keyLen == 0 && valueLen == 0 ? DecodeResult::kOk : DecodeResult::kBad;
    }
    if (!nameFits(out.app) || valueLen > kMaxValue)
        return DecodeResult::kBad;
    switch (p[4]) {
    case kPutValue:
        out.kind = kPutValue;
        return nameFits(out.key) ? DecodeResult::kOk : DecodeResult::kBad;
    case kDeleteKey:
        out.kind = kDeleteKey;
        return nameFits(out.key) && valueLen == 0 ? DecodeResult::kOk : DecodeResult::kBad;
    case kDeleteApp:
        out.kind = kDeleteApp;
        return keyLen == 0 && valueLen == 0 ? DecodeResult::kOk : DecodeResult::kBad;
    default:
        return DecodeResult::kBad;
    }
}

} // namespace host::profile
