// SPDX-License-Identifier: MIT
// The built-in table, read out of the loaded module's resource, against the
// published rows: every row's strings and numbers, and every level shape
// rebuilt from its defining rule (or its published list).  A slip in the
// table's text shows here as the row and field that differ.
#include "cdtable_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cdtest::Entry;

// Tests the table packed in the module against expectations kept here. A shape name stands for a
// whole level list: each row in kRows carries only the name, and this function expands it when the
// row test compares levels. The second test needs no module and checks the expansions themselves,
// so a mistake in a rule below shows up apart from a mistake in the table. An unknown name falls
// through every branch and yields the same empty list as L0, so a new shape needs a branch here
// and a line in the length test.
std::vector<uint16_t> shape(const std::string &name) {
    std::vector<uint16_t> v;
    if (name == "L1")
        return {255};
    if (name == "L2")
        return {0, 255};
    if (name == "L16")
        return {0, 1, 2, 4, 7, 15, 31, 48, 64, 80, 96, 128, 159, 192, 222, 255};
    if (name == "L17") {
        v.push_back(0);
        // Runs from 15 (i = 1) to 255 (i = 16) in steps of 16; with the leading 0 that makes 17
        // levels.
        for (int i = 1; i <= 16; ++i)
            v.push_back(uint16_t(16 * i - 1));
    } else if (name == "L20") {
        v = {0, 2, 4, 8};
        for (int k = 1; k <= 15; ++k)
            v.push_back(uint16_t(16 * k));
        // Added by hand because the next multiple, 256, would pass the top level: 4 + 15 + 1 gives
        // 20 values.
        v.push_back(255);
    } else if (name == "L32") {
        // After the jump from 0 to 64 the steps are 6 or 7, until the last one, 251 to 255, which
        // is 4.
        v = {0,   64,  70,  77,  83,  90,  96,  102, 109, 115, 122, 128, 135, 141, 148, 154,
             160, 167, 173, 180, 186, 193, 199, 205, 212, 218, 225, 231, 238, 244, 251, 255};
    } else if (name == "L33a") {
        v.push_back(0);
        // Starts at 7 and ends at 8 * 32 - 1 = 255, giving 33 levels with the leading 0.
        for (int i = 1; i <= 32; ++i)
            v.push_back(uint16_t(8 * i - 1));
    } else if (name == "L33b") {
        v = {0, 127};
        // k = 0 gives 135 and k = 30 gives 255, so these 31 values follow the 8-wide step from 127
        // and bring the total to 33.
        for (int k = 0; k <= 30; ++k)
            v.push_back(uint16_t(135 + 4 * k));
    } else if (name == "L101") {
        // Steps are 2 or 3 except near the end, where 237, 238, 242 step by 1 and then 4.
        // Replacing the list with an even scale would lose that 238, which the profile tests also
        // expect.
        v = {0,   3,   5,   8,   10,  13,  15,  18,  20,  23,  25,  28,  31,  33,  36,  38,  41,
             43,  46,  48,  51,  54,  56,  59,  61,  64,  66,  69,  71,  74,  76,  79,  82,  84,
             87,  89,  92,  94,  97,  99,  102, 105, 107, 110, 112, 115, 117, 120, 122, 125, 127,
             130, 133, 135, 138, 140, 143, 145, 148, 150, 153, 156, 158, 161, 163, 166, 168, 171,
             173, 176, 178, 181, 184, 186, 189, 191, 194, 196, 199, 201, 204, 207, 209, 212, 214,
             217, 219, 222, 224, 227, 229, 232, 235, 237, 238, 242, 245, 247, 250, 252, 255};
    }
    return v; // L0: none
}

// One expected row. The strings include their padding, 8 characters for the vendor and 16 for the
// product, and the comparison counts trailing spaces.
struct Row {
    const char *vendor, *product;
    uint16_t version;
    uint32_t flagsA, flagsB, flagsC;
    const char *shape;
};

// Rows 2 to 8 carry this project's own fictional vendor and products.
constexpr Row kRows[53] = {
    {"TOSHIBA ", "CD-ROM DRIVE:XM ", 1, 0x313, 0xca, 0x200, "L2"},
    {"VALDORIX", "CDX-210         ", 1, 0x40000717, 0x1ca, 0, "L16"},
    {"VALDORIX", "CDX-220         ", 1, 0x40000717, 0x1ca, 0, "L16"},
    {"VALDORIX", "CDX-240 MULTI   ", 1, 0x40000717, 0x1ca, 0, "L16"},
    {"VALDORIX", "CDX-310         ", 1, 0x40000717, 0x1c8, 0, "L16"},
    {"VALDORIX", "CDX-320         ", 1, 0x40000717, 0x1c8, 0, "L16"},
    {"VALDORIX", "CDX-340 MULTI   ", 1, 0x40000717, 0x1c8, 0, "L16"},
    {"VALDORIX", "CDX-88 CADDY    ", 1, 0x317, 0x10ca, 0x200, "L16"},
    {"CHINON  ", "CD-ROM CDS-431  ", 1, 0x317, 0xda, 0x200, "L2"},
    {"CHINON  ", "CD-ROM CDS-435  ", 1, 0x317, 0xca, 0, "L17"},
    {"CHINON  ", "CD-ROM CDS-535  ", 1, 0x717, 0xca, 0, "L101"},
    {"HITACHI ", "CDR-1750S       ", 1, 0x317, 0xca, 0, "L2"},
    {"HITACHI ", "CDR-3650/1650S  ", 1, 0x317, 0xca, 0x200, "L2"},
    {"HITACHI ", "CDR-3750        ", 1, 0x717, 0xca, 0, "L2"},
    {"HITACHI ", "CDR-6750        ", 1, 0x717, 0xca, 0, "L17"},
    {"MITSUMI ", "CD-ROM FX001D   ", 1, 0x717, 0xdc, 0, "L101"},
    {"MITSUMI ", "CD-ROM        !A", 1, 0x717, 0x5ca, 0, "L101"},
    {"MITSUMI ", "CD-ROM        !B", 1, 0x717, 0x5ca, 0, "L101"},
    {"NEC     ", "CD-ROM DRIVE:25 ", 1, 0x314, 0xca, 0, "L2"},
    {"NEC     ", "CD-ROM2 DRIVE  0", 1, 0x314, 0xca, 0, "L2"},
    {"NEC     ", "CD-ROM DRIVE:36 ", 1, 0x314, 0xca, 0, "L2"},
    {"NEC     ", "CD-ROM DRIVE:37 ", 1, 0x314, 0xca, 0, "L2"},
    {"NEC     ", "CD-ROM DRIVE:38 ", 1, 0x714, 0x4a, 0x200, "L2"},
    {"NEC     ", "CD-ROM DRIVE    ", 1, 0x317, 0x4a, 0, "L2"},
    {"NEC     ", "CD-ROM DRIVE:83 ", 1, 0x317, 0xca, 0, "L2"},
    {"NEC     ", "CD-ROM DRIVE:84 ", 1, 0x317, 0xca, 0, "L2"},
    {"NEC     ", "CD-ROM DRIVE:841", 1, 0x717, 0x48, 0x200, "L32"},
    {"NEC     ", "CD-ROM DRIVE:500", 1, 0x717, 0x48, 0x200, "L32"},
    {"MATSHITA", "CD-ROM CR-5XX   ", 1, 0x314, 0x1c0, 0, "L1"},
    {"PANASONI", "CD-ROM CR52X    ", 1, 0x717, 0xc2, 0x200, "L2"},
    {"PANASONI", "CD-ROM CR56X    ", 1, 0x40000717, 0xc2, 0x200, "L101"},
    {"LMS     ", "CM205           ", 1, 0x317, 0xd2, 0x200, "L2"},
    {"LMS     ", "CM206           ", 1, 0x717, 0x4d2, 0, "L2"},
    {"PHILIPS ", "CM207           ", 1, 0x717, 0xd2, 0x200, "L2"},
    {"LMS     ", "CM215           ", 1, 0x717, 0xd8, 0x200, "L2"},
    {"PIONEER ", "CD-ROM DRM-600  ", 1, 0x7, 0xc0, 0x200, "L0"},
    {"PIONEER ", "CD-ROM DRM-604X ", 1, 0x717, 0xc0, 0, "L101"},
    {"SONY    ", "CD-ROM CDU31A   ", 1, 0x717, 0xca, 0, "L20"},
    {"SONY    ", "CD-ROM CDU-535  ", 1, 0x717, 0xd8, 0, "L33a"},
    {"SONY    ", "CD-ROM CDU-541  ", 1, 0x717, 0x1c8, 0, "L33b"},
    {"SONY    ", "CD-ROM CDU-561  ", 2, 0x40000717, 0x1d8, 0, "L33a"},
    {"SONY    ", "CD-ROM CDU-7111 ", 1, 0x317, 0xca, 0x200, "L2"},
    {"ShinaKen", "CD-ROM DM-3x1S  ", 1, 0x317, 0xca, 0x200, "L2"},
    {"TEXEL   ", "CD-ROM          ", 1, 0x714, 0x14a, 0x200, "L2"},
    {"TEXEL   ", "CD-ROM DM-XX24 K", 1, 0x714, 0x1ca, 0x200, "L2"},
    {"TOSHIBA ", "CD-ROM XM-3301TA", 1, 0x717, 0x1c2, 0, "L16"},
    {"TOSHIBA ", "CD-ROM XM-3401TA", 1, 0x40000717, 0x1c8, 0, "L16"},
    {"TOSHIBA ", "CD-ROM XM-4101TA", 1, 0x40000717, 0x1c8, 0, "L16"},
    {"WEARNES ", "RUBY CD-ROM     ", 1, 0x717, 0xca, 0x200, "L17"},
    {"DEFAULT ", "DEFAULT1        ", 1, 0x313, 0x1ca, 0x200, "L2"},
    {"DEFAULT ", "DEFAULTNS       ", 1, 0x313, 0x14a, 0x200, "L2"},
    {"DEFAULT ", "DEFAULT2        ", 1, 0x40000717, 0x1ca, 0x200, "L2"},
    {"DEFAULT ", "DEFAULTX        ", 1, 0x717, 0x1ca, 0x200, "L2"},
};

// Rows are matched by position, not by name, so kRows must stay in table order.
TEST(BuiltInTable, EveryRowIsThePublishedOne) {
    const uint32_t module = cdtest::vorncd().handle;
    ASSERT_NE(module, 0u);
    uint32_t size = 0;
    ASSERT_EQ(DosQueryResourceSize(module, 9, 5000, &size), 0u);
    // The size follows from the rows: 6 bytes for the version string and entry count, 53 * 51
    // bytes for the fixed part of each entry, and 2 bytes for each of the 1053 levels, so 6 + 2703
    // + 2106 = 4815. Adding a row or changing a shape changes this number.
    ASSERT_EQ(size, 4815u);
    void *bytes = nullptr;
    ASSERT_EQ(DosGetResource(module, 9, 5000, &bytes), 0u);
    // Copied with an explicit length because the table contains zero bytes, and copied before the
    // resource is released.
    const std::string table(static_cast<const char *>(bytes), size);
    EXPECT_EQ(DosFreeResource(bytes), 0u);

    std::string version;
    const std::vector<Entry> entries = cdtest::unpackTable(table, &version);
    EXPECT_EQ(version, "1.1");
    // Fatal on a mismatch, since the loop below indexes 53 entries.
    ASSERT_EQ(entries.size(), 53u);
    for (size_t i = 0; i < 53; ++i) {
        const Row &r = kRows[i];
        const Entry &e = entries[i];
        // Counts from 1, as the comments on the rows do.
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(e.vendor, r.vendor);
        EXPECT_EQ(e.product, r.product);
        EXPECT_EQ(e.version, r.version);
        EXPECT_EQ(e.flagsA, r.flagsA);
        EXPECT_EQ(e.flagsB, r.flagsB);
        EXPECT_EQ(e.flagsC, r.flagsC);
        // The driver name is the same in every row, so Row has no field for it.
        EXPECT_EQ(e.driver, "QUORLDRV");
        EXPECT_EQ(e.levels, shape(r.shape)) << r.shape;
    }
}

TEST(BuiltInTable, ShapesHaveTheirPublishedLengths) {
    const struct {
        const char *name;
        size_t count;
    } shapes[] = {{"L0", 0},   {"L1", 1},   {"L2", 2},    {"L16", 16},  {"L17", 17},
                  {"L20", 20}, {"L32", 32}, {"L33a", 33}, {"L33b", 33}, {"L101", 101}};
    for (const auto &s : shapes) {
        const std::vector<uint16_t> v = shape(s.name);
        EXPECT_EQ(v.size(), s.count) << s.name;
        // Starting at 1 keeps i - 1 in range and skips L0 and L1, which have no pair to compare.
        // The strict comparison also rejects duplicates.
        for (size_t i = 1; i < v.size(); ++i) {
            EXPECT_LT(v[i - 1], v[i]) << s.name << " ascends";
        }
        // L0 is empty, and calling back() on an empty vector is undefined.
        if (!v.empty()) {
            EXPECT_EQ(v.back(), 255) << s.name;
        }
    }
}

} // namespace
