// SPDX-License-Identifier: MIT
// Searches: TxtFindChar, TxtFindLastChar and TxtFindStr.
//
// Single-byte, each is the C library's search of its kind.  Under a
// double-byte context only character starts are candidates: a character's
// trail is never found, whatever its value ('\', '/', ':' and '.' all occur
// as trails).  One vector walk finds the candidates and the lead bytes of
// 64 bytes at a time and settles which candidates start a character with bit
// operations on the masks (walk_kernels.h).  Nothing after the text's NUL is
// used.
#include "internal/text_internal.h"
#include <vorncd/txt.h>

#include <cstring>

namespace {

using text::bytes;

// The double-byte searches, out of line so that the single-byte entries are
// a jump to the C library with no frame of their own.
__attribute__((noinline)) char *findCharDouble(const CpContext *context, const char *s,
                                               unsigned char ch, bool last) {
    text::LeadRanges spare;
    const text::LeadRanges *ranges = text::leadRangesFor(context, &spare);
    if (text::isLead(*ranges, ch))
        return nullptr; // a lead byte is never a one-byte character
    return reinterpret_cast<char *>(
        const_cast<unsigned char *>(text::walks().findCharDouble(ranges, bytes(s), ch, last)));
}

inline char *findChar(const CpContext *context, const char *s, uint16_t c, bool last) {
    const unsigned char ch = uint8_t(c);
    if (ch == 0)
        return nullptr;
    if (context->dbcs == 0)
        return const_cast<char *>(last ? std::strrchr(s, ch) : std::strchr(s, ch));
    return findCharDouble(context, s, ch, last);
}

// TxtFindStr where the context has lead bytes.
__attribute__((noinline)) char *findStrRanges(const CpContext *context, const char *s,
                                              const char *t) {
    text::LeadRanges spare;
    const text::LeadRanges *ranges = text::leadRangesFor(context, &spare);
    if (context->dbcs == 0 && !text::isLead(*ranges, bytes(t)[0]))
        return const_cast<char *>(std::strstr(s, t));
    return reinterpret_cast<char *>(
        const_cast<unsigned char *>(text::walks().findStrDouble(ranges, bytes(s), bytes(t))));
}

} // namespace

extern "C" {

char *TxtFindChar(const CpContext *context, const char *s, uint16_t c) {
    return findChar(context, s, c, false);
}

char *TxtFindLastChar(const CpContext *context, const char *s, uint16_t c) {
    return findChar(context, s, c, true);
}

VORN_SHORT_PATH char *TxtFindStr(const CpContext *context, const char *s, const char *t) {
    const unsigned char t0 = bytes(t)[0];
    if (t0 == 0)
        return nullptr;
    // Which search runs is decided by the pattern's first byte; a pattern
    // that starts with a one-byte character under a single-byte context is
    // the plain substring search.
    const uint8_t *pairs = context->leadRanges;
    if (context->dbcs == 0 && (pairs[0] | pairs[1]) == 0)
        return const_cast<char *>(std::strstr(s, t)); // no lead bytes at all
    return findStrRanges(context, s, t);
}

} // extern "C"
