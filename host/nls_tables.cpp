// Code pages, countries and case mapping.
#include "internal/nls_tables.h"

#include <cstring>

namespace nls {
namespace {

// Every upper pointer is null here, so mapCase changes only ASCII letters under all of these
// pages. Empty braces mean a page without lead bytes.
constexpr CodePage kCodePages[] = {
    {437, {}, nullptr},  {850, {}, nullptr},  {852, {}, nullptr},  {857, {}, nullptr},
    {860, {}, nullptr},  {863, {}, nullptr},  {865, {}, nullptr},  {866, {}, nullptr},
    {1250, {}, nullptr}, {1252, {}, nullptr},
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}}, nullptr},
    {936, {{0x81, 0xFE}}, nullptr},
    {949, {{0x81, 0xFE}}, nullptr},
    {950, {{0x81, 0xFE}}, nullptr},
};

// Must hold the same ids as kCodePages, since callers enumerate this list but look pages up in the
// other.
constexpr uint32_t kKnownIds[] = {437, 850, 852, 857, 860, 863, 865, 866, 1250, 1252,
                                  932, 936, 949, 950};

struct CharsetName {
    std::string_view name;
    uint32_t codepage;
};

// Keys are in normalised spelling, so "Shift_JIS" has to be passed as "shiftjis" to reach 932.
constexpr CharsetName kCharsets[] = {
    {"cp437", 437},       {"ibm437", 437},       {"cp850", 850},     {"ibm850", 850},
    {"cp852", 852},       {"ibm852", 852},       {"cp857", 857},     {"ibm857", 857},
    {"cp860", 860},       {"ibm860", 860},       {"cp863", 863},     {"ibm863", 863},
    {"cp865", 865},       {"ibm865", 865},       {"cp866", 866},     {"ibm866", 866},
    {"cp1250", 1250},     {"windows1250", 1250}, {"cp1252", 1252},   {"windows1252", 1252},
    {"iso88591", 1252},   {"latin1", 1252},      {"sjis", 932},      {"shiftjis", 932},
    {"cp932", 932},       {"windows31j", 932},   {"gbk", 936},       {"cp936", 936},
    {"gb2312", 936},      {"euckr", 949},        {"cp949", 949},     {"uhc", 949},
    {"big5", 950},        {"cp950", 950},        {"big5hkscs", 950},
};

struct Territory {
    std::string_view code;
    uint32_t country;
};

// Serves two lookups: countryOfTerritory searches it by code, and fillCountryInfo takes its
// country numbers as the set of known countries. A new row therefore makes its country acceptable
// there too, with conventions picked by the group tests.
constexpr Territory kTerritories[] = {
    {"US", 1},  {"CA", 2},  {"NL", 31}, {"BE", 32}, {"FR", 33}, {"ES", 34},  {"HU", 36},
    {"IT", 39}, {"CH", 41}, {"CZ", 42}, {"GB", 44}, {"DK", 45}, {"SE", 46},  {"NO", 47},
    {"PL", 48}, {"DE", 49}, {"BR", 55}, {"AU", 61}, {"JP", 81}, {"KR", 82},  {"CN", 86},
    {"TR", 90}, {"PT", 351}, {"FI", 358}, {"RU", 7}, {"TW", 886},
};

} // namespace

const CodePage *findCodePage(uint32_t id) {
    for (const CodePage &cp : kCodePages)
        if (cp.id == id)
            return &cp;
    return nullptr;
}

std::span<const uint32_t> knownCodePages() { return kKnownIds; }

// Zero stands for no match and is not an id in the table, so a caller can test the result
// directly.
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
    return 1;
}

// Derives the conventions from a few groups instead of a row per country: 1, 44, the four Asian
// countries, and the rest. For 49 this gives "EUR", '.' for thousands, ',' for decimals, ';' for
// lists and date format 1.
bool fillCountryInfo(uint32_t country, CountryInfo &info) {
    bool known = false;
    for (const Territory &t : kTerritories)
        known |= t.country == country;
    // Refused before info is written, so the caller's contents survive a failure.
    if (!known)
        return false;
    info = CountryInfo{};
    info.country = country;
    const bool us = country == 1;
    const bool asian = country == 81 || country == 82 || country == 86 || country == 886;
    info.dateFormat = us ? 0 : asian ? 2 : 1;
    const char *currency = us ? "$" : country == 44 ? "\x9c" : asian ? "\\" : "EUR";
    // The added one carries the closing zero: "EUR" copies four bytes.
    std::memcpy(info.currency, currency, std::strlen(currency) + 1);
    // The || tests are all evaluated before the ?:, so they form one condition. The count of 2
    // takes the separator and its closing zero.
    std::memcpy(info.thousandsSeparator, us || country == 44 || asian ? "," : ".", 2);
    std::memcpy(info.decimalSeparator, us || country == 44 || asian ? "." : ",", 2);
    std::memcpy(info.dateSeparator, us ? "/" : asian ? "-" : ".", 2);
    std::memcpy(info.timeSeparator, ":", 2);
    std::memcpy(info.listSeparator, us || country == 44 || asian ? "," : ";", 2);
    // Gives 0 for 81, 82 and 886; 86 is excepted from its group and gets 2 like the rest.
    info.currencyDecimals = asian && country != 86 ? 0 : 2;
    info.timeFormat = us ? 0 : 1;
    return true;
}

void mapCase(const CodePage *page, unsigned char *text, uint32_t length) {
    auto isLead = [page](unsigned char b) {
        if (!page)
            return false;
        for (const LeadRange &r : page->leadRanges) {
            // Ends the ranges before a zero byte could be compared with {0, 0} and taken for a
            // lead.
            if (r.low == 0 && r.high == 0)
                return false;
            if (b >= r.low && b <= r.high)
                return true;
        }
        return false;
    };
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char b = text[i];
        // The lead test comes before any mapping, so under 936 the pair 0xB0 0x61 stays as it is,
        // although 0x61 alone would become 0x41.
        if (isLead(b)) {
            ++i; // the trail goes with its lead, unmapped
            continue;
        }
        if (page && page->upper)
            text[i] = page->upper[b];
        else if (b >= 'a' && b <= 'z')
            text[i] = uint8_t(b - 32);
    }
}

} // namespace nls
