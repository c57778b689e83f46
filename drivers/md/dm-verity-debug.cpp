// SPDX-License-Identifier: GPL-2.0
/*
 * dm-verity corruption statistics and the corruption handler. The verity
 * target counts what it verifies through the add_* calls; the report is one
 * key-value line for the service that collects it. A block that fails
 * verification is dumped (statistics, salt, digests, contents) and stops
 * the phone, except while a restart or power-off runs.
 */
#include "dm-verity-debug.h"

#include <linux/atomic.h>
#include <linux/bio.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/highmem.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/mutex.h>
#include <linux/panic.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/reboot.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/uaccess.h>

#include "drivers/scsi/ufs/ufs_dov.h"

// Size of the temporary buffer behind each /proc read. Text beyond it is cut: 128 ring entries
// with 5-letter names and 5-digit blocks take 128 * 34 = 4352 bytes alone, so a full ring may not
// fit.
#define BIXO_BUF_SIZE 4096
#define DUMP_ROW 16

// One repaired block: its number and the device it was on. The name is a copy, cut to 15
// characters plus the terminator, so it does not depend on the caller's string.
struct fc_blks_entry {
	u64 blk;
	char dev_name[DMV_NAME_LEN];
};

// One record shared by all verity devices, so the counts are sums and only the lists tell devices
// apart. It is allocated zeroed, which is the valid empty state for the counters, the lists and
// the ring index.
struct blks_info {
	atomic64_t total_blks;
	atomic64_t skipped_blks;
	atomic64_t fec_correct_blks;
	atomic64_t corrupted_blks;
	atomic64_t prev_total_blks;
	struct fc_blks_entry fc_blks_list[DMV_FC_RING]; /* list_lock */
	char fec_off_list[DMV_DEV_LIST][DMV_NAME_LEN];  /* list_lock */
	char dmv_ctr_list[DMV_DEV_LIST][DMV_NAME_LEN];  /* list_lock */
	u32 list_idx;     /* list_lock: next ring slot */
	// Keeps growing after the ring wraps; fc_used_locked compares it with DMV_FC_USED to tell a
	// partly filled ring from a full one.
	u64 fc_entries;   /* list_lock: entries ever stored in the ring */
	u32 fec_off_cnt;  /* list_lock */
	u32 dmv_ctr_cnt;  /* list_lock */
	spinlock_t list_lock;
};

/* Set once under b_info_create_lock, never freed while the phone runs. */
static struct blks_info *b_info;
static DEFINE_MUTEX(b_info_create_lock);

// Lets one report render at a time, because bixo_print keeps its write position in the statics
// below instead of taking it as an argument.
static DEFINE_MUTEX(bixo_lock);
static char *bixo_buf;    /* bixo_lock */
static size_t bixo_offset; /* bixo_lock */
static size_t bixo_size;   /* bixo_lock */

static struct proc_dir_entry *bixo_proc;
static struct kobject *bixo_kobj;

// Lockless lookup for the counting and printing paths. It returns NULL until get_b_info has
// succeeded once, so callers check the result.
static struct blks_info *b_info_get(void)
{
	return READ_ONCE(b_info);
}

// Creates the record on the first call and returns the same one afterwards; each successful call
// also appends dev_name to the constructed-device list. It may sleep, as it takes a mutex and
// allocates with GFP_KERNEL. Returns NULL if the allocation fails.
struct blks_info *get_b_info(const char *dev_name)
{
	struct blks_info *info;
	unsigned long flags;
	bool created = false;

	pr_err("dm-verity-debug : dev_name = %s\n", dev_name);
	// Held over both the check and the allocation, so two constructors running together cannot
	// each create a record.
	mutex_lock(&b_info_create_lock);
	info = b_info;
	if (!info) {
		info = (struct blks_info *)kzalloc(sizeof(*info), GFP_KERNEL);
		if (!info) {
			pr_err("dm-verity-debug : Can't get b_info !\n");
			goto out;
		}
		spin_lock_init(&info->list_lock);
		WRITE_ONCE(b_info, info);
		created = true;
	} else {
		pr_info("dm-verity-debug : b_info already exists\n");
	}
	spin_lock_irqsave(&info->list_lock, flags);
	// Names past the first DMV_DEV_LIST (10) are dropped without a message, so the count never
	// exceeds the array. A device constructed twice is listed twice.
	if (info->dmv_ctr_cnt < DMV_DEV_LIST)
		snprintf(info->dmv_ctr_list[info->dmv_ctr_cnt++], DMV_NAME_LEN, "%s", dev_name);
	spin_unlock_irqrestore(&info->list_lock, flags);
	if (created)
		pr_info("dm-verity-debug : get b_info successfully\n");
out:
	mutex_unlock(&b_info_create_lock);
	return info;
}

// Generates the add_ and get_ pair for one counter; the argument must be the exact field name,
// since it is pasted into both. Before the record exists, adding does nothing and reading gives 0.
#define B_INFO_COUNTER(name)                                 \
	void add_##name(void)                                \
	{                                                    \
		struct blks_info *info = b_info_get();       \
		if (info)                                    \
			atomic64_inc(&info->name);           \
	}                                                    \
	u64 get_##name(void)                                 \
	{                                                    \
		struct blks_info *info = b_info_get();       \
		return info ? (u64)atomic64_read(&info->name) : 0; \
	}
B_INFO_COUNTER(skipped_blks)
B_INFO_COUNTER(fec_correct_blks)
B_INFO_COUNTER(corrupted_blks)

void add_total_blks(u64 n)
{
	// Unlike the generated counters this one takes an amount, so a caller can account for a run of
	// blocks with one atomic operation.
	struct blks_info *info = b_info_get();

	if (info)
		atomic64_add((s64)n, &info->total_blks);
}

u64 get_total_blks(void)
{
	struct blks_info *info = b_info_get();
	return info ? (u64)atomic64_read(&info->total_blks) : 0;
}

// Overwrites the stored value instead of adding to it. Neither the report nor the corruption dump
// prints it.
void set_prev_total_blks(u64 n)
{
	struct blks_info *info = b_info_get();

	if (info)
		atomic64_set(&info->prev_total_blks, (s64)n);
}

u64 get_prev_total_blks(void)
{
	struct blks_info *info = b_info_get();
	return info ? (u64)atomic64_read(&info->prev_total_blks) : 0;
}

// Stores a repaired block in the ring, overwriting the oldest entry once DMV_FC_USED are held. It
// does not touch fec_correct_blks, which add_fec_correct_blks counts separately.
void add_fc_blks_entry(u64 block, const char *dev_name)
{
	struct blks_info *info = b_info_get();
	unsigned long flags;

	if (!info) {
		pr_err("dm-verity-debug : b_info is empty !\n");
		return;
	}
	spin_lock_irqsave(&info->list_lock, flags);
	struct fc_blks_entry *e = &info->fc_blks_list[info->list_idx];
	e->blk = block;
	snprintf(e->dev_name, DMV_NAME_LEN, "%s", dev_name);
	// Wraps at DMV_FC_USED (128), not at the array length DMV_FC_RING (148). The readers use the
	// same modulus, and the two must change together: after slot 127 the next store goes to slot
	// 0.
	info->list_idx = (info->list_idx + 1) % DMV_FC_USED;
	info->fc_entries++;
	spin_unlock_irqrestore(&info->list_lock, flags);
}

void add_fec_off_cnt(const char *dev_name)
{
	struct blks_info *info = b_info_get();
	unsigned long flags;

	if (!info)
		return;
	spin_lock_irqsave(&info->list_lock, flags);
	// Same rule as the constructed-device list: the first 10 names are kept, later ones are
	// ignored, and duplicates are not filtered.
	if (info->fec_off_cnt < DMV_DEV_LIST)
		snprintf(info->fec_off_list[info->fec_off_cnt++], DMV_NAME_LEN, "%s", dev_name);
	spin_unlock_irqrestore(&info->list_lock, flags);
}

// The name only labels the line; the counts cover all devices. Each counter is read on its own, so
// the four values need not belong to one instant.
void print_blks_cnt(const char *dev_name)
{
	struct blks_info *info = b_info_get();

	if (!info)
		return;
	pr_err("dev_name = %s,total_blks = %llu,skipped_blks = %llu,corrupted_blks = %llu,fec_correct_blks = %llu",
	       dev_name, (unsigned long long)atomic64_read(&info->total_blks),
	       (unsigned long long)atomic64_read(&info->skipped_blks),
	       (unsigned long long)atomic64_read(&info->corrupted_blks),
	       (unsigned long long)atomic64_read(&info->fec_correct_blks));
}

/* The used ring slots, oldest first: their count and the first index. */
static u32 fc_used_locked(struct blks_info *info, u32 *first)
{
	// Until the ring has wrapped, slot 0 is the oldest. Afterwards the next slot to overwrite is:
	// after 130 stores list_idx is 2, slots 0 and 1 hold the two newest entries, and the walk goes
	// 2 to 127, then 0 and 1.
	if (info->fc_entries <= DMV_FC_USED) {
		*first = 0;
		return (u32)info->fc_entries;
	}
	*first = info->list_idx;
	return DMV_FC_USED;
}

void print_fc_blks_list(void)
{
	struct blks_info *info = b_info_get();
	unsigned long flags;
	u32 first, n;

	// The repaired-block counter, not the ring, decides whether the list is printed, so entries
	// stay hidden while that counter is 0.
	if (!info || !atomic64_read(&info->fec_correct_blks))
		return;
	pr_err("\n====== FC_BLKS_LIST START ======\n");
	// Held across the whole walk so that no store can move the oldest index or rewrite an entry
	// being printed.
	spin_lock_irqsave(&info->list_lock, flags);
	n = fc_used_locked(info, &first);
	for (u32 i = 0; i < n; i++) {
		struct fc_blks_entry *e = &info->fc_blks_list[(first + i) % DMV_FC_USED];
		pr_err("%s %llu\n", e->dev_name, (unsigned long long)e->blk);
	}
	spin_unlock_irqrestore(&info->list_lock, flags);
	pr_err("====== FC_BLKS_LIST END ======\n");
}

void print_dmv_ctr_list(void)
{
	struct blks_info *info = b_info_get();
	unsigned long flags;

	if (!info)
		return;
	pr_err("\n====== DMV_CTR_LIST START ======\n");
	spin_lock_irqsave(&info->list_lock, flags);
	for (u32 i = 0; i < info->dmv_ctr_cnt; i++)
		pr_err("%s\n", info->dmv_ctr_list[i]);
	spin_unlock_irqrestore(&info->list_lock, flags);
	pr_err("====== DMV_CTR_LIST END ======\n");
}

/* Appends to the report; never writes past bixo_size, and the offset stays
 * within it however long the text (the rest is cut). */
static __printf(1, 2) void bixo_print(const char *fmt, ...)
{
	va_list args;

	// Also covers a size of 0, where nothing may be written, not even a terminator.
	if (bixo_offset >= bixo_size)
		return;
	va_start(args, fmt);
	// vscnprintf returns what was stored, not what was wanted. With 10 bytes left and 25
	// characters to print it stores 9 plus the terminator and returns 9; the next call has 1 byte
	// left and adds 0.
	bixo_offset += vscnprintf(bixo_buf + bixo_offset, bixo_size - bixo_offset, fmt, args);
	va_end(args);
}

// Writes the report through bixo_print, so the caller must hold bixo_lock and have set the buffer.
// list_lock is taken inside it, which follows the documented lock order. Keys such as dmv_dev
// repeat once per list entry.
static void bixo_render_locked(void)
{
	struct blks_info *info = b_info_get();
	unsigned long flags;
	u32 first, n;

	if (!info) {
		bixo_print("\"ERROR\":\"b_info_empty\"\n");
		return;
	}
	// Read once, so the printed count and the later choice to list the ring agree even if a repair
	// is counted in between.
	u64 fec = (u64)atomic64_read(&info->fec_correct_blks);
	bixo_print("\"total_blks\":\"%llu\"", (unsigned long long)atomic64_read(&info->total_blks));
	bixo_print(",\"skipped_blks\":\"%llu\"", (unsigned long long)atomic64_read(&info->skipped_blks));
	bixo_print(",\"corrupted_blks\":\"%llu\"", (unsigned long long)atomic64_read(&info->corrupted_blks));
	bixo_print(",\"fec_correct_blks\":\"%llu\"", (unsigned long long)fec);

	spin_lock_irqsave(&info->list_lock, flags);
	// The key is left out entirely when no device was recorded, whereas dmv_dev_cnt is printed
	// even when it is 0.
	if (info->fec_off_cnt >= 1) {
		bixo_print(",\"fec_off_cnt\":\"%d\"", (int)info->fec_off_cnt);
		for (u32 i = 0; i < info->fec_off_cnt; i++)
			bixo_print(",\"fec_off_dev\":\"%s\"", info->fec_off_list[i]);
	}
	bixo_print(",\"dmv_dev_cnt\":\"%d\"", (int)info->dmv_ctr_cnt);
	for (u32 i = 0; i < info->dmv_ctr_cnt; i++)
		bixo_print(",\"dmv_dev\":\"%s\"", info->dmv_ctr_list[i]);
	if (fec) {
		n = fc_used_locked(info, &first);
		for (u32 i = 0; i < n; i++) {
			struct fc_blks_entry *e = &info->fc_blks_list[(first + i) % DMV_FC_USED];
			bixo_print(",\"fc_dev\":\"%s\"", e->dev_name);
			bixo_print(",\"fc_blk\":\"%llu\"", (unsigned long long)e->blk);
		}
	}
	spin_unlock_irqrestore(&info->list_lock, flags);
	bixo_print("\n");
}

// Shared by the /proc and sysfs readers. It points the shared cursor at buf, renders, and takes
// the final offset as the length, which excludes the terminator and is below size for any non-zero
// size.
int dmv_render_report(char *buf, size_t size)
{
	int len;

	mutex_lock(&bixo_lock);
	bixo_buf = buf;
	bixo_offset = 0;
	bixo_size = size;
	bixo_render_locked();
	len = (int)bixo_offset;
	// Drops the pointer before unlocking, since the buffer belongs to the caller and may be freed
	// right after.
	bixo_buf = NULL;
	mutex_unlock(&bixo_lock);
	return len;
}

// Renders a fresh report on each call and copies out the part at *ppos. A reader using small
// chunks may therefore see counters change between them; once *ppos reaches the length it gets 0,
// the end of file.
static ssize_t bixo_quorvel_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	char *buf = (char *)kzalloc(BIXO_BUF_SIZE, GFP_KERNEL);
	ssize_t ret;

	if (!buf)
		return -ENOMEM;
	int len = dmv_render_report(buf, BIXO_BUF_SIZE);
	ret = simple_read_from_buffer(ubuf, count, ppos, buf, len);
	kfree(buf);
	return ret;
}

static const struct file_operations bixo_quorvel_fops = {
	.read = bixo_quorvel_read,
};

// sysfs supplies a buffer of one page, so PAGE_SIZE is the limit here.
static ssize_t dmv_info_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return dmv_render_report(buf, PAGE_SIZE);
}

static struct kobj_attribute dmv_info_attr = __ATTR(dmv_info, 0444, dmv_info_show, NULL);

void print_block_data(unsigned long long blocknr, const unsigned char *data_to_dump, int length)
{
	char hex[DUMP_ROW * 3 + 1], chars[DUMP_ROW + 1];
	// Rounds up so a partial last row is shown: 20 bytes give (20 + 15) / 16 = 2 rows, the second
	// with 4 values and 12 "--" fillers. A length of 0 gives no rows.
	int rows = (length + DUMP_ROW - 1) / DUMP_ROW;

	// The number selects the header and is otherwise only a label; the bytes dumped come from
	// data_to_dump alone.
	if (!blocknr) {
		pr_err("printing Hash dump %dbyte, hash_to_dump 0x%p\n", length, data_to_dump);
	} else {
		pr_err("dm-verity corrupted, printing data in hex\n");
		pr_err(" dump block# : %llu, start offset(byte) : %d\n", blocknr, 0);
		pr_err(" length(byte) : %d, data_to_dump 0x%p\n", length, data_to_dump);
		pr_err("-------------------------------------------------\n");
	}
	for (int r = 0; r < rows; r++) {
		for (int i = 0; i < DUMP_ROW; i++) {
			int at = r * DUMP_ROW + i;
			if (at < length) {
				u8 c = data_to_dump[at];
				// Each byte takes three characters, and the terminator is overwritten by the next
				// one. The last starts at 45 and ends with its terminator at 48, the final element
				// of the 49-byte array.
				snprintf(hex + i * 3, 4, "%2.2x ", c);
				chars[i] = c >= 0x20 && c < 0x7f ? (char)c : '.';
			} else {
				// Copies four bytes to include the terminator, so hex stays a valid string when
				// the row ends in fillers.
				memcpy(hex + i * 3, "-- ", 4);
				chars[i] = ' ';
			}
		}
		chars[DUMP_ROW] = '\0';
		pr_err("0x%4.4x : %s | %s\n", r * DUMP_ROW, hex, chars);
	}
	pr_err("---------------------------------------------------\n");
}

// Prints the computed and the expected digest, then reads the hash block again to show its
// contents. The digests come first, so they appear even when the buffer cannot be allocated or the
// read fails.
static void dump_hash_block(struct dm_verity *v, unsigned long long block, struct dm_verity_io *io)
{
	unsigned int size = 1U << v->hash_dev_block_bits;
	// GFP_NOIO keeps the allocation from starting block I/O to reclaim memory, which could wait on
	// the very device whose request is being handled.
	u8 *buf = (u8 *)kmalloc(size, GFP_NOIO);

	print_block_data(0, io->real_digest, (int)v->digest_size);
	print_block_data(0, io->want_digest, (int)v->digest_size);
	if (!buf)
		return;
	/* A hash block may be smaller than the 4096 bytes the dump shows of a
	 * data page: show only what it holds. */
	if (!verity_read_hash_block(v, block, buf))
		print_block_data(block, buf, (int)min(size, 4096U));
	kfree(buf);
}

static void dump_data_block(struct dm_verity *v, unsigned long long block, struct dm_verity_io *io,
			    struct bvec_iter *iter)
{
	print_block_data(0, io->real_digest, (int)v->digest_size);
	print_block_data(0, io->want_digest, (int)v->digest_size);
	// Without an iterator or a bio there is no page to show, and the dump ends with the digests.
	if (!iter || !io->bio)
		return;
	// Takes the segment at the iterator's current position without advancing it. The mapping is
	// atomic, so nothing may sleep until kunmap_atomic.
	struct bio_vec bv = bio_iter_iovec(io->bio, *iter);
	const u8 *page = (const u8 *)kmap_atomic(bv.bv_page);
	print_block_data(block, page, (int)PAGE_SIZE);
	kunmap_atomic((void *)page);
}

int verity_handle_err_hex_debug(struct dm_verity *v, enum verity_block_type type, unsigned long long block,
				struct dm_verity_io *io, struct bvec_iter *iter)
{
	char salt[2 * 32 + 1];
	const char *type_str;

	// Set ahead of both early exits, so the device is marked as failed during a shutdown and after
	// the error limit too.
	v->hash_failed = true;
	if (ignore_fs_panic) {
		pr_err("device-mapper: verity: %s: Don't trigger a panic during cleanup for shutdown. Skipping %s\n",
		       v->data_dev->name, __func__);
		/* No panic while the phone goes down, but a block that failed
		 * verification is never handed out as good. */
		return 1;
	}
	// Past the limit nothing is dumped and there is no panic from this function; the device's mode
	// alone decides the result at out.
	if (v->corrupted_errs >= DM_VERITY_MAX_CORRUPTED_ERRS)
		goto out;
	v->corrupted_errs++;
	type_str = type == DM_VERITY_BLOCK_TYPE_DATA ? "data" : "metadata";

	if (!b_info_get()) {
		pr_err("dm-verity-debug : b_info is empty !\n");
	} else {
		print_dmv_ctr_list();
		print_blks_cnt(v->data_dev->name);
		print_fc_blks_list();
	}
	pr_err("device-mapper: verity: %s: %s block %llu is corrupted\n", v->data_dev->name, type_str, block);

	salt[0] = '\0';
	// Two hex digits per byte, each pair overwriting the previous terminator: bytes 0a and ff give
	// "0aff". At most 32 bytes are shown, filling 64 digits plus the terminator; an empty salt
	// leaves the empty string set above.
	for (unsigned i = 0; i < min(v->salt_size, 32U); i++)
		snprintf(salt + 2 * i, 3, "%02x", v->salt[i]);
	pr_err("device-mapper: verity: dm-verity salt: %s\n", salt);

	if (type == DM_VERITY_BLOCK_TYPE_METADATA)
		dump_hash_block(v, block, io);
	else
		dump_data_block(v, block, io, iter);
	// Comes last because it does not return: everything worth keeping must be in the log by now.
	panic("dmv corrupt");

out:
	// Logging mode is the one case that returns 0 and lets the block pass. Restart mode reboots,
	// and any other mode fails the request.
	if (v->mode == DM_VERITY_MODE_LOGGING)
		return 0;
	if (v->mode == DM_VERITY_MODE_RESTART)
		kernel_restart((char *)"dm-verity device corrupted");
	return 1;
}

int __init bixo_quorvel_init(void)
{
	bixo_proc = proc_create("bixo_quorvel", 0444, NULL, &bixo_quorvel_fops);
	if (!bixo_proc) {
		pr_err("bixo_quorvel: Error creating proc entry");
		goto bad_proc;
	}
	bixo_kobj = kobject_create_and_add("bixo_quorvel", kernel_kobj);
	// Handles both failures in one place; the short-circuit keeps sysfs_create_file from being
	// called with a NULL kobject.
	if (!bixo_kobj || sysfs_create_file(bixo_kobj, &dmv_info_attr.attr)) {
		pr_info("bixo_quorvel: Cannot create sysfs file......\n");
		goto bad_sysfs;
	}
	pr_info("bixo_quorvel : create /proc/bixo_quorvel");
	return 0;
bad_sysfs:
	// Reached with or without a kobject, as kobject_put ignores NULL. Falls through after removing
	// the /proc entry, so a failed init leaves neither node behind.
	kobject_put(bixo_kobj);
	bixo_kobj = NULL;
	proc_remove(bixo_proc);
	bixo_proc = NULL;
bad_proc:
	return -1;
}

void bixo_quorvel_exit(void)
{
	mutex_lock(&b_info_create_lock);
	kfree(b_info);
	WRITE_ONCE(b_info, NULL);
	mutex_unlock(&b_info_create_lock);
	kobject_put(bixo_kobj);
	bixo_kobj = NULL;
	proc_remove(bixo_proc);
	bixo_proc = NULL;
}

device_initcall(bixo_quorvel_init);
