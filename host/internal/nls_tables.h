// The code pages and countries this host knows, as data.
#pragma once

#include "../host_nls.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace nls {

constexpr int kMaxLeadRanges = 4;

struct LeadRange {
    uint8_t low, high;
};

struct CodePage {
    uint16_t id;
    LeadRange leadRanges[kMaxLeadRanges]; // ends at the first {0, 0}
    const uint8_t *upper;                 // 256-byte upper-case map; null: ASCII letters only
};

// The code page with that number, or null.
const CodePage *findCodePage(uint32_t id);
std::span<const uint32_t> knownCodePages();
// The code page of a normalised charset name (lower case, no '-' or '_'), or 0.
uint32_t codePageOfCharset(std::string_view charset);
// The country code of a two-letter territory; 1 when unknown.
uint32_t countryOfTerritory(std::string_view territory);
// Country information for `country` (code page not set); false when unknown.
bool fillCountryInfo(uint32_t country, CountryInfo &info);
// Upper-cases `length` bytes in place by `page` (null: ASCII only), passing
// over double-byte characters whole.
void mapCase(const CodePage *page, unsigned char *text, uint32_t length);

} // namespace nls
