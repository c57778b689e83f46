/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Placeholder until the printk facility lands. */
#include <linux/compiler.h>
#define BUG() __builtin_trap()
#define BUG_ON(c) do { if (unlikely(c)) BUG(); } while (0)
#define WARN_ON(c) ({ bool __w = !!(c); __w; })
#define WARN_ON_ONCE(c) WARN_ON(c)
