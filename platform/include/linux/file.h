/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Open files and the calling task's descriptor table (fs/file.c,
 * fs/file_table.c): one table per task for every kind of file (files of
 * mounted volumes, of the node tree, anonymous files such as dma-bufs).
 */
#include <linux/fs.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 02000000
#endif

/* A new file with one reference and nothing else set; ERR_PTR(-ENOMEM). */
struct file *alloc_empty_file(int flags, const struct cred *cred);
/* A new anonymous file with one reference; the release runs at the last fput. */
struct file *anon_file_alloc(const struct file_operations *fops, void *priv, unsigned int flags);
int get_unused_fd_flags(unsigned flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
/* The file of @fd with a new reference, or NULL. */
struct file *fget(unsigned int fd);
void get_file(struct file *file);
/* Drops a reference; the last one runs ->release and frees the file. */
void fput(struct file *file);
/* close(fd): takes the file out of the table and runs filp_close();
 * -EBADF when not open. */
int close_fd(unsigned int fd);
int __close_fd(void *files, unsigned int fd);
/* The lowest free descriptor for @file, which it takes over (-EMFILE: the
 * file is put). */
int install_file(struct file *file);
