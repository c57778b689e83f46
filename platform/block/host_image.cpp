// SPDX-License-Identifier: GPL-2.0
/*
 * The image file behind a block device: positional reads and writes that
 * complete whole requests, fdatasync for cache flushes and hole punching for
 * discards.
 */
#include "block_private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace block_internal {

int image_file::open(const std::string &path)
{
	struct stat st;

	fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd_ < 0)
		return -errno;
	if (fstat(fd_, &st) < 0) {
		int err = -errno;
		close();
		return err;
	}
	size_ = (u64)st.st_size;
	path_ = path;
	return 0;
}

void image_file::close()
{
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
}

namespace {

/* Repeats a positioned transfer io(done, left, offset) until all len bytes
 * moved; -EIO on an error or the end of the file. */
template <typename F>
int whole_io(F io, size_t len, u64 off)
{
	size_t done = 0;

	while (done < len) {
		ssize_t n = io(done, len - done, (off_t)(off + done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -EIO;
		done += (size_t)n;
	}
	return 0;
}

} // namespace

int image_file::pread(void *buf, size_t len, u64 off) const
{
	return whole_io([&](size_t at, size_t n, off_t pos) { return ::pread(fd_, (char *)buf + at, n, pos); }, len,
			off);
}

namespace {

/* Pieces from off on in batches of one vectored call each; a short or
 * interrupted transfer is finished piece by piece by whole(). */
template <typename V, typename W>
int vectored_io(V vio, W whole, const io_seg *segs, unsigned n, u64 off)
{
	constexpr unsigned batch = 64;
	struct iovec iov[batch];

	for (unsigned i = 0; i < n;) {
		unsigned k = 0;
		size_t len = 0;
		for (; k < batch && i + k < n; k++) {
			iov[k] = {segs[i + k].buf, segs[i + k].len};
			len += segs[i + k].len;
		}
		if (vio(iov, (int)k, (off_t)off) != (ssize_t)len) {
			u64 at = off;
			for (unsigned j = 0; j < k; j++) {
				int err = whole(segs[i + j], at);
				if (err)
					return err;
				at += segs[i + j].len;
			}
		}
		off += len;
		i += k;
	}
	return 0;
}

} // namespace

int image_file::preadv(const io_seg *segs, unsigned n, u64 off) const
{
	return vectored_io([&](const struct iovec *v, int k, off_t pos) { return ::preadv(fd_, v, k, pos); },
			   [&](const io_seg &s, u64 at) { return pread(s.buf, s.len, at); }, segs, n, off);
}

int image_file::pwritev(const io_seg *segs, unsigned n, u64 off) const
{
	return vectored_io([&](const struct iovec *v, int k, off_t pos) { return ::pwritev(fd_, v, k, pos); },
			   [&](const io_seg &s, u64 at) { return pwrite(s.buf, s.len, at); }, segs, n, off);
}

int image_file::pwrite(const void *buf, size_t len, u64 off) const
{
	return whole_io([&](size_t at, size_t n, off_t pos) { return ::pwrite(fd_, (const char *)buf + at, n, pos); },
			len, off);
}

int image_file::sync() const
{
	return fdatasync(fd_) < 0 ? -EIO : 0;
}

int image_file::punch(u64 off, u64 len) const
{
	if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)off, (off_t)len) == 0)
		return 0;
	/* No hole punching on this host file system: discarded data reads as zeros. */
	std::vector<char> zero(64 * 1024, 0);
	while (len) {
		size_t n = (size_t)std::min<u64>(len, zero.size());
		int err = pwrite(zero.data(), n, off);
		if (err)
			return err;
		off += n;
		len -= n;
	}
	return 0;
}

int image_file::read_all(std::vector<u8> *out) const
{
	out->resize(size_);
	return pread(out->data(), out->size(), 0);
}

int write_image_file(const std::string &path, const std::vector<u8> &base,
		     const std::vector<sim::block_write> &log, size_t n)
{
	std::vector<u8> img = base;
	int fd;

	for (size_t i = 0; i < n && i < log.size(); i++) {
		const sim::block_write &w = log[i];
		u64 off = w.sector << SECTOR_SHIFT;

		if (w.kind == sim::block_write::FLUSH || off >= img.size())
			continue;
		u64 len = std::min<u64>(w.len, img.size() - off);
		if (w.kind == sim::block_write::DISCARD)
			std::fill(img.begin() + (long)off, img.begin() + (long)(off + len), 0);
		else
			std::copy(w.data.begin(), w.data.begin() + (long)len, img.begin() + (long)off);
	}

	fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return -errno;
	size_t done = 0;
	while (done < img.size()) {
		ssize_t w = ::write(fd, img.data() + done, img.size() - done);
		if (w <= 0) {
			::close(fd);
			return -EIO;
		}
		done += (size_t)w;
	}
	::close(fd);
	return 0;
}

} // namespace block_internal
