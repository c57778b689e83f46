// seq_file (fs/seq_file.c): record-by-record text with the kernel's buffer
// handling, including the re-run with a doubled buffer on overflow.
#include <linux/seq_file.h>
#include <linux/export.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

namespace {

char *seq_buf_alloc(size_t size)
{
	return (char *)kvmalloc(size, GFP_KERNEL_ACCOUNT);
}

// Replaces the buffer with one twice as large; false when that fails.
bool seq_grow(struct seq_file *m)
{
	kvfree(m->buf);
	m->count = 0;
	m->size <<= 1;
	m->buf = seq_buf_alloc(m->size);
	return m->buf != NULL;
}

// Positions the iterator at byte @offset of the output: records are
// produced and dropped until the one holding @offset, of which m->from
// bytes are already consumed. -EAGAIN asks for another try with the larger
// buffer this pass had to allocate.
int traverse(struct seq_file *m, loff_t offset)
{
	m->version = 0;
	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;
	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = seq_buf_alloc(m->size);
		if (!m->buf)
			return -ENOMEM;
	}
	loff_t pos = 0;
	int err = 0;
	void *p = m->op->start(m, &m->index);
	while (p) {
		if (IS_ERR(p)) {
			err = PTR_ERR(p);
			break;
		}
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (err) { /* SEQ_SKIP */
			err = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m)) {
			m->op->stop(m, p);
			return seq_grow(m) ? -EAGAIN : -ENOMEM;
		}
		p = m->op->next(m, p, &m->index);
		if (pos + (loff_t)m->count > offset) {
			m->from = offset - pos;
			m->count -= m->from;
			break;
		}
		pos += m->count;
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return err;
}

// Produces the first record that yields output into an empty buffer,
// doubling the buffer for as long as that record overflows it. Returns the
// iterator to continue from, NULL at the end (or an ERR_PTR); *err gets a
// negative show result.
void *fill_first(struct seq_file *m, int *err)
{
	void *p = m->op->start(m, &m->index);
	for (;;) {
		*err = 0;
		if (!p || IS_ERR(p))
			return p;
		*err = m->op->show(m, p);
		if (*err < 0)
			return p;
		if (*err) /* SEQ_SKIP */
			m->count = 0;
		if (!m->count) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (!seq_has_overflowed(m))
			return p;
		m->op->stop(m, p);
		if (!seq_grow(m)) {
			*err = -ENOMEM;
			return ERR_PTR(-ENOMEM);
		}
		m->version = 0;
		p = m->op->start(m, &m->index);
	}
}

// Appends further records while they fit and the reader wants more; a
// record that overflows is taken back and comes first next time.
void *fill_more(struct seq_file *m, void *p, size_t size)
{
	for (;;) {
		size_t offs = m->count;
		loff_t pos = m->index;
		p = m->op->next(m, p, &m->index);
		if (pos == m->index) /* a ->next that forgot to advance */
			m->index++;
		if (!p || IS_ERR(p))
			return p;
		if (m->count >= size)
			return p;
		int err = m->op->show(m, p);
		if (seq_has_overflowed(m) || err) {
			m->count = offs;
			if (err <= 0)
				return p;
		}
	}
}

} // namespace

int seq_open(struct file *file, const struct seq_operations *op)
{
	WARN_ON(file->private_data);
	auto *p = (struct seq_file *)kzalloc(sizeof(struct seq_file), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	p->op = op;
	p->file = file;
	/* No pwrite on a seq_file. */
	file->f_mode &= ~FMODE_PWRITE;
	return 0;
}
EXPORT_SYMBOL(seq_open);

ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	auto *m = (struct seq_file *)file->private_data;
	size_t copied = 0;
	int err = 0;

	m->version = file->f_version;
	/* A read from offset 0 starts over at the first record. */
	if (*ppos == 0) {
		m->index = 0;
		m->version = 0;
		m->count = 0;
	}
	/* The reader may have moved: find the record at its offset. */
	if (*ppos != m->read_pos) {
		while ((err = traverse(m, *ppos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->version = 0;
			m->index = 0;
			m->count = 0;
			goto done;
		}
		m->read_pos = *ppos;
	}
	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = seq_buf_alloc(m->size);
		if (!m->buf) {
			err = -ENOMEM;
			goto done;
		}
	}
	/* What an earlier read left in the buffer goes first. */
	if (m->count) {
		size_t n = min(m->count, size);
		if (copy_to_user(buf, m->buf + m->from, n)) {
			err = -EFAULT;
			goto done;
		}
		m->count -= n;
		m->from += n;
		size -= n;
		buf += n;
		copied += n;
		if (!size)
			goto done;
	}
	m->from = 0;
	{
		void *p = fill_first(m, &err);
		if (!p || IS_ERR(p) || err < 0) {
			if (!err && IS_ERR(p))
				err = PTR_ERR(p);
			if (err != -ENOMEM || m->buf)
				m->op->stop(m, p);
			m->count = 0;
			goto done;
		}
		p = fill_more(m, p, size);
		m->op->stop(m, p);
	}
	{
		size_t n = min(m->count, size);
		if (copy_to_user(buf, m->buf, n)) {
			err = -EFAULT;
			goto done;
		}
		copied += n;
		m->count -= n;
		m->from = n;
	}
done:
	ssize_t ret;
	if (!copied) {
		ret = err;
	} else {
		ret = copied;
		*ppos += copied;
		m->read_pos += copied;
	}
	file->f_version = m->version;
	return ret;
}
EXPORT_SYMBOL(seq_read);

loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	auto *m = (struct seq_file *)file->private_data;
	m->version = file->f_version;
	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		fallthrough;
	case SEEK_SET:
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0)
		return -EINVAL;
	if (offset != m->read_pos) {
		int err;
		while ((err = traverse(m, offset)) == -EAGAIN)
			;
		if (err) {
			file->f_pos = 0;
			m->read_pos = 0;
			m->version = 0;
			m->index = 0;
			m->count = 0;
			return err;
		}
		m->read_pos = offset;
	}
	file->f_pos = offset;
	file->f_version = m->version;
	return offset;
}
EXPORT_SYMBOL(seq_lseek);

int seq_release(struct inode *inode, struct file *file)
{
	auto *m = (struct seq_file *)file->private_data;
	kvfree(m->buf);
	kfree(m);
	return 0;
}
EXPORT_SYMBOL(seq_release);

static void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

void seq_vprintf(struct seq_file *m, const char *f, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		if (len >= 0 && m->count + len < m->size) {
			m->count += len;
			return;
		}
	}
	seq_set_overflow(m);
}
EXPORT_SYMBOL(seq_vprintf);

void seq_printf(struct seq_file *m, const char *f, ...)
{
	va_list args;
	va_start(args, f);
	seq_vprintf(m, f, args);
	va_end(args);
}
EXPORT_SYMBOL(seq_printf);

void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}
EXPORT_SYMBOL(seq_putc);

void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);
	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}
EXPORT_SYMBOL(seq_puts);

int seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq_set_overflow(seq);
	return -1;
}
EXPORT_SYMBOL(seq_write);

static void *single_start(struct seq_file *p, loff_t *pos)
{
	return *pos ? NULL : SEQ_START_TOKEN;
}

static void *single_next(struct seq_file *p, void *v, loff_t *pos)
{
	++*pos;
	return NULL;
}

static void single_stop(struct seq_file *p, void *v)
{
}

int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	auto *op = (struct seq_operations *)kmalloc(sizeof(struct seq_operations), GFP_KERNEL_ACCOUNT);
	if (!op)
		return -ENOMEM;
	op->start = single_start;
	op->next = single_next;
	op->stop = single_stop;
	op->show = show;
	int res = seq_open(file, op);
	if (res) {
		kfree(op);
		return res;
	}
	((struct seq_file *)file->private_data)->private_ = data;
	return 0;
}
EXPORT_SYMBOL(single_open);

int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size)
{
	char *buf = seq_buf_alloc(size);
	if (!buf)
		return -ENOMEM;
	int ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	auto *m = (struct seq_file *)file->private_data;
	m->buf = buf;
	m->size = size;
	return 0;
}
EXPORT_SYMBOL(single_open_size);

int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
	int res = seq_release(inode, file);
	kfree(op);
	return res;
}
EXPORT_SYMBOL(single_release);

void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	void *priv = kzalloc(psize, GFP_KERNEL_ACCOUNT);
	if (!priv)
		return NULL;
	if (seq_open(f, ops)) {
		kfree(priv);
		return NULL;
	}
	((struct seq_file *)f->private_data)->private_ = priv;
	return priv;
}
EXPORT_SYMBOL(__seq_open_private);

int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(filp, ops, psize) ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(seq_open_private);

int seq_release_private(struct inode *inode, struct file *file)
{
	auto *seq = (struct seq_file *)file->private_data;
	kfree(seq->private_);
	seq->private_ = NULL;
	return seq_release(inode, file);
}
EXPORT_SYMBOL(seq_release_private);

struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;
	for (lh = head->next; lh != head; lh = lh->next)
		if (pos-- == 0)
			return lh;
	return NULL;
}
EXPORT_SYMBOL(seq_list_start);

struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}
EXPORT_SYMBOL(seq_list_start_head);

struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;
	++*ppos;
	return lh == head ? NULL : lh;
}
EXPORT_SYMBOL(seq_list_next);
