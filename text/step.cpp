// SPDX-License-Identifier: MIT
// Character stepping: TxtNextChar and TxtPrevChar.
//
// TxtPrevChar answers the start of the last character that begins before
// pos, as a walk from start would find it, without walking from start: the
// byte before a run of lead bytes ends a character (a one-byte character or a
// trail), so only the run just before pos decides, by its length's parity.
// Like the walk it reads only [start, pos) and does not stop at a NUL.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

extern "C" {

char *TxtNextChar(const CpContext *context, const char *p) {
    const unsigned char *b = text::bytes(p);
    if (context->dbcs != 0 && b[0] != 0 && TxtIsLeadByte(context, b[0]) && b[1] != 0)
        return const_cast<char *>(p + 2);
    return const_cast<char *>(p + 1);
}

char *TxtPrevChar(const CpContext *context, const char *start, const char *pos) {
    if (context->dbcs == 0 || pos <= start)
        return const_cast<char *>(pos - 1);
    const text::LeadRanges set = text::leadRangesOf(context);
    const unsigned char *s = text::bytes(start);
    const size_t n = size_t(pos - start);
    // Lead bytes in a row ending at pos - 2 (pos - 1 itself never matters).
    size_t run = 0;
    while (run + 1 < n && text::isLead(set, s[n - 2 - run]))
        ++run;
    return const_cast<char *>(run % 2 == 0 ? pos - 1 : pos - 2);
}

} // extern "C"
