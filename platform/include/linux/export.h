/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Exported symbols. Every symbol the image or a module marks exported is
 * recorded with its address and licence class; the module loader resolves a
 * module's undefined symbols against these records only, like the kernel's
 * symbol tables, and refuses the load otherwise ("Unknown symbol").
 */
#include <linux/compiler.h>

struct kernel_symbol {
	const char *name;
	const void *addr;
	bool gpl_only;
	const char *owner; /* module name, or NULL for the image */
};

namespace sim {
/* Registers one export; runs from static constructors. */
void register_export(const kernel_symbol &sym);
}

#ifdef MODULE
#define __EXPORT_OWNER KBUILD_MODNAME
#else
#define __EXPORT_OWNER nullptr
#endif

#define ___EXPORT_SYMBOL(sym, gpl)                                                       \
	static const int __PASTE(__ksymtab_, sym) __maybe_unused = [] {                       \
		sim::register_export(kernel_symbol{#sym, (const void *)&(sym), gpl, __EXPORT_OWNER}); \
		return 0;                                                                       \
	}()

#define EXPORT_SYMBOL(sym) ___EXPORT_SYMBOL(sym, false)
#define EXPORT_SYMBOL_GPL(sym) ___EXPORT_SYMBOL(sym, true)
#define EXPORT_SYMBOL_NS(sym, ns) ___EXPORT_SYMBOL(sym, false)
#define EXPORT_SYMBOL_NS_GPL(sym, ns) ___EXPORT_SYMBOL(sym, true)
struct module;
#ifdef MODULE
extern struct module __this_module;
#define THIS_MODULE (&__this_module)
#else
#define THIS_MODULE ((struct module *)0)
#endif
