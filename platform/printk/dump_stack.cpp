// SPDX-License-Identifier: GPL-2.0
/*
 * dump_stack: the "CPU: PID: Comm:" header and a call trace. The host's own
 * frames are not walked; the trace is synthetic: the dumping functions and
 * the frame the report is about.
 */
#include "printk_internal.h"
#include <asm/stacktrace.h>
#include <linux/stacktrace.h>
#include <asm/ptrace.h>
#include <linux/sched.h>
#include <linux/export.h>
#include <sim/stack.h>
#include <map>
#include <vector>

namespace {

char dump_stack_arch_desc_str[128];
constexpr const char uts_release[] = "5.4.0-quarna8";
constexpr const char uts_version[] = "#1 SMP PREEMPT";

/* The frame below the dumping functions, per thread while a dump runs. */
thread_local const void *dump_caller;
/* The trace was asked for by dump_stack(), whose frames come first. */
thread_local bool via_dump_stack;

/* Synthetic frames per task (NULL: the default for every task). */
DEFINE_RAW_SPINLOCK(frames_lock);
std::map<struct task_struct *, std::vector<sim::stack_frame>> frames_of; /* under frames_lock */

bool task_frames(struct task_struct *tsk, std::vector<sim::stack_frame> *out)
{
	unsigned long flags;
	bool found = false;

	raw_spin_lock_irqsave(&frames_lock, flags);
	auto it = frames_of.find(tsk);
	if (it == frames_of.end())
		it = frames_of.find(nullptr);
	if (it != frames_of.end()) {
		*out = it->second;
		found = true;
	}
	raw_spin_unlock_irqrestore(&frames_lock, flags);
	return found;
}

} // namespace

namespace sim {

void set_task_frames(struct task_struct *tsk, std::vector<stack_frame> frames)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&frames_lock, flags);
	if (frames.empty())
		frames_of.erase(tsk);
	else
		frames_of[tsk] = std::move(frames);
	raw_spin_unlock_irqrestore(&frames_lock, flags);
}

} // namespace sim

/* "Hardware name:" of every dump, set once at boot from the device tree's model. */
void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

void dump_stack_print_info(const char *log_lvl)
{
	printk("%sCPU: %d PID: %d Comm: %.20s %s %s %.*s\n", log_lvl, report_cpu(), report_pid(),
	       report_comm(), print_tainted(), uts_release, (int)strcspn(uts_version, " "),
	       uts_version);
	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

/*
 * dump_backtrace at a log level or comment class. Nothing for user-mode
 * registers. A task with synthetic frames (sim::set_task_frames) shows them;
 * with registers, frames are skipped up to the one whose frame pointer is the
 * saved X29, for which the saved PC is printed, as the arm64 unwinder does.
 * Without frames the trace is the dumping functions and the report's frame.
 */
void dump_backtrace_lvl(struct pt_regs *regs, struct task_struct *tsk, const char *lvl)
{
	std::vector<sim::stack_frame> frames;

	if (regs && user_mode(regs))
		return;
	if (!tsk)
		tsk = current;
	if (!task_frames(tsk, &frames)) {
		printk("%sCall trace:\n", lvl);
		printk("%s %pS\n", lvl, (void *)&dump_backtrace);
		if (via_dump_stack) {
			printk("%s %pS\n", lvl, (void *)&show_stack);
			printk("%s %pS\n", lvl, (void *)&dump_stack);
		}
		/* A return address: %pB names the calling function even after a noreturn call. */
		if (dump_caller)
			printk("%s %pB\n", lvl, dump_caller);
		return;
	}
	bool skip = regs != NULL;
	printk("%sCall trace:\n", lvl);
	for (const sim::stack_frame &f : frames) {
		if (skip) {
			if (f.fp != regs->regs[29])
				continue;
			skip = false;
			printk("%s %pS\n", lvl, (void *)regs->pc);
			continue;
		}
		printk("%s %pS\n", lvl, (void *)f.pc);
	}
}

void dump_backtrace(struct pt_regs *regs, struct task_struct *tsk)
{
	dump_backtrace_lvl(regs, tsk, KERN_DEFAULT);
}

/* The oops registers as arm64 prints them: pc, lr, sp, then x29 down to x0, two a line. */
void __show_regs(struct pt_regs *regs)
{
	show_regs_print_info(KERN_DEFAULT);
	printk("pstate: %08llx\n", (unsigned long long)regs->pstate);
	printk("pc : %pS\n", (void *)regs->pc);
	printk("lr : %pS\n", (void *)regs->regs[30]);
	printk("sp : %016llx\n", (unsigned long long)regs->sp);
	for (int i = 29; i >= 0; i--) {
		printk("x%-2d: %016llx ", i, (unsigned long long)regs->regs[i]);
		if (i % 2 == 0)
			pr_cont("\n");
	}
	pr_cont("\n");
}

void show_regs(struct pt_regs *regs)
{
	__show_regs(regs);
	dump_backtrace(regs, NULL);
}

void show_stack(struct task_struct *tsk, unsigned long *sp)
{
	dump_backtrace(NULL, tsk);
	barrier();
}

dump_site::dump_site(const void *caller) : saved(dump_caller)
{
	dump_caller = caller;
}

dump_site::~dump_site()
{
	dump_caller = saved;
}

void dump_stack_from(const void *caller)
{
	dump_site site(caller);
	bool saved = via_dump_stack;

	dump_stack_print_info(KERN_DEFAULT);
	via_dump_stack = true;
	show_stack(NULL, NULL);
	via_dump_stack = saved;
}

noinline void dump_stack(void)
{
	dump_stack_from(__builtin_return_address(0));
}
EXPORT_SYMBOL(dump_stack);

/* Saved stacks from the same synthetic frames the dumps print. */
namespace {

unsigned int save_frames(struct task_struct *tsk, struct pt_regs *regs, const void *caller,
			 unsigned long *store, unsigned int size, unsigned int skipnr)
{
	std::vector<sim::stack_frame> frames;
	unsigned int nr = 0;
	auto put = [&](unsigned long pc) {
		if (skipnr) {
			skipnr--;
			return;
		}
		if (nr < size)
			store[nr++] = pc;
	};

	if (!task_frames(tsk, &frames)) {
		if (regs)
			put((unsigned long)regs->pc);
		else if (caller)
			put((unsigned long)caller);
		return nr;
	}
	bool skip = regs != NULL;
	for (const sim::stack_frame &f : frames) {
		if (skip) {
			if (f.fp != regs->regs[29])
				continue;
			skip = false;
			put((unsigned long)regs->pc);
			continue;
		}
		put(f.pc);
	}
	return nr;
}

} // namespace

noinline unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr)
{
	return save_frames(current, NULL, __builtin_return_address(0), store, size, skipnr);
}
EXPORT_SYMBOL(stack_trace_save);

unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr)
{
	return save_frames(task ? task : current, NULL, NULL, store, size, skipnr);
}
EXPORT_SYMBOL(stack_trace_save_tsk);

unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr)
{
	return save_frames(current, regs, NULL, store, size, skipnr);
}
EXPORT_SYMBOL(stack_trace_save_regs);

noinline void save_stack_trace(struct stack_trace *trace)
{
	trace->nr_entries = save_frames(current, NULL, __builtin_return_address(0), trace->entries,
					trace->max_entries, trace->skip);
}
EXPORT_SYMBOL(save_stack_trace);

void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace)
{
	trace->nr_entries = save_frames(tsk ? tsk : current, NULL, NULL, trace->entries,
					trace->max_entries, trace->skip);
}
EXPORT_SYMBOL(save_stack_trace_tsk);
