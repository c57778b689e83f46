/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Sleepable RCU: readers may sleep; synchronize_srcu() waits (sleeping in
 * virtual time) until every reader of the domain that started before it has
 * left. Readers count on one of two indexes; an updater flips the index and
 * waits for the old one to drain.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/spinlock_types.h>
#include <linux/rcupdate.h>

struct srcu_struct {
	raw_spinlock_t lock;
	unsigned int idx;
	unsigned long count[2];
	const char *name;
};

int __init_srcu_struct(struct srcu_struct *ssp, const char *name, struct lock_class_key *key);
#define init_srcu_struct(ssp) __init_srcu_struct((ssp), #ssp, NULL)
void cleanup_srcu_struct(struct srcu_struct *ssp);
int __srcu_read_lock(struct srcu_struct *ssp);
void __srcu_read_unlock(struct srcu_struct *ssp, int idx);
static inline int srcu_read_lock(struct srcu_struct *ssp) { return __srcu_read_lock(ssp); }
static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }
void synchronize_srcu(struct srcu_struct *ssp);
#define synchronize_srcu_expedited(ssp) synchronize_srcu(ssp)
#define srcu_dereference(p, ssp) rcu_dereference_raw(p)
#define srcu_dereference_check(p, ssp, c) rcu_dereference_raw(p)
int srcu_read_lock_held(const struct srcu_struct *ssp);

#define __SRCU_STRUCT_INIT(ssp_name) { .lock = __RAW_SPIN_LOCK_UNLOCKED(ssp_name.lock), .idx = 0, .count = { 0, 0 }, .name = #ssp_name }
#define DEFINE_SRCU(name) struct srcu_struct name = __SRCU_STRUCT_INIT(name)
#define DEFINE_STATIC_SRCU(name) static struct srcu_struct name = __SRCU_STRUCT_INIT(name)
