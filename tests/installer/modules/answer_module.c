/* SPDX-License-Identifier: MIT */
/* A test module for the loader: two exports reached by name and by ordinal,
 * one symbol kept local, and resources attached by the build. */
#include <stdint.h>

__attribute__((visibility("default"))) uint32_t TestModuleAnswer(void) {
    return 42;
}
__attribute__((visibility("default"))) uint32_t TestModuleTwice(uint32_t x) {
    return 2 * x;
}
uint32_t TestModuleHidden(void) {
    return 7;
}
