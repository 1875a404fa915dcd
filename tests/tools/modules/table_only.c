/* SPDX-License-Identifier: MIT */
/* A module that carries a drive table and no code of its own: the tool
 * installs it with the CDTable of its default module. */
int vorntest_table_only_marker;
