/*
 * Checks the simulated block request layer, following bios from allocation through submit_bio to
 * completion. Tests on the fixture run against a temporary image whose bytes tell their sector
 * number, so a read shows where its data came from. They build a bio, submit it, then look at the
 * data, the status or a log. Other tests boot for themselves and use a bare queue, loose pages or
 * bios with no disk. The request log is shared by all submissions, so it is cleared before entries
 * are counted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/pagemap.h>
#include <linux/gfp.h>
#include <linux/highmem.h>
#include <linux/mm.h>
#include <sim/bio.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/cpu.h>

namespace {

void boot_small()
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 256ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);
}

/* A 64 KiB image where byte i holds (i / 512) & 0xff. */
struct bio_fixture : ::testing::Test {
	std::string path;
	struct block_device *bdev = nullptr;
	// Pages made by page(), in order of the calls; TearDown frees them, so bios must be done with
	// them by then.
	std::vector<struct page *> pages;

	void SetUp() override
	{
		boot_small();
		char tmpl[] = "/tmp/bio-test-XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		path = tmpl;
		std::vector<u8> data(64 * 1024);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (u8)(i / 512);
		ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
		close(fd);
		sim::block_config cfg;
		cfg.image = path;
		bdev = sim::block_add(cfg);
		ASSERT_NE(bdev, nullptr);
		sim::bio_log_clear();
	}
	void TearDown() override
	{
		for (struct page *p : pages)
			__free_page(p);
		if (bdev)
			sim::block_release(bdev);
		unlink(path.c_str());
	}
	struct page *page(u8 fill)
	{
		struct page *p = alloc_page(GFP_KERNEL);
		memset(page_address(p), fill, PAGE_SIZE);
		pages.push_back(p);
		return p;
	}
	// The caller owns the returned bio's reference and drops it with bio_put, except for a chained
	// child. Data pages are added separately, up to vecs vectors.
	struct bio *new_bio(unsigned op, sector_t sector, unsigned vecs = 4)
	{
		struct bio *bio = bio_alloc(GFP_NOIO, vecs);
		bio_set_dev(bio, bdev);
		bio->bi_opf = op;
		bio->bi_iter.bi_sector = sector;
		return bio;
	}
};

struct end_record {
	int calls = 0;
	blk_status_t status = BLK_STS_OK;
};

void record_end(struct bio *bio)
{
	// bi_private must point to an end_record that outlives the request. The bio's reference is
	// left to the test.
	auto *r = (end_record *)bio->bi_private;
	r->calls++;
	r->status = bio->bi_status;
}

} // namespace

TEST_F(bio_fixture, write_then_read_round_trips_through_the_image_and_is_logged)
{
	struct bio *w = new_bio(REQ_OP_WRITE | REQ_SYNC, 8);
	ASSERT_EQ(bio_add_page(w, page(0xa1), 512, 0), 512);
	/* Contiguous in the same page: merged into the first vector. */
	ASSERT_EQ(bio_add_page(w, pages[0], 512, 512), 512);
	// A different page starts a second vector: 512 + 512 + 1024 = 2048 bytes in two vectors.
	ASSERT_EQ(bio_add_page(w, page(0xb2), 1024, 1024), 1024);
	EXPECT_EQ(w->bi_vcnt, 2);
	EXPECT_EQ(w->bi_iter.bi_size, 2048u);
	EXPECT_EQ(submit_bio_wait(w), 0);
	bio_put(w);

	// Starts one sector early and covers six, 7 to 12, so both neighbours of the written range are
	// checked.
	struct bio *r = new_bio(REQ_OP_READ, 7);
	struct page *dst = page(0);
	ASSERT_EQ(bio_add_page(r, dst, 3072, 0), 3072);
	EXPECT_EQ(submit_bio_wait(r), 0);
	bio_put(r);
	const u8 *b = (const u8 *)page_address(dst);
	EXPECT_EQ(b[0], 7);       /* sector 7 untouched */
	EXPECT_EQ(b[512], 0xa1);  /* sectors 8, 9 */
	EXPECT_EQ(b[1535], 0xa1);
	EXPECT_EQ(b[1536], 0xb2); /* sectors 10, 11 */
	EXPECT_EQ(b[2559], 0xb2);
	EXPECT_EQ(b[2560], 12);

	auto log = sim::bio_log();
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[0].op, (unsigned)REQ_OP_WRITE);
	EXPECT_EQ(log[0].flags, REQ_SYNC);
	EXPECT_EQ(log[0].sector, 8u);
	EXPECT_EQ(log[0].size, 2048u);
	EXPECT_EQ(log[0].dev, bdev->bd_dev);
	EXPECT_EQ(log[1].op, (unsigned)REQ_OP_READ);
	EXPECT_EQ(log[1].sector, 7u);
	EXPECT_EQ(log[1].size, 3072u);
}

TEST_F(bio_fixture, segments_split_at_page_boundaries_and_follow_a_partial_iterator)
{
	// Two contiguous pages: 6000 bytes from offset 1000 end at 7000, so the single vector yields a
	// segment of 3096 bytes to the page end and one of 2904.
	struct page *two = alloc_pages(GFP_KERNEL, 1);
	struct bio *bio = new_bio(REQ_OP_READ, 0, 2);
	ASSERT_EQ(bio_add_page(bio, two, 6000, 1000), 6000);
	ASSERT_EQ(bio_add_page(bio, page(0), 100, 0), 100);
	/* Full: the third vector has no room. */
	EXPECT_EQ(bio_add_page(bio, page(0), 100, 200), 0);

	struct {
		// Bytes to skip before walking: 4000 passes the first 3096 and goes 904 into the next
		// segment, leaving 2904 - 904 = 2000.
		unsigned skip;
		std::vector<std::pair<unsigned, unsigned>> segs; /* offset, length */
	} rows[] = {
		{ 0, { { 1000, 3096 }, { 0, 2904 }, { 0, 100 } } },
		{ 3096, { { 0, 2904 }, { 0, 100 } } },
		{ 4000, { { 904, 2000 }, { 0, 100 } } },
		{ 6050, { { 50, 50 } } },
	};
	for (auto &row : rows) {
		// A copy is advanced, so bi_iter stays at the start for the next row.
		struct bvec_iter start = bio->bi_iter, iter;
		struct bio_vec bv;
		std::vector<std::pair<unsigned, unsigned>> got;
		bio_advance_iter(bio, &start, row.skip);
		__bio_for_each_segment(bv, bio, iter, start) got.push_back({ bv.bv_offset, bv.bv_len });
		EXPECT_EQ(got, row.segs) << "skip " << row.skip;
	}
	bio_put(bio);
	__free_pages(two, 1);
}

TEST_F(bio_fixture, io_errors_reach_the_end_io_and_the_waiter)
{
	sim::block_fail_sector(bdev, 20);
	// The image has 128 sectors, 0 to 127. The first row reads 16 to 23 and hits the failing
	// sector 20; 1024 bytes from 127 would need sector 128.
	struct {
		sector_t sector;
		unsigned len;
		int err;
	} rows[] = {
		{ 16, 4096, -EIO }, /* covers sector 20 */
		{ 21, 512, 0 },
		{ 127, 512, 0 },    /* last sector */
		{ 127, 1024, -EIO }, /* runs past the end */
		{ 4096, 512, -EIO },
	};
	for (auto &row : rows) {
		struct bio *bio = new_bio(REQ_OP_READ, row.sector);
		ASSERT_EQ(bio_add_page(bio, page(0), row.len, 0), (int)row.len);
		EXPECT_EQ(submit_bio_wait(bio), row.err) << "sector " << row.sector;
		bio_put(bio);
	}

	end_record rec;
	struct bio *bio = new_bio(REQ_OP_WRITE, 20);
	bio_add_page(bio, page(1), 512, 0);
	bio->bi_private = &rec;
	bio->bi_end_io = record_end;
	submit_bio(bio);
	// This device finishes the bio before submit_bio returns, so no wait is needed.
	EXPECT_EQ(rec.calls, 1);
	EXPECT_EQ(rec.status, BLK_STS_IOERR);
	EXPECT_EQ(blk_status_to_errno(rec.status), -EIO);
	bio_put(bio);
}

TEST_F(bio_fixture, chained_parent_ends_after_every_child_and_keeps_the_first_error)
{
	end_record rec;
	struct bio *parent = new_bio(REQ_OP_WRITE, 0);
	bio_add_page(parent, page(2), 512, 0);
	parent->bi_private = &rec;
	parent->bi_end_io = record_end;

	sim::block_fail_sector(bdev, 40);
	struct bio *ok = new_bio(REQ_OP_WRITE, 32);
	bio_add_page(ok, page(3), 512, 0);
	struct bio *bad = new_bio(REQ_OP_WRITE, 40);
	bio_add_page(bad, page(4), 512, 0);
	// Chaining must come before the children are submitted: each link holds back the parent's end
	// until that child is done. The children are put when they complete, so the test puts the
	// parent alone.
	bio_chain(ok, parent);
	bio_chain(bad, parent);

	submit_bio(ok);
	EXPECT_EQ(rec.calls, 0);
	submit_bio(bad);
	EXPECT_EQ(rec.calls, 0);
	// The parent's own write succeeds and is the last of three completions; the status it ends
	// with comes from the child on sector 40.
	submit_bio(parent);
	EXPECT_EQ(rec.calls, 1);
	EXPECT_EQ(rec.status, BLK_STS_IOERR);
	bio_put(parent);
}

TEST_F(bio_fixture, injected_allocation_failure_and_oversized_vectors_return_null)
{
	sim::bio_fail_allocs(2);
	EXPECT_EQ(bio_alloc(GFP_NOIO, 1), nullptr);
	EXPECT_EQ(bio_alloc(GFP_NOIO, 1), nullptr);
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	ASSERT_NE(bio, nullptr);
	bio_put(bio);
	EXPECT_EQ(bio_alloc(GFP_NOIO, BIO_MAX_PAGES + 1), nullptr);
}

TEST_F(bio_fixture, flush_and_fua_reach_the_medium_around_the_write)
{
	sim::block_log_start(bdev);
	// The preflush and FUA each become a FLUSH entry around the WRITE, and the empty flush bio
	// adds the fourth entry.
	struct bio *bio = new_bio(REQ_OP_WRITE | REQ_PREFLUSH | REQ_FUA, 2);
	bio_add_page(bio, page(5), 512, 0);
	EXPECT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);
	bio = new_bio(REQ_OP_FLUSH | REQ_PREFLUSH, 0);
	EXPECT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);

	auto log = sim::block_log(bdev);
	ASSERT_EQ(log.size(), 4u);
	EXPECT_EQ(log[0].kind, sim::block_write::FLUSH);
	EXPECT_EQ(log[1].kind, sim::block_write::WRITE);
	EXPECT_EQ(log[1].sector, 2u);
	EXPECT_EQ(log[2].kind, sim::block_write::FLUSH);
	EXPECT_EQ(log[3].kind, sim::block_write::FLUSH);
}

namespace {

struct bio *held_bio;

// Takes the bio without ending it, so the test decides when and with what status it completes.
blk_qc_t hold_request(struct request_queue *q, struct bio *bio)
{
	held_bio = bio;
	return BLK_QC_T_NONE;
}

} // namespace

TEST(bio_queue, a_queue_with_make_request_fn_gets_the_bio_and_completes_it_later)
{
	boot_small();
	struct request_queue q = {};
	struct gendisk disk = {};
	disk.major = 252;
	disk.first_minor = 3;
	disk.queue = &q;
	q.make_request_fn = hold_request;

	end_record rec;
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio->bi_disk = &disk;
	bio->bi_opf = REQ_OP_WRITE | REQ_BACKGROUND;
	bio->bi_private = &rec;
	bio->bi_end_io = record_end;
	sim::bio_log_clear();
	submit_bio(bio);
	EXPECT_EQ(held_bio, bio);
	EXPECT_EQ(rec.calls, 0);
	// Set before bio_endio, because record_end copies the status at that moment.
	bio->bi_status = BLK_STS_NOSPC;
	bio_endio(held_bio);
	EXPECT_EQ(rec.calls, 1);
	EXPECT_EQ(blk_status_to_errno(rec.status), -ENOSPC);
	auto log = sim::bio_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].dev, MKDEV(252, 3));
	EXPECT_EQ(log[0].flags, REQ_BACKGROUND);
	bio_put(bio);
}

TEST(bio_page_endio, sets_page_state_by_direction_and_result)
{
	boot_small();
	// Each page starts locked and up to date. A read ends by unlocking and, on error, loses the
	// up-to-date flag; a write ends writeback and leaves both as they were.
	struct {
		bool write;
		int err;
		bool uptodate, error, locked, writeback;
	} rows[] = {
		{ false, 0, true, false, false, false },
		{ false, -EIO, false, true, false, false },
		{ true, 0, true, false, true, false },
		{ true, -EIO, true, true, true, false },
	};
	for (auto &row : rows) {
		struct page *p = alloc_page(GFP_KERNEL);
		lock_page(p);
		SetPageUptodate(p);
		if (row.write)
			SetPageWriteback(p);
		page_endio(p, row.write, row.err);
		EXPECT_EQ((bool)PageUptodate(p), row.uptodate) << row.write << row.err;
		EXPECT_EQ((bool)PageError(p), row.error);
		EXPECT_EQ((bool)PageLocked(p), row.locked);
		EXPECT_EQ((bool)PageWriteback(p), row.writeback);
		if (PageLocked(p))
			unlock_page(p);
		ClearPageError(p);
		__free_page(p);
	}

	/* A lost write reaches the file's next fsync through its mapping. */
	struct address_space mapping = {};
	struct page *p = alloc_page(GFP_KERNEL);
	p->mapping = &mapping;
	SetPageWriteback(p);
	page_endio(p, true, -EIO);
	// Detached before the page is freed, since the mapping lives on the stack. The error has been
	// recorded in the mapping by then.
	p->mapping = nullptr;
	EXPECT_EQ(filemap_check_errors(&mapping), -EIO);
	ClearPageError(p);
	__free_page(p);
}

/* Submitters on many CPUs log without a lock: no entry is lost or torn, each
 * submitter's entries keep their order, and past its limit the log holds the
 * newest entries. (The bios go to no disk: logged, then failed.) */
TEST(bio_request_log, keeps_concurrent_submissions_whole_in_order_and_the_newest_past_its_limit)
{
	boot_small();
	sim::bio_log_clear();
	constexpr unsigned threads = 8, per_thread = 4000;
	auto submit = [](sector_t sector) {
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio->bi_opf = REQ_OP_READ;
		bio->bi_iter.bi_sector = sector;
		// The size is derived from the sector, so an entry mixing fields of two submissions would
		// show a mismatch.
		bio->bi_iter.bi_size = (unsigned)(sector & 0xffff) * 512;
		submit_bio(bio);
		bio_put(bio);
	};
	std::vector<std::thread> ts;
	for (unsigned t = 0; t < threads; t++)
		ts.emplace_back([&, t] {
			sim::cpu_scope on(t);
			// The upper half of the sector names the thread and the lower half counts its
			// submissions, which lets the check follow each thread's order in a mixed log. 8 *
			// 4000 = 32000 entries stay below the limit of 65536.
			for (unsigned i = 0; i < per_thread; i++)
				submit(((sector_t)t << 32) | i);
		});
	for (auto &t : ts)
		t.join();
	auto log = sim::bio_log();
	ASSERT_EQ(log.size(), threads * per_thread);
	std::vector<long> last(threads, -1);
	for (const auto &r : log) {
		unsigned t = (unsigned)(r.sector >> 32), i = (unsigned)(r.sector & 0xffffffff);
		ASSERT_LT(t, threads);
		EXPECT_EQ(r.size, (i & 0xffff) * 512u) << "an entry's fields belong together";
		EXPECT_EQ(r.op, (unsigned)REQ_OP_READ);
		EXPECT_EQ((long)i, last[t] + 1) << "thread " << t;
		last[t] = i;
	}

	sim::bio_log_clear();
	EXPECT_TRUE(sim::bio_log().empty());
	// 66536 submissions into 65536 places drop sectors 0 to 999, so 1000 is the oldest left and
	// 66535 the newest.
	constexpr unsigned limit = 1 << 16, extra = 1000;
	for (unsigned i = 0; i < limit + extra; i++)
		submit(i);
	log = sim::bio_log();
	ASSERT_EQ(log.size(), limit);
	EXPECT_EQ(log.front().sector, (sector_t)extra);
	EXPECT_EQ(log.back().sector, (sector_t)(limit + extra - 1));
}

/* Bios submitted one after another from different CPUs are logged in the
 * order of submission, past the log's limit too: the newest entries in
 * order, whichever CPUs submitted them. */
TEST(bio_request_log, orders_submissions_from_many_cpus_as_they_were_made)
{
	boot_small();
	constexpr unsigned cpus = 5, limit = 1 << 16, total = limit + 777;
	auto submit = [](sector_t sector) {
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio->bi_opf = REQ_OP_WRITE;
		bio->bi_iter.bi_sector = sector;
		submit_bio(bio);
		bio_put(bio);
	};
	/* Runs of uneven length per CPU, so no CPU's share lines up with another's. */
	sim::bio_log_clear();
	// The inner loop alone advances i. Runs are 1, 4, 7, 10 or 13 long for CPUs 0 to 4; at i = 7
	// the CPU is 1 and the run covers 7 to 10.
	for (unsigned i = 0; i < total;) {
		unsigned cpu = (i / 7) % cpus;
		sim::cpu_scope on((int)cpu);
		for (unsigned n = 0; n < 1 + cpu * 3 && i < total; n++, i++)
			submit(i);
	}
	auto log = sim::bio_log();
	ASSERT_EQ(log.size(), (size_t)limit);
	// Of 66313 submissions the first 777 are gone, so entry 0 holds sector 777.
	for (unsigned k = 0; k < limit; k++)
		ASSERT_EQ(log[k].sector, (sector_t)(total - limit + k)) << k;

	sim::bio_log_clear();
	for (unsigned i = 0; i < 10; i++) {
		sim::cpu_scope on((int)(i % cpus));
		submit(i);
	}
	log = sim::bio_log();
	ASSERT_EQ(log.size(), 10u);
	for (unsigned k = 0; k < 10; k++)
		EXPECT_EQ(log[k].sector, (sector_t)k);
}
