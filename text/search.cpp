// SPDX-License-Identifier: MIT
// Searches: TxtFindChar, TxtFindLastChar and TxtFindStr.
//
// Under a double-byte context only character starts are candidates: a
// character's trail is never found, whatever its value ('\', '/', ':' and
// '.' all occur as trails).  Rather than walk every character, the searches
// let the C library find each occurrence and then ask whether it starts a
// character (startsCharacter), counting from a position known to start one.
// After an occurrence q of a single-byte character or of a trail, q + 1 always
// starts a character, so no byte is examined twice beyond the short run of
// lead bytes before each occurrence.  Nothing after the text's NUL is read.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

#include <cstring>

namespace {

using text::bytes;

// The first occurrence of c (not NUL) at a character start, from k, a
// character start.
const char *findCharFrom(const text::LeadSet &set, const char *k, unsigned char c) {
    for (;;) {
        const char *q = std::strchr(k, c);
        if (!q || text::startsCharacter(set, bytes(k), bytes(q)))
            return q;
        k = q + 1;
    }
}

} // namespace

extern "C" {

char *TxtFindChar(const CpContext *context, const char *s, uint16_t c) {
    const unsigned char ch = uint8_t(c);
    if (ch == 0)
        return nullptr;
    if (context->dbcs == 0)
        return const_cast<char *>(std::strchr(s, ch));
    const text::LeadSet set = text::leadSetOf(context);
    if (text::isLead(set, ch))
        return nullptr; // a lead byte is never a one-byte character
    return const_cast<char *>(findCharFrom(set, s, ch));
}

char *TxtFindLastChar(const CpContext *context, const char *s, uint16_t c) {
    const unsigned char ch = uint8_t(c);
    if (ch == 0)
        return nullptr;
    if (context->dbcs == 0)
        return const_cast<char *>(std::strrchr(s, ch));
    const text::LeadSet set = text::leadSetOf(context);
    if (text::isLead(set, ch))
        return nullptr;
    const char *last = nullptr;
    for (const char *q = findCharFrom(set, s, ch); q; q = findCharFrom(set, q + 1, ch))
        last = q;
    return const_cast<char *>(last);
}

char *TxtFindStr(const CpContext *context, const char *s, const char *t) {
    const unsigned char t0 = bytes(t)[0];
    if (t0 == 0)
        return nullptr;
    // Which search runs is decided by the pattern's first byte; a pattern
    // that starts with a one-byte character under a single-byte context is
    // the plain substring search.
    if (context->dbcs == 0 && !TxtIsLeadByte(context, t0))
        return const_cast<char *>(std::strstr(s, t));
    const text::LeadSet set = text::leadSetOf(context);
    const char *k = s;
    for (;;) {
        const char *q = std::strstr(k, t);
        if (!q || text::startsCharacter(set, bytes(k), bytes(q)))
            return const_cast<char *>(q);
        k = q + 1; // q was a trail
    }
}

} // extern "C"
