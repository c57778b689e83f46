// SPDX-License-Identifier: GPL-2.0
/*
 * Loop devices over host files. submit_bio queues the bio; the device's
 * kernel thread carries it out with pread/pwrite on the host file and
 * completes it with interrupts off, as a disk interrupt would. The backing
 * file's fallocate and statfs go to the host (statfs may be overridden).
 */
#include "block_private.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <deque>
#include <optional>

#include <linux/bio.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/highmem.h>
#include <linux/irqflags.h>
#include <linux/kthread.h>
#include <linux/loop.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/statfs.h>
#include <linux/wait.h>
#include <sim/loop.h>

#include <linux/falloc.h>

namespace {

// Backs each block device with an open host file and a kernel thread of its own. loop_add fills a
// slot of the loops table and wires up the disk; from then on a bio goes from loop_make_request
// into the device's deque, and loop_thread takes it out, tests it against the fault ranges, runs
// do_bio and ends it. loops_lock guards the table, while a device's spinlock guards its deque and
// fault list. The sim functions address a device by number, and loop_remove stops the thread
// before it frees what the thread uses.
constexpr int max_loops = 8;

struct loop_state {
	struct loop_device lo = {};
	int fd = -1;
	struct request_queue *queue = nullptr;
	struct task_struct *thread = nullptr;
	wait_queue_head_t wait;
	spinlock_t lock; /* queue and faults */
	std::deque<struct bio *> bios;
	/* The queue's length, changed under lock: the thread's wait condition
	 * reads it without the lock, never the deque itself. */
	std::atomic<size_t> nr_queued{ 0 };
	std::optional<struct kstatfs> statfs_override;
	std::vector<std::pair<sector_t, sector_t>> faults;
	std::atomic<bool> hold{ false }; /* changed under lock, read by the wait condition */
	/* The backing file as a file of a host "file system". */
	struct file file = {};
	struct inode inode = {};
	struct dentry *dentry = nullptr;
	struct super_block *sb = nullptr;
	struct super_operations sops = {};
};

std::mutex loops_lock;
loop_state *loops[max_loops]; /* under loops_lock */
int loop_major_registered;

// Matches by address: the file is embedded in its loop_state, so a file that belongs to no loop
// device gives nullptr.
loop_state *state_of_file(struct file *file)
{
	std::lock_guard<std::mutex> g(loops_lock);

	for (loop_state *ls : loops)
		if (ls && &ls->file == file)
			return ls;
	return nullptr;
}

// Reached through sops.statfs. The dentry's address picks the device, since each loop_state
// allocates its own.
int host_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	loop_state *found = nullptr;
	{
		std::lock_guard<std::mutex> g(loops_lock);
		for (loop_state *ls : loops)
			if (ls && ls->dentry == dentry)
				found = ls;
	}
	if (!found)
		return -ENOSYS;
	if (found->statfs_override) {
		*buf = *found->statfs_override;
		return 0;
	}
	struct statfs st;
	if (fstatfs(found->fd, &st) < 0)
		return -errno;
	buf->f_type = st.f_type;
	buf->f_bsize = st.f_bsize;
	buf->f_blocks = st.f_blocks;
	buf->f_bfree = st.f_bfree;
	buf->f_bavail = st.f_bavail;
	buf->f_files = st.f_files;
	buf->f_ffree = st.f_ffree;
	buf->f_namelen = st.f_namelen;
	buf->f_frsize = st.f_frsize;
	return 0;
}

// Fault ranges include both ends. A bio of 4096 bytes at sector 8 has last = 8 + (4095 >> 9) = 15,
// so a fault of 15..20 hits it and one of 16..20 does not. An empty bio counts as its first
// sector. Call with ls->lock held.
bool failing(loop_state *ls, sector_t first, unsigned int bytes)
{
	sector_t last = first + (bytes ? (bytes - 1) >> SECTOR_SHIFT : 0);

	for (auto &[a, b] : ls->faults)
		if (first <= b && last >= a)
			return true;
	return false;
}

int do_bio(loop_state *ls, struct bio *bio)
{
	struct bvec_iter iter;
	struct bio_vec bv;
	bool write = op_is_write(bio_op(bio));

	if (bio_op(bio) == REQ_OP_FLUSH)
		return fdatasync(ls->fd) < 0 ? -EIO : 0;
	if (bio_op(bio) != REQ_OP_READ && bio_op(bio) != REQ_OP_WRITE)
		return -EOPNOTSUPP;
	bio_for_each_segment(bv, bio, iter) {
		char *p = (char *)page_address(bv.bv_page) + bv.bv_offset;
		// The iterator's sector advances with the segments; sector 8 is byte 4096 of the host
		// file.
		off_t off = (off_t)(iter.bi_sector << SECTOR_SHIFT);
		size_t done = 0;
		while (done < bv.bv_len) {
			ssize_t n = write ? pwrite(ls->fd, p + done, bv.bv_len - done, off + (off_t)done)
					  : pread(ls->fd, p + done, bv.bv_len - done, off + (off_t)done);
			if (n < 0 && errno == EINTR)
				continue;
			// Zero from pread means the host file ends inside the segment; taking it as an error
			// also keeps this loop from spinning.
			if (n <= 0)
				return -EIO;
			done += (size_t)n;
		}
	}
	// FUA data must be on stable storage when the bio completes, so the sync comes before the
	// caller ends it.
	if (write && (bio->bi_opf & REQ_FUA))
		return fdatasync(ls->fd) < 0 ? -EIO : 0;
	return 0;
}

int loop_thread(void *data)
{
	auto *ls = (loop_state *)data;

	for (;;) {
		wait_event(ls->wait, kthread_should_stop() || (ls->nr_queued.load(std::memory_order_relaxed) &&
								!ls->hold.load(std::memory_order_relaxed)));
		spin_lock_irq(&ls->lock);
		// The wait condition ran without the lock, so the deque and hold are checked again under
		// it. Once a stop is requested hold no longer counts: the thread drains the remaining bios
		// and returns only when the deque is empty.
		if (ls->bios.empty() || (ls->hold && !kthread_should_stop())) {
			spin_unlock_irq(&ls->lock);
			if (kthread_should_stop())
				return 0;
			continue;
		}
		struct bio *bio = ls->bios.front();
		ls->bios.pop_front();
		ls->nr_queued.store(ls->bios.size(), std::memory_order_relaxed);
		// Faults are tested when a bio is taken, not when it is queued, so a range added while the
		// device is held also hits bios already waiting.
		bool fail = failing(ls, bio->bi_iter.bi_sector, bio->bi_iter.bi_size);
		spin_unlock_irq(&ls->lock);

		// Runs without the lock, because do_bio can block in host calls. A bio that hits a fault
		// never touches the host file.
		int err = fail ? -EIO : do_bio(ls, bio);
		if (err)
			bio->bi_status = errno_to_blk_status(err);
		unsigned long flags;
		local_irq_save(flags);
		bio_endio(bio);
		local_irq_restore(flags);
	}
}

blk_qc_t loop_make_request(struct request_queue *q, struct bio *bio)
{
	auto *ls = (loop_state *)q->queuedata;
	sector_t cap = get_capacity(ls->lo.lo_disk);

	// A bio may end exactly at the capacity; one that goes further is ended here in the
	// submitter's context and never reaches the thread.
	if (bio_end_sector(bio) > cap) {
		bio_io_error(bio);
		return BLK_QC_T_NONE;
	}
	spin_lock_irq(&ls->lock);
	ls->bios.push_back(bio);
	ls->nr_queued.store(ls->bios.size(), std::memory_order_relaxed);
	spin_unlock_irq(&ls->lock);
	wake_up(&ls->wait);
	return BLK_QC_T_NONE;
}

} // namespace

// Weak, so a strong definition elsewhere in the link takes over. The mode goes to the host
// unchanged.
__attribute__((weak)) int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	loop_state *ls = state_of_file(file);

	if (!ls)
		return -EOPNOTSUPP;
	if (offset < 0 || len <= 0)
		return -EINVAL;
	if (fallocate(ls->fd, mode, offset, len) < 0)
		return -errno;
	return 0;
}
EXPORT_SYMBOL(vfs_fallocate);

namespace sim {

// Takes the lowest free slot and returns its index, which is also the disk's minor and the number
// in its name. With all slots taken it returns -ENOSPC.
int loop_add(const std::string &host_path)
{
	std::unique_lock<std::mutex> g(loops_lock);
	int n = 0;

	while (n < max_loops && loops[n])
		n++;
	if (n == max_loops)
		return -ENOSPC;
	int fd = ::open(host_path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	off_t size = lseek(fd, 0, SEEK_END);
	auto *ls = new loop_state();
	ls->fd = fd;
	loops[n] = ls;
	g.unlock();
	if (!loop_major_registered && register_blkdev(LOOP_MAJOR, "loop") == 0)
		loop_major_registered = 1;

	init_waitqueue_head(&ls->wait);
	spin_lock_init(&ls->lock);
	ls->lo.lo_number = n;
	snprintf(ls->lo.lo_file_name, sizeof(ls->lo.lo_file_name), "%s", host_path.c_str());
	ls->sops.statfs = host_statfs;
	ls->sb = new struct super_block();
	ls->sb->s_op = &ls->sops;
	ls->dentry = new struct dentry();
	ls->dentry->d_sb = ls->sb;
	ls->inode.i_mode = S_IFREG | 0600;
	ls->inode.i_size = size;
	ls->inode.i_sb = ls->sb;
	ls->file.f_inode = &ls->inode;
	ls->file.f_path.dentry = ls->dentry;
	ls->file.f_mode = FMODE_READ | FMODE_WRITE;
	ls->lo.lo_backing_file = &ls->file;

	ls->queue = blk_alloc_queue(GFP_KERNEL);
	ls->queue->queuedata = ls;
	blk_queue_make_request(ls->queue, loop_make_request);
	struct gendisk *disk = alloc_disk(1);
	disk->major = LOOP_MAJOR;
	disk->first_minor = n;
	disk->queue = ls->queue;
	disk->private_data = &ls->lo;
	snprintf(disk->disk_name, sizeof(disk->disk_name), "loop%d", n);
	// A partial last sector is cut off: 1000 bytes give a capacity of 1 sector.
	set_capacity(disk, (sector_t)size >> SECTOR_SHIFT);
	ls->lo.lo_disk = disk;
	// The thread runs before add_disk, so bios that arrive as soon as the disk appears have a
	// consumer.
	ls->thread = kthread_run(loop_thread, ls, "loop%d", n);
	add_disk(disk);
	return n;
}

struct loop_device *loop_get(int number)
{
	std::lock_guard<std::mutex> g(loops_lock);

	return number >= 0 && number < max_loops && loops[number] ? &loops[number]->lo : nullptr;
}

int loop_remove(int number)
{
	loop_state *ls;
	{
		std::lock_guard<std::mutex> g(loops_lock);
		if (number < 0 || number >= max_loops || !loops[number])
			return -ENODEV;
		ls = loops[number];
	}
	struct block_device *bdev = bdget_disk(ls->lo.lo_disk, 0);
	bool busy = bdev && bdev->bd_openers;
	if (bdev)
		bdput(bdev);
	if (busy)
		return -EBUSY;
	// Returns after loop_thread has finished the queued bios, held ones included, so nothing uses
	// fd or ls->bios from the thread any more.
	kthread_stop(ls->thread);
	del_gendisk(ls->lo.lo_disk);
	blk_cleanup_queue(ls->queue);
	put_disk(ls->lo.lo_disk);
	{
		std::lock_guard<std::mutex> g(loops_lock);
		// Cleared only after the disk is gone, so loop_add cannot give the same number and disk
		// name to a new device too early.
		loops[number] = nullptr;
	}
	::close(ls->fd);
	delete ls->dentry;
	delete ls->sb;
	delete ls;
	return 0;
}

// An empty optional drops the override, and host_statfs asks the host again.
void loop_set_statfs(int number, std::optional<struct kstatfs> st)
{
	std::lock_guard<std::mutex> g(loops_lock);

	if (number >= 0 && number < max_loops && loops[number])
		loops[number]->statfs_override = st;
}

void loop_fail_sectors(int number, sector_t first, sector_t last)
{
	std::lock_guard<std::mutex> g(loops_lock);

	if (number >= 0 && number < max_loops && loops[number]) {
		spin_lock_irq(&loops[number]->lock);
		loops[number]->faults.push_back({ first, last });
		spin_unlock_irq(&loops[number]->lock);
	}
}

// While held, a device still accepts bios but starts none of them; one already taken by the thread
// runs to its end.
void loop_hold(int number, bool hold)
{
	loop_state *ls = nullptr;
	{
		std::lock_guard<std::mutex> g(loops_lock);
		if (number >= 0 && number < max_loops)
			ls = loops[number];
	}
	if (!ls)
		return;
	spin_lock_irq(&ls->lock);
	ls->hold = hold;
	spin_unlock_irq(&ls->lock);
	// Releasing the hold may make the thread's condition true for bios that already wait, and no
	// later submit need come to wake it.
	wake_up(&ls->wait);
}

// Bios already taken off the deque keep the outcome of their test.
void loop_clear_faults(int number)
{
	std::lock_guard<std::mutex> g(loops_lock);

	if (number >= 0 && number < max_loops && loops[number]) {
		spin_lock_irq(&loops[number]->lock);
		loops[number]->faults.clear();
		spin_unlock_irq(&loops[number]->lock);
	}
}

} // namespace sim
