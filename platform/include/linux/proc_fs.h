/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * procfs: files and directories under /proc.
 *
 * A file reads and writes through its file_operations; a missing ->read or
 * ->write gives -EIO, a missing ->llseek means default_llseek. Root passes
 * the permission bits. Names may hold '/' to reach into a subdirectory
 * ("driver/rtc"). Removing an entry waits for the calls running on it and
 * runs ->release of the files still open on it; later calls on those files
 * give -EIO.
 *
 * Per-process files live in every /proc/<pid>/ directory: register them once
 * (PROC_PID_ENTRY or proc_pid_entry_register); their operations find the
 * process with get_proc_task().
 */
#include <linux/types.h>
#include <linux/fs.h>

struct proc_dir_entry;
struct seq_file;
struct seq_operations;
struct task_struct;

struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest);
struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent);
struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
				       void *data);
struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent);

/* A mode without permission bits means 0444. */
struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data);
struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct file_operations *proc_fops);

/* seq_file entries: the data is PDE_DATA(file_inode(m->file)). */
struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data);
#define proc_create_seq_data(name, mode, parent, ops, data) \
	proc_create_seq_private(name, mode, parent, ops, 0, data)
#define proc_create_seq(name, mode, parent, ops) proc_create_seq_private(name, mode, parent, ops, 0, NULL)

/* single_open entries: @show gets @data as m->private_. */
struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data);
#define proc_create_single(name, mode, parent, show) proc_create_single_data(name, mode, parent, show, NULL)

void proc_set_size(struct proc_dir_entry *de, loff_t size);
void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid);

void *PDE_DATA(const struct inode *inode);
void *proc_get_parent_data(const struct inode *inode);

void proc_remove(struct proc_dir_entry *de);
/* Warns and still removes everything below when @name is a non-empty directory. */
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);
int remove_proc_subtree(const char *name, struct proc_dir_entry *parent);

/*
 * Per-process entries (the kernel's table of fs/proc/base.c): @name appears
 * in every /proc/<pid>/ with @mode and @fops. 0, -EEXIST or -EINVAL.
 */
int proc_pid_entry_register(const char *name, umode_t mode, const struct file_operations *fops);
void proc_pid_entry_unregister(const char *name);
#define PROC_PID_ENTRY(name, mode, fops)                                                  \
	static const int __PASTE(__proc_pid_entry_, __LINE__) __maybe_unused =            \
		(proc_pid_entry_register(name, mode, &(fops)), 0)

/* The process of a /proc/<pid>/ file, referenced (put_task_struct), or NULL once it exited. */
struct task_struct *get_proc_task(const struct inode *inode);
/* The pid of a /proc/<pid>/ file. */
pid_t proc_pid_nr(const struct inode *inode);
