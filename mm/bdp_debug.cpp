// SPDX-License-Identifier: GPL-2.0
/*
 * The dirty-throttle record. A writer throttled for a second or more says
 * which figures held it (global and per-device thresholds and dirty pages,
 * the device's bandwidth); the last 20 such calls and the longest are kept
 * per backing device, and a writer paused for the longest step is reported.
 */
#include "bdp_debug.h"

#include <linux/device.h>
#include <linux/dirty_throttle.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include <linux/writeback.h>

// Ties a throttle record to its backing device by placing both in one allocation, so the device
// pointer alone leads to the record. BDI_CAP_DOV_DEBUG marks devices built that way, and
// container_of is valid only for them. The throttling path writes the record through
// bdi_fill_dov_debug_bdp, and two sysfs shows reach it through the device's driver data. They
// share the ring, its counter and the maximum under the record's lock.
static struct dov_bdp_debug *bdp_of(struct backing_dev_info *bdi)
{
	if (!bdi || !(bdi->capabilities & BDI_CAP_DOV_DEBUG))
		return NULL;
	return &container_of(bdi, struct dov_backing_dev_info, bdi)->bdp;
}

struct backing_dev_info *dov_bdi_alloc_node(gfp_t gfp_mask, int node_id)
{
	struct dov_backing_dev_info *dbdi = (struct dov_backing_dev_info *)kzalloc(sizeof(*dbdi), gfp_mask);

	if (!dbdi)
		return NULL;
	bdi_init(&dbdi->bdi);
	dbdi->bdi.capabilities |= BDI_CAP_DOV_DEBUG;
	spin_lock_init(&dbdi->bdp.lock);
	// bdi is the first member, so this pointer is also the address of the whole allocation. Zeroed
	// memory leaves count and the maximum at 0, an empty record.
	return &dbdi->bdi;
}
EXPORT_SYMBOL(dov_bdi_alloc_node);

/* Inodes on the dirty-time list whose state still carries a dirty bit. */
static unsigned long count_timelist_inodes(struct bdi_writeback *wb)
{
	struct inode *inode;
	unsigned long n = 0;

	spin_lock(&wb->list_lock);
	list_for_each_entry(inode, &wb->b_dirty_time, i_io_list) {
		spin_lock(&inode->i_lock);
		if (inode->i_state & I_DIRTY)
			n++;
		spin_unlock(&inode->i_lock);
	}
	spin_unlock(&wb->list_lock);
	return n;
}

// Needs a non-NULL bdi, since it reads the capabilities at once. The inodes are counted first, so
// list_lock is no longer held when the message is printed.
void bdi_dov_debug_max_pause(struct backing_dev_info *bdi, unsigned long start_time,
			     struct dirty_throttle_control *dtc)
{
	if (!(bdi->capabilities & BDI_CAP_DOV_DEBUG))
		return;
	unsigned long inodes = count_timelist_inodes(&bdi->wb);
	pr_warn_ratelimited("dev: %s, paused %lu, g-thresh %lu, g-dirty %lu, bdi-thresh %lu, bdi-dirty %lu, "
			    "bdi-bw %lu timelist_dirty %lu, timelist_inodes %lu\n",
			    bdi_dev_name(bdi), (unsigned long)jiffies_to_msecs(jiffies - start_time), dtc->thresh,
			    dtc->dirty, dtc->wb_thresh, dtc->wb_dirty, bdi->wb.avg_write_bandwidth, 0UL, inodes);
}

void bdi_fill_dov_debug_bdp(struct backing_dev_info *bdi, unsigned long start_time,
			    struct dirty_throttle_control *dtc)
{
	struct dov_bdp_debug *d = bdp_of(bdi);
	unsigned long elapsed_ms, flags;

	if (!d)
		return;
	/* Whole milliseconds at 250 jiffies a second. */
	elapsed_ms = (jiffies - start_time) * 1000 / HZ;
	// At 250 jiffies a second, 250 elapsed jiffies give 1000 ms and are recorded, while 249 give
	// 996 and are not.
	if (elapsed_ms < DOV_BDP_MIN_MS)
		return;
	struct dov_bdp_rec rec = {
		.start_time = start_time,
		.elapsed_ms = elapsed_ms,
		.g_thresh = dtc->thresh,
		.g_dirty = dtc->dirty,
		.wb_thresh = dtc->wb_thresh,
		.wb_dirty = dtc->wb_dirty,
		.avg_bw = bdi->wb.avg_write_bandwidth,
		.timelist_dirty = 0,
		.timelist_inodes = count_timelist_inodes(&bdi->wb),
	};
	spin_lock_irqsave(&d->lock, flags);
	// The 21st record finds count at 20 and lands in slot 0, over the oldest one. count keeps
	// growing so that the show can tell a partly filled ring from a full one.
	d->ring[d->count % DOV_BDP_RING] = rec;
	d->count++;
	if (elapsed_ms >= d->max.elapsed_ms)
		d->max = rec;
	spin_unlock_irqrestore(&d->lock, flags);
}

static const char bdp_header[] = "start_time, elapsed_ms, g_thresh, g_dirty, wb_thresh, wb_dirty, avg_bw, "
				 "timelist_dirty, timelist_inodes\n";

static int show_rec(char *buf, int len, const struct dov_bdp_rec *r)
{
	// scnprintf returns what it really wrote, so len stays below PAGE_SIZE. With 64-bit values a
	// row takes at most 197 bytes, so 20 rows and the 104-byte header need 4044 bytes of a
	// 4096-byte page.
	return scnprintf(buf + len, PAGE_SIZE - len, "%lu, %lu, %lu, %lu, %lu, %lu, %lu, %lu, %lu\n", r->start_time,
			 r->elapsed_ms, r->g_thresh, r->g_dirty, r->wb_thresh, r->wb_dirty, r->avg_bw,
			 r->timelist_dirty, r->timelist_inodes);
}

static ssize_t bdp_debug_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct dov_bdp_debug *d = bdp_of((struct backing_dev_info *)dev_get_drvdata(dev));
	unsigned long flags;
	int len = scnprintf(buf, PAGE_SIZE, "%s", bdp_header);

	if (!d)
		return len;
	spin_lock_irqsave(&d->lock, flags);
	u64 n = min(d->count, (u64)DOV_BDP_RING);
	// Rows come in slot order, not by age: after 23 records slots 0 to 2 hold the newest three and
	// slot 3 the oldest.
	for (u64 i = 0; i < n; i++)
		len += show_rec(buf, len, &d->ring[i]);
	spin_unlock_irqrestore(&d->lock, flags);
	return len;
}

static ssize_t max_bdp_debug_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct dov_bdp_debug *d = bdp_of((struct backing_dev_info *)dev_get_drvdata(dev));
	unsigned long flags;
	int len = scnprintf(buf, PAGE_SIZE, "%s", bdp_header);

	if (!d)
		return len;
	spin_lock_irqsave(&d->lock, flags);
	len += show_rec(buf, len, &d->max);
	spin_unlock_irqrestore(&d->lock, flags);
	return len;
}

static DEVICE_ATTR_RO(bdp_debug);
static DEVICE_ATTR_RO(max_bdp_debug);

static struct attribute *bdi_dov_debug_attrs[] = {
	&dev_attr_bdp_debug.attr,
	&dev_attr_max_bdp_debug.attr,
	NULL,
};

static const struct attribute_group bdi_dov_debug_group = {
	.attrs = bdi_dov_debug_attrs,
};

const struct attribute_group *bdi_dov_debug_groups[] = {
	&bdi_dov_debug_group,
	NULL,
};
