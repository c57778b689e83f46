// SPDX-License-Identifier: GPL-2.0
/*
 * Swap areas on block devices (mm/swapfile.c, mm/page_io.c, mm/swap_state.c
 * as far as process reclaim needs them): per-slot mapping counts, the
 * device's swap_slot_free_notify when a slot is freed, page I/O by bio and
 * the swap cache of pages while they are written; and the swap figures the
 * memory reports read.
 */
#include <mutex>
#include <unordered_map>

#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/genhd.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/swapops.h>

#include "page_internal.h"

namespace {

// Keeps a table of swap areas, one per block device, and hands out page-sized slots in them. An
// area is filled in completely, then published in swap_info with a release store, and the other
// functions find it by an acquire load without taking swapon_mutex. A slot is born in
// get_swap_page() with a count of one, gains users through swap_duplicate() and loses them through
// swap_free(), all under the area's own lock. The swap cache is a separate map from entry value to
// page with its own lock; it does not touch slot counts.
std::mutex swapon_mutex; /* swapon/swapoff */
// Indexed by the type part of a swap entry. Slots are written only under swapon_mutex; NULL means
// the type is free.
struct swap_info_struct *swap_info[MAX_SWAPFILES];

spinlock_t swap_cache_lock = __SPIN_LOCK_UNLOCKED(swap_cache_lock);
std::unordered_map<unsigned long, struct page *> &swap_cache() /* swap_cache_lock */
{
	// Allocated on first use and never deleted, so no destructor runs at process exit while pages
	// may still be looked up.
	static auto *m = new std::unordered_map<unsigned long, struct page *>;
	return *m;
}

// Checks both halves of an entry, so a non-NULL result means swp_offset(entry) is a valid index
// into that area's swap_map. It says nothing about whether the slot is in use.
struct swap_info_struct *area_of(swp_entry_t entry)
{
	unsigned type = swp_type(entry);
	if (type >= MAX_SWAPFILES)
		return NULL;
	// Pairs with the release store in swapon_bdev(): a reader that sees the pointer also sees max,
	// bdev and swap_map filled in.
	struct swap_info_struct *si = __atomic_load_n(&swap_info[type], __ATOMIC_ACQUIRE);
	if (!si || swp_offset(entry) >= si->max)
		return NULL;
	return si;
}

// Synchronous transfer of one page: it sleeps in submit_bio_wait(), so it must not be called with
// a spinlock held.
int page_io(struct page *page, swp_entry_t entry, unsigned int op)
{
	struct swap_info_struct *si = area_of(entry);
	if (!si)
		return -EINVAL;
	// GFP_NOIO keeps this allocation from starting further I/O while reclaim is already writing a
	// page out.
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	if (!bio)
		return -ENOMEM;
	bio_set_dev(bio, si->bdev);
	bio->bi_opf = op;
	// Converts a page offset to 512-byte sectors; with 4 KiB pages the shift is 3, so slot 5
	// starts at sector 40.
	bio->bi_iter.bi_sector = (sector_t)swp_offset(entry) << (PAGE_SHIFT - SECTOR_SHIFT);
	bio_add_page(bio, page, PAGE_SIZE, 0);
	int err = submit_bio_wait(bio);
	bio_put(bio);
	return err;
}

} // namespace

// Checks the type only, unlike area_of(): an entry whose offset lies past the end of the area
// still yields the area.
struct swap_info_struct *swp_swap_info(swp_entry_t entry)
{
	unsigned type = swp_type(entry);
	return type < MAX_SWAPFILES ? __atomic_load_n(&swap_info[type], __ATOMIC_ACQUIRE) : NULL;
}
EXPORT_SYMBOL(swp_swap_info);

// Returns the area's type, zero or above, on success and a negative errno otherwise, so zero is a
// valid result.
int swapon_bdev(struct block_device *bdev, int prio)
{
	(void)prio;
	if (!bdev)
		return -EINVAL;
	unsigned long pages = (unsigned long)(i_size_read(bdev->bd_inode) >> PAGE_SHIFT);
	// Slot 0 is never handed out, so a device needs at least two pages to offer one usable slot.
	if (pages < 2)
		return -EINVAL;
	std::lock_guard<std::mutex> g(swapon_mutex);
	int type;
	for (type = 0; type < MAX_SWAPFILES; type++) {
		if (!swap_info[type])
			break;
		if (swap_info[type]->bdev == bdev)
			return -EBUSY;
	}
	if (type == MAX_SWAPFILES)
		return -EPERM;
	struct swap_info_struct *si = (struct swap_info_struct *)kzalloc(sizeof(struct swap_info_struct), GFP_KERNEL);
	if (!si)
		return -ENOMEM;
	// One byte per page holds that slot's count; zeroed memory makes every slot start out free.
	si->swap_map = (unsigned char *)kvzalloc(pages, GFP_KERNEL);
	if (!si->swap_map) {
		kfree(si);
		return -ENOMEM;
	}
	spin_lock_init(&si->lock);
	si->type = (signed char)type;
	si->max = (unsigned int)std::min<unsigned long>(pages, UINT_MAX);
	si->bdev = bdev;
	// Allocation starts past the header slot.
	si->cluster_next = 1;
	si->flags = SWP_USED | SWP_WRITEOK;
	// Must come last: once the pointer is stored, other threads can use the area without
	// swapon_mutex.
	__atomic_store_n(&swap_info[type], si, __ATOMIC_RELEASE);
	pr_info("Adding %luk swap on %s.\n", pages << (PAGE_SHIFT - 10), bdev->bd_disk->disk_name);
	return type;
}
EXPORT_SYMBOL(swapon_bdev);

// Refuses with -EBUSY while any slot is in use; pages are not read back in to empty the area.
int swapoff_type(int type)
{
	if (type < 0 || type >= MAX_SWAPFILES)
		return -EINVAL;
	std::lock_guard<std::mutex> g(swapon_mutex);
	struct swap_info_struct *si = swap_info[type];
	if (!si)
		return -EINVAL;
	spin_lock(&si->lock);
	bool busy = si->inuse_pages != 0;
	spin_unlock(&si->lock);
	if (busy)
		return -EBUSY;
	__atomic_store_n(&swap_info[type], (struct swap_info_struct *)NULL, __ATOMIC_RELEASE);
	kvfree(si->swap_map);
	kfree(si);
	return 0;
}
EXPORT_SYMBOL(swapoff_type);

// Takes the first free slot of the lowest-numbered writable area, so a later area is used only
// when the earlier ones are full. The caller owns the initial count and gives it up with
// swap_free(). An entry of value 0 means no slot was found.
swp_entry_t get_swap_page(struct page *page)
{
	(void)page;
	for (int type = 0; type < MAX_SWAPFILES; type++) {
		struct swap_info_struct *si = __atomic_load_n(&swap_info[type], __ATOMIC_ACQUIRE);
		if (!si || !(si->flags & SWP_WRITEOK))
			continue;
		spin_lock(&si->lock);
		// Runs max - 1 times, once for each usable slot. With max 4 and cluster_next 3 it tries 3,
		// 1, 2 and then gives up on the area.
		for (unsigned int n = 1; n < si->max; n++) {
			unsigned int off = si->cluster_next;
			// Wraps to 1, not 0, which keeps the header slot out of circulation.
			si->cluster_next = off + 1 >= si->max ? 1 : off + 1;
			if (!si->swap_map[off]) {
				si->swap_map[off] = 1;
				si->inuse_pages++;
				spin_unlock(&si->lock);
				return swp_entry((unsigned long)type, off);
			}
		}
		spin_unlock(&si->lock);
	}
	return swp_entry_t{ 0 };
}
EXPORT_SYMBOL(get_swap_page);

int swap_duplicate(swp_entry_t entry)
{
	struct swap_info_struct *si = area_of(entry);
	int err = -EINVAL;
	if (!si)
		return err;
	spin_lock(&si->lock);
	unsigned char &c = si->swap_map[swp_offset(entry)];
	// A free slot cannot be revived here and gives -EINVAL; a count already at SWAP_MAP_MAX is
	// left alone, since one more step could not be recorded.
	if (c && c < SWAP_MAP_MAX) {
		c++;
		err = 0;
	} else if (c) {
		err = -ENOMEM; /* continuation pages are not modelled */
	}
	spin_unlock(&si->lock);
	return err;
}
EXPORT_SYMBOL(swap_duplicate);

void swap_free(swp_entry_t entry)
{
	struct swap_info_struct *si = area_of(entry);
	if (!si) {
		pr_err("swap_free: Bad swap file entry %08lx\n", entry.val);
		return;
	}
	spin_lock(&si->lock);
	unsigned char &c = si->swap_map[swp_offset(entry)];
	bool freed = false;
	if (!c) {
		spin_unlock(&si->lock);
		pr_err("swap_free: Unused swap offset entry %08lx\n", entry.val);
		return;
	}
	// Only the last user frees the slot: a count of 2 drops to 1 and the driver is not told, the
	// next call drops it to 0 and triggers the notify hook.
	if (--c == 0) {
		si->inuse_pages--;
		freed = true;
	}
	spin_unlock(&si->lock);
	if (freed) {
		auto notify = si->bdev->bd_disk->fops->swap_slot_free_notify;
		if (notify)
			notify(si->bdev, swp_offset(entry));
	}
}
EXPORT_SYMBOL(swap_free);

int __swap_count(swp_entry_t entry)
{
	struct swap_info_struct *si = area_of(entry);
	if (!si)
		return 0;
	spin_lock(&si->lock);
	int c = si->swap_map[swp_offset(entry)];
	spin_unlock(&si->lock);
	return c;
}
EXPORT_SYMBOL(__swap_count);

unsigned long swap_used_pages(void)
{
	unsigned long n = 0;
	for (auto *&slot : swap_info) {
		struct swap_info_struct *si = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
		if (si)
			n += __atomic_load_n(&si->inuse_pages, __ATOMIC_RELAXED);
	}
	return n;
}

// Leaves out one header slot per area: two areas with max 1000 and 500 give 1498.
unsigned long total_swap_pages_count(void)
{
	unsigned long n = 0;
	for (auto *&slot : swap_info) {
		struct swap_info_struct *si = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
		if (si)
			n += si->max - 1;
	}
	return n;
}

int swap_writepage_entry(struct page *page, swp_entry_t entry)
{
	return page_io(page, entry, REQ_OP_WRITE);
}
EXPORT_SYMBOL(swap_writepage_entry);

int swap_readpage_entry(struct page *page, swp_entry_t entry)
{
	return page_io(page, entry, REQ_OP_READ);
}
EXPORT_SYMBOL(swap_readpage_entry);

/* ---- swap cache ---- */

int add_to_swap_cache(struct page *page, swp_entry_t entry)
{
	spin_lock(&swap_cache_lock);
	if (!swap_cache().emplace(entry.val, page).second) {
		spin_unlock(&swap_cache_lock);
		return -EEXIST;
	}
	get_page(page);
	set_page_private(page, entry.val);
	SetPageSwapCache(page);
	spin_unlock(&swap_cache_lock);
	return 0;
}

void delete_from_swap_cache(struct page *page)
{
	spin_lock(&swap_cache_lock);
	swap_cache().erase(page_private(page));
	ClearPageSwapCache(page);
	set_page_private(page, 0);
	spin_unlock(&swap_cache_lock);
	// Drops the cache's reference after unlocking, as this may be the last one and free the page.
	put_page(page);
}

struct page *lookup_swap_cache(swp_entry_t entry)
{
	spin_lock(&swap_cache_lock);
	auto it = swap_cache().find(entry.val);
	struct page *page = it == swap_cache().end() ? NULL : it->second;
	// The reference is taken under the lock; otherwise a concurrent delete could drop the cache's
	// reference between the find and the get. The caller must put_page() the result.
	if (page)
		get_page(page);
	spin_unlock(&swap_cache_lock);
	return page;
}

DEFINE_SPINLOCK(swap_lock);

/* Slot 0 of each area is its header, as on a formatted swap device. */
void si_swapinfo(struct sysinfo *val)
{
	unsigned long total = 0, used = 0;

	for (int type = 0; type < MAX_SWAPFILES; type++) {
		struct swap_info_struct *si = __atomic_load_n(&swap_info[type], __ATOMIC_ACQUIRE);
		if (!si)
			continue;
		// Each area is read consistently under its own lock, but the areas are visited in turn, so
		// the totals are not one instant's picture.
		spin_lock(&si->lock);
		total += si->max - 1;
		used += si->inuse_pages;
		spin_unlock(&si->lock);
	}
	val->totalswap = total;
	val->freeswap = total - used;
}

__weak unsigned long total_swapcache_pages(void)
{
	return 0;
}

unsigned long get_swap_comp_pool_nrpages(void)
{
	// Read as signed so that a negative counter reports 0 rather than a huge unsigned number.
	long nr = (long)global_zone_page_state(NR_ZSPAGES);
	return nr > 0 ? (unsigned long)nr : 0;
}
EXPORT_SYMBOL(get_swap_comp_pool_nrpages);

unsigned long get_swap_orig_data_nrpages(void)
{
	struct sysinfo si = {};
	unsigned long used;

	spin_lock(&swap_lock);
	si_swapinfo(&si);
	used = si.totalswap - si.freeswap;
	spin_unlock(&swap_lock);
	// Never returns 0, so the result can be used as a divisor.
	return used ? used : 1;
}
EXPORT_SYMBOL(get_swap_orig_data_nrpages);

namespace {

struct list_head *swap_avail_heads;

// Serves two outputs: with a seq_file it prints a line of the report, with NULL data it continues
// the current kernel log line.
int swap_size_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	auto *s = (struct seq_file *)data;
	// Pages to kB: with 4 KiB pages the shift is 2, so 256 pages print as 1024.
	unsigned long kb = get_swap_comp_pool_nrpages() << (PAGE_SHIFT - 10);

	if (s)
		seq_printf(s, "SwapSize:       %8lu kB\n", kb);
	else
		pr_cont("SwapSize:%lukB ", kb);
	return 0;
}

struct notifier_block swap_size_nb = {
	.notifier_call = swap_size_notifier,
};

int swapfile_init(void)
{
	swap_avail_heads = (struct list_head *)kmalloc_array(1, sizeof(struct list_head), GFP_KERNEL);
	if (!swap_avail_heads) {
		pr_emerg("Not enough memory for swap heads, swap is disabled\n");
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&swap_avail_heads[0]);
	// Reached only when the allocation succeeded; after a failure the SwapSize line is absent from
	// the reports.
	show_mem_extra_notifier_register(&swap_size_nb);
	return 0;
}
subsys_initcall(swapfile_init);

} // namespace
