// SPDX-License-Identifier: MIT
// Byte-string helpers that work byte by byte: filling and copying blocks,
// copying, appending and comparing strings, trimming blanks.
//
// StrCopy copies as an ascending byte copy would, so a string may be moved
// towards the start of its own buffer (StrTrim does).  Comparisons answer the
// difference of the first differing bytes taken as unsigned (-255..255).
#include "internal/text_internal.h"
#include <vorncd/str.h>

#include <cstring>

extern "C" {

void *StrFillBytes(void *block, uint32_t value, uint32_t count) {
    return std::memset(block, uint8_t(value), uint16_t(count));
}

void *StrCopyBytes(void *dest, const void *src, uint32_t count) {
    // The blocks must not overlap; should they, the move still gives the
    // source's bytes rather than whatever an overlapping copy leaves.
    return std::memmove(dest, src, uint16_t(count));
}

char *StrCopy(char *dest, const char *src) {
    if (reinterpret_cast<uintptr_t>(dest) > reinterpret_cast<uintptr_t>(src)) {
        // A destination inside the source string would have an ascending
        // copy overwrite the terminator before reaching it and run on past
        // the buffer; the string is moved intact instead.  Elsewhere this is
        // the plain copy.
        return reinterpret_cast<char *>(
            text::walks().copyAbove(text::bytes(dest), text::bytes(src)));
    }
    // At or before the source: one pass, which is exactly what the ascending
    // copy gives even when the two overlap.
    return reinterpret_cast<char *>(
        text::walks().copy(text::bytes(dest), text::bytes(src), SIZE_MAX));
}

char *StrAppend(char *dest, const char *src) {
    StrCopy(dest + std::strlen(dest), src);
    return dest;
}

int32_t StrCompare(const char *first, const char *second) {
    return text::walks().compareStrings(text::bytes(first), text::bytes(second));
}

int32_t StrCompareN(const char *first, const char *second, uint32_t count) {
    return text::walks().compareBytes(text::bytes(first), text::bytes(second), count);
}

void StrTrim(char *text, uint16_t flags) {
    if (flags & STR_TRIM_LEADING) {
        const size_t blanks = std::strspn(text, " ");
        if (blanks != 0)
            StrCopy(text, text + blanks);
    }
    if (flags & STR_TRIM_TRAILING) {
        size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == ' ')
            --n;
        text[n] = '\0';
    }
}

} // extern "C"
