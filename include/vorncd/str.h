/* SPDX-License-Identifier: MIT */
/*
 * The global-context entry points and the byte-string helpers.
 *
 * DefaultCpContext is the library's one global context.  It is all-zero
 * until StrInitContext fills it, and while it is all-zero every Str...
 * operation is the plain single-byte operation of its kind.  Callers that
 * re-initialise it while others read it provide the exclusion themselves.
 *
 * Entry points take 32-bit arguments: a count uses its low 16 bits, a
 * character its low 8 bits.  Comparisons answer a sign-extended 32-bit
 * difference of unsigned bytes.
 */
#ifndef VORNCD_STR_H
#define VORNCD_STR_H

#include <vorncd/txt.h>

#ifdef __cplusplus
extern "C" {
#endif

extern CpContext DefaultCpContext;

/* Fills DefaultCpContext for the process's code page and current country. */
CpContext *StrInitContext(void);

void StrNarrowSpaces(char *text);
char *StrMapCase(char *text);
char *StrFindStr(const char *text, const char *pattern);
char *StrCopyN(char *dest, const char *src, uint32_t count);
char *StrCopyNCut(char *dest, const char *src, uint32_t count);
char *StrAppendN(char *dest, const char *src, uint32_t count);
char *StrAppendNCut(char *dest, const char *src, uint32_t count);
int32_t StrCompareNNoCase(const char *s1, const char *s2, uint32_t count);
int32_t StrCompareNoCase(const char *s1, const char *s2);
char *StrPrevChar(const char *start, const char *pos);
char *StrNextChar(const char *p);
uint32_t StrIsLeadByte(uint32_t c);
uint32_t StrLength(const char *text);
char *StrFindChar(const char *text, uint32_t c);
char *StrFindLastChar(const char *text, uint32_t c);

/* Byte-string helpers.  Counts of the two block operations use their low 16
 * bits; the fill value its low 8.  StrCopy copies in ascending address order,
 * so it may move a string towards the start of its own buffer. */
void *StrFillBytes(void *block, uint32_t value, uint32_t count);
void *StrCopyBytes(void *dest, const void *src, uint32_t count);
char *StrFindNoCase(const char *text, const char *pattern);
char *StrAppend(char *dest, const char *src);
int32_t StrCompare(const char *first, const char *second);
char *StrCopy(char *dest, const char *src);
void StrTrim(char *text, uint16_t flags);
uint32_t StrSpan(const char *text, const char *set);
char *StrFindAny(const char *text, const char *set);
int32_t StrCompareN(const char *first, const char *second, uint32_t count);

#define STR_TRIM_LEADING 1u
#define STR_TRIM_TRAILING 2u

#ifdef __cplusplus
}
#endif

#endif
