/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * sysctl tables under /proc/sys. A table is an array of ctl_table ended by
 * an empty entry; an entry with .child is a directory. Files read and write
 * through the entry's proc_handler with the user buffer, as in 5.4. The
 * owner bits of .mode apply to root: a 0444 entry cannot be opened for
 * writing (-EACCES).
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/stat.h>

struct ctl_table;
struct ctl_table_header;

typedef int proc_handler(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);

struct ctl_table_poll;

struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	struct ctl_table *child;
	::proc_handler *proc_handler; /* qualified: the member reuses the type's name */
	struct ctl_table_poll *poll;
	void *extra1;
	void *extra2;
};

/* Bounds for proc_dointvec_minmax and friends. */
extern const int sysctl_vals[];
#define SYSCTL_ZERO ((void *)&sysctl_vals[0])
#define SYSCTL_ONE ((void *)&sysctl_vals[1])
#define SYSCTL_INT_MAX ((void *)&sysctl_vals[2])

/*
 * Vectors of int: values separated by white space; reads give them joined
 * by tabs with a newline. A value out of int range (or, for _minmax, out of
 * *extra1..*extra2) fails the write with -EINVAL; values before it stay
 * stored. A write at a non-zero offset is ignored.
 */
int proc_dointvec(struct ctl_table *, int, void __user *, size_t *, loff_t *);
int proc_dointvec_minmax(struct ctl_table *, int, void __user *, size_t *, loff_t *);
/* One unsigned int; a negative value is refused. */
int proc_douintvec(struct ctl_table *, int, void __user *, size_t *, loff_t *);
int proc_douintvec_minmax(struct ctl_table *, int, void __user *, size_t *, loff_t *);
int proc_doulongvec_minmax(struct ctl_table *, int, void __user *, size_t *, loff_t *);
/* A NUL-terminated string of at most maxlen - 1 bytes. */
int proc_dostring(struct ctl_table *, int, void __user *, size_t *, loff_t *);

/* @path is "dir" or "dir/sub" below /proc/sys. NULL on failure. */
struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table);
/* Top-level table: its entries with .child are directories below /proc/sys. */
struct ctl_table_header *register_sysctl_table(struct ctl_table *table);
void unregister_sysctl_table(struct ctl_table_header *table);
