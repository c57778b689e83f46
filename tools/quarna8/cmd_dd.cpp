// dd: copies between host files and the phone's block devices.
//   dd if=SRC of=DST [bs=BYTES] [count=BLOCKS]
// SRC/DST are "host:PATH" or "/dev/block/NAME". Device I/O goes through
// bios of one page each (a short last block is padded with zeros).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/mm.h>

#include "shell.h"

namespace {

// Copies one page at a time until the count is reached, either device or the input file ends, or
// an error occurs. cmd_dd parses the operands into two endpoints, open_end gives each a descriptor
// or a block device, and the loop tests which one is set to choose between read/write and page_io.
// Both sides share one page as the buffer, so a page is written out before the next is read.
// close_end needs the same write flag as open_end, because a device is put with the mode it was
// opened with.
struct endpoint {
	std::string path;
	int fd = -1;
	struct block_device *bdev = nullptr;
};

int open_end(endpoint *e, bool write)
{
	std::string host;

	if (q8shell::is_host(e->path, &host)) {
		e->fd = ::open(host.c_str(), write ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY, 0644);
		return e->fd < 0 ? -errno : 0;
	}
	struct block_device *bdev = blkdev_get_by_path(e->path.c_str(), write ? FMODE_WRITE : FMODE_READ, nullptr);
	if (IS_ERR(bdev))
		return (int)PTR_ERR(bdev);
	e->bdev = bdev;
	return 0;
}

void close_end(endpoint *e, bool write)
{
	if (e->fd >= 0)
		::close(e->fd);
	if (e->bdev)
		blkdev_put(e->bdev, write ? FMODE_WRITE : FMODE_READ);
}

// Waits for the bio to finish, so the caller may reuse the page at once. The bio is put on success
// and failure alike, while the page stays the caller's.
int page_io(struct block_device *bdev, unsigned op, sector_t sector, struct page *page)
{
	struct bio *bio = bio_alloc(GFP_NOIO, 1);

	if (!bio)
		return -ENOMEM;
	bio_set_dev(bio, bdev);
	bio->bi_opf = op;
	bio->bi_iter.bi_sector = sector;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	int err = submit_bio_wait(bio);
	bio_put(bio);
	return err;
}

int cmd_dd(const q8shell::command &cmd)
{
	endpoint in, out;
	unsigned long bs = PAGE_SIZE;
	long count = -1;

	for (size_t i = 1; i < cmd.argv.size(); i++) {
		const std::string &a = cmd.argv[i];
		if (!a.compare(0, 3, "if="))
			in.path = a.substr(3);
		else if (!a.compare(0, 3, "of="))
			out.path = a.substr(3);
		else if (!a.compare(0, 3, "bs="))
			bs = strtoul(a.c_str() + 3, nullptr, 0);
		else if (!a.compare(0, 6, "count="))
			count = strtol(a.c_str() + 6, nullptr, 0);
		else
			return q8shell::report("dd", a, -EINVAL);
	}
	if (in.path.empty() || out.path.empty() || !bs || bs % PAGE_SIZE)
		return q8shell::report("dd", "operands", -EINVAL);
	// The input is opened first, so a missing source is reported before opening the output can
	// truncate an existing host file.
	int err = open_end(&in, false);
	if (err)
		return q8shell::report("dd", in.path, err);
	err = open_end(&out, true);
	if (err) {
		close_end(&in, false);
		return q8shell::report("dd", out.path, err);
	}
	struct page *page = alloc_page(GFP_KERNEL);
	// A negative count, the default, means no limit. With 4096-byte pages, bs=8192 count=3 gives 3
	// * 2 = 6 pages.
	unsigned long long pages = 0, limit = count < 0 ? ~0ULL : (unsigned long long)count * (bs / PAGE_SIZE);
	u64 in_cap = in.bdev ? (u64)bdev_nr_sects(in.bdev) << SECTOR_SHIFT : ~0ULL;
	u64 out_cap = out.bdev ? (u64)bdev_nr_sects(out.bdev) << SECTOR_SHIFT : ~0ULL;
	const std::string *failed = &out.path; /* the side an error is reported against */
	for (; pages < limit && !err; pages++) {
		u64 off = pages * PAGE_SIZE;
		char *buf = (char *)page_address(page);
		ssize_t n = PAGE_SIZE;

		if (off >= in_cap || off >= out_cap)
			break;
		if (in.fd >= 0) {
			// Cleared before each read, so a short last read leaves zeros after its n bytes. A
			// device then gets the whole page, a host file only the n bytes.
			memset(buf, 0, PAGE_SIZE);
			n = ::read(in.fd, buf, PAGE_SIZE);
			if (n <= 0) {
				err = n < 0 ? -errno : 0;
				failed = &in.path;
				break;
			}
		} else {
			err = page_io(in.bdev, REQ_OP_READ, off >> SECTOR_SHIFT, page);
			if (err) {
				failed = &in.path;
				break;
			}
		}
		if (out.fd >= 0)
			err = ::write(out.fd, buf, (size_t)n) == n ? 0 : -EIO;
		else
			err = page_io(out.bdev, REQ_OP_WRITE, off >> SECTOR_SHIFT, page);
		// A short read is taken as the end of the file. The break skips the loop's own increment,
		// so the page is counted here.
		if (n < (ssize_t)PAGE_SIZE) {
			pages++;
			break;
		}
	}
	__free_page(page);
	close_end(&out, true);
	close_end(&in, false);
	if (err)
		return q8shell::report("dd", *failed, err);
	printf("%llu+0 records\n", pages);
	return 0;
}

q8shell::command_registration reg("dd", cmd_dd,
				  "dd if=SRC of=DST [bs=BYTES] [count=BLOCKS]: copy between host: files and /dev/block devices");

} // namespace
