// SPDX-License-Identifier: GPL-2.0
/*
 * The image file behind a block device: positional reads and writes that
 * complete whole requests, fdatasync for cache flushes and hole punching for
 * discards. A write to pages the file already has storage for is a copy
 * into a shared mapping of it instead of a system call (a device's metadata
 * sectors are rewritten over and over); a write that may need new storage
 * goes through the file, so a full host file system fails it with an error
 * rather than a fault (where the host allocates storage a page at a time,
 * as tmpfs and 4 KiB-block file systems do).
 *
 * With host helpers on (a tool serving the host turns them on), a host thread
 * sets up storage for the image ahead of write-back: when the file system
 * allocates a block, the region around it and the next get their storage
 * (fallocate), so the write-back that follows copies into storage the host
 * already has instead of allocating it on the writer's path. Only the host
 * file's allocation changes, never its bytes; where the host cannot
 * reserve, the write allocates as before and reports a full host file
 * system as an error.
 */
#include "block_private.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace block_internal {

namespace {

/* The host's page size as the mapping's unit of storage (a multiple of it is safe). */
constexpr u64 host_page = 4096;

/* Storage is reserved in 4 MiB regions, the hinted one and the next. */
constexpr unsigned region_shift = 22;
constexpr u64 regions_ahead = 2;

struct reserver {
	std::mutex lock;
	std::condition_variable wake, idle;
	std::deque<std::pair<const image_file *, u64>> queue; /* under lock */
	const image_file *busy = nullptr;                     /* the image being worked on; under lock */
	bool started = false;                                 /* under lock */
};

reserver &rsv()
{
	static reserver *r = new reserver; /* lives as long as the process, like its thread */
	return *r;
}

std::atomic<bool> helpers_on{false};

void reserve_thread()
{
	reserver &r = rsv();
	std::unique_lock<std::mutex> g(r.lock);

	for (;;) {
		r.wake.wait(g, [&r] { return !r.queue.empty(); });
		auto [img, region] = r.queue.front();
		r.queue.pop_front();
		r.busy = img;
		g.unlock();
		img->reserve_region(region);
		g.lock();
		r.busy = nullptr;
		r.idle.notify_all();
	}
}

} // namespace

void set_host_helpers(bool on)
{
	helpers_on.store(on, std::memory_order_relaxed);
}

bool image_file::is_backed(u64 p) const
{
	return backed_[p / 64].load(std::memory_order_acquire) & (1ULL << (p % 64));
}

void image_file::reserve_near(u64 off) const
{
	u64 r = off >> region_shift;

	if (!helpers_on.load(std::memory_order_relaxed) || !map_ || off >= size_ ||
	    last_hint_.load(std::memory_order_relaxed) == r)
		return;
	last_hint_.store(r, std::memory_order_relaxed);
	reserver &rs = rsv();
	std::lock_guard<std::mutex> g(rs.lock);
	for (u64 k = r; k < r + regions_ahead && k < regions_; k++) {
		if (reserved_[k].load(std::memory_order_relaxed))
			continue;
		reserved_[k].store(1, std::memory_order_relaxed);
		rs.queue.emplace_back(this, k);
	}
	if (!rs.started) {
		rs.started = true;
		std::thread(reserve_thread).detach();
	}
	rs.wake.notify_one();
}

void image_file::reserve_region(u64 r) const
{
	u64 off = r << region_shift;
	u64 len = std::min<u64>(size_ - off, (u64)1 << region_shift);

	/* Through the fd still, the write-back that follows finds its storage
	 * there; mapping the pages instead would cost more to set up and tear
	 * down than the copy. A host that cannot reserve writes as before. */
	/* A MiB at a time: the host holds the file's lock while it allocates,
	 * and a write of the phone's waits for it. */
	for (u64 done = 0; done < len; done += 1u << 20) {
		u64 n = std::min<u64>(len - done, 1u << 20);
		u64 punches;
		{
			std::lock_guard<std::mutex> g(rsv().lock);
			punches = punches_;
		}
		if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, (off_t)(off + done), (off_t)n)) {
			if (errno == EOPNOTSUPP)
				helpers_on.store(false, std::memory_order_relaxed);
			return;
		}
		/* Reserved storage takes copies into the mapping: they cannot
		 * fault for want of space. A hole punched meanwhile may have
		 * taken some of it again: then the fd's path stays. */
		/* The mapping's page tables too, off the write-back's path. */
		madvise(map_ + off + done, n, MADV_POPULATE_WRITE);
		std::lock_guard<std::mutex> g(rsv().lock);
		if (punches == punches_)
			mark_backed(off + done, n);
	}
}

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
	/* On a RAM file system a flush has nothing to do: the host's own
	 * fdatasync returns at once there, so the call is left out. */
	struct statfs sfs;
	flush_noop_ = fstatfs(fd_, &sfs) == 0 && sfs.f_type == TMPFS_MAGIC;
	map_ = nullptr;
	unsynced_ = false;
	backed_words_ = (size_t)((size_ + host_page - 1) / host_page + 63) / 64;
	backed_.reset(new std::atomic<u64>[backed_words_]());
	regions_ = (size_t)((size_ + ((u64)1 << region_shift) - 1) >> region_shift);
	reserved_.reset(new std::atomic<u8>[regions_]());
	last_hint_.store(~0ULL, std::memory_order_relaxed);
	if (size_) {
		void *m = mmap(nullptr, (size_t)size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
		if (m != MAP_FAILED) {
			map_ = (char *)m;
			/* The host need not age the image's pages by this mapping:
			 * unmapping it then skips marking every one accessed. */
			madvise(m, (size_t)size_, MADV_RANDOM);
		}
	}
	return 0;
}

void image_file::close()
{
	{
		/* The reserving thread lets go of this image first. */
		reserver &rs = rsv();
		std::unique_lock<std::mutex> g(rs.lock);
		std::erase_if(rs.queue, [this](const auto &e) { return e.first == this; });
		rs.idle.wait(g, [&rs, this] { return rs.busy != this; });
	}
	if (map_) {
		drop_page_tables();
		munmap(map_, (size_t)size_);
	}
	map_ = nullptr;
	backed_.reset();
	backed_words_ = 0;
	reserved_.reset();
	regions_ = 0;
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
}

/* Host pages of [off, off + len) written through the fd: they have storage now. */
void image_file::mark_backed(u64 off, size_t len) const
{
	if (!len || off >= size_)
		return;
	u64 last = std::min<u64>(off + len, size_) - 1;
	for (u64 p = off / host_page; p <= last / host_page; p++)
		backed_[p / 64].fetch_or(1ULL << (p % 64), std::memory_order_release);
}

/* Whether every host page of [off, off + len) (inside the file) has storage. */
bool image_file::backed(u64 off, size_t len) const
{
	for (u64 p = off / host_page; p <= (off + len - 1) / host_page; p++)
		if (!is_backed(p))
			return false;
	return true;
}

/* Copies the pieces into the mapping when every page they touch has storage. */
bool image_file::mapped_write(const io_seg *segs, unsigned n, u64 off, size_t len) const
{
	if (!map_ || !len || off > size_ || len > size_ - off || !backed(off, len))
		return false;
	for (unsigned i = 0; i < n; i++) {
		memcpy(map_ + off, segs[i].buf, segs[i].len);
		off += segs[i].len;
	}
	unsynced_ = true;
	return true;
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

namespace {

/* A write through the fd alone: safe on a helper thread. */
int fd_pwrite(int fd, const void *buf, size_t len, u64 off)
{
	return whole_io([&](size_t at, size_t n, off_t pos) { return ::pwrite(fd, (const char *)buf + at, n, pos); },
			len, off);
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

namespace {

/*
 * Large transfers shared out (with host helpers on): the pieces of one request
 * are cut into up to `parts` runs of about equal bytes, the helpers carry
 * out all but the first and the caller the first, and the request ends
 * when all are done. The request still completes where it did, so the
 * phone sees nothing of it; only the host's copies run side by side.
 */
constexpr unsigned parts = 4;
constexpr size_t share_min = 256 * 1024;

struct run_batch;

struct run_job {
	std::function<int()> fn;
	run_batch *batch = nullptr;
	int err = 0;
};

struct run_batch {
	unsigned left = 0; /* jobs not done yet; under the sharer's lock */
};

struct sharer {
	std::mutex lock;
	std::condition_variable wake, done;
	std::deque<run_job *> queue; /* under lock */
	bool started = false;        /* under lock */
};

sharer &shr()
{
	static sharer *s = new sharer; /* lives as long as the process, like its threads */
	return *s;
}

void share_thread()
{
	sharer &s = shr();
	std::unique_lock<std::mutex> g(s.lock);

	for (;;) {
		s.wake.wait(g, [&s] { return !s.queue.empty(); });
		run_job *j = s.queue.front();
		s.queue.pop_front();
		g.unlock();
		j->err = j->fn();
		g.lock();
		if (--j->batch->left == 0)
			s.done.notify_all();
	}
}

/* io(segs, n, off) over the pieces, shared out when large; the first error or 0. */
template <typename F>
int shared_io(F io, const io_seg *segs, unsigned n, u64 off, size_t len)
{
	if (!helpers_on.load(std::memory_order_relaxed) || len < share_min || n < parts)
		return io(segs, n, off);

	run_job jobs[parts];
	run_batch batch;
	unsigned k = 0, first = 0;
	u64 at = off, start = off;
	size_t part = len / parts, acc = 0;
	for (unsigned i = 0; i < n; i++) {
		acc += segs[i].len;
		at += segs[i].len;
		if ((acc >= part && k < parts - 1) || i == n - 1) {
			const io_seg *sp = segs + first;
			unsigned cnt = i + 1 - first;
			u64 where = start;
			jobs[k].fn = [io, sp, cnt, where] { return io(sp, cnt, where); };
			jobs[k++].batch = &batch;
			first = i + 1;
			start = at;
			acc = 0;
		}
	}
	sharer &s = shr();
	{
		std::lock_guard<std::mutex> g(s.lock);
		if (!s.started) {
			s.started = true;
			for (unsigned t = 0; t < parts - 1; t++)
				std::thread(share_thread).detach();
		}
		for (unsigned j = 1; j < k; j++)
			s.queue.push_back(&jobs[j]);
		batch.left = k - 1;
	}
	s.wake.notify_all();
	jobs[0].err = jobs[0].fn();
	{
		std::unique_lock<std::mutex> g(s.lock);
		/* Parts no helper has taken yet the caller does itself: a busy
		 * host never makes the request slower than doing it alone. */
		for (;;) {
			auto it = std::find_if(s.queue.begin(), s.queue.end(),
					       [&batch](run_job *j) { return j->batch == &batch; });
			if (it == s.queue.end())
				break;
			run_job *j = *it;
			s.queue.erase(it);
			g.unlock();
			j->err = j->fn();
			g.lock();
			batch.left--;
		}
		s.done.wait(g, [&batch] { return batch.left == 0; });
	}
	for (unsigned j = 0; j < k; j++)
		if (jobs[j].err)
			return jobs[j].err;
	return 0;
}

} // namespace

/* The mapping's page table entries dropped by the helpers side by side
 * (an unmap does it alone, holding the address space's lock); the bytes
 * stay in the file. */
void image_file::drop_page_tables() const
{
	if (!helpers_on.load(std::memory_order_relaxed) || size_ < (u64)share_min * parts)
		return;
	io_seg segs[parts];
	u64 part = (size_ / parts) & ~(host_page - 1);
	for (unsigned i = 0; i < parts; i++)
		segs[i] = {nullptr, (size_t)(i == parts - 1 ? (size_ & ~(host_page - 1)) - part * i : part)};
	shared_io(
		[this](const io_seg *sp, unsigned cnt, u64 at) {
			size_t len = 0;
			for (unsigned i = 0; i < cnt; i++)
				len += sp[i].len;
			madvise(map_ + at, len, MADV_DONTNEED);
			return 0;
		},
		segs, parts, 0, (size_t)(size_ & ~(host_page - 1)));
}

int image_file::preadv(const io_seg *segs, unsigned n, u64 off) const
{
	size_t len = 0;

	for (unsigned i = 0; i < n; i++)
		len += segs[i].len;
	return shared_io(
		[this](const io_seg *sp, unsigned cnt, u64 at) {
			return vectored_io(
				[this](const struct iovec *v, int k, off_t pos) { return ::preadv(fd_, v, k, pos); },
				[this](const io_seg &sg, u64 a) { return pread(sg.buf, sg.len, a); }, sp, cnt, at);
		},
		segs, n, off, len);
}

int image_file::pwritev(const io_seg *segs, unsigned n, u64 off) const
{
	size_t len = 0;

	for (unsigned i = 0; i < n; i++)
		len += segs[i].len;
	if (map_ && len && off <= size_ && len <= size_ - off && backed(off, len)) {
		/* Storage is there: copies into the mapping, shared out like
		 * the file's writes (which would queue on the host file's lock). */
		unsynced_ = true;
		return shared_io(
			[this](const io_seg *sp, unsigned cnt, u64 at) {
				for (unsigned i = 0; i < cnt; i++) {
					memcpy(map_ + at, sp[i].buf, sp[i].len);
					at += sp[i].len;
				}
				return 0;
			},
			segs, n, off, len);
	}
	unsynced_ = true;
	int err = shared_io(
		[this](const io_seg *sp, unsigned cnt, u64 at) {
			return vectored_io(
				[this](const struct iovec *v, int k, off_t pos) { return ::pwritev(fd_, v, k, pos); },
				[this](const io_seg &sg, u64 a) { return fd_pwrite(fd_, sg.buf, sg.len, a); }, sp, cnt,
				at);
		},
		segs, n, off, len);
	if (!err)
		mark_backed(off, len);
	return err;
}

int image_file::pwrite(const void *buf, size_t len, u64 off) const
{
	io_seg seg = {(void *)buf, len};

	if (mapped_write(&seg, 1, off, len))
		return 0;
	unsynced_ = true;
	int err = fd_pwrite(fd_, buf, len, off);
	if (!err)
		mark_backed(off, len);
	return err;
}

int image_file::sync() const
{
	if (!unsynced_)
		return 0;
	if (!flush_noop_ && fdatasync(fd_) < 0)
		return -EIO;
	unsynced_ = false;
	return 0;
}

int image_file::punch(u64 off, u64 len) const
{
	unsynced_ = true;
	/* Storage of the punched pages goes: their next write takes the fd
	 * again, and their regions may be reserved anew. */
	if (len && off < size_) {
		reserver &rs = rsv();
		std::lock_guard<std::mutex> g(rs.lock);
		u64 last = std::min(off + len, size_) - 1;
		for (u64 p = off / host_page; p <= last / host_page; p++)
			backed_[p / 64].fetch_and(~(1ULL << (p % 64)), std::memory_order_release);
		for (u64 r = off >> region_shift; r <= last >> region_shift; r++)
			reserved_[r].store(0, std::memory_order_relaxed);
		last_hint_.store(~0ULL, std::memory_order_relaxed);
		/* Punched under the lock: a reservation that ran meanwhile
		 * sees the count move and marks nothing. */
		punches_++;
		if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)off, (off_t)len) == 0)
			return 0;
	} else if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)off, (off_t)len) == 0) {
		return 0;
	}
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
