/*
 * Checks the table of reserved memory regions and the core memory limit at two levels. The table
 * tests call reset to load chosen banks into memblock, run one memblock_memsize function directly
 * and compare the table or the limit, without booting. The report tests boot a simulated phone and
 * parse /proc/memsize/reserved with read_report, then check that its rows and totals agree with
 * each other and with the page allocator. Table, required_corepages and log are global, so each
 * table case has to start from reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <linux/memblock.h>
#include <linux/mm.h>
#include <linux/mmzone.h>
#include <asm/memory.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>

#include "mm/memsize.h"

namespace {

using range = std::pair<u64, u64>; /* base, size */

// A copy of one table entry with its name as a std::string, so that whole tables compare by value.
// The nomap and reusable flags are not part of it and need checks of their own.
struct rec {
	u64 base, size;
	std::string name;
	bool operator==(const rec &o) const { return base == o.base && size == o.size && name == o.name; }
};

// Lets gtest print a mismatch in hex; it is found because it stands in the same namespace as rec.
std::ostream &operator<<(std::ostream &os, const rec &r)
{
	return os << std::hex << "{0x" << r.base << ", 0x" << r.size << ", " << r.name << "}";
}

// Copies only the first memsize_rgn_count entries, in table order, so a comparison also checks the
// number of records and their order.
std::vector<rec> records()
{
	std::vector<rec> v;
	for (int i = 0; i < memsize_rgn_count; i++)
		v.push_back({ memsize_rgn[i].base, memsize_rgn[i].size, memsize_rgn[i].name });
	return v;
}

/* memblock and the table as before boot, with only these banks. */
void reset(const std::vector<range> &banks)
{
	memblock_remove(0, MEMBLOCK_ALLOC_ANYWHERE);
	for (auto [base, size] : banks)
		ASSERT_EQ(memblock_add(base, size), 0);
	memsize_rgn_count = 0;
	required_corepages = 0;
	sim::log_clear();
}

bool log_has(const std::string &s)
{
	return sim::dmesg_text().find(s) != std::string::npos;
}

// total_mb stays text so that its two decimals are compared exactly.
struct report {
	std::vector<std::string> rows; /* "size KB label name" */
	std::map<std::string, unsigned long> kb; /* "Reserved", ".kernel", ... */
	std::string total_mb;
	std::string text;
};

// The text is a "v2" line, the region rows, an empty line and then the totals. The empty line
// switches rows off, and from there lines are read as "key : number".
report read_report()
{
	report r;
	EXPECT_EQ(sim::node_read("/proc/memsize/reserved", &r.text), 0);
	size_t at = 0;
	bool rows = true;
	EXPECT_EQ(r.text.substr(0, 3), "v2\n");
	// line is declared in the loop header so that the step can use its length; the extra 1 skips
	// the newline, also after a continue.
	for (std::string line; at < r.text.size(); at += line.size() + 1) {
		line = r.text.substr(at, r.text.find('\n', at) - at);
		if (line == "v2")
			continue;
		if (line.empty()) {
			rows = false;
			continue;
		}
		if (rows) {
			unsigned long size = 0, kb = 0;
			char label[16], name[32];
			// The address range and the xxxxx column are matched literally, so a row showing a
			// real address fails to parse. The result 4 means size, KB, label and name were all
			// found; the field widths leave room for the terminator in both buffers.
			EXPECT_EQ(sscanf(line.c_str(), "0x000000000-0x000000000 0x%lx ( %lu KB ) xxxxx %15s %31s", &size, &kb,
					 label, name), 4)
				<< line;
			r.rows.push_back(std::to_string(kb) + " " + label + " " + name);
			continue;
		}
		std::string key = line.substr(0, line.find(':'));
		// Trims the padding on both sides, so the totals can be looked up by bare names such as
		// ".kernel".
		key.erase(0, key.find_first_not_of(' '));
		key.erase(key.find_last_not_of(' ') + 1);
		r.kb[key] = std::stoul(line.substr(line.find(':') + 1));
		// Only the Total line is also read for its MB figure, the text between "( " and " MB".
		if (key == "Total")
			r.total_mb = line.substr(line.find("( ") + 2, line.find(" MB") - line.find("( ") - 2);
	}
	r.total_mb.erase(0, r.total_mb.find_first_not_of(' '));
	return r;
}

void boot(const char *dtb, const char *cmdline, u64 mem = 0)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	if (dtb)
		cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/" + dtb;
	if (cmdline)
		cfg.cmdline = cmdline;
	cfg.mem_size = mem;
	ASSERT_EQ(sim::boot(cfg), 0);
	sim::quiesce();
}

} // namespace

// A block is 0x10000000 bytes. A bank ending at 0x8f000000 leaves a hole up to the boundary at
// 0x90000000. A gap shorter than a block is one hole. A gap of a block or more gives up to two:
// from the bank's end to the next boundary, and from the last boundary to the next bank. So
// 0x88000000 to 0x98000000 is recorded as two halves that meet at 0x90000000, and a gap with both
// ends on boundaries leaves nothing.
TEST(memsize_holes, dram_is_taken_in_256m_blocks_and_empty_gaps_make_no_record)
{
	struct row {
		const char *what;
		std::vector<range> banks;
		std::vector<rec> holes;
	} rows[] = {
		{ "bank ending 16 MiB below a block boundary", { { 0x80000000, 0x0f000000 } },
		  { { 0x8f000000, 0x01000000, "unknown" } } },
		{ "bank on block boundaries", { { 0x80000000, 0x10000000 } }, {} },
		{ "unaligned first bank", { { 0x84000000, 0x0c000000 } }, { { 0x80000000, 0x04000000, "unknown" } } },
		{ "short gap is one hole",
		  { { 0x80000000, 0x08000000 }, { 0x89000000, 0x07000000 } },
		  { { 0x88000000, 0x01000000, "unknown" } } },
		{ "gap of exactly 256 MiB is a large one",
		  { { 0x80000000, 0x08000000 }, { 0x98000000, 0x08000000 } },
		  { { 0x88000000, 0x08000000, "unknown" }, { 0x90000000, 0x08000000, "unknown" } } },
		{ "large gap from block boundaries",
		  { { 0x80000000, 0x10000000 }, { 0x100000000, 0x10000000 } }, {} },
	};
	for (const auto &r : rows) {
		reset(r.banks);
		memblock_memsize_detect_hole();
		EXPECT_EQ(records(), r.holes) << r.what;
		for (int i = 0; i < memsize_rgn_count; i++)
			EXPECT_TRUE(memsize_rgn[i].nomap) << r.what;
	}
}

// The record covers 0x10000000 to 0x11000000. Freeing 0x100000 at 0x10400000 keeps 0x400000 in
// front and leaves 0x1000000 - 0x400000 - 0x100000 = 0xb00000 behind, as a second record with the
// same name. A range reaching past the end takes off only the part that overlaps.
TEST(memsize_free, a_freed_range_shrinks_or_splits_its_record_and_never_reaches_past_it)
{
	struct row {
		const char *what;
		range freed;
		std::vector<rec> after;
	} rows[] = {
		{ "front", { 0x10000000, 0x100000 }, { { 0x10100000, 0xf00000, "r" } } },
		{ "back", { 0x10f00000, 0x100000 }, { { 0x10000000, 0xf00000, "r" } } },
		{ "middle", { 0x10400000, 0x100000 }, { { 0x10000000, 0x400000, "r" }, { 0x10500000, 0xb00000, "r" } } },
		{ "all: the empty record stays at its base", { 0x10000000, 0x1000000 }, { { 0x10000000, 0, "r" } } },
		{ "past the end", { 0x10f00000, 0x200000 }, { { 0x10000000, 0xf00000, "r" } } },
		{ "from the base past the end", { 0x10000000, 0x2000000 }, { { 0x10000000, 0, "r" } } },
		{ "outside", { 0x11000000, 0x100000 }, { { 0x10000000, 0x1000000, "r" } } },
	};
	for (const auto &r : rows) {
		reset({});
		memblock_memsize_record("r", 0x10000000, 0x1000000, false, false);
		memblock_memsize_free(r.freed.first, r.freed.second);
		EXPECT_EQ(records(), r.after) << r.what;
	}
}

TEST(memsize_record, names_are_cut_at_the_unit_address_and_the_65th_record_is_refused)
{
	reset({});
	memblock_memsize_record("secure@80000000", 0x80000000, 0x1000, true, false);
	memblock_memsize_record("", 0x1000, 0x1000, false, false);
	memblock_memsize_record(NULL, 0x2000, 0x1000, false, false);
	memblock_memsize_record("a_very_long_region_name_of_forty_chars__", 0x3000, 0x1000, false, true);
	// The text from the @ on is dropped, an empty or NULL name becomes "unknown", and the long
	// name keeps its first 29 characters.
	EXPECT_EQ(records(), (std::vector<rec>{ { 0x80000000, 0x1000, "secure" },
						{ 0x1000, 0x1000, "unknown" },
						{ 0x2000, 0x1000, "unknown" },
						{ 0x3000, 0x1000, "a_very_long_region_name_of_fo" } }));
	// Starts at 4 because four records exist already. Each new record i lands at index i with its
	// base at i MiB, which the split below relies on.
	for (int i = 4; i < MAX_MEMBLOCK_MEMSIZE; i++)
		memblock_memsize_record("r", 0x100000ULL * i, 0x100000, false, false);
	EXPECT_FALSE(log_has("not enough space on memsize_rgn"));
	memblock_memsize_record("r65", 0x7f000000, 0x1000, false, false);
	EXPECT_EQ(memsize_rgn_count, MAX_MEMBLOCK_MEMSIZE);
	EXPECT_NE(memsize_rgn[MAX_MEMBLOCK_MEMSIZE - 1].name, std::string("r65"));
	EXPECT_TRUE(log_has("not enough space on memsize_rgn\n"));

	/* A split that finds the table full keeps the record whole instead of losing its tail. */
	sim::log_clear();
	// The range lies inside record 10, which starts at 0xa00000, so freeing it would need a second
	// record for the tail.
	memblock_memsize_free(0x100000ULL * 10 + 0x1000, 0x1000);
	EXPECT_EQ(memsize_rgn[10].size, 0x100000u);
	EXPECT_TRUE(log_has("not enough space on memsize_rgn\n"));
}

TEST(corememsize, limit_and_movable_zone_follow_the_banks_and_hopeless_sizes_are_refused)
{
	// core is in bytes, limit is a physical address and movable_pfn a page number; a movable_pfn
	// of 0 means no movable zone. In the second row the first bank supplies 0x04000000 of the
	// 0x0a000000, the other 0x06000000 end at 0x106000000, and rounding down to 0x08000000 gives
	// 0x100000000. In the fourth, 0x84000000 rounds down to 0x80000000, where DRAM starts.
	struct row {
		const char *what;
		std::vector<range> banks;
		u64 core;
		phys_addr_t limit;
		unsigned long movable_pfn;
		const char *refusal;
	} rows[] = {
		{ "2 GiB of 8 GiB", { { 0x80000000, 0x200000000 } }, 2ULL << 30, 0x100000000, 0x100000, nullptr },
		{ "counted across banks, rounded down to 128 MiB",
		  { { 0x80000000, 0x04000000 }, { 0x100000000, 0x40000000 } }, 0x0a000000, 0x100000000, 0x100000, nullptr },
		{ "more than DRAM: no limit below its end, no movable zone", { { 0x80000000, 0x40000000 } }, 2ULL << 30,
		  0xc0000000, 0, nullptr },
		{ "64 MiB rounds down to the start of DRAM", { { 0x80000000, 0x200000000 } }, 64ULL << 20, 0, 0,
		  "would leave no early memory" },
		{ "all memory would be movable",
		  { { 0x84000000, 0x04000000 }, { 0x100000000, 0x40000000 } }, 0x02000000, 0, 0,
		  "would leave no early memory" },
	};
	for (const auto &r : rows) {
		reset(r.banks);
		required_corepages = r.core >> PAGE_SHIFT;
		EXPECT_EQ(memblock_memsize_core_limit(), r.limit) << r.what;
		EXPECT_EQ(memblock_memsize_movable_start_pfn(), r.movable_pfn) << r.what;
		if (r.refusal) {
			EXPECT_TRUE(log_has(r.refusal)) << r.what << sim::dmesg_text();
			// A refused size is cleared, so later code sees it as never requested.
			EXPECT_EQ(required_corepages, 0u) << r.what;
		}
	}

	/* The zone computation refuses on its own when only the movable zone would hold memory. */
	reset({ { 0x84000000, 0x40000000 } });
	// The core would end at 0x86000000, which rounds down to 0x80000000, below the only bank. The
	// whole bank would then be movable.
	required_corepages = 0x02000000 >> PAGE_SHIFT;
	EXPECT_EQ(memblock_memsize_movable_start_pfn(), 0u);
	EXPECT_TRUE(log_has("would leave no memory outside the movable zone"));
	EXPECT_EQ(required_corepages, 0u);
}

TEST(memsize_report, eight_gib_phone_totals_8192_mb_and_the_parts_add_up)
{
	boot(nullptr, "kzerod.enabled=0");
	report r = read_report();
	EXPECT_EQ(r.total_mb, "8192.00") << r.text;
	// 8 GiB in kB is 8 << 20, or 8388608.
	EXPECT_EQ(r.kb["Total"], 8ULL << 20) << r.text;
	EXPECT_EQ(r.kb["Reserved"] + r.kb["System"], r.kb["Total"]) << r.text;
	EXPECT_EQ(r.kb[".common"] + r.kb[".reusable"], r.kb["System"]) << r.text;
	/* Each of the five is rounded up on its own. */
	EXPECT_NEAR((double)(r.kb[".text"] + r.kb[".rwdata"] + r.kb[".rodata"] + r.kb[".bss"] + r.kb[".etc"]),
		    (double)r.kb[".kernel"], 4) << r.text;
	EXPECT_GT(r.kb[".text"], 0u);
	// The rbin pages are outside totalram_pages() but count as system memory here, so they are
	// added.
	EXPECT_EQ(r.kb["System"], (totalram_pages() + (unsigned long)totalrbin_pages) * 4);
	EXPECT_EQ(r.rows, (std::vector<std::string>{ "65536 reusable rbin", "8 unusable pm-window",
						     "5120 unusable snapshot", "1024 unusable debug" }))
		<< r.text;
}

TEST(memsize_report, every_region_kind_is_labelled_and_holes_and_firmware_entries_are_unknown)
{
	boot("memsize.dtb", "memblock=debug");
	report r = read_report();
	/* Highest first: the dynamic region sits at the top of the second bank. */
	EXPECT_EQ(r.rows, (std::vector<std::string>{ "1024 unusable dyn", "2048 reusable cached", "1026 unusable unknown",
						     "3584 unusable carve", "16384 unusable unknown",
						     "512 unusable secure" }))
		<< r.text;
	/* 240 + 16 (hole) + 256 MiB; the reusable region no driver claimed is in neither total. */
	EXPECT_EQ(r.total_mb, "510.00") << r.text;
	EXPECT_EQ(r.kb["Reserved"] + r.kb["System"], r.kb["Total"]) << r.text;
	/* The bytes after the firmware entry up to the next page never reach the page allocator. */
	EXPECT_TRUE(log_has("memblock_memsize_mod_kernel_size: kernel ")) << sim::dmesg_text();
	EXPECT_TRUE(log_has(" +2048\n")) << sim::dmesg_text();
	EXPECT_TRUE(log_has("memblock_memsize_record 0x0000000080000000..0x0000000080080000 nomap:1 reusable:0"))
		<< sim::dmesg_text();
	EXPECT_TRUE(log_has("memblock_memsize_record_add: kernel 0 +")) << sim::dmesg_text();
	// Without corememsize on the command line, early allocations stay unlimited.
	EXPECT_EQ(memblock_get_current_limit(), MEMBLOCK_ALLOC_ANYWHERE);
}

TEST(memsize_report, pages_freed_after_boot_leave_their_record_and_the_total_stays)
{
	boot("memsize.dtb", nullptr);
	report before = read_report();

	/* The middle MiB of the carve-out: its record splits around it. */
	EXPECT_EQ(free_reserved_area(__va(0xa4100000), __va(0xa4200000), 0, "carve"), 256u);
	report mid = read_report();
	// The 3584 kB record splits into 1024 kB before the freed MiB and 1536 kB after it. The tail
	// is a new record at the end of the table, so it is listed last instead of beside its first
	// half.
	EXPECT_EQ(mid.rows, (std::vector<std::string>{ "1024 unusable dyn", "2048 reusable cached",
						       "1026 unusable unknown", "1024 unusable carve",
						       "16384 unusable unknown", "512 unusable secure", "1536 unusable carve" }))
		<< mid.text;
	EXPECT_EQ(mid.total_mb, before.total_mb);
	EXPECT_EQ(mid.kb[".unusable"] + 1024, before.kb[".unusable"]);

	/* The rest, ending half a MiB into its last step: the record empties and nothing below goes negative. */
	free_reserved_area(__va(0xa4000000), __va(0xa4380000), 0, "carve");
	report after = read_report();
	EXPECT_EQ(after.total_mb, before.total_mb) << after.text;
	EXPECT_EQ(after.kb[".unusable"] + 3584, before.kb[".unusable"]) << after.text;
	// Both halves of the split stay in the table with size 0.
	EXPECT_EQ(std::count(after.rows.begin(), after.rows.end(), "0 unusable carve"), 2) << after.text;

	/* Kernel memory given back counts as the kernel's no more. */
	phys_addr_t kbase = 0x80080000;
	// A poison value of -1 lies outside the byte range, so the pages are freed without being
	// overwritten.
	EXPECT_EQ(free_reserved_area(__va(kbase + 0x100000), __va(kbase + 0x200000), -1, "unused kernel"), 256u);
	report freed = read_report();
	EXPECT_EQ(freed.kb[".kernel"] + 1024, before.kb[".kernel"]) << freed.text;
	EXPECT_EQ(freed.total_mb, before.total_mb) << freed.text;
	EXPECT_TRUE(log_has("Freeing unused kernel memory: 1024K"));
}

TEST(corememsize, two_gib_on_eight_gib_gives_a_6_gib_movable_zone_and_low_early_allocations)
{
	boot(nullptr, "corememsize=2G kzerod.enabled=0");
	EXPECT_TRUE(log_has("required core pages: 0x80000\n"));
	struct zone *movable = &NODE_DATA(0)->node_zones[ZONE_MOVABLE];
	// 32768 pages of 4 KiB are 128 MiB, the step to which the zone start is rounded.
	EXPECT_EQ(movable->zone_start_pfn % 32768, 0u);
	// DRAM starts at 0x80000000; 2 GiB further is 0x100000000, page 0x100000.
	EXPECT_EQ(movable->zone_start_pfn, 0x100000u);
	EXPECT_EQ(movable->zone_start_pfn + movable->spanned_pages, memblock_end_of_DRAM() >> PAGE_SHIFT);
	EXPECT_EQ(movable->spanned_pages, (6ULL << 30) >> PAGE_SHIFT);
	EXPECT_GT(zone_managed_pages(movable), 0u);

	EXPECT_EQ(memblock_get_current_limit(), 0x100000000u);
	// MEMBLOCK_ALLOC_ACCESSIBLE makes the search stop at the current limit, which is what this
	// checks.
	phys_addr_t early = memblock_find_in_range(0, MEMBLOCK_ALLOC_ACCESSIBLE, 1 << 20, 1 << 20);
	EXPECT_NE(early, 0u);
	// The block may end exactly at the limit, hence the bound one higher.
	EXPECT_LT(early + (1 << 20), 0x100000001u);

	// Only a request marked both highmem and movable may use the movable zone; GFP_KERNEL pages
	// cannot be moved and must come from elsewhere.
	struct page *user = alloc_pages(GFP_HIGHUSER_MOVABLE, 0), *kernel = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(user && kernel);
	EXPECT_EQ(page_zone(user), movable);
	EXPECT_NE(page_zone(kernel), movable);
	__free_pages(user, 0);
	__free_pages(kernel, 0);
}

// 64 MiB are 16384 pages. The refusal must leave the system as if the option had not been given:
// an empty movable zone and no limit.
TEST(corememsize, a_size_leaving_no_early_memory_is_refused_and_the_zones_stay)
{
	boot(nullptr, "corememsize=64M kzerod.enabled=0");
	EXPECT_TRUE(log_has("corememsize: 16384 core pages would leave no early memory, ignored")) << sim::dmesg_text();
	EXPECT_EQ(NODE_DATA(0)->node_zones[ZONE_MOVABLE].spanned_pages, 0u);
	EXPECT_EQ(memblock_get_current_limit(), MEMBLOCK_ALLOC_ANYWHERE);
}

// Without a value the option's handler has nothing to parse and reports an error, and the early
// option parser logs that.
TEST(corememsize, a_missing_value_is_malformed)
{
	boot(nullptr, "corememsize kzerod.enabled=0");
	EXPECT_TRUE(log_has("Malformed early option 'corememsize'"));
	EXPECT_EQ(required_corepages, 0u);
}

TEST(memsize_report, the_cma_area_is_reusable_and_its_pages_count_as_system_memory)
{
	boot("memsize.dtb", "cma=4M");
	report r = read_report();
	/* Top-down below the DMA limit, under the dynamic region, on a 4 MiB boundary. */
	EXPECT_EQ(r.rows, (std::vector<std::string>{ "1024 unusable dyn", "4096 reusable dma_cma", "2048 reusable cached",
						     "1026 unusable unknown", "3584 unusable carve",
						     "16384 unusable unknown", "512 unusable secure" }))
		<< r.text;
	EXPECT_TRUE(log_has("cma: Reserved 4 MiB at 0x00000000af800000")) << sim::dmesg_text();
	// The total is the same as for this device tree without a CMA area, so the 4 MiB only move
	// within the system figure.
	EXPECT_EQ(r.total_mb, "510.00") << r.text;
	EXPECT_EQ(r.kb[".reusable"], 4096u + 2048u);
	// 1024 pages are the 4096 kB of the dma_cma row, and the next check finds them all still free.
	EXPECT_EQ(totalcma_pages, 1024u);
	EXPECT_EQ(global_zone_page_state(NR_FREE_CMA_PAGES), 1024u);
}
