/* SPDX-License-Identifier: MIT */
/* A test module that cannot load: one symbol resolves nowhere, or (built as
 * vorntest_needs_gone) a library it needs cannot be found. */
extern int VornTestNoSuchSymbolAnywhere(void);

__attribute__((visibility("default"))) int TestModuleUnresolved(void) {
    return VornTestNoSuchSymbolAnywhere();
}
