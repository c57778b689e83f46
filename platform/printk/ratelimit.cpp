// SPDX-License-Identifier: GPL-2.0
/* Rate limiting of messages, as lib/ratelimit.c: burst events per interval. */
#include "printk_internal.h"
#include <linux/jiffies.h>
#include <linux/export.h>
#include <linux/ratelimit.h>
#include <linux/spinlock.h>

/* printk_ratelimit(): one state for every caller. */
DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * HZ, 10);
EXPORT_SYMBOL(printk_ratelimit_state);

/*
 * A caller that finds the state locked is refused: someone else is printing
 * right now, which is reason enough to be quiet.
 */
int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	unsigned long flags;
	int ret;

	if (!rs->interval)
		return 1;
	if (!raw_spin_trylock_irqsave(&rs->lock, flags))
		return 0;

	if (!rs->begin)
		rs->begin = jiffies;

	if (time_is_before_jiffies(rs->begin + rs->interval)) {
		if (rs->missed && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			printk_deferred(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = jiffies;
		rs->printed = 0;
	}
	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	raw_spin_unlock_irqrestore(&rs->lock, flags);
	return ret;
}
EXPORT_SYMBOL(___ratelimit);

int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}
EXPORT_SYMBOL(__printk_ratelimit);

void ratelimit_state_exit(struct ratelimit_state *rs)
{
	if (!(rs->flags & RATELIMIT_MSG_ON_RELEASE))
		return;
	if (rs->missed) {
		pr_warn("%s: %d output lines suppressed due to ratelimiting\n", report_comm(),
			rs->missed);
		rs->missed = 0;
	}
}
