/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * File descriptors of anonymous files (dma-bufs): the per-task table of the
 * calling task, with reservation, installation and lookup as in fs/file.c.
 */
#include <linux/fs.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 02000000
#endif

/* A new anonymous file with one reference; the release runs at the last fput. */
struct file *anon_file_alloc(const struct file_operations *fops, void *priv, unsigned int flags);
int get_unused_fd_flags(unsigned flags);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, struct file *file);
/* The file of @fd with a new reference, or NULL. */
struct file *fget(unsigned int fd);
void get_file(struct file *file);
void fput(struct file *file);
/* close(fd): -EBADF when not open. */
int __close_fd(void *files, unsigned int fd);
