/* SPDX-License-Identifier: MIT */
/*
 * National-language services: code pages, country information, the
 * double-byte environment and case mapping.
 *
 * The process's code page comes from its locale's character set (LC_ALL,
 * LC_CTYPE, LANG, in that order; the host never calls setlocale), or from the
 * VORNHOST_CODEPAGE setting when it is given.  Every call takes a CountryCode;
 * 0 in either field selects the current country or code page.
 */
#ifndef VORNCD_HOST_NLS_H
#define VORNCD_HOST_NLS_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

typedef struct CountryCode {
    uint32_t country;  /* 0 = the current country */
    uint32_t codepage; /* 0 = the process's code page */
} CountryCode;

/* Country information, 44 bytes. */
typedef struct CountryInfo {
    uint32_t country;
    uint32_t codepage;   /* the code page the answer was made for */
    uint32_t dateFormat; /* 0 month-day-year, 1 day-month-year, 2 year-month-day */
    char currency[5];
    char thousandsSeparator[2];
    char decimalSeparator[2];
    char dateSeparator[2];
    char timeSeparator[2];
    uint8_t currencyFormat;
    uint8_t currencyDecimals;
    uint8_t timeFormat; /* 0 twelve-hour, 1 twenty-four-hour */
    uint16_t reserved1[2];
    char listSeparator[2];
    uint16_t reserved2[5];
} CountryInfo;

/* The process's code page first, then the others it could use, as many as
 * `length` bytes hold; *returned (may be NULL) is the byte count placed, 0
 * on failure.  Answers 0, or ERROR_BUFFER_OVERFLOW (111) for a null array
 * or a `length` below 4. */
HOST_API uint32_t DosQueryCp(uint32_t length, uint32_t *codepages, uint32_t *returned);
/* The CountryInfo of `cc`'s country (0: the locale's) for its code page (0:
 * the process's), cut to `length` bytes; *returned (may be NULL) is the
 * byte count placed.  Answers 0; ERROR_BUFFER_OVERFLOW (111) when `length`
 * is below 44 (the first `length` bytes are placed);
 * ERROR_INVALID_PARAMETER (87) for a null `cc` or `info`, or a country the
 * host does not know. */
HOST_API uint32_t DosQueryCtryInfo(uint32_t length, const CountryCode *cc, CountryInfo *info,
                                   uint32_t *returned);
/* The lead-byte ranges as (lowest, highest) pairs ending in a zero pair, cut
 * to `length` bytes; a single-byte code page gives the zero pair alone.
 * Answers 0, or ERROR_INVALID_PARAMETER (87) for a null `cc` or buffer, or a
 * code page the host does not know. */
HOST_API uint32_t DosQueryDBCSEnv(uint32_t length, const CountryCode *cc, uint8_t *buffer);
/* Maps `length` bytes of `text` to upper case in place through the code
 * page's table; double-byte characters are passed over untouched.  Answers
 * 0, or ERROR_INVALID_PARAMETER (87) for a null `cc`, or a null text with a
 * length. */
HOST_API uint32_t DosMapCase(uint32_t length, const CountryCode *cc, char *text);

HOST_END_DECLS

#endif
