// SPDX-License-Identifier: GPL-2.0
/*
 * The file-I/O recorder. The read hook stores (file, inode, first page,
 * count) records in a fixed buffer for the chosen process; rendering sorts
 * them by inode and page and merges overlapping or adjacent ranges, so user
 * space learns which pages of which files a process touches (for instance
 * at start-up). /proc/<pid>/ioinfo gives the process's read totals.
 */
#include "io_record.h"

#include <linux/atomic.h>
#include <linux/err.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/namei.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/ptrace.h>
#include <linux/rwlock.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/sort.h>
#include <linux/string.h>
#include <linux/task_io_accounting.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

// Moves one shared recording through a fixed cycle: reset to ready, record, stop, render, read.
// The read hook claims slots in record_buf with an atomic cursor, holding record_rwlock only for
// reading, while status changes are made under status_lock and take record_rwlock for writing to
// switch the hook on or off. Rendering turns the sorted records into 32-bit words and path bytes
// in result_buf, which read_record copies out. Numbers written to one proc file drive these steps;
// the other proc file works apart from them.
#define IO_RECORD_ARG_MAX 2147483646UL
#define IO_RECORD_END 0xFFFFFFFFU
#define IO_RECORD_PATH_MAX 256
#define IO_RECORD_CMD_MAX 12

/*
 * The file is held by its path (mount and dentry references): the VFS's
 * open files carry no reference count of their own to hold one by.
 */
struct io_record {
	struct path path;    /* referenced until the next reset */
	struct inode *inode;
	u32 offset;          /* first page */
	u32 size;            /* pages */
};
static_assert(sizeof(struct io_record) == 32, "records are 32 bytes");

static struct io_record *record_buf;   /* immutable after init */
static atomic_t record_buf_cursor;
static u8 *result_buf;                 /* status_lock */
static size_t result_buf_cursor;       /* status_lock */

static DEFINE_RWLOCK(record_rwlock);
static pid_t record_target = -1;       /* record_rwlock */
static bool record_enable;             /* record_rwlock */

static DEFINE_MUTEX(status_lock);
static int current_status;             /* status_lock */

// Gives up instead of waiting, so a read that meets a state change goes unrecorded. Without
// buffers start_record refuses and the target stays -1, so the first test turns callers away
// before record_buf is touched.
void record_io_info(struct file *file, pgoff_t first, unsigned long count)
{
	if (current->tgid != READ_ONCE(record_target))
		return;
	// The limit also keeps the output unambiguous: a merged extent has at most 2147483646 +
	// 2147483646 = 4294967292 pages, below the end marker 4294967295.
	if (first > IO_RECORD_ARG_MAX || count > IO_RECORD_ARG_MAX || !count || !file || !file->f_path.dentry)
		return;
	if (atomic_read(&record_buf_cursor) >= IO_RECORD_MAX)
		return;
	if (!read_trylock(&record_rwlock))
		return;
	// Both are tested under the lock, because the first test was made without it and stop_record
	// leaves the target set.
	if (record_enable && current->tgid == record_target) {
		int slot = atomic_inc_return(&record_buf_cursor) - 1;
		if (slot >= IO_RECORD_MAX) {
			// Several hooks may pass the earlier check together; one that overshoots gives its
			// step back, and the slots handed out stay distinct.
			atomic_dec(&record_buf_cursor);
		} else {
			struct io_record *r = &record_buf[slot];
			path_get(&file->f_path);
			r->path = file->f_path;
			r->inode = file_inode(file);
			r->offset = (u32)first;
			r->size = (u32)count;
		}
	}
	read_unlock(&record_rwlock);
}

static void set_recording(bool enable, pid_t target)
{
	write_lock(&record_rwlock);
	record_enable = enable;
	record_target = target;
	write_unlock(&record_rwlock);
}

static bool init_record_locked(void)
{
	if (current_status == IO_RECORD_RENDERING)
		return false;
	// The write lock taken inside waits for hooks still filling a slot. Releasing paths before
	// that could clear a record while it is being written.
	set_recording(false, -1);
	int n = min(atomic_read(&record_buf_cursor), IO_RECORD_MAX);
	for (int i = 0; i < n; i++) {
		if (record_buf[i].path.dentry)
			path_put(&record_buf[i].path);
		record_buf[i].path = {};
	}
	atomic_set(&record_buf_cursor, 0);
	result_buf_cursor = 0;
	current_status = IO_RECORD_READY;
	return true;
}

bool init_record(void)
{
	bool ok;

	if (!record_buf || !result_buf)
		return false;
	mutex_lock(&status_lock);
	ok = init_record_locked();
	mutex_unlock(&status_lock);
	return ok;
}

bool start_record(pid_t pid)
{
	bool ok = false;

	if (!record_buf || !result_buf)
		return false;
	mutex_lock(&status_lock);
	if (current_status == IO_RECORD_READY) {
		set_recording(true, pid);
		current_status = IO_RECORD_RECORDING;
		ok = true;
	}
	mutex_unlock(&status_lock);
	return ok;
}

bool stop_record(void)
{
	bool ok = false;

	if (!record_buf || !result_buf)
		return false;
	mutex_lock(&status_lock);
	if (current_status == IO_RECORD_RECORDING) {
		write_lock(&record_rwlock);
		record_enable = false;
		write_unlock(&record_rwlock);
		current_status = IO_RECORD_STOPPED;
		ok = true;
	}
	mutex_unlock(&status_lock);
	return ok;
}

static int record_cmp(const void *a, const void *b)
{
	const struct io_record *x = (const struct io_record *)a, *y = (const struct io_record *)b;

	// Compared rather than subtracted, since a 64-bit difference may not fit an int. The address
	// only groups a file's records, so files come out in address order, not in order of use.
	if ((uintptr_t)x->inode != (uintptr_t)y->inode)
		return (uintptr_t)x->inode < (uintptr_t)y->inode ? -1 : 1;
	if (x->offset != y->offset)
		return x->offset < y->offset ? -1 : 1;
	return 0;
}

static void put_word(u32 v)
{
	memcpy(result_buf + result_buf_cursor, &v, sizeof(v));
	result_buf_cursor += sizeof(v);
}

/* Renders records [start, end) of one inode: its path and merged extents. */
static int fill_result_buf(struct io_record *start, struct io_record *end)
{
	char path_buf[IO_RECORD_PATH_MAX];
	char *path = d_path(&start->path, path_buf, sizeof(path_buf));

	// A path that cannot be rendered, such as one longer than the buffer, drops its file from the
	// result but not the files after it.
	if (IS_ERR(path))
		return 0;
	size_t len = strlen(path);
	// The worst case is no merging: 4 bytes of length, the path, 8 per record and 8 of end marks.
	// The remaining 4 of the 16 hold the closing word that post_processing_records writes without
	// a check.
	size_t need = len + 8 * (size_t)(end - start) + 16;
	if (need > IO_RECORD_RESULT_SIZE - result_buf_cursor)
		return -EINVAL;
	put_word((u32)len);
	memcpy(result_buf + result_buf_cursor, path, len);
	result_buf_cursor += len;

	// Take (page, count) records (0,4), (2,4), (6,2) and (10,1): the second stretches the extent
	// to 6 pages, the third touches it and makes 8, the fourth leaves a gap. The words written are
	// 0, 8, 10, 1 and two end marks.
	u64 cur_start = start->offset, cur_len = start->size;
	for (struct io_record *r = start + 1; r < end; r++) {
		u64 r_end = (u64)r->offset + r->size;
		if (r_end <= cur_start + cur_len)
			continue;
		if (r->offset <= cur_start + cur_len) {
			cur_len = r_end - cur_start;
			continue;
		}
		put_word((u32)cur_start);
		put_word((u32)cur_len);
		cur_start = r->offset;
		cur_len = r->size;
	}
	put_word((u32)cur_start);
	put_word((u32)cur_len);
	put_word(IO_RECORD_END);
	put_word(IO_RECORD_END);
	return 0;
}

bool post_processing_records(void)
{
	bool ok = false;

	if (!record_buf || !result_buf)
		return false;
	mutex_lock(&status_lock);
	if (current_status != IO_RECORD_STOPPED)
		goto out;
	current_status = IO_RECORD_RENDERING;
	{
		int n = min(atomic_read(&record_buf_cursor), IO_RECORD_MAX);
		// Sorting moves whole records, path references included, so a later reset still releases
		// each one once.
		sort(record_buf, n, sizeof(struct io_record), record_cmp, NULL);
		result_buf_cursor = 0;
		for (int i = 0; i < n;) {
			int j = i + 1;
			while (j < n && record_buf[j].inode == record_buf[i].inode)
				j++;
			// A file that does not fit ends the rendering; those before it stay readable and the
			// closing word follows them.
			if (fill_result_buf(&record_buf[i], &record_buf[j]))
				break;
			i = j;
		}
		put_word(IO_RECORD_END);
	}
	current_status = IO_RECORD_RENDERED;
	ok = true;
out:
	mutex_unlock(&status_lock);
	return ok;
}

bool forced_init_record(void)
{
	int loops = 0;

	if (!record_buf || !result_buf)
		return false;
	/* A render in progress holds status_lock, so a reset waits for it
	 * rather than spinning: every attempt after it succeeds. */
	while (!init_record())
		loops++;
	if (loops + 1 >= 2)
		pr_err("%s,%d: loopnum %d\n", __func__, 402, loops + 1);
	return true;
}

int io_record_count(void)
{
	return atomic_read(&record_buf_cursor);
}

int io_record_status(void)
{
	return READ_ONCE(current_status);
}

/* Both files tell a process's file activity: only those who may trace it
 * in read mode may read them or steer the recorder through them. */
static struct task_struct *checked_task(struct file *file, int *err)
{
	struct task_struct *task = get_proc_task(file_inode(file));

	if (!task) {
		*err = -EFAULT;
		return NULL;
	}
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		put_task_struct(task);
		*err = -EACCES;
		return NULL;
	}
	// The caller owns this reference and must put it; err is set only when NULL is returned.
	return task;
}

static ssize_t read_record(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct task_struct *task;
	ssize_t ret;
	int err;

	if (!(task = checked_task(file, &err)))
		return err;
	put_task_struct(task);
	// Held through the copy, so a reset or a new render cannot change the bytes or the length
	// meanwhile.
	mutex_lock(&status_lock);
	if (current_status != IO_RECORD_RENDERED) {
		ret = -EFAULT;
		goto out;
	}
	if (*ppos < 0) {
		ret = -EINVAL;
		goto out;
	}
	if ((size_t)*ppos >= result_buf_cursor) {
		ret = 0;
		goto out;
	}
	count = min(count, result_buf_cursor - (size_t)*ppos);
	if (copy_to_user(buf, result_buf + *ppos, count)) {
		ret = -EFAULT;
		goto out;
	}
	*ppos += count;
	ret = (ssize_t)count;
out:
	mutex_unlock(&status_lock);
	return ret;
}

static ssize_t pid_io_record_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	// Zeroed and one byte longer than what is copied, so the text stays terminated. strim drops
	// the newline that echo adds.
	char cmd[IO_RECORD_CMD_MAX + 1] = {};
	size_t taken = min(count, (size_t)IO_RECORD_CMD_MAX);
	struct task_struct *task;
	bool ok;
	int err, v;

	if (!(task = checked_task(file, &err)))
		return err;
	if (copy_from_user(cmd, buf, taken)) {
		put_task_struct(task);
		return -EFAULT;
	}
	err = kstrtoint(strim(cmd), 10, &v);
	if (err) {
		put_task_struct(task);
		return err;
	}
	switch (v) {
	case 1:
		ok = init_record();
		break;
	case 2:
		ok = start_record(task->tgid);
		break;
	case 3:
		ok = stop_record();
		break;
	case 4:
		ok = post_processing_records();
		break;
	default:
		ok = false;
		break;
	}
	put_task_struct(task);
	// A command that does not fit the current status, such as 4 while still recording, fails like
	// an unknown number.
	return ok ? (ssize_t)taken : -EINVAL;
}

static const struct file_operations proc_pid_io_record_operations = {
	.read = read_record,
	.write = pid_io_record_write,
};

static int ioinfo_show(struct seq_file *m, void *v)
{
	struct task_struct *task = (struct task_struct *)m->private_;
	struct task_struct *p;
	u64 rchar = 0, read_bytes = 0;

	/* The stand-in keeps no totals of exited threads: the live ones of
	 * the group are all there is. */
	read_lock(&tasklist_lock);
	for_each_process(p) {
		if (p->tgid != task->tgid)
			continue;
		rchar += READ_ONCE(p->ioac.rchar);
		read_bytes += READ_ONCE(p->ioac.read_bytes);
	}
	read_unlock(&tasklist_lock);
	seq_printf(m, "%llu\n%llu\n%llu\n", (unsigned long long)rchar, (unsigned long long)read_bytes, 0ULL);
	return 0;
}

static int ioinfo_open(struct inode *inode, struct file *file)
{
	int err;
	struct task_struct *task = checked_task(file, &err);

	if (!task)
		return err == -EFAULT ? -ESRCH : err;
	// On success the reference stays with the seq_file until ioinfo_release; after a failed open
	// that does not run, so it is dropped here.
	err = single_open(file, ioinfo_show, task);
	if (err)
		put_task_struct(task);
	return err;
}

static int ioinfo_release(struct inode *inode, struct file *file)
{
	struct seq_file *m = (struct seq_file *)file->private_data;

	// Must come before single_release, which frees the seq_file that m points to.
	put_task_struct((struct task_struct *)m->private_);
	return single_release(inode, file);
}

static const struct file_operations proc_pid_ioinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ioinfo_open,
	.release = ioinfo_release,
};

int __init io_record_init(void)
{
	record_buf = (struct io_record *)vzalloc(sizeof(struct io_record) * IO_RECORD_MAX);
	result_buf = (u8 *)vzalloc(IO_RECORD_RESULT_SIZE);
	if (!record_buf || !result_buf) {
		// vfree accepts NULL, so whichever allocation failed needs no test. Clearing both pointers
		// makes the control functions refuse from then on.
		vfree(record_buf);
		vfree(result_buf);
		record_buf = NULL;
		result_buf = NULL;
		return -1;
	}
	proc_pid_entry_register("io_record_control", 0666, &proc_pid_io_record_operations);
	proc_pid_entry_register("ioinfo", 0444, &proc_pid_ioinfo_operations);
	init_record();
	return 0;
}
device_initcall(io_record_init);
