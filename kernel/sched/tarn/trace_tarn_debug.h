/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Events of the "tarn_debug" trace system: the intermediate values behind
 * each decision, and the platform's PELT and overutilisation data as the
 * extension's probes re-emit them. Included through trace.h, which holds the
 * helpers the assignments use.
 */
#undef TRACE_SYSTEM
/* trace.h includes trace_tarn.h just before this header, which leaves TRACE_SYSTEM set to tarn. It
   is replaced here so that the events below are registered under their own system and can be
   enabled separately. */
#define TRACE_SYSTEM tarn_debug

#if !defined(_TRACE_TARN_DEBUG_H) || defined(TRACE_HEADER_MULTI_READ)
#define _TRACE_TARN_DEBUG_H

#include <linux/tracepoint.h>

TARN_EVENT(tarn_monitor_sysbusy,
	TARN_FIELDS(scalar(int, cpu), scalar(unsigned long, cpu_util)),
	"cpu=%d cpu_util=%ld"
);

TARN_EVENT(tarn_heavy_tasks_tracking,
	TARN_FIELDS(scalar(int, tsk_cnt), scalar(unsigned long, util_sum)),
	"heavy_tsk_cnt=%d heavy_util_sum=%ld"
);

/* The CPU is an argument of its own and is not read from the task, so it can differ from the
   task's CPU. */
TARN_EVENT(tarn_test,
	TARN_FIELDS(task(p), scalar(int, cpu), scalar(int, state), string(event, 64)),
	"comm=%s pid=%d cpu=%d state=%d event=%s"
);

/* The two capacities are recorded side by side without their difference, which a reader has to
   work out from the output. */
TARN_EVENT(tarn_cap_difference,
	TARN_FIELDS(task(p), scalar(int, cpu), scalar(int, cur_cap), scalar(int, next_cap)),
	"comm=%s pid=%d cpu=%d cur_cap=%d next_cap=%d"
);

/* src_cpu is the task's CPU, task_util its estimated utilisation, cpus_ptr its allowed CPUs. */
TRACE_EVENT(tarn_select_fit_cpus,
	TP_PROTO(struct task_struct *p, int wake, const struct cpumask *fit_cpus, const struct cpumask *cpus_allowed, const struct cpumask *ontime_fit_cpus, const struct cpumask *overcap_cpus, const struct cpumask *busy_cpus),
	TP_ARGS(p, wake, fit_cpus, cpus_allowed, ontime_fit_cpus, overcap_cpus, busy_cpus),
	TP_STRUCT__entry(
		TARN_TASK_FIELDS
		__field(int, src_cpu)
		__field(unsigned long, task_util)
		__field(int, wake)
		__field(unsigned int, fit_cpus)
		__field(unsigned int, cpus_ptr)
		__field(unsigned int, cpus_allowed)
		__field(unsigned int, ontime_fit_cpus)
		__field(unsigned int, overcap_cpus)
		__field(unsigned int, busy_cpus)
	),
	TP_fast_assign(
		TARN_TASK_ASSIGN(p);
		__entry->src_cpu = task_cpu(p);
		__entry->task_util = ml_task_util_est(p);
		__entry->wake = wake;
		__entry->fit_cpus = tarn_trace_mask(fit_cpus);
		__entry->cpus_ptr = tarn_trace_mask(p->cpus_ptr);
		__entry->cpus_allowed = tarn_trace_mask(cpus_allowed);
		__entry->ontime_fit_cpus = tarn_trace_mask(ontime_fit_cpus);
		__entry->overcap_cpus = tarn_trace_mask(overcap_cpus);
		__entry->busy_cpus = tarn_trace_mask(busy_cpus);
	),
	TP_printk("comm=%s pid=%d src_cpu=%d task_util=%lu wake=%d fit_cpus=%#x cpus_ptr=%#x cpus_allowed=%#x ontime_fit_cpus=%#x overcap_cpus=%#x busy_cpus=%#x",
		  __entry->comm, __entry->pid, __entry->src_cpu, __entry->task_util, __entry->wake, __entry->fit_cpus, __entry->cpus_ptr, __entry->cpus_allowed, __entry->ontime_fit_cpus, __entry->overcap_cpus, __entry->busy_cpus)
);

/* The masks are passed as pointers and reduced to their first word while the record is filled.
   CPUs 0 to 3 print as 0xf, and a null mask prints as 0. */
TARN_EVENT(tarn_candidates,
	TARN_FIELDS(task(p), scalar(int, sched_policy), cpus(candidates), cpus(idle_candidates)),
	"comm=%s pid=%d sched_policy=%d candidates=%#x idle_candidates=%#x"
);

/* One record describes one CPU, so a snapshot of several CPUs appears as several lines. The
   printed labels are shortened: util_wo appears as u_wo and rt_util as u_rt, while filters need
   the full field names. */
TARN_EVENT(tarn_snapshot_cpu,
	TARN_FIELDS(scalar(unsigned int, cpu), scalar(unsigned int, task_util), scalar(unsigned int, util_wo),
		    scalar(unsigned int, util_with), scalar(unsigned int, rt_util), scalar(unsigned int, util),
		    scalar(unsigned int, nr_running)),
	"cpu%u tsk=%u u_wo=%u u_with=%u u_rt=%u util=%u nr=%u"
);

/* Only the candidates are recorded here; the energy computed for them is in tarn_compute_energy. */
TARN_EVENT(tarn_energy_candidates,
	TARN_FIELDS(task(p), cpus(candidates)),
	"comm=%s pid=%d candidates=%#x"
);

/* The printed labels differ from the field names: grp appears as grp_cpu and thr as nr_thr. A
   filter has to use grp and thr. */
TARN_EVENT(tarn_task_blocked,
	TARN_FIELDS(task(p), scalar(int, grp), scalar(int, thr), scalar(int, nr), scalar(int, idle_cpu)),
	"comm=%s pid=%d grp_cpu=%d nr_thr=%d nr=%d idle_cpu=%d"
);

/* Both CPUs are recorded, but not which of them was chosen in the end. */
TARN_EVENT(tarn_tiny_task_select,
	TARN_FIELDS(task(p), scalar(int, energy_cpu), scalar(int, idle_cpu)),
	"comm=%s pid=%d energy_cpu=%d idle_cpu=%d"
);

/* dst is the candidate CPU, cpu the coregroup whose energy is computed. */
TARN_EVENT(tarn_compute_energy,
	TARN_FIELDS(task(p), scalar(unsigned long, tsk_util), scalar(int, weight), scalar(int, src), scalar(int, dst),
		    scalar(int, cpu), scalar(unsigned int, util), scalar(unsigned int, cap),
		    scalar(unsigned int, power), scalar(unsigned int, st_power), scalar(unsigned int, energy)),
	"comm=%s pid=%d tsk_ut=%lu(w %d) cpu%d->%d cpu%d ut=%u cap=%u pwr=%u st_pwr=%u e=%u"
);

/* Eight fields give nine conversions, since the task supplies two. The inputs are recorded next to
   the resulting eff, so one line is enough to compare candidate CPUs. */
TARN_EVENT(tarn_compute_eff,
	TARN_FIELDS(task(p), scalar(int, cpu), scalar(unsigned long, task_util), scalar(unsigned long, cpu_util_with),
		    scalar(unsigned int, eff_weight), scalar(unsigned long, capacity), scalar(unsigned long, energy),
		    scalar(unsigned int, eff)),
	"comm=%s pid=%d cpu=%d task_util=%lu cpu_util_with=%lu eff_weight=%u capacity=%lu energy=%lu eff=%u"
);

/* Carries the task and the CPU like tarn_compute_eff, so the lines of the two events can be
   matched by pid and cpu. */
TARN_EVENT(tarn_compute_perf,
	TARN_FIELDS(task(p), scalar(int, cpu), scalar(unsigned int, capacity), scalar(int, idle_state)),
	"comm=%s pid=%d cpu=%d capacity=%u idle_state=%d"
);

TARN_EVENT(tarn_sysbusy_boost,
	TARN_FIELDS(scalar(int, boost)),
	"boost=%d"
);

/* The value max is passed in with the result, so util can be read against its scale without
   knowing the CPU's capacity. */
TARN_EVENT(esg_cpu_step_util,
	TARN_FIELDS(scalar(int, cpu), scalar(int, allowed_cap), scalar(int, active_ratio), scalar(int, max),
		    scalar(int, util)),
	"cpu=%d allowed_cap=%d active_ratio=%d, max=%d, util=%d"
);

/* Each org_ value stands directly before its adjusted partner because the format prints them as a
   pair: 200 and 250 for the pelt fields give pelt_ut=200->250. Fields are printed strictly in
   declaration order, so moving one without the format would mislabel the values after it. */
TARN_EVENT(esg_cpu_util,
	TARN_FIELDS(scalar(int, cpu), scalar(int, nr_diff), scalar(int, org_io_util), scalar(int, io_util),
		    scalar(int, org_step_util), scalar(int, step_util), scalar(int, org_pelt_util),
		    scalar(int, pelt_util), scalar(int, pelt_margin), scalar(int, pelt_boost), scalar(int, max),
		    scalar(int, util)),
	"cpu=%d nr_dif=%d, io_ut=%d->%d, step_ut=%d->%d pelt_ut=%d->%d(mg=%d boost=%d) max=%d, ut=%d"
);

/* Records only the CPU; the rest of the line is fixed text to search for. */
TARN_EVENT(esgov_slack_func,
	TARN_FIELDS(scalar(int, cpu)),
	"cpu=%d SLACK EXPIRED"
);

TARN_EVENT(esgov_slack,
	TARN_FIELDS(scalar(int, cpu), scalar(unsigned long, util), scalar(unsigned long, min),
		    scalar(unsigned long, action), scalar(int, ret)),
	"cpu=%d util=%ld min=%ld action=%ld ret=%d"
);

/* A utilisation raised or lowered by a boost ratio. */
DECLARE_EVENT_CLASS(tarn_boosted_util,
	TP_PROTO(int cpu, int ratio, unsigned long util, unsigned long boosted_util),
	TP_ARGS(cpu, ratio, util, boosted_util),
	TP_STRUCT__entry(
		__field(int, cpu)
		__field(int, ratio)
		__field(unsigned long, util)
		__field(unsigned long, boosted_util)
	),
	TP_fast_assign(
		__entry->cpu = cpu;
		__entry->ratio = ratio;
		__entry->util = util;
		__entry->boosted_util = boosted_util;
	),
	TP_printk("cpu=%d ratio=%d util=%lu boosted_util=%lu",
		  __entry->cpu, __entry->ratio, __entry->util, __entry->boosted_util)
);

/* An event of a class shares the class's record, assignment and print code and adds only its own
   name and enable switch. The prototype and arguments must repeat those of the class exactly. */
DEFINE_EVENT(tarn_boosted_util, freqboost_wakeup_boost,
	TP_PROTO(int cpu, int ratio, unsigned long util, unsigned long boosted_util),
	TP_ARGS(cpu, ratio, util, boosted_util));

/* This mask is printed with %x, so CPUs 0 to 3 appear as f, without the 0x prefix that the other
   mask events print. */
TARN_EVENT(frt_available_cpus,
	TARN_FIELDS(scalar(int, cpu), scalar(int, util_sum), scalar(int, busy_thr), cpus(available_mask)),
	"cpu=%d util_sum=%d busy_thr=%d available_mask=%x"
);

/* start is the record's period start, recent its running window's ratio, last the newest closed window's. */
TRACE_EVENT(multi_load_update_cpu_active_ratio,
	TP_PROTO(int cpu, const struct part *pa, const char *event),
	TP_ARGS(cpu, pa, event),
	TP_STRUCT__entry(
		__field(int, cpu)
		__field(u64, start)
		__field(int, recent)
		__field(int, last)
		__array(char, event, 64)
	),
	TP_fast_assign(
		__entry->cpu = cpu;
		__entry->start = pa->period_start;
		__entry->recent = (int)pa->active_ratio_recent;
		__entry->last = (int)part_read_hist(pa, part_read_hist_idx(pa));
		tarn_trace_str(__entry->event, event, sizeof(__entry->event));
	),
	TP_printk("cpu=%d start=%llu recent=%4d last=%4d event=%s",
		  __entry->cpu, __entry->start, __entry->recent, __entry->last, __entry->event)
);

/* Puts two utilisation figures for the same CPU in one record, so they can be compared at the same
   moment. */
TARN_EVENT(multi_load_cpu_active_ratio,
	TARN_FIELDS(scalar(int, cpu), scalar(unsigned long, part_util), scalar(unsigned long, pelt_util)),
	"cpu=%d part_util=%lu pelt_util=%lu"
);

/* Has the same fields and output as tarn_can_migrate_task but belongs to this system, so ontime's
   verdicts can be enabled without the overall ones. */
TARN_MIGRATE_VERDICT_EVENT(ontime_can_migrate_task);

/* The previous mask must come before the next one, since the format joins them with an arrow:
   growing from CPUs 0-3 to 0-5 prints 0xf->0x3f. Both are reduced to a word when the event fires,
   so later changes to the masks do not affect the record. */
TARN_EVENT(jcs_update_stage,
	TARN_FIELDS(string(move, 64), scalar(unsigned int, id), scalar(unsigned int, util_sum),
		    scalar(unsigned int, threshold), cpus(prev_cpus), cpus(next_cpus)),
	"move=%s id=%d util_sum=%u threshold=%u cpus=%#x->%#x"
);

/* Uses the same class as freqboost_wakeup_boost, so a change to the class's fields or format
   alters both events. */
DEFINE_EVENT(tarn_boosted_util, tarntune_freq_boost,
	TP_PROTO(int cpu, int ratio, unsigned long util, unsigned long boosted_util),
	TP_ARGS(cpu, ratio, util, boosted_util));

/* Each threshold is recorded directly before the ratio it belongs to, first the event pair and
   then the active pair. */
TARN_EVENT(cont_crossed_thr,
	TARN_FIELDS(scalar(int, cpu), scalar(u64, event_thr), scalar(u64, event_ratio), scalar(u64, active_thr),
		    scalar(u64, active_ratio)),
	"cpu=%d  event_thr=%lu, event_ratio=%lu active_thr=%lu active_ratio=%lu"
);

/* The differences are arguments like the current and previous counts; the event does not compute
   them. The ten fields and the ten conversions must stay in step. */
TARN_EVENT(cont_distribute_pmu_count,
	TARN_FIELDS(scalar(int, cpu), scalar(u64, elapsed), scalar(u64, period_count), scalar(u64, curr0),
		    scalar(u64, curr1), scalar(u64, prev0), scalar(u64, prev1), scalar(u64, diff0), scalar(u64, diff1),
		    scalar(int, event)),
	"cpu=%d elapsed=%lu, pcnt=%lu, c0=%lu c1=%lu p0=%lu p1=%lu d0=%lu d1=%lu event=%d"
);

/* The values arrive as plain numbers and not as a run queue pointer, so the caller decides what to
   read and when. */
TARN_EVENT(sched_load_cfs_rq,
	TARN_FIELDS(scalar(int, cpu), scalar(unsigned long, load), scalar(unsigned long, rbl_load),
		    scalar(unsigned long, util)),
	"cpu=%d load=%lu rbl_load=%lu util=%lu"
);

/* A run queue's averaged utilisation of one kind (RT, deadline, IRQ). */
DECLARE_EVENT_CLASS(sched_load_rq_util,
	TP_PROTO(int cpu, unsigned long util),
	TP_ARGS(cpu, util),
	TP_STRUCT__entry(
		__field(int, cpu)
		__field(unsigned long, util)
	),
	TP_fast_assign(
		__entry->cpu = cpu;
		__entry->util = util;
	),
	TP_printk("cpu=%d util=%lu",
		  __entry->cpu, __entry->util)
);

/* This event and the next two share one class and differ only in name. The printed text does not
   say which kind of utilisation it is; the event name in the trace line does. */
DEFINE_EVENT(sched_load_rq_util, sched_load_rt_rq,
	TP_PROTO(int cpu, unsigned long util),
	TP_ARGS(cpu, util));

DEFINE_EVENT(sched_load_rq_util, sched_load_dl_rq,
	TP_PROTO(int cpu, unsigned long util),
	TP_ARGS(cpu, util));

DEFINE_EVENT(sched_load_rq_util, sched_load_irq,
	TP_PROTO(int cpu, unsigned long util),
	TP_ARGS(cpu, util));

/* The name and pid are separate arguments instead of a task(p) field, so a caller can emit the
   event without passing a task. The name has the same 16 bytes as the comm of the other events. */
TARN_EVENT(sched_load_se,
	TARN_FIELDS(scalar(int, cpu), string(comm, 16), scalar(pid_t, pid), scalar(unsigned long, load),
		    scalar(unsigned long, rbl_load), scalar(unsigned long, util)),
	"cpu=%d comm=%s pid=%d load=%lu rbl_load=%lu util=%lu"
);

TARN_EVENT(sched_overutilized,
	TARN_FIELDS(scalar(int, overutilized)),
	"overutilized=%d"
);

/* Both CPUs are passed in, so the record shows the move as the caller describes it. The util field
   is printed as util_avg. */
TARN_EVENT(somac,
	TARN_FIELDS(task(p), scalar(unsigned long, util), scalar(int, src_cpu), scalar(int, dst_cpu)),
	"comm=%s pid=%d util_avg=%lu src_cpu=%d dst_cpu=%d"
);

/* The run-queue values are cpu's, read as the busiest-queue search sees them. */
TRACE_EVENT(lb_cpu_util,
	TP_PROTO(int cpu, const char *label),
	TP_ARGS(cpu, label),
	TP_STRUCT__entry(
		__field(int, cpu)
		__field(int, active_balance)
		__field(int, idle)
		__field(int, nr_running)
		__field(int, cfs_nr_running)
		__field(unsigned long, misfit_load)
		__field(unsigned long, cpu_util)
		__field(unsigned long, capacity_orig)
		__array(char, label, 32)
	),
	TP_fast_assign(
		__entry->cpu = cpu;
		__entry->active_balance = cpu_rq(cpu)->active_balance;
		__entry->idle = idle_cpu(cpu);
		__entry->nr_running = (int)cpu_rq(cpu)->nr_running;
		__entry->cfs_nr_running = (int)cpu_rq(cpu)->cfs.h_nr_running;
		__entry->misfit_load = cpu_rq(cpu)->misfit_task_load;
		__entry->cpu_util = ml_cpu_util(cpu);
		__entry->capacity_orig = capacity_orig_of(cpu);
		tarn_trace_str(__entry->label, label, sizeof(__entry->label));
	),
	TP_printk("cpu=%d, active_balance=%1d, idle=%1d, nr_running=%2d, cfs_nr_running=%2d, misfit_load=%4lu, cpu_util=%4lu, capacity=%4lu, reason=%s",
		  __entry->cpu, __entry->active_balance, __entry->idle, __entry->nr_running, __entry->cfs_nr_running, __entry->misfit_load, __entry->cpu_util, __entry->capacity_orig, __entry->label)
);

#endif /* _TRACE_TARN_DEBUG_H */

/* This pair stands after the guard's #endif, so it is set on every read of the header, including
   those that skip the event definitions. In trace.cpp, where CREATE_TRACE_POINTS is defined,
   define_trace.h uses it to find this header again. */
#define TRACE_INCLUDE_PATH kernel/sched/tarn
/* Names this header without ".h". It differs from TRACE_SYSTEM, so the default file name would not
   lead here. */
#define TRACE_INCLUDE_FILE trace_tarn_debug
#include <trace/define_trace.h>
