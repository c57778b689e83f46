/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * arm64 exception registers. The stand-in never takes an exception: the
 * fault entries and their test triggers fill a pt_regs themselves.
 */
#include <linux/types.h>

#define PSR_MODE_EL0t 0x00000000
#define PSR_MODE_EL1t 0x00000004
#define PSR_MODE_EL1h 0x00000005
#define PSR_MODE_MASK 0x0000000f

struct user_pt_regs {
	u64 regs[31];
	u64 sp;
	u64 pc;
	u64 pstate;
};

struct pt_regs {
	union {
		struct user_pt_regs user_regs;
		struct {
			u64 regs[31];
			u64 sp;
			u64 pc;
			u64 pstate;
		};
	};
	u64 orig_x0;
	s32 syscallno;
	u32 unused2;
	u64 orig_addr_limit;
	u64 pmr_save;
	u64 stackframe[2];
};

#define user_mode(regs) (((regs)->pstate & PSR_MODE_MASK) == PSR_MODE_EL0t)
#define instruction_pointer(regs) ((unsigned long)(regs)->pc)
#define user_stack_pointer(regs) ((unsigned long)(regs)->sp)
#define frame_pointer(regs) ((unsigned long)(regs)->regs[29])
#define procedure_link_pointer(regs) ((unsigned long)(regs)->regs[30])

/* The registers of the oops: "pc : %pS", "lr : %pS", "sp : %016llx", x29..x0. */
void __show_regs(struct pt_regs *regs);
void show_regs(struct pt_regs *regs);
