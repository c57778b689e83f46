// SPDX-License-Identifier: GPL-2.0
/* The chain of extra memory-report lines (its subscribers come with the memory-reporting code). */
#include <linux/export.h>
#include <linux/mm.h>
#include <linux/notifier.h>

ATOMIC_NOTIFIER_HEAD(show_mem_extra_notifier);
EXPORT_SYMBOL(show_mem_extra_notifier);
