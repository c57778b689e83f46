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

struct page;
struct task_struct;
struct file;
struct mm_struct;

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

/*
 * Whether kmalloc and caches made from now on take their objects from the
 * per-CPU object caches (on by default, off under the address sanitizer,
 * where every object is its own host block). Objects already handed out
 * keep their kind either way.
 */
void slab_cpu_caches(bool on);

/* Runs the out-of-memory notifier chain as the kernel's OOM path would;
 * returns the pages its subscribers freed. */
unsigned long oom_notify();

/* One anonymous fault's page (the handle_mm_fault hook site); the caller puts it. */
struct page *anon_fault(void);
/* One transparent-huge-page fault's order-9 page; sim::thp_unmap() releases it. */
struct page *thp_fault(void);
void thp_unmap(struct page *page);

/*
 * Processes' memory (memory.cpp). mm_create gives a user task its own
 * address space; mm_exit drops it as the task's exit would. Mappings are
 * placed by the stand-in: anonymous (private, read-write) or a read-only
 * private mapping of file from page pgoff. mm_write/mm_read access the
 * memory as the process would, faulting pages in (zeroed, from the page
 * cache, or read back from swap): 0, -EFAULT outside a mapping or writing
 * a file mapping, -ENOMEM, or the swap device's read error. mm_fork gives
 * child a copy sharing every page and swap entry. task_set_uid sets the
 * process's credentials for ptrace checks (tasks start as root).
 */
int mm_create(struct task_struct *t);
void mm_exit(struct task_struct *t);
long mm_mmap_anon(struct task_struct *t, size_t len);
long mm_mmap_file(struct task_struct *t, struct file *file, size_t len, unsigned long pgoff);
int mm_write(struct task_struct *t, unsigned long addr, const void *buf, size_t len);
int mm_read(struct task_struct *t, unsigned long addr, void *buf, size_t len);
int mm_fork(struct task_struct *parent, struct task_struct *child);
void task_set_uid(struct task_struct *t, uid_t uid);
unsigned long tlb_flush_count();
/* Runs fn(mm, addr) in every walk_page_range before the page-middle-directory
 * entry at addr is visited, in the walker's context with its mmap_sem held:
 * a test acts in the middle of a walk. NULL removes it. */
void set_walk_hook(void (*fn)(struct mm_struct *mm, unsigned long addr));

/*
 * From now on RAM is faulted in ahead of the page cache, on a host thread
 * of its own: a phone's RAM is resident, while the host backs it a page at
 * a time on first touch, at a cost above the copy into the page. Only the
 * frames the allocator is about to hand out (up to 64 MiB ahead) are taken, so
 * the host holds little more than the phone uses. For long-running
 * processes (a FUSE server); false when there is no RAM yet.
 */
bool ram_prefault();

/* True once do_send_sig_info() sent SIGKILL to the task's process. */
bool task_killed(struct task_struct *p);

/* Cleancache front-end counters: puts handed to the back end, gets it served and refused, page invalidations. */
struct cleancache_stats {
	unsigned long puts, succ_gets, failed_gets, invalidates;
};
cleancache_stats cleancache_counts();
/* echo 1 > drop_caches: every clean, unused page of every mounted file system leaves the page cache. */
void drop_page_caches();

} // namespace sim
