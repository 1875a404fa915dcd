// SPDX-License-Identifier: MIT
// The global-context entry points: each passes DefaultCpContext to its member
// with the count cut to 16 bits and the character to 8, and widens the
// result.  A few answer without the member while DefaultCpContext is
// single-byte; they give what the member would.
#include "internal/text_internal.h"
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <cstring>

// The archive builds DefaultCpContext with hidden visibility; said here as
// well, the entries below read it at its own address rather than through
// the GOT, one load fewer on every call.
extern "C" __attribute__((visibility("hidden"))) CpContext DefaultCpContext;

extern "C" {

// Leaves the text untouched while the global context has no lead bytes; otherwise it is edited in
// place.
void StrNarrowSpaces(char *text) {
    if (DefaultCpContext.dbcs != 0)
        TxtNarrowSpaces(&DefaultCpContext, text);
}

char *StrMapCase(char *text) {
    return TxtMapCase(&DefaultCpContext, text);
}

char *StrFindStr(const char *text, const char *pattern) {
    return TxtFindStr(&DefaultCpContext, text, pattern);
}

VORN_SHORT_PATH char *StrCopyN(char *dest, const char *src, uint32_t count) {
    if (DefaultCpContext.dbcs == 0)
        return text::copySingle(dest, src, uint16_t(count));
    return TxtCopyN(&DefaultCpContext, dest, src, uint16_t(count));
}

char *StrCopyNCut(char *dest, const char *src, uint32_t count) {
    // With count 2, an 'A' followed by a lead byte gives 'A' and NUL, where StrCopyN gives 'A' and
    // a space.
    return TxtCopyNCut(&DefaultCpContext, dest, src, uint16_t(count));
}

char *StrAppendN(char *dest, const char *src, uint32_t count) {
    return TxtAppendN(&DefaultCpContext, dest, src, uint16_t(count));
}

char *StrAppendNCut(char *dest, const char *src, uint32_t count) {
    return TxtAppendNCut(&DefaultCpContext, dest, src, uint16_t(count));
}

int32_t StrCompareNNoCase(const char *s1, const char *s2, uint32_t count) {
    // A count of 65536 is cut to 0, which compares nothing and answers 0, as for equal texts.
    return TxtCompareNNoCase(&DefaultCpContext, s1, s2, uint16_t(count));
}

int32_t StrCompareNoCase(const char *s1, const char *s2) {
    return TxtCompareNoCase(&DefaultCpContext, s1, s2);
}

char *StrPrevChar(const char *start, const char *pos) {
    if (DefaultCpContext.dbcs == 0)
        return const_cast<char *>(pos - 1);
    return TxtPrevChar(&DefaultCpContext, start, pos);
}

char *StrNextChar(const char *p) {
    if (DefaultCpContext.dbcs == 0)
        return const_cast<char *>(p + 1);
    return TxtNextChar(&DefaultCpContext, p);
}

uint32_t StrIsLeadByte(uint32_t c) {
    // A zero dbcs means the first range pair is (0, 0), where TxtIsLeadByte would stop and answer
    // 0 too.
    if (DefaultCpContext.dbcs == 0)
        return 0;
    return TxtIsLeadByte(&DefaultCpContext, uint8_t(c)) != 0 ? 1 : 0;
}

} // extern "C"

namespace {

// StrFindChar's other cases, out of line so that the common one is a jump
// to the C library's search with no frame of its own.
__attribute__((noinline)) char *findCharElse(const char *text, uint8_t c) {
    if (c == 0)
        return const_cast<char *>(text + std::strlen(text)); // the terminator
    return TxtFindChar(&DefaultCpContext, text, c);
}

} // namespace

extern "C" {

// c goes to strchr as it came: strchr looks at its low byte alone, and
// handing it on unchanged spares the entry an instruction.
VORN_SHORT_PATH char *StrFindChar(const char *text, uint32_t c) {
    if (__builtin_expect(uint8_t(c) == 0, 0) || __builtin_expect(DefaultCpContext.dbcs != 0, 0))
        return findCharElse(text, uint8_t(c));
    return const_cast<char *>(std::strchr(text, int(c)));
}

VORN_SHORT_PATH char *StrFindLastChar(const char *text, uint32_t c) {
    if (DefaultCpContext.dbcs == 0 && uint8_t(c) != 0)
        return const_cast<char *>(std::strrchr(text, uint8_t(c)));
    return TxtFindLastChar(&DefaultCpContext, text, uint8_t(c));
}

} // extern "C"
