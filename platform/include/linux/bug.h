/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * WARN and BUG as on arm64: a warning prints "cut here", its message, the
 * "WARNING: CPU: ... at file:line caller" line, a stack dump and the end
 * marker, taints the kernel and returns; BUG prints "kernel BUG at
 * file:line!" and dies like an oops, which ends in panic().
 */
#include <linux/compiler.h>
#include <linux/panic.h>

#define CUT_HERE "------------[ cut here ]------------\n"

struct pt_regs;
struct warn_args {
	const char *fmt;
	va_list args;
};

/* The report after "cut here": WARNING line, message (args), dump, end marker, taint. */
void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
	    struct warn_args *args);
/* "cut here", then the message: what WARN() prints before its report. */
void __warn_printk(const char *fmt, ...) __printf(1, 2);
/* The slow paths of WARN_ON() and WARN(); the caller is the warning site. */
noinline __cold void warn_slowpath_null(const char *file, int line, unsigned taint);
noinline __cold void warn_slowpath_fmt(const char *file, int line, unsigned taint,
				       const char *fmt, ...) __printf(4, 5);
/* BUG(): the report and the oops; never returns. */
[[noreturn]] noinline __cold void __bug(const char *file, int line);

#define __WARN() warn_slowpath_null(__FILE__, __LINE__, TAINT_WARN)
#define __WARN_printf(taint, arg...) warn_slowpath_fmt(__FILE__, __LINE__, taint, arg)

#define WARN_ON(condition)                                \
	({                                                \
		int __ret_warn_on = !!(condition);        \
		if (unlikely(__ret_warn_on))              \
			__WARN();                         \
		unlikely(__ret_warn_on);                  \
	})

#define WARN(condition, format...)                           \
	({                                                   \
		int __ret_warn_on = !!(condition);           \
		if (unlikely(__ret_warn_on))                 \
			__WARN_printf(TAINT_WARN, format);   \
		unlikely(__ret_warn_on);                     \
	})

#define WARN_TAINT(condition, taint, format...)        \
	({                                             \
		int __ret_warn_on = !!(condition);     \
		if (unlikely(__ret_warn_on))           \
			__WARN_printf(taint, format);  \
		unlikely(__ret_warn_on);               \
	})

/* Each site warns once per boot; the condition is still returned every time. */
#define __WARN_ONCE_SITE() (!__atomic_exchange_n(&__warned, true, __ATOMIC_RELAXED))

#define WARN_ON_ONCE(condition)                                        \
	({                                                             \
		static bool __warned;                                  \
		int __ret_warn_once = !!(condition);                   \
		if (unlikely(__ret_warn_once) && __WARN_ONCE_SITE())   \
			__WARN();                                      \
		unlikely(__ret_warn_once);                             \
	})

#define WARN_ONCE(condition, format...)                                \
	({                                                             \
		static bool __warned;                                  \
		int __ret_warn_once = !!(condition);                   \
		if (unlikely(__ret_warn_once) && __WARN_ONCE_SITE())   \
			__WARN_printf(TAINT_WARN, format);             \
		unlikely(__ret_warn_once);                             \
	})

#define WARN_TAINT_ONCE(condition, taint, format...)                   \
	({                                                             \
		static bool __warned;                                  \
		int __ret_warn_once = !!(condition);                   \
		if (unlikely(__ret_warn_once) && __WARN_ONCE_SITE())   \
			__WARN_printf(taint, format);                  \
		unlikely(__ret_warn_once);                             \
	})

#define WARN_ON_SMP(x) WARN_ON(x)

#define BUG() __bug(__FILE__, __LINE__)
#define BUG_ON(condition)                  \
	do {                               \
		if (unlikely(condition))   \
			BUG();             \
	} while (0)
