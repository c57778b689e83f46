/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Call traces of arm64: "Call trace:" and one " %pS" line per frame. */
#include <linux/compiler.h>

struct pt_regs;
struct task_struct;

void dump_backtrace(struct pt_regs *regs, struct task_struct *tsk);
/* dump_backtrace with lvl (a level or a comment class) in front of every line. */
void dump_backtrace_lvl(struct pt_regs *regs, struct task_struct *tsk, const char *lvl);
void show_stack(struct task_struct *tsk, unsigned long *sp);
