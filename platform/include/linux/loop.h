/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Loop devices: a disk "loop<N>" (major 7) over a host file, whose bios are
 * carried out by the device's I/O thread and completed there with
 * interrupts off. lo_backing_file is the host file as a file: its inode
 * size, fallocate (vfs_fallocate) and statfs (vfs_statfs of f_path) reach
 * the host. sim/loop.h adds devices.
 */
#include <linux/fs.h>
#include <linux/genhd.h>

#define LOOP_MAJOR 7

struct loop_device {
	int lo_number;
	struct file *lo_backing_file;
	struct gendisk *lo_disk;
	char lo_file_name[64];
};

/* file->f_op fallocate of the backing file: 0 or -errno (-EOPNOTSUPP for
 * files that are not loop backing files). */
int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
