/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * File modes: the host's uapi header defines the S_IF* and S_I* bits (with
 * __KERNEL__ set it does so even beside the C library's <sys/stat.h>); the
 * kernel adds its group shorthands.
 */
#include_next <linux/stat.h>

#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)
