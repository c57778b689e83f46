/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The vendor hooks of the rwsem slow paths: a reader or writer is about to
 * wait for the semaphore, and has finished waiting (it holds it).
 */
#undef TRACE_SYSTEM
#define TRACE_SYSTEM rwsem

#if !defined(_TRACE_RWSEM_H) || defined(TRACE_HEADER_MULTI_READ)
#define _TRACE_RWSEM_H

#include <linux/tracepoint.h>

struct rw_semaphore;

DECLARE_TRACE(android_vh_rwsem_read_wait_start,
	TP_PROTO(struct rw_semaphore *sem),
	TP_ARGS(sem));
DECLARE_TRACE(android_vh_rwsem_read_wait_finish,
	TP_PROTO(struct rw_semaphore *sem),
	TP_ARGS(sem));
DECLARE_TRACE(android_vh_rwsem_write_wait_start,
	TP_PROTO(struct rw_semaphore *sem),
	TP_ARGS(sem));
DECLARE_TRACE(android_vh_rwsem_write_wait_finish,
	TP_PROTO(struct rw_semaphore *sem),
	TP_ARGS(sem));

#endif /* _TRACE_RWSEM_H */

#include <trace/define_trace.h>
