// SPDX-License-Identifier: GPL-2.0
/*
 * SIGKILL delivery (kernel/signal.c's do_send_sig_info for the one signal
 * the system sends): the target's process is marked killed and woken from
 * a killable sleep. Scripted tasks and host threads are not ended: tests
 * see the kill through fatal_signal_pending() and sim::task_killed().
 */
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>

int fatal_signal_pending(struct task_struct *p)
{
	return p && READ_ONCE(p->signal->group_sigkill);
}
EXPORT_SYMBOL(fatal_signal_pending);

int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type)
{
	if (!p)
		return -ESRCH;
	if (sig != SIGKILL)
		return -EINVAL;
	WRITE_ONCE(p->signal->group_sigkill, true);
	wake_up_state(p, TASK_WAKEKILL | TASK_INTERRUPTIBLE);
	return 0;
}
EXPORT_SYMBOL(do_send_sig_info);

namespace sim {
bool task_killed(struct task_struct *p)
{
	return fatal_signal_pending(p);
}
} // namespace sim
