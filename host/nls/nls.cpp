// SPDX-License-Identifier: MIT
// National-language services: the process's code page, country information,
// the double-byte environment and case mapping.
//
// The code page is resolved on every call, so that a changed setting takes
// effect at once: the test interface's value, else VORNHOST_CODEPAGE, else the
// character set the locale names (LC_ALL, LC_CTYPE, LANG; setlocale is never
// called), else 850.
#include "host_internal.h"
#include "nls_tables.h"
#include <vorncd/host_nls.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<uint32_t> testCodePage{0};

std::string normalised(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '-' || c == '_')
            continue;
        out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    }
    return out;
}

const char *localeName() {
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *v = std::getenv(var);
        if (v && *v)
            return v;
    }
    return "C";
}

// "ll_TT.charset@modifier": the code page of the charset, 437 for the C
// locale, 0 for a charset this host has no code page for.
uint32_t codePageOfLocale(std::string_view locale) {
    if (locale == "C" || locale == "POSIX")
        return 437;
    size_t dot = locale.find('.');
    if (dot == std::string_view::npos)
        return 0;
    std::string_view charset = locale.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    return nls::codePageOfCharset(normalised(charset));
}

// The country the locale's territory names; 1 when it names none we know.
uint32_t countryOfLocale(std::string_view locale) {
    size_t us = locale.find('_');
    if (us == std::string_view::npos || locale.size() < us + 3)
        return 1;
    return nls::countryOfTerritory(locale.substr(us + 1, 2));
}

uint32_t resolveCodePage(uint32_t asked) {
    return asked ? asked : host::processCodePage();
}

} // namespace

namespace host {

uint32_t processCodePage() noexcept {
    if (uint32_t cp = testCodePage.load())
        return cp;
    if (const char *v = std::getenv("VORNHOST_CODEPAGE")) {
        char *end = nullptr;
        unsigned long cp = std::strtoul(v, &end, 10);
        if (end != v && *end == '\0' && cp > 0 && cp <= 0xFFFF)
            return uint32_t(cp);
    }
    uint32_t cp = codePageOfLocale(localeName());
    return cp ? cp : 850;
}

} // namespace host

extern "C" void HostTestSetCodePage(uint32_t codepage) {
    testCodePage.store(codepage);
}

extern "C" uint32_t DosQueryCp(uint32_t length, uint32_t *codepages, uint32_t *returned) {
    return host::guard([&]() -> uint32_t {
        if (returned)
            *returned = 0;
        if (uint32_t rc = host::fault("DosQueryCp"))
            return rc;
        if (!codepages || length < 4)
            return ERROR_BUFFER_OVERFLOW;
        const uint32_t current = host::processCodePage();
        uint32_t placed = 0;
        codepages[placed++] = current;
        // Then the code pages a process could switch to: every one we know.
        for (uint32_t cp : nls::knownCodePages()) {
            if (placed * 4 + 4 > length)
                break;
            if (cp != current)
                codepages[placed++] = cp;
        }
        if (returned)
            *returned = placed * 4;
        return NO_ERROR;
    });
}

extern "C" uint32_t DosQueryCtryInfo(uint32_t length, const CountryCode *cc, CountryInfo *info,
                                     uint32_t *returned) {
    return host::guard([&]() -> uint32_t {
        if (returned)
            *returned = 0;
        if (uint32_t rc = host::fault("DosQueryCtryInfo"))
            return rc;
        if (!cc || !info)
            return ERROR_INVALID_PARAMETER;
        CountryInfo ci{};
        const uint32_t country = cc->country ? cc->country : countryOfLocale(localeName());
        if (!nls::fillCountryInfo(country, ci))
            return ERROR_INVALID_PARAMETER;
        ci.codepage = resolveCodePage(cc->codepage);
        const uint32_t n = length < sizeof ci ? length : uint32_t(sizeof ci);
        std::memcpy(info, &ci, n);
        if (returned)
            *returned = n;
        return n == sizeof ci ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
    });
}

extern "C" uint32_t DosQueryDBCSEnv(uint32_t length, const CountryCode *cc, uint8_t *buffer) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosQueryDBCSEnv"))
            return rc;
        if (!cc || !buffer)
            return ERROR_INVALID_PARAMETER;
        const nls::CodePage *page = nls::findCodePage(resolveCodePage(cc->codepage));
        if (!page)
            return ERROR_INVALID_PARAMETER;
        // The ranges and the closing zero pair, cut to the caller's buffer.
        uint8_t env[2 * (nls::kMaxLeadRanges + 1)] = {};
        uint32_t n = 0;
        for (const nls::LeadRange &r : page->leadRanges) {
            if (r.low == 0 && r.high == 0)
                break;
            env[n++] = r.low;
            env[n++] = r.high;
        }
        n += 2;
        std::memcpy(buffer, env, n < length ? n : length);
        return NO_ERROR;
    });
}

extern "C" uint32_t DosMapCase(uint32_t length, const CountryCode *cc, char *text) {
    return host::guard([&]() -> uint32_t {
        if (uint32_t rc = host::fault("DosMapCase"))
            return rc;
        if (!cc || (!text && length))
            return ERROR_INVALID_PARAMETER;
        const nls::CodePage *page = nls::findCodePage(resolveCodePage(cc->codepage));
        nls::mapCase(page, reinterpret_cast<unsigned char *>(text), length);
        return NO_ERROR;
    });
}
