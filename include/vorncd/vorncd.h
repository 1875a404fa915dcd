/* SPDX-License-Identifier: MIT */
/* vorncd: the support layer, the host platform and the module's interface,
 * in one include. */
#ifndef VORNCD_H
#define VORNCD_H

#include <vorncd/cdtable.h>
#include <vorncd/files.h>
#include <vorncd/heap.h>
#include <vorncd/heap_check.h>
#include <vorncd/host.h>
#include <vorncd/mem.h>
#include <vorncd/str.h>
#include <vorncd/txt.h>

#endif
