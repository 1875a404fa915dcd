// SPDX-License-Identifier: MIT
// The three byte-string searches that step by characters: StrFindNoCase,
// StrSpan and StrFindAny.
//
// They step with StrNextChar, so under a double-byte DefaultCpContext a match
// never begins on a trail, and a character is compared by its first byte.
// While DefaultCpContext is single-byte every character is one byte and each
// search is the byte search of its kind, done with the C library's.
// StrFindNoCase folds the ASCII letters only, whatever the code page.
#include "internal/text_internal.h"
#include <vorncd/str.h>

#include <cstring>

namespace {

inline unsigned char fold(unsigned char b) {
    return unsigned(b - 'a') < 26u ? uint8_t(b - 0x20) : b;
}

// The pattern's bytes after the first against the text from its candidate's
// second byte, folded, both stepping by characters.
bool restMatches(const char *at, const char *pattern) {
    const char *p = StrNextChar(pattern), *q = StrNextChar(at);
    while (*p != 0) {
        if (fold(uint8_t(*q)) != fold(uint8_t(*p)))
            return false; // also at the text's NUL: no pattern byte folds to 0
        p = StrNextChar(p);
        q = StrNextChar(q);
    }
    return true;
}

} // namespace

extern "C" {

char *StrFindNoCase(const char *text, const char *pattern) {
    const unsigned char first = fold(uint8_t(pattern[0]));
    if (text[0] == 0 || first == 0)
        return nullptr; // an empty pattern is never found
    if (DefaultCpContext.dbcs == 0) {
        // Candidates are the bytes that fold to the pattern's first one.
        const char pair[3] = {char(first), char(first | 0x20), 0};
        const bool letter = unsigned(first - 'A') < 26u;
        for (const char *q = text;; ++q) {
            q = letter ? std::strpbrk(q, pair) : std::strchr(q, first);
            if (!q)
                return nullptr;
            size_t i = 1;
            while (pattern[i] != 0 && fold(uint8_t(q[i])) == fold(uint8_t(pattern[i])))
                ++i;
            if (pattern[i] == 0)
                return const_cast<char *>(q);
            if (q[i] == 0)
                return nullptr; // the text ran out: no later candidate fits
        }
    }
    for (const char *q = text; *q != 0; q = StrNextChar(q))
        if (fold(uint8_t(*q)) == first && restMatches(q, pattern))
            return const_cast<char *>(q);
    return nullptr;
}

uint32_t StrSpan(const char *text, const char *set) {
    if (DefaultCpContext.dbcs == 0)
        return uint32_t(std::strspn(text, set));
    const char *p = text;
    while (*p != 0) {
        const char *m = set;
        while (*m != 0 && *m != *p)
            m = StrNextChar(m);
        if (*m == 0)
            break;
        p = StrNextChar(p);
    }
    return uint32_t(p - text);
}

char *StrFindAny(const char *text, const char *set) {
    if (DefaultCpContext.dbcs == 0)
        return const_cast<char *>(std::strpbrk(text, set));
    for (const char *p = text; *p != 0; p = StrNextChar(p))
        if (std::strchr(set, *p) != nullptr)
            return const_cast<char *>(p);
    return nullptr;
}

} // extern "C"
