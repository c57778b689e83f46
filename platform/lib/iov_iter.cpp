// SPDX-License-Identifier: GPL-2.0
/*
 * The forward walk of lib/iov_iter.c over user iovecs and kernel kvecs.
 * User segments are copied with copy_to_user/copy_from_user, so a bad user
 * address gives a short copy as in the kernel. A pipe iterator (splice) only
 * receives: page-cache pages are lent to it, other bytes copied into pages
 * of its own.
 */
#include <linux/bug.h>
#include <linux/export.h>
#include <linux/highmem.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <linux/pipe_fs_i.h>
#include <linux/uaccess.h>
#include <linux/uio.h>

namespace {

/* The segment at the iterator's position: base and bytes left in it. */
void cur_seg(const struct iov_iter *i, char **base, size_t *len)
{
	if (iter_is_iovec(i)) {
		*base = (char *)i->iov->iov_base + i->iov_offset;
		*len = i->iov->iov_len - i->iov_offset;
	} else {
		*base = (char *)i->kvec->iov_base + i->iov_offset;
		*len = i->kvec->iov_len - i->iov_offset;
	}
}

void step(struct iov_iter *i)
{
	if (iter_is_iovec(i))
		i->iov++;
	else
		i->kvec++;
	i->nr_segs--;
	i->iov_offset = 0;
}

/* Copies bytes between addr and the vectors (to_iter: into them); the count done. */
size_t copy_iter(void *addr, size_t bytes, struct iov_iter *i, bool to_iter, bool advance)
{
	struct iov_iter save = *i;
	size_t done = 0;

	bytes = min(bytes, i->count);
	while (done < bytes && i->nr_segs) {
		char *base;
		size_t len;

		cur_seg(i, &base, &len);
		if (!len) {
			step(i);
			continue;
		}
		len = min(len, bytes - done);
		size_t left = 0;
		if (iter_is_iovec(i))
			left = to_iter ? copy_to_user(base, (char *)addr + done, len)
				       : copy_from_user((char *)addr + done, base, len);
		else if (to_iter)
			memcpy(base, (char *)addr + done, len);
		else
			memcpy((char *)addr + done, base, len);
		done += len - left;
		i->iov_offset += len - left;
		i->count -= len - left;
		if (left)
			break;
		cur_seg(i, &base, &len);
		if (!len)
			step(i);
	}
	if (!advance)
		*i = save;
	return done;
}

/* Lends bytes of page to the pipe: they join the last buffer when they
 * continue it in the same page, else take a slot and a page reference. */
size_t pipe_lend(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;

	bytes = min(bytes, i->count);
	if (!bytes)
		return 0;
	if (pipe->nrbufs) {
		struct pipe_buffer *last = &pipe->bufs[pipe->nrbufs - 1];

		if (last->page == page && !(last->flags & PIPE_BUF_FLAG_OWNED) && last->offset + last->len == offset) {
			last->len += (unsigned)bytes;
			i->count -= bytes;
			return bytes;
		}
	}
	if (pipe->nrbufs == pipe->buffers)
		return 0;
	get_page(page);
	pipe->bufs[pipe->nrbufs++] = { page, (unsigned)offset, (unsigned)bytes, 0 };
	i->count -= bytes;
	return bytes;
}

/* Copies bytes into pages of the pipe's own, filling its last one first. */
size_t pipe_copy(const void *addr, size_t bytes, struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	size_t done = 0;

	bytes = min(bytes, i->count);
	while (done < bytes) {
		struct pipe_buffer *last = pipe->nrbufs ? &pipe->bufs[pipe->nrbufs - 1] : nullptr;

		if (!last || !(last->flags & PIPE_BUF_FLAG_OWNED) || last->offset + last->len == PAGE_SIZE) {
			if (pipe->nrbufs == pipe->buffers)
				break;
			struct page *page = alloc_page(GFP_KERNEL);
			if (!page)
				break;
			last = &pipe->bufs[pipe->nrbufs++];
			*last = { page, 0, 0, PIPE_BUF_FLAG_OWNED };
		}
		size_t n = min(bytes - done, (size_t)(PAGE_SIZE - last->offset - last->len));
		memcpy((char *)page_address(last->page) + last->offset + last->len, (const char *)addr + done, n);
		last->len += (unsigned)n;
		done += n;
	}
	i->count -= done;
	return done;
}

/* An iterator of @type over @nr_segs segments and @count bytes, at their start; the caller sets what it runs over. */
void init_segments(struct iov_iter *i, unsigned int type, unsigned int direction, unsigned long nr_segs, size_t count)
{
	i->type = type | (direction & (READ | WRITE));
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

} // namespace

void pipe_release_buffers(struct pipe_inode_info *pipe)
{
	for (unsigned n = 0; n < pipe->nrbufs; n++)
		put_page(pipe->bufs[n].page);
	pipe->nrbufs = 0;
}
EXPORT_SYMBOL(pipe_release_buffers);

void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count)
{
	WARN_ON(direction != READ);
	init_segments(i, ITER_PIPE, READ, 0, count);
	i->pipe = pipe;
}
EXPORT_SYMBOL(iov_iter_pipe);

void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count)
{
	init_segments(i, ITER_IOVEC, direction, nr_segs, count);
	i->iov = iov;
}
EXPORT_SYMBOL(iov_iter_init);

void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count)
{
	init_segments(i, ITER_KVEC, direction, nr_segs, count);
	i->kvec = kvec;
}
EXPORT_SYMBOL(iov_iter_kvec);

void iov_iter_advance(struct iov_iter *i, size_t bytes)
{
	bytes = min(bytes, i->count);
	while (bytes && i->nr_segs) {
		char *base;
		size_t len;

		cur_seg(i, &base, &len);
		size_t n = min(len, bytes);
		i->iov_offset += n;
		i->count -= n;
		bytes -= n;
		if (n == len)
			step(i);
	}
}
EXPORT_SYMBOL(iov_iter_advance);

void iov_iter_revert(struct iov_iter *i, size_t bytes)
{
	if (WARN_ON_ONCE(iov_iter_is_pipe(i)))
		return; /* nothing here takes bytes back out of a pipe */
	while (bytes) {
		if (i->iov_offset >= bytes) {
			i->iov_offset -= bytes;
			i->count += bytes;
			return;
		}
		bytes -= i->iov_offset;
		i->count += i->iov_offset;
		if (iter_is_iovec(i))
			i->iov--;
		else
			i->kvec--;
		i->nr_segs++;
		i->iov_offset = iter_is_iovec(i) ? i->iov->iov_len : i->kvec->iov_len;
	}
}
EXPORT_SYMBOL(iov_iter_revert);

size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (iov_iter_is_pipe(i))
		return pipe_copy(addr, bytes, i);
	return copy_iter((void *)addr, bytes, i, true, true);
}
EXPORT_SYMBOL(copy_to_iter);

size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	return copy_iter(addr, bytes, i, false, true);
}
EXPORT_SYMBOL(copy_from_iter);

size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (offset >= PAGE_SIZE)
		return 0;
	bytes = min(bytes, PAGE_SIZE - offset);
	if (iov_iter_is_pipe(i))
		return pipe_lend(page, offset, bytes, i);
	return copy_iter((char *)kmap(page) + offset, bytes, i, true, true);
}
EXPORT_SYMBOL(copy_page_to_iter);

size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes)
{
	if (offset >= PAGE_SIZE)
		return 0;
	bytes = min(bytes, (size_t)(PAGE_SIZE - offset));
	return copy_iter((char *)kmap_atomic(page) + offset, bytes, i, false, false);
}
EXPORT_SYMBOL(iov_iter_copy_from_user_atomic);

int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes)
{
	if (!iter_is_iovec(i) || !bytes || !i->count)
		return 0;
	char *base;
	size_t len;
	char c;

	cur_seg(i, &base, &len);
	if (!len)
		return 0;
	return copy_from_user(&c, base, 1) ? -EFAULT : 0;
}
EXPORT_SYMBOL(iov_iter_fault_in_readable);

unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	unsigned long res = 0;
	size_t size = i->count;

	for (unsigned long s = 0; s < i->nr_segs && size; s++) {
		const void *base = iter_is_iovec(i) ? i->iov[s].iov_base : i->kvec[s].iov_base;
		size_t len = iter_is_iovec(i) ? i->iov[s].iov_len : i->kvec[s].iov_len;
		size_t skip = s == 0 ? i->iov_offset : 0;
		size_t n = min(len - skip, size);

		res |= ((unsigned long)base + skip) | n;
		size -= n;
	}
	return res;
}
EXPORT_SYMBOL(iov_iter_alignment);
