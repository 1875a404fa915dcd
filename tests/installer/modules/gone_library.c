/* SPDX-License-Identifier: MIT */
/* A library that the module vorntest_needs_gone needs and cannot find. */
__attribute__((visibility("default"))) int VornTestNoSuchSymbolAnywhere(void) {
    return 0;
}
