/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* ID allocator (ida): the lowest free id in a range. */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/gfp.h>
#include <linux/spinlock.h>

static inline void ida_init(struct ida *ida);

struct ida {
	spinlock_t lock;
	unsigned long *bits; /* one bit per id, grown on demand */
	unsigned int nbits;
};

#define IDA_INIT(name) { .lock = __SPIN_LOCK_UNLOCKED(name.lock), .bits = NULL, .nbits = 0 }
#define DEFINE_IDA(name) struct ida name = IDA_INIT(name)

/* The lowest free id in [min, max]; -ENOSPC when none, -ENOMEM. */
int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
static inline int ida_alloc(struct ida *ida, gfp_t gfp) { return ida_alloc_range(ida, 0, ~0u >> 1, gfp); }
static inline int ida_alloc_min(struct ida *ida, unsigned int min, gfp_t gfp) { return ida_alloc_range(ida, min, ~0u >> 1, gfp); }
static inline int ida_alloc_max(struct ida *ida, unsigned int max, gfp_t gfp) { return ida_alloc_range(ida, 0, max, gfp); }
void ida_free(struct ida *ida, unsigned int id);
void ida_destroy(struct ida *ida);
static inline int ida_simple_get(struct ida *ida, unsigned int start, unsigned int end, gfp_t gfp)
{
	return ida_alloc_range(ida, start, end ? end - 1 : ~0u >> 1, gfp);
}
static inline void ida_simple_remove(struct ida *ida, unsigned int id) { ida_free(ida, id); }
static inline void ida_init(struct ida *ida)
{
	spin_lock_init(&ida->lock);
	ida->bits = NULL;
	ida->nbits = 0;
}
