/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Local interrupt state of the calling thread's CPU. As in the kernel it is
 * one flag: local_irq_save() returns the previous state and disables,
 * local_irq_restore() puts the saved state back, so properly nested
 * save/restore pairs track depth. Disabled interrupts are atomic context
 * for might_sleep().
 */
#include <linux/compiler.h>

/* Returns the previous state (nonzero when interrupts were already off). */
unsigned long arch_local_irq_save(void);
void arch_local_irq_restore(unsigned long flags);
void arch_local_irq_disable(void);
void arch_local_irq_enable(void);
bool arch_irqs_disabled(void);
static inline unsigned long arch_local_save_flags(void)
{
	return arch_irqs_disabled() ? 1UL : 0UL;
}
static inline bool arch_irqs_disabled_flags(unsigned long flags)
{
	return flags != 0;
}

#define raw_local_irq_save(flags) do { (flags) = arch_local_irq_save(); } while (0)
#define raw_local_irq_restore(flags) arch_local_irq_restore(flags)
#define raw_local_irq_disable() arch_local_irq_disable()
#define raw_local_irq_enable() arch_local_irq_enable()
#define raw_local_save_flags(flags) do { (flags) = arch_local_save_flags(); } while (0)
#define raw_irqs_disabled() arch_irqs_disabled()
#define raw_irqs_disabled_flags(flags) arch_irqs_disabled_flags(flags)

#define local_irq_save(flags) raw_local_irq_save(flags)
#define local_irq_restore(flags) raw_local_irq_restore(flags)
#define local_irq_disable() raw_local_irq_disable()
#define local_irq_enable() raw_local_irq_enable()
#define local_save_flags(flags) raw_local_save_flags(flags)
#define irqs_disabled() raw_irqs_disabled()
#define irqs_disabled_flags(flags) raw_irqs_disabled_flags(flags)
#define safe_halt() do { } while (0)

#define trace_hardirqs_on() do { } while (0)
#define trace_hardirqs_off() do { } while (0)
