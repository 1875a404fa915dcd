// SPDX-License-Identifier: MIT
// The national-language services: the upper-case tables against the system's
// converters, case mapping under double-byte and unknown code pages, the
// double-byte environments and the country information.
#include <vorncd/host_control.h>
#include <vorncd/host_nls.h>

#include <gtest/gtest.h>

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

class Nls : public ::testing::Test {
  protected:
    void TearDown() override {
        HostTestReset();
        HostTestSetCodePage(0);
    }
};

std::string mapped(uint32_t codepage, std::string text) {
    CountryCode cc = {0, codepage};
    EXPECT_EQ(DosMapCase(uint32_t(text.size()), &cc, text.data()), 0u);
    return text;
}

// The upper case of byte b by the converter: decode, take the character's
// upper case, and encode it back when it is one byte of the same page.
int iconvUpper(iconv_t dec, iconv_t enc, locale_t utf8, unsigned b) {
    char in = char(b), wide[8], back[8];
    char *ip = &in, *op = wide;
    size_t il = 1, ol = sizeof wide;
    iconv(dec, nullptr, nullptr, nullptr, nullptr);
    if (iconv(dec, &ip, &il, &op, &ol) == size_t(-1) || ol != sizeof wide - 4)
        return int(b);
    uint32_t u;
    std::memcpy(&u, wide, 4); // UTF-32LE on a little-endian host
    const uint32_t up = uint32_t(towupper_l(wint_t(u), utf8));
    if (up == u)
        return int(b);
    ip = reinterpret_cast<char *>(const_cast<uint32_t *>(&up));
    il = 4;
    op = back;
    ol = sizeof back;
    iconv(enc, nullptr, nullptr, nullptr, nullptr);
    if (iconv(enc, &ip, &il, &op, &ol) == size_t(-1) || ol != sizeof back - 1)
        return int(b);
    return uint8_t(back[0]);
}

struct PageName {
    uint32_t cp;
    const char *charset;
};

class UpperTables : public ::testing::TestWithParam<PageName> {};

TEST_P(UpperTables, AgreeWithTheSystemConverter) {
    const PageName p = GetParam();
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!utf8)
        GTEST_SKIP() << "no C.UTF-8 locale";
    iconv_t dec = iconv_open("UTF-32LE", p.charset), enc = iconv_open(p.charset, "UTF-32LE");
    if (dec == iconv_t(-1) || enc == iconv_t(-1)) {
        freelocale(utf8);
        GTEST_SKIP() << "no converter for " << p.charset;
    }
    std::string all(256, '\0');
    for (unsigned b = 0; b < 256; ++b)
        all[b] = char(b);
    const std::string up = mapped(p.cp, all);
    unsigned changed = 0;
    for (unsigned b = 0; b < 256; ++b) {
        EXPECT_EQ(uint8_t(up[b]), iconvUpper(dec, enc, utf8, b)) << p.cp << " byte " << b;
        changed += uint8_t(up[b]) != b;
    }
    EXPECT_GT(changed, 26u) << "maps more than the ASCII letters";
    iconv_close(dec);
    iconv_close(enc);
    freelocale(utf8);
}

INSTANTIATE_TEST_SUITE_P(Pages, UpperTables,
                         ::testing::Values(PageName{437, "IBM437"}, PageName{850, "IBM850"},
                                           PageName{852, "IBM852"}, PageName{857, "IBM857"},
                                           PageName{860, "IBM860"}, PageName{863, "IBM863"},
                                           PageName{865, "IBM865"}, PageName{866, "IBM866"},
                                           PageName{1250, "CP1250"}, PageName{1252, "CP1252"}),
                         [](const auto &info) { return "cp" + std::to_string(info.param.cp); });

TEST_F(Nls, KnownLettersOfSomePages) {
    EXPECT_EQ(mapped(850, "\x82\x81\xA4"), "\x90\x9A\xA5");  // e-acute, u-umlaut, n-tilde
    EXPECT_EQ(mapped(1252, "\xE9\xFF\xE0"), "\xC9\x9F\xC0"); // y-umlaut's capital sits at 0x9F
    EXPECT_EQ(mapped(866, "\xA0\xE0"), "\x80\x90");          // Cyrillic a, er
    EXPECT_EQ(mapped(437, "\x9B"), "\x9B");                  // the cent sign has no case
}

TEST_F(Nls, DoubleBytePagesMapOnlySingleByteLetters) {
    // 932: 0x82 0x61 is one character, its trail 'a' stays; a lead byte at the
    // very end of the mapped length keeps the byte after it untouched.
    EXPECT_EQ(mapped(932, "a\x82"
                          "ab\xE0"
                          "a"),
              "A\x82"
              "aB\xE0"
              "a");
    EXPECT_EQ(mapped(936, "\x81"
                          "a"
                          "z\xFE"
                          "z"),
              "\x81"
              "aZ\xFE"
              "z");
    EXPECT_EQ(mapped(949, "q\xB0"
                          "a"),
              "Q\xB0"
              "a");
    EXPECT_EQ(mapped(950, "\xA4"
                          "a"
                          "a"),
              "\xA4"
              "aA");
    std::string tail = "x\x82"
                       "a";
    CountryCode cc = {0, 932};
    DosMapCase(2, &cc, tail.data()); // the trail lies beyond the length
    EXPECT_EQ(tail, "X\x82"
                    "a");
    // Single-byte katakana and bytes above 0x7F that lead nothing stay.
    EXPECT_EQ(mapped(932, "\xA1\xDF\xFD"), "\xA1\xDF\xFD");
}

TEST_F(Nls, AnUnknownCodePage) {
    CountryCode cc = {0, 12345};
    uint8_t buf[6];
    EXPECT_NE(DosQueryDBCSEnv(6, &cc, buf), 0u);
    EXPECT_EQ(mapped(12345, "abz\x82\xE9{"), "ABZ\x82\xE9{"); // ASCII letters only
    HostTestSetCodePage(12345);                               // code page 0 follows the process
    EXPECT_EQ(mapped(0, "a\xE9"), "A\xE9");
}

TEST_F(Nls, CodePageZeroMapsByTheProcesssPage) {
    HostTestSetCodePage(850);
    EXPECT_EQ(mapped(0, "\x82"), "\x90");
    HostTestSetCodePage(1252);
    EXPECT_EQ(mapped(0, "\xE9"), "\xC9");
}

TEST_F(Nls, ThreeLeadRangesAreCutToTheBuffer) {
    CountryCode cc = {0, 1361};
    uint8_t full[10];
    std::memset(full, 0xEE, sizeof full);
    ASSERT_EQ(DosQueryDBCSEnv(8, &cc, full), 0u);
    EXPECT_EQ(std::vector<uint8_t>(full, full + 9),
              (std::vector<uint8_t>{0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9, 0, 0, 0xEE}));
    uint8_t six[8];
    std::memset(six, 0xEE, sizeof six);
    ASSERT_EQ(DosQueryDBCSEnv(6, &cc, six), 0u);
    EXPECT_EQ(std::vector<uint8_t>(six, six + 7),
              (std::vector<uint8_t>{0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9, 0xEE}));
}

TEST_F(Nls, CountryInformationForKnownCountries) {
    struct Row {
        uint32_t country, codepage;
        const char *currency;
        char decimal;
        uint32_t dateFormat;
    } rows[] = {{1, 437, "$", '.', 0},
                {49, 850, "EUR", ',', 1},
                {81, 932, "\\", '.', 2},
                {44, 1252, "GBP", '.', 1},
                {7, 866, "RUB", ',', 1}};
    for (const Row &r : rows) {
        CountryCode cc = {r.country, r.codepage};
        CountryInfo info;
        std::memset(&info, 0xEE, sizeof info);
        uint32_t returned = 0;
        ASSERT_EQ(DosQueryCtryInfo(sizeof info, &cc, &info, &returned), 0u) << r.country;
        EXPECT_EQ(returned, 44u);
        EXPECT_EQ(info.country, r.country);
        EXPECT_EQ(info.codepage, r.codepage);
        EXPECT_STREQ(info.currency, r.currency);
        EXPECT_EQ(info.decimalSeparator[0], r.decimal);
        EXPECT_EQ(info.decimalSeparator[1], '\0');
        EXPECT_EQ(info.dateFormat, r.dateFormat);
        EXPECT_EQ(info.reserved2[4], 0); // the whole record is written
    }
    // The current country and the process's code page.
    HostTestSetCodePage(852);
    CountryCode any = {0, 0};
    CountryInfo info;
    uint32_t returned = 0;
    ASSERT_EQ(DosQueryCtryInfo(sizeof info, &any, &info, &returned), 0u);
    EXPECT_EQ(info.codepage, 852u);
    CountryCode nowhere = {9999, 0};
    EXPECT_NE(DosQueryCtryInfo(sizeof info, &nowhere, &info, &returned), 0u);
}

} // namespace
