/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Control of the kernel symbol table (<linux/kallsyms.h>) for tests and the loader. */
#include <linux/types.h>

namespace sim {
/*
 * Registers a symbol [addr, addr + size) under name, optionally as part of a
 * module; registered symbols win over the ones read from symbol tables
 * (synthetic frames, symbols of generated code).
 */
void kallsyms_add(const char *name, unsigned long addr, unsigned long size, const char *module = nullptr);
/* Forgets every symbol registered for module (at unload). */
void kallsyms_remove_module(const char *module);
} // namespace sim
