// SPDX-License-Identifier: MIT
// The code-page context: initialisation from the host, the lead-byte test,
// and the library's global context.
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <vorncd/host_nls.h>

#include <cstring>

namespace {

// Whether pair `pair` (0 to 2) of leadRanges is a range rather than the end.
bool isRange(const CpContext *context, int pair) {
    return context->leadRanges[2 * pair] != 0 || context->leadRanges[2 * pair + 1] != 0;
}

} // namespace

extern "C" {

// Static data of whoever links the support layer; all-zero at load.
CpContext DefaultCpContext;

CpContext *TxtInitContext(CpContext *context, uint16_t codepage, uint16_t country) {
    uint32_t cp = codepage;
    if (cp == 0) {
        uint32_t current = 0, returned = 0;
        DosQueryCp(sizeof current, &current, &returned); // only a non-zero answer counts
        cp = current;
    }
    if (cp == 0) {
        CountryCode any = {0, 0};
        CountryInfo info;
        std::memset(&info, 0, sizeof info);
        uint32_t returned = 0;
        if (DosQueryCtryInfo(sizeof info, &any, &info, &returned) == 0 && info.codepage != 0)
            cp = info.codepage;
        else
            cp = 850;
    }
    context->country = country;
    context->codepage = uint16_t(cp);

    CountryCode cc = {country, cp};
    if (DosQueryDBCSEnv(sizeof context->leadRanges, &cc, context->leadRanges) != 0) {
        context->leadRanges[0] = 0;
        context->leadRanges[1] = 0;
    } else if (isRange(context, 0) && isRange(context, 1) && isRange(context, 2)) {
        // Three ranges filled the table and left no zero pair: keep the first
        // two and end the list, so that the lead-byte test stops inside it.
        // The pairs are read in order and only while they are ranges: the
        // host writes nothing after the zero pair, so those bytes may be
        // uninitialised (the code-page variants' contexts are fresh).
        context->leadRanges[4] = 0;
        context->leadRanges[5] = 0;
    }
    context->dbcs = uint32_t(context->leadRanges[0]) | uint32_t(context->leadRanges[1]) << 8;
    return context;
}

CpContext *TxtMakeContext(uint16_t country, uint16_t codepage, CpContext *context) {
    return TxtInitContext(context, codepage, country);
}

CpContext *StrInitContext(void) {
    return TxtMakeContext(0, 0, &DefaultCpContext);
}

uint16_t TxtIsLeadByte(const CpContext *context, uint8_t byte) {
    const uint8_t *r = context->leadRanges;
    for (int i = 0; i < 6; i += 2) {
        if (r[i] == 0 && r[i + 1] == 0)
            return 0;
        if (r[i] <= byte && byte <= r[i + 1])
            return 1;
    }
    return 0;
}

} // extern "C"
