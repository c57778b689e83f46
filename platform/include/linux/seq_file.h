/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * seq_file: text files produced record by record.
 *
 * seq_read() fills a buffer (a page to start with) through ->start, ->show,
 * ->next and ->stop, and copies it to the reader. A record that does not fit
 * marks the buffer overflowed (seq_has_overflowed()); when not even the
 * first record fits, the buffer is doubled and the records are produced
 * again from that position, as often as needed. A ->show returning a
 * positive value drops the record just made (SEQ_SKIP).
 *
 * The kernel's member "private" is spelled private_ (a C++ keyword).
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/fs.h>

struct seq_operations;

struct seq_file {
	char *buf;
	size_t size;
	size_t from;
	size_t count;
	size_t pad_until;
	loff_t index;
	loff_t read_pos;
	u64 version;
	const struct seq_operations *op;
	int poll_event;
	const struct file *file;
	void *private_;
};

struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

#define SEQ_SKIP 1
#define SEQ_START_TOKEN ((void *)1)

static inline bool seq_has_overflowed(struct seq_file *m)
{
	return m->count == m->size;
}

/* The free room of the buffer, for callers that format in place. */
static inline size_t seq_get_buf(struct seq_file *m, char **bufp)
{
	if (m->count < m->size)
		*bufp = m->buf + m->count;
	else
		*bufp = NULL;
	return m->size - m->count;
}

static inline void seq_commit(struct seq_file *m, int num)
{
	if (num < 0) {
		m->count = m->size;
	} else {
		m->count += num;
	}
}

int seq_open(struct file *file, const struct seq_operations *op);
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
int seq_release(struct inode *inode, struct file *file);
int seq_write(struct seq_file *seq, const void *data, size_t len);

void seq_vprintf(struct seq_file *m, const char *fmt, va_list args) __printf(2, 0);
void seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_putc(struct seq_file *m, char c);
void seq_puts(struct seq_file *m, const char *s);

/* A file of one record: @show runs once per fill, with @data as m->private_. */
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size);
int single_release(struct inode *inode, struct file *file);

/* seq_open() with a zeroed private area of @psize bytes in m->private_. */
void *__seq_open_private(struct file *file, const struct seq_operations *ops, int psize);
int seq_open_private(struct file *file, const struct seq_operations *ops, int psize);
int seq_release_private(struct inode *inode, struct file *file);

/* Iteration over a list_head list. */
struct list_head *seq_list_start(struct list_head *head, loff_t pos);
struct list_head *seq_list_start_head(struct list_head *head, loff_t pos);
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos);

#define DEFINE_SHOW_ATTRIBUTE(__name)                                        \
	static int __name##_open(struct inode *inode, struct file *file)     \
	{                                                                   \
		return single_open(file, __name##_show, inode->i_private);  \
	}                                                                   \
	static const struct file_operations __name##_fops = {                \
		.owner = THIS_MODULE,                                       \
		.llseek = seq_lseek,                                        \
		.read = seq_read,                                           \
		.open = __name##_open,                                      \
		.release = single_release,                                  \
	}
