/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Per-task I/O counts as /proc/<pid>/io shows them. */
#include <linux/types.h>

struct task_io_accounting {
	u64 rchar;       /* bytes returned by read calls */
	u64 wchar;
	u64 syscr;
	u64 syscw;
	u64 read_bytes;  /* bytes this task caused to be read from storage */
	u64 write_bytes;
	u64 cancelled_write_bytes;
};
