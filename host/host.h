/* The host platform's API, every service in one include. */
#ifndef VORNCD_HOST_H
#define VORNCD_HOST_H

#include "host_base.h"
#include "host_file.h"
#include "host_memory.h"
#include "host_module.h"
#include "host_nls.h"
#include "host_process.h"
#include "host_profile.h"
#include "host_win.h"

#endif
