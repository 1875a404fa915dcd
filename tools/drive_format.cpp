// Decoding of drive tables and drive records; see drive_format.h.
//
// Every read goes through Cursor, which refuses to step past the end of the
// bytes it was given; integers are little-endian at whatever offset the
// strings before them leave.
#include "drive_format.h"

#include <cstring>

namespace cli {

namespace {

struct Cursor {
    const uint8_t *bytes;
    size_t size;
    size_t at = 0;

    size_t left() const { return size - at; }

    bool u16(uint16_t &v) {
        if (left() < 2)
            return false;
        v = uint16_t(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        return true;
    }
    bool u32(uint32_t &v) {
        if (left() < 4)
            return false;
        v = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
            uint32_t(bytes[at + 3]) << 24;
        at += 4;
        return true;
    }
    // A NUL-terminated string of at most `width` bytes (0: unbounded).
    bool str(std::string &s, size_t width, const char *what, std::string &why) {
        const void *nul = std::memchr(bytes + at, 0, left());
        if (!nul) {
            why = std::string(what) + " has no terminator before the end of the table";
            return false;
        }
        size_t n = size_t(static_cast<const uint8_t *>(nul) - (bytes + at));
        if (width && n > width) {
            why = std::string(what) + " has " + std::to_string(n) + " bytes, more than " +
                  std::to_string(width);
            return false;
        }
        s.assign(reinterpret_cast<const char *>(bytes + at), n);
        at += n + 1;
        return true;
    }
};

void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool decodeEntry(Cursor &c, Model &m, std::string &why) {
    const char *cut = "the entry runs past the end of the table";
    uint16_t count = 0;
    if (!c.str(m.vendor, kVendorWidth, "the vendor", why) ||
        !c.str(m.product, kProductWidth, "the product", why))
        return false;
    if (!c.u16(m.version) || !c.u32(m.flagsA) || !c.u32(m.flagsB)) {
        why = cut;
        return false;
    }
    if (!c.str(m.driver, kDriverWidth, "the driver name", why))
        return false;
    if (!c.u32(m.flagsC) || !c.u16(count)) {
        why = cut;
        return false;
    }
    if (count > kMaxLevels) {
        why = "the level count " + std::to_string(count) + " is above " +
              std::to_string(kMaxLevels);
        return false;
    }
    m.levels.resize(count);
    for (uint16_t &level : m.levels)
        if (!c.u16(level)) {
            why = cut;
            return false;
        }
    return true;
}

} // namespace

bool decodeTable(const uint8_t *bytes, size_t size, Table &table, std::string &why) {
    table = Table{};
    Cursor c{bytes, size};
    uint16_t count = 0;
    if (!c.str(table.version, 0, "the version string", why))
        return false;
    if (!c.u16(count)) {
        why = "the table ends before its entry count";
        return false;
    }
    table.models.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t start = c.at;
        if (!decodeEntry(c, table.models[i], why)) {
            why = "entry " + std::to_string(i + 1) + " (byte " + std::to_string(start) + "): " + why;
            return false;
        }
    }
    if (c.left() != 0) {
        why = std::to_string(c.left()) + " bytes follow the last entry";
        return false;
    }
    return true;
}

bool decodeRecord(const std::string &value, Model &m, std::string &why) {
    if (value.size() != kRecordSize) {
        why = "a drive record has 226 bytes, this value " + std::to_string(value.size());
        return false;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(value.data());
    const uint16_t count = get16(p + 22);
    if (count > kMaxLevels) {
        why = "the level count " + std::to_string(count) + " is above " +
              std::to_string(kMaxLevels);
        return false;
    }
    m.version = get16(p);
    m.flagsA = get32(p + 2);
    m.flagsB = get32(p + 6);
    const char *name = reinterpret_cast<const char *>(p + 10);
    m.driver.assign(name, strnlen(name, kDriverWidth));
    m.flagsC = get32(p + 18);
    m.levels.resize(count);
    for (uint16_t i = 0; i < count; ++i)
        m.levels[i] = get16(p + 24 + 2 * i);
    return true;
}

std::array<uint8_t, kRecordSize> encodeRecord(const Model &m) {
    std::array<uint8_t, kRecordSize> r{};
    put16(&r[0], m.version);
    put32(&r[2], m.flagsA);
    put32(&r[6], m.flagsB);
    std::memcpy(&r[10], m.driver.data(), m.driver.size() < kDriverWidth ? m.driver.size() : kDriverWidth);
    put32(&r[18], m.flagsC);
    const size_t n = m.levels.size() < kMaxLevels ? m.levels.size() : kMaxLevels;
    put16(&r[22], uint16_t(n));
    for (size_t i = 0; i < n; ++i)
        put16(&r[24 + 2 * i], m.levels[i]);
    return r;
}

uint16_t storedVersion(const std::string &value) {
    uint8_t b[2] = {0, 0};
    std::memcpy(b, value.data(), value.size() < 2 ? value.size() : 2);
    return get16(b);
}

} // namespace cli
