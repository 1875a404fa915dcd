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
    uint32_t dbcs;         /* non-zero: double-byte context */
    uint16_t country;      /* as given; 0 = the current country */
    uint16_t codepage;     /* after resolution; 0 only in an all-zero record */
    uint8_t leadRanges[6]; /* (lowest, highest) pairs, ended by a zero pair */
} CpContext;

/* Fills *context for `codepage` (0: the process's code page, else the
 * country's, else 850) and `country` (kept as given; 0 is the current
 * country), with the host's lead-byte ranges for them; a context the host
 * has no ranges for is single-byte.  Of three ranges the first two are kept.
 * Returns context.  Always succeeds. */
CpContext *TxtInitContext(CpContext *context, uint16_t codepage, uint16_t country);

/* TxtInitContext with the arguments in the other order.  Returns context. */
CpContext *TxtMakeContext(uint16_t country, uint16_t codepage, CpContext *context);

/* 1 when `byte` lies in one of the context's ranges, else 0.  Reads
 * leadRanges only (not dbcs); the list ends at its first (0, 0) pair.  The
 * walks below never take NUL for a lead byte, whatever the ranges say. */
uint16_t TxtIsLeadByte(const CpContext *context, uint8_t byte);

/* Length. */

/* The number of bytes before text's NUL (a double-byte character counts
 * two), at most 65535: a text with no NUL in its first 65535 bytes answers
 * 65535, and nothing after those is read. */
uint16_t TxtLength(const char *text);

/* Copy: bounded copies and appends, and their code-page variants. */

/* Copies at most `count` bytes of src to dest, in ascending order, and
 * stops right after the NUL; returns dest.  When the count runs out first,
 * no terminator is added.  A lead byte that arrives with one byte of the
 * count left (its trail would not fit) is written as a space and ends the
 * copy.  Overlap: the result is that of the byte-by-byte ascending copy in
 * every case, so a dest above src within `count` repeats the start of src.
 * With count 0 nothing is written and src is not read (it may be NULL). */
char *TxtCopyN(const CpContext *context, char *dest, const char *src, uint16_t count);

/* TxtCopyN, except that a lead byte cut off from its trail by the count is
 * written as a NUL, which ends the text. */
char *TxtCopyNCut(const CpContext *context, char *dest, const char *src, uint16_t count);

/* TxtCopyN (TxtCopyNCut) to dest's NUL: `count` bounds the bytes appended,
 * not dest's buffer, and an append cut short by it leaves dest without a
 * terminator.  Returns dest.  src must not overlap dest's text or what the
 * append writes.  With count 0 only dest is read. */
char *TxtAppendN(const CpContext *context, char *dest, const char *src, uint16_t count);
char *TxtAppendNCut(const CpContext *context, char *dest, const char *src, uint16_t count);

/* The same four under a context made for `codepage` and country 0 on every
 * call. */
char *TxtCopyNCp(uint16_t codepage, char *dest, const char *src, uint16_t count);
char *TxtCopyNCutCp(uint16_t codepage, char *dest, const char *src, uint16_t count);
char *TxtAppendNCp(uint16_t codepage, char *dest, const char *src, uint16_t count);
char *TxtAppendNCutCp(uint16_t codepage, char *dest, const char *src, uint16_t count);

/* Compare, find, step and case.  A character argument is compared by its
 * low byte.  None of these writes to a text it only reads, so overlap does
 * not arise, except for TxtMapCase and TxtNarrowSpaces, which change their
 * text in place. */

/* Compare: case-blind comparisons. */

/* Compares s1 and s2 byte by byte up to the first difference or s1's NUL,
 * with the ASCII letters taken as capitals, and returns the difference of
 * the first differing bytes so taken (-255 to 255), 0 when the texts are
 * equal.  Under a double-byte context s1's characters decide: a lead byte of
 * s1 and the byte after it (in both texts) compare as they are, unfolded; a
 * lead byte right before s1's NUL (a cut character) is compared, and then
 * its NUL as a trail. */
int16_t TxtCompareNoCase(const CpContext *context, const char *s1, const char *s2);

/* TxtCompareNoCase over at most `count` bytes (not characters): when the
 * count ends between a lead byte and its trail, the lead byte was the last
 * compared.  With count 0 nothing is read and the result is 0. */
int16_t TxtCompareNNoCase(const CpContext *context, const char *s1, const char *s2, uint16_t count);

/* The members above under a context made for `codepage` and country 0 on
 * every call. */
int16_t TxtCompareNoCaseCp(uint16_t codepage, const char *s1, const char *s2);
int16_t TxtCompareNNoCaseCp(uint16_t codepage, const char *s1, const char *s2, uint16_t count);

/* Find: characters and texts, never from a trail byte. */

/* The first (last) one-byte character c in s, never a trail; null when
 * there is none, when c is NUL, and under a double-byte context when c is a
 * lead byte.  A lead byte cut off by s's NUL ends the search. */
char *TxtFindChar(const CpContext *context, const char *s, uint16_t c);
char *TxtFindLastChar(const CpContext *context, const char *s, uint16_t c);

/* The first occurrence of t in s that begins at a character start, compared
 * byte for byte (so t may end in the middle of one of s's characters); null
 * for an empty t or none.  Which rules apply is decided by t's first byte: a
 * lead byte by the ranges brings the double-byte search even under a context
 * whose dbcs is 0. */
char *TxtFindStr(const CpContext *context, const char *s, const char *t);

/* The members above under a context made for `codepage` and country 0 on
 * every call. */
char *TxtFindCharCp(uint16_t codepage, const char *s, uint16_t c);
char *TxtFindLastCharCp(uint16_t codepage, const char *s, uint16_t c);
char *TxtFindStrCp(uint16_t codepage, const char *s, const char *t);

/* Step: from one character to the next or the previous. */

/* The start of the character after the one at p: p + 2 for a lead byte
 * followed by anything but NUL, else p + 1 (at the NUL too, and for a lead
 * byte cut off by the NUL). */
char *TxtNextChar(const CpContext *context, const char *p);

/* The start of the last character that begins before pos, as a walk from
 * start (a character start) finds it: from the middle of a character, its
 * lead byte.  pos - 1 under a single-byte context or when pos <= start
 * (nothing is read then).  Reads only [start, pos) and does not stop at a
 * NUL there. */
char *TxtPrevChar(const CpContext *context, const char *start, const char *pos);

/* The members above under a context made for `codepage` and country 0 on
 * every call. */
char *TxtNextCharCp(uint16_t codepage, const char *p);
char *TxtPrevCharCp(uint16_t codepage, const char *start, const char *pos);

/* Case: capitals and the double-byte space. */

/* 'a' to 'z' as 'A' to 'Z'; every other byte as it is. */
uint8_t TxtAsciiUpper(uint8_t byte);

/* Maps s's TxtLength bytes through the host's case map for the context's
 * country and code page, in place, and returns s; what the host does with
 * double-byte characters is the host's (it leaves them).  A refusal leaves
 * the text as the host left it. */
char *TxtMapCase(const CpContext *context, char *s);

/* Under a double-byte context in which 0x81 is a lead byte, turns each
 * character 0x81 0x40 (the double-byte space) of s into two spaces, in
 * place; a 0x81 that is a trail, or cut off by the NUL, is left alone.
 * Does nothing under any other context. */
void TxtNarrowSpaces(const CpContext *context, char *s);

/* The members above under a context made for `codepage` and country 0 on
 * every call. */
char *TxtMapCaseCp(uint16_t codepage, char *s);
void TxtNarrowSpacesCp(uint16_t codepage, char *s);

#ifdef __cplusplus
}
#endif

#endif
