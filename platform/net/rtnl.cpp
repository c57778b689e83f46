// SPDX-License-Identifier: GPL-2.0
/* The RTNL mutex of the network stack. */
#include <linux/rtnetlink.h>
#include <linux/mutex.h>
#include <linux/export.h>
#include <linux/lockdep.h>

// Wraps one non-recursive mutex that serialises device registration, opening and closing; a thread
// that already holds it must not lock it again.
static DEFINE_MUTEX(rtnl_mutex);

void rtnl_lock(void) { mutex_lock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_lock);
void rtnl_unlock(void) { mutex_unlock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_unlock);
// Doesn't wait: 1 means taken, 0 means busy.
int rtnl_trylock(void) { return mutex_trylock(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_trylock);
int rtnl_is_locked(void) { return mutex_is_locked(&rtnl_mutex); }
EXPORT_SYMBOL(rtnl_is_locked);
bool lockdep_rtnl_is_held(void) { return lockdep_is_held(&rtnl_mutex); }
EXPORT_SYMBOL(lockdep_rtnl_is_held);
