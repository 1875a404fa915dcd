/* SPDX-License-Identifier: MIT */
/* A module that carries nothing but its drive table. */
int consumer_table_marker;
