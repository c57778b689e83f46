// SPDX-License-Identifier: GPL-2.0
/*
 * The AVC log: a 256 KiB ring of audit text (chiefly access-vector-cache
 * denials) in kernel memory, read at /proc/avc_msg and found in RAM dumps
 * by its magic. The audit daemon's send paths append every record; writers
 * of the file append their text.
 *
 * Lock order: dov_avc_lock is a leaf, taken with interrupts off (appends
 * come from the audit thread and from file writers at once). The buffer
 * pointers are set once at start-up, before any reader.
 */
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/fs.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/dov_avc_log.h>
#include <asm/memory.h>

namespace {

constexpr u32 AVC_LOG_SIZE = 262144;
constexpr u32 AVC_LOG_MAGIC = 0x4d474f4c;
constexpr size_t AVC_HEADER = 32;
constexpr size_t AVC_TEXT_SIZE = AVC_LOG_SIZE - AVC_HEADER;
constexpr size_t AVC_RECORD_MAX = 512;

struct dov_avc_log_header {
	u32 magic;
	u8 unused0[12];
	u32 ptr; /* text bytes used since the last wrap */
	u8 unused1[12];
};
static_assert(sizeof(struct dov_avc_log_header) == AVC_HEADER);
static_assert(offsetof(struct dov_avc_log_header, ptr) == 16);

u32 dov_avc_log_size;      /* 0 while the log is off */
u32 *dov_avc_log_ptr;      /* header + 16, under dov_avc_lock */
char *dov_avc_log_buf;     /* header + 32 */
DEFINE_SPINLOCK(dov_avc_lock);

} // namespace

__printf(1, 2) void dov_avc_log(const char *fmt, ...)
{
	static char scratch[AVC_RECORD_MAX]; /* under dov_avc_lock */
	unsigned long flags;
	va_list args;

	if (!READ_ONCE(dov_avc_log_size))
		return;
	spin_lock_irqsave(&dov_avc_lock, flags);
	va_start(args, fmt);
	size_t n = vscnprintf(scratch, sizeof(scratch), fmt, args);
	va_end(args);
	u32 idx = *dov_avc_log_ptr;
	if (idx + 2 * n >= AVC_LOG_SIZE || idx + n + 1 > AVC_TEXT_SIZE) {
		/* Wrap: the newest record at the start, older text after it left as it was. */
		memcpy(dov_avc_log_buf, scratch, n);
		*dov_avc_log_ptr = n;
	} else {
		memcpy(dov_avc_log_buf + idx, scratch, n);
		dov_avc_log_buf[idx + n] = '\0';
		*dov_avc_log_ptr = idx + n;
	}
	spin_unlock_irqrestore(&dov_avc_lock, flags);
}

int dov_avc_log_init(void)
{
	auto *hdr = (struct dov_avc_log_header *)kzalloc(AVC_LOG_SIZE, GFP_NOWAIT);

	if (!hdr)
		return -ENOMEM;
	pr_info("allocating %u bytes at %p (%llx physical) for avc log\n", AVC_LOG_SIZE, hdr,
		(unsigned long long)virt_to_phys(hdr));
	dov_avc_log_ptr = &hdr->ptr;
	dov_avc_log_buf = (char *)hdr + AVC_HEADER;
	if (hdr->magic != AVC_LOG_MAGIC) {
		pr_info("%s: no old log found\n", __func__);
		hdr->ptr = 0;
		hdr->magic = AVC_LOG_MAGIC;
	}
	WRITE_ONCE(dov_avc_log_size, AVC_LOG_SIZE);
	return 0;
}

static int __init dov_log_init(void)
{
	dov_avc_log_init();
	return 0;
}
fs_initcall(dov_log_init);

/* Text from the start of the ring up to the write index. */
static ssize_t dov_avc_log_read(struct file *file, char __user *buf, size_t len, loff_t *offset)
{
	unsigned long flags;
	loff_t pos = *offset;

	if (!dov_avc_log_size)
		return 0;
	spin_lock_irqsave(&dov_avc_lock, flags);
	loff_t end = *dov_avc_log_ptr & (AVC_LOG_SIZE - 1);
	spin_unlock_irqrestore(&dov_avc_lock, flags);
	if (pos < 0 || pos >= end)
		return 0;
	size_t count = min((size_t)(end - pos), len);
	if (copy_to_user(buf, dov_avc_log_buf + pos, count))
		return -EFAULT;
	*offset = pos + count;
	return count;
}

static ssize_t dov_avc_log_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	unsigned int num;

	if (count > PAGE_SIZE - 1)
		return -ENOMEM;
	char *page = (char *)get_zeroed_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	if (!dov_avc_log_size) {
		free_page((unsigned long)page);
		return 0;
	}
	if (copy_from_user(page, buf, count)) {
		memset(page, 0, PAGE_SIZE);
		free_page((unsigned long)page);
		return -EFAULT;
	}
	if (sscanf(page, "%u", &num) != 1) {
		pr_info("%s\n", page);
		dov_avc_log("%s", page);
	}
	free_page((unsigned long)page);
	return count;
}

static const struct file_operations avc_msg_file_ops = {
	.read = dov_avc_log_read,
	.write = dov_avc_log_write,
};

static int __init dov_avc_log_late_init(void)
{
	struct proc_dir_entry *entry;

	if (!dov_avc_log_buf) {
		pr_err("%s: dov_avc_log_buf not initialized.\n", __func__);
		return 0;
	}
	entry = proc_create("avc_msg", S_IFREG | 0444, NULL, &avc_msg_file_ops);
	if (!entry) {
		pr_err("%s: failed to create proc entry\n", __func__);
		return 0;
	}
	proc_set_size(entry, AVC_LOG_SIZE);
	return 0;
}
late_initcall(dov_avc_log_late_init);
