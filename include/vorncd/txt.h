/* SPDX-License-Identifier: MIT */
/*
 * Code-page-aware text: the context record and the family of operations that
 * take one.
 *
 * A text is a NUL-terminated byte string.  Under a double-byte code page a
 * lead byte and the byte after it (its trail, of any value) form one
 * character, and no operation here splits one or takes a trail for a
 * character of its own.  A CpContext says which bytes are lead bytes; an
 * all-zero context is valid and makes every operation single-byte.
 *
 * Counts are unsigned 16-bit byte counts.  Copies return their destination;
 * bounded copies add no terminator when the count runs out.  Comparisons
 * answer the difference of the first differing bytes, taken as unsigned.
 * Each member Txt<Op> has a variant Txt<Op>Cp that takes a code page (0: the
 * process's) in place of the context and builds one for country 0 on every
 * call.
 */
#ifndef VORNCD_TXT_H
#define VORNCD_TXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CpContext {
    uint32_t dbcs;          /* non-zero: double-byte context */
    uint16_t country;       /* as given; 0 = the current country */
    uint16_t codepage;      /* after resolution; 0 only in an all-zero record */
    uint8_t leadRanges[6];  /* (lowest, highest) pairs, ended by a zero pair */
} CpContext;

/* Context and bounded copy. */
CpContext *TxtInitContext(CpContext *context, uint16_t codepage, uint16_t country);
CpContext *TxtMakeContext(uint16_t country, uint16_t codepage, CpContext *context);
uint16_t TxtIsLeadByte(const CpContext *context, uint8_t byte);
char *TxtCopyN(const CpContext *context, char *dest, const char *src, uint16_t count);

/* Copy, append and length. */
uint16_t TxtLength(const char *text);
char *TxtCopyNCut(const CpContext *context, char *dest, const char *src, uint16_t count);
char *TxtAppendN(const CpContext *context, char *dest, const char *src, uint16_t count);
char *TxtAppendNCut(const CpContext *context, char *dest, const char *src, uint16_t count);
char *TxtCopyNCp(uint16_t codepage, char *dest, const char *src, uint16_t count);
char *TxtCopyNCutCp(uint16_t codepage, char *dest, const char *src, uint16_t count);
char *TxtAppendNCp(uint16_t codepage, char *dest, const char *src, uint16_t count);
char *TxtAppendNCutCp(uint16_t codepage, char *dest, const char *src, uint16_t count);

/* Compare, step, search, case.  A character argument is compared by its low
 * byte. */
uint8_t TxtAsciiUpper(uint8_t byte);
int16_t TxtCompareNoCase(const CpContext *context, const char *s1, const char *s2);
int16_t TxtCompareNNoCase(const CpContext *context, const char *s1, const char *s2, uint16_t count);
char *TxtNextChar(const CpContext *context, const char *p);
char *TxtPrevChar(const CpContext *context, const char *start, const char *pos);
char *TxtFindChar(const CpContext *context, const char *s, uint16_t c);
char *TxtFindLastChar(const CpContext *context, const char *s, uint16_t c);
char *TxtFindStr(const CpContext *context, const char *s, const char *t);
char *TxtMapCase(const CpContext *context, char *s);
void TxtNarrowSpaces(const CpContext *context, char *s);

int16_t TxtCompareNoCaseCp(uint16_t codepage, const char *s1, const char *s2);
int16_t TxtCompareNNoCaseCp(uint16_t codepage, const char *s1, const char *s2, uint16_t count);
char *TxtNextCharCp(uint16_t codepage, const char *p);
char *TxtPrevCharCp(uint16_t codepage, const char *start, const char *pos);
char *TxtFindCharCp(uint16_t codepage, const char *s, uint16_t c);
char *TxtFindLastCharCp(uint16_t codepage, const char *s, uint16_t c);
char *TxtFindStrCp(uint16_t codepage, const char *s, const char *t);
char *TxtMapCaseCp(uint16_t codepage, char *s);
void TxtNarrowSpacesCp(uint16_t codepage, char *s);

#ifdef __cplusplus
}
#endif

#endif
