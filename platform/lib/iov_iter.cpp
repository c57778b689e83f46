// SPDX-License-Identifier: GPL-2.0
/*
 * The forward walk of lib/iov_iter.c over user iovecs and kernel kvecs.
 * User segments are copied with copy_to_user/copy_from_user, so a bad user
 * address gives a short copy as in the kernel.
 */
#include <linux/export.h>
#include <linux/highmem.h>
#include <linux/mm.h>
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

/* An iterator of @type over @nr_segs segments and @count bytes, at their start; the caller sets the segments. */
void init_segments(struct iov_iter *i, unsigned int type, unsigned int direction, unsigned long nr_segs, size_t count)
{
	i->type = type | (direction & (READ | WRITE));
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

} // namespace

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
