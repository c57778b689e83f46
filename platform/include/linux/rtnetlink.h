/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The RTNL lock: one mutex serialising network-device configuration
 * (registration, renames, up/down). rtnl_lock() may sleep. Waits for the
 * lock and holds of it longer than 500 ms are reported (net/core).
 */
#include <linux/compiler.h>
#include <linux/types.h>

void rtnl_lock(void);
/* 0, or the error of a wait a fatal signal interrupted. */
int rtnl_lock_killable(void);
void rtnl_unlock(void);
void __rtnl_unlock(void);
int rtnl_trylock(void);
/* True while some task holds the lock (not necessarily the caller). */
int rtnl_is_locked(void);
/* True while the calling task holds it. */
bool lockdep_rtnl_is_held(void);

#define ASSERT_RTNL() WARN_ONCE(!lockdep_rtnl_is_held(), "RTNL: assertion failed at %s (%d)\n", __FILE__, __LINE__)
