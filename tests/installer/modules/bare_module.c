/* SPDX-License-Identifier: MIT */
/* A test module without resources or ordinal table. */
#include <stdint.h>

__attribute__((visibility("default"))) uint32_t TestModuleBare(void) {
    return 1;
}
