// SPDX-License-Identifier: MIT
// Lengths: TxtLength, a 16-bit count, and StrLength, a 32-bit one.
//
// TxtLength cannot express more than 65535, so a text with no NUL in its
// first 65535 bytes answers 65535 and no byte beyond those is read.  Callers
// that map or copy "the TxtLength bytes" of a text thus never run past them.
#include <vorncd/str.h>
#include <vorncd/txt.h>

#include <cstring>

// The C library's strlen, declared as answering the low 32 bits of the
// length (which is how the calling convention hands back a 32-bit result
// from a wider one), so that StrLength is that one call and no frame of its
// own.  The case that holds it to that is StrLength_vs_strlen in
// bench/text/text_bench.cpp: at 16 and 64 bytes, where a frame and a second
// call would show, StrLength keeps strlen's time (goal: 0.8 of its speed).
extern "C" uint32_t vornLength32(const char *text) __asm__("strlen");

extern "C" {

uint16_t TxtLength(const char *text) {
    return uint16_t(strnlen(text, 0xFFFF));
}

uint32_t StrLength(const char *text) {
    return vornLength32(text);
}

} // extern "C"
