/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Symbol lookup by address, like the kernel's kallsyms with data symbols:
 * the image's and loaded modules' own functions and variables (read from
 * their symbol tables, C++ names reduced to the plain function name), and
 * the symbols registered with sim::kallsyms_add(), which win.
 */
#include <linux/kernel.h>

#define KSYM_NAME_LEN 128
#define MODULE_NAME_LEN (64 - sizeof(unsigned long))
#define KSYM_SYMBOL_LEN \
	(sizeof("%s+%#lx/%#lx [%s]") + (KSYM_NAME_LEN - 1) + 2 * (BITS_PER_LONG * 3 / 10) + (MODULE_NAME_LEN - 1) + 1)

/*
 * Name of the symbol holding addr (copied into namebuf, KSYM_NAME_LEN), its
 * size, addr's offset in it and the module name (NULL for the image); NULL
 * when no symbol holds addr.
 */
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf);
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
/* Address of the named symbol, or 0. */
unsigned long kallsyms_lookup_name(const char *name);
/* 0 with the name in symname (KSYM_NAME_LEN), or -ERANGE. */
int lookup_symbol_name(unsigned long addr, char *symname);

/* "name+0xoff/0xsize [module]" (or "0x<addr>"); the length. buffer holds KSYM_SYMBOL_LEN. */
int sprint_symbol(char *buffer, unsigned long address);
/* "name [module]". */
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/* As sprint_symbol for a return address: looks up address - 1. */
int sprint_backtrace(char *buffer, unsigned long address);

static inline void *dereference_symbol_descriptor(void *ptr)
{
	return ptr;
}

static inline void print_ip_sym(unsigned long ip)
{
	printk("[<%px>] %pS\n", (void *)ip, (void *)ip);
}
