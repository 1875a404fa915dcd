// SPDX-License-Identifier: MIT
// Lengths: TxtLength, a 16-bit count, and StrLength, a 32-bit one.
//
// TxtLength cannot express more than 65535, so a text with no NUL in its
// first 65535 bytes answers 65535 and no byte beyond those is read.  Callers
// that map or copy "the TxtLength bytes" of a text thus never run past them.
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <cstring>

extern "C" {

uint16_t TxtLength(const char *text) { return uint16_t(strnlen(text, 0xFFFF)); }

uint32_t StrLength(const char *text) { return uint32_t(std::strlen(text)); }

} // extern "C"
