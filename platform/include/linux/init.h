/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Initcalls: static registration objects collected before boot and run by
 * the boot sequence level by level, in link order within a level, like the
 * kernel's .initcall sections.
 */
#include <linux/compiler.h>

typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

enum initcall_level {
	INITCALL_EARLY = 0,  /* early_initcall */
	INITCALL_PURE,       /* 0: pure_initcall */
	INITCALL_CORE,       /* 1 */
	INITCALL_CORE_SYNC,
	INITCALL_POSTCORE,   /* 2 */
	INITCALL_POSTCORE_SYNC,
	INITCALL_ARCH,       /* 3 */
	INITCALL_ARCH_SYNC,
	INITCALL_SUBSYS,     /* 4 */
	INITCALL_SUBSYS_SYNC,
	INITCALL_FS,         /* 5 */
	INITCALL_FS_SYNC,
	INITCALL_ROOTFS,     /* rootfs_initcall, between 5 sync and 6 */
	INITCALL_DEVICE,     /* 6 */
	INITCALL_DEVICE_SYNC,
	INITCALL_LATE,       /* 7 */
	INITCALL_LATE_SYNC,
	INITCALL_NR_LEVELS,
};

namespace sim {
void register_initcall(int level, initcall_t fn, const char *name);
}

#define ___define_initcall(fn, level)                                          \
	static const int __PASTE(__initcall_, __PASTE(fn, __LINE__)) __maybe_unused = \
		(sim::register_initcall(level, fn, #fn), 0)

#ifndef MODULE
#define early_initcall(fn) ___define_initcall(fn, INITCALL_EARLY)
#define pure_initcall(fn) ___define_initcall(fn, INITCALL_PURE)
#define core_initcall(fn) ___define_initcall(fn, INITCALL_CORE)
#define core_initcall_sync(fn) ___define_initcall(fn, INITCALL_CORE_SYNC)
#define postcore_initcall(fn) ___define_initcall(fn, INITCALL_POSTCORE)
#define postcore_initcall_sync(fn) ___define_initcall(fn, INITCALL_POSTCORE_SYNC)
#define arch_initcall(fn) ___define_initcall(fn, INITCALL_ARCH)
#define arch_initcall_sync(fn) ___define_initcall(fn, INITCALL_ARCH_SYNC)
#define subsys_initcall(fn) ___define_initcall(fn, INITCALL_SUBSYS)
#define subsys_initcall_sync(fn) ___define_initcall(fn, INITCALL_SUBSYS_SYNC)
#define fs_initcall(fn) ___define_initcall(fn, INITCALL_FS)
#define fs_initcall_sync(fn) ___define_initcall(fn, INITCALL_FS_SYNC)
#define rootfs_initcall(fn) ___define_initcall(fn, INITCALL_ROOTFS)
#define device_initcall(fn) ___define_initcall(fn, INITCALL_DEVICE)
#define device_initcall_sync(fn) ___define_initcall(fn, INITCALL_DEVICE_SYNC)
#define late_initcall(fn) ___define_initcall(fn, INITCALL_LATE)
#define late_initcall_sync(fn) ___define_initcall(fn, INITCALL_LATE_SYNC)
#define __initcall(fn) device_initcall(fn)
#endif

/*
 * Boot options: __setup("name=", fn) runs fn(value) for "name=value" on the
 * command line after the early options; early_param("name", fn) runs fn(value)
 * (value NULL without "=") before them, from setup_arch. A __setup handler
 * returning non-zero has handled the option; an early handler returning
 * non-zero draws "Malformed early option". Both are built-in only.
 */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

namespace sim {
void register_setup(const char *str, int (*setup_func)(char *), int early);
}

#ifndef MODULE
#define __setup_param(str, unique_id, fn, early)                                        \
	static const int __PASTE(__setup_, unique_id) __maybe_unused =                  \
		(sim::register_setup(str, fn, early), 0)
#else
#define __setup_param(str, unique_id, fn, early)                                        \
	static int (*const __PASTE(__setup_unused_, unique_id))(char *) __maybe_unused = fn
#endif
#define __setup(str, fn) __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

/* The command line as boot saw it, and the copy the initcalls may still parse. */
extern char *saved_command_line;
extern char *boot_command_line;
