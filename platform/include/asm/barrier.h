/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Memory barriers of arm64.
 *
 * The device barriers (mb, rmb, wmb, dma_rmb, dma_wmb, dsb, dmb, isb) order
 * CPU accesses against devices: they are host fences and, while register
 * windows exist (sim/phys.h), entries of the register access log, so a test
 * sees a barrier between the writes it separates. The smp_* barriers order
 * CPUs only: host fences, not logged.
 */
#include <linux/compiler.h>
#include <atomic>

/* Issues a full host fence and logs the barrier kind when register windows exist. */
void __sim_io_barrier(const char *kind);

#define isb() __sim_io_barrier("isb")
#define dmb(opt) __sim_io_barrier("dmb(" #opt ")")
#define dsb(opt) __sim_io_barrier("dsb(" #opt ")")
#define csdb() barrier()

#define mb() __sim_io_barrier("mb")
#define rmb() __sim_io_barrier("rmb")
#define wmb() __sim_io_barrier("wmb")
#define dma_rmb() __sim_io_barrier("dma_rmb")
#define dma_wmb() __sim_io_barrier("dma_wmb")

#define __smp_mb() std::atomic_thread_fence(std::memory_order_seq_cst)
#define __smp_rmb() std::atomic_thread_fence(std::memory_order_acquire)
#define __smp_wmb() std::atomic_thread_fence(std::memory_order_release)
#define smp_mb() __smp_mb()
#define smp_rmb() __smp_rmb()
#define smp_wmb() __smp_wmb()
#define smp_read_barrier_depends() do { } while (0)
#define read_barrier_depends() do { } while (0)

#define smp_mb__before_atomic() smp_mb()
#define smp_mb__after_atomic() smp_mb()
#define smp_acquire__after_ctrl_dep() smp_rmb()

#define smp_store_mb(var, value) do { WRITE_ONCE(var, value); smp_mb(); } while (0)

/* One acquire load / release store of a scalar, like the kernel's LDAR/STLR forms. */
#define smp_load_acquire(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define smp_store_release(p, v) \
	__atomic_store_n((p), (std::remove_reference_t<decltype(*(p))>)(v), __ATOMIC_RELEASE)
