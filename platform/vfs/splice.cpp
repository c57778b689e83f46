// SPDX-License-Identifier: GPL-2.0
/*
 * The read side of fs/splice.c: generic_file_splice_read runs the file's
 * read_iter into a pipe iterator, so page-cache pages are handed over with
 * a reference instead of being copied; do_splice_to makes the checks of a
 * read first. sim::fs_splice_read is the tools' way in (a FUSE server
 * replies straight from the pages).
 */
#include "vfs_private.h"
#include <linux/export.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/pipe_fs_i.h>
#include <linux/uio.h>
#include <sim/vfs.h>

ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
				 unsigned int flags)
{
	struct iov_iter to;
	struct kiocb kiocb;
	unsigned before = pipe->nrbufs;

	/* A direct read would need pages of the pipe's own to read into. */
	if (in->f_flags & O_DIRECT)
		return -EINVAL;
	iov_iter_pipe(&to, READ, pipe, len);
	init_sync_kiocb(&kiocb, in);
	kiocb.ki_pos = *ppos;
	ssize_t ret = in->f_op->read_iter(&kiocb, &to);
	if (ret > 0) {
		*ppos = kiocb.ki_pos;
	} else if (pipe->nrbufs != before) {
		/* A failure keeps nothing it put in the pipe. */
		for (unsigned n = before; n < pipe->nrbufs; n++)
			put_page(pipe->bufs[n].page);
		pipe->nrbufs = before;
	}
	return ret;
}
EXPORT_SYMBOL(generic_file_splice_read);

namespace {

long do_splice_to(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	if (!(in->f_mode & FMODE_READ))
		return -EBADF;
	if (*ppos < 0 || (loff_t)(*ppos + len) < *ppos)
		return -EINVAL;
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (!in->f_op->splice_read)
		return -EINVAL;
	return in->f_op->splice_read(in, ppos, pipe, len, flags);
}

} // namespace

namespace sim {

long fs_splice_read(int fd, size_t len, s64 off, fs_spliced *out)
{
	struct file *f = fd < 0 ? nullptr : fget((unsigned int)fd);
	loff_t pos = off;

	out->pages.clear();
	out->segs.clear();
	if (!f)
		return -EBADF;
	if (off < 0 || !(f->f_mode & FMODE_PREAD)) {
		fput(f);
		return off < 0 ? -EINVAL : -ESPIPE;
	}
	len = min(len, (size_t)MAX_RW_COUNT);
	/* Room for every page of the range, however it is aligned. */
	std::vector<struct pipe_buffer> bufs(len / PAGE_SIZE + 2);
	struct pipe_inode_info pipe = { 0, (unsigned)bufs.size(), bufs.data() };
	long n = do_splice_to(f, &pos, &pipe, len, 0);
	fput(f);
	for (unsigned i = 0; i < pipe.nrbufs; i++) {
		const char *at = (const char *)page_address(bufs[i].page) + bufs[i].offset;
		out->pages.push_back(bufs[i].page);
		if (!out->segs.empty() && (const char *)out->segs.back().first + out->segs.back().second == at)
			out->segs.back().second += bufs[i].len;
		else
			out->segs.emplace_back(at, bufs[i].len);
	}
	if (n <= 0)
		fs_splice_release(out);
	return n;
}

void fs_splice_release(fs_spliced *s)
{
	for (struct page *p : s->pages)
		put_page(p);
	s->pages.clear();
	s->segs.clear();
}

} // namespace sim
