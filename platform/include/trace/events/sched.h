/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The scheduler's bare tracepoints (no events of their own): the PELT
 * updates of run queues and entities and the root domain's overutilised
 * state. They fire with the run-queue lock held; probes receive the
 * scheduler's objects and read what they need from them.
 */
#undef TRACE_SYSTEM
#define TRACE_SYSTEM sched

#if !defined(_TRACE_SCHED_H) || defined(TRACE_HEADER_MULTI_READ)
#define _TRACE_SCHED_H

#include <linux/tracepoint.h>

struct cfs_rq;
struct rq;
struct sched_entity;
struct root_domain;

/* A CFS run queue's averages changed (each CFS queue, task-group queues included). */
DECLARE_TRACE(pelt_cfs_tp,
	TP_PROTO(struct cfs_rq *cfs_rq),
	TP_ARGS(cfs_rq));

/* The RT, deadline and IRQ averages of a run queue changed. */
DECLARE_TRACE(pelt_rt_tp,
	TP_PROTO(struct rq *rq),
	TP_ARGS(rq));

DECLARE_TRACE(pelt_dl_tp,
	TP_PROTO(struct rq *rq),
	TP_ARGS(rq));

DECLARE_TRACE(pelt_irq_tp,
	TP_PROTO(struct rq *rq),
	TP_ARGS(rq));

/* A scheduling entity's averages changed (task or group entity). */
DECLARE_TRACE(pelt_se_tp,
	TP_PROTO(struct sched_entity *se),
	TP_ARGS(se));

/* The root domain's overutilised state was set. */
DECLARE_TRACE(sched_overutilized_tp,
	TP_PROTO(struct root_domain *rd, bool overutilized),
	TP_ARGS(rd, overutilized));

#endif /* _TRACE_SCHED_H */

#include <trace/define_trace.h>
