// SPDX-License-Identifier: MIT
// Code pages, countries and case mapping.
#include "nls_tables.h"

#include <cstring>

namespace nls {
namespace {

// The double-byte pages map only their single-byte ASCII letters.  1361
// has three lead ranges, one more than a six-byte environment buffer holds.
constexpr CodePage kCodePages[] = {
    {437, {}, kUpper437},
    {850, {}, kUpper850},
    {852, {}, kUpper852},
    {857, {}, kUpper857},
    {860, {}, kUpper860},
    {863, {}, kUpper863},
    {865, {}, kUpper865},
    {866, {}, kUpper866},
    {1250, {}, kUpper1250},
    {1252, {}, kUpper1252},
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}}, nullptr},
    {936, {{0x81, 0xFE}}, nullptr},
    {949, {{0x81, 0xFE}}, nullptr},
    {950, {{0x81, 0xFE}}, nullptr},
    {1361, {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}, nullptr},
};

// Holds the ids of kCodePages in the same order, so a page added to one table must go into the
// other: an id found only here would be offered by DosQueryCp while findCodePage returns null for
// it. The order counts as well, since DosQueryCp cuts the list from its end: with 850 current and
// a 12-byte buffer it answers 850, 437, 852.
constexpr uint32_t kKnownIds[] = {437,  850,  852, 857, 860, 863, 865, 866,
                                  1250, 1252, 932, 936, 949, 950, 1361};

struct CharsetName {
    std::string_view name;
    uint32_t codepage;
};

// Names must be spelled as normalised() leaves them, or they never match: "ISO-8859-1" arrives as
// "iso88591" and gives 1252. "UTF-8" arrives as "utf8", has no row, and so ends in
// processCodePage's fallback.
constexpr CharsetName kCharsets[] = {
    {"cp437", 437},     {"ibm437", 437},       {"cp850", 850},     {"ibm850", 850},
    {"cp852", 852},     {"ibm852", 852},       {"cp857", 857},     {"ibm857", 857},
    {"cp860", 860},     {"ibm860", 860},       {"cp863", 863},     {"ibm863", 863},
    {"cp865", 865},     {"ibm865", 865},       {"cp866", 866},     {"ibm866", 866},
    {"cp1250", 1250},   {"windows1250", 1250}, {"cp1252", 1252},   {"windows1252", 1252},
    {"iso88591", 1252}, {"latin1", 1252},      {"sjis", 932},      {"shiftjis", 932},
    {"cp932", 932},     {"windows31j", 932},   {"gbk", 936},       {"cp936", 936},
    {"gb2312", 936},    {"euckr", 949},        {"cp949", 949},     {"uhc", 949},
    {"big5", 950},      {"cp950", 950},        {"big5hkscs", 950}, {"johab", 1361},
    {"cp1361", 1361},
};

struct Territory {
    std::string_view code;
    uint32_t country;
};

// Codes are compared exactly, in upper case, and each number here needs a row in kCountries, or
// DosQueryCtryInfo would fail for a country taken from the locale.
constexpr Territory kTerritories[] = {
    {"US", 1},  {"CA", 2},   {"NL", 31},  {"BE", 32}, {"FR", 33},  {"ES", 34}, {"HU", 36},
    {"IT", 39}, {"CH", 41},  {"CZ", 42},  {"GB", 44}, {"DK", 45},  {"SE", 46}, {"NO", 47},
    {"PL", 48}, {"DE", 49},  {"BR", 55},  {"AU", 61}, {"JP", 81},  {"KR", 82}, {"CN", 86},
    {"TR", 90}, {"PT", 351}, {"FI", 358}, {"RU", 7},  {"TW", 886},
};

// The conventions of each country.  Currency symbols are kept to ASCII so
// that they read the same under every code page; currencyFormat: 0 symbol
// before the amount, 1 after it, 2 before with a space, 3 after with a space.
struct Conventions {
    uint32_t country;
    uint8_t dateFormat; // 0 month-day-year, 1 day-month-year, 2 year-month-day
    const char *currency;
    char thousands, decimal, dateSep, timeSep, list;
    uint8_t currencyFormat, currencyDecimals, timeFormat;
};

// Rows are filled by position, in the field order of Conventions. Row 2, for example, writes
// 1234.5 as "1 234,50 $": space, comma, two decimals, symbol after with a space.
constexpr Conventions kCountries[] = {
    {1, 0, "$", ',', '.', '/', ':', ',', 0, 2, 0},
    {2, 2, "$", ' ', ',', '-', ':', ';', 3, 2, 1},
    {7, 1, "RUB", ' ', ',', '.', ':', ';', 3, 2, 1},
    {31, 1, "EUR", '.', ',', '-', ':', ';', 2, 2, 1},
    {32, 1, "EUR", '.', ',', '/', ':', ';', 3, 2, 1},
    {33, 1, "EUR", ' ', ',', '/', ':', ';', 3, 2, 1},
    {34, 1, "EUR", '.', ',', '/', ':', ';', 3, 2, 1},
    {36, 2, "Ft", ' ', ',', '.', ':', ';', 3, 2, 1},
    {39, 1, "EUR", '.', ',', '/', '.', ';', 2, 2, 1},
    {41, 1, "Fr.", '\'', '.', '.', ':', ';', 2, 2, 1},
    {42, 1, "Kc", ' ', ',', '.', ':', ';', 3, 2, 1},
    {44, 1, "GBP", ',', '.', '/', ':', ',', 0, 2, 1},
    {45, 1, "kr", '.', ',', '-', '.', ';', 2, 2, 1},
    {46, 2, "kr", ' ', ',', '-', '.', ';', 3, 2, 1},
    {47, 1, "kr", ' ', ',', '.', ':', ';', 2, 2, 1},
    {48, 2, "zl", ' ', ',', '-', ':', ';', 3, 2, 1},
    {49, 1, "EUR", '.', ',', '.', ':', ';', 3, 2, 1},
    {55, 1, "R$", '.', ',', '/', ':', ';', 2, 2, 1},
    {61, 1, "$", ',', '.', '/', ':', ',', 0, 2, 0},
    {81, 2, "\\", ',', '.', '-', ':', ',', 0, 0, 1},
    {82, 2, "\\", ',', '.', '.', ':', ',', 0, 0, 1},
    {86, 2, "\\", ',', '.', '-', ':', ',', 0, 2, 1},
    {90, 1, "TL", '.', ',', '.', ':', ';', 3, 2, 1},
    {351, 1, "EUR", '.', ',', '-', ':', ';', 3, 2, 1},
    {358, 1, "EUR", ' ', ',', '.', '.', ';', 3, 2, 1},
    {886, 2, "NT$", ',', '.', '/', ':', ',', 0, 0, 1},
};

} // namespace

// The result points into the static table, so callers neither free it nor see it expire. Null is
// an ordinary answer, as VORNHOST_CODEPAGE may name a number without a row: DosQueryDBCSEnv
// refuses it, DosMapCase goes on with ASCII.
const CodePage *findCodePage(uint32_t id) {
    for (const CodePage &cp : kCodePages)
        if (cp.id == id)
            return &cp;
    return nullptr;
}

std::span<const uint32_t> knownCodePages() {
    return kKnownIds;
}

uint32_t codePageOfCharset(std::string_view charset) {
    for (const CharsetName &c : kCharsets)
        if (c.name == charset)
            return c.codepage;
    return 0;
}

uint32_t countryOfTerritory(std::string_view territory) {
    for (const Territory &t : kTerritories)
        if (t.code == territory)
            return t.country;
    // This fallback has a row in kCountries, so a locale such as "de_AT" still gets a full answer.
    return 1;
}

// When no row matches, `info` is left untouched.
bool fillCountryInfo(uint32_t country, CountryInfo &info) {
    for (const Conventions &c : kCountries) {
        if (c.country != country)
            continue;
        // Starting afresh keeps an earlier answer out of whatever is not set below, such as the
        // code page, which DosQueryCtryInfo adds.
        info = CountryInfo{};
        info.country = country;
        info.dateFormat = c.dateFormat;
        // Copies the terminator too and checks no bound, so a new symbol must fit the field with
        // its zero; the longest now take four bytes.
        std::memcpy(info.currency, c.currency, std::strlen(c.currency) + 1);
        info.thousandsSeparator[0] = c.thousands;
        info.decimalSeparator[0] = c.decimal;
        info.dateSeparator[0] = c.dateSep;
        info.timeSeparator[0] = c.timeSep;
        info.listSeparator[0] = c.list;
        info.currencyFormat = c.currencyFormat;
        info.currencyDecimals = c.currencyDecimals;
        info.timeFormat = c.timeFormat;
        return true;
    }
    return false;
}

void mapCase(const CodePage *page, unsigned char *text, uint32_t length) {
    auto isLead = [page](unsigned char b) {
        if (!page)
            return false;
        for (const LeadRange &r : page->leadRanges) {
            // Without this stop an unused {0, 0} entry would match a zero byte as a lead, and the
            // byte after it would go unmapped.
            if (r.low == 0 && r.high == 0)
                return false;
            if (b >= r.low && b <= r.high)
                return true;
        }
        return false;
    };
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char b = text[i];
        // Leads are tested before any mapping because a trail can look like a letter: under 932,
        // 0x83 0x61 0x61 becomes 0x83 0x61 0x41.
        if (isLead(b)) {
            // With a lead as the only byte of a one-byte text, this step ends the loop and no
            // trail is read.
            ++i; // the trail goes with its lead, unmapped
            continue;
        }
        // Double-byte pages have no map and take the ASCII branch, as a null page does.
        if (page && page->upper)
            text[i] = page->upper[b];
        else if (b >= 'a' && b <= 'z')
            text[i] = uint8_t(b - 32);
    }
}

} // namespace nls
