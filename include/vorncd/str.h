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

/* Fills DefaultCpContext for the process's code page and current country;
 * returns its address. */
CpContext *StrInitContext(void);

/* The members of <vorncd/txt.h> over DefaultCpContext: each does what its
 * Txt... member does (counts, results, overlap, cut characters), with the
 * count cut to its low 16 bits. */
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

/* 1 when c's low byte is a lead byte of DefaultCpContext, 0 otherwise and
 * always while it is single-byte. */
uint32_t StrIsLeadByte(uint32_t c);

/* The number of bytes before text's NUL, with no 16-bit limit. */
uint32_t StrLength(const char *text);

/* TxtFindChar and TxtFindLastChar over DefaultCpContext, by c's low byte,
 * except that StrFindChar of NUL answers the address of text's terminator
 * (StrFindLastChar of NUL answers null). */
char *StrFindChar(const char *text, uint32_t c);
char *StrFindLastChar(const char *text, uint32_t c);

/* Byte-string helpers.  Counts of the two block operations use their low 16
 * bits; the fill value its low 8.  The searches step by characters through
 * DefaultCpContext (a match never begins on a trail, and a character is
 * compared by its first byte); comparisons answer the difference of the
 * first differing bytes taken as unsigned, sign-extended. */

/* Sets `count` bytes of block to value; returns block. */
void *StrFillBytes(void *block, uint32_t value, uint32_t count);

/* Copies `count` bytes of src to dest; returns dest.  The blocks must not
 * overlap; should they, dest still receives src's bytes (a move). */
void *StrCopyBytes(void *dest, const void *src, uint32_t count);

/* The first place in text where pattern occurs with the ASCII letters of
 * both taken as capitals; null for an empty text or pattern, or none. */
char *StrFindNoCase(const char *text, const char *pattern);

/* StrCopy to dest's NUL; returns dest.  src must not overlap dest's text. */
char *StrAppend(char *dest, const char *src);

/* Compares byte by byte up to the first difference or first's NUL. */
int32_t StrCompare(const char *first, const char *second);

/* Copies src and its NUL to dest; returns dest.  With dest at or below src
 * this is the ascending byte copy, so it may move a string towards the start
 * of its own buffer; with dest above src, inside the string or not, the
 * string arrives intact (where the ascending copy would overwrite the NUL
 * before reading it and run on). */
char *StrCopy(char *dest, const char *src);

/* Removes blanks (' ' only) in place: leading ones with STR_TRIM_LEADING,
 * moving the rest to text's start, trailing ones with STR_TRIM_TRAILING. */
void StrTrim(char *text, uint16_t flags);

/* The number of bytes of text's first characters whose first bytes all
 * occur in set. */
uint32_t StrSpan(const char *text, const char *set);

/* The first character of text whose first byte occurs in set; null when
 * there is none or set is empty. */
char *StrFindAny(const char *text, const char *set);

/* StrCompare over at most `count` bytes (all 32 bits of it); 0 when they
 * agree that far.  With count 0 nothing is read. */
int32_t StrCompareN(const char *first, const char *second, uint32_t count);

#define STR_TRIM_LEADING 1u
#define STR_TRIM_TRAILING 2u

#ifdef __cplusplus
}
#endif

#endif
