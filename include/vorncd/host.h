/* SPDX-License-Identifier: MIT */
/* The host platform's API, every service in one include. */
#ifndef VORNCD_HOST_H
#define VORNCD_HOST_H

#include <vorncd/host_base.h>
#include <vorncd/host_file.h>
#include <vorncd/host_memory.h>
#include <vorncd/host_module.h>
#include <vorncd/host_nls.h>
#include <vorncd/host_process.h>
#include <vorncd/host_profile.h>
#include <vorncd/host_win.h>

#endif
