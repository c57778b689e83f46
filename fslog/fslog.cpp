// SPDX-License-Identifier: GPL-2.0
/*
 * The rings of the file-system event log. Each ring holds records of a
 * header (time, lengths, writer) and text, 8-byte aligned; a header with a
 * zero length marks a wrap to index 0. A read pass walks the records held
 * when the pass began; the cursor belongs to the ring, so readers share it.
 */
#include "fslog.h"

#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#define FSLOG_TEXT_SIZE 992
#define FSLOG_LINE_SIZE 1024
#define FSLOG_SEQ_IDLE (~0ULL)

struct fslog_record {
	u64 ts_nsec;
	u16 len;      /* whole record; 0: wrap marker */
	u16 text_len;
	u32 pid;
	u32 tgid;
	char comm[TASK_COMM_LEN];
	char group_comm[TASK_COMM_LEN];
} __packed;
static_assert(sizeof(struct fslog_record) == 52);
static_assert(offsetof(struct fslog_record, len) == 8);
static_assert(offsetof(struct fslog_record, comm) == 20);

/* Header slot of a record: the header rounded up to the record alignment. */
#define FSLOG_HDR_SIZE ((u32)sizeof(struct fslog_record))
#define FSLOG_ALIGN 8

struct fslog_data {
	u64 first_seq;
	u32 first_idx;
	u64 next_seq;
	u32 next_idx;
	u64 read_seq;
	u32 read_idx;
	u64 end_seq;
	spinlock_t lock;
	wait_queue_head_t wait;
	u32 len;
	char *buf;
	char text[FSLOG_TEXT_SIZE]; /* staging text, under lock */
};

#define DEFINE_FSLOG_RING(name, size)                                      \
	static char fslog_buf_##name[size] __aligned(FSLOG_ALIGN);          \
	struct fslog_data fslog_data_##name = {                            \
		.end_seq = FSLOG_SEQ_IDLE,                                   \
		.lock = __SPIN_LOCK_UNLOCKED(fslog_data_##name.lock),      \
		.wait = __WAIT_QUEUE_HEAD_INITIALIZER(fslog_data_##name.wait), \
		.len = size,                                                 \
		.buf = fslog_buf_##name,                                     \
	}

DEFINE_FSLOG_RING(dlog_mm, 256 * 1024);
DEFINE_FSLOG_RING(dlog_efs, 16 * 1024);
DEFINE_FSLOG_RING(dlog_etc, 192 * 1024);
DEFINE_FSLOG_RING(dlog_rmdir, 16 * 1024);
DEFINE_FSLOG_RING(stlog, 32 * 1024);

namespace {

struct fslog_record *rec_at(struct fslog_data *fl, u32 idx)
{
	return (struct fslog_record *)(fl->buf + idx);
}

/* The record at idx, following a wrap marker to index 0. */
u32 resolve_idx(struct fslog_data *fl, u32 idx)
{
	return rec_at(fl, idx)->len ? idx : 0;
}

u32 free_space(struct fslog_data *fl)
{
	if (fl->next_idx > fl->first_idx)
		return std::max(fl->len - fl->next_idx, fl->first_idx);
	return fl->first_idx - fl->next_idx;
}

void drop_oldest(struct fslog_data *fl)
{
	u32 idx = resolve_idx(fl, fl->first_idx);

	fl->first_idx = idx + rec_at(fl, idx)->len;
	fl->first_seq++;
}

void fill_writer(struct fslog_record *r)
{
	struct task_struct *tsk = current, *leader;

	r->pid = (u32)tsk->pid;
	memcpy(r->comm, tsk->comm, sizeof(r->comm));
	r->comm[sizeof(r->comm) - 1] = '\0';
	memset(r->group_comm, 0, sizeof(r->group_comm));
	r->tgid = 0;
	rcu_read_lock();
	leader = find_task_by_vpid(tsk->tgid);
	if (leader) {
		r->tgid = (u32)leader->pid;
		memcpy(r->group_comm, leader->comm, sizeof(r->group_comm));
		r->group_comm[sizeof(r->group_comm) - 1] = '\0';
	}
	rcu_read_unlock();
}

/*
 * Renders one record into line (FSLOG_LINE_SIZE bytes): each text line
 * with the time and writer prefixes. A line too long for what is left is
 * cut to fit, so no stored line is ever unreadable; the record's further
 * lines are dropped once not even a prefix fits. Returns the bytes used.
 */
size_t render_record(const struct fslog_record *r, const char *text, char *line)
{
	unsigned long sec = (unsigned long)(r->ts_nsec / 1000000000ULL);
	unsigned long usec = (unsigned long)(r->ts_nsec % 1000000000ULL / 1000);
	char prefix[96];
	int plen;
	size_t used = 0;
	u32 start = 0;

	if (r->pid == r->tgid)
		plen = scnprintf(prefix, sizeof(prefix), "[%5lu.%06lu] [%15s, %5d] ", sec, usec, r->comm, r->pid);
	else
		plen = scnprintf(prefix, sizeof(prefix), "[%5lu.%06lu] [%s(%d)|%s(%d)] ", sec, usec, r->comm,
				 r->pid, r->group_comm, r->tgid);

	while (start <= r->text_len) {
		u32 end = start;

		while (end < r->text_len && text[end] != '\n')
			end++;
		size_t room = FSLOG_LINE_SIZE - used;
		if ((size_t)plen + 1 >= room)
			break;
		size_t n = std::min<size_t>(end - start, room - plen - 1);
		memcpy(line + used, prefix, plen);
		memcpy(line + used + plen, text + start, n);
		line[used + plen + n] = '\n';
		used += plen + n + 1;
		start = end + 1;
	}
	return used;
}

int fslog_append(struct fslog_data *fl, const char *fmt, va_list args)
{
	unsigned long flags;
	u32 text_len, size;
	struct fslog_record *r;

	spin_lock_irqsave(&fl->lock, flags);
	text_len = (u32)vscnprintf(fl->text, sizeof(fl->text), fmt, args);
	if (text_len && fl->text[text_len - 1] == '\n')
		text_len--;
	size = ALIGN(FSLOG_HDR_SIZE + text_len, FSLOG_ALIGN);

	while (fl->first_seq != fl->next_seq && free_space(fl) <= size + FSLOG_HDR_SIZE)
		drop_oldest(fl);
	if (fl->next_idx + size + FSLOG_HDR_SIZE >= fl->len) {
		memset(rec_at(fl, fl->next_idx), 0, FSLOG_HDR_SIZE);
		fl->next_idx = 0;
	}

	r = rec_at(fl, fl->next_idx);
	memcpy((char *)r + FSLOG_HDR_SIZE, fl->text, text_len);
	r->text_len = (u16)text_len;
	fill_writer(r);
	r->ts_nsec = sched_clock();
	r->len = (u16)size;

	fl->next_seq++;
	fl->next_idx += size;
	wake_up_interruptible(&fl->wait);
	spin_unlock_irqrestore(&fl->lock, flags);
	return (int)text_len;
}

void cursor_to_oldest(struct fslog_data *fl)
{
	fl->read_seq = fl->first_seq;
	fl->read_idx = fl->first_idx;
}

int fslog_read(struct fslog_data *fl, char __user *buf, int count)
{
	unsigned long flags;
	char *line;
	int done = 0;

	if (!buf || count < 0)
		return -EINVAL;
	if (!count)
		return 0;
	if (!access_ok(buf, count))
		return -EFAULT;
	line = (char *)kmalloc(FSLOG_LINE_SIZE, GFP_KERNEL);
	if (!line)
		return -ENOMEM;

	spin_lock_irqsave(&fl->lock, flags);
	if (fl->end_seq == FSLOG_SEQ_IDLE)
		fl->end_seq = fl->next_seq;
	if (fl->read_seq < fl->first_seq)
		cursor_to_oldest(fl);

	while (fl->read_seq < fl->end_seq) {
		u32 idx = resolve_idx(fl, fl->read_idx);
		struct fslog_record *r = rec_at(fl, idx);
		size_t n = render_record(r, (const char *)r + FSLOG_HDR_SIZE, line);

		if ((size_t)done + n > (size_t)count)
			break;
		fl->read_seq++;
		fl->read_idx = idx + r->len;
		spin_unlock_irqrestore(&fl->lock, flags);
		if (copy_to_user(buf + done, line, n)) {
			done = -EFAULT;
			spin_lock_irqsave(&fl->lock, flags);
			break;
		}
		done += (int)n;
		spin_lock_irqsave(&fl->lock, flags);
		if (fl->read_seq < fl->first_seq)
			cursor_to_oldest(fl);
	}
	if (done == 0) {
		/* The pass is over (or the next record does not fit): restart. */
		cursor_to_oldest(fl);
		fl->end_seq = FSLOG_SEQ_IDLE;
	}
	spin_unlock_irqrestore(&fl->lock, flags);
	kfree(line);
	return done;
}

int fslog_write(struct fslog_data *fl, const char __user *buf, int count)
{
	char *text;

	if (!buf || count < 1)
		return 0;
	if (count > FSLOG_TEXT_SIZE)
		return -EINVAL;
	text = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!text)
		return -ENOMEM;
	if (copy_from_user(text, buf, count)) {
		kfree(text);
		return -EFAULT;
	}
	text[count] = '\0';
	fslog(fl, text);
	kfree(text);
	/* The whole write was taken, even where the text was cut to fit. */
	return count;
}

} // namespace

int vfslog(struct fslog_data *fl, const char *fmt, va_list args)
{
	return fslog_append(fl, fmt, args);
}
EXPORT_SYMBOL(vfslog);

static __printf(2, 3) int fslog_printf(struct fslog_data *fl, const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vfslog(fl, fmt, args);
	va_end(args);
	return r;
}

int fslog(struct fslog_data *fl, const char *text)
{
	return fslog_printf(fl, "%s", text);
}

#define DEFINE_FSLOG_WRITER(name)                              \
	int fslog_##name(const char *fmt, ...)                 \
	{                                                     \
		va_list args;                                 \
		int r;                                        \
		va_start(args, fmt);                          \
		r = vfslog(&fslog_data_##name, fmt, args);    \
		va_end(args);                                 \
		return r;                                     \
	}                                                     \
	EXPORT_SYMBOL(fslog_##name)

DEFINE_FSLOG_WRITER(stlog);
DEFINE_FSLOG_WRITER(dlog_mm);
DEFINE_FSLOG_WRITER(dlog_efs);
DEFINE_FSLOG_WRITER(dlog_etc);
DEFINE_FSLOG_WRITER(dlog_rmdir);

int do_fslog(int action, struct fslog_data *fl, char __user *buf, int count)
{
	if (action == FSLOG_ACTION_WRITE)
		return fslog_write(fl, buf, count);
	return fslog_read(fl, buf, count);
}

u32 fslog_ring_len(const struct fslog_data *fl)
{
	return fl->len;
}
