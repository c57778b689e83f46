/*
 * Drives the zram block device on a simulated machine booted for each test. Settings go in through
 * sysfs files and pages through bios or the driver's block operations; results are checked in
 * attribute text, in slot flags and counters reached through g_zram, and in the raw host file
 * behind a loop device. Order matters: the algorithm and backing device are set before disksize,
 * which initialises the device, and a reset needs it closed. Writeback finishes asynchronously, so
 * tests settle the machine before reading its counters. Race tests hold a driver lock or the loop
 * device to pin the interleaving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <lz4.h>
#include <lzo/lzo1x.h>
#include <zstd.h>

#include <linux/bio.h>
#include <linux/jiffies.h>
#include <linux/mm.h>
#include <linux/zsmalloc.h>
#include <sim/bio.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/loop.h>
#include <sim/memcg.h>
#include <sim/nodes.h>
#include <sim/pages.h>
#include <sim/machine.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/zsmalloc.h>

#include "drivers/block/zram/zram_drv.h"
#include "drivers/block/zram_page_io.h"

namespace {

const std::string zdir = "/sys/block/zram0/";

// A failed read is reported with its path but does not stop the test; the caller then compares
// whatever text was obtained.
std::string rd(const std::string &path)
{
	std::string s;
	EXPECT_EQ(sim::node_read(path, &s), 0) << path;
	return s;
}

// Returns the number of bytes accepted or a negative errno, so callers compare with the length of
// the text: "64M" gives 3 and "zstd\n" gives 5.
long wr(const std::string &path, const std::string &v)
{
	return sim::node_write(path, v);
}

/* Page contents of the kinds the tests need. */
std::vector<u8> text_page(unsigned seed)
{
	// The page depends on the seed alone, so a test can rebuild the expected contents. Repeated
	// words make it compress well below a page without being same-filled.
	std::vector<u8> p(PAGE_SIZE);
	const char *words[] = { "memory ", "page ", "swap ", "zram ", "launch ", "kernel " };
	size_t i = 0;
	unsigned x = seed;
	while (i < p.size()) {
		// The word comes from the upper bits, since the low bits of such a generator repeat after
		// short periods. Seed 1 gives x = 1103527590; shifted by 16 that is 16838, and modulo 6 it
		// is 2, so the page begins with "swap ". The last word is cut where the page ends.
		x = x * 1103515245 + 12345;
		for (const char *c = words[(x >> 16) % 6]; *c && i < p.size(); c++)
			p[i++] = (u8)*c;
	}
	return p;
}

std::vector<u8> random_page(unsigned seed)
{
	std::vector<u8> p(PAGE_SIZE);
	// The + 1 matters for seed 0: a xorshift generator can never leave state 0, and the page would
	// be all zeros, which zram stores as a same-filled page instead of an incompressible one.
	u64 x = seed * 0x9e3779b97f4a7c15ULL + 1;
	for (auto &b : p) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		b = (u8)x;
	}
	return p;
}

struct zram_fixture : ::testing::Test {
	std::vector<struct page *> pages;
	// Host paths to unlink in TearDown. The last entry is the file made most recently, and tests
	// use files.back() to inspect a backing file behind the driver's back.
	std::vector<std::string> files;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		// The memory size is part of the tests: the case with a slot table larger than RAM depends
		// on these 512 MiB.
		cfg.mem_size = 512ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_NE(g_zram, nullptr);
	}
	void TearDown() override
	{
		for (struct page *p : pages)
			__free_page(p);
		for (auto &f : files)
			unlink(f.c_str());
	}
	struct block_device *open_zram0()
	{
		// The caller closes the device with the same mode flags. Until then a reset or hot_remove
		// is refused with -EBUSY, so tests that go on to reset must call blkdev_put first.
		struct block_device *bdev = blkdev_get_by_path("/dev/block/zram0", FMODE_READ | FMODE_WRITE, nullptr);
		EXPECT_FALSE(IS_ERR(bdev));
		return bdev;
	}
	int io(struct block_device *bdev, unsigned op, u32 index, const std::vector<u8> *data, std::vector<u8> *out)
	{
		return zram_page_io(bdev, op, index, data, out);
	}
	/* Whether a task sleeps on m: its wait list read under the list's own
	 * lock, as the waiter queues itself under it. */
	static bool mutex_has_waiter(struct mutex *m)
	{
		unsigned long flags;

		// The answer describes the moment the lock was held. Callers poll it while they own m
		// themselves, so a waiter that has been seen stays queued until they unlock.
		spin_lock_irqsave(&m->wait_lock, flags);
		bool waiting = !list_empty(&m->wait_list);
		spin_unlock_irqrestore(&m->wait_lock, flags);
		return waiting;
	}
	/* A loop device over a sparse host file of blocks 4096-byte blocks,
	 * on a file system reported with 8 GiB available. */
	int loop_with_space(u64 blocks)
	{
		int lo = sim::loop_add(sparse_file(blocks));
		struct kstatfs ks = {};
		ks.f_bsize = 4096;
		// In 4096-byte blocks, 2^22 in total is 16 GiB and 2^21 free is the 8 GiB. The reported
		// space is thus independent of how full the host's own disk is.
		ks.f_blocks = 1 << 22;
		ks.f_bfree = 1 << 21;
		ks.f_bavail = 1 << 21;
		sim::loop_set_statfs(lo, ks);
		return lo;
	}
	/* A sparse host file of blocks 4096-byte blocks. */
	std::string sparse_file(u64 blocks)
	{
		// mkstemp writes the real name over the X characters, so this has to be a writable array,
		// and it holds the final path from then on.
		char tmpl[] = "/tmp/zram-wb-XXXXXX";
		int fd = mkstemp(tmpl);
		EXPECT_GE(fd, 0);
		// Extending by ftruncate allocates no data, so blocks found later with SEEK_DATA or
		// st_blocks are there because writeback put them there.
		EXPECT_EQ(ftruncate(fd, (off_t)(blocks * PAGE_SIZE)), 0);
		close(fd);
		files.push_back(tmpl);
		return tmpl;
	}
};

/* A 3000-byte object filled with tag (class 3008: zspages of 3 pages
 * holding 4 objects, so objects cross page boundaries); 0 on failure. */
unsigned long zs_store_tagged(struct zs_pool *pool, int tag)
{
	// The pool keeps an 8-byte handle with the object, which brings 3000 to 3008; three pages are
	// 12288 bytes and hold 4 of those with 256 left over. The page counts expected by the tests
	// below follow from this.
	unsigned long h = zs_malloc(pool, 3000, GFP_KERNEL);

	if (h) {
		// memset uses the low byte of tag, so objects are distinguishable for tags 0 to 255. The
		// mapping has to be released before the handle is used again.
		memset(zs_map_object(pool, h, ZS_MM_WO), tag, 3000);
		zs_unmap_object(pool, h);
	}
	return h;
}

} // namespace

TEST_F(zram_fixture, attributes_read_in_their_formats_and_refuse_changes_once_sized)
{
	EXPECT_EQ(rd(zdir + "comp_algorithm"), "lzo [lzo-rle] lz4 zstd \n");
	EXPECT_EQ(rd(zdir + "initstate"), "0\n");
	EXPECT_EQ(rd(zdir + "backing_dev"), "none\n");
	EXPECT_EQ(rd(zdir + "debug_stat"), "version: 1\n       0        0\n");
	// The trailing newline counts as consumed but is not part of the name, as the next read shows.
	EXPECT_EQ(wr(zdir + "comp_algorithm", "zstd\n"), 5);
	EXPECT_EQ(rd(zdir + "comp_algorithm"), "lzo lzo-rle lz4 [zstd] \n");
	EXPECT_EQ(wr(zdir + "comp_algorithm", "nosuch"), -EINVAL);
	// Setting the size initialises the device. From here on the size, algorithm and backing device
	// are refused with -EBUSY until a reset.
	EXPECT_EQ(wr(zdir + "disksize", "64M"), 3);
	EXPECT_EQ(rd(zdir + "disksize"), "67108864\n");
	EXPECT_EQ(rd(zdir + "initstate"), "1\n");
	EXPECT_EQ(wr(zdir + "disksize", "32M"), -EBUSY);
	EXPECT_EQ(wr(zdir + "comp_algorithm", "lz4"), -EBUSY);
	EXPECT_EQ(wr(zdir + "backing_dev", "/dev/block/loop0"), -EBUSY);
	EXPECT_NE(sim::dmesg_text().find("zram: Can't change algorithm for initialized device"), std::string::npos);
	EXPECT_EQ(rd(zdir + "mm_stat"), "       0        0        0        0        0        0        0        0\n");
	EXPECT_EQ(rd(zdir + "io_stat"), "       0        0        0        0\n");
	// Builds 17 columns of width 8 with one blank between them; the first column has no blank in
	// front.
	std::string zeros;
	for (int i = 0; i < 17; i++)
		zeros += std::string(i ? " " : "") + "       0";
	EXPECT_EQ(rd(zdir + "bd_stat"), zeros + "\n");
	EXPECT_EQ(rd(zdir + "max_comp_streams"), std::to_string(num_online_cpus()) + "\n");
}

TEST_F(zram_fixture, same_filled_huge_and_compressed_pages_are_counted_and_listed_as_stored)
{
	// 16 MiB is 4096 slots of one page, so the valid indexes end at 4095 and the read of index
	// 4096 further down is the first one out of range.
	ASSERT_EQ(wr(zdir + "disksize", "16M"), 3);
	struct block_device *bdev = open_zram0();
	std::vector<u8> same(PAGE_SIZE, 0x5a), text = text_page(1), rnd = random_page(2), back;

	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 0, &same, nullptr), 0);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 1, &text, nullptr), 0);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 2, &rnd, nullptr), 0);
	struct zram *zram = g_zram;
	EXPECT_TRUE(zram_test_flag(zram, 0, ZRAM_SAME));
	// A same-filled page occupies no pool object, so writing it back would free nothing and it
	// stays off the LRU list. The huge page does occupy memory and is listed.
	EXPECT_FALSE(zram_test_flag(zram, 0, ZRAM_LRU));
	EXPECT_TRUE(zram_test_flag(zram, 1, ZRAM_LRU));
	EXPECT_TRUE(zram_test_flag(zram, 2, ZRAM_HUGE));
	EXPECT_TRUE(zram_test_flag(zram, 2, ZRAM_LRU));
	EXPECT_EQ(zram_get_obj_size(zram, 2), PAGE_SIZE);
	EXPECT_EQ(atomic64_read(&zram->stats.lru_pages), 2);

	/* uncompressed bytes, compressed bytes, pool bytes, limit, max used, same, compacted, huge */
	unsigned long long orig, compr, pool, limit, used, same_n, compacted, huge;
	ASSERT_EQ(sscanf(rd(zdir + "mm_stat").c_str(), "%llu %llu %llu %llu %llu %llu %llu %llu", &orig, &compr, &pool,
			 &limit, &used, &same_n, &compacted, &huge), 8);
	EXPECT_EQ(orig, 3 * PAGE_SIZE);
	// The same-filled page adds nothing here, and the incompressible one counts as a full page
	// because it is stored as it is.
	EXPECT_EQ(compr, zram_get_obj_size(zram, 1) + PAGE_SIZE);
	EXPECT_EQ(same_n, 1u);
	EXPECT_EQ(huge, 1u);
	EXPECT_EQ(pool, zs_get_total_pages(zram->mem_pool) * PAGE_SIZE);

	/* Reading a listed page takes it off the list. */
	ASSERT_EQ(io(bdev, REQ_OP_READ, 1, nullptr, &back), 0);
	EXPECT_EQ(back, text);
	EXPECT_FALSE(zram_test_flag(zram, 1, ZRAM_LRU));
	EXPECT_EQ(atomic64_read(&zram->stats.lru_pages), 1);
	ASSERT_EQ(io(bdev, REQ_OP_READ, 0, nullptr, &back), 0);
	EXPECT_EQ(back, same);

	/* Out of range: invalid I/O. */
	EXPECT_EQ(io(bdev, REQ_OP_READ, 4096, nullptr, nullptr), -EIO);
	// The third column counts invalid requests. The refused read appears there and not among the
	// failed reads in the first column.
	EXPECT_EQ(rd(zdir + "io_stat"), "       0        0        1        0\n");
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

/* The device's LRU list in order, as slot indexes. */
static std::vector<u32> lru_order(struct zram *zram)
{
	// Entries live in the slot table array, so subtracting the table's start gives the slot index.
	// The walk takes no lock; callers use it while no I/O or writeback is running. The oldest slot
	// comes first.
	std::vector<u32> v;
	struct zram_table_entry *e;

	list_for_each_entry(e, &zram->list, lru)
		v.push_back((u32)(e - zram->table));
	return v;
}

TEST_F(zram_fixture, overwrites_move_the_slot_to_the_lru_tail_or_off_the_list_and_keep_the_count)
{
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	struct block_device *bdev = open_zram0();
	struct zram *zram = g_zram;
	std::vector<u8> same(PAGE_SIZE, 0x11), back;

	for (u32 i = 0; i < 4; i++) {
		std::vector<u8> t = text_page(i);
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &t, nullptr), 0);
	}
	EXPECT_EQ(lru_order(zram), (std::vector<u32>{ 0, 1, 2, 3 }));

	/* Compressed over compressed: to the tail, counted once. */
	std::vector<u8> t1 = text_page(41), t0 = random_page(40);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 1, &t1, nullptr), 0);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 0, &t0, nullptr), 0);
	// Starting from 0 1 2 3, the write to slot 1 gives 0 2 3 1, and the write to slot 0 then gives
	// 2 3 1 0. Slot 0 became incompressible and is listed all the same.
	EXPECT_EQ(lru_order(zram), (std::vector<u32>{ 2, 3, 1, 0 }));
	EXPECT_EQ(atomic64_read(&zram->stats.lru_pages), 4);
	EXPECT_TRUE(zram_test_flag(zram, 0, ZRAM_HUGE));

	/* Same-filled over compressed: off the list. */
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 3, &same, nullptr), 0);
	EXPECT_EQ(lru_order(zram), (std::vector<u32>{ 2, 1, 0 }));
	EXPECT_FALSE(zram_test_flag(zram, 3, ZRAM_LRU));
	EXPECT_EQ(atomic64_read(&zram->stats.lru_pages), 3);

	/* A page of a swappiness-99 group over a listed slot: off the list. */
	struct mem_cgroup *cg = sim::memcg_create("camera", 99);
	// The bio is built by hand because the listing decision looks at the group of the page being
	// written, and io() allocates a page of its own that a test cannot tag.
	struct page *page = alloc_page(GFP_KERNEL);
	memcpy(page_address(page), t1.data(), PAGE_SIZE);
	sim::page_set_memcg(page, cg);
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio_set_dev(bio, bdev);
	bio->bi_opf = REQ_OP_WRITE;
	// Sectors are 512 bytes, so eight of them make one page and slot 2 begins at sector 16.
	bio->bi_iter.bi_sector = 2 * 8;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	ASSERT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);
	// The page is detached from the group before it is freed.
	sim::page_set_memcg(page, nullptr);
	__free_page(page);
	EXPECT_EQ(lru_order(zram), (std::vector<u32>{ 1, 0 }));
	EXPECT_FALSE(zram_test_flag(zram, 2, ZRAM_LRU));
	EXPECT_EQ(atomic64_read(&zram->stats.lru_pages), 2);

	/* The contents are the last ones written, and reads unlist. */
	ASSERT_EQ(io(bdev, REQ_OP_READ, 0, nullptr, &back), 0);
	EXPECT_EQ(back, t0);
	ASSERT_EQ(io(bdev, REQ_OP_READ, 2, nullptr, &back), 0);
	EXPECT_EQ(back, t1);
	ASSERT_EQ(io(bdev, REQ_OP_READ, 3, nullptr, &back), 0);
	EXPECT_EQ(back, same);
	// Slots 2 and 3 were off the list before they were read, so their reads must not lower the
	// count a second time. Just slot 0 leaves, taking it from 2 to 1.
	EXPECT_EQ(lru_order(zram), (std::vector<u32>{ 1 }));
	EXPECT_EQ(atomic64_read(&zram->stats.lru_pages), 1);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

TEST_F(zram_fixture, zsmalloc_classes_give_the_kernels_huge_class_size)
{
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	/* The first class holding more than one object (3264), less the handle. */
	EXPECT_EQ(huge_class_size, 3257u);
	// The class is the request plus the 8-byte handle, rounded up to a class size. For 100 bytes
	// that is 108, hence class 112, and two pages hold 8192 / 112 = 73 objects. For 3256 it is
	// exactly 3264, and four pages hold 5. One byte more no longer fits that class, which is where
	// 3257 comes from.
	struct {
		unsigned size, cls, pages, objs;
	} rows[] = {
		{ 1, 32, 1, 128 }, { 24, 32, 1, 128 }, { 100, 112, 2, 73 }, { 3256, 3264, 4, 5 }, { 3300, 3312, 1, 1 },
	};
	for (auto &r : rows) {
		auto c = sim::zs_class_for(r.size);
		EXPECT_EQ(c.size, r.cls) << r.size;
		EXPECT_EQ(c.pages_per_zspage, r.pages) << r.size;
		EXPECT_EQ(c.objs_per_zspage, r.objs) << r.size;
	}
}

namespace {

// Decompresses without going through the driver, so an error shared by its compress and decompress
// paths cannot hide. The output is limited to one page, and a stream that does not decode yields a
// result that differs from the expected page.
std::vector<u8> decode_with_library(const std::string &alg, const u8 *obj, size_t len)
{
	std::vector<u8> out(PAGE_SIZE);
	if (alg == "lzo" || alg == "lzo-rle") {
		// The length is the buffer's capacity on entry and the number of bytes produced on return.
		// Both LZO names share one decompressor.
		lzo_uint n = out.size();
		EXPECT_EQ(lzo1x_decompress_safe(obj, len, out.data(), &n, nullptr), LZO_E_OK);
		out.resize(n);
	} else if (alg == "lz4") {
		int n = LZ4_decompress_safe((const char *)obj, (char *)out.data(), (int)len, (int)out.size());
		out.resize(n < 0 ? 0 : (size_t)n);
	} else {
		size_t n = ZSTD_decompress(out.data(), out.size(), obj, len);
		out.resize(ZSTD_isError(n) ? 0 : n);
	}
	return out;
}

} // namespace

TEST_F(zram_fixture, stored_objects_decode_with_the_library_for_every_compressor)
{
	ASSERT_EQ(lzo_init(), LZO_E_OK);
	for (const char *alg : { "lzo", "lzo-rle", "lz4", "zstd" }) {
		SCOPED_TRACE(alg);
		// The algorithm can be changed only on an uninitialised device, so each pass starts with a
		// reset. That in turn works because the previous pass closed the device at its end; on the
		// first pass there is nothing to discard and the write is accepted as well.
		ASSERT_EQ(wr(zdir + "reset", "1"), 1);
		ASSERT_EQ(wr(zdir + "comp_algorithm", alg), (long)strlen(alg));
		ASSERT_EQ(wr(zdir + "disksize", "8M"), 2);
		struct block_device *bdev = open_zram0();
		std::vector<std::vector<u8>> data;
		for (unsigned i = 0; i < 8; i++) {
			data.push_back(text_page(i + 10));
			ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &data[i], nullptr), 0);
		}
		struct zram *zram = g_zram;
		for (u32 i = 0; i < 8; i++) {
			size_t len = zram_get_obj_size(zram, i);
			ASSERT_GT(len, 0u);
			// A length below a page proves the object was really compressed; a raw copy could not
			// be handed to the decoder.
			ASSERT_LT(len, PAGE_SIZE);
			unsigned long h = zram_get_handle(zram, i);
			const u8 *obj = (const u8 *)zs_map_object(zram->mem_pool, h, ZS_MM_RO);
			// The mapped pointer is valid until the unmap, so the bytes are copied out first and
			// decoded afterwards.
			std::vector<u8> copy(obj, obj + len);
			zs_unmap_object(zram->mem_pool, h);
			EXPECT_EQ(decode_with_library(alg, copy.data(), len), data[i]);
			if (!strncmp(alg, "lzo", 3)) {
				// An LZO stream ends with the bytes 0x11, 0, 0. They are looked for under both LZO
				// names.
				EXPECT_EQ(copy[len - 3], 0x11);
				EXPECT_EQ(copy[len - 2], 0x00);
				EXPECT_EQ(copy[len - 1], 0x00);
			}
			std::vector<u8> back;
			ASSERT_EQ(io(bdev, REQ_OP_READ, i, nullptr, &back), 0);
			EXPECT_EQ(back, data[i]);
		}
		// The driver's own check of that ending is on for lzo-rle and off for the others, plain
		// lzo included, although its streams end the same way.
		EXPECT_EQ(zram->lzo_marker_check, !strcmp(alg, "lzo-rle"));
		blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	}
}

TEST_F(zram_fixture, backing_device_must_be_a_free_block_device_and_failures_leave_nothing_claimed)
{
	int lo = sim::loop_add(sparse_file(2048));
	ASSERT_GE(lo, 0);
	/* A regular file of the tree. */
	EXPECT_EQ(wr(zdir + "backing_dev", "/sys/block/zram0/disksize"), -ENOTBLK);
	EXPECT_EQ(wr(zdir + "backing_dev", "/dev/block/nosuch"), -ENOENT);
	/* Too small for the layout: 448 blocks. */
	int small = sim::loop_add(sparse_file(448));
	EXPECT_EQ(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(small) + "\n"), -EINVAL);
	// The exclusive open succeeds only if nobody else holds the device, so it reveals a claim left
	// behind by the refused store. The fixture's address serves as a unique holder.
	struct block_device *sb = blkdev_get_by_path(("/dev/block/loop" + std::to_string(small)).c_str(),
						     FMODE_READ | FMODE_EXCL, (void *)this);
	ASSERT_FALSE(IS_ERR(sb)) << "the failed store kept its exclusive claim";
	EXPECT_EQ(sb->bd_block_size, 512u) << "the failed store kept the block size";
	blkdev_put(sb, FMODE_READ | FMODE_EXCL);

	std::string path = "/dev/block/loop" + std::to_string(lo);
	// The newline is counted in the result but stripped from the stored path, or the lookup of the
	// device would not find it.
	ASSERT_EQ(wr(zdir + "backing_dev", path + "\n"), (long)path.size() + 1);
	EXPECT_EQ(rd(zdir + "backing_dev"), path + "\n");
	// With a backing device a read may have to wait for a disk, so the queue must stop advertising
	// synchronous I/O. The reset at the end brings the capability back.
	EXPECT_FALSE(g_zram->disk->queue->backing_dev_info->capabilities & BDI_CAP_SYNCHRONOUS_IO);
	// Three tenths of the device, rounded down to a 64-block chunk: 2048 * 3 / 10 is 614, 614 / 64
	// is 9, and 9 * 64 is 576.
	EXPECT_EQ(g_zram->ppr_start, 2048u * 3 / 10 / 64 * 64);
	EXPECT_EQ(zram_wb_margin(), 2);
	/* A second exclusive claim of the same device. */
	std::string id;
	// Reading hot_add creates a device and returns its number with a newline, which is why the
	// removal below returns id.size(). Its store must fail since zram0 holds the loop device
	// exclusively.
	ASSERT_EQ(sim::node_read("/sys/class/zram-control/hot_add", &id), 0);
	EXPECT_EQ(wr("/sys/block/zram" + std::to_string(std::stoi(id)) + "/backing_dev", path), -EBUSY);
	EXPECT_EQ(wr("/sys/class/zram-control/hot_remove", id), (long)id.size());
	EXPECT_EQ(wr("/sys/class/zram-control/hot_remove", id), -ENODEV);
	EXPECT_EQ(wr("/sys/class/zram-control/hot_remove", "-1"), -EINVAL);
	ASSERT_EQ(wr(zdir + "reset", "1"), 1);
	EXPECT_TRUE(g_zram->disk->queue->backing_dev_info->capabilities & BDI_CAP_SYNCHRONOUS_IO);
	EXPECT_EQ(rd(zdir + "backing_dev"), "none\n");
}

/* A reader of backing_dev waiting for init_lock while the backing device is
 * released must see the device as it is then, not the closed file. */
TEST_F(zram_fixture, backing_dev_read_waiting_behind_a_release_shows_none)
{
	int lo = loop_with_space(2048);
	std::string path = "/dev/block/loop" + std::to_string(lo);
	ASSERT_EQ(wr(zdir + "backing_dev", path), (long)path.size());
	struct zram *zram = g_zram;
	std::string shown;
	// The lock is taken before the reader starts, so the reader is certain to block on it. Waiting
	// for contention proves that it has arrived; only then is the backing device released, still
	// under the lock, and the reader let in.
	down_write(&zram->init_lock);
	std::thread reader([&] {
		sim::cpu_scope on_cpu(1);
		EXPECT_EQ(sim::node_read(zdir + "backing_dev", &shown), 0);
	});
	while (!rwsem_is_contended(&zram->init_lock))
		usleep(1000);
	reset_bdev(zram);
	up_write(&zram->init_lock);
	reader.join();
	EXPECT_EQ(shown, "none\n");
}

TEST_F(zram_fixture, ppr_start_of_a_large_backing_device)
{
	int lo = sim::loop_add(sparse_file(262144));
	ASSERT_GE(lo, 0);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	// 262144 * 3 / 10 is 78643, and rounding down to a multiple of 64 gives 1228 * 64 = 78592.
	EXPECT_EQ(g_zram->ppr_start, 78592u);
	EXPECT_EQ(g_zram->nr_pages, 262144u);
}

TEST_F(zram_fixture, idle_writeback_packs_records_into_a_sparse_file)
{
	int lo = loop_with_space(4096);
	std::string file = files.back();
	ASSERT_GE(lo, 0);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "16M"), 3);
	struct block_device *bdev = open_zram0();
	std::vector<std::vector<u8>> data;
	for (u32 i = 0; i < 40; i++) {
		// Page 5 is incompressible on purpose, so the batch holds one object that needs a block
		// for itself among 39 that are packed together.
		data.push_back(i == 5 ? random_page(99) : text_page(i));
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &data[i], nullptr), 0);
	}
	struct zram *zram = g_zram;
	// Sizes are taken while the objects are still in the pool. The records found in the file are
	// compared with them later.
	std::vector<size_t> sizes;
	for (u32 i = 0; i < 40; i++)
		sizes.push_back(zram_get_obj_size(zram, i));

	/* The limit starts enabled at 0: nothing may be written. */
	ASSERT_EQ(wr(zdir + "idle", "all"), 3);
	// With no budget left the two modes answer differently: huge reports -EIO, while idle accepts
	// the text and writes nothing.
	EXPECT_EQ(wr(zdir + "writeback", "huge"), -EIO);
	ASSERT_EQ(wr(zdir + "writeback", "idle"), 4);
	sim::quiesce();
	EXPECT_EQ(atomic64_read(&zram->stats.bd_objcnt), 0);

	ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
	ASSERT_EQ(wr(zdir + "idle", "all"), 3);
	ASSERT_EQ(wr(zdir + "writeback", "idle"), 4);
	sim::quiesce();
	EXPECT_EQ(atomic64_read(&zram->stats.bd_objcnt), 40);
	// The whole batch of 64 blocks is charged, 1000 - 64 = 936, although the 40 objects fill fewer
	// and the empty blocks are given back.
	EXPECT_EQ(rd(zdir + "writeback_limit"), "936\n");
	for (u32 i = 0; i < 40; i++)
		EXPECT_TRUE(zram_test_flag(zram, i, ZRAM_WB)) << i;

	/* Parse the file: chunk 1 (block 64 on) holds the records. */
	int fd = open(file.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	struct stat st;
	fstat(fd, &st);
	EXPECT_EQ((u64)st.st_size, 4096ULL * PAGE_SIZE) << "fallocate changed the size";
	/* The chunk's 2 MiB region is reserved (allocated blocks), its data
	 * starts at block 64 and nothing lies past the region. */
	EXPECT_GE((u64)st.st_blocks * 512, 2ULL << 20);
	EXPECT_LT((u64)st.st_blocks * 512, 4ULL << 20);
	// Chunk 1 begins at byte 64 * 4096 = 262144. The following call starts at 2 MiB and returns -1
	// because there is no data from there to the end.
	EXPECT_EQ(lseek(fd, 0, SEEK_DATA), 64 * (off_t)PAGE_SIZE);
	EXPECT_EQ(lseek(fd, 2 << 20, SEEK_DATA), -1);
	std::vector<u8> blk(PAGE_SIZE);
	std::vector<int> seen(40, 0);
	for (u64 b = 64; b < 128; b++) {
		if (!test_bit(b, zram->bitmap))
			continue; /* a block without records was freed again */
		ASSERT_EQ(pread(fd, blk.data(), PAGE_SIZE, (off_t)(b * PAGE_SIZE)), (ssize_t)PAGE_SIZE);
		u32 off = 0;
		// Slot 5 is recognised by its address, since its block has no header to parse; its raw
		// bytes would otherwise be read as an index and size.
		if (zram_get_handle(zram, 5) >> ZRAM_WB_BLOCK_SHIFT == b) {
			EXPECT_EQ(blk, data[5]) << "a 4096-byte object fills its block without header";
			seen[5]++;
			continue;
		}
		// A record is an 8-byte header followed by the object. The end mark needs 8 bytes too, so
		// a block with less room than that after its last record simply ends.
		while (off + 8 <= PAGE_SIZE) {
			// The fields are put together byte by byte as little-endian. The top byte is cast
			// first, because shifting it as an int could run into the sign bit, and the end mark
			// has all bits set.
			u32 idx = blk[off] | blk[off + 1] << 8 | blk[off + 2] << 16 | (u32)blk[off + 3] << 24;
			u32 size = blk[off + 4] | blk[off + 5] << 8 | blk[off + 6] << 16 | (u32)blk[off + 7] << 24;
			if (idx == 0xFFFFFFFF) {
				EXPECT_EQ(size, 0u);
				for (u32 z = off + 8; z < PAGE_SIZE; z++)
					ASSERT_EQ(blk[z], 0) << "unused bytes are zero";
				break;
			}
			ASSERT_LT(idx, 40u);
			ASSERT_EQ(size, sizes[idx]);
			ASSERT_LE(off + 8 + size, PAGE_SIZE);
			// Once written back, the slot's handle is a disk address: block number from bit 24,
			// offset of the header in the block from bit 12, size in the low 12 bits. Block 64,
			// offset 0 and size 1000 make 64 * 2^24 + 1000 = 1073742824.
			unsigned long addr = zram_get_handle(zram, idx);
			EXPECT_EQ(addr >> ZRAM_WB_BLOCK_SHIFT, b);
			EXPECT_EQ((addr >> ZRAM_WB_OFFSET_SHIFT) & 0xfff, off);
			EXPECT_EQ(addr & 0xfff, size);
			lzo_uint n = PAGE_SIZE;
			std::vector<u8> out(PAGE_SIZE);
			// The record holds the object in the same compressed form as in the pool; writeback
			// does not expand it. The default algorithm is lzo-rle, so the LZO decoder applies.
			EXPECT_EQ(lzo1x_decompress_safe(&blk[off + 8], size, out.data(), &n, nullptr), LZO_E_OK);
			EXPECT_EQ(out, data[idx]);
			seen[idx]++;
			// With an object of 1000 bytes at offset 0 the next header is at 1008; records are not
			// aligned.
			off += 8 + size;
		}
	}
	close(fd);
	// Once per slot: 0 would mean an object that never reached the file, and 2 a record that is
	// stored twice.
	for (u32 i = 0; i < 40; i++)
		EXPECT_EQ(seen[i], 1) << i;

	/* Blocks without records went back at completion; freeing every
	 * object releases the rest and the chunk. */
	long used_blocks = 0;
	// Counting the bitmap gives a figure that does not depend on the driver's own counter, which
	// is then checked against it.
	for (u64 b = 0; b < zram->nr_pages; b++)
		used_blocks += test_bit(b, zram->bitmap);
	EXPECT_EQ(atomic64_read(&zram->stats.bd_count), used_blocks);
	EXPECT_LT(used_blocks, 64);
	for (u32 i = 0; i < 40; i++) {
		// Freeing a slot requires its lock. The last object freed in a block gives up the block,
		// and the last block gives up chunk 1, whose bit is tested below.
		zram_slot_lock(zram, i);
		zram_free_page(zram, i);
		zram_slot_unlock(zram, i);
	}
	EXPECT_EQ(atomic64_read(&zram->stats.bd_count), 0);
	EXPECT_EQ(atomic64_read(&zram->stats.bd_objcnt), 0);
	EXPECT_FALSE(test_bit(1, zram->chunk_bitmap));
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

TEST_F(zram_fixture, huge_and_single_index_writeback_count_bytes_and_objects)
{
	int lo = loop_with_space(1024);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "10"), 2);
	struct block_device *bdev = open_zram0();
	std::vector<u8> rnd = random_page(7), text = text_page(3);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 0, &rnd, nullptr), 0);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 1, &text, nullptr), 0);
	ASSERT_EQ(wr(zdir + "writeback", "huge"), 4);
	// Writes one named slot, whether or not it is marked idle. The device has 1024 slots, so index
	// 1024 in the next store is one past the end.
	ASSERT_EQ(wr(zdir + "writeback", "page_index=1"), 12);
	EXPECT_EQ(wr(zdir + "writeback", "page_index=1024"), -EINVAL);
	EXPECT_EQ(wr(zdir + "writeback", "bogus"), -EINVAL);
	struct zram *zram = g_zram;
	EXPECT_TRUE(zram_test_flag(zram, 0, ZRAM_WB));
	EXPECT_TRUE(zram_test_flag(zram, 1, ZRAM_WB));
	// Both objects count as a full page, although the text page compressed: outside a batch it
	// still takes a block of its own. For the same reason the limit drops by one per object, from
	// 10 to 8.
	EXPECT_EQ(atomic64_read(&zram->stats.bd_size), 2 * (long)PAGE_SIZE);
	EXPECT_EQ(atomic64_read(&zram->stats.bd_objwrites), 2);
	// A page that has moved to the backing device still counts as stored.
	EXPECT_EQ((long)zram_pages_stored(zram), 2);
	EXPECT_EQ(rd(zdir + "writeback_limit"), "8\n");
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

TEST_F(zram_fixture, writeback_ratio_clamps_and_wakeups_wait_for_the_launch)
{
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	struct zram *zram = g_zram;
	// With nothing listed and nothing written the ratio must be 0 and not a division by zero.
	EXPECT_EQ(zram_wb_ratio(zram), 0u);
	atomic64_set(&zram->stats.lru_pages, 10);
	atomic64_set(&zram->stats.bd_objcnt, 1);
	// One object written and three read back gives 1 - 3, which an unsigned subtraction would turn
	// into a huge ratio.
	atomic64_set(&zram->stats.bd_read_back, 3);
	EXPECT_EQ(zram_wb_ratio(zram), 0u) << "wrapped instead of clamping";
	atomic64_set(&zram->stats.bd_objcnt, 8);
	// Eight written less three read back leaves 5 out on the device against 10 listed, and the
	// expected ratio is 50.
	EXPECT_EQ(zram_wb_ratio(zram), 50u);
	// The counters were set by hand and match no real slots, so they go back to zero before the
	// test continues.
	atomic64_set(&zram->stats.lru_pages, 0);
	atomic64_set(&zram->stats.bd_objcnt, 0);
	atomic64_set(&zram->stats.bd_read_back, 0);

	EXPECT_EQ(wr("/sys/kernel/mm/vmscan/am_app_launch", "1"), 1);
	EXPECT_TRUE(zram_is_app_launch());
	EXPECT_EQ(wr("/sys/kernel/mm/vmscan/am_app_launch", "0"), 1);
	EXPECT_FALSE(zram_is_app_launch());
}

TEST_F(zram_fixture, reset_waits_for_writeback_in_flight_and_removal_clears_g_zram)
{
	int lo = loop_with_space(2048);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "8M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
	struct block_device *bdev = open_zram0();
	for (u32 i = 0; i < 16; i++) {
		std::vector<u8> t = text_page(i + 100);
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &t, nullptr), 0);
	}
	// Closed before the writeback starts, because reset refuses an open device and must follow the
	// store without delay.
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	ASSERT_EQ(wr(zdir + "idle", "all"), 3);
	ASSERT_EQ(wr(zdir + "writeback", "idle"), 4);
	/* Reset right away: the batch's bio and completion work may be in flight. */
	ASSERT_EQ(wr(zdir + "reset", "1"), 1);
	EXPECT_EQ(atomic_read(&g_zram->inflight), 0);
	EXPECT_EQ(rd(zdir + "backing_dev"), "none\n");
	/* The backing device is free again. */
	struct block_device *b = blkdev_get_by_path(("/dev/block/loop" + std::to_string(lo)).c_str(),
						    FMODE_READ | FMODE_EXCL, (void *)this);
	ASSERT_FALSE(IS_ERR(b));
	blkdev_put(b, FMODE_READ | FMODE_EXCL);

	std::string id;
	ASSERT_EQ(sim::node_read("/sys/class/zram-control/hot_add", &id), 0);
	EXPECT_EQ(id, "1\n");
	// Removes the device that g_zram points at while the newly added one stays. The pointer is
	// cleared and not moved to the other device.
	ASSERT_EQ(wr("/sys/class/zram-control/hot_remove", "0"), 1);
	EXPECT_EQ(g_zram, nullptr);
}

/* A writeback store already past its init_lock when reset claims the device
 * submits its batch after the claim's wait for in-flight I/O: reset must
 * still wait for that batch's completion before it frees the tables. */
TEST_F(zram_fixture, reset_waits_for_a_batch_a_racing_writeback_store_submitted_after_the_claim)
{
	int lo = loop_with_space(2048);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "8M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
	struct block_device *bdev = open_zram0();
	for (u32 i = 0; i < 16; i++) {
		std::vector<u8> t = text_page(i + 300);
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &t, nullptr), 0);
	}
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	ASSERT_EQ(wr(zdir + "idle", "all"), 3);

	struct zram *zram = g_zram;
	// Atomic because the main thread polls it while the resetter runs. The two results are plain
	// variables, as they are read after the join that follows their writing.
	std::atomic<bool> reset_done{ false };
	long wb_ret = 0, reset_ret = 0;
	/* The store stops at the space reservation, before its bio. */
	mutex_lock(&zram->blk_bitmap_lock);
	// From here a submitted bio stays unfinished until the hold is lifted, which keeps the batch
	// in flight for as long as the test needs.
	sim::loop_hold(lo, true);
	std::thread writer([&] {
		sim::cpu_scope on_cpu(1);
		wb_ret = wr(zdir + "writeback", "idle");
	});
	// A waiter on the bitmap lock shows that the writer is past its init_lock and about to reserve
	// space. Starting the reset earlier could let it win, and no batch would exist.
	while (!mutex_has_waiter(&zram->blk_bitmap_lock))
		usleep(1000);
	std::thread resetter([&] {
		sim::cpu_scope on_cpu(2);
		reset_ret = wr(zdir + "reset", "1");
		reset_done = true;
	});
	/* Reset has claimed the device and waits for the store's init_lock. */
	while (!rwsem_is_contended(&zram->init_lock))
		usleep(1000);
	// The writer now submits its batch and returns 4 without waiting for the disk. It drops
	// init_lock on the way out, which lets the reset continue.
	mutex_unlock(&zram->blk_bitmap_lock);
	writer.join();
	EXPECT_EQ(wb_ret, 4);
	/* The batch sits in the held loop device: reset either waits for it or
	 * has gone on without it. */
	while (!reset_done && !waitqueue_active(&zram->inflight_wait))
		usleep(1000);
	EXPECT_FALSE(reset_done.load()) << "reset freed the device with a batch in flight";
	// The reset can finish only after this, so it has to come before the join.
	sim::loop_hold(lo, false);
	resetter.join();
	EXPECT_EQ(reset_ret, 1);
	EXPECT_EQ(atomic_read(&zram->inflight), 0);
	EXPECT_EQ(rd(zdir + "backing_dev"), "none\n");
	EXPECT_EQ(rd(zdir + "initstate"), "0\n");
}

TEST_F(zram_fixture, background_thread_waits_for_the_launch_then_writes_back_the_oldest_pages)
{
	int lo = loop_with_space(4096);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	// The budget is far above 600 pages, so it cannot be what stops the background thread.
	ASSERT_EQ(wr(zdir + "writeback_limit", "100000"), 6);
	// Set before the first write: the thread must see a launch in progress during all the writes
	// that would otherwise wake it.
	ASSERT_EQ(wr("/sys/kernel/mm/vmscan/am_app_launch", "1"), 1);
	struct block_device *bdev = open_zram0();
	for (u32 i = 0; i < 600; i++) {
		std::vector<u8> t = text_page(i + 7);
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &t, nullptr), 0);
	}
	sim::quiesce();
	struct zram *zram = g_zram;
	EXPECT_EQ(atomic64_read(&zram->stats.bd_objcnt), 0) << "wrote back during a launch";
	EXPECT_FALSE(READ_ONCE(zram->wbd_running));

	/* The launch ends: the wake-up comes from a work item. */
	ASSERT_EQ(wr("/sys/kernel/mm/vmscan/am_app_launch", "0"), 1);
	sim::quiesce();
	// Simulated time moves on so that a delayed start or sleep of the thread can expire; the
	// second settle then lets the work it triggered finish.
	sim::advance(100 * 1000 * 1000);
	sim::quiesce();
	EXPECT_NE(sim::dmesg_text().find("zram: zram_wbd done"), std::string::npos);
	long objs = atomic64_read(&zram->stats.bd_objcnt);
	// How many objects went out is left open, for the reason given below, so the check asks for
	// progress and not for a number.
	EXPECT_GT(objs, 0);
	/* Oldest first: slot 0 went out. The pass ends with its partial batch
	 * written, so no slot stays pinned with its memory held. (Where the
	 * ratio stops the pass depends on when the batches' completions land.) */
	EXPECT_TRUE(zram_test_flag(zram, 0, ZRAM_WB));
	for (u32 i = 0; i < 600; i++)
		EXPECT_FALSE(zram_test_flag(zram, i, ZRAM_UNDER_WB)) << i;
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

TEST_F(zram_fixture, pages_of_a_swappiness_99_group_are_stored_but_never_listed)
{
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	struct mem_cgroup *cg = sim::memcg_create("camera", 99);
	struct block_device *bdev = open_zram0();
	struct page *page = alloc_page(GFP_KERNEL);
	std::vector<u8> t = text_page(5);
	memcpy(page_address(page), t.data(), PAGE_SIZE);
	sim::page_set_memcg(page, cg);
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio_set_dev(bio, bdev);
	bio->bi_opf = REQ_OP_WRITE;
	// No sector is set, since bio_alloc returns a zeroed bio and sector 0 is slot 0.
	bio_add_page(bio, page, PAGE_SIZE, 0);
	ASSERT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);
	EXPECT_TRUE(zram_allocated(g_zram, 0));
	EXPECT_FALSE(zram_test_flag(g_zram, 0, ZRAM_LRU));
	// The same group and page are used again with another swappiness. The next write is listed,
	// which shows that the setting is read on each write and not remembered.
	sim::memcg_set_swappiness(cg, 60);
	bio = bio_alloc(GFP_NOIO, 1);
	bio_set_dev(bio, bdev);
	bio->bi_opf = REQ_OP_WRITE;
	bio->bi_iter.bi_sector = 8;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	ASSERT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);
	EXPECT_TRUE(zram_test_flag(g_zram, 1, ZRAM_LRU));
	sim::page_set_memcg(page, nullptr);
	__free_page(page);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

TEST_F(zram_fixture, rw_page_and_slot_free_notify_reach_the_slot)
{
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	struct block_device *bdev = open_zram0();
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	struct page *page = alloc_page(GFP_KERNEL);
	std::vector<u8> t = text_page(9);
	memcpy(page_address(page), t.data(), PAGE_SIZE);
	// The swap code marks a page this way before handing it over. A write that succeeds through
	// rw_page ends the writeback itself, so the flag must be gone afterwards.
	SetPageWriteback(page);
	// Sector 16 is slot 2, at eight sectors a page. Sector 3 below is no multiple of 8 and so
	// names no slot.
	ASSERT_EQ(ops->rw_page(bdev, 16, page, REQ_OP_WRITE), 0);
	EXPECT_FALSE(PageWriteback(page));
	EXPECT_TRUE(zram_allocated(g_zram, 2));
	EXPECT_EQ(ops->rw_page(bdev, 3, page, REQ_OP_WRITE), -EINVAL) << "unaligned sector";
	ops->swap_slot_free_notify(bdev, 2);
	EXPECT_FALSE(zram_allocated(g_zram, 2));
	// The third column is the unaligned request, the fourth the slot freed by the notification.
	EXPECT_EQ(rd(zdir + "io_stat"), "       0        0        1        1\n");
	__free_page(page);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

/* A write refused for memory must not end the page's writeback as done:
 * the swap code would drop a page that was never stored. */
TEST_F(zram_fixture, rw_page_write_over_the_memory_limit_fails_without_ending_the_page)
{
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	// A limit of one page. The first incompressible page uses it up, and the second would need
	// another page in the pool.
	ASSERT_EQ(wr(zdir + "mem_limit", "4K"), 2);
	struct block_device *bdev = open_zram0();
	const struct block_device_operations *ops = bdev->bd_disk->fops;
	struct page *page = alloc_page(GFP_KERNEL);
	std::vector<u8> r = random_page(1);
	memcpy(page_address(page), r.data(), PAGE_SIZE);
	SetPageWriteback(page);
	ASSERT_EQ(ops->rw_page(bdev, 0, page, REQ_OP_WRITE), 0);
	EXPECT_FALSE(PageWriteback(page));
	r = random_page(2);
	memcpy(page_address(page), r.data(), PAGE_SIZE);
	SetPageWriteback(page);
	EXPECT_EQ(ops->rw_page(bdev, 8, page, REQ_OP_WRITE), -ENOMEM);
	EXPECT_TRUE(PageWriteback(page)) << "the caller resubmits or fails the page itself";
	EXPECT_FALSE(zram_allocated(g_zram, 1));
	// The refusal counts as a failed write in the second column, not as invalid I/O.
	EXPECT_EQ(rd(zdir + "io_stat"), "       0        1        0        0\n");
	// The test stands in for the caller here: it ends the writeback itself before it frees the
	// page.
	ClearPageWriteback(page);
	__free_page(page);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

TEST_F(zram_fixture, concurrent_writers_on_different_cpus_keep_every_page)
{
	ASSERT_EQ(wr(zdir + "disksize", "16M"), 3);
	struct block_device *bdev = open_zram0();
	std::vector<std::thread> threads;
	std::atomic<int> bad{ 0 };
	for (int t = 0; t < 4; t++) {
		threads.emplace_back([&, t] {
			sim::cpu_scope on_cpu(t);
			for (u32 round = 0; round < 3; round++) {
				for (u32 i = 0; i < 64; i++) {
					// Thread t owns slots t * 64 to t * 64 + 63, so no two threads touch the same
					// slot and each read must return the thread's own last write. What they do
					// share is the pool and the compression streams. Together they fill 4 * 64 =
					// 256 slots.
					u32 index = (u32)t * 64 + i;
					// The contents change with the round, so later rounds overwrite objects with
					// others of a different size, and a stale read is noticed.
					std::vector<u8> p = (i % 3 == 0) ? random_page(index + round) : text_page(index * 7 + round);
					std::vector<u8> back;
					if (io(bdev, REQ_OP_WRITE, index, &p, nullptr) || io(bdev, REQ_OP_READ, index, nullptr, &back) ||
					    back != p)
						bad++;
				}
			}
		});
	}
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(bad.load(), 0);
	EXPECT_EQ((long)zram_pages_stored(g_zram), 256);
	EXPECT_EQ(wr(zdir + "compact", "1"), 1);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

/* Zspage pages as the allocator gives them (runs of consecutive pages,
 * objects across two mapped in place), or scattered (objects across two
 * mapped through the copy): the same contents either way. */
TEST_F(zram_fixture, zsmalloc_compaction_frees_sparse_zspages_and_keeps_objects_and_crossing_objects_map_whole)
{
	for (bool scattered : { false, true }) {
		SCOPED_TRACE(scattered ? "scattered pages" : "consecutive pages");
		// Pages kept allocated to break up free memory; it stays empty in the first pass.
		std::vector<struct page *> held;
		if (scattered) {
			/* Every other page of a run free, no order-1 block at hand:
			 * each zspage page comes alone, two pages apart. */
			for (int i = 0; i < 300; i++)
				held.push_back(alloc_page(GFP_KERNEL));
			for (size_t i = 0; i < held.size(); i += 2)
				__free_page(held[i]);
			// Higher-order requests are made to fail too, so the pool cannot get neighbouring
			// pages from somewhere else. The call after the loop lifts this again.
			sim::fail_next_page_allocs(1000, 1);
		}
		struct zs_pool *pool = zs_create_pool("test");
		std::vector<unsigned long> handles;
		for (int i = 0; i < 160; i++) {
			unsigned long h = zs_store_tagged(pool, i);
			ASSERT_NE(h, 0u);
			handles.push_back(h);
		}
		sim::fail_next_page_allocs(0);
		unsigned long before = zs_get_total_pages(pool);
		// 160 objects at 4 to a zspage are 40 zspages, and at 3 pages each that is 120 pages.
		EXPECT_EQ(before, 120u);
		// Every fourth object stays, which leaves one in each zspage. None becomes empty, so
		// freeing alone returns no page.
		for (int i = 0; i < 160; i++)
			if (i % 4)
				zs_free(pool, handles[i]);
		EXPECT_EQ(zs_get_total_pages(pool), before) << "every zspage still holds an object";
		unsigned long freed = zs_compact(pool);
		// The 40 remaining objects fit into 10 zspages of 3 pages, so 30 pages stay and 90 are
		// released.
		EXPECT_EQ(freed, 90u);
		EXPECT_EQ(zs_get_total_pages(pool), 30u);
		struct zs_pool_stats st;
		zs_pool_stats(pool, &st);
		EXPECT_EQ((unsigned long)atomic_long_read(&st.pages_compacted), freed);
		for (int i = 0; i < 160; i += 4) {
			/* Rewritten in place (read and write), then read back. */
			u8 *p = (u8 *)zs_map_object(pool, handles[i], ZS_MM_RW);
			// The contents are taken before the change. Flipping the first and last byte then
			// shows that writes at both ends reach the object, even where it lies across two
			// pages.
			std::vector<u8> got(p, p + 3000);
			p[0] ^= 0xff;
			p[2999] ^= 0xff;
			zs_unmap_object(pool, handles[i]);
			EXPECT_EQ(got, std::vector<u8>(3000, (u8)i)) << i;
			const u8 *q = (const u8 *)zs_map_object(pool, handles[i], ZS_MM_RO);
			EXPECT_EQ(q[0], (u8)~i);
			EXPECT_EQ(q[1], (u8)i);
			EXPECT_EQ(q[2999], (u8)~i);
			zs_unmap_object(pool, handles[i]);
		}
		/* Allocation without direct reclaim can be made to fail. */
		sim::zs_fail_nowait_allocs(1);
		// This request allows no direct reclaim, so the injected failure hits it and the handle is
		// 0. The GFP_NOIO request after it may reclaim and must succeed.
		EXPECT_EQ(zs_malloc(pool, 100, __GFP_KSWAPD_RECLAIM), 0u);
		unsigned long h = zs_malloc(pool, 100, GFP_NOIO);
		EXPECT_NE(h, 0u);
		zs_free(pool, h);
		zs_destroy_pool(pool);
		// The even entries were given back before the pool was filled, so the odd ones are what is
		// left to free.
		for (size_t i = 1; i < held.size(); i += 2)
			__free_page(held[i]);
	}
}

/* A class frees and allocates zspages in turn as its objects are rewritten:
 * a zspage made after one was freed must start with every object free and
 * its own pages, and NR_ZSPAGES must follow the pool's pages both ways. */
TEST_F(zram_fixture, zspage_made_after_a_freed_one_hands_out_each_object_once_and_counts_its_pages)
{
	struct zs_pool *pool = zs_create_pool("reuse");
	// The counter covers the whole zone, not this pool, so the test works with differences from
	// this starting value.
	const long zspages_before = (long)global_zone_page_state(NR_ZSPAGES);
	std::vector<unsigned long> handles;
	// The lambda stores an object and appends its handle, so the position in handles follows the
	// order of the tags.
	auto store = [&](int tag) {
		unsigned long h = zs_store_tagged(pool, tag);
		ASSERT_NE(h, 0u);
		handles.push_back(h);
	};
	for (int i = 0; i < 8; i++)
		store(i);
	// Eight objects fill two zspages of three pages.
	EXPECT_EQ(zs_get_total_pages(pool), 6u);
	/* The first zspage's four objects: it is freed whole. */
	for (int i = 0; i < 4; i++)
		zs_free(pool, handles[i]);
	// Now handles starts with tags 4 to 7, and the later stores append 8 to 15. Position k
	// therefore holds tag k + 4, which the last loop relies on.
	handles.erase(handles.begin(), handles.begin() + 4);
	EXPECT_EQ(zs_get_total_pages(pool), 3u);
	// The counter goes by pages, not by zspages: one zspage left counts 3.
	EXPECT_EQ((long)global_zone_page_state(NR_ZSPAGES) - zspages_before, 3);
	for (int i = 8; i < 16; i++)
		store(i);
	// Four old objects and eight new ones are 12, which is three full zspages or 9 pages. More
	// would mean that free places were missed, fewer that a place was handed out twice.
	EXPECT_EQ(zs_get_total_pages(pool), 9u);
	EXPECT_EQ((long)global_zone_page_state(NR_ZSPAGES) - zspages_before, 9);
	for (size_t k = 0; k < handles.size(); k++) {
		const u8 *q = (const u8 *)zs_map_object(pool, handles[k], ZS_MM_RO);
		std::vector<u8> got(q, q + 3000);
		zs_unmap_object(pool, handles[k]);
		// If two handles shared a place, the later tag would have overwritten the earlier one and
		// this comparison would fail.
		EXPECT_EQ(got, std::vector<u8>(3000, (u8)(k + 4))) << "object " << k << " shares its place";
	}
	zs_destroy_pool(pool);
	EXPECT_EQ((long)global_zone_page_state(NR_ZSPAGES), zspages_before);
}

TEST_F(zram_fixture, per_process_batch_gives_every_object_a_header_and_lets_it_cross_blocks)
{
	int lo = loop_with_space(4096);
	std::string file = files.back();
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
	struct block_device *bdev = open_zram0();
	std::vector<std::vector<u8>> data = { text_page(1), random_page(2), text_page(3) };
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &data[i], nullptr), 0);
	struct zram *zram = g_zram;
	// Read before the writeback, since the expected offsets in the file are computed from these
	// sizes.
	u32 size0 = (u32)zram_get_obj_size(zram, 0), size2 = (u32)zram_get_obj_size(zram, 2);
	ASSERT_EQ(zram_get_obj_size(zram, 1), PAGE_SIZE);

	LIST_HEAD(list);
	/* Each slot goes to the head of the list: add 2, 1, 0 to pack 0, 1, 2. */
	for (int i = 2; i >= 0; i--)
		zram_add_to_writeback_list(&list, (unsigned long)i);
	EXPECT_EQ(atomic64_read(&zram->stats.lru_pages), 0) << "queued slots leave the LRU list";
	// Packs the queued slots into a buffer; three objects do not fill it, so the flush that
	// follows is what sends the partial batch to the device.
	ASSERT_EQ(zram_writeback_list(&list), 0);
	flush_writeback_buffer(&list);
	sim::quiesce();
	EXPECT_EQ(atomic64_read(&zram->stats.bd_ppr_objcnt), 3);
	for (u32 i = 0; i < 3; i++) {
		EXPECT_TRUE(zram_test_flag(zram, i, ZRAM_WB));
		EXPECT_TRUE(zram_test_flag(zram, i, ZRAM_PPR));
	}
	// The batch lands one chunk above ppr_start. With 4096 blocks, 4096 * 3 / 10 is 1228, rounded
	// down to 1216, so the first block is 1280.
	u64 first = (zram->ppr_start / 64 + 1) * 64;
	EXPECT_EQ(zram_get_handle(zram, 0) >> ZRAM_WB_BLOCK_SHIFT, first);
	// The size field has 12 bits and ends at 4095, so a full page is stored as 0. The offset is
	// that of the second header, after 8 bytes of header and size0 bytes of object.
	EXPECT_EQ(zram_get_handle(zram, 1), (first << 24) | ((u64)(8 + size0) << 12) | 0) << "4096 stored as 0";

	/* The file: [hdr 0][obj 0][hdr 1][obj 1 ...] | [... obj 1][hdr 2][obj 2][terminator][zeros] */
	int fd = open(file.c_str(), O_RDONLY);
	std::vector<u8> two(2 * PAGE_SIZE);
	ASSERT_EQ(pread(fd, two.data(), two.size(), (off_t)(first * PAGE_SIZE)), (ssize_t)two.size());
	close(fd);
	// Headers follow objects of arbitrary length and may be unaligned, hence the copy.
	auto u32_at = [&](size_t off) { u32 v; memcpy(&v, &two[off], 4); return v; };
	EXPECT_EQ(u32_at(0), 0u);
	EXPECT_EQ(u32_at(4), size0);
	// If size0 were 1000, header 1 would be at 1008, object 1 at 1016 to 5111, past the block end
	// at 4096, and header 2 at 5112.
	size_t h1 = 8 + size0;
	EXPECT_EQ(u32_at(h1), 1u);
	EXPECT_EQ(u32_at(h1 + 4), PAGE_SIZE);
	EXPECT_TRUE(std::equal(data[1].begin(), data[1].end(), two.begin() + (long)h1 + 8)) << "object 1 continues in the next block";
	size_t h2 = h1 + 8 + PAGE_SIZE;
	EXPECT_EQ(u32_at(h2), 2u);
	EXPECT_EQ(u32_at(h2 + 4), size2);
	EXPECT_EQ(u32_at(h2 + 8 + size2), 0xFFFFFFFFu);
	EXPECT_EQ(u32_at(h2 + 12 + size2), 0u);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

namespace {

/* Corrupts slot index's stored object in place, then reads the slot. */
void read_corrupted(zram_fixture *f, const char *alg, bool keep_marker)
{
	// Runs when the machine halts and copies the matching log records to stderr, where the death
	// test looks for them. It has to be registered before the read that brings the machine down.
	sim::add_halt_hook([] {
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find("zram") != std::string::npos || r.text.find("marker") != std::string::npos)
				fprintf(stderr, "record '%s'\n", r.text.c_str());
	});
	wr(zdir + "comp_algorithm", alg);
	wr(zdir + "disksize", "4M");
	struct block_device *bdev = f->open_zram0();
	std::vector<u8> t = text_page(4);
	f->io(bdev, REQ_OP_WRITE, 0, &t, nullptr);
	struct zram *zram = g_zram;
	size_t len = zram_get_obj_size(zram, 0);
	u8 *obj = (u8 *)zs_map_object(zram->mem_pool, zram_get_handle(zram, 0), ZS_MM_RW);
	// Every byte is overwritten, or all but the last three, which leaves an LZO end marker in
	// place so that damage before it is met by the decompressor and not by the marker check.
	memset(obj, 0xff, len - (keep_marker ? 3 : 0));
	zs_unmap_object(zram->mem_pool, zram_get_handle(zram, 0));
	f->io(bdev, REQ_OP_READ, 0, nullptr, nullptr);
}

} // namespace

using zram_death_fixture = zram_fixture;

TEST_F(zram_death_fixture, corrupted_object_panics_after_the_report_and_a_bad_lzo_marker_is_a_bug)
{
	// lz4 has no marker check, so the damage is found by the decompressor, which is reported and
	// followed by a panic. Each call runs in a child process that starts from the booted fixture.
	EXPECT_EXIT(read_corrupted(this, "lz4", false), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    ::testing::ContainsRegex("record 'zram: zram_read_obj_locked lz4 Decompression failed! err=-22 "
					     "index=0 src=0x[0-9a-f]+ len=[0-9]+'\n"
					     "(.|\n)*record 'Kernel panic - not syncing: zram decomp failed'"));
	// With lzo-rle the overwritten marker is noticed first and ends in a BUG with its own message.
	// The exit code is the same, so the text tells the two apart.
	EXPECT_EXIT(read_corrupted(this, "lzo-rle", false), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    ::testing::ContainsRegex("record 'zram: zram_read_obj_locked marker error'\n(.|\n)*kernel BUG"));
}

TEST_F(zram_fixture, a_backing_device_without_a_backing_file_takes_no_writeback)
{
	// 512 blocks pass the size check that turned away 448 in the test above.
	std::string img = sparse_file(512);
	sim::block_config cfg;
	cfg.image = img;
	cfg.disk_name = "mmcblk1";
	cfg.first_minor = 32;
	struct block_device *mmc = sim::block_add(cfg);
	ASSERT_NE(mmc, nullptr);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/mmcblk1"), 0);
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
	struct block_device *bdev = open_zram0();
	std::vector<u8> t = text_page(8);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 0, &t, nullptr), 0);
	/* Open: neither reset nor removal may proceed. */
	EXPECT_EQ(wr(zdir + "reset", "1"), -EBUSY);
	EXPECT_EQ(wr("/sys/class/zram-control/hot_remove", "0"), -EBUSY);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	ASSERT_EQ(wr(zdir + "idle", "all"), 3);
	// The store is accepted but writes nothing: the slot keeps its data in memory and its flag
	// stays clear.
	EXPECT_EQ(wr(zdir + "writeback", "idle"), 4);
	sim::quiesce();
	EXPECT_FALSE(zram_wb_available(g_zram));
	EXPECT_FALSE(zram_test_flag(g_zram, 0, ZRAM_WB));
	// The reset gives up zram's claim on the device, so it comes before the device is removed.
	ASSERT_EQ(wr(zdir + "reset", "1"), 1);
	sim::block_release(mmc);
}

TEST_F(zram_fixture, a_slot_rewritten_while_its_batch_is_in_flight_keeps_the_new_data)
{
	int lo = loop_with_space(2048);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
	struct block_device *bdev = open_zram0();
	std::vector<u8> a = text_page(1), b = text_page(2), fresh = text_page(3), back;
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 0, &a, nullptr), 0);
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 1, &b, nullptr), 0);
	ASSERT_EQ(wr(zdir + "idle", "all"), 3);
	// The store below returns while its bio is held, and the slots stay marked as under writeback
	// until the hold is lifted.
	sim::loop_hold(lo, true);
	ASSERT_EQ(wr(zdir + "writeback", "idle"), 4);
	struct zram *zram = g_zram;
	EXPECT_TRUE(zram_test_flag(zram, 0, ZRAM_UNDER_WB));
	/* Rewritten while the batch waits for the disk. */
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 0, &fresh, nullptr), 0);
	sim::loop_hold(lo, false);
	sim::quiesce();
	EXPECT_FALSE(zram_test_flag(zram, 0, ZRAM_WB));
	EXPECT_FALSE(zram_test_flag(zram, 0, ZRAM_UNDER_WB));
	EXPECT_TRUE(zram_test_flag(zram, 1, ZRAM_WB));
	// Two objects were packed into the batch. At completion the old copy of slot 0 no longer
	// belongs to it, so just the one for slot 1 is counted.
	EXPECT_EQ(atomic64_read(&zram->stats.bd_objcnt), 1) << "the rewritten slot's reference was released";
	unsigned long block = zram_get_handle(zram, 1) >> ZRAM_WB_BLOCK_SHIFT;
	// The table counts live records per block. Were the stale one still counted, the block could
	// never drop to zero and be freed.
	EXPECT_EQ(zram->wb_table[block], 1);
	ASSERT_EQ(io(bdev, REQ_OP_READ, 0, nullptr, &back), 0);
	EXPECT_EQ(back, fresh);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

namespace {

/* A slot table larger than the phone's RAM is refused before anything is
 * allocated on the host, and the device stays usable. */
TEST_F(zram_fixture, disksize_whose_slot_table_exceeds_ram_is_enomem)
{
	// 128 GiB are 33554432 slots. The two list pointers in each entry alone take 16 bytes, which
	// already makes 512 MiB, the machine's whole memory.
	EXPECT_EQ(wr(zdir + "disksize", "128G"), -ENOMEM);
	EXPECT_EQ(rd(zdir + "disksize"), "0\n");
	EXPECT_EQ(wr(zdir + "disksize", "4M"), 2);
}

/* An empty cache flush (what fsync of the swap device or a file system
 * sends) completes: the device has no write cache to flush. */
TEST_F(zram_fixture, empty_preflush_bio_completes_and_is_not_invalid_io)
{
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	struct block_device *bdev = open_zram0();
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio_set_dev(bio, bdev);
	// The bio has no page and so no length. It must not be judged by the size and alignment rules
	// for data, which the invalid_io check below confirms.
	bio->bi_opf = REQ_OP_WRITE | REQ_PREFLUSH;
	EXPECT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);
	/* A flagged write still writes. */
	std::vector<u8> p = text_page(3), back;
	EXPECT_EQ(io(bdev, REQ_OP_WRITE | REQ_PREFLUSH | REQ_FUA, 5, &p, nullptr), 0);
	EXPECT_EQ(io(bdev, REQ_OP_READ, 5, nullptr, &back), 0);
	EXPECT_EQ(back, p);
	EXPECT_EQ(atomic64_read(&g_zram->stats.invalid_io), 0);
	EXPECT_EQ(atomic64_read(&g_zram->stats.failed_writes), 0);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

/* Eight threads write, read and discard overlapping slots while another
 * compacts the pool and asks for reset and writeback (refused: the disk is
 * open and has no backing device); every read matches a shadow copy. */
TEST_F(zram_fixture, eight_threads_on_overlapping_slots_with_compaction_reset_and_writeback_keep_contents)
{
	// With so few slots for eight threads, they keep meeting on the same ones. The shadow's lock
	// per page makes each I/O and its bookkeeping one step, so every read has one right answer.
	constexpr u32 nr = 192;
	ASSERT_EQ(wr(zdir + "disksize", "8M"), 2);
	struct block_device *bdev = open_zram0();
	zram_shadow shadow(nr);
	std::atomic<int> bad{ 0 }, done{ 0 };
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&, t] {
			sim::cpu_scope on_cpu(t);
			// Of eight kinds, 0 to 2 write a random, a text or a same-filled page, 3 discards and
			// 4 to 7 read. Overwrites thus switch a slot between the storage forms.
			bad += zram_shadow_load(bdev, shadow, t, 600, 8, 3, [](u32 x, u32 kind) {
				return kind == 0 ? random_page(x) : kind == 1 ? text_page(x) : std::vector<u8>(PAGE_SIZE, (u8)x);
			});
			done++;
		});
	}
	threads.emplace_back([&] {
		// The disturbing thread runs until all eight loads are done. Compaction moves objects
		// under the readers, while the two refused requests exercise the checks beside live I/O.
		while (done.load() < 8) {
			EXPECT_EQ(wr(zdir + "reset", "1"), -EBUSY);
			EXPECT_EQ(wr(zdir + "writeback", "idle"), -ENODEV);
			EXPECT_EQ(wr(zdir + "compact", "1"), 1);
		}
	});
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(bad.load(), 0);
	for (u32 i = 0; i < nr; i++) {
		std::vector<u8> back;
		ASSERT_EQ(io(bdev, REQ_OP_READ, i, nullptr, &back), 0);
		EXPECT_EQ(back, shadow.pages[i]) << i;
	}
	EXPECT_EQ(atomic64_read(&g_zram->stats.failed_reads), 0);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	// After the close the same request is accepted, so the earlier refusals left no claim behind.
	EXPECT_EQ(wr(zdir + "reset", "1"), 1);
}

} // namespace

namespace {

/* 40 pages (page 5 incompressible) written back to a loop device as one
 * LRU batch; data holds what was written. */
struct zram_readback : zram_fixture {
	struct block_device *bdev = nullptr;
	std::vector<std::vector<u8>> data;
	std::vector<size_t> sizes;
	std::string file;

	// Fills n slots and writes them back, leaving the device open in bdev for the test and for
	// TearDown to close. The loop device is the first one added, and the tests below address it as
	// number 0.
	void write_back(u32 n)
	{
		int lo = loop_with_space(4096);
		file = files.back();
		ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
		ASSERT_EQ(wr(zdir + "disksize", "16M"), 3);
		ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
		bdev = open_zram0();
		for (u32 i = 0; i < n; i++) {
			data.push_back(i == 5 ? random_page(99) : text_page(i));
			ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &data[i], nullptr), 0);
			sizes.push_back(zram_get_obj_size(g_zram, i));
		}
		// The idle marks are set after the last write, because the writeback store picks the slots
		// that carry them.
		ASSERT_EQ(wr(zdir + "idle", "all"), 3);
		ASSERT_EQ(wr(zdir + "writeback", "idle"), 4);
		sim::quiesce();
		for (u32 i = 0; i < n; i++)
			ASSERT_TRUE(zram_test_flag(g_zram, i, ZRAM_WB)) << i;
	}
	void TearDown() override
	{
		// The device is closed before the base class removes the files. bdev is still null if the
		// test stopped before opening it.
		if (bdev)
			blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
		zram_fixture::TearDown();
	}
	/* Rewrites 8 bytes of the backing file at the header of slot i. */
	void corrupt_header(u32 i, u32 word, u32 value)
	{
		unsigned long addr = zram_get_handle(g_zram, i);
		// Changes one 4-byte header field: word 0 is the index, word 1 the size. For block 64,
		// offset 1008 and word 1 the position is 64 * 4096 + 1008 + 4 = 263156.
		off_t pos = (off_t)((addr >> ZRAM_WB_BLOCK_SHIFT) * PAGE_SIZE + ((addr >> 12) & 0xfff) + 4 * word);
		int fd = open(file.c_str(), O_WRONLY);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(pwrite(fd, &value, 4, pos), 4);
		close(fd);
	}
};

TEST_F(zram_readback, reading_a_packed_slot_serves_it_and_restores_the_rest_of_its_block)
{
	write_back(40);
	struct zram *zram = g_zram;
	// Taken before the read, so that the drop can be compared with the number of slots that came
	// back.
	u64 objcnt = (u64)atomic64_read(&zram->stats.bd_objcnt);
	std::vector<u8> back;
	ASSERT_EQ(io(bdev, REQ_OP_READ, 3, nullptr, &back), 0);
	EXPECT_EQ(back, data[3]);
	// The read returns as soon as its own data is there; the restore into the pool is finished by
	// work that may still be running.
	sim::quiesce();
	EXPECT_FALSE(zram_test_flag(zram, 3, ZRAM_WB));
	EXPECT_EQ(zram_get_obj_size(zram, 3), sizes[3]);
	EXPECT_TRUE(zram_test_flag(zram, 3, ZRAM_LRU));
	unsigned long block3 = 0;
	u32 restored = 0;
	for (u32 i = 0; i < 40; i++)
		if (!zram_test_flag(zram, i, ZRAM_WB))
			restored++;
	EXPECT_GT(restored, 1u) << "the block's neighbours come back with it";
	// Each restored slot gives up its record on the device, so the counter falls by exactly that
	// number.
	EXPECT_EQ((u64)atomic64_read(&zram->stats.bd_objcnt), objcnt - restored);
	(void)block3;
	/* Everything reads back byte-exact; the incompressible page stays a
	 * whole written-back block. */
	for (u32 i = 0; i < 40; i++) {
		ASSERT_EQ(io(bdev, REQ_OP_READ, i, nullptr, &back), 0) << i;
		EXPECT_EQ(back, data[i]) << i;
	}
	sim::quiesce();
	// A whole-block object has no neighbours to bring back; it is served from the device and stays
	// there even after being read.
	EXPECT_TRUE(zram_test_flag(zram, 5, ZRAM_WB));
	EXPECT_EQ(zram_get_entry_type(5), 2);
	EXPECT_EQ(zram_get_entry_type(4), 0);
	EXPECT_EQ(atomic64_read(&zram->stats.bd_objcnt), 1);
	EXPECT_EQ(atomic64_read(&zram->stats.failed_reads), 0);
	EXPECT_EQ((long)zram_pages_stored(zram), 40);
	EXPECT_GE(atomic64_read(&zram->stats.bd_reads), 2);
	/* Their blocks were released once empty: only the whole block is left. */
	EXPECT_EQ(atomic64_read(&zram->stats.bd_count), 1);
}

TEST_F(zram_readback, reading_one_per_process_slot_restores_its_batch_and_counts_a_huge_object)
{
	int lo = loop_with_space(4096);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "4M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "1000"), 4);
	bdev = open_zram0();
	struct zram *zram = g_zram;
	data = { text_page(1), random_page(2), text_page(3) };
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &data[i], nullptr), 0);
	LIST_HEAD(list);
	for (int i = 2; i >= 0; i--)
		zram_add_to_writeback_list(&list, (unsigned long)i);
	ASSERT_EQ(zram_writeback_list(&list), 0);
	flush_writeback_buffer(&list);
	sim::quiesce();
	ASSERT_EQ(atomic64_read(&zram->stats.bd_ppr_objcnt), 3);
	// The type of a packed object on the device is 1. A whole-page one gives 2, as did the
	// incompressible slot in the test above.
	EXPECT_EQ(zram_get_entry_type(0), 1);
	EXPECT_EQ(zram_get_entry_type(1), 2) << "a 4096-byte object has size field 0";
	// Taken while the huge object is out on the device, where it is not counted.
	u64 huge = (u64)atomic64_read(&zram->stats.huge_pages);
	std::vector<u8> back;
	// One read of slot 2 brings back all three, including object 1, which lies across two blocks.
	ASSERT_EQ(io(bdev, REQ_OP_READ, 2, nullptr, &back), 0);
	EXPECT_EQ(back, data[2]);
	sim::quiesce();
	for (u32 i = 0; i < 3; i++)
		EXPECT_FALSE(zram_test_flag(zram, i, ZRAM_WB)) << i;
	EXPECT_TRUE(zram_test_flag(zram, 1, ZRAM_HUGE));
	EXPECT_EQ((u64)atomic64_read(&zram->stats.huge_pages), huge + 1);
	// The same slot has type 4 once its full page is back in memory.
	EXPECT_EQ(zram_get_entry_type(1), 4);
	EXPECT_EQ(atomic64_read(&zram->stats.bd_ppr_objcnt), 0);
	// The batch needed a single read, not one for each slot or block.
	EXPECT_EQ(atomic64_read(&zram->stats.bd_ppr_reads), 1);
	for (u32 i = 0; i < 3; i++) {
		ASSERT_EQ(io(bdev, REQ_OP_READ, i, nullptr, &back), 0);
		EXPECT_EQ(back, data[i]) << i;
	}
}

struct damage {
	// Becomes the name of the test instance, so it has to consist of letters, digits and
	// underscores.
	const char *what;
	u32 word; /* 0: header index, 1: header size, 2: the device fails the block */
	u32 value;
};

struct zram_readback_damage : zram_readback, ::testing::WithParamInterface<damage> {};

/* Each row damages the backing file or its device; the damaged slot's read
 * fails, UNDER_READ is cleared, and every other slot still reads back. */
TEST_P(zram_readback_damage, fails_only_the_slots_concerned)
{
	const damage &r = GetParam();
	write_back(40);
	struct zram *zram = g_zram;
	// The address is read while slot 3 is still on the device; it tells which block to damage.
	unsigned long addr = zram_get_handle(zram, 3);
	if (r.word == 2) {
		// A block is eight sectors, and the range includes its last sector, hence s + 7.
		sector_t s = (sector_t)(addr >> ZRAM_WB_BLOCK_SHIFT) * 8;
		sim::loop_fail_sectors(0, s, s + 7);
	} else {
		corrupt_header(3, r.word, r.value);
	}
	std::vector<u8> back;
	EXPECT_NE(io(bdev, REQ_OP_READ, 3, nullptr, &back), 0);
	sim::quiesce();
	EXPECT_FALSE(zram_test_flag(zram, 3, ZRAM_UNDER_READ));
	EXPECT_TRUE(zram_test_flag(zram, 3, ZRAM_WB));
	// One failure for the slot that was asked for; its neighbours in the block are not counted.
	EXPECT_EQ(atomic64_read(&zram->stats.failed_reads), 1);
	// The other slots of the block need the device again, so its fault is lifted before they are
	// read. In the header cases the file remains damaged and they must still come back.
	sim::loop_clear_faults(0);
	for (u32 i = 0; i < 40; i++) {
		if (i == 3)
			continue;
		ASSERT_EQ(io(bdev, REQ_OP_READ, i, nullptr, &back), 0) << i;
		EXPECT_EQ(back, data[i]) << i;
	}
}

// Index 7 names another existing slot, 4000 is a possible but wrong size, and 1u << 20 is far
// larger than a block. In the last row the value is not used.
INSTANTIATE_TEST_SUITE_P(rows, zram_readback_damage,
			 ::testing::Values(damage{ "index", 0, 7 }, damage{ "size", 1, 4000 }, damage{ "huge_size", 1, 1u << 20 },
					   damage{ "read_error", 2, 0 }),
			 [](const ::testing::TestParamInfo<damage> &i) { return std::string(i.param.what); });

} // namespace

namespace {

/* A slot rewritten while its block is being read keeps the new data: the
 * read-back's restore finds the address changed and leaves it. */
TEST_F(zram_readback, slot_rewritten_while_its_block_is_read_keeps_the_new_data)
{
	write_back(40);
	struct zram *zram = g_zram;
	// Holds the loop device so that the read of slot 3 has begun but cannot finish while slot 4 is
	// rewritten.
	sim::loop_hold(0, true);
	std::vector<u8> back, fresh = text_page(1234);
	std::thread reader([&] { EXPECT_EQ(io(bdev, REQ_OP_READ, 3, nullptr, &back), 0); });
	/* The reader's request waits in the loop device; slot 4 (same block) is rewritten. */
	while (!zram_test_flag(zram, 3, ZRAM_UNDER_READ))
		std::this_thread::yield();
	// This write must not wait for the held read, or the test would never reach the line that
	// lifts the hold.
	ASSERT_EQ(io(bdev, REQ_OP_WRITE, 4, &fresh, nullptr), 0);
	sim::loop_hold(0, false);
	reader.join();
	sim::quiesce();
	EXPECT_EQ(back, data[3]);
	// The block that was read still contained the old slot 4. Getting the fresh page here shows
	// that the restore did not copy it over the new data.
	ASSERT_EQ(io(bdev, REQ_OP_READ, 4, nullptr, &back), 0);
	EXPECT_EQ(back, fresh);
	EXPECT_FALSE(zram_test_flag(zram, 4, ZRAM_WB));
}

} // namespace

/* The background walk saves the next link before it packs a slot. If that
 * next slot is read while the walk waits (here at the flush of its first
 * full batch, at slot 64), the slot leaves the list and its link points at
 * itself: the walk must start again from the head, not pack the read slot
 * and spin on it to its step cap. */
TEST_F(zram_fixture, background_walk_restarts_when_the_saved_next_slot_is_read_meanwhile)
{
	// held is the number of blocks in a batch. Slots 0 to held - 1 fill the first batch, slot held
	// makes the walk flush it, and held + 1 is the saved next slot.
	const u32 n = 201, held = ZRAM_WB_BLOCKS;
	int lo = loop_with_space(4096);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "2M"), 2);
	ASSERT_EQ(wr(zdir + "writeback_limit", "100000"), 6);
	ASSERT_EQ(wr("/sys/kernel/mm/vmscan/am_app_launch", "1"), 1);
	struct block_device *bdev = open_zram0();
	std::vector<std::vector<u8>> data;
	for (u32 i = 0; i < n; i++) {
		// Incompressible pages take a block each, which makes it predictable at which slot the
		// batch is full.
		data.push_back(random_page(i + 500));
		ASSERT_EQ(io(bdev, REQ_OP_WRITE, i, &data.back(), nullptr), 0);
	}
	sim::quiesce();
	struct zram *zram = g_zram;

	/* The walk stops at the space reservation of its first batch. */
	mutex_lock(&zram->blk_bitmap_lock);
	ASSERT_EQ(wr("/sys/kernel/mm/vmscan/am_app_launch", "0"), 1);
	sim::quiesce();
	sim::advance(100 * 1000 * 1000);
	// The wait is bounded at 10000 steps of a millisecond, so a walk that never gets there fails
	// the next check and does not hang.
	for (int i = 0; i < 10000 && !mutex_has_waiter(&zram->blk_bitmap_lock); i++)
		usleep(1000);
	ASSERT_TRUE(mutex_has_waiter(&zram->blk_bitmap_lock)) << "the walk never reached its first flush";
	EXPECT_TRUE(zram_test_flag(zram, held - 1, ZRAM_UNDER_WB));
	std::vector<u8> back;
	// The read takes the slot off the LRU list while the walk is stopped at the lock and still
	// remembers it as its next step.
	ASSERT_EQ(io(bdev, REQ_OP_READ, held + 1, nullptr, &back), 0);
	EXPECT_EQ(back, data[held + 1]);
	mutex_unlock(&zram->blk_bitmap_lock);
	sim::quiesce();
	sim::advance(100 * 1000 * 1000);
	sim::quiesce();

	EXPECT_FALSE(zram_test_flag(zram, held + 1, ZRAM_UNDER_WB)) << "the read slot was packed";
	u32 handled = 0;
	// Counts slots behind the one that was read. A walk that ended at the unlinked slot would
	// leave this at 0; how far it goes beyond that is not fixed.
	for (u32 i = held + 2; i < n; i++)
		handled += zram_test_flag(zram, i, ZRAM_WB) || zram_test_flag(zram, i, ZRAM_UNDER_WB);
	EXPECT_GT(handled, 0u) << "the walk skipped the rest of the list";
	// Reads everything back, whether it is in memory, on the device or was touched during the
	// restart, so a lost or mixed-up slot shows.
	for (u32 i = 0; i < n; i++) {
		ASSERT_EQ(io(bdev, REQ_OP_READ, i, nullptr, &back), 0);
		EXPECT_EQ(back, data[i]) << i;
	}
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}
