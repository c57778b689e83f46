// SPDX-License-Identifier: GPL-2.0
/*
 * The access check of /proc/<pid> files (kernel/ptrace.c). The stand-in's
 * tasks carry no credentials of their own and all run as root, so the
 * check reduces to: the caller's own thread group, or a caller with
 * root's ids (fs ids for the FSCREDS form, real ids otherwise).
 */
#include <linux/cred.h>
#include <linux/export.h>
#include <linux/ptrace.h>
#include <linux/sched.h>

bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	if (task->tgid == current->tgid)
		return true;
	kuid_t uid = (mode & PTRACE_MODE_FSCREDS) ? current_fsuid() : current_uid();
	return uid_eq(uid, GLOBAL_ROOT_UID);
}
EXPORT_SYMBOL(ptrace_may_access);
