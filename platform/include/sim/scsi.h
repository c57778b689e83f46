/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Fake SCSI disks behind a host (tests and tools; never included by system
 * code). A disk is a logical unit whose READ CAPACITY and block-limits
 * answers are given here; scsi_disk_add runs the disk driver's sd_probe on
 * it, which adds the disk "sd<x>" to the block layer. No data moves: every
 * request to the disk fails with an I/O error.
 */
#include <linux/types.h>

struct Scsi_Host;
struct scsi_device;
struct gendisk;

namespace sim {

struct scsi_disk_config {
	u64 lun = 0;
	u64 capacity = 1 << 20;            /* logical blocks */
	unsigned logical_block_size = 4096;
	unsigned physical_block_size = 4096;
	unsigned max_xfer_blocks = 0;      /* block limits: 0 none reported */
	unsigned opt_xfer_blocks = 0;
};

/* A logical unit on shost probed by the disk driver; NULL when the probe
 * fails. */
struct scsi_device *scsi_disk_add(struct Scsi_Host *shost, const scsi_disk_config &cfg);
/* The disk of a probed unit. */
struct gendisk *scsi_disk_gendisk(struct scsi_device *sdev);
/* The unit's answers change (a later scan), then sd_revalidate_disk runs. */
int scsi_disk_rescan(struct scsi_device *sdev, const scsi_disk_config &cfg);
/* sd_remove, then the unit goes. */
void scsi_disk_remove(struct scsi_device *sdev);

} // namespace sim
