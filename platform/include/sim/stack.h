/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Synthetic stacks and the fake kernel virtual-address window (tests and
 * tools; never included by system code).
 *
 * The host's own frames are not walked: a test gives a task the frames its
 * call traces show (frame pointer and return address, innermost first), and
 * maps host memory at kernel virtual addresses (the upper half,
 * 0xffffff8000000000 and up for the 39-bit layout) that probe_kernel_read()
 * reads without faulting; every other address faults (-EFAULT).
 */
#include <linux/types.h>
#include <vector>

struct task_struct;

namespace sim {

struct stack_frame {
	unsigned long fp; /* frame pointer (X29) of the frame */
	unsigned long pc; /* its return address, printed with %pS */
};

/* The frames of tsk's trace (NULL: every task without its own); empty removes them. */
void set_task_frames(struct task_struct *tsk, std::vector<stack_frame> frames);

/* Maps [va, va + size) to host memory for probe_kernel_read; false on overlap or wrap. */
bool kernel_va_map(unsigned long va, size_t size, void *host);
void kernel_va_unmap(unsigned long va);

} // namespace sim
