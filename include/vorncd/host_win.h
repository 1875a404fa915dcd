/* SPDX-License-Identifier: MIT */
/*
 * The window-system anchor.  Profile calls need one; WinInitialize gives the
 * calling thread a non-zero anchor and WinTerminate releases it.  The last
 * failure of a Win or Prf call on a thread is kept for WinGetLastError.
 */
#ifndef VORNCD_HOST_WIN_H
#define VORNCD_HOST_WIN_H

#include <vorncd/host_base.h>

HOST_BEGIN_DECLS

/* An anchor for the calling thread (`options` is ignored), 0 when none can
 * be had (only an injected failure, whose code WinGetLastError then gives,
 * or a host out of memory). */
HOST_API uint32_t WinInitialize(uint32_t options);
/* 1 when the anchor was released; 0 for an anchor that is not live, with
 * ERROR_INVALID_HANDLE (6) kept for WinGetLastError. */
HOST_API uint32_t WinTerminate(uint32_t anchor);
/* The host result code of the calling thread's last failed Win or Prf call,
 * 0 when there was none; reading it clears it. */
HOST_API uint32_t WinGetLastError(uint32_t anchor);

HOST_END_DECLS

#endif
