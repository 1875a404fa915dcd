// SPDX-License-Identifier: MIT
// The code-page variants: each member under a context made for the code page
// given (0: the process's) and country 0.  The context lives in the variant's
// frame and is made afresh on every call, so a changed process code page
// takes effect at once; nothing is cached.
#include <vorncd/txt.h>

namespace {

CpContext contextFor(uint16_t codepage) {
    CpContext context;
    TxtInitContext(&context, codepage, 0);
    return context;
}

} // namespace

extern "C" {

char *TxtCopyNCp(uint16_t codepage, char *dest, const char *src, uint16_t count) {
    const CpContext c = contextFor(codepage);
    return TxtCopyN(&c, dest, src, count);
}

char *TxtCopyNCutCp(uint16_t codepage, char *dest, const char *src, uint16_t count) {
    const CpContext c = contextFor(codepage);
    return TxtCopyNCut(&c, dest, src, count);
}

char *TxtAppendNCp(uint16_t codepage, char *dest, const char *src, uint16_t count) {
    const CpContext c = contextFor(codepage);
    return TxtAppendN(&c, dest, src, count);
}

char *TxtAppendNCutCp(uint16_t codepage, char *dest, const char *src, uint16_t count) {
    const CpContext c = contextFor(codepage);
    return TxtAppendNCut(&c, dest, src, count);
}

int16_t TxtCompareNoCaseCp(uint16_t codepage, const char *s1, const char *s2) {
    const CpContext c = contextFor(codepage);
    return TxtCompareNoCase(&c, s1, s2);
}

int16_t TxtCompareNNoCaseCp(uint16_t codepage, const char *s1, const char *s2, uint16_t count) {
    const CpContext c = contextFor(codepage);
    return TxtCompareNNoCase(&c, s1, s2, count);
}

char *TxtNextCharCp(uint16_t codepage, const char *p) {
    const CpContext c = contextFor(codepage);
    return TxtNextChar(&c, p);
}

char *TxtPrevCharCp(uint16_t codepage, const char *start, const char *pos) {
    const CpContext c = contextFor(codepage);
    return TxtPrevChar(&c, start, pos);
}

char *TxtFindCharCp(uint16_t codepage, const char *s, uint16_t c) {
    const CpContext ctx = contextFor(codepage);
    return TxtFindChar(&ctx, s, c);
}

char *TxtFindLastCharCp(uint16_t codepage, const char *s, uint16_t c) {
    const CpContext ctx = contextFor(codepage);
    return TxtFindLastChar(&ctx, s, c);
}

char *TxtFindStrCp(uint16_t codepage, const char *s, const char *t) {
    const CpContext c = contextFor(codepage);
    return TxtFindStr(&c, s, t);
}

char *TxtMapCaseCp(uint16_t codepage, char *s) {
    const CpContext c = contextFor(codepage);
    return TxtMapCase(&c, s);
}

void TxtNarrowSpacesCp(uint16_t codepage, char *s) {
    const CpContext c = contextFor(codepage);
    TxtNarrowSpaces(&c, s);
}

} // extern "C"
