/*
 * Boots a simulated kernel in each test and checks what it reports about memory: /proc/meminfo,
 * /proc/meminfo_extra, the lmkd_debug nodes, and the dumps written to the kernel log. read_meminfo
 * turns the meminfo text into labels and kB values and checks the line layout as it goes. Most
 * figures are tested as a difference between two such snapshots, taken before and after an
 * allocation, a file write or a cache drop. Those bounds are mostly one-sided, because other
 * kernel activity moves the same counters. Log checks clear the log first, so that a match comes
 * from the step under test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/mm.h>
#include <linux/notifier.h>
#include <linux/shrinker.h>
#include <linux/pagemap.h>
#include <linux/buffer_head.h>
#include <sim/boot.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/vfs.h>

#include "drivers/staging/android/ion/ion.h"
#include "mm/mm_debug.h"

namespace {

/* The platform's lines in their order, with the seven extra ones at their places. */
const std::vector<std::string> meminfo_labels = {
	"MemTotal:", "MemFree:", "MemAvailable:", "Buffers:", "Cached:", "SwapCached:", "Active:", "Inactive:",
	"Active(anon):", "Inactive(anon):", "Active(file):", "Inactive(file):", "Unevictable:", "Mlocked:",
	"RbinTotal:", "RbinAlloced:", "RbinPool:", "RbinFree:", "RbinCached:", "ZeroedFree:", "SwapTotal:",
	"SwapFree:", "Dirty:", "Writeback:", "AnonPages:", "Mapped:", "Shmem:", "KReclaimable:", "Slab:",
	"SReclaimable:", "SUnreclaim:", "KernelStack:", "PageTables:", "NFS_Unstable:", "Bounce:", "WritebackTmp:",
	"CommitLimit:", "Committed_AS:", "VmallocTotal:", "VmallocUsed:", "VmallocChunk:", "Percpu:",
	"AnonHugePages:", "ShmemHugePages:", "ShmemPmdMapped:", "HugepagePool:", "FileHugePages:", "FilePmdMapped:",
	"CmaTotal:", "CmaFree:",
};
// These labels also stand in meminfo_labels; a label added here only would still read as zero in
// the first test.
const char *const extra_labels[] = { "RbinTotal:",   "RbinAlloced:", "RbinPool:",    "RbinFree:",
				     "RbinCached:",  "ZeroedFree:",  "HugepagePool:" };

// labels keeps the order of the lines, kb gives the value by label. Indexing kb with a label that
// was not printed inserts it with 0, so presence has to be proved through labels.
struct meminfo {
	std::vector<std::string> labels;
	std::map<std::string, unsigned long> kb;
	std::string text;
};

// Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value and cannot stand
// in a function that returns one.
meminfo read_meminfo()
{
	meminfo m;
	EXPECT_EQ(sim::node_read("/proc/meminfo", &m.text), 0);
	size_t at = 0;
	while (at < m.text.size()) {
		// Relies on the text ending in a newline: the position after it is where the next line
		// starts.
		size_t nl = m.text.find('\n', at);
		std::string line = m.text.substr(at, nl - at);
		at = nl + 1;
		/* Label padded to 16, then "%8lu kB" (wider only for a number of more digits). */
		std::string label = line.substr(0, line.find(':') + 1);
		EXPECT_LE(label.size(), 16u) << line;
		// 16 columns of label, at least 8 of number and 3 for the unit make 27 characters.
		EXPECT_GE(line.size(), 16u + 8 + 3) << line;
		EXPECT_EQ(line.substr(line.size() - 3), " kB") << line;
		std::string num = line.substr(16, line.size() - 3 - 16);
		// Everything between the label and the first digit must be spaces, not tabs. For
		// "MemFree:" (8 characters) and the value 1234, num starts with 4 blanks, so 16 - 8 + 4 =
		// 12 spaces are expected.
		EXPECT_EQ(line.substr(label.size(), 16 - label.size() + num.find_first_not_of(' ')),
			  std::string(16 - label.size() + num.find_first_not_of(' '), ' ')) << line;
		m.labels.push_back(label);
		m.kb[label] = std::stoul(num);
	}
	return m;
}

std::string node(const std::string &path)
{
	std::string s;
	EXPECT_EQ(sim::node_read(path, &s), 0) << path;
	return s;
}

// A null dtb or cmdline and a mem of 0 are the "not given" values. A failed ASSERT here ends only
// this helper, not the calling test.
void boot(const char *dtb = nullptr, u64 mem = 0, const char *cmdline = nullptr)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	if (cmdline)
		cfg.cmdline = cmdline;
	if (dtb)
		cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/" + dtb;
	cfg.mem_size = mem;
	ASSERT_EQ(sim::boot(cfg), 0);
	sim::quiesce();
}

// Returns the bit for the first heap of this type, as ion_alloc takes it: heap_id 4 gives 0x10.
// With no such heap, or a negative result from the query, the loop finds nothing and the result is
// 0, which callers check before allocating.
unsigned int heap_mask(unsigned type)
{
	ion_heap_data hd[16] = {};
	int n = ion_query_heaps_kernel(hd, 16);
	for (int i = 0; i < n; i++)
		if (hd[i].type == type)
			return 1u << hd[i].heap_id;
	return 0;
}

} // namespace

TEST(meminfo, platform_lines_plus_the_seven_at_their_places_all_zero_without_rbin_or_pool)
{
	boot("of_basic.dtb", 0, "kzerod.enabled=0");
	meminfo m = read_meminfo();
	// This comparison must hold for the zero checks below to mean anything, since a missing label
	// would read as 0 as well.
	EXPECT_EQ(m.labels, meminfo_labels) << m.text;
	for (const char *l : extra_labels)
		EXPECT_EQ(m.kb[l], 0u) << l;
	// Page counts become kB by a factor of 4, for 4 KiB pages.
	EXPECT_EQ(m.kb["MemTotal:"], totalram_pages() * 4);
	EXPECT_LE(m.kb["MemFree:"], m.kb["MemTotal:"]);
	EXPECT_GT(m.kb["MemFree:"], 0u);
	EXPECT_EQ(m.kb["VmallocUsed:"], vmalloc_nr_pages() * 4);
}

TEST(meminfo, ion_buffers_move_the_rbin_and_free_figures)
{
	boot("rbin_heap.dtb");
	unsigned int rbin = heap_mask(30);
	ASSERT_NE(rbin, 0u);
	meminfo before = read_meminfo();
	// 8192 kB are the 2048 pages added to totalram_pages() in the next check.
	EXPECT_EQ(before.kb["RbinTotal:"], 8192u);
	EXPECT_EQ(before.kb["MemTotal:"], (totalram_pages() + 2048) * 4) << "the rbin region counts as RAM";
	struct dma_buf *d = ion_alloc(2UL << 20, rbin, 0);
	ASSERT_FALSE(IS_ERR(d));
	meminfo during = read_meminfo();
	// The buffer is 2 MiB, or 2048 kB. The allocated figure may grow by more, because it also
	// includes the pages held in the pool, as the sum below shows.
	EXPECT_GE(during.kb["RbinAlloced:"], before.kb["RbinAlloced:"] + 2048);
	EXPECT_LE(during.kb["RbinFree:"] + 2048, before.kb["RbinFree:"]);
	EXPECT_EQ(during.kb["RbinAlloced:"], (unsigned long)(atomic_read(&rbin_allocated_pages) +
							     atomic_read(&rbin_pool_pages)) * 4);
	EXPECT_EQ(during.kb["RbinPool:"], (unsigned long)atomic_read(&rbin_pool_pages) * 4);
	dma_buf_put(d);
	sim::quiesce();

	/* A system-heap buffer comes out of the buddy lists. */
	unsigned int sys = heap_mask(0);
	ASSERT_NE(sys, 0u);
	meminfo b2 = read_meminfo();
	struct dma_buf *s = ion_alloc(16UL << 20, sys, 0);
	ASSERT_FALSE(IS_ERR(s));
	meminfo a2 = read_meminfo();
	// With the 1024 kB of slack, MemFree must have dropped by at least 16384 - 1024 = 15360 kB.
	EXPECT_LE(a2.kb["MemFree:"] + 16384, b2.kb["MemFree:"] + 1024) << "about 16 MiB left the free figure";
	EXPECT_NE(node("/proc/meminfo_extra").find("ion"), std::string::npos);
	dma_buf_put(s);
}

TEST(meminfo, zram_pages_show_in_swapsize_and_leave_memfree)
{
	boot(nullptr, 512ULL << 20);
	ASSERT_GT(sim::node_write("/sys/block/zram0/disksize", "64M"), 0);
	struct block_device *bdev = blkdev_get_by_path("/dev/block/zram0", FMODE_READ | FMODE_WRITE, nullptr);
	ASSERT_FALSE(IS_ERR(bdev));
	meminfo before = read_meminfo();
	std::string extra_before = node("/proc/meminfo_extra");
	// rfind with position 0 can match only at the very start, so this tests for a prefix.
	ASSERT_EQ(extra_before.rfind("SwapSize:", 0), 0u) << extra_before;
	struct page *page = alloc_page(GFP_KERNEL);
	// A fixed seed gives the same page contents in each run.
	srand(7);
	for (unsigned i = 0; i < 1024; i++) {
		u8 *b = (u8 *)page_address(page);
		for (size_t j = 0; j < PAGE_SIZE; j++)
			b[j] = (u8)(j % 64 < 40 ? rand() : 'a'); /* partly compressible */
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio_set_dev(bio, bdev);
		bio->bi_opf = REQ_OP_WRITE;
		// Sectors are 512 bytes, so a 4 KiB page takes 8 of them: page 3 goes to sector 24.
		bio->bi_iter.bi_sector = (sector_t)i * 8;
		bio_add_page(bio, page, PAGE_SIZE, 0);
		// The write has to finish before the next round refills the same page.
		ASSERT_EQ(submit_bio_wait(bio), 0);
		bio_put(bio);
	}
	__free_page(page);
	meminfo after = read_meminfo();
	unsigned long zs_kb = get_swap_comp_pool_nrpages() * 4;
	// 40 of every 64 bytes are random, about 2560 bytes a page, so 1024 pages cannot shrink to
	// anywhere near 1 MiB.
	EXPECT_GT(zs_kb, 1024u);
	char want[64];
	snprintf(want, sizeof(want), "SwapSize:       %8lu kB\n", zs_kb);
	EXPECT_EQ(node("/proc/meminfo_extra").rfind(want, 0), 0u);
	EXPECT_LE(after.kb["MemFree:"] + zs_kb, before.kb["MemFree:"] + 256);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
}

TEST(meminfo, files_written_on_a_qfat_volume_are_cached_until_dropped)
{
	boot(nullptr, 512ULL << 20);
	char tmpl[] = "/tmp/meminfo-fat-XXXXXX";
	int hfd = mkstemp(tmpl);
	ASSERT_GE(hfd, 0);
	close(hfd);
	std::string image = tmpl;
	// mkstemp only supplies a unique name; mkfs.fat -C creates the image itself and refuses a file
	// that exists. Its size argument counts 1 KiB blocks, so 65536 makes 64 MiB.
	unlink(image.c_str());
	ASSERT_EQ(system(("mkfs.fat -C -F 32 " + image + " 65536 >/dev/null").c_str()), 0);
	ASSERT_EQ(sim::vfs_mount_image("qfat", image, "/mnt", 0, ""), 0);
	meminfo before = read_meminfo();
	std::vector<char> data(1 << 20, 'q');
	for (int f = 0; f < 4; f++) {
		int fd = sim::fs_open("/mnt/f" + std::to_string(f), O_CREAT | O_WRONLY, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
		// Written-back pages are clean, which lets the later cache drop discard them.
		ASSERT_EQ(sim::fs_fsync(fd), 0);
		sim::fs_close(fd);
	}
	ASSERT_EQ(sim::fs_sync("/mnt"), 0);
	meminfo after = read_meminfo();
	// Four files of 1 MiB make 4096 kB of page cache.
	EXPECT_GE(after.kb["Cached:"], before.kb["Cached:"] + 4096);
	EXPECT_GE(after.kb["Inactive(file):"], before.kb["Inactive(file):"] + 4096);
	EXPECT_LT(after.kb["MemFree:"], before.kb["MemFree:"]);
	sim::drop_page_caches();
	meminfo dropped = read_meminfo();
	EXPECT_LE(dropped.kb["Cached:"] + 4096, after.kb["Cached:"]);
	EXPECT_EQ(sim::vfs_umount_image("/mnt"), 0);
	unlink(image.c_str());
}

TEST(meminfo_extra, swap_first_then_ion_heaps_then_vmalloc)
{
	boot("rbin_heap.dtb");
	std::string s = node("/proc/meminfo_extra");
	size_t swap = s.find("SwapSize:"), ion = s.find("\nion"), vm = s.find("VmallocAPIsize: ");
	// The npos checks come before the order check, because npos is larger than any position and a
	// missing last part would pass as "later".
	ASSERT_EQ(swap, 0u) << s;
	ASSERT_NE(ion, std::string::npos) << s;
	ASSERT_NE(vm, std::string::npos) << s;
	EXPECT_LT(ion, vm);
	char want[64];
	snprintf(want, sizeof(want), "VmallocAPIsize: %8lu kB\n", vmalloc_nr_pages() * 4);
	// Comparing the whole rest of the text also proves that this line is the last one.
	EXPECT_EQ(s.substr(vm), want);
	unsigned long before = vmalloc_nr_pages();
	void *v = vmalloc(1 << 20);
	// 1 MiB is 256 pages of 4 KiB.
	EXPECT_EQ(vmalloc_nr_pages(), before + 256);
	snprintf(want, sizeof(want), "VmallocAPIsize: %8lu kB\n", vmalloc_nr_pages() * 4);
	EXPECT_NE(node("/proc/meminfo_extra").find(want), std::string::npos);
	vfree(v);
	EXPECT_EQ(vmalloc_nr_pages(), before);
	/* In the log the same figures go on one line. */
	sim::log_clear();
	show_mem_extra_call_notifiers();
	std::string log = sim::dmesg_text();
	EXPECT_NE(log.find("SwapSize:0kB "), std::string::npos) << log;
	EXPECT_NE(log.find("VmallocAPIsize:"), std::string::npos) << log;
}

TEST(lmkd_debug, counters_parse_with_automatic_base_and_keep_their_value_on_error)
{
	boot();
	// The rows run in order on the same two counters, so each refused write must show the value
	// left by an earlier row. ret is the number of bytes taken or the errno. The base follows the
	// prefix: 0x10 is 16 and 010 is octal 8. In the last row the 31 bytes taken are 30 zeros and
	// the 7, so the digits and the x behind them do not count.
	struct row {
		const char *node, *in;
		long ret;
		const char *shows;
	} rows[] = {
		{ "lmkd_count", "0x10\n", 5, "16\n" },
		{ "lmkd_count", "abc", -EINVAL, "16\n" },
		{ "lmkd_count", " 010 ", 5, "8\n" },
		{ "lmkd_cricount", "-3", 2, "-3\n" },
		/* 40 bytes: 31 taken, and only they are parsed. */
		{ "lmkd_cricount", "1234567890123456789012345678901234567890", -ERANGE, "-3\n" },
		{ "lmkd_cricount", "000000000000000000000000000000799999999x", 31, "7\n" },
	};
	for (const auto &r : rows) {
		std::string path = std::string("/proc/lmkd_debug/") + r.node;
		EXPECT_EQ(sim::node_write(path, r.in), r.ret) << r.node << " " << r.in;
		EXPECT_EQ(node(path), r.shows) << r.node << " " << r.in;
	}
	EXPECT_EQ(lmkd_count, 8);
	EXPECT_EQ(lmkd_cricount, 7);
	klmkd_debug_exit();
	std::string s;
	EXPECT_EQ(sim::node_read("/proc/lmkd_debug/lmkd_count", &s), -ENOENT);
}

TEST(dov_mm, panic_dump_skips_the_out_of_memory_deadlock)
{
	boot();
	sim::log_clear();
	// Calling the notifier chain directly runs the dump handlers without a real panic.
	atomic_notifier_call_chain(&panic_notifier_list, 0, (void *)"Out of memory: System is deadlocked on memory\n");
	EXPECT_EQ(sim::dmesg_text().find("mm_debug dump tasks"), std::string::npos);
	sim::log_clear();
	atomic_notifier_call_chain(&panic_notifier_list, 0, (void *)"Fatal exception");
	std::string log = sim::dmesg_text();
	EXPECT_NE(log.find("Mem-Info:"), std::string::npos);
	EXPECT_NE(log.find("mm_debug dump tasks"), std::string::npos);
	EXPECT_NE(log.find("[  pid  ]   uid  tgid total_vm      rss pgtables_bytes swapents oom_score_adj name"),
		  std::string::npos);
}

TEST(dov_mm, low_file_report_on_4g_below_300m_once_per_30s)
{
	boot(nullptr, 4ULL << 30);
	EXPECT_NE(sim::dmesg_text().find("dov_mm: dov_mm init was done"), std::string::npos);
	long file = (long)global_node_page_state(NR_ACTIVE_FILE) + (long)global_node_page_state(NR_INACTIVE_FILE);
	/* Just above the floor: nothing. */
	mod_node_page_state(&contig_page_data, NR_INACTIVE_FILE, 76800 - file);
	sim::log_clear();
	shrink_slab(GFP_KERNEL, 0, nullptr, 0);
	EXPECT_EQ(sim::dmesg_text().find("low file detected"), std::string::npos);
	mod_node_page_state(&contig_page_data, NR_INACTIVE_FILE, -1);
	shrink_slab(GFP_KERNEL, 0, nullptr, 0);
	std::string log = sim::dmesg_text();
	EXPECT_NE(log.find("dov_mm: low file detected : 307196kB < 307200KB"), std::string::npos) << log;
	EXPECT_NE(log.find("mm_debug dump tasks"), std::string::npos);
	sim::log_clear();
	sim::advance(29ULL * 1000000000);
	shrink_slab(GFP_KERNEL, 0, nullptr, 0);
	EXPECT_EQ(sim::dmesg_text().find("low file detected"), std::string::npos) << "rate-limited for 30 s";
	// 29 s and 2 s add up to 31 s since the report, just past the 30 s limit.
	sim::advance(2ULL * 1000000000);
	shrink_slab(GFP_KERNEL, 0, nullptr, 0);
	EXPECT_NE(sim::dmesg_text().find("low file detected"), std::string::npos);
}

TEST(rbincache, qfat_file_pages_dropped_come_back_byte_exact_from_the_region)
{
	boot("rbin_heap.dtb", 0);
	char tmpl[] = "/tmp/rbincache-fat-XXXXXX";
	int hfd = mkstemp(tmpl);
	ASSERT_GE(hfd, 0);
	close(hfd);
	std::string image = tmpl;
	unlink(image.c_str());
	ASSERT_EQ(system(("mkfs.fat -C -F 32 " + image + " 65536 >/dev/null").c_str()), 0);
	ASSERT_EQ(sim::vfs_mount_image("qfat", image, "/mnt", 0, ""), 0);
	std::vector<std::vector<char>> files;
	srand(11);
	for (int f = 0; f < 3; f++) {
		// The sizes are 262144, 263144 and 264144 bytes, so the second and third files end in a
		// partly filled page.
		std::vector<char> data((256 << 10) + f * 1000);
		for (auto &c : data)
			c = (char)rand();
		int fd = sim::fs_open("/mnt/r" + std::to_string(f), O_CREAT | O_WRONLY, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
		sim::fs_close(fd);
		files.push_back(std::move(data));
	}
	ASSERT_EQ(sim::fs_sync("/mnt"), 0);
	sim::advance(1300ULL * 4000000); /* past the pause of the heap's start-up allocations */
	sim::drop_page_caches();
	meminfo m = read_meminfo();
	// 256 kB for each file counts only its 64 full pages; the partial last pages are not required.
	EXPECT_GE(m.kb["RbinCached:"], 3u * 256) << node("/sys/kernel/mm/rbincache/stats");
	for (int f = 0; f < 3; f++) {
		// Ten spare bytes would reveal a read that runs past the end of the file.
		std::vector<char> back(files[f].size() + 10);
		int fd = sim::fs_open("/mnt/r" + std::to_string(f), O_RDONLY);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(sim::fs_read(fd, back.data(), back.size()), (long)files[f].size());
		sim::fs_close(fd);
		back.resize(files[f].size());
		EXPECT_TRUE(back == files[f]) << f;
	}
	std::string stats = node("/sys/kernel/mm/rbincache/stats");
	size_t at = stats.find("succ_gets");
	ASSERT_NE(at, std::string::npos) << stats;
	// At least 64 pages of each file must have been served from the cache, so the matching
	// contents do not just come from the volume.
	EXPECT_GE(std::stoul(stats.substr(stats.find(':', at) + 1)), 3u * 64) << stats;
	EXPECT_EQ(sim::vfs_umount_image("/mnt"), 0);
	unlink(image.c_str());
}
