/* SPDX-License-Identifier: MIT */
/* A module of its own that carries a drive table and one export. */
__attribute__((visibility("default"))) int OwnModuleVersion(void) {
    return 3;
}
