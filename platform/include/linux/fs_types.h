/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Directory-entry types handed to dir_emit (the same numbers as user
 * space's d_type). Kept apart from linux/fs.h so that a tool including both
 * the kernel headers and the C library's <dirent.h> does not see them twice.
 */
#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12
#define DT_WHT 14
