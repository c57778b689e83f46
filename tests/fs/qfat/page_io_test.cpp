/*
 * Runs reads, writes and truncations on a mounted volume by calling the file and inode operations
 * directly, then compares several views of the result. The fixture builds an image, adds it as a
 * block device and hands out open files; a test writes through them, forces or awaits write-back,
 * and looks at the cluster counters, the log of block requests and the raw image bytes. Open files
 * hold dentry references, so tests that unmount drop them first. The outside tools read the image
 * file itself, so they run only after the unmount has brought it up to date.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qfat_mnt.h"
#include "qfat_test_util.h"

#include "fs/qfat/qfat.h"

#include <linux/buffer_head.h>
#include <linux/dcache.h>
#include <linux/pagemap.h>
#include <linux/uio.h>
#include <linux/writeback.h>
#include <sim/bio.h>
#include <sim/block.h>
#include <sim/printk.h>
#include <sim/time.h>

using namespace qfat_test;

/*
 * File data of a mounted volume through the page cache: cluster allocation
 * on write and at write-back with "delay", hole filling, the one-request
 * write-back path, direct I/O, the periodic write-back and mapping checks
 * against corrupt chains. Images are made by mkfs.fat and checked by
 * fsck.fat and mtools.
 */
namespace {

/* An open regular file as the VFS would hand it to the file operations. */
struct open_file {
	struct file f = {};
	struct dentry *d;

	// Takes over the caller's reference on the dentry, which the destructor drops. A second
	// open_file on the same dentry therefore needs its own dget.
	open_file(struct dentry *dentry, unsigned flags = O_RDWR) : d(dentry)
	{
		f.f_path.dentry = d;
		f.f_inode = d->d_inode;
		f.f_mapping = d->d_inode->i_mapping;
		f.f_op = d->d_inode->i_fop;
		f.f_flags = flags;
		// Both modes are set whatever the flags say; flags only carry choices such as O_DIRECT and
		// O_SYNC to the file operations.
		f.f_mode = FMODE_READ | FMODE_WRITE;
		file_ra_state_init(&f.f_ra, f.f_mapping);
	}
	~open_file() { dput(d); }
	ssize_t pwrite(const std::string &data, loff_t pos)
	{
		/* Direct I/O wants the memory aligned like the device's blocks. */
		buf = (char *)aligned_alloc(4096, (data.size() + 4095) & ~4095UL);
		// The allocation size is rounded up to a multiple of 4096 to suit aligned_alloc, so one
		// byte gets a 4096-byte buffer, but the iterator below covers only the real length.
		memcpy(buf, data.data(), data.size());
		struct kvec v = { buf, data.size() };
		struct iov_iter it;
		struct kiocb k;

		iov_iter_kvec(&it, WRITE, &v, 1, data.size());
		init_sync_kiocb(&k, &f);
		k.ki_pos = pos;
		// The kiocb is a synchronous one, so the data has been taken over when write_iter returns
		// and the buffer can be freed at once.
		ssize_t r = f.f_op->write_iter(&k, &it);
		free(buf);
		return r;
	}
	char *buf = nullptr;
	std::string pread(size_t n, loff_t pos, ssize_t *ret = nullptr)
	{
		char *mem = (char *)aligned_alloc(4096, (n + 4095) & ~4095UL);
		struct kvec v = { mem, n };
		struct iov_iter it;
		struct kiocb k;

		iov_iter_kvec(&it, READ, &v, 1, n);
		init_sync_kiocb(&k, &f);
		k.ki_pos = pos;
		ssize_t r = f.f_op->read_iter(&k, &it);
		if (ret)
			*ret = r;
		// A failed read gives an empty string, just like a read at the end of the file; callers
		// that must tell them apart pass ret.
		std::string out(mem, r > 0 ? (size_t)r : 0);
		free(mem);
		return out;
	}
	struct inode *inode() { return d->d_inode; }
	struct qfat_inode_info *qi() { return QFAT_I(d->d_inode); }
};

struct qfat_pageio : ::testing::Test {
	tmpdir dir;
	mnt m;

	// img() builds its path from this name each time it is called, so a test with several volumes
	// has to change it before image() and leave it alone until the tools have checked that volume.
	std::string name = "v.img";
	std::string img() { return dir.file(name); }
	void image(int bits, uint64_t kib, const std::string &opts = "", unsigned lbs = 512)
	{
		make_fat_image(img(), bits, kib, opts + (lbs != 512 ? " -S " + std::to_string(lbs) : ""));
		mtools_drive(dir, img());
		m.add(img(), lbs);
	}
	FS_INFO_T *fsi() { return &QFAT_SB(m.sb())->fsi; }
	/* A new empty file, opened. */
	open_file *create(const std::string &path, unsigned flags = O_RDWR)
	{
		EXPECT_EQ(m.create(path), 0);
		// The lookup returns a referenced dentry, and that reference passes to the open_file,
		// which the caller owns.
		struct dentry *d = m.get(path);
		EXPECT_FALSE(IS_ERR(d));
		EXPECT_NE(d->d_inode, nullptr);
		return new open_file(d, flags);
	}
	std::string mcopy_out(const std::string &path)
	{
		std::string out;
		EXPECT_EQ(run("mtype -i " + sh_quote(img()) + " ::" + path, &out), 0) << out;
		return out;
	}
	void expect_fsck_clean()
	{
		std::string out;
		EXPECT_EQ(fsck_n(img(), &out), 0) << out;
	}
	/* Bytes of the image at a file's first data cluster. */
	std::string on_disk(u32 clu, size_t off, size_t n)
	{
		// Sectors are counted as 512 bytes here, which fits the tests that call this, as they all
		// use images with the default sector size. The bytes come from the image file and not from
		// the page cache, so they show what has really been written back.
		u64 sect = CLUS_TO_SECT(fsi(), clu);
		auto b = read_bytes(img(), sect * 512 + off, n);
		return std::string(b.begin(), b.end());
	}
	std::vector<sim::bio_request> writes()
	{
		// Covers the writes logged since the last bio_log_clear(), in log order.
		std::vector<sim::bio_request> w;
		for (auto &r : sim::bio_log())
			if (r.op == REQ_OP_WRITE)
				w.push_back(r);
		return w;
	}
};

} // namespace

TEST_F(qfat_pageio, delay_one_byte_file_reserves_one_cluster_until_sync)
{
	image(32, 40 * 1024, "-s 1");
	ASSERT_EQ(m.mount("delay"), 0);
	FS_INFO_T *f = fsi();
	std::unique_ptr<open_file> file(create("/one"));
	// Sampled after create(), so a later difference comes from the file's data and not from making
	// its directory entry.
	u32 used = f->used_clusters;

	ASSERT_EQ(file->pwrite("x", 0), 1);
	EXPECT_EQ(f->reserved_clus, 1);
	EXPECT_EQ(f->used_clusters, used);
	EXPECT_EQ(file->qi()->fid.start_clu, CLUS_EOF) << "nothing allocated before write-back";
	EXPECT_EQ(file->qi()->i_size_ondisk, 0);
	EXPECT_EQ(file->qi()->i_size_aligned, 512);

	// Write-back turns the promise into an allocation: the reserved count falls by one and the
	// used count rises by one, and only now does the file have a start cluster.
	ASSERT_EQ(sync_filesystem(m.sb()), 0);
	EXPECT_EQ(f->reserved_clus, 0);
	EXPECT_EQ(f->used_clusters, used + 1);
	EXPECT_NE(file->qi()->fid.start_clu, CLUS_EOF);
	EXPECT_EQ(file->qi()->i_size_ondisk, 512);
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_EQ(mcopy_out("/one"), "x");
}

TEST_F(qfat_pageio, delay_truncate_before_sync_returns_the_reservation)
{
	image(32, 40 * 1024, "-s 1");
	ASSERT_EQ(m.mount("delay"), 0);
	FS_INFO_T *f = fsi();
	std::unique_ptr<open_file> file(create("/t"));
	u32 used = f->used_clusters;

	// With 512-byte clusters 3000 bytes need 6 of them. Cutting the file to 700 bytes keeps 2 and
	// cutting it to 0 keeps none, and the reservation has to follow each step, or the space would
	// stay promised to nobody.
	ASSERT_EQ(file->pwrite(std::string(3000, 'a'), 0), 3000);
	EXPECT_EQ(f->reserved_clus, 6);
	struct iattr ia = {};
	ia.ia_valid = ATTR_SIZE;
	ia.ia_size = 700; /* two clusters stay */
	ASSERT_EQ(file->inode()->i_op->setattr(file->d, &ia), 0);
	EXPECT_EQ(f->reserved_clus, 2);
	ia.ia_size = 0;
	ASSERT_EQ(file->inode()->i_op->setattr(file->d, &ia), 0);
	EXPECT_EQ(f->reserved_clus, 0);
	ASSERT_EQ(sync_filesystem(m.sb()), 0);
	// The pages were dropped before any write-back, so the sync has nothing to allocate.
	EXPECT_EQ(f->used_clusters, used);
	EXPECT_EQ(f->reserved_clus, 0);
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_EQ(mcopy_out("/t"), "");
}

TEST_F(qfat_pageio, delay_on_a_full_volume_fails_the_write_with_enospc)
{
	image(32, 40 * 1024, "-s 1");
	ASSERT_EQ(m.mount("delay"), 0);
	// Cluster numbers start at 2 and total_clusters counts the two unused numbers as well, so the
	// free clusters are total_clusters - 2 - used_clusters.
	FS_INFO_T *f = fsi();
	std::unique_ptr<open_file> file(create("/full"));

	/* Every free cluster already promised to earlier writers. */
	f->reserved_clus = (s32)(f->total_clusters - 2 - f->used_clusters);
	sim::log_clear();
	EXPECT_EQ(file->pwrite("data", 0), -ENOSPC);
	EXPECT_EQ(sim::dmesg_text().find("failed to bmap"), std::string::npos) << "no error report for ENOSPC";
	EXPECT_EQ(i_size_read(file->inode()), 0);
	EXPECT_EQ(file->qi()->i_size_aligned, 0);
	EXPECT_EQ(mapping_nrpages(file->inode()->i_mapping), 0u) << "the prepared page is dropped";
	// With the made-up promises gone the same write must work, which shows that the failed attempt
	// left nothing behind in the inode.
	f->reserved_clus = 0;
	EXPECT_EQ(file->pwrite("data", 0), 4);
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_EQ(mcopy_out("/full"), "data");
}

TEST_F(qfat_pageio, a_write_past_the_end_zero_fills_the_gap)
{
	struct row {
		int bits;
		uint64_t kib;
		const char *mkfs;
		const char *opts;
	} rows[] = { { 16, 16 * 1024, "-s 4", "" }, { 32, 40 * 1024, "-s 1", "delay" } };
	for (auto &r : rows) {
		SCOPED_TRACE(r.opts);
		name = std::string("v") + r.opts + ".img";
		image(r.bits, r.kib, r.mkfs);
		ASSERT_EQ(m.mount(r.opts), 0);
		// The file is 10001 bytes long: A at offset 0, B at offset 10000 and 9999 zero bytes
		// between them. One row allocates clusters during the write, the other at write-back.
		std::string expect(10001, '\0');
		expect.front() = 'A';
		expect.back() = 'B';
		{
			std::unique_ptr<open_file> file(create("/hole"));
			/* Stale bytes in the clusters the gap will take must not show. */
			ASSERT_EQ(file->pwrite("A", 0), 1);
			ASSERT_EQ(file->pwrite("B", 10000), 1);
			EXPECT_EQ(i_size_read(file->inode()), 10001);
			// Asks for more than the file holds, so the returned length also checks where the file
			// ends.
			std::string back = file->pread(20000, 0);
			ASSERT_EQ(back.size(), 10001u);
			EXPECT_EQ(back, expect);
		}
		ASSERT_EQ(m.umount(), 0);
		expect_fsck_clean();
		EXPECT_EQ(mcopy_out("/hole"), expect);
		// Each row has its own device. The pointer is cleared so that m does not keep a released
		// device when the next row adds another.
		sim::block_release(m.bdev);
		m.bdev = nullptr;
	}
}

/* Whole pages over new blocks go without buffers, and the run get_block
 * maps at once stops at the end of the file: the blocks after it are new
 * (zeroed, sizes moved) even inside a cluster the file already has. */
TEST_F(qfat_pageio, whole_page_writes_and_writes_across_the_end_keep_every_byte)
{
	image(16, 64 * 1024, "-s 16"); /* 8 KiB clusters of 512-byte blocks */
	ASSERT_EQ(m.mount(), 0);
	// These 11288 bytes fill pages 0 and 1 and 3096 bytes of page 2. Page 1, looked up below, is
	// thus written whole.
	std::string expect(3 * 4096 - 1000, 'p');
	{
		std::unique_ptr<open_file> f(create("/w"));
		ASSERT_EQ(f->pwrite(expect, 0), (ssize_t)expect.size());
		struct page *pg = find_get_page(f->inode()->i_mapping, 1);
		ASSERT_NE(pg, nullptr);
		EXPECT_FALSE(page_has_buffers(pg));
		EXPECT_TRUE(PageUptodate(pg) && PageDirty(pg));
		put_page(pg);
		/* A part of a page written whole. */
		ASSERT_EQ(f->pwrite(std::string(10, 'r'), 4096 + 7), 10);
		expect.replace(4096 + 7, 10, 10, 'r');
	}
	ASSERT_EQ(m.umount(), 0);
	ASSERT_EQ(m.mount(), 0);
	{
		/* Uncached now: the write maps blocks before the end of the file
		 * and, in the same cluster, blocks after it. */
		std::unique_ptr<open_file> f(new open_file(m.get("/w")));
		// The file ends at 11288, so 288 of these bytes overwrite old data and 712 extend the
		// file. Its two 8 KiB clusters reach to 16384, so no new cluster is needed, only blocks
		// not used so far.
		ASSERT_EQ(f->pwrite(std::string(1000, 'e'), 11000), 1000);
		expect.resize(11000);
		expect += std::string(1000, 'e');
		EXPECT_EQ(i_size_read(f->inode()), (loff_t)expect.size());
		EXPECT_GE(f->qi()->i_size_aligned, (loff_t)expect.size());
		ASSERT_EQ(vfs_fsync(&f->f, 0), 0);
		EXPECT_TRUE(f->pread(1 << 16, 0) == expect);
	}
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_TRUE(mcopy_out("/w") == expect);
}

TEST_F(qfat_pageio, leading_dirty_blocks_go_out_as_one_request_and_others_take_the_generic_path)
{
	image(16, 64 * 1024, "-s 8"); /* 4 KiB clusters: a page per cluster */
	ASSERT_EQ(m.mount(""), 0);
	std::unique_ptr<open_file> file(create("/p"));
	ASSERT_EQ(file->pwrite(std::string(8192, 'a'), 0), 8192);
	// Leaves both pages clean, so that the following writes alone decide which blocks are dirty.
	ASSERT_EQ(filemap_write_and_wait(file->inode()->i_mapping), 0);
	u32 clu = file->qi()->fid.start_clu;
	u64 sect = CLUS_TO_SECT(fsi(), clu);
	struct address_space *mapping = file->inode()->i_mapping;
	// The file has blocks 0 to 15. Block 9 is the second block of the second cluster, and sect + 9
	// is right only because the two clusters lie next to each other.
	EXPECT_EQ(mapping->a_ops->bmap(mapping, 9), sect + 9) << "block 9 is in the second cluster";
	EXPECT_EQ(mapping->a_ops->bmap(mapping, 16), 0u) << "past the end: a hole";

	/* Blocks 0 and 1 dirty, the rest clean: one request of those two. */
	sim::bio_log_clear();
	ASSERT_EQ(file->pwrite(std::string(1024, 'b'), 0), 1024);
	ASSERT_EQ(filemap_write_and_wait(file->inode()->i_mapping), 0);
	auto w = writes();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].sector, sect);
	EXPECT_EQ(w[0].size, 1024u);
	EXPECT_TRUE(w[0].flags & REQ_SYNC) << "a data-integrity write-back is synchronous";
	// Reads one byte more than was written, to see that the block after the request still holds
	// the old data.
	EXPECT_EQ(on_disk(clu, 0, 1025), std::string(1024, 'b') + "a");

	/* Block 1 dirty after a clean block 0: the generic full-page path. */
	sim::bio_log_clear();
	ASSERT_EQ(file->pwrite(std::string(512, 'c'), 512), 512);
	ASSERT_EQ(filemap_write_and_wait(file->inode()->i_mapping), 0);
	// The new bytes reach the image although the log shows no write request, and that is how the
	// test tells the generic path from the one-request path.
	EXPECT_TRUE(writes().empty());
	EXPECT_EQ(on_disk(clu, 0, 1536), std::string(512, 'b') + std::string(512, 'c') + std::string(512, 'a'));
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
}

TEST_F(qfat_pageio, adj_req_joins_consecutive_pages_into_one_request)
{
	image(16, 64 * 1024, "-s 8");
	ASSERT_EQ(m.mount("adj_req"), 0);
	std::unique_ptr<open_file> file(create("/seq"));
	std::string data(64 * 1024, '\0');
	// i * 7 alone repeats every 256 bytes and would make all pages alike. Adding i / 4096 shifts
	// each page by one, so pages written to each other's place would be noticed.
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 7 + i / 4096);
	sim::bio_log_clear();
	ASSERT_EQ(file->pwrite(data, 0), (ssize_t)data.size());
	ASSERT_EQ(filemap_write_and_wait(file->inode()->i_mapping), 0);
	auto w = writes();
	ASSERT_FALSE(w.empty());
	EXPECT_LT(w.size(), 16u) << "pages were gathered";
	// Fewer than 16 requests for 16 pages means that some were joined, and a sum equal to the data
	// size means that joining neither lost a page nor sent one twice.
	unsigned total = 0;
	for (auto &r : w)
		total += r.size;
	EXPECT_EQ(total, data.size());
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_EQ(mcopy_out("/seq"), data);
}

TEST_F(qfat_pageio, the_fat16_root_maps_only_its_fixed_area)
{
	image(16, 16 * 1024);
	ASSERT_EQ(m.mount(""), 0);
	struct inode *root = m.root()->d_inode;
	FS_INFO_T *f = fsi();
	// A root entry takes 32 bytes, so 512 entries, for example, would fill 32 sectors, with 31 the
	// last one mapped.
	u64 root_secs = (u64)f->root_entries * 32 / 512;
	struct {
		sector_t sector;
		bool mapped;
	} rows[] = { { 0, true }, { (sector_t)root_secs - 1, true }, { (sector_t)root_secs, false },
		     { 100000, false } };
	for (auto &r : rows) {
		struct buffer_head bh = {};
		bh.b_size = 512;
		// With create 0, a sector past the root area is no error: the call still returns 0, and
		// only the unmapped buffer head tells the caller that nothing is there.
		EXPECT_EQ(qfat_get_block(root, r.sector, &bh, 0), 0);
		EXPECT_EQ((bool)buffer_mapped(&bh), r.mapped) << r.sector;
		if (r.mapped) {
			EXPECT_EQ(bh.b_blocknr, f->root_sector + r.sector);
		}
	}
}

TEST_F(qfat_pageio, clusters_outside_the_volume_are_never_read_or_written)
{
	image(16, 16 * 1024, "-s 8"); /* a page per cluster */
	std::string host = dir.file("f");
	ASSERT_EQ(run("head -c 12288 /dev/urandom > " + host + " && mcopy -i " + sh_quote(img()) + " " + host +
			      " ::/f"),
		  0);
	// Errors must not turn the volume read-only here, or the writes of the later rows would fail
	// with -EROFS in place of the -EIO they check for.
	ASSERT_EQ(m.mount("errors=continue"), 0);
	open_file file(m.get("/f"));
	// Saved to undo the damage after the loop, which changes only the inode in memory.
	FILE_ID_T good = file.qi()->fid;
	u32 total = fsi()->total_clusters;
	/* A start cluster gone bad in memory (the on-disk checks never let one in). */
	struct {
		u32 start;
		u8 flags;
	} rows[] = { { 1, ALLOC_FAT_CHAIN }, { total, ALLOC_FAT_CHAIN }, { total + 5, ALLOC_NO_FAT_CHAIN },
		     { total - 1, ALLOC_NO_FAT_CHAIN } };
	for (auto &r : rows) {
		SCOPED_TRACE(r.start);
		// Cached pages, cached extents and the last mapping hint could each answer without looking
		// at the changed start cluster, so all three are dropped before it is used.
		truncate_inode_pages(file.f.f_mapping, 0);
		extent_cache_inval_inode(file.inode());
		file.qi()->fid.start_clu = r.start;
		file.qi()->fid.flags = r.flags;
		file.qi()->fid.hint_bmap.off = CLUS_EOF;
		sim::bio_log_clear();
		ssize_t ret = 0;
		/* The last cluster is in the volume, but a contiguous run from it is not. */
		file.pread(512, r.start == total - 1 ? 4096 : 0, &ret);
		EXPECT_EQ(ret, -EIO);
		// Uses the same offset as the read. In the last row the start cluster, total - 1, is
		// valid, but offset 4096 falls in the next one, number total, just outside the volume.
		EXPECT_EQ(file.pwrite(std::string(4096, 'w'), r.start == total - 1 ? 4096 : 0), -EIO);
		EXPECT_TRUE(writes().empty());
		// A page left dirty by the refused write would be tried again at a later write-back.
		EXPECT_FALSE(mapping_has_dirty_pages(file.f.f_mapping));
	}
	// Pages and extents are dropped once more before the good values return, so the final read
	// goes through the restored chain and shows the file on disk unharmed.
	truncate_inode_pages(file.f.f_mapping, 0);
	extent_cache_inval_inode(file.inode());
	file.qi()->fid = good;
	ssize_t ret = 0;
	EXPECT_EQ(file.pread(12288, 0, &ret).size(), 12288u);
	EXPECT_NE(sim::dmesg_text().find("[QFAT]"), std::string::npos);
}

TEST_F(qfat_pageio, direct_write_past_the_prepared_size_goes_through_the_page_cache)
{
	image(16, 16 * 1024, "-s 8");
	ASSERT_EQ(m.mount(""), 0);
	std::unique_ptr<open_file> file(create("/d", O_RDWR | O_DIRECT));
	struct address_space *mapping = file->inode()->i_mapping;

	/* Past the prepared size: written through the page cache, waited for
	 * and dropped from it again, as a direct write must leave no cached copy. */
	ASSERT_EQ(file->pwrite(std::string(4096, 'p'), 0), 4096);
	u32 clu = file->qi()->fid.start_clu;
	EXPECT_EQ(on_disk(clu, 0, 4096), std::string(4096, 'p'));
	EXPECT_EQ(mapping_nrpages(mapping), 0u);

	/* Inside the prepared size: straight to the device, the cache dropped. */
	ASSERT_EQ(file->pwrite(std::string(512, 'q'), 512), 512);
	EXPECT_EQ(mapping_nrpages(mapping), 0u);
	EXPECT_EQ(on_disk(clu, 0, 1536), std::string(512, 'p') + std::string(512, 'q') + std::string(512, 'p'));
	/* Unaligned direct I/O is refused. */
	EXPECT_EQ(file->pwrite("z", 3), -EINVAL);
	ssize_t r = 0;
	EXPECT_EQ(file->pread(512, 512, &r), std::string(512, 'q'));
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
}

TEST_F(qfat_pageio, periodic_write_back_writes_an_expired_file_in_the_background)
{
	image(16, 16 * 1024, "-s 8");
	ASSERT_EQ(m.mount(""), 0);
	std::unique_ptr<open_file> file(create("/late"));
	/* A whole page: up to date, so it takes the one-request path. */
	ASSERT_EQ(file->pwrite("late data" + std::string(4096 - 9, '.'), 0), 4096);
	// Without "delay" the cluster is already allocated by the write, so its place on disk can be
	// watched while the data is still in memory.
	u32 clu = file->qi()->fid.start_clu;
	EXPECT_EQ(on_disk(clu, 0, 9), std::string(9, '\0')) << "still only in the page cache";

	sim::bio_log_clear();
	sim::advance(10ULL * 1000000000); /* younger than the expiry: stays */
	EXPECT_EQ(on_disk(clu, 0, 9), std::string(9, '\0'));
	// The data is now 40 seconds old in simulated time. No sync is called anywhere before this, so
	// only the periodic write-back can have put it on disk.
	sim::advance(30ULL * 1000000000);
	EXPECT_EQ(on_disk(clu, 0, 9), "late data");
	auto w = writes();
	ASSERT_FALSE(w.empty());
	EXPECT_TRUE(w[0].flags & REQ_BACKGROUND);
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
}

TEST_F(qfat_pageio, an_o_sync_write_is_on_the_device_when_it_returns)
{
	image(16, 16 * 1024, "-s 8");
	ASSERT_EQ(m.mount(""), 0);
	std::unique_ptr<open_file> file(create("/s", O_RDWR | O_SYNC));
	// No sync or wait follows, so the checks below hold only if the write itself pushed the data
	// out.
	ASSERT_EQ(file->pwrite("synced", 0), 6);
	EXPECT_EQ(on_disk(file->qi()->fid.start_clu, 0, 6), "synced");
	EXPECT_FALSE(mapping_has_dirty_pages(file->inode()->i_mapping));
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_EQ(mcopy_out("/s"), "synced");
}

TEST_F(qfat_pageio, writes_are_refused_on_a_read_only_volume_and_a_vanished_device)
{
	image(16, 16 * 1024, "-s 8");
	ASSERT_EQ(m.mount(""), 0);
	std::unique_ptr<open_file> file(create("/w"));
	ASSERT_EQ(file->pwrite("ok", 0), 2);
	ASSERT_EQ(m.remount(SB_RDONLY), 0);
	EXPECT_EQ(file->pwrite("no", 0), -EROFS);
	ASSERT_EQ(m.remount(0), 0);
	// Shows that the volume takes writes again after the second remount; the file is now 5 bytes
	// long, which the failed write below must not change.
	EXPECT_EQ(file->pwrite("yes", 2), 3);
	sim::block_remove(m.bdev);
	EXPECT_EQ(file->pwrite("gone", 5), -EIO);
	EXPECT_EQ(i_size_read(file->inode()), 5);
	// The test ends without an unmount or a check of the image, as the device has been taken away.
	file.reset();
}

TEST_F(qfat_pageio, random_writes_truncates_and_syncs_match_a_shadow_copy)
{
	// The volume sizes go with the cluster sizes, since a FAT32 volume needs at least 65525
	// clusters: 300 MiB in 4 KiB clusters give at most 76800, while 40 MiB are enough with
	// 512-byte ones.
	struct row {
		int bits;
		uint64_t kib;
		const char *mkfs;
		const char *opts;
		unsigned lbs;
	} rows[] = { { 16, 16 * 1024, "-s 2", "", 512 },
		     { 32, 40 * 1024, "-s 1", "delay", 512 },
		     { 16, 64 * 1024, "-s 16", "adj_req", 512 },
		     { 32, 300 * 1024, "-s 1", "delay,adj_req", 4096 } };
	for (auto &r : rows) {
		SCOPED_TRACE(r.opts);
		name = std::string("r") + r.opts + std::to_string(r.lbs) + ".img";
		image(r.bits, r.kib, r.mkfs, r.lbs);
		ASSERT_EQ(m.mount(r.opts), 0);
		std::string shadow[2];
		// A fixed seed, set again for each row, runs the same operations on every volume and makes
		// a failure repeatable.
		unsigned seed = 12345;
		auto rnd = [&seed](unsigned n) {
			seed = seed * 1103515245 + 12345;
			// The low bits of such a generator repeat after a few steps, so they are shifted out
			// before the remainder is taken.
			return (seed >> 8) % n;
		};
		{
			std::unique_ptr<open_file> files[2] = { std::unique_ptr<open_file>(create("/r0")),
								 std::unique_ptr<open_file>(create("/r1")) };
			for (int op = 0; op < 300; op++) {
				unsigned k = rnd(2);
				open_file *f = files[k].get();
				std::string &sh = shadow[k];
				// Of ten values six write, two change the size, one syncs and one compares. Writes
				// end at 48999 at the latest and sizes stay below 50000, so a read of 60000 always
				// covers the whole file.
				unsigned what = rnd(10);
				if (what < 6) {
					size_t pos = rnd(40000), len = 1 + rnd(9000);
					std::string data(len, '\0');
					for (auto &c : data)
						c = (char)('A' + rnd(26));
					ASSERT_EQ(f->pwrite(data, (loff_t)pos), (ssize_t)len) << op;
					// A write beyond the end leaves a gap that must read as zeros, so the shadow
					// grows with zeros before the data is put in.
					if (sh.size() < pos + len)
						sh.resize(pos + len, '\0');
					sh.replace(pos, len, data);
				} else if (what < 8) {
					size_t size = rnd(50000);
					struct iattr ia = {};
					ia.ia_valid = ATTR_SIZE;
					ia.ia_size = (loff_t)size;
					ASSERT_EQ(f->inode()->i_op->setattr(f->d, &ia), 0) << op;
					// Growing by setattr must add zeros too, even where an earlier cut left old
					// bytes in the last cluster.
					sh.resize(size, '\0');
				} else if (what < 9) {
					ASSERT_EQ(sync_filesystem(m.sb()), 0) << op;
				} else {
					ASSERT_EQ(f->pread(60000, 0), sh) << op;
				}
			}
			for (int k = 0; k < 2; k++)
				EXPECT_EQ(files[k]->pread(60000, 0), shadow[k]);
		}
		ASSERT_EQ(m.umount(), 0);
		expect_fsck_clean();
		EXPECT_EQ(mcopy_out("/r0"), shadow[0]);
		EXPECT_EQ(mcopy_out("/r1"), shadow[1]);
		sim::block_release(m.bdev);
		m.bdev = nullptr;
	}
}

/*
 * With the host helpers qfat-fuse turns on, a large file's image storage is
 * set up ahead by one host thread and its large requests are copied by
 * several: the bytes must be the same, and the host allocates storage only
 * a little past what the file system wrote.
 */
TEST_F(qfat_pageio, host_helpers_keep_the_bytes_and_reserve_little_past_the_writes)
{
	sim::block_host_helpers(true);
	image(32, 64 * 1024, "-s 1");
	ASSERT_EQ(m.mount(), 0);
	constexpr size_t chunk = 1 << 20, n = 12;
	std::string all;
	{
		std::unique_ptr<open_file> f(create("/data"));
		for (size_t i = 0; i < n; i++) {
			std::string data(chunk, '\0');
			// One letter at the start of each 512-byte block, chosen from chunk and block number,
			// makes neighbouring blocks differ, so pieces copied to the wrong place are likely to
			// show.
			for (size_t k = 0; k < chunk; k += 512)
				data[k] = (char)('a' + (i + k / 512) % 26);
			ASSERT_EQ(f->pwrite(data, (loff_t)(i * chunk)), (ssize_t)chunk) << i;
			all += data;
		}
		ASSERT_EQ(vfs_fsync(&f->f, 0), 0);
		EXPECT_TRUE(f->pread(n * chunk, 0) == all);
	}
	ASSERT_EQ(m.umount(), 0);
	sim::block_host_helpers(false);
	expect_fsck_clean();
	EXPECT_TRUE(mcopy_out("/data") == all);
	// A fresh mount starts without the pages of the first one, so the data has to come from the
	// device.
	ASSERT_EQ(m.mount(), 0);
	{
		/* Read back through the shared large reads. */
		sim::block_host_helpers(true);
		std::unique_ptr<open_file> f(new open_file(m.get("/data"), O_RDONLY));
		EXPECT_TRUE(f->pread(n * chunk, 0) == all);
	}
	ASSERT_EQ(m.umount(), 0);
	// st_blocks counts the 512-byte units the host really allocated, not the file's length. The
	// limit is 12 + 2 + 8 = 22 MiB, well under the 64 MiB of the image.
	struct stat st;
	ASSERT_EQ(::stat(img().c_str(), &st), 0);
	/* The file, the volume's metadata, and at most two 4 MiB regions ahead. */
	EXPECT_LE((u64)st.st_blocks * 512, n * chunk + (2u << 20) + (8u << 20));
}

TEST_F(qfat_pageio, delayed_blocks_are_allocated_by_every_write_back_path)
{
	struct row {
		const char *opts;
		bool direct;
	} rows[] = { { "delay", false }, { "delay,adj_req", false }, { "delay", true } };
	for (auto &r : rows) {
		SCOPED_TRACE(std::string(r.opts) + (r.direct ? " direct" : ""));
		name = std::string("v") + r.opts + (r.direct ? "d" : "") + ".img";
		image(32, 40 * 1024, "-s 1");
		ASSERT_EQ(m.mount(r.opts), 0);
		FS_INFO_T *f = fsi();
		u32 used = f->used_clusters;
		std::string data(20000, '\0');
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (char)('a' + i % 23);
		{
			std::unique_ptr<open_file> file(create("/w"));
			ASSERT_EQ(file->pwrite(data.substr(0, 12288), 0), 12288);
			ASSERT_EQ(file->pwrite(data.substr(12288), 12288), (ssize_t)data.size() - 12288);
			// 20000 bytes in 512-byte clusters take 40: 24 for the first write and 16 for the
			// second. All of them are still only promised.
			EXPECT_EQ(f->reserved_clus, 40);
			if (r.direct) {
				// The direct write hits a range whose clusters are not allocated yet. It repeats
				// the bytes already there, so the expected content stays the same, and the extra
				// dget pays for the reference this second open file drops.
				std::unique_ptr<open_file> d(new open_file(dget(file->d), O_RDWR | O_DIRECT));
				ASSERT_EQ(d->pwrite(data.substr(4096, 4096), 4096), 4096);
			}
			ASSERT_EQ(sync_filesystem(m.sb()), 0);
			EXPECT_EQ(f->reserved_clus, 0);
			// The same 40 clusters on every path means that each block was allocated once, also
			// where the direct write came before the sync.
			EXPECT_EQ(f->used_clusters, used + 40);
			EXPECT_EQ(file->qi()->i_size_ondisk, 20480);
			EXPECT_EQ(file->pread(30000, 0), data);
		}
		ASSERT_EQ(m.umount(), 0);
		expect_fsck_clean();
		EXPECT_EQ(mcopy_out("/w"), data);
		sim::block_release(m.bdev);
		m.bdev = nullptr;
	}
}

TEST_F(qfat_pageio, delay_a_write_that_runs_out_of_space_returns_every_reservation_it_took)
{
	image(32, 40 * 1024, "-s 1");
	ASSERT_EQ(m.mount("delay"), 0);
	FS_INFO_T *f = fsi();
	std::unique_ptr<open_file> file(create("/part"));
	ASSERT_EQ(file->pwrite(std::string(100, 'a'), 0), 100);
	ASSERT_EQ(f->reserved_clus, 1);
	/* One more cluster may still be promised; the write needs four. */
	s32 others = (s32)(f->total_clusters - 2 - f->used_clusters) - 2;
	f->reserved_clus += others;
	ssize_t r = file->pwrite(std::string(2000, 'b'), 100);
	EXPECT_EQ(r, -ENOSPC);
	// The cluster gained before the failure is given back, while the one for the first 100 bytes
	// stays, as do the old size and data.
	EXPECT_EQ(f->reserved_clus, others + 1);
	EXPECT_EQ(i_size_read(file->inode()), 100);
	EXPECT_EQ(file->qi()->i_size_aligned, 512);
	// Takes the made-up promises away again, so that write-back finds room and the count can end
	// at exactly 0.
	f->reserved_clus -= others;
	ASSERT_EQ(sync_filesystem(m.sb()), 0);
	EXPECT_EQ(f->reserved_clus, 0);
	EXPECT_EQ(file->pread(4096, 0), std::string(100, 'a'));
	file.reset();
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_EQ(mcopy_out("/part"), std::string(100, 'a'));
}

TEST_F(qfat_pageio, truncation_counts_the_kept_clusters_in_512_byte_units)
{
	// The second row matters most: with 4096-byte sectors a 4 KiB cluster is one sector but 8
	// units of i_blocks. Three clusters count as 24 and the one kept as 8; in the first row, with
	// 2 KiB clusters, the values are 12 and 4.
	struct row {
		unsigned lbs;
		const char *mkfs;
	} rows[] = { { 512, "-s 4" }, { 4096, "-s 1" } };
	for (auto &r : rows) {
		SCOPED_TRACE(r.lbs);
		name = "v" + std::to_string(r.lbs) + ".img";
		image(16, 32 * 1024, r.mkfs, r.lbs);
		ASSERT_EQ(m.mount(""), 0);
		const u64 clus_bytes = fsi()->cluster_bytes;
		{
			std::unique_ptr<open_file> file(create("/b"));
			ASSERT_EQ(file->pwrite(std::string(3 * clus_bytes, 'x'), 0), (ssize_t)(3 * clus_bytes));
			EXPECT_EQ(file->inode()->i_blocks, 3 * clus_bytes / 512);
			struct iattr ia = {};
			ia.ia_valid = ATTR_SIZE;
			ia.ia_size = 1;
			ASSERT_EQ(file->inode()->i_op->setattr(file->d, &ia), 0);
			EXPECT_EQ(file->inode()->i_blocks, clus_bytes / 512) << "one cluster stays";
		}
		ASSERT_EQ(m.umount(), 0);
		expect_fsck_clean();
		sim::block_release(m.bdev);
		m.bdev = nullptr;
	}
}
