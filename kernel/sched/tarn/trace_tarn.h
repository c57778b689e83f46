/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Events of the "tarn" trace system: the extension's decisions (placement,
 * migration veto, governor requests, tuning modes, fluid RT, newidle pulls).
 * Included through trace.h, which holds the helpers the assignments use.
 */
#undef TRACE_SYSTEM
/* This stands outside the include guard because define_trace.h reads the header several times and
   each pass needs the system name. The name is also the events' directory in tracefs. */
#define TRACE_SYSTEM tarn

#if !defined(_TRACE_TARN_H) || defined(TRACE_HEADER_MULTI_READ)
#define _TRACE_TARN_H

#include <linux/tracepoint.h>

/* A task(p) field expands to two values, comm and pid, so these four fields need five conversions
   in the format. The state text keeps at most 29 characters and its NUL. */
TARN_EVENT(tarn_select_task_rq,
	TARN_FIELDS(task(p), scalar(int, target_cpu), scalar(int, wakeup), string(state, 30)),
	"comm=%s pid=%d target_cpu=%d wakeup=%d state=%s"
);

/* The candidate sets are plain scalars here, so the caller passes mask words and not cpumask
   pointers. A value of 0x30 stands for CPUs 4 and 5. */
TARN_EVENT(tarn_find_best_idle,
	TARN_FIELDS(task(p), scalar(int, task_util), scalar(unsigned int, idle_candidates),
		    scalar(unsigned int, active_candidates), scalar(int, bind), scalar(int, best_cpu)),
	"comm=%s pid=%d tsk_util=%d idle=%#x active=%#x bind=%d best_cpu=%d"
);

/* The semicolon follows the macro because its definition ends with the bare TRACE_EVENT. A reason
   longer than 63 characters is cut. */
TARN_MIGRATE_VERDICT_EVENT(tarn_can_migrate_task);

/* Filters use the record's field names, min and max, not the printed labels min_cap and max_cap. */
TARN_EVENT(esg_update_limit,
	TARN_FIELDS(scalar(int, cpu), scalar(int, min), scalar(int, max)),
	"cpu=%d min_cap=%d, max_cap=%d"
);

/* All four values are recorded as the caller passes them; nothing is read back from the governor
   or the run queue. */
TARN_EVENT(esg_req_freq,
	TARN_FIELDS(scalar(int, cpu), scalar(int, util), scalar(int, freq), scalar(int, rapid_scale)),
	"cpu=%d util=%d freq=%d rapid_scale=%d"
);

/* Both CPUs come from the caller, unlike the verdict event, which reads the source from the task.
   The record therefore does not depend on whether the task has already moved. The load field is
   printed as ontime_load_avg. */
TARN_EVENT(ontime_migration,
	TARN_FIELDS(task(p), scalar(unsigned long, load), scalar(int, src_cpu), scalar(int, dst_cpu)),
	"comm=%s pid=%d ontime_load_avg=%lu src_cpu=%d dst_cpu=%d"
);

TARN_EVENT(tarntune_mode,
	TARN_FIELDS(scalar(int, next_mode), scalar(int, next_level)),
	"mode=%d level=%d"
);

/* A null name is recorded as an empty string, and one longer than 63 characters is cut. */
TARN_EVENT(tarn_global_boost,
	TARN_FIELDS(string(name, 64), scalar(int, boost)),
	"name=%s global_boost=%d"
);

/* The bool is printed with %d and reads 0 or 1. The utilisation and capacity beside it let a
   reader compare the verdict with its inputs. */
TARN_EVENT(tarn_lbt_overutilized,
	TARN_FIELDS(scalar(int, cpu), scalar(int, level), scalar(unsigned long, util), scalar(unsigned long, capacity),
		    scalar(bool, overutilized)),
	"cpu=%d level=%d util=%lu capacity=%lu overutilized=%d"
);

TARN_EVENT(tarn_lb_sibling_overutilized,
	TARN_FIELDS(scalar(int, dst_cpu), scalar(int, level), scalar(unsigned long, ou)),
	"dst_cpu=%d level=%d ou=%lu"
);

TARN_EVENT(frt_find_heavy_task,
	TARN_FIELDS(scalar(int, cpu), task(p), scalar(s64, util)),
	"cp%d comm=%s pid=%d util=%lld"
);

/* The utilisation is signed 64-bit, which %lld matches, so a negative value would be printed as
   such. */
TARN_EVENT(frt_find_heavy_cpu,
	TARN_FIELDS(scalar(int, cpu), scalar(s64, util)),
	"cpu%d util=%lld"
);

TARN_EVENT(cont_found_victim,
	TARN_FIELDS(scalar(int, victim_found), scalar(u64, victim_found_time)),
	"victim_found=%d time=%lu"
);

TARN_EVENT(cont_set_period_start,
	TARN_FIELDS(scalar(int, cpu), scalar(u64, last_updated), scalar(u64, period_start), scalar(u32, hist_idx),
		    scalar(u64, prev0), scalar(u64, prev1)),
	"cpu=%d last_updated=%lu, period_start=%lu, hidx=%u prev0=%lu prev1=%lu"
);

/*
 * prevcpu is the task's CPU when fluid RT is asked; cpus_ptr its allowed
 * CPUs. candi and mask may be NULL (0) before the search has built them.
 */
TRACE_EVENT(frt_select_task_rq,
	TP_PROTO(struct task_struct *p, int bestcpu, const struct cpumask *candi, const struct cpumask *mask,
		 const char *selectby),
	TP_ARGS(p, bestcpu, candi, mask, selectby),
	TP_STRUCT__entry(
		__array(char, selectby, 16)
		__array(char, targettsk, 16)
		__field(pid_t, pid)
		__field(int, prio)
		__field(int, bestcpu)
		__field(int, prevcpu)
		__field(unsigned int, cpus_ptr)
		__field(unsigned int, candi)
		__field(unsigned int, mask)
	),
	TP_fast_assign(
		tarn_trace_str(__entry->selectby, selectby, sizeof(__entry->selectby));
		tarn_trace_str(__entry->targettsk, p->comm, sizeof(__entry->targettsk));
		__entry->pid = p->pid;
		__entry->prio = p->prio;
		__entry->bestcpu = bestcpu;
		__entry->prevcpu = task_cpu(p);
		__entry->cpus_ptr = tarn_trace_mask(p->cpus_ptr);
		__entry->candi = tarn_trace_mask(candi);
		__entry->mask = tarn_trace_mask(mask);
	),
	TP_printk("frt: comm=%s pid=%d prio=%d cpus_ptr=%#x candi=%#x mask=%#x cpu%d->cpu%d by %s",
		  __entry->targettsk, __entry->pid, __entry->prio, __entry->cpus_ptr, __entry->candi,
		  __entry->mask, __entry->prevcpu, __entry->bestcpu, __entry->selectby)
);

/* The run-queue counters, average idle and overload come from cpu's run queue. */
TRACE_EVENT(lb_newidle_balance,
	TP_PROTO(int cpu, int busy_cpu, int pulled, bool short_idle),
	TP_ARGS(cpu, busy_cpu, pulled, short_idle),
	TP_STRUCT__entry(
		__field(int, cpu)
		__field(int, busy_cpu)
		__field(int, pulled)
		__field(unsigned int, nr_running)
		__field(unsigned int, rt_nr_running)
		__field(int, nr_iowait)
		__field(u64, avg_idle)
		__field(bool, short_idle)
		__field(int, overload)
	),
	TP_fast_assign(
		__entry->cpu = cpu;
		__entry->busy_cpu = busy_cpu;
		__entry->pulled = pulled;
		__entry->nr_running = cpu_rq(cpu)->nr_running;
		__entry->rt_nr_running = cpu_rq(cpu)->rt.rt_nr_running;
		__entry->nr_iowait = atomic_read(&cpu_rq(cpu)->nr_iowait);
		__entry->avg_idle = cpu_rq(cpu)->avg_idle;
		__entry->short_idle = short_idle;
		__entry->overload = cpu_rq(cpu)->rd ? READ_ONCE(cpu_rq(cpu)->rd->overload) : 0;
	),
	TP_printk("cpu=%1d, busy_cpu=%2d, pulled=%1d, nr_running=%2u, rt_nr_running=%2u, nr_iowait=%1d, avg_idle=%7llu, short_idle=%1d, overload=%1d",
		  __entry->cpu, __entry->busy_cpu, __entry->pulled, __entry->nr_running,
		  __entry->rt_nr_running, __entry->nr_iowait, __entry->avg_idle, __entry->short_idle,
		  __entry->overload)
);

#endif /* _TRACE_TARN_H */

/* define_trace.h joins this path and the file name below, adds ".h", and includes the result once
   for each pass that generates event code. The path is resolved through the compiler's include
   directories. */
#define TRACE_INCLUDE_PATH kernel/sched/tarn
/* Must name this very header without its suffix. It has to be set because the file name differs
   from TRACE_SYSTEM, which define_trace.h would otherwise use. */
#define TRACE_INCLUDE_FILE trace_tarn
#include <trace/define_trace.h>
