// SPDX-License-Identifier: GPL-2.0
/*
 * The SCSI disk driver (drivers/scsi/sd.c), reduced to the probe and the
 * revalidation: a disk index and its name and number, the capacity and
 * block sizes the unit reports, the request-size limits, and the disk
 * added to the block layer. The units are fakes whose answers the tests
 * give (sim/scsi.h); requests are not carried, each bio fails with an
 * I/O error.
 */
#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/genhd.h>
#include <linux/idr.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/log2.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <scsi/scsi_cmnd.h>
#include <scsi/scsi_host.h>
#include <sim/scsi.h>

#include "drivers/scsi/sd_dov.h"

// Turns a fake logical unit into a block-layer disk. scsi_disk_add wraps the configured answers in
// an sd_fake_unit and calls sd_probe, which allocates the disk, index and queue, then runs
// sd_revalidate_disk to derive sizes and limits before the disk is added. scsi_disk_rescan swaps
// the answers and goes through the same revalidation. The scsi_device is embedded in the unit and
// unit_of steps from one to the other, so a scsi_device passed in here must come from
// scsi_disk_add.
#define SCSI_DISK0_MAJOR 8
#define SCSI_DISK1_MAJOR 65
#define SCSI_DISK8_MAJOR 128
#define SD_MAJORS 16
#define SD_MINORS 16
#define SD_MAX_DISKS (SD_MAJORS * 256 * SD_MINORS)
#define SD_DEF_XFER_BLOCKS 0xffff
#define SD_MAX_XFER_BLOCKS 0xffffffff
#define BLK_DEF_MAX_SECTORS 2560

struct scsi_disk {
	struct scsi_device *device;
	struct gendisk *disk;
	int index;
	u64 capacity; /* logical blocks */
	unsigned int physical_block_size;
	u32 max_xfer_blocks;
	u32 opt_xfer_blocks;
	bool first_scan;
};

/* A logical unit and what it answers to READ CAPACITY and block limits. */
struct sd_fake_unit {
	struct scsi_device sdev = {};
	sim::scsi_disk_config answers;
	struct scsi_disk *sdkp = nullptr;
};

static DEFINE_IDA(sd_index_ida);
static bool sd_majors_ready;

static struct sd_fake_unit *unit_of(struct scsi_device *sdp)
{
	return container_of(sdp, struct sd_fake_unit, sdev);
}

static int sd_major(int major_idx)
{
	// The majors come in separate runs: index 1 gives 65, 7 gives 71, 8 gives 128 and 15 gives
	// 135.
	if (major_idx == 0)
		return SCSI_DISK0_MAJOR;
	if (major_idx < 8)
		return SCSI_DISK1_MAJOR + major_idx - 1;
	return SCSI_DISK8_MAJOR + major_idx - 8;
}

/* "sda".."sdz", "sdaa".., the letters a bijective base-26 count. */
static int sd_format_disk_name(const char *prefix, int index, char *buf, int buflen)
{
	char letters[8];
	int n = 0;
	size_t plen = strlen(prefix);

	/* At most 7 letters: SD_MAX_DISKS needs 4. */
	do {
		if (n == (int)sizeof(letters))
			return -EINVAL;
		letters[n++] = (char)('a' + index % 26);
		// The minus one makes the count bijective: index 27 yields 'b', then 27 / 26 - 1 = 0
		// yields 'a', and the reversed copy below gives sdab.
		index = index / 26 - 1;
	} while (index >= 0);
	if ((int)plen + n + 1 > buflen)
		return -EINVAL;
	memcpy(buf, prefix, plen);
	for (int i = 0; i < n; i++)
		buf[plen + i] = letters[n - 1 - i];
	buf[plen + n] = '\0';
	return 0;
}

static sector_t logical_to_sectors(struct scsi_device *sdp, sector_t blocks)
{
	// Needs a power-of-two sector size of at least 512, which sd_read_capacity ensures; 8 blocks
	// of 4096 bytes shift by 3 to 64 sectors.
	return blocks << (ilog2(sdp->sector_size) - 9);
}

static blk_qc_t sd_make_request(struct request_queue *q, struct bio *bio)
{
	bio->bi_status = BLK_STS_IOERR;
	bio_endio(bio);
	return BLK_QC_T_NONE;
}

static const struct block_device_operations sd_fops = {};

static void sd_read_capacity(struct scsi_disk *sdkp)
{
	struct scsi_device *sdp = sdkp->device;
	const sim::scsi_disk_config &a = unit_of(sdp)->answers;

	sdp->sector_size = a.logical_block_size;
	sdkp->capacity = a.capacity;
	if (sdp->sector_size != 512 && sdp->sector_size != 1024 && sdp->sector_size != 2048 &&
	    sdp->sector_size != 4096) {
		pr_notice("sd %u:0:0:%llu: [%s] Unsupported sector size %u.\n", sdp->host->host_no,
			  (unsigned long long)sdp->lun, sdkp->disk->disk_name, sdp->sector_size);
		// The disk is still added, with no capacity; 512 keeps the later shifts valid.
		sdkp->capacity = 0;
		sdp->sector_size = 512;
	}
	// Kept a power of two and no smaller than the logical size, because sd_validate_opt_xfer_size
	// uses it as a mask. With 512-byte sectors, 4096 is taken and 3000 falls back to 512.
	sdkp->physical_block_size = a.physical_block_size > sdp->sector_size && is_power_of_2(a.physical_block_size)
					    ? a.physical_block_size
					    : sdp->sector_size;
	blk_queue_logical_block_size(sdkp->disk->queue, sdp->sector_size);
	blk_queue_physical_block_size(sdkp->disk->queue, sdkp->physical_block_size);
}

static void sd_read_block_limits(struct scsi_disk *sdkp)
{
	const sim::scsi_disk_config &a = unit_of(sdkp->device)->answers;

	sdkp->max_xfer_blocks = a.max_xfer_blocks;
	sdkp->opt_xfer_blocks = a.opt_xfer_blocks;
}

static bool sd_validate_opt_xfer_size(struct scsi_disk *sdkp, unsigned int dev_max)
{
	struct scsi_device *sdp = sdkp->device;
	u64 opt_xfer_bytes = (u64)sdkp->opt_xfer_blocks * sdp->sector_size;

	if (!sdkp->opt_xfer_blocks || sdkp->opt_xfer_blocks > dev_max || sdkp->opt_xfer_blocks > SD_DEF_XFER_BLOCKS)
		return false;
	// With 4096-byte physical blocks and 512-byte sectors, 1024 blocks make 524288 bytes and pass,
	// while 1001 blocks make 512512, not a multiple of 4096, and are refused.
	if (opt_xfer_bytes < PAGE_SIZE || (opt_xfer_bytes & (sdkp->physical_block_size - 1)))
		return false;
	return true;
}

static int sd_revalidate_disk(struct gendisk *disk)
{
	struct scsi_disk *sdkp = (struct scsi_disk *)disk->private_data;
	struct scsi_device *sdp = sdkp->device;
	struct request_queue *q = disk->queue;
	unsigned int dev_max, rw_max;

	sd_read_capacity(sdkp);
	sd_read_block_limits(sdkp);

	// A capacity above 0xffffffff blocks gets the larger transfer cap; a nonzero limit from the
	// unit can then lower it but not raise it.
	dev_max = sdkp->capacity > 0xffffffffULL ? SD_MAX_XFER_BLOCKS : SD_DEF_XFER_BLOCKS;
	if (sdkp->max_xfer_blocks)
		dev_max = min(dev_max, sdkp->max_xfer_blocks);
	/* In sectors, held at what the field can take. */
	q->limits.max_dev_sectors = (unsigned int)min(logical_to_sectors(sdp, dev_max), (sector_t)UINT_MAX);

	if (sd_validate_opt_xfer_size(sdkp, dev_max)) {
		q->limits.io_opt = sdkp->opt_xfer_blocks * sdp->sector_size;
		rw_max = (unsigned int)logical_to_sectors(sdp, sdkp->opt_xfer_blocks);
	} else {
		rw_max = q->limits.max_dev_sectors ? min(q->limits.max_dev_sectors, (unsigned int)BLK_DEF_MAX_SECTORS)
						   : BLK_DEF_MAX_SECTORS;
	}
	// With 512-byte sectors, a small disk and no reported limits, 65535 sectors are cut to 2560,
	// then to 1024 on a host with the default max_sectors, before sd_dov_rw_max is given the
	// value.
	rw_max = min(rw_max, q->limits.max_hw_sectors);
	rw_max = sd_dov_rw_max(sdp->host, q, rw_max);

	/* Written on the first scan, or when the value in use is beyond what
	 * the device or the controller can take. */
	if (sdkp->first_scan || q->limits.max_sectors > q->limits.max_dev_sectors ||
	    q->limits.max_sectors > q->limits.max_hw_sectors)
		q->limits.max_sectors = rw_max;

	set_capacity(disk, logical_to_sectors(sdp, sdkp->capacity));
	revalidate_disk(disk);
	sdkp->first_scan = false;
	return 0;
}

static int sd_probe(struct scsi_device *sdp)
{
	struct Scsi_Host *shost = sdp->host;
	struct scsi_disk *sdkp;
	struct gendisk *gd;
	struct request_queue *q;
	int index, error = -ENOMEM;

	sdkp = (struct scsi_disk *)kzalloc(sizeof(*sdkp), GFP_KERNEL);
	if (!sdkp)
		goto out;
	gd = alloc_disk(SD_MINORS);
	if (!gd)
		goto out_free;
	index = ida_alloc_max(&sd_index_ida, SD_MAX_DISKS - 1, GFP_KERNEL);
	if (index < 0) {
		pr_warn("sd_probe: memory exhausted.\n");
		error = index;
		goto out_put;
	}
	sd_dov_probe_index(index);
	error = sd_format_disk_name("sd", index, gd->disk_name, DISK_NAME_LEN);
	if (error) {
		pr_warn("sd_probe: SCSI disk (sd) name length exceeded.\n");
		goto out_free_index;
	}
	q = blk_alloc_queue(GFP_KERNEL);
	if (!q) {
		error = -ENOMEM;
		goto out_free_index;
	}
	blk_queue_make_request(q, sd_make_request);
	q->limits.max_hw_sectors = shost->max_sectors;
	q->queuedata = sdkp;

	sdkp->device = sdp;
	sdkp->disk = gd;
	sdkp->index = index;
	sdkp->first_scan = true;
	// Sixteen disks share a major before the next is used: index 17 (sdr) gets major 65, minor 16.
	// After 256 disks the majors start over with higher minors: index 256 gets major 8, minor 256.
	gd->major = sd_major((index & 0xf0) >> 4);
	gd->first_minor = ((index & 0xf) << 4) | (index & 0xfff00);
	gd->fops = &sd_fops;
	gd->private_data = sdkp;
	gd->queue = q;

	// Needs the queue, max_hw_sectors and private_data set above, and runs before device_add_disk
	// so the disk appears with its size and limits in place.
	sd_revalidate_disk(gd);
	device_add_disk(&shost->shost_gendev, gd, NULL);
	sd_dov_probe_added(gd, sdkp->capacity);
	pr_notice("sd %u:0:0:%llu: [%s] Attached SCSI disk\n", shost->host_no, (unsigned long long)sdp->lun,
		  gd->disk_name);
	unit_of(sdp)->sdkp = sdkp;
	return 0;

out_free_index:
	ida_free(&sd_index_ida, index);
out_put:
	put_disk(gd);
out_free:
	kfree(sdkp);
out:
	return error;
}

static void sd_remove(struct scsi_device *sdp)
{
	struct scsi_disk *sdkp = unit_of(sdp)->sdkp;
	// Read now, since put_disk may free the gendisk.
	struct request_queue *q = sdkp->disk->queue;

	del_gendisk(sdkp->disk);
	put_disk(sdkp->disk);
	blk_cleanup_queue(q);
	// Released after the disk is gone, so a new probe can't get the same name and numbers while
	// they are in use.
	ida_free(&sd_index_ida, sdkp->index);
	kfree(sdkp);
	unit_of(sdp)->sdkp = NULL;
}

static int __init init_sd(void)
{
	for (int i = 0; i < SD_MAJORS; i++) {
		// One registered major is enough for success; those that fail are skipped.
		if (register_blkdev(sd_major(i), "sd"))
			continue;
		sd_majors_ready = true;
	}
	return sd_majors_ready ? 0 : -ENODEV;
}
device_initcall(init_sd);

namespace sim {

// Returns nullptr when the probe fails. The unit lives until scsi_disk_remove, which frees it
// along with the returned scsi_device.
struct scsi_device *scsi_disk_add(struct Scsi_Host *shost, const scsi_disk_config &cfg)
{
	auto *u = new sd_fake_unit();

	u->sdev.host = shost;
	u->sdev.lun = cfg.lun;
	u->answers = cfg;
	if (sd_probe(&u->sdev)) {
		delete u;
		return nullptr;
	}
	return &u->sdev;
}

struct gendisk *scsi_disk_gendisk(struct scsi_device *sdev)
{
	return unit_of(sdev)->sdkp->disk;
}

int scsi_disk_rescan(struct scsi_device *sdev, const scsi_disk_config &cfg)
{
	// The LUN in cfg is not applied here. first_scan is already false, so max_sectors keeps its
	// value unless it exceeds the device or controller limit.
	unit_of(sdev)->answers = cfg;
	return sd_revalidate_disk(unit_of(sdev)->sdkp->disk);
}

void scsi_disk_remove(struct scsi_device *sdev)
{
	sd_remove(sdev);
	delete unit_of(sdev);
}

} // namespace sim
