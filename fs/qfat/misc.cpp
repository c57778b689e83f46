// SPDX-License-Identifier: GPL-2.0
/*
 * Volume messages and the error policy, the volume forms of the name and
 * time-stamp conversions, and the delayed super-block write.
 */
#include "qfat.h"
#include "api.h"

#include <linux/blkdev.h>
#include <linux/jiffies.h>
#include <linux/rwsem.h>
#include <linux/time.h>
#include <linux/writeback.h>

#include "fslog/fslog.h"

namespace {

// Bounds the text of one message, which is formatted on the stack; vscnprintf cuts longer text to
// 255 characters and a NUL.
#define QFAT_MSG_BUF 256

// The name is borrowed from the super block's s_id, so a dev_id must not outlive the super block
// it was made from.
struct dev_id {
	const char *name;
	unsigned int major, minor;
};

// Gives a printable identity even without a super block or block device; the missing parts become
// an empty name or 0:0.
dev_id dev_of(struct super_block *sb)
{
	if (!sb)
		return { "", 0, 0 };
	if (!sb->s_bdev)
		return { sb->s_id, 0, 0 };
	return { sb->s_id, MAJOR(sb->s_bdev->bd_dev), MINOR(sb->s_bdev->bd_dev) };
}

} // namespace

// Formats the text once, so that the kernel log and, when st is nonzero, fslog get the same
// message.
void __qfat_msg(struct super_block *sb, const char *level, int st, const char *fmt, ...)
{
	char buf[QFAT_MSG_BUF];
	va_list args;
	dev_id d = dev_of(sb);

	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	// The level goes in through %s: printk looks for the level prefix in the formatted text, so it
	// must come first.
	printk("%s[QFAT](%s[%u:%u]): %s\n", level, d.name, d.major, d.minor, buf);
	if (st)
		fslog_stlog("[QFAT](%s[%u:%u]): %s\n", d.name, d.major, d.minor, buf);
}

/* Reports an error (when report is set) and applies the mount's policy. */
void __qfat_fs_error(struct super_block *sb, int report, const char *fmt, ...)
{
	// Unlike __qfat_msg, this needs a super block with its qfat_sb_info attached, because the
	// policy is read from there.
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	unsigned char policy = sbi->options.errors;
	char buf[QFAT_MSG_BUF];
	va_list args;
	dev_id d = dev_of(sb);

	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);

	if (report) {
		printk(KERN_ERR "[QFAT](%s[%u:%u]):ERR: %s\n", d.name, d.major, d.minor, buf);
		// Tested before the flag changes below: fslog gets the error that turns the volume
		// read-only, while later ones go to the kernel log only.
		if (policy == QFAT_ERRORS_RO && !sb_rdonly(sb))
			fslog_stlog("[QFAT](%s[%u:%u]):ERR: %s\n", d.name, d.major, d.minor, buf);
	}

	// Under a policy other than panic or read-only, the error is at most reported and the volume
	// stays as it is.
	if (policy == QFAT_ERRORS_PANIC) {
		panic("[QFAT](%s[%u:%u]): fs panic from previous error\n", d.name, d.major, d.minor);
	} else if (policy == QFAT_ERRORS_RO && !sb_rdonly(sb)) {
		WRITE_ONCE(sbi->ro_by_error, 1);
		// Once this is set, the sb_rdonly test keeps further errors from repeating the statistics,
		// messages and uevent.
		sb->s_flags |= SB_RDONLY;
		qfat_statistics_set_mnt_ro();
		printk(KERN_ERR "[QFAT](%s[%u:%u]): Filesystem has been set read-only\n", d.name, d.major, d.minor);
		fslog_stlog("[QFAT](%s[%u:%u]): Filesystem has been set read-only\n", d.name, d.major, d.minor);
		qfat_uevent_ro_remount(sb);
	}
}

void qfat_log_version(void)
{
	pr_info("[QFAT] Filesystem version %s\n", QFAT_VERSION);
	fslog_stlog("[QFAT] Filesystem version %s\n", QFAT_VERSION);
}

// The stored text is passed as an argument to "%s", so a percent sign in it is not read as a
// format.
void qfat_print_msgs(struct super_block *sb, const struct qfat_msgs *m)
{
	for (u32 i = 0; i < m->n; i++)
		__qfat_msg(sb, m->line[i].level, m->line[i].st, "%s", m->line[i].text);
}

// Copies the table pointers, not the tables; the context is meant for one conversion and must not
// be used after the volume's tables are released.
void qfat_nls_ctx_of(struct super_block *sb, struct qfat_nls_ctx *ctx)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);

	ctx->upcase = sbi->fsi.upcase_table;
	ctx->nls_disk = sbi->nls_disk;
	ctx->nls_io = sbi->nls_io;
	ctx->utf8 = sbi->options.utf8;
	ctx->casesensitive = sbi->options.casesensitive;
}

// Compares the 11 raw bytes, so no conversion context is needed and sb is unused.
s32 nls_cmp_sfn(struct super_block *sb, u8 *a, u8 *b)
{
	return __nls_cmp_sfn(a, b);
}

// Returns 0 for equal names and 1 otherwise, without giving an order; letter case counts only when
// casesensitive is set.
s32 nls_cmp_uniname(struct super_block *sb, u16 *a, u16 *b)
{
	struct qfat_nls_ctx ctx;

	qfat_nls_ctx_of(sb, &ctx);
	return __nls_cmp_uniname(&ctx, a, b);
}

u16 *nls_wstrchr(u16 *str, u16 wchar)
{
	return __nls_wstrchr(str, wchar);
}

// Returns the end position within the 11 bytes, not the count of characters: "a.txt" is stored as
// "A", seven spaces and "TXT", with case byte 0x18, and gives 11.
s32 nls_uni16s_to_sfn(struct super_block *sb, UNI_NAME_T *p_uniname, DOS_NAME_T *p_dosname, s32 *p_lossy)
{
	struct qfat_nls_ctx ctx;

	qfat_nls_ctx_of(sb, &ctx);
	return __nls_uni16s_to_sfn(&ctx, p_uniname, p_dosname, p_lossy);
}

s32 nls_sfn_to_uni16s(struct super_block *sb, DOS_NAME_T *p_dosname, UNI_NAME_T *p_uniname)
{
	struct qfat_nls_ctx ctx;

	qfat_nls_ctx_of(sb, &ctx);
	return __nls_sfn_to_uni16s(&ctx, p_dosname, p_uniname);
}

// Here len is the size of the output buffer including the NUL; the result excludes the NUL.
s32 nls_uni16s_to_vfsname(struct super_block *sb, UNI_NAME_T *uniname, u8 *p_cstring, s32 len)
{
	struct qfat_nls_ctx ctx;

	qfat_nls_ctx_of(sb, &ctx);
	return __nls_uni16s_to_vfsname(&ctx, uniname, p_cstring, len);
}

// A name that is too long fails with -ENAMETOOLONG; on success the length and hash in uniname are
// filled in too.
s32 nls_vfsname_to_uni16s(struct super_block *sb, const u8 *p_cstring, const s32 len, UNI_NAME_T *uniname,
			  s32 *p_lossy)
{
	struct qfat_nls_ctx ctx;

	qfat_nls_ctx_of(sb, &ctx);
	return __nls_vfsname_to_uni16s(&ctx, p_cstring, len, uniname, p_lossy);
}

// Built anew for each conversion, so a change of sys_tz takes effect at the next one.
static struct qfat_time_ctx time_ctx_of(struct qfat_sb_info *sbi)
{
	return {
		.exfat = sbi->fsi.vol_type == EXFAT,
		.tz_set = sbi->options.tz_utc != 0,
		.time_offset = sbi->options.time_offset,
		.sys_minuteswest = sys_tz.tz_minuteswest,
	};
}

void qfat_time_fat2unix(struct qfat_sb_info *sbi, struct timespec64 *ts, TIME_INFO_T *tp)
{
	struct qfat_time_ctx ctx = time_ctx_of(sbi);

	ts->tv_sec = __qfat_time_fat2unix(&ctx, tp);
	ts->tv_nsec = 0;
}

void qfat_time_unix2fat(struct qfat_sb_info *sbi, struct timespec64 *ts, TIME_INFO_T *tp)
{
	struct qfat_time_ctx ctx = time_ctx_of(sbi);

	__qfat_time_unix2fat(&ctx, ts->tv_sec, tp);
}

TIMESTAMP_T *tm_now(struct super_block *sb, TIMESTAMP_T *tp)
{
	// The caller has only a super block but current_time takes an inode, so a zeroed one carries
	// i_sb to it.
	struct inode tmp = {};
	struct timespec64 ts;
	TIME_INFO_T tm = {};

	/* current_time applies the super block's time granularity. */
	tmp.i_sb = sb;
	ts = current_time(&tmp);
	qfat_time_unix2fat(QFAT_SB(sb), &ts, &tm);
	tp->seconds = tm.Second;
	tp->minutes = tm.Minute;
	tp->hours = tm.Hour;
	tp->day = tm.Day;
	tp->month = tm.Month;
	tp->year = tm.Year;
	tp->tz = tm.Timezone;
	return tp;
}

/*
 * The delayed super-block write: at most one pending per volume. When the
 * unmount semaphore is taken (a remount, an unmount in progress) it comes
 * back later instead of giving up, so dirty metadata is never left behind;
 * an unmount cancels it synchronously and writes everything itself.
 */
void qfat_write_super_delayed(struct work_struct *work)
{
	struct qfat_sb_info *sbi = container_of(to_delayed_work(work), struct qfat_sb_info, write_super_work);
	struct super_block *sb = sbi->host_sb;

	if (!sb)
		return;
	// Only a trylock will do: an unmount holding s_umount waits for this work to end, so blocking
	// here would deadlock. The retry interval is in hundredths of a second, so 500 becomes 5000
	// ms.
	if (!down_read_trylock(&sb->s_umount)) {
		/* The queued flag stays set: this is the one pending write. */
		queue_delayed_work(system_long_wq, &sbi->write_super_work,
				   msecs_to_jiffies(dirty_writeback_interval * 10));
		return;
	}
	// Cleared before the flush, so that a change made while it runs can queue another write.
	spin_lock(&sbi->work_lock);
	sbi->write_super_queued = 0;
	spin_unlock(&sbi->work_lock);

	mutex_lock(&sbi->s_lock);
	sbi->s_dirt = 0;
	fsapi_cache_flush(sb, 0);
	if (qfat_may_write_back(sb))
		fsapi_sync_fs(sb, 0);
	mutex_unlock(&sbi->s_lock);
	// Waits for the device outside s_lock, so name operations are not held up meanwhile; s_umount
	// still keeps the volume from being unmounted.
	sync_blockdev(sb->s_bdev);
	up_read(&sb->s_umount);
}

void qfat_sb_info_init(struct qfat_sb_info *sbi, struct super_block *sb)
{
	mutex_init(&sbi->s_vlock);
	mutex_init(&sbi->s_lock);
	spin_lock_init(&sbi->work_lock);
	spin_lock_init(&sbi->inode_hash_lock);
	INIT_DELAYED_WORK(&sbi->write_super_work, qfat_write_super_delayed);
	sbi->host_sb = sb;
	/* 10 reports per 1250 ticks (5 s at 250 Hz). */
	ratelimit_state_init(&sbi->ratelimit, 1250, 10);
	for (u32 i = 0; i < INODE_HASH_SIZE; i++)
		INIT_HLIST_HEAD(&sbi->inode_hashtable[i]);
	sbi->options.codepage = 437;
	sbi->options.allow_utime = (u16)~0;
	sbi->options.errors = QFAT_ERRORS_RO;
	sbi->options.fs_type = FS_TYPE_AUTO;
	sbi->fsi.used_clusters = ~0U;
	// Attached last, so QFAT_SB(sb) leads to locks and defaults that are already set up.
	sb->s_fs_info = sbi;
}
