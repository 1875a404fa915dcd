// SPDX-License-Identifier: MIT
// Case mapping through the host, and narrowing of the double-byte space.
//
// TxtMapCase hands the host exactly the TxtLength bytes of the text, so a
// text without a NUL in its first 65535 bytes is mapped that far and no
// further.  TxtNarrowSpaces turns each double-byte character 0x81 0x40 into
// two spaces, and only when 0x81 is a lead byte of the context; an 0x81 0x40
// that straddles characters (0x81 a trail) is left alone.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

#include <vorncd/host_nls.h>

#include <cstring>

extern "C" {

char *TxtMapCase(const CpContext *context, char *s) {
    const uint16_t n = TxtLength(s);
    const CountryCode cc = {context->country, context->codepage};
    DosMapCase(n, &cc, s); // a refusal leaves the text as the host left it
    return s;
}

void TxtNarrowSpaces(const CpContext *context, char *s) {
    if (context->dbcs == 0)
        return;
    const text::LeadRanges set = text::leadRangesOf(context);
    if (!text::isLead(set, 0x81))
        return;
    char *k = s;
    for (;;) {
        char *q = std::strstr(k, "\x81\x40");
        if (!q)
            return;
        if (text::startsCharacter(set, text::bytes(k), text::bytes(q))) {
            q[0] = ' ';
            q[1] = ' ';
            k = q + 2;
        } else {
            k = q + 1; // 0x81 was a trail; 0x40 starts the next character
        }
    }
}

} // extern "C"
