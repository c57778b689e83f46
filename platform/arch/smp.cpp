// SPDX-License-Identifier: GPL-2.0
/*
 * arm64 SMP: the end of secondary bring-up and the IPI handler. The
 * simulation delivers function-call IPIs (smp_call_function_single_async)
 * here, on the target CPU in hardirq context; the other types have no
 * sender in the stand-in and are handled as no-ops.
 */
#include <linux/kernel.h>
#include <linux/dov_debug_built.h>
#include <linux/printk.h>
#include <linux/smp.h>
#include <asm/smp.h>

void smp_cpus_done(unsigned int max_cpus)
{
	pr_info("SMP: Total of %u processors activated.\n", max_cpus);
	cpu_pipi_map();
}

void ipi_handler(int ipinr)
{
	unsigned int cpu = smp_processor_id();

	switch (ipinr) {
	case IPI_CALL_FUNC:
		flush_smp_call_function_queue((int)cpu);
		break;
	case IPI_RESCHEDULE:
	case IPI_CPU_STOP:
	case IPI_CPU_CRASH_STOP:
	case IPI_TIMER:
	case IPI_IRQ_WORK:
	case IPI_WAKEUP:
		break;
	default:
		pr_crit("CPU%u: Unknown IPI message 0x%x\n", cpu, ipinr);
		return;
	}
	if (ipinr < IPI_WAKEUP)
		cpu_pipi_clear(cpu);
}
