/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The die chain: an atomic notifier chain called by the oops path before the
 * registers and the call trace are printed; data is a struct die_args.
 */
#include <linux/notifier.h>
#include <asm/kdebug.h>

struct pt_regs;

struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
