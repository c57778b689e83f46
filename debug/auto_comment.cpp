// SPDX-License-Identifier: GPL-2.0
/*
 * The auto comment: the formatted text of class-tagged printk records is
 * copied into per-class slots of area 1 of the shared debug node, so the
 * first lines of a crash survive the reset. The capture runs from
 * log_store() under logbuf_lock; the class counters are atomics because
 * dovdbg_comm_log_once/_disable run outside that lock.
 */
#include "dovdbg.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/atomic.h>
#include <linux/bug.h>
#include <linux/sched.h>
#include <linux/bitops.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>

namespace {

struct comment_class {
	bool fault;
	u32 limit; /* 0: none; a class accepts limit + 1 records */
};

constexpr comment_class comment_classes[dovac::CLASS_NR] = {
	{false, 0}, {true, 8},  {false, 0}, {true, 0}, {true, 0},
	{false, 7}, {false, 8}, {true, 0},  {true, 8}, {false, 0},
};

struct class_counters {
	atomic_t first_use;
	atomic_t disable;
	atomic_t accepted;
};

class_counters counters[dovac::CLASS_NR];

/* Set by dovdbg_comm_init_buf; the area is written under logbuf_lock. */
struct dovdbg_comm_area *auto_comment_buf;

void clear_counters(void)
{
	for (class_counters &c : counters) {
		atomic_set(&c.first_use, 0);
		atomic_set(&c.disable, 0);
		atomic_set(&c.accepted, 0);
	}
}

/* First capture of a class: mask bit, fault list, capture order. */
void note_first_capture(struct dovdbg_comm_area *a, int type)
{
	a->mask |= 1u << type;
	if (comment_classes[type].fault && a->fault_nr < 16) {
		a->fault_list |= (u64)type << (4 * a->fault_nr);
		a->fault_nr++;
	}
	if (a->order_nr < dovac::CLASS_NR)
		a->order_list[a->order_nr++] = type;
}

} // namespace

void dovdbg_comm_log_once(int type)
{
	BUG_ON((unsigned)type >= dovac::CLASS_NR);
	if (atomic_inc_return(&counters[type].first_use) > 1)
		atomic_inc(&counters[type].disable);
}

void dovdbg_comm_log_disable(int type)
{
	BUG_ON((unsigned)type >= dovac::CLASS_NR);
	atomic_inc(&counters[type].disable);
}

/* The auto-comment hook: a record is captured whole or not at all. */
void dovdbg_comm_print_log(int type, const char *buf, size_t size)
{
	struct dovdbg_comm_area *a = auto_comment_buf;

	BUG_ON((unsigned)type >= dovac::CLASS_NR);
	if (!a || atomic_read(&counters[type].disable))
		return;
	struct dovdbg_comm_slot *slot = &a->slot[type];
	if (slot->used > dovac::SLOT_TEXT || size > dovac::SLOT_TEXT - slot->used)
		return;
	u32 limit = comment_classes[type].limit;
	if (limit && (u32)atomic_read(&counters[type].accepted) > limit)
		return;
	if (!(a->mask & (1u << type)))
		note_first_capture(a, type);
	atomic_inc(&counters[type].accepted);
	memcpy(slot->text + slot->used, buf, size);
	slot->used += size;
}

/* The summary of the last crash (buffer 1) and the area of this boot (area 1). */
char *auto_summary_buf;
unsigned long auto_summary_size;

void dovdbg_comm_init_buf(void)
{
	unsigned long base = dovdbg_base_built_get_buf_base(1);
	unsigned long size = dovdbg_base_built_get_buf_size(1);

	auto_summary_buf = (char *)dovdbg_region_ncva(base, size);
	auto_summary_size = auto_summary_buf ? size : 0;
	auto_comment_buf = (struct dovdbg_comm_area *)dovdbg_base_built_get_debug_base(1);
	if (auto_comment_buf)
		memset(auto_comment_buf, 0, dovn::AUTO_COMMENT_SIZE);
	register_set_auto_comm_buf(dovdbg_comm_print_log);
	pr_info("%s: done\n", __func__);
}

void dovdbg_comm_auto_comment_init(void)
{
	pr_info("%s: start\n", __func__);
	dovdbg_comm_init_buf();
	if (auto_comment_buf) {
		auto_comment_buf->magic = dovac::START_MAGIC;
		auto_comment_buf->end_magic = dovac::END_MAGIC;
	}
	clear_counters();
	pr_info("%s: done\n", __func__);
}

/* The first call trace of a boot is captured in class "C"; later ones only printed. */
void dump_backtrace_auto_comment(struct pt_regs *regs, struct task_struct *tsk)
{
	dovdbg_comm_log_once(2);
	dump_backtrace_lvl(regs, tsk, KERN_SOH "C");
}

void show_regs_auto_comment(struct pt_regs *regs, bool comm)
{
	__show_regs(regs);
	if (comm)
		dump_backtrace_auto_comment(regs, NULL);
	else
		dump_backtrace(regs, NULL);
}

void show_stack_auto_comment(struct task_struct *tsk)
{
	dump_backtrace_auto_comment(NULL, tsk);
}

static char task_state_char(const struct task_struct *p)
{
	static const char state_to_char[] = "RSDTtXZPI";
	unsigned int state = ((unsigned int)READ_ONCE(p->state) | (unsigned int)p->exit_state) & 0x7f;
	unsigned int idx = fls(state);

	return idx < sizeof(state_to_char) - 1 ? state_to_char[idx] : '?';
}

/* sched_show_task with its first line in class "B" and the trace through the class-"C" printer. */
void sched_show_task_auto_comment(struct task_struct *p)
{
	if (!p)
		return;
	printk(KERN_SOH "B" "%-15.15s %c", p->comm, task_state_char(p));
	if (READ_ONCE(p->state) == TASK_RUNNING)
		pr_cont(" running task    ");
	const struct task_struct *parent = READ_ONCE(p->real_parent);
	pr_cont("%5lu %5d %6d 0x%08lx\n", 0UL, task_pid_nr(p), parent ? task_pid_nr(parent) : 0,
		(unsigned long)p->flags);
	show_stack_auto_comment(p);
}
