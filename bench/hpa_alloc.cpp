// The high-order allocator: N chunks of 64 KiB (order 4, the HPA heaps'
// chunk) for N = 16 to 1024, in each of its two phases on its own:
//  - "freelist": a fresh arena, every chunk comes off the buddy free lists;
//  - "migrate": a fragmented arena (every page movable except one in four,
//    which is free: no free block above order 0), every chunk is stolen by
//    migrating its 12 movable pages into the free holes elsewhere.
// The arena is restored outside the timing between iterations. Compared in
// the same run: the time per chunk of each phase against the physical limit
// of the migrate phase (copying the 48 KiB it moves per chunk with memcpy),
// and the time per chunk at 1024 chunks against 16 (it stays flat unless a
// pass rescans what it already walked).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <linux/list.h>
#include <linux/migrate.h>
#include <linux/mm.h>
#include <linux/mmzone.h>
#include <linux/pagemap.h>
#include <linux/spinlock.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <sim/time.h>
#include "bench_util.h"
#include "mm/hpa.h"

namespace {

constexpr int order = 4;
constexpr unsigned long chunk_pages = 1UL << order;

/* A driver whose pages are all movable: the pages that fragment the arena. */
DEFINE_SPINLOCK(frag_lock);
LIST_HEAD(frag_list);
unsigned long nr_migrated;
std::vector<struct page *> filled_holes; /* migration targets at hole pfns, frag_lock */

bool frag_isolate(struct page *page, isolate_mode_t)
{
	spin_lock(&frag_lock);
	list_del_init(&page->lru);
	spin_unlock(&frag_lock);
	return true;
}

void frag_unmark(struct page *page)
{
	__ClearPageMovable(page);
	page->mapping = nullptr;
}

int frag_migrate(struct address_space *mapping, struct page *newpage, struct page *page, enum migrate_mode)
{
	get_page(newpage);
	__SetPageMovable(newpage, mapping);
	copy_page(page_address(newpage), page_address(page));
	frag_unmark(page);
	put_page(page);
	spin_lock(&frag_lock);
	list_add(&newpage->lru, &frag_list);
	nr_migrated++;
	if (page_to_pfn(newpage) % 4 == 0)
		filled_holes.push_back(newpage);
	spin_unlock(&frag_lock);
	return MIGRATEPAGE_SUCCESS;
}

void frag_putback(struct page *page)
{
	spin_lock(&frag_lock);
	list_add(&page->lru, &frag_list);
	spin_unlock(&frag_lock);
}

const struct address_space_operations frag_aops = {
	.isolate_page = frag_isolate,
	.migratepage = frag_migrate,
	.putback_page = frag_putback,
};
struct address_space frag_mapping = { .a_ops = &frag_aops };

void boot_once()
{
	static bool booted = [] {
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 512ULL << 20;
		cfg.cmdline = "kzerod.enabled=0";
		return sim::boot(cfg) == 0;
	}();
	if (!booted)
		abort();
}

void frag_add(struct page *page)
{
	lock_page(page);
	__SetPageMovable(page, &frag_mapping);
	spin_lock(&frag_lock);
	list_add(&page->lru, &frag_list);
	spin_unlock(&frag_lock);
	unlock_page(page);
}

void frag_release(struct page *p)
{
	lock_page(p);
	frag_unmark(p);
	unlock_page(p);
	put_page(p);
}

/*
 * Takes every free block of the arena as movable pages of the driver, then
 * frees the pages at pfns divisible by four: what is free afterwards is
 * order-0 holes only, a quarter of RAM.
 */
void fragment()
{
	struct zone *zone;
	for_each_populated_zone(zone) {
		unsigned long end = zone->zone_start_pfn + zone->spanned_pages;
		for (unsigned long pfn = zone->zone_start_pfn; pfn < end;) {
			struct page *page = pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
			if (!page || !PageBuddy(page)) {
				pfn++;
				continue;
			}
			unsigned long n = 1UL << page_order(page);
			if (alloc_contig_range(pfn, pfn + n, MIGRATE_MOVABLE, GFP_KERNEL) == 0)
				for (unsigned long i = 0; i < n; i++)
					frag_add(pfn_to_page(pfn + i));
			pfn += n;
		}
	}
	std::vector<struct page *> holes;
	spin_lock(&frag_lock);
	struct page *page, *next;
	list_for_each_entry_safe(page, next, &frag_list, lru) {
		if (page_to_pfn(page) % 4)
			continue;
		list_del_init(&page->lru);
		holes.push_back(page);
	}
	spin_unlock(&frag_lock);
	for (struct page *p : holes)
		frag_release(p);
}

/*
 * After a migrate-phase allocation: the chunks become movable pages again
 * with their hole pages freed, and the migrated pages that filled holes
 * elsewhere leave them, so the arena is as fragment() left it.
 */
void refragment(struct page **chunks, int n)
{
	std::vector<struct page *> holes;
	for (int c = 0; c < n; c++) {
		unsigned long pfn = page_to_pfn(chunks[c]);
		for (unsigned long i = 0; i < chunk_pages; i++) {
			struct page *p = pfn_to_page(pfn + i);
			set_page_count(p, 1);
			frag_add(p);
		}
	}
	spin_lock(&frag_lock);
	holes.swap(filled_holes);
	for (int c = 0; c < n; c++)
		for (unsigned long i = 0; i < chunk_pages; i += 4)
			holes.push_back(pfn_to_page(page_to_pfn(chunks[c]) + i));
	for (struct page *p : holes)
		list_del_init(&p->lru);
	spin_unlock(&frag_lock);
	for (struct page *p : holes)
		frag_release(p);
}

/* Gives every page of the driver back: the arena is whole again. */
void release_all()
{
	std::vector<struct page *> all;
	spin_lock(&frag_lock);
	while (!list_empty(&frag_list)) {
		struct page *page = list_first_entry(&frag_list, struct page, lru);
		list_del_init(&page->lru);
		all.push_back(page);
	}
	spin_unlock(&frag_lock);
	for (struct page *p : all)
		frag_release(p);
	filled_holes.clear();
}

void BM_hpa_alloc(benchmark::State &state)
{
	boot_once();
	int n = (int)state.range(0);
	bool migrate = state.range(1);
	std::vector<struct page *> pages(n);
	unsigned long migrated0 = nr_migrated;
	release_all();
	if (migrate)
		fragment();
	for (auto _ : state) {
		if (alloc_pages_highorder_except(order, pages.data(), n, nullptr, 0)) {
			std::string log = sim::dmesg_text();
			fprintf(stderr, "%s\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
			state.SkipWithError("allocation failed");
			break;
		}
		state.PauseTiming();
		if (migrate)
			refragment(pages.data(), n);
		else
			free_pages_highorder(order, pages.data(), n);
		state.ResumeTiming();
	}
	double moved = (double)(nr_migrated - migrated0) / (double)(state.iterations() * n);
	if (migrate && moved < (double)(chunk_pages * 3 / 4) - 0.5)
		state.SkipWithError("chunks came off the free lists: the arena was not fragmented");
	if (!migrate && nr_migrated != migrated0)
		state.SkipWithError("the free-list phase migrated pages");
	state.counters["pages_moved_per_chunk"] = moved;
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_hpa_alloc)
	->ArgsProduct({ { 16, 64, 256, 1024 }, { 0, 1 } })
	->ArgNames({ "chunks", "migrate" })
	->UseRealTime()
	->Unit(benchmark::kMicrosecond);

/* The limit of the migrate phase: copying its bytes, 12 pages per chunk, chunks scattered over 64 MiB. */
void BM_memcpy_moved(benchmark::State &state)
{
	int n = (int)state.range(0);
	size_t per_chunk = chunk_pages * 3 / 4 * PAGE_SIZE;
	static std::vector<char> src(64 << 20, 1), dst(64 << 20);
	for (auto _ : state)
		for (int i = 0; i < n; i++) {
			size_t off = ((size_t)i * 1021 % 1024) * per_chunk % (src.size() - per_chunk);
			memcpy(dst.data() + off, src.data() + off, per_chunk);
			benchmark::ClobberMemory();
		}
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_memcpy_moved)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->ArgName("chunks")->UseRealTime()->Unit(
	benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	return bench::run_main(argc, argv, boot_once, [](const bench::ratio_reporter &rep) {
		printf("\nHPA allocation per phase, time per chunk:\n");
		for (int n : { 16, 64, 256, 1024 }) {
			std::string c = std::to_string(n);
			auto fl = rep.ns_per_op.find("BM_hpa_alloc/chunks:" + c + "/migrate:0/real_time");
			auto mg = rep.ns_per_op.find("BM_hpa_alloc/chunks:" + c + "/migrate:1/real_time");
			if (fl != rep.ns_per_op.end() && mg != rep.ns_per_op.end())
				printf("  %4d chunks: free-list phase %8.3f us, migrate phase %8.3f us\n", n, fl->second / n,
				       mg->second / n); /* the runs' unit is the microsecond */
		}
		for (int n : { 16, 1024 }) {
			std::string c = std::to_string(n);
			bench::print_ratio(rep, ("hpa migrate / free-list phase, " + c + " chunks").c_str(),
					   ("BM_hpa_alloc/chunks:" + c + "/migrate:1/real_time").c_str(),
					   ("BM_hpa_alloc/chunks:" + c + "/migrate:0/real_time").c_str());
			bench::print_ratio(rep, ("hpa migrate phase / memcpy of its bytes, " + c + " chunks").c_str(),
					   ("BM_hpa_alloc/chunks:" + c + "/migrate:1/real_time").c_str(),
					   ("BM_memcpy_moved/chunks:" + c + "/real_time").c_str());
		}
		/* Per chunk, 1024 chunks over 16: a flat cost is 1x (each total is for its own N). */
		for (const char *phase : { "0", "1" }) {
			auto a = rep.ns_per_op.find(std::string("BM_hpa_alloc/chunks:1024/migrate:") + phase + "/real_time");
			auto b = rep.ns_per_op.find(std::string("BM_hpa_alloc/chunks:16/migrate:") + phase + "/real_time");
			if (a == rep.ns_per_op.end() || b == rep.ns_per_op.end() || !b->second)
				continue;
			double r = (a->second / 1024) / (b->second / 16);
			std::string what = std::string("hpa ") + (*phase == '1' ? "migrate" : "free-list") +
					   " phase per chunk, 1024 / 16 chunks";
			printf("%-52s %6.2fx  (goal <= 2x)\n", what.c_str(), r);
			bench::summary(what, r, "<= 2x");
		}
	});
}
