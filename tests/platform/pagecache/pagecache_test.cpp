/*
 * Runs the kernel's generic page cache code against a small inode whose blocks are stored in a
 * temporary image file. The fixture builds the device, superblock, inode and open file afresh for
 * each of its tests; the helpers then go in through the cache with read and write, or around it
 * with device and fill_device. Comparing the two sides shows when data really moved, while the
 * trace and bio logs show how it moved. Those logs and the kernel tunables outlive a fixture, so
 * tests clear or set them before relying on them. Blocks are 512 bytes, eight to a page.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <linux/buffer_head.h>
#include <linux/cleancache.h>
#include <linux/dcache.h>
#include <linux/fs.h>
#include <linux/mpage.h>
#include <linux/pipe_fs_i.h>
#include <linux/pagemap.h>
#include <linux/sched.h>
#include <linux/uio.h>
#include <linux/writeback.h>
#include <sim/bio.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/trace.h>

/*
 * The page cache over a toy file system whose file block b lives at device
 * block b + 8 (holes where the test says): fault read-around and its
 * markers, write-back walks, truncation of partial pages, buffered I/O
 * down to the device and error reporting, and the I/O vector walk.
 */
namespace {

// In 512-byte blocks: file offset 0 lies at byte 4096 of the image, so a file block and its device
// block have different numbers and a mix-up of the two shows.
constexpr sector_t BASE = 8;
std::set<sector_t> holes;

// Maps one file block. A hole looked up for reading returns success with the buffer left unmapped,
// which the callers take as zeroes. With create set, the hole is filled for good.
int toy_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh, int create)
{
	if (holes.count(iblock) && !create)
		return 0;
	// erase returns 1 only if the block was a hole, so just the first mapping of a hole is flagged
	// new. The buffer code relies on that flag to drop stale device buffers for the same block.
	if (create && holes.erase(iblock))
		set_buffer_new(bh);
	map_bh(bh, inode->i_sb, iblock + BASE);
	return 0;
}

int toy_readpage(struct file *f, struct page *page)
{
	return mpage_readpage(page, toy_get_block);
}

int toy_readpages(struct file *f, struct address_space *m, struct list_head *pages, unsigned nr)
{
	return mpage_readpages(m, pages, nr, toy_get_block);
}

int toy_writepage(struct page *page, struct writeback_control *wbc)
{
	return block_write_full_page(page, toy_get_block, wbc);
}

int toy_write_begin(struct file *f, struct address_space *m, loff_t pos, unsigned len, unsigned flags,
		    struct page **pagep, void **fsdata)
{
	return block_write_begin(m, pos, len, flags, pagep, toy_get_block);
}

// No writepages here, so write-back falls back to calling writepage for one page at a time.
// generic_write_end raises i_size when a write extends the file, so tests that use write need not
// set it.
const struct address_space_operations toy_aops = {
	.writepage = toy_writepage,
	.readpage = toy_readpage,
	.readpages = toy_readpages,
	.write_begin = toy_write_begin,
	.write_end = generic_write_end,
};

// Passing the block mapper lets the walk join pages that are adjacent on the device into one
// request, which the per-page writepage cannot do.
int toy_writepages(struct address_space *m, struct writeback_control *wbc)
{
	return mpage_writepages(m, wbc, toy_get_block);
}

/* The same with multi-page write-back. */
const struct address_space_operations toy_mpage_aops = {
	.writepage = toy_writepage,
	.readpage = toy_readpage,
	.writepages = toy_writepages,
	.readpages = toy_readpages,
	.write_begin = toy_write_begin,
	.write_end = generic_write_end,
};

int fsyncs;
// The counter shows that a write went through the file's fsync hook; calling
// filemap_write_and_wait directly leaves it alone.
int toy_fsync(struct file *f, loff_t s, loff_t e, int datasync)
{
	fsyncs++;
	return filemap_write_and_wait_range(f->f_mapping, s, e);
}

const struct file_operations toy_fops = {
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.fsync = toy_fsync,
	.splice_read = generic_file_splice_read,
};

// The superblock and file are plain members filled in by hand, with no mount or open behind them.
// A field the page cache needs must therefore be set in SetUp.
struct PageCache : ::testing::Test {
	char path[64] = "/tmp/q8-pagecache-XXXXXX";
	struct block_device *bdev = nullptr;
	struct super_block sb = {};
	struct inode *inode = nullptr;
	struct dentry *root = nullptr, *dentry = nullptr;
	struct file file = {};

	void SetUp() override
	{
		// The simulated kernel boots once per process and later tests share it, so a tunable
		// changed by one test keeps its value in the next.
		if (!sim::booted()) {
			sim::boot_config cfg;
			cfg.load_modules = false;
			cfg.mem_size = 256ULL << 20;
			ASSERT_EQ(sim::boot(cfg), 0);
		}
		// mkstemp replaces the X's in path with the real name, which device, fill_device and
		// TearDown reuse. The file is 4 MiB of zeroes, so a block not yet written reads as zeroes.
		int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
		close(fd);
		sim::block_config cfg;
		cfg.image = path;
		bdev = sim::block_add(cfg);
		ASSERT_NE(bdev, nullptr);
		init_rwsem(&sb.s_umount);
		sb.s_bdev = bdev;
		sb.s_bdi = bdev->bd_bdi;
		sb.s_blocksize = 512;
		sb.s_blocksize_bits = 9;
		sb.s_maxbytes = MAX_LFS_FILESIZE;
		sb.s_time_gran = 1;
		inode = new_inode(&sb);
		ASSERT_NE(inode, nullptr);
		inode->i_mode = S_IFREG | 0644;
		inode->i_mapping->a_ops = &toy_aops;
		inode->i_fop = &toy_fops;
		// d_make_root consumes one inode reference. The extra one taken here is the one TearDown's
		// iput gives back.
		ihold(inode);
		root = d_make_root(inode);
		dentry = d_alloc_name(root, "data.bin");
		file.f_path.dentry = dentry;
		file.f_inode = inode;
		file.f_mapping = inode->i_mapping;
		file.f_op = &toy_fops;
		file_ra_state_init(&file.f_ra, file.f_mapping);
		holes.clear();
		fsyncs = 0;
	}
	void TearDown() override
	{
		// Pages go first, while the inode and its device still exist; the device is released after
		// the last inode reference taken here is dropped.
		truncate_inode_pages_final(inode->i_mapping);
		dput(dentry);
		dput(root);
		iput(inode);
		sim::block_release(bdev);
		unlink(path);
	}
	/* Device bytes at file offset off. */
	std::string device(loff_t off, size_t n)
	{
		std::string b(n, '\0');
		FILE *f = fopen(path, "rb");
		fseek(f, (long)(BASE * 512 + off), SEEK_SET);
		size_t got = fread(b.data(), 1, n, f);
		fclose(f);
		b.resize(got);
		return b;
	}
	// Gives each page its own letter: page 0 is all 'a', page 20 all 'u', and page 26 starts again
	// at 'a'. It writes behind the page cache's back, so call it before the pages are cached. It
	// also sets i_size, so a test wanting another size must set that afterwards.
	void fill_device(size_t pages)
	{
		std::string b(pages * PAGE_SIZE, '\0');
		for (size_t i = 0; i < b.size(); i++)
			b[i] = (char)('a' + i / PAGE_SIZE % 26);
		FILE *f = fopen(path, "r+b");
		fseek(f, (long)(BASE * 512), SEEK_SET);
		fwrite(b.data(), 1, b.size(), f);
		fclose(f);
		inode->i_size = (loff_t)(pages * PAGE_SIZE);
	}
	ssize_t write(const std::string &s, loff_t pos, unsigned flags = 0)
	{
		struct kvec v = { (void *)s.data(), s.size() };
		struct iov_iter it;
		struct kiocb k;

		// Must come before init_sync_kiocb, which derives the request's flags from the file's; set
		// later, O_SYNC would have no effect. The default of 0 also clears flags left by an
		// earlier write.
		file.f_flags = flags;
		iov_iter_kvec(&it, WRITE, &v, 1, s.size());
		init_sync_kiocb(&k, &file);
		k.ki_pos = pos;
		return generic_file_write_iter(&k, &it);
	}
	std::string read(size_t n, loff_t pos)
	{
		std::string b(n, '\0');
		struct kvec v = { b.data(), n };
		struct iov_iter it;
		struct kiocb k;

		iov_iter_kvec(&it, READ, &v, 1, n);
		init_sync_kiocb(&k, &file);
		k.ki_pos = pos;
		ssize_t r = generic_file_read_iter(&k, &it);
		// An error and the end of the file both come back as an empty string; a short read gives
		// just the bytes that arrived.
		b.resize(r > 0 ? (size_t)r : 0);
		return b;
	}
	// Looks at page indices 0 to 127, enough for the files used here. find_get_page takes a
	// reference, which has to be dropped again or the page would stay pinned.
	std::vector<pgoff_t> cached()
	{
		std::vector<pgoff_t> v;
		for (pgoff_t i = 0; i < 128; i++) {
			struct page *p = find_get_page(inode->i_mapping, i);
			if (p) {
				v.push_back(i);
				put_page(p);
			}
		}
		return v;
	}
};

// The second argument is a count, not an end: range(4, 32) is pages 4 to 35.
std::vector<pgoff_t> range(pgoff_t a, pgoff_t n)
{
	std::vector<pgoff_t> v;
	for (pgoff_t i = 0; i < n; i++)
		v.push_back(a + i);
	return v;
}

} // namespace

TEST_F(PageCache, fault_read_around_is_capped_and_bracketed_by_markers)
{
	// Read-around centres its window on the fault: with a limit of 32, page 20 gives 20 - 16 = 4
	// as the start, and with 8 it gives 20 - 4 = 16. For page 2 the start would be -2 and is held
	// at 0, with the size kept at 8. The sequential hint starts at the fault itself and reads 32
	// pages despite the limit of 8. The marker's last two fields are that start and size.
	struct row {
		const char *name;
		unsigned long vm_flags;
		int limit;
		pgoff_t fault;
		bool tracing;
		std::string marker; /* "" : no markers */
		std::vector<pgoff_t> pages;
	} rows[] = {
		{ "read-around", 0, 32, 20, true, "1 , /data.bin , 4 , 32", range(4, 32) },
		{ "capped", 0, 8, 20, true, "1 , /data.bin , 16 , 8", range(16, 8) },
		{ "not below page 0", 0, 8, 2, true, "1 , /data.bin , 0 , 8", range(0, 8) },
		{ "sequential hint", VM_SEQ_READ, 8, 20, true, "1 , /data.bin , 20 , 32", range(20, 32) },
		{ "random hint", VM_RAND_READ, 32, 20, true, "", { 20 } },
		{ "limit 0", 0, 0, 20, true, "", { 20 } },
		{ "tracing off", 0, 32, 20, false, "", range(4, 32) },
	};
	fill_device(64);
	std::string tgid = std::to_string(current->tgid);
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		// Every row needs a real miss, so pages read by the row before are dropped. The miss
		// counter is reset too, since a run of misses makes the fault path give up read-around.
		truncate_inode_pages(inode->i_mapping, 0);
		file.f_ra.mmap_miss = 0;
		ASSERT_GT(sim::node_write("/proc/sys/vm/mmap_readaround_limit", std::to_string(r.limit)), 0);
		ASSERT_EQ(sim::node_write("/sys/kernel/tracing/tracing_on", r.tracing ? "1" : "0"), 1);
		// Cleared after the tunables are written, so the records checked below come from the fault
		// alone.
		sim::trace_clear();

		struct vm_area_struct vma = {};
		vma.vm_file = &file;
		vma.vm_flags = r.vm_flags;
		struct vm_fault vmf = {};
		vmf.vma = &vma;
		vmf.pgoff = r.fault;
		vm_fault_t ret = filemap_fault(&vmf);
		// Major because the page had to be read. It comes back locked and with a reference, both
		// of which the test must give back, or the next row's truncation would wait on the lock.
		ASSERT_EQ(ret, VM_FAULT_MAJOR | VM_FAULT_LOCKED);
		EXPECT_TRUE(PageUptodate(vmf.page));
		EXPECT_EQ(((char *)page_address(vmf.page))[0], 'a' + (int)r.fault % 26);
		unlock_page(vmf.page);
		put_page(vmf.page);

		auto recs = sim::trace_prints();
		if (r.marker.empty()) {
			EXPECT_TRUE(recs.empty());
		} else {
			ASSERT_EQ(recs.size(), 2u);
			EXPECT_EQ(recs[0].text, "B|" + tgid + "|" + r.marker);
			EXPECT_EQ(recs[1].text, "E|" + tgid + "|");
		}
		EXPECT_EQ(cached(), r.pages);
	}
}

TEST_F(PageCache, fault_on_a_marked_page_starts_asynchronous_read_ahead_and_beyond_the_end_is_sigbus)
{
	fill_device(64);
	ASSERT_GT(sim::node_write("/proc/sys/vm/mmap_readaround_limit", "8"), 0);
	ASSERT_EQ(sim::node_write("/sys/kernel/tracing/tracing_on", "1"), 1);
	struct vm_area_struct vma = {};
	vma.vm_file = &file;
	struct vm_fault vmf = {};
	vmf.vma = &vma;
	vmf.pgoff = 20; /* reads 16..23, marks 22 */
	ASSERT_EQ(filemap_fault(&vmf), VM_FAULT_MAJOR | VM_FAULT_LOCKED);
	unlock_page(vmf.page);
	put_page(vmf.page);
	sim::trace_clear();
	vmf.pgoff = 22;
	ASSERT_EQ(filemap_fault(&vmf), VM_FAULT_LOCKED) << "cached: a minor fault";
	unlock_page(vmf.page);
	put_page(vmf.page);
	std::string tgid = std::to_string(current->tgid);
	auto recs = sim::trace_prints();
	ASSERT_EQ(recs.size(), 2u);
	// The leading 0 tells this asynchronous read from a synchronous one, which shows 1. It starts
	// at 23, just after the faulted page, and spans 32 pages although the limit is 8.
	EXPECT_EQ(recs[0].text, "B|" + tgid + "|0 , /data.bin , 23 , 32");
	// The file has 64 pages, 0 to 63, so this is the first index past the end.
	vmf.pgoff = 64;
	EXPECT_EQ(filemap_fault(&vmf), VM_FAULT_SIGBUS);
	// The read must still happen and be marked, with the error text in place of the name. Fault 3
	// with a limit of 8 would start at -1, hence the 0 in the marker.
	file.f_path.dentry = nullptr; /* no path to name */
	truncate_inode_pages(inode->i_mapping, 0);
	file.f_ra.mmap_miss = 0;
	sim::trace_clear();
	vmf.pgoff = 3;
	ASSERT_EQ(filemap_fault(&vmf), VM_FAULT_MAJOR | VM_FAULT_LOCKED);
	unlock_page(vmf.page);
	put_page(vmf.page);
	recs = sim::trace_prints();
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].text, "B|" + tgid + "|1 , file_path failed(-22) , 0 , 8");
	file.f_path.dentry = dentry;
}

TEST_F(PageCache, write_cache_pages_honours_the_budget_the_cycle_and_the_range)
{
	// Static so that the callback can reach it without a capture; a capturing lambda would not
	// convert to the function pointer write_cache_pages takes. It outlives the test body, hence
	// the clear.
	static std::vector<pgoff_t> seen;
	seen.clear();
	inode->i_size = 16 * PAGE_SIZE;
	for (pgoff_t i = 0; i < 10; i++) {
		struct page *p = grab_cache_page(inode->i_mapping, i);
		ASSERT_NE(p, nullptr);
		SetPageUptodate(p);
		// Dirties the pages without attaching buffers: the callback merely records them, so no
		// block mapping is needed.
		__set_page_dirty_nobuffers(p);
		unlock_page(p);
		put_page(p);
	}
	auto record = [](struct page *page, struct writeback_control *wbc, void *data) -> int {
		seen.push_back(page->index);
		// The walk hands over the page locked and leaves the unlocking to the callback; without
		// this, later users of the page would block.
		unlock_page(page);
		return 0;
	};
	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.nr_to_write = 3;
	wbc.range_cyclic = 1;
	ASSERT_EQ(write_cache_pages(inode->i_mapping, &wbc, record, nullptr), 0);
	EXPECT_EQ(seen, (std::vector<pgoff_t>{ 0, 1, 2 }));
	// The index names the last page handled, not the next one. The second walk still begins its
	// work at 3, because page 2 is clean by then.
	EXPECT_EQ(inode->i_mapping->writeback_index, 2u);
	// The walk counts nr_to_write down as it goes, so the budget has to be refilled.
	wbc.nr_to_write = 3;
	seen.clear();
	ASSERT_EQ(write_cache_pages(inode->i_mapping, &wbc, record, nullptr), 0);
	EXPECT_EQ(seen, (std::vector<pgoff_t>{ 3, 4, 5 })) << "the cycle resumes where it stopped";

	struct writeback_control all = {};
	all.sync_mode = WB_SYNC_ALL;
	all.nr_to_write = 1;
	all.range_start = 7 * PAGE_SIZE;
	// range_end is an inclusive byte offset. Byte 10 of page 8 is enough to bring in the whole
	// page.
	all.range_end = 8 * PAGE_SIZE + 10;
	seen.clear();
	ASSERT_EQ(write_cache_pages(inode->i_mapping, &all, record, nullptr), 0);
	EXPECT_EQ(seen, (std::vector<pgoff_t>{ 7, 8 })) << "integrity write-back ignores the budget";
	EXPECT_TRUE(mapping_has_dirty_pages(inode->i_mapping)) << "6 and 9 are still dirty";
}

TEST_F(PageCache, truncation_zeroes_the_partial_page_and_drops_the_rest)
{
	ASSERT_EQ(write(std::string(3 * PAGE_SIZE, 'x'), 0), (ssize_t)(3 * PAGE_SIZE));
	// 5000 is 4096 + 904: page 0 stays whole, page 1 keeps its first 904 bytes and page 2 goes.
	truncate_setsize(inode, 5000);
	EXPECT_EQ(cached(), (std::vector<pgoff_t>{ 0, 1 }));
	struct page *p = find_get_page(inode->i_mapping, 1);
	ASSERT_NE(p, nullptr);
	const char *k = (const char *)page_address(p);
	EXPECT_EQ(std::string(k, 904), std::string(904, 'x'));
	EXPECT_EQ(std::string(k + 904, PAGE_SIZE - 904), std::string(PAGE_SIZE - 904, '\0'));
	put_page(p);
	/* Growing again shows zeroes, never the old bytes. */
	inode->i_size = 3 * PAGE_SIZE;
	// Served from cached page 1, whose tail was zeroed when the file shrank.
	EXPECT_EQ(read(10, 5000), std::string(10, '\0'));
	// Page 2 was dropped without having been written back, so this comes from the image, which
	// still holds zeroes there.
	EXPECT_EQ(read(10, 2 * PAGE_SIZE), std::string(10, '\0'));
}

namespace {

/* A cleancache back end that counts what the page cache offers it. */
int cc_puts;
// get_page fails every lookup, so a dropped page has to come from the device again. init_fs hands
// out pool 0, a valid id, without which pages of this superblock would not be offered.
const struct cleancache_ops counting_cleancache = {
	.init_fs = [](size_t) { return 0; },
	.init_shared_fs = [](uuid_t *, size_t) { return 0; },
	.get_page = [](int, struct cleancache_filekey, pgoff_t, struct page *) { return -1; },
	.put_page = [](int, struct cleancache_filekey, pgoff_t, struct page *) { cc_puts++; },
	.invalidate_page = [](int, struct cleancache_filekey, pgoff_t) {},
	.invalidate_inode = [](int, struct cleancache_filekey) {},
	.invalidate_fs = [](int) {},
};

} // namespace

/* Clean pages dropped from the cache get a second chance in cleancache;
 * pages of a truncation hold data that is gone and must not. */
TEST_F(PageCache, only_dropped_clean_pages_reach_cleancache_never_truncated_ones)
{
	int err = cleancache_register_ops(&counting_cleancache);
	if (err == -EBUSY)
		GTEST_SKIP() << "another cleancache back end is registered";
	ASSERT_EQ(err, 0);
	cleancache_init_fs(&sb);
	struct {
		bool truncate;
		int puts;
	} rows[] = {{true, 0}, {false, 3}};
	for (auto &r : rows) {
		ASSERT_EQ(write(std::string(3 * PAGE_SIZE, 'c'), 0), (ssize_t)(3 * PAGE_SIZE));
		// invalidate_mapping_pages skips dirty pages, so they have to be written back first. The
		// counter is reset after this, leaving just the puts of the drop itself.
		ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
		cc_puts = 0;
		if (r.truncate)
			truncate_setsize(inode, 0);
		else
			EXPECT_EQ(invalidate_mapping_pages(inode->i_mapping, 0, (pgoff_t)-1), 3u);
		EXPECT_EQ(cached(), std::vector<pgoff_t>{}) << r.truncate;
		EXPECT_EQ(cc_puts, r.puts) << r.truncate;
	}
}

TEST_F(PageCache, buffered_writes_reach_the_device_and_errors_are_reported_once)
{
	holes = { 3 }; /* a hole inside page 0 reads as zeroes */
	fill_device(2);
	inode->i_size = 2 * PAGE_SIZE;
	std::string back = read(PAGE_SIZE, 0);
	// File block 3 covers bytes 1536 to 2047 of the page. The device holds 'a' there too, so
	// zeroes prove that the hole was respected.
	EXPECT_EQ(back.substr(1536, 512), std::string(512, '\0'));
	EXPECT_EQ(back.substr(0, 4), "aaaa");

	ASSERT_EQ(write("hello", 100), 5);
	EXPECT_EQ(device(100, 5), "aaaaa") << "still only in the page cache";
	ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
	EXPECT_EQ(device(100, 5), "hello");

	/* O_SYNC: the write ends with the file's fsync. */
	ASSERT_EQ(write("sync", 200, O_SYNC), 4);
	EXPECT_EQ(fsyncs, 1);
	EXPECT_EQ(device(200, 4), "sync");

	// File block 9 starts at 4096 + 512, the second block of page 1. The write below covers
	// exactly that block.
	sim::block_fail_sector(bdev, BASE + 9); /* file block 9: page 1 */
	/* A whole block: nothing to read first, the failure comes at write-back. */
	ASSERT_EQ(write(std::string(512, 'd'), PAGE_SIZE + 512), 512);
	EXPECT_EQ(filemap_write_and_wait(inode->i_mapping), -EIO);
	// The first call collected the error and cleared it from the mapping, so a second caller with
	// nothing new to write sees success.
	EXPECT_EQ(filemap_write_and_wait(inode->i_mapping), 0) << "reported once";
	sim::block_fail_sector(bdev, BASE + 9, false);
}

TEST_F(PageCache, a_stale_device_buffer_never_overwrites_a_newly_mapped_file_block)
{
	/* Metadata once lived in device block BASE: dirty in the buffer cache. */
	struct buffer_head *meta = __getblk(bdev, BASE, 512);
	ASSERT_NE(meta, nullptr);
	memset(meta->b_data, 'S', 512);
	set_buffer_uptodate(meta);
	mark_buffer_dirty(meta);
	brelse(meta);
	// Marking block 0 as a hole makes toy_get_block flag it new on the write, and this is what
	// makes the buffer code discard the dirty 'S' buffer.
	holes = { 0 }; /* file block 0 is mapped to it only now */
	ASSERT_EQ(write(std::string(512, 'F'), 0), 512);
	ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
	// Flushed after the file data on purpose: a surviving 'S' buffer would be written now, on top
	// of the 'F' block.
	ASSERT_EQ(sync_blockdev(bdev), 0);
	EXPECT_EQ(device(0, 512), std::string(512, 'F'));
}

TEST_F(PageCache, a_contiguous_page_is_read_with_one_request_and_without_one_through_buffers)
{
	fill_device(2);
	sim::bio_log_clear();
	EXPECT_EQ(read(10, 0), std::string(10, 'a'));
	auto log = sim::bio_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].op, (unsigned)REQ_OP_READ);
	EXPECT_EQ(log[0].sector, BASE);
	EXPECT_EQ(log[0].size, PAGE_SIZE);
	struct page *p = find_get_page(inode->i_mapping, 0);
	ASSERT_NE(p, nullptr);
	// The direct request attaches no buffers to the page, so their absence or presence tells which
	// read path was taken.
	EXPECT_FALSE(page_has_buffers(p));
	put_page(p);

	/* No request to be had: the buffer path reads the page block by block. */
	sim::bio_fail_allocs(1);
	EXPECT_EQ(read(10, PAGE_SIZE), std::string(10, 'b'));
	p = find_get_page(inode->i_mapping, 1);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(page_has_buffers(p));
	put_page(p);
	// This setting belongs to the simulator, not the fixture, so it must be undone here or later
	// tests would keep failing their allocations.
	sim::bio_fail_allocs(0);
}

TEST_F(PageCache, read_ahead_reads_each_contiguous_run_with_one_request_and_a_hole_page_with_none)
{
	fill_device(8);
	// Blocks 32 to 39 make up page 4, the 'e' page on the device, which must read as zeroes
	// instead.
	for (sector_t b = 4 * 8; b < 5 * 8; b++)
		holes.insert(b);
	sim::bio_log_clear();
	std::string want;
	for (char c : {'a', 'b', 'c', 'd', '\0', 'f', 'g', 'h'})
		want += std::string(PAGE_SIZE, c);
	EXPECT_TRUE(read(8 * PAGE_SIZE, 0) == want);
	auto log = sim::bio_log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0].sector, BASE);
	EXPECT_EQ(log[0].size, 4 * PAGE_SIZE);
	// Page 5 starts at file block 40, device block 48. The hole page ends the first run after
	// pages 0 to 3 and leaves 5 to 7 for the second.
	EXPECT_EQ(log[1].sector, BASE + 5 * 8);
	EXPECT_EQ(log[1].size, 3 * PAGE_SIZE);
}

TEST_F(PageCache, a_failed_read_ahead_request_fails_its_pages_and_a_later_read_retries_them)
{
	fill_device(4);
	// Device block 24 is the first block of page 2, so pages 0 and 1 are still readable.
	sim::block_fail_sector(bdev, BASE + 2 * 8);
	/* The read retries its pages one by one, as the kernel's does, and
	 * stops short at the bad one. */
	std::string got = read(4 * PAGE_SIZE, 0);
	EXPECT_TRUE(got == std::string(PAGE_SIZE, 'a') + std::string(PAGE_SIZE, 'b')) << got.size();
	sim::block_fail_sector(bdev, BASE + 2 * 8, false);
	// The failed page must not count as up to date in the cache, or this read would return its
	// contents without asking the device again.
	EXPECT_EQ(read(PAGE_SIZE, 2 * PAGE_SIZE), std::string(PAGE_SIZE, 'c'));
}

/* Write requests of the log, as (first device block, bytes). */
std::vector<std::pair<sector_t, unsigned>> writes()
{
	std::vector<std::pair<sector_t, unsigned>> w;
	for (const auto &r : sim::bio_log())
		if (r.op == (unsigned)REQ_OP_WRITE)
			w.emplace_back(r.sector, r.size);
	return w;
}

TEST_F(PageCache, write_back_sends_each_run_of_whole_dirty_pages_as_one_request)
{
	// Switched before the first write, so write-back goes through mpage_writepages. SetUp puts
	// toy_aops on the next test's inode.
	inode->i_mapping->a_ops = &toy_mpage_aops;
	std::string first;
	for (char c = 'a'; c < 'i'; c++)
		first += std::string(PAGE_SIZE, c);
	sim::bio_log_clear();
	ASSERT_EQ(write(first, 0), (ssize_t)first.size());
	ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
	EXPECT_EQ(writes(), (std::vector<std::pair<sector_t, unsigned>>{ { BASE, 8 * PAGE_SIZE } }));
	EXPECT_TRUE(device(0, first.size()) == first);

	/* A page with one dirty block splits the run: it takes the buffer
	 * path (which the bio log does not show). */
	std::string a(3 * PAGE_SIZE, 'A'), x(512, 'X'), b(4 * PAGE_SIZE, 'B');
	ASSERT_EQ(write(a, 0), (ssize_t)a.size());
	// Dirties just block 2 of page 3, bytes 1024 to 1535. The rest of the page is up to date from
	// the first round but clean.
	ASSERT_EQ(write(x, 3 * PAGE_SIZE + 1024), 512);
	ASSERT_EQ(write(b, 4 * PAGE_SIZE), (ssize_t)b.size());
	sim::bio_log_clear();
	ASSERT_EQ(filemap_write_and_wait(inode->i_mapping), 0);
	EXPECT_EQ(writes(), (std::vector<std::pair<sector_t, unsigned>>{
				    { BASE, 3 * PAGE_SIZE }, { BASE + 4 * 8, 4 * PAGE_SIZE } }));
	// Page 3 keeps its old 'd' bytes around the new block: 1024 before it, 512 of 'X', then 2560
	// after it.
	std::string want = a + std::string(1024, 'd') + x + std::string(PAGE_SIZE - 1536, 'd') + b;
	EXPECT_TRUE(device(0, want.size()) == want);
}

TEST_F(PageCache, a_failed_multi_page_write_fails_every_page_of_it_once)
{
	inode->i_mapping->a_ops = &toy_mpage_aops;
	ASSERT_EQ(write(std::string(4 * PAGE_SIZE, 'w'), 0), (ssize_t)(4 * PAGE_SIZE));
	// Device block 27 lies in page 2, in the middle of the one request carrying all four pages.
	// They share its result, so pages 0, 1 and 3 fail as well.
	sim::block_fail_sector(bdev, BASE + 2 * 8 + 3);
	EXPECT_EQ(filemap_write_and_wait(inode->i_mapping), -EIO);
	EXPECT_EQ(filemap_write_and_wait(inode->i_mapping), 0) << "reported once";
	for (pgoff_t i = 0; i < 4; i++) {
		struct page *p = find_get_page(inode->i_mapping, i);
		ASSERT_NE(p, nullptr);
		EXPECT_TRUE(PageError(p)) << i;
		// Write-back must have ended on each page, or waiters would hang, and the failure does not
		// make the page dirty again.
		EXPECT_FALSE(PageWriteback(p) || PageDirty(p)) << i;
		put_page(p);
	}
	sim::block_fail_sector(bdev, BASE + 2 * 8 + 3, false);
}

TEST_F(PageCache, splice_read_lends_the_cached_pages_and_stops_at_the_end_of_the_file_or_the_pipe)
{
	fill_device(3);
	inode->i_size = 3 * PAGE_SIZE - 100;
	// Reads from 100 to the end at 12188, so 12088 bytes. It also brings the three pages into the
	// cache, where the splice can find them.
	std::string want = read(3 * PAGE_SIZE, 100);
	ASSERT_EQ(want.size(), 3 * PAGE_SIZE - 200);

	struct pipe_buffer bufs[4];
	struct pipe_inode_info pipe = { 0, 4, bufs };
	loff_t pos = 100;
	ASSERT_EQ(generic_file_splice_read(&file, &pos, &pipe, 3 * PAGE_SIZE, 0), (ssize_t)want.size());
	EXPECT_EQ(pos, 3 * (loff_t)PAGE_SIZE - 100);
	ASSERT_EQ(pipe.nrbufs, 3u);
	std::string got;
	for (unsigned i = 0; i < 3; i++) {
		struct page *p = find_get_page(inode->i_mapping, i);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(bufs[i].page, p) << "page " << i << " is lent, not copied";
		EXPECT_EQ(page_ref_count(p), 3) << "the cache's, the pipe's and this lookup's";
		put_page(p);
		got.append((const char *)page_address(bufs[i].page) + bufs[i].offset, bufs[i].len);
	}
	// The slots hold 3996, 4096 and 3996 bytes: the first starts at 100 and the last stops 100
	// short of the page end.
	EXPECT_EQ(bufs[0].offset, 100u);
	EXPECT_TRUE(got == want);
	pipe_release_buffers(&pipe);
	struct page *p = find_get_page(inode->i_mapping, 0);
	EXPECT_EQ(page_ref_count(p), 2) << "released";
	put_page(p);

	/* A full pipe ends the splice short; at the end of the file it is 0. */
	pipe.buffers = 1;
	// The splice advanced pos, so it is set back. One slot holds one page, and from offset 100
	// that is 3996 bytes.
	pos = 100;
	EXPECT_EQ(generic_file_splice_read(&file, &pos, &pipe, 3 * PAGE_SIZE, 0), (ssize_t)(PAGE_SIZE - 100));
	pipe_release_buffers(&pipe);
	pos = inode->i_size;
	EXPECT_EQ(generic_file_splice_read(&file, &pos, &pipe, PAGE_SIZE, 0), 0);
	EXPECT_EQ(pipe.nrbufs, 0u);
}

TEST_F(PageCache, splice_read_copies_bytes_that_are_not_in_the_page_cache_into_pages_of_its_own)
{
	struct iov_iter it;
	struct pipe_buffer bufs[2];
	struct pipe_inode_info pipe = { 0, 2, bufs };
	iov_iter_pipe(&it, READ, &pipe, 3 * PAGE_SIZE);
	std::string src(PAGE_SIZE + 300, 'z');
	EXPECT_EQ(copy_to_iter(src.data(), 100, &it), 100u);
	EXPECT_EQ(copy_to_iter(src.data() + 100, src.size() - 100, &it), src.size() - 100);
	ASSERT_EQ(pipe.nrbufs, 2u) << "the second copy fills the first page before taking another";
	EXPECT_EQ(bufs[0].len, PAGE_SIZE);
	EXPECT_EQ(bufs[1].len, 300u);
	// 100 + 4296 bytes are gone from the 12288 the iterator began with, leaving 7892. That is more
	// than the pipe's two pages can still take, so the pipe sets the limit next.
	EXPECT_EQ(iov_iter_count(&it), 2 * PAGE_SIZE - 300);
	/* Both slots used, the second page full only in part: it takes more,
	 * and what does not fit is not copied. */
	EXPECT_EQ(copy_to_iter(src.data(), PAGE_SIZE, &it), PAGE_SIZE - 300);
	EXPECT_EQ(std::string((const char *)page_address(bufs[1].page), 8), "zzzzzzzz");
	pipe_release_buffers(&pipe);
}

TEST_F(PageCache, splice_read_of_a_direct_file_is_refused_holding_nothing)
{
	fill_device(1);
	struct pipe_buffer bufs[2];
	struct pipe_inode_info pipe = { 0, 2, bufs };
	loff_t pos = 0;
	// The refusal has to come before anything is touched: no pipe slot taken and pos not moved.
	file.f_flags = O_DIRECT;
	EXPECT_EQ(generic_file_splice_read(&file, &pos, &pipe, PAGE_SIZE, 0), -EINVAL);
	EXPECT_EQ(pipe.nrbufs, 0u);
	EXPECT_EQ(pos, 0);
	file.f_flags = 0;
}

TEST(IovIter, copies_walk_segments_and_revert_restores_the_position)
{
	char a[3], b[5], c[2];
	struct kvec v[] = { { a, sizeof(a) }, { b, sizeof(b) }, { c, sizeof(c) } };
	struct iov_iter it;

	// READ makes the segments the destination. Their sizes 3, 5 and 2 add up to the count of 10.
	iov_iter_kvec(&it, READ, v, 3, 10);
	EXPECT_EQ(copy_to_iter("abcdefg", 7, &it), 7u);
	EXPECT_EQ(std::string(a, 3) + std::string(b, 4), "abcdefg");
	EXPECT_EQ(iov_iter_count(&it), 3u);
	// Steps back from 7 to 2, across the start of b into a. The next copy puts X in a[2], YZWVU in
	// b and TS in c.
	iov_iter_revert(&it, 5);
	EXPECT_EQ(iov_iter_count(&it), 8u);
	EXPECT_EQ(copy_to_iter("XYZWVUTS", 8, &it), 8u);
	EXPECT_EQ(std::string(a, 3) + std::string(b, 5) + std::string(c, 2), "abXYZWVUTS");
	EXPECT_EQ(copy_to_iter("!", 1, &it), 0u) << "nothing left";

	struct writeback_control wbc = {};
	struct {
		enum writeback_sync_modes mode;
		bool kupdate, background;
		int flags;
	} rows[] = { { WB_SYNC_ALL, false, false, REQ_SYNC }, { WB_SYNC_NONE, true, false, REQ_BACKGROUND },
		     { WB_SYNC_NONE, false, true, REQ_BACKGROUND }, { WB_SYNC_NONE, false, false, 0 } };
	// Integrity write-back gives the sync flag, periodic and background write-back the background
	// flag, and the rest none. The three fields are set in every row, so nothing carries over in
	// the shared wbc.
	for (auto &r : rows) {
		wbc.sync_mode = r.mode;
		wbc.for_kupdate = r.kupdate;
		wbc.for_background = r.background;
		EXPECT_EQ(wbc_to_write_flags(&wbc), r.flags);
	}
}
