/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The SCSI disk driver's additions: the probe's storage-log lines (which
 * index a disk got, then its device number and size), and UFS hosts
 * taking the controller's whole request size.
 */
#include <linux/types.h>

struct gendisk;
struct Scsi_Host;
struct request_queue;

/* After the disk index is allocated. */
void sd_dov_probe_index(int index);
/* After the disk is added; capacity in logical blocks. */
void sd_dov_probe_added(struct gendisk *gd, unsigned long long capacity);
/* The request size sd_revalidate_disk may write to the queue's maximum
 * sectors: rw_max, or for a UFS host the controller's maximum. */
unsigned int sd_dov_rw_max(struct Scsi_Host *shost, struct request_queue *q, unsigned int rw_max);
