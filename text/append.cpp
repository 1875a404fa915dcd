// SPDX-License-Identifier: MIT
// The bounded appends: the matching copy from the destination's NUL on.
//
// The count bounds what is appended, not the destination buffer, and an
// append that the count cuts short leaves its text unterminated, as the
// copies do.  The result is the destination passed in.
#include <vorncd/txt.h>

#include <cstring>

extern "C" {

char *TxtAppendN(const CpContext *context, char *dest, const char *src, uint16_t count) {
    TxtCopyN(context, dest + std::strlen(dest), src, count);
    return dest;
}

char *TxtAppendNCut(const CpContext *context, char *dest, const char *src, uint16_t count) {
    TxtCopyNCut(context, dest + std::strlen(dest), src, count);
    return dest;
}

} // extern "C"
