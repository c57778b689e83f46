/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
#include <linux/compiler.h>
#include <asm/ptrace.h>

struct task_struct;

#define PTRACE_MODE_READ 0x01
#define PTRACE_MODE_ATTACH 0x02
#define PTRACE_MODE_NOAUDIT 0x04
#define PTRACE_MODE_FSCREDS 0x08
#define PTRACE_MODE_REALCREDS 0x10
#define PTRACE_MODE_READ_FSCREDS (PTRACE_MODE_READ | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_READ_REALCREDS (PTRACE_MODE_READ | PTRACE_MODE_REALCREDS)
#define PTRACE_MODE_ATTACH_FSCREDS (PTRACE_MODE_ATTACH | PTRACE_MODE_FSCREDS)
#define PTRACE_MODE_ATTACH_REALCREDS (PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS)

/*
 * May the caller inspect (READ) or attach to (ATTACH) task? Its own
 * process, root, or a caller whose uid (fs uid with FSCREDS) is the task's,
 * when the task's mm is dumpable. Kernel threads only to root.
 */
bool ptrace_may_access(struct task_struct *task, unsigned int mode);
