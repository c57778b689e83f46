/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Read-copy update. A read-side critical section is rcu_read_lock() ..
 * rcu_read_unlock(), and, as in 5.4 where the RCU flavours are one, also any
 * region with preemption or interrupts disabled (spin locks included).
 * synchronize_rcu() returns once every such section that started before it
 * has ended; sleeping inside rcu_read_lock() is refused by might_sleep().
 * call_rcu() callbacks run from the simulation loop (softirq context, on the
 * CPU that queued them) after a grace period; rcu_barrier() waits for them.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/preempt.h>
#include <linux/bug.h>
#include <asm/barrier.h>

typedef void (*rcu_callback_t)(struct rcu_head *head);

void __rcu_read_lock(void);
void __rcu_read_unlock(void);
/* Depth of rcu_read_lock() nesting of the calling thread. */
int rcu_preempt_depth(void);

static inline void rcu_read_lock(void) { __rcu_read_lock(); }
static inline void rcu_read_unlock(void) { __rcu_read_unlock(); }
static inline void rcu_read_lock_bh(void) { local_bh_disable(); __rcu_read_lock(); }
static inline void rcu_read_unlock_bh(void) { __rcu_read_unlock(); local_bh_enable(); }
static inline void rcu_read_lock_sched(void) { preempt_disable(); }
static inline void rcu_read_unlock_sched(void) { preempt_enable(); }
static inline void rcu_read_lock_sched_notrace(void) { preempt_disable(); }
static inline void rcu_read_unlock_sched_notrace(void) { preempt_enable(); }

/* True inside any read-side section of the calling thread. */
int rcu_read_lock_held(void);
int rcu_read_lock_bh_held(void);
int rcu_read_lock_sched_held(void);
int rcu_read_lock_any_held(void);
static inline bool rcu_is_watching(void) { return true; }

void synchronize_rcu(void);
void synchronize_rcu_expedited(void);
void call_rcu(struct rcu_head *head, rcu_callback_t func);
void rcu_barrier(void);
#define synchronize_rcu_bh() synchronize_rcu()
#define synchronize_sched() synchronize_rcu()
#define synchronize_rcu_mult(...) synchronize_rcu()
#define call_rcu_sched(head, func) call_rcu(head, func)
#define call_rcu_bh(head, func) call_rcu(head, func)
#define rcu_barrier_bh() rcu_barrier()
#define rcu_barrier_sched() rcu_barrier()
#define cond_resched_rcu() do { rcu_read_unlock(); cond_resched(); rcu_read_lock(); } while (0)

static inline void init_rcu_head(struct rcu_head *head) { (void)head; }
static inline void destroy_rcu_head(struct rcu_head *head) { (void)head; }
static inline void init_rcu_head_on_stack(struct rcu_head *head) { (void)head; }
static inline void destroy_rcu_head_on_stack(struct rcu_head *head) { (void)head; }

#define RCU_LOCKDEP_WARN(c, s) do { } while (0)
#define rcu_lockdep_assert(c, s) do { } while (0)
#define rcu_sleep_check() do { } while (0)

/* Publish and subscribe of RCU-protected pointers. */
#define rcu_access_pointer(p) READ_ONCE(p)
#define rcu_dereference_raw(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_check(p, c) rcu_dereference_raw(p)
#define rcu_dereference_bh_check(p, c) rcu_dereference_raw(p)
#define rcu_dereference_sched_check(p, c) rcu_dereference_raw(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_dereference(p) rcu_dereference_check(p, 0)
#define rcu_dereference_bh(p) rcu_dereference_check(p, 0)
#define rcu_dereference_sched(p) rcu_dereference_check(p, 0)
#define rcu_dereference_raw_check(p) rcu_dereference_raw(p)
#define rcu_pointer_handoff(p) (p)
#define rcu_assign_pointer(p, v) \
	__atomic_store_n(&(p), (std::remove_reference_t<decltype(p)>)(v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) do { WRITE_ONCE(p, v); } while (0)
#define RCU_INITIALIZER(v) (v)
#define rcu_swap_protected(rcu_ptr, ptr, c)                                     \
	do {                                                                    \
		std::remove_reference_t<decltype(rcu_ptr)> __tmp = (rcu_ptr);   \
		rcu_assign_pointer(rcu_ptr, (ptr));                             \
		(ptr) = __tmp;                                                  \
	} while (0)

/*
 * kfree_rcu(ptr, field): frees ptr after a grace period through the
 * rcu_head at `field`. As in the kernel the callback slot carries the
 * field's offset, which the callback runner recognises.
 */
#define __is_kfree_rcu_offset(offset) ((offset) < 4096)
void __kfree_rcu_offset(struct rcu_head *head, unsigned long offset);
#define kfree_rcu(ptr, rhf)                                                             \
	do {                                                                            \
		auto ___p = (ptr);                                                      \
		if (___p)                                                               \
			__kfree_rcu_offset(&___p->rhf, offsetof(std::remove_pointer_t<decltype(___p)>, rhf)); \
	} while (0)
