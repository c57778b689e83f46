/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Allocation control for tests (never included by system code): per-thread
 * counters, so a test can prove a path does not allocate, and fault
 * injection. Every kmalloc/kzalloc/kcalloc/krealloc/kstrdup/kmemdup/
 * kmem_cache_alloc/kmem_cache_create/vmalloc/kvmalloc call counts once, and
 * fault injection applies to it once; __GFP_NOFAIL allocations never fail.
 */
#include <linux/types.h>

namespace sim {

/* Allocation calls made by the calling thread (failed ones included). */
u64 alloc_count();
/* Flags and size of the calling thread's last allocation call. */
gfp_t last_alloc_gfp();
size_t last_alloc_size();

/* The next n allocation calls (any thread) fail. */
void fail_next_allocs(unsigned int n);
/* Every allocation call of at least size bytes fails; 0 turns it off. */
void fail_allocs_at_least(size_t size);
void clear_alloc_faults();
/* Allocations failed by injection since start. */
u64 alloc_faults_injected();

/* Runs the out-of-memory notifier chain as the kernel's OOM path would;
 * returns the pages its subscribers freed. */
unsigned long oom_notify();

} // namespace sim
