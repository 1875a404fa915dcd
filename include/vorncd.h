/* vorncd: the support layer and the host platform, in one include. */
#ifndef VORNCD_H
#define VORNCD_H

#include "host.h"
#include "files.h"
#include "heap.h"
#include "heap_check.h"
#include "mem.h"
#include "str.h"
#include "txt.h"

#endif
