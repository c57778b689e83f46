/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * arm64's SMP entry points: the end of secondary bring-up and the IPI
 * handler, run on the receiving CPU in hardirq context.
 */

enum ipi_msg_type {
	IPI_RESCHEDULE,
	IPI_CALL_FUNC,
	IPI_CPU_STOP,
	IPI_CPU_CRASH_STOP,
	IPI_TIMER,
	IPI_IRQ_WORK,
	IPI_WAKEUP,
	NR_IPI
};

/* Boot, once every CPU of the tree is online. */
void smp_cpus_done(unsigned int max_cpus);
/* One IPI of type ipinr on the calling CPU. */
void ipi_handler(int ipinr);
