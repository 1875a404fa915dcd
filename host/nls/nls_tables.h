/* SPDX-License-Identifier: MIT */
// The code pages and countries this host knows, as data.
#pragma once

#include <vorncd/host_nls.h>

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

// Upper-case maps of the single-byte code pages (nls_case_tables.cpp,
// generated).
extern const uint8_t kUpper437[256], kUpper850[256], kUpper852[256], kUpper857[256], kUpper860[256],
    kUpper863[256], kUpper865[256], kUpper866[256], kUpper1250[256], kUpper1252[256];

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
