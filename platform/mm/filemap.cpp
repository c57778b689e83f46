// SPDX-License-Identifier: GPL-2.0
/*
 * The page cache of mm/filemap.c: pages of a mapping by index, lookups,
 * read-ahead through ->readpages/->readpage, buffered reads and writes
 * through ->readpage and ->write_begin/->write_end, direct I/O through
 * ->direct_IO, range write-back and waits, and the file fault with its
 * read-around window capped by mmap_readaround_limit and its systrace
 * markers. I/O completes inside the calls, so a page is never under
 * write-back once the ->writepage that started it returned.
 */
#include <linux/export.h>
#include <linux/buffer_head.h>
#include <linux/dcache.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/pagemap.h>
#include <linux/cleancache.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/uio.h>
#include <linux/writeback.h>
#include <linux/backing-dev.h>
#include "page_internal.h"

#include "mm/io_record.h"
#include <linux/init.h>
#include <linux/shrinker.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include <linux/radix-tree.h>

#include "filemap_internal.h"

/* Radix-tree tags of the page cache, as the kernel numbers them. */
#define PAGECACHE_TAG_DIRTY 0
#define PAGECACHE_TAG_WRITEBACK 1
/* The allocation bits the tree's nodes take from the caller's mask. */
#define GFP_RECLAIM_MASK                                                                                  \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | \
	 __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC | __GFP_ATOMIC)

// One of these hangs off each mapping that has been used, reached through i_pages. The lock guards
// the tree, its tags and the per-tree dirty count, while page contents are guarded by the page
// lock. Where both are held, the page lock is taken first, as delete_from_page_cache does under
// its callers' page locks.
struct page_cache_tree {
	std::mutex lock;
	/* Pages by index (under lock). A tag is set when the page bit is and
	 * may outlive it: lookups check the bit and drop stale tags. */
	struct radix_tree_root pages;
	unsigned long nr_dirty_tagged; /* under lock */
	struct address_space *mapping; /* immutable */
};

/* The systrace marker writer of the system (begin 0 / end 1). */
void tracing_mark_write(int type, const char *name);
unsigned long mmap_readaround_window(unsigned long ra_pages);

namespace {

/* Every tree, for reclaim; taken before a tree's lock. */
std::mutex trees_lock;
std::set<page_cache_tree *> trees;
/* Dirty tags of all trees: the dirty pages as the throttle counts them. */
std::atomic<long> nr_dirty_tags{0};

/* A mapping's tree, made on first use; the pointer is published once. */
page_cache_tree *tree_of(struct address_space *mapping)
{
	// The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
	// the initialised root and mapping behind it.
	page_cache_tree *t = __atomic_load_n(&mapping->i_pages, __ATOMIC_ACQUIRE);

	if (likely(t))
		return t;
	t = new page_cache_tree();
	/* Node allocations never reclaim: the tree lock is held, and reclaim
	 * takes tree locks. Inserts preload with the caller's mask first. */
	INIT_RADIX_TREE(&t->pages, GFP_NOWAIT | __GFP_NOWARN);
	t->nr_dirty_tagged = 0;
	t->mapping = mapping;
	page_cache_tree *old = nullptr;
	// Two threads may both find i_pages null and build a tree. The exchange lets one win; the
	// loser frees its own tree, which nobody else has seen, and uses the one left in old.
	if (!__atomic_compare_exchange_n(&mapping->i_pages, &old, t, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		delete t;
		return old;
	}
	// Registration comes after publication and with no tree lock held, which keeps the order of
	// trees_lock before a tree's lock. Until the insert, reclaim does not see the tree, though
	// other threads may already fill it.
	std::lock_guard<std::mutex> r(trees_lock);
	trees.insert(t);
	return t;
}

/* The radix tag of a page bit, -1 for a bit without one. */
int tag_of(int bit)
{
	if (bit == PG_dirty)
		return PAGECACHE_TAG_DIRTY;
	if (bit == PG_writeback)
		return PAGECACHE_TAG_WRITEBACK;
	return -1;
}

/* Tag changes under the tree's lock, keeping the dirty count; index must
 * hold a page. */
void tag_insert(page_cache_tree *t, int bit, pgoff_t index)
{
	// The bit must be PG_dirty or PG_writeback, since tag_of gives -1 for others and that is no
	// valid tag. Returning early on a tag already set keeps both counters at one per tagged index,
	// however often a page is dirtied.
	int tag = tag_of(bit);

	if (radix_tree_tag_get(&t->pages, index, tag))
		return;
	radix_tree_tag_set(&t->pages, index, tag);
	if (tag == PAGECACHE_TAG_DIRTY) {
		t->nr_dirty_tagged++;
		nr_dirty_tags++;
	}
}

// Counterpart of tag_insert: a tag that is already clear changes nothing, so the counters drop
// once per tag. Code that removes a page has to come through here first, or the dirty counts would
// keep the page.
void tag_erase(page_cache_tree *t, int bit, pgoff_t index)
{
	int tag = tag_of(bit);

	if (!radix_tree_tag_get(&t->pages, index, tag))
		return;
	radix_tree_tag_clear(&t->pages, index, tag);
	if (tag == PAGECACHE_TAG_DIRTY) {
		t->nr_dirty_tagged--;
		nr_dirty_tags--;
	}
}

/* The page at index, under the tree's lock. */
struct page *tree_lookup(page_cache_tree *t, pgoff_t index)
{
	return (struct page *)radix_tree_lookup(&t->pages, index);
}

} // namespace

// Records a page bit in the tree after the bit itself was set. A page with no mapping is skipped,
// because add_to_page_cache_lru reads the dirty and write-back bits and sets the tags when the
// page is inserted.
void page_cache_tag(struct page *page, int bit)
{
	struct address_space *mapping = page->mapping;

	if (!mapping)
		return;
	page_cache_tree *t = tree_of(mapping);
	std::lock_guard<std::mutex> g(t->lock);
	/* The page may have left the cache since its mapping was read. */
	if (tree_lookup(t, page->index) == page)
		tag_insert(t, bit, page->index);
}

void page_cache_untag(struct page *page, int bit)
{
	struct address_space *mapping = page->mapping;

	// A mapping without a tree has no tags to clear, so this returns early, where tree_of would
	// create a tree for nothing.
	if (!mapping || !__atomic_load_n(&mapping->i_pages, __ATOMIC_ACQUIRE))
		return;
	page_cache_tree *t = mapping->i_pages;
	std::lock_guard<std::mutex> g(t->lock);
	if (tree_lookup(t, page->index) == page)
		tag_erase(t, bit, page->index);
}

unsigned long page_cache_dirty_pages(void)
{
	// This counts tags and not page bits, so a page whose dirty bit was cleared without its tag
	// still counts until a lookup drops the stale tag. A negative sum is reported as zero, since
	// the unsigned result would turn it into a huge number.
	long n = nr_dirty_tags.load();
	return n > 0 ? (unsigned long)n : 0;
}

// Prepares a new mapping; the tree is left null for tree_of to make on first use. A tree already
// attached would be lost here without being freed, so run this before the first page is cached or
// after truncate_inode_pages_final.
void address_space_init_once(struct address_space *mapping, struct inode *host)
{
	mapping->host = host;
	mapping->i_pages = nullptr;
	mapping->nrpages = 0;
	mapping->writeback_index = 0;
	mapping->a_ops = nullptr;
	mapping->flags = 0;
	mapping->gfp_mask = GFP_KERNEL;
	spin_lock_init(&mapping->private_lock);
	INIT_LIST_HEAD(&mapping->private_list);
	mapping->private_data = nullptr;
}
EXPORT_SYMBOL(address_space_init_once);

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	// The mapping's host must be set by now. An ra_pages of zero turns off the read-ahead of file
	// faults and limits a buffered read to one page at a time.
	ra->ra_pages = (unsigned)inode_to_bdi(mapping->host)->ra_pages;
	ra->prev_pos = -1;
	ra->mmap_miss = 0;
}
EXPORT_SYMBOL(file_ra_state_init);

/* ---- the tree ---- */

/*
 * The file-page counters of /proc/meminfo: a cached page sits on the
 * inactive file list (there is no LRU aging here), and pages of a block
 * device's own inode are its buffers as well.
 */
static void page_cache_account(struct page *page, struct address_space *mapping, long nr)
{
	mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, nr);
	mod_node_page_state(page_pgdat(page), NR_INACTIVE_FILE, nr);
	mod_zone_page_state(page_zone(page), NR_ZONE_INACTIVE_FILE, nr);
	if (mapping->host && S_ISBLK(mapping->host->i_mode))
		mm_core::nr_blockdev_pages_add(nr);
}

// Inserts a page and returns it locked, with a reference of the cache's own on top of the
// caller's. On failure, such as an index already occupied, the page is unlocked again and the
// caller still owns its one reference.
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, pgoff_t index, gfp_t gfp)
{
	page_cache_tree *t = tree_of(mapping);

	mm_host::prefault_near(mm_core::pfn_offset(page_to_pfn(page)));
	// Tree nodes are allocated here, before the tree lock, because this allocation may block and
	// reclaim. A successful preload must be matched by radix_tree_preload_end, which both exits
	// below do.
	int err = radix_tree_maybe_preload(gfp & GFP_RECLAIM_MASK);
	if (err)
		return err;
	// The page is locked before it becomes visible, so a thread that finds it at once waits on the
	// lock until the read that fills it has ended.
	__SetPageLocked(page);
	t->lock.lock();
	err = radix_tree_insert(&t->pages, index, page);
	if (err) {
		t->lock.unlock();
		radix_tree_preload_end();
		__ClearPageLocked(page);
		return err;
	}
	get_page(page);
	page->mapping = mapping;
	page->index = index;
	mapping->nrpages++;
	page_cache_account(page, mapping, 1);
	// A page can arrive with these bits set already. Tagging it under the same lock as the insert
	// leaves no moment in which a tagged lookup would miss it.
	if (PageDirty(page))
		tag_insert(t, PG_dirty, index);
	if (PageWriteback(page))
		tag_insert(t, PG_writeback, index);
	t->lock.unlock();
	radix_tree_preload_end();
	return 0;
}
EXPORT_SYMBOL(add_to_page_cache_lru);

// Takes a page out of its mapping and drops the cache's reference. The caller holds the page lock
// and a reference of its own, so the page outlives the final put_page. A page without a mapping is
// left as it is.
void delete_from_page_cache(struct page *page)
{
	struct address_space *mapping = page->mapping;

	if (!mapping)
		return;
	{
		page_cache_tree *t = tree_of(mapping);
		std::lock_guard<std::mutex> g(t->lock);
		if (tree_lookup(t, page->index) != page)
			return;
		// The tags go before the entry. radix_tree_delete would clear them too, but without
		// lowering nr_dirty_tagged and the global count.
		tag_erase(t, PG_dirty, page->index);
		tag_erase(t, PG_writeback, page->index);
		radix_tree_delete(&t->pages, page->index);
		mapping->nrpages--;
		page_cache_account(page, mapping, -1);
		page->mapping = nullptr;
	}
	/* A clean copy gets a second chance in cleancache; anything else must not be found there. */
	if (PageUptodate(page) && !PageDirty(page) && !PageError(page))
		__cleancache_put_page_at(mapping, page->index, page);
	else
		__cleancache_invalidate_page_at(mapping, page->index);
	if (mapping->a_ops && mapping->a_ops->freepage)
		mapping->a_ops->freepage(page);
	// The state bits are cleared only now because the choice between storing and invalidating the
	// cleancache copy above depends on them. A page that another user still references then no
	// longer passes for valid file data.
	ClearPageDirty(page);
	ClearPageUptodate(page);
	ClearPageError(page);
	ClearPageReclaim(page);
	put_page(page);
}
EXPORT_SYMBOL(delete_from_page_cache);

// Collects up to nr_pages referenced pages from *index to end inclusive, in index order. tag_bit
// is a page flag, or -1 for every page. *index moves past the last page returned, or past the
// range once it is exhausted: with pages at 3 and 7, end 10 and room for 16, it returns 2 and
// leaves *index at 11. The caller must put each page.
unsigned find_get_pages_range_tag(struct address_space *mapping, pgoff_t *index, pgoff_t end, int tag_bit,
				  unsigned int nr_pages, struct page **pages)
{
	page_cache_tree *t = tree_of(mapping);
	int tag = tag_bit >= 0 ? tag_of(tag_bit) : -1;
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned n = 0;

	if (!nr_pages)
		return 0;
	std::lock_guard<std::mutex> g(t->lock);
	/* A tagged lookup visits only its tag's entries, dropping stale ones;
	 * another bit is checked on every page of the range. */
	for (slot = radix_tree_iter_init(&iter, *index);
	     slot || (slot = radix_tree_next_chunk(&t->pages, &iter, tag >= 0 ? RADIX_TREE_ITER_TAGGED | tag : 0));
	     slot = radix_tree_next_slot(slot, &iter, 0)) {
		if (iter.index > end)
			break;
		struct page *page = (struct page *)radix_tree_deref_slot(slot);
		// The page bit decides, not the tag. A tagged entry whose bit is clear is skipped and
		// loses its tag, which is how tags left by end_page_writeback disappear.
		if (tag_bit >= 0 && !test_bit(tag_bit, &page->flags)) {
			if (tag >= 0)
				tag_erase(t, tag_bit, iter.index);
			continue;
		}
		// The reference is taken under the tree lock, so the page cannot be removed and freed
		// between finding it and returning it.
		get_page(page);
		pages[n++] = page;
		*index = iter.index + 1;
		if (n == nr_pages)
			return n;
	}
	*index = end == (pgoff_t)-1 ? end : end + 1;
	return n;
}
EXPORT_SYMBOL(find_get_pages_range_tag);

// Answers from the dirty tags but trusts the page bits. Each stale tag met on the way is erased,
// so a clean mapping is scanned once and the global dirty count is corrected as well. A mapping
// without a tree is clean.
bool mapping_has_dirty_pages(struct address_space *mapping)
{
	page_cache_tree *t = __atomic_load_n(&mapping->i_pages, __ATOMIC_ACQUIRE);
	struct radix_tree_iter iter;
	void __rcu **slot;

	if (!t)
		return false;
	std::lock_guard<std::mutex> g(t->lock);
	radix_tree_for_each_tagged(slot, &t->pages, &iter, 0, PAGECACHE_TAG_DIRTY) {
		if (PageDirty((struct page *)radix_tree_deref_slot(slot)))
			return true;
		tag_erase(t, PG_dirty, iter.index);
	}
	return false;
}
EXPORT_SYMBOL(mapping_has_dirty_pages);

// Finds the page at offset and, with FGP_CREAT, makes one if there is none. The result carries a
// reference for the caller and is locked if FGP_LOCK was given. A new page is not up to date, so
// callers check PageUptodate before using its data. Null means not found, or that no page could be
// allocated.
struct page *pagecache_get_page(struct address_space *mapping, pgoff_t offset, int fgp_flags, gfp_t gfp)
{
	page_cache_tree *t = tree_of(mapping);
	struct page *page = nullptr;

repeat:
	{
		std::lock_guard<std::mutex> g(t->lock);
		page = tree_lookup(t, offset);
		if (page)
			get_page(page);
	}
	if (page && (fgp_flags & FGP_LOCK)) {
		// The page lock is taken after the tree lock is released. Its holder may be in
		// delete_from_page_cache, which needs the tree lock, so waiting with both would deadlock.
		lock_page(page);
		if (page->mapping != mapping) { /* truncated meanwhile */
			unlock_page(page);
			put_page(page);
			page = nullptr;
			goto repeat;
		}
	}
	if (page && (fgp_flags & FGP_ACCESSED))
		SetPageReferenced(page);
	if (page || !(fgp_flags & FGP_CREAT))
		return page;
	// Clearing __GFP_FS keeps reclaim triggered by this allocation from entering file-system code,
	// for callers that already hold file-system locks.
	if (fgp_flags & FGP_NOFS)
		gfp &= ~__GFP_FS;
	page = alloc_page(gfp ? gfp : mapping_gfp_mask(mapping));
	if (!page)
		return nullptr;
	// Another thread may have filled the index since the lookup. The insert then fails, the new
	// page is dropped, and the repeat finds the other thread's page.
	if (add_to_page_cache_lru(page, mapping, offset, gfp)) {
		put_page(page);
		page = nullptr;
		goto repeat;
	}
	put_page(page); /* the cache holds it now; the caller's reference follows */
	get_page(page);
	// The insert left the page locked, so the lock is given up here unless the caller asked to
	// keep it.
	if (!(fgp_flags & FGP_LOCK))
		unlock_page(page);
	return page;
}
EXPORT_SYMBOL(pagecache_get_page);

// Returns the page locked, referenced and out of write-back, so the caller can change it without
// altering data that is being written. A null return means that no page could be allocated.
struct page *grab_cache_page_write_begin(struct address_space *mapping, pgoff_t index, unsigned flags)
{
	int fgp = FGP_LOCK | FGP_WRITE | FGP_CREAT;

	if (flags & AOP_FLAG_NOFS)
		fgp |= FGP_NOFS;
	struct page *page = pagecache_get_page(mapping, index, fgp, mapping_gfp_mask(mapping));
	if (page)
		wait_on_page_writeback(page);
	return page;
}
EXPORT_SYMBOL(grab_cache_page_write_begin);

/* ---- page state ---- */

void wait_on_page_locked(struct page *page)
{
	while (PageLocked(page))
		__sim_cpu_relax(); /* the holder is another stand-in thread */
}
EXPORT_SYMBOL(wait_on_page_locked);

void wait_on_page_writeback(struct page *page)
{
	while (PageWriteback(page))
		__sim_cpu_relax();
}
EXPORT_SYMBOL(wait_on_page_writeback);

// Returns the previous state of the bit. The tag is set on the change from clear to set, and after
// the bit, since a lookup that saw the tag without the bit would drop it as stale.
int test_set_page_writeback(struct page *page)
{
	int ret = test_and_set_bit(PG_writeback, &page->flags);

	if (!ret)
		page_cache_tag(page, PG_writeback);
	return ret;
}
EXPORT_SYMBOL(test_set_page_writeback);

// Clears the bit but leaves the write-back tag in the tree, so ending write-back needs no tree
// lock. The next tagged lookup finds the bit clear and erases the tag.
void end_page_writeback(struct page *page)
{
	if (!test_and_clear_bit(PG_writeback, &page->flags))
		WARN(1, "end_page_writeback: page not under write-back\n");
}
EXPORT_SYMBOL(end_page_writeback);


/* ---- reading ---- */

namespace {

/* A page that cleancache still holds is cached without I/O; true when it was. */
bool read_from_cleancache(struct address_space *mapping, struct page *page)
{
	// A nonzero result means cleancache had no copy. The page is not in the cache yet and has no
	// mapping, so mapping and index are passed explicitly.
	if (__cleancache_get_page_at(mapping, page->index, page))
		return false;
	if (add_to_page_cache_lru(page, mapping, page->index, mapping_gfp_mask(mapping)))
		return true; /* raced with another reader: its page wins, this copy is dropped */
	SetPageUptodate(page);
	unlock_page(page);
	return true;
}

/* ->readpage of a locked page in the cache, unless cleancache has its content. */
int readpage_cached(struct address_space *mapping, struct file *file, struct page *page)
{
	// The page comes in locked. A cleancache hit unlocks it here, and ->readpage unlocks it when
	// the read has ended, so callers wait for the unlock and then test PageUptodate.
	if (!cleancache_get_page(page)) {
		SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}
	return mapping->a_ops->readpage(file, page);
}

/* Reads the pages of the list (not yet cached) through the mapping. */
void read_pages(struct address_space *mapping, struct file *filp, struct list_head *pages, unsigned nr_pages)
{
	const struct address_space_operations *aops = mapping->a_ops;
	struct page *page, *next;

	// Pages found in cleancache leave the list before ->readpages sees it, and nr_pages falls with
	// them so that the count still matches the list. The _safe iteration is needed because entries
	// are deleted during the walk.
	list_for_each_entry_safe(page, next, pages, lru) {
		if (read_from_cleancache(mapping, page)) {
			list_del(&page->lru);
			put_page(page);
			nr_pages--;
		}
	}
	if (!nr_pages)
		return;

	if (aops->readpages) {
		aops->readpages(filp, mapping, pages, nr_pages);
	} else {
		while (!list_empty(pages)) {
			// Pages were added at the head of the list, so the tail holds the lowest index. Taking
			// them from the tail reads in file order: pages 4, 5 and 6 sit on the list as 6, 5, 4
			// and are read as 4, 5, 6.
			struct page *page = list_entry(pages->prev, struct page, lru);

			list_del(&page->lru);
			if (!add_to_page_cache_lru(page, mapping, page->index, mapping_gfp_mask(mapping)))
				readpage_cached(mapping, filp, page);
			// Drops the reference from the allocation. A page that went into the cache lives on
			// through the cache's reference; one that lost the race for its index is freed.
			put_page(page);
		}
	}
	/* Pages ->readpages left on the list were not used. */
	while (!list_empty(pages)) {
		struct page *page = list_entry(pages->prev, struct page, lru);

		list_del(&page->lru);
		put_page(page);
	}
}

/* Reads [start, start + nr) below the end of the file that are not cached;
 * the page lookahead_size from the end gets the read-ahead mark. */
unsigned do_page_cache_readahead(struct address_space *mapping, struct file *filp, pgoff_t start,
				 unsigned long nr, unsigned long lookahead_size)
{
	struct inode *inode = mapping->host;
	loff_t isize = i_size_read(inode);
	LIST_HEAD(pages);
	unsigned n = 0;

	if (isize <= 0 || !mapping->a_ops || (!mapping->a_ops->readpage && !mapping->a_ops->readpages))
		return 0;
	// Index of the last page holding file data. With 4096-byte pages a size of 8192 gives 1 and a
	// size of 8193 gives 2. The check for an empty file above keeps isize - 1 from going negative.
	pgoff_t end_index = (pgoff_t)((isize - 1) >> PAGE_SHIFT);
	for (unsigned long i = 0; i < nr; i++) {
		pgoff_t index = start + i;

		if (index > end_index)
			break;
		struct page *page = find_get_page(mapping, index);
		if (page) {
			put_page(page);
			continue;
		}
		// Read-ahead is optional, so the allocation gives up early and without a warning. A
		// failure ends the batch, and the pages gathered so far are still read.
		page = alloc_page(mapping_gfp_mask(mapping) | __GFP_NORETRY | __GFP_NOWARN);
		if (!page)
			break;
		// The index is set before the page enters the cache because read_pages takes it from here
		// for both the cleancache lookup and the insert.
		page->index = index;
		// With nr 32 and lookahead_size 8 the page at i = 24 is marked, leaving 8 pages from the
		// mark to the end. A lookahead_size of 0 would need i = 32, which the loop does not reach,
		// so nothing is marked. No mark is set either if that page is already cached.
		if (i == nr - lookahead_size)
			SetPageReclaim(page); /* PG_readahead */
		list_add(&page->lru, &pages);
		n++;
	}
	if (n)
		read_pages(mapping, filp, &pages, n);
	return n;
}

bool page_readahead_mark(struct page *page)
{
	// The read-ahead mark shares its page flag with PG_reclaim, so the same bit is set by
	// do_page_cache_readahead and cleared by do_async_mmap_readahead.
	return PageReclaim(page);
}

} // namespace

void page_cache_sync_readahead(struct address_space *mapping, struct file_ra_state *ra, struct file *filp,
			       pgoff_t index, unsigned long req_count)
{
	unsigned long cap = ra && ra->ra_pages ? ra->ra_pages : 1;
	// Keeps the request between one page and the read-ahead limit: 100 pages with a limit of 32
	// become 32, and a request of 0 becomes 1. Without a read-ahead state, or with a limit of 0,
	// one page is read.
	unsigned long nr = clamp(req_count, 1UL, cap);

	do_page_cache_readahead(mapping, filp, index, nr, 0);
}
EXPORT_SYMBOL(page_cache_sync_readahead);

// Returns the page up to date, unlocked and referenced, or an error pointer. find_or_create_page
// hands it over locked, so one thread reads it while others wait, and those then find it up to
// date.
struct page *read_mapping_page(struct address_space *mapping, pgoff_t index, struct file *file)
{
	struct page *page;

retry:
	page = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
	if (!page)
		return (struct page *)ERR_PTR(-ENOMEM);
	if (PageUptodate(page)) {
		unlock_page(page);
		return page;
	}
	ClearPageError(page);
	int err = readpage_cached(mapping, file, page);
	if (err) {
		put_page(page);
		return (struct page *)ERR_PTR(err);
	}
	wait_on_page_locked(page);
	if (!PageUptodate(page)) {
		// The mapping is examined before the reference is dropped, as the page may be freed
		// afterwards. A page that was truncated during its read is tried again from the lookup;
		// one still in the cache but not up to date had a read error.
		bool gone = !page->mapping;
		put_page(page);
		if (gone)
			goto retry;
		return (struct page *)ERR_PTR(-EIO);
	}
	return page;
}
EXPORT_SYMBOL(read_mapping_page);

namespace {

/* The up-to-date page at index (read when needed), referenced; an error pointer. */
struct page *get_read_page(struct file *filp, struct address_space *mapping, pgoff_t index, pgoff_t last_index)
{
	struct page *page = find_get_page(mapping, index);

	if (!page) {
		page_cache_sync_readahead(mapping, &filp->f_ra, filp, index, last_index - index);
		page = find_get_page(mapping, index);
		if (!page)
			return read_mapping_page(mapping, index, filp);
	}
	if (PageUptodate(page))
		return page;
	// A page that is not up to date may be in the middle of another thread's read. Taking the lock
	// waits for that read, and the two checks below then tell whether the page was truncated or
	// has become valid.
	lock_page(page);
	if (!page->mapping) {
		unlock_page(page);
		put_page(page);
		return read_mapping_page(mapping, index, filp);
	}
	if (PageUptodate(page)) {
		unlock_page(page);
		return page;
	}
	ClearPageError(page);
	int err = readpage_cached(mapping, filp, page);
	if (err) {
		put_page(page);
		return (struct page *)ERR_PTR(err);
	}
	wait_on_page_locked(page);
	if (!PageUptodate(page)) {
		put_page(page);
		return (struct page *)ERR_PTR(-EIO);
	}
	return page;
}

// Copies page by page from the cache until the iterator is full or the file ends. written holds
// the bytes a direct read has already delivered and is included in the result, so an error is
// returned only if nothing was read at all.
ssize_t buffered_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t written)
{
	struct file *filp = iocb->ki_filp;
	struct address_space *mapping = filp->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = iocb->ki_pos;
	int error = 0;

	if (inode->i_sb->s_maxbytes && (u64)pos >= inode->i_sb->s_maxbytes)
		return 0;
	// Rounds up to the first page beyond the request. With 4096-byte pages, pos 5000 and 3000
	// bytes give 12095 >> 12 = 2, so page 1 alone is wanted; 4000 bytes would end at 9000 and give
	// 3.
	pgoff_t last_index = (pgoff_t)((pos + iov_iter_count(iter) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	while (iov_iter_count(iter)) {
		loff_t isize = i_size_read(inode);

		if (pos >= isize)
			break;
		pgoff_t index = (pgoff_t)(pos >> PAGE_SHIFT);
		size_t offset = pos & ~PAGE_MASK;
		struct page *page = get_read_page(filp, mapping, index, last_index);
		if (IS_ERR(page)) {
			error = (int)PTR_ERR(page);
			break;
		}
		// The size is read again once the page is valid, since the file may have been truncated
		// while it was being read. With the old size, bytes beyond the new end could be copied
		// out.
		isize = i_size_read(inode);
		if (pos >= isize) {
			put_page(page);
			break;
		}
		size_t nr = PAGE_SIZE;
		// The last page is valid only up to the end of the file: with a size of 5000 and 4096-byte
		// pages, page 1 holds (4999 & 4095) + 1 = 904 bytes.
		if (index == (pgoff_t)((isize - 1) >> PAGE_SHIFT))
			nr = ((isize - 1) & ~PAGE_MASK) + 1;
		if (nr <= offset) {
			put_page(page);
			break;
		}
		nr -= offset;
		size_t ret = copy_page_to_iter(page, offset, nr, iter);
		put_page(page);
		pos += ret;
		written += ret;
		// A short copy means the iterator is full or the destination faulted. A read of 100 bytes
		// from a full page also ends here, but written is then 100 and hides the error; -EFAULT
		// gets out only if not a single byte was copied.
		if (ret < nr) {
			error = -EFAULT;
			break;
		}
	}
	iocb->ki_pos = pos;
	return written ? written : error;
}

} // namespace

void init_sync_kiocb(struct kiocb *kiocb, struct file *filp)
{
	int flags = 0;

	if (filp->f_flags & O_APPEND)
		flags |= IOCB_APPEND;
	if (filp->f_flags & O_DIRECT)
		flags |= IOCB_DIRECT;
	// IOCB_DSYNC is what makes generic_write_sync act at all. IOCB_SYNC below only turns its data
	// sync into a full one.
	if ((filp->f_flags & O_DSYNC) || (filp->f_inode && filp->f_inode->i_sb && IS_SYNC(filp->f_inode)))
		flags |= IOCB_DSYNC;
	if (filp->f_flags & __O_SYNC)
		flags |= IOCB_SYNC;
	*kiocb = {};
	kiocb->ki_filp = filp;
	kiocb->ki_pos = filp->f_pos;
	kiocb->ki_flags = flags;
}
EXPORT_SYMBOL(init_sync_kiocb);

ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t count = iov_iter_count(iter);
	ssize_t retval = 0;

	if (!count)
		return 0;
	{
		// Page numbers of the first and last byte, so a request that crosses a boundary counts
		// both pages: position 4000 with 200 bytes covers pages 0 and 1 when pages are 4096 bytes.
		pgoff_t first = (pgoff_t)(iocb->ki_pos >> PAGE_SHIFT);
		pgoff_t last = (pgoff_t)((iocb->ki_pos + (loff_t)count - 1) >> PAGE_SHIFT);
		record_io_info(iocb->ki_filp, first, last - first + 1);
	}
	if (iocb->ki_flags & IOCB_DIRECT) {
		struct file *file = iocb->ki_filp;
		struct address_space *mapping = file->f_mapping;
		struct inode *inode = mapping->host;
		loff_t size = i_size_read(inode);

		if (!mapping->a_ops->direct_IO)
			return -EINVAL;
		// Direct I/O goes past the page cache, so dirty cached pages of the range are written out
		// first; otherwise the read would return older data.
		retval = filemap_write_and_wait_range(mapping, iocb->ki_pos, iocb->ki_pos + (loff_t)count - 1);
		if (retval < 0)
			return retval;
		retval = mapping->a_ops->direct_IO(iocb, iter);
		if (retval >= 0) {
			iocb->ki_pos += retval;
			count -= (size_t)retval;
		}
		// count is now what should remain in the iterator, and anything ->direct_IO consumed
		// beyond its result is given back. If 8192 bytes were asked for, 4096 were read and the
		// iterator is empty, it is moved back by 4096.
		iov_iter_revert(iter, count - iov_iter_count(iter));
		if (retval < 0 || !count || iocb->ki_pos >= size)
			return retval;
	}
	return buffered_read(iocb, iter, retval);
}
EXPORT_SYMBOL(generic_file_read_iter);

/* ---- writing ---- */

int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(file, mapping, pos, len, flags, pagep, fsdata);
}
EXPORT_SYMBOL(pagecache_write_begin);

int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, struct page *page, void *fsdata)
{
	return mapping->a_ops->write_end(file, mapping, pos, len, copied, page, fsdata);
}
EXPORT_SYMBOL(pagecache_write_end);

// Fixes the position and trims the length of a write, returning the bytes allowed, 0 for an empty
// write or an error. With a limit of 1000 and position 900, a write of 200 bytes is cut to 100. An
// append reads the file size here, so the inode lock must be held up to the end of the write.
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	loff_t limit = inode->i_sb->s_maxbytes ? (loff_t)inode->i_sb->s_maxbytes : MAX_LFS_FILESIZE;

	if (!iov_iter_count(from))
		return 0;
	if (iocb->ki_flags & IOCB_APPEND)
		iocb->ki_pos = i_size_read(inode);
	if (iocb->ki_pos < 0)
		return -EINVAL;
	if (iocb->ki_pos >= limit)
		return -EFBIG;
	iov_iter_truncate(from, (u64)(limit - iocb->ki_pos));
	return (ssize_t)iov_iter_count(from);
}
EXPORT_SYMBOL(generic_write_checks);

// Writes through the cache one page-sized piece at a time; the caller ensures there is at least
// one byte. It does not change ki_pos. If some pieces succeed before an error, their byte count is
// returned and the error is not.
ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos)
{
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->a_ops;
	ssize_t written = 0;
	long status = 0;

	do {
		size_t offset = pos & (PAGE_SIZE - 1);
		// Each piece stops at a page boundary. With 4096-byte pages and pos 5000 the offset is
		// 904, so the first piece is at most 3192 bytes and later ones start at offset 0.
		size_t bytes = min(PAGE_SIZE - offset, iov_iter_count(i));
		struct page *page;
		void *fsdata = nullptr;

		// The source is faulted in before ->write_begin, because the atomic copy below cannot
		// handle faults while the page is held. If the source were a mapping of that same page, a
		// fault at that point could wait for its own lock.
		if (iov_iter_fault_in_readable(i, bytes)) {
			status = -EFAULT;
			break;
		}
		status = a_ops->write_begin(file, mapping, pos, (unsigned)bytes, 0, &page, &fsdata);
		if (status < 0)
			break;
		size_t copied = iov_iter_copy_from_user_atomic(page, i, offset, bytes);
		status = a_ops->write_end(file, mapping, pos, (unsigned)bytes, (unsigned)copied, page, fsdata);
		if (status < 0)
			break;
		// ->write_end may accept fewer bytes than were copied, so the iterator and the position
		// move by its answer.
		copied = (size_t)status;
		iov_iter_advance(i, copied);
		if (!copied) {
			status = -EFAULT; /* the source faulted: nothing more can be copied */
			break;
		}
		pos += copied;
		written += copied;
		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(i));
	return written ? written : status;
}
EXPORT_SYMBOL(generic_perform_write);

// Drops the cached pages from start to end inclusive, waiting for their locks and for write-back.
// A page that is dirty or whose buffers cannot be freed stays and makes the result -EBUSY, but the
// rest of the range is still processed.
int invalidate_inode_pages2_range(struct address_space *mapping, pgoff_t start, pgoff_t end)
{
	struct page *pages[16];
	pgoff_t index = start;
	int ret = 0;
	unsigned n;

	while (index <= end && (n = find_get_pages_range_tag(mapping, &index, end, -1, 16, pages))) {
		for (unsigned k = 0; k < n; k++) {
			struct page *page = pages[k];

			lock_page(page);
			wait_on_page_writeback(page);
			if (page->mapping == mapping) {
				if (PageDirty(page) || (page_has_buffers(page) && !try_to_free_buffers(page)))
					ret = -EBUSY;
				else
					delete_from_page_cache(page);
			}
			unlock_page(page);
			put_page(page);
		}
		// After a page at the highest possible index the next index wraps to 0, and without this
		// test the walk would start over.
		if (index == 0)
			break;
	}
	return ret;
}
EXPORT_SYMBOL(invalidate_inode_pages2_range);

ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = iocb->ki_pos;
	size_t write_len = iov_iter_count(from);
	pgoff_t end = (pgoff_t)((pos + (loff_t)write_len - 1) >> PAGE_SHIFT);
	ssize_t written;

	if (!mapping->a_ops->direct_IO)
		return -EINVAL;
	written = filemap_write_and_wait_range(mapping, pos, pos + (loff_t)write_len - 1);
	if (written)
		return written;
	// Cached copies have to go before the device is written, or later buffered reads would return
	// the old data. If a page cannot be dropped, 0 is returned with the iterator untouched, and
	// __generic_file_write_iter then does the whole write through the cache.
	written = invalidate_inode_pages2_range(mapping, (pgoff_t)(pos >> PAGE_SHIFT), end);
	if (written)
		return written == -EBUSY ? 0 : written;
	written = mapping->a_ops->direct_IO(iocb, from);
	// Readers may have cached old contents again while the direct write was running, so the range
	// is dropped a second time. The result is not used, since the data has already been written.
	if (mapping->nrpages)
		invalidate_inode_pages2_range(mapping, (pgoff_t)(pos >> PAGE_SHIFT), end);
	if (written > 0) {
		pos += written;
		write_len -= (size_t)written;
		if (pos > i_size_read(inode) && !S_ISBLK(inode->i_mode)) {
			i_size_write(inode, pos);
			mark_inode_dirty(inode);
		}
		iocb->ki_pos = pos;
	}
	iov_iter_revert(from, write_len - iov_iter_count(from));
	return written;
}
EXPORT_SYMBOL(generic_file_direct_write);

int file_update_time(struct file *file)
{
	struct inode *inode = file_inode(file);
	struct timespec64 now = current_time(inode);

	if (inode->i_flags & S_NOCMTIME)
		return 0;
	// If both timestamps already equal the current time, the inode is not dirtied, which spares
	// frequent small writes a metadata update each.
	if (inode->i_mtime.tv_sec == now.tv_sec && inode->i_mtime.tv_nsec == now.tv_nsec &&
	    inode->i_ctime.tv_sec == now.tv_sec && inode->i_ctime.tv_nsec == now.tv_nsec)
		return 0;
	inode->i_mtime = now;
	inode->i_ctime = now;
	mark_inode_dirty_sync(inode);
	return 0;
}
EXPORT_SYMBOL(file_update_time);

// Does the write itself for generic_file_write_iter, which has checked the request and holds the
// inode lock. A direct write that stops early is finished through the cache, and ki_pos ends up
// past the bytes reported as written.
ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	ssize_t written = 0;
	ssize_t err;

	err = file_update_time(file);
	if (err)
		return err;
	if (iocb->ki_flags & IOCB_DIRECT) {
		written = generic_file_direct_write(iocb, from);
		if (written < 0 || !iov_iter_count(from))
			return written;
		loff_t pos = iocb->ki_pos;
		ssize_t status = generic_perform_write(file, from, pos);
		// If the buffered remainder fails after some bytes went out directly, those bytes are
		// reported in place of the error; ki_pos already covers them.
		if (status < 0)
			return written ? written : status;
		loff_t endbyte = pos + status - 1;
		// The buffered remainder is written out and then dropped from the cache, so that the
		// caller sees the effect of a direct write. The range is inclusive: pos 8192 and 100 bytes
		// end at 8291.
		err = filemap_write_and_wait_range(mapping, pos, endbyte);
		if (err)
			return written ? written : err;
		iocb->ki_pos = endbyte + 1;
		written += status;
		invalidate_inode_pages2_range(mapping, (pgoff_t)(pos >> PAGE_SHIFT), (pgoff_t)(endbyte >> PAGE_SHIFT));
		return written;
	}
	written = generic_perform_write(file, from, iocb->ki_pos);
	if (written > 0)
		iocb->ki_pos += written;
	return written;
}
EXPORT_SYMBOL(__generic_file_write_iter);

ssize_t generic_write_sync(struct kiocb *iocb, ssize_t count)
{
	if (iocb->ki_flags & IOCB_DSYNC) {
		// ki_pos is already past the written bytes, so the range is worked out backwards: ki_pos
		// 300 and count 100 sync bytes 200 to 299. The last argument is datasync, 1 unless
		// IOCB_SYNC asks for the metadata too.
		int ret = vfs_fsync_range(iocb->ki_filp, iocb->ki_pos - count, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);
		if (ret)
			return ret;
	}
	return count;
}
EXPORT_SYMBOL(generic_write_sync);

ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	ssize_t ret;

	inode_lock(inode);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	// The lock is released before the sync because an fsync such as __generic_file_fsync takes the
	// inode lock itself and would deadlock otherwise.
	inode_unlock(inode);
	if (ret > 0)
		ret = generic_write_sync(iocb, ret);
	return ret;
}
EXPORT_SYMBOL(generic_file_write_iter);

int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync)
{
	if (!file->f_op || !file->f_op->fsync)
		return -EINVAL;
	return file->f_op->fsync(file, start, end, datasync);
}
EXPORT_SYMBOL(vfs_fsync_range);

// Writes and waits for the data first, then writes the inode, so metadata is not synced after a
// data failure. The caller must not hold the inode lock.
int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	int err, ret;

	err = file_write_and_wait_range(file, start, end);
	if (err)
		return err;
	inode_lock(inode);
	ret = sync_inode_metadata(inode, 1);
	inode_unlock(inode);
	// Picks up an error recorded on the mapping since the data was waited for. A failure to write
	// the inode takes precedence.
	err = filemap_check_errors(file->f_mapping);
	return ret ? ret : err;
}
EXPORT_SYMBOL(__generic_file_fsync);

int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	int err = __generic_file_fsync(file, start, end, datasync);
	struct inode *inode = file->f_mapping->host;

	if (err || !inode->i_sb->s_bdev)
		return err;
	// The file system's metadata blocks sit in the cache of its block device, so they are flushed
	// as well. File systems without a device are finished before this.
	return sync_blockdev(inode->i_sb->s_bdev);
}
EXPORT_SYMBOL(generic_file_fsync);

/* ---- write-back of ranges ---- */

int filemap_check_errors(struct address_space *mapping)
{
	int ret = 0;

	if (test_bit(AS_ENOSPC, &mapping->flags) && test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	if (test_bit(AS_EIO, &mapping->flags) && test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}
EXPORT_SYMBOL(filemap_check_errors);

namespace {

int fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	struct writeback_control wbc = {};

	// An empty mapping has nothing to write, which also spares do_writepages a call with no a_ops.
	// The end offset is inclusive, and LONG_MAX below means no limit on the number of pages.
	if (!mapping->nrpages || !mapping->a_ops)
		return 0;
	wbc.sync_mode = (enum writeback_sync_modes)sync_mode;
	wbc.nr_to_write = LONG_MAX;
	wbc.range_start = start;
	wbc.range_end = end;
	return do_writepages(mapping, &wbc);
}

} // namespace

int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite_range);

int filemap_fdatawrite(struct address_space *mapping)
{
	return fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_ALL);
}
EXPORT_SYMBOL(filemap_fdatawrite);

// Starts write-back of the whole mapping with WB_SYNC_NONE and does not wait for it, so a return
// of 0 does not mean that the data has reached the device.
int filemap_flush(struct address_space *mapping)
{
	return fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_NONE);
}
EXPORT_SYMBOL(filemap_flush);

int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end)
{
	struct page *pages[16];
	pgoff_t index = (pgoff_t)(start >> PAGE_SHIFT);
	pgoff_t last = (pgoff_t)(end >> PAGE_SHIFT);
	unsigned n;

	// An empty range returns before the error check, so errors recorded on the mapping stay there
	// for a later caller.
	if (end < start)
		return 0;
	while (index <= last && (n = find_get_pages_range_tag(mapping, &index, last, PG_writeback, 16, pages))) {
		for (unsigned k = 0; k < n; k++) {
			wait_on_page_writeback(pages[k]);
			put_page(pages[k]);
		}
		if (index == 0)
			break;
	}
	return filemap_check_errors(mapping);
}
EXPORT_SYMBOL(filemap_fdatawait_range);

int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = 0;

	if (mapping->nrpages) {
		err = fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		// After -EIO there is no wait, but the recorded flags are still cleared, so the same
		// failure is not reported again by the next call. Other errors, such as -ENOSPC, may leave
		// pages in flight, so the wait goes ahead and the first error is kept.
		if (err != -EIO) {
			int err2 = filemap_fdatawait_range(mapping, lstart, lend);
			if (!err)
				err = err2;
		} else {
			filemap_check_errors(mapping);
		}
	} else {
		// Pages that failed to be written may have left the cache since, so even an empty mapping
		// can have an error to report.
		err = filemap_check_errors(mapping);
	}
	return err;
}
EXPORT_SYMBOL(filemap_write_and_wait_range);

int filemap_write_and_wait(struct address_space *mapping)
{
	return filemap_write_and_wait_range(mapping, 0, LLONG_MAX);
}
EXPORT_SYMBOL(filemap_write_and_wait);

int file_write_and_wait_range(struct file *file, loff_t start, loff_t end)
{
	return filemap_write_and_wait_range(file->f_mapping, start, end);
}
EXPORT_SYMBOL(file_write_and_wait_range);

/* ---- truncation (mm/truncate.c) ---- */

namespace {

// The file system's own ->invalidatepage takes precedence, as it may keep private state on the
// page. Plain buffers fall back to the block layer's version.
void do_invalidatepage(struct page *page, unsigned offset, unsigned length)
{
	struct address_space *mapping = page->mapping;

	if (mapping && mapping->a_ops && mapping->a_ops->invalidatepage)
		mapping->a_ops->invalidatepage(page, offset, length);
	else if (page_has_buffers(page))
		block_invalidatepage(page, offset, length);
}

/* Drops a locked page wholly inside the truncated range. */
void truncate_complete_page(struct page *page)
{
	// Buffers are let go while the page still has its mapping, which do_invalidatepage needs to
	// find the file system's callback.
	if (page_has_buffers(page))
		do_invalidatepage(page, 0, PAGE_SIZE);
	ClearPageDirty(page);
	/* Its data is gone with the file's: no copy goes to cleancache (the
	 * kernel's truncation clears PG_mappedtodisk, which a put needs). */
	ClearPageUptodate(page);
	delete_from_page_cache(page);
}

} // namespace

namespace {
void truncate_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
}

void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	/* Copies of truncated pages must not come back: before and after, as 5.4 does. */
	cleancache_invalidate_inode(mapping);
	truncate_pages_range(mapping, lstart, lend);
	cleancache_invalidate_inode(mapping);
}
EXPORT_SYMBOL(truncate_inode_pages_range);

// Drops what can be dropped without waiting or losing data and returns the number of pages
// removed. Unlike invalidate_inode_pages2_range, it passes over locked, dirty or busy pages and
// reports no error for them.
unsigned long invalidate_mapping_pages(struct address_space *mapping, pgoff_t start, pgoff_t end)
{
	struct page *pages[16];
	pgoff_t index = start;
	unsigned long count = 0;
	unsigned n;

	while (index <= end && (n = find_get_pages_range_tag(mapping, &index, end, -1, 16, pages))) {
		for (unsigned k = 0; k < n; k++) {
			struct page *page = pages[k];

			if (!trylock_page(page)) {
				put_page(page);
				continue;
			}
			/* Our reference, the cache's and that of attached buffers: anything more is a user of the page. */
			if (page->mapping == mapping && !PageDirty(page) && !PageWriteback(page) &&
			    page_count(page) <= 2 + (page_has_buffers(page) ? 1 : 0) &&
			    (!page_has_buffers(page) || try_to_free_buffers(page))) {
				delete_from_page_cache(page);
				count++;
			}
			unlock_page(page);
			put_page(page);
		}
		if (index == 0)
			break;
	}
	return count;
}
EXPORT_SYMBOL(invalidate_mapping_pages);

namespace {

// Both offsets are inclusive bytes, and lend -1 means to the end. With 4096-byte pages, 5000 to
// 12999 gives partial_start 904, partial_end 712, start 2 and end 3: page 2 is dropped, page 1 is
// zeroed from byte 904 and page 3 up to byte 712.
void truncate_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	unsigned partial_start = lstart & (PAGE_SIZE - 1);
	unsigned partial_end = (lend + 1) & (PAGE_SIZE - 1);
	pgoff_t start = (pgoff_t)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	pgoff_t end = lend == -1 ? (pgoff_t)-1 : (pgoff_t)((lend + 1) >> PAGE_SHIFT);
	struct page *pages[16];

	if (!mapping->nrpages)
		return;
	/* Whole pages [start, end). */
	pgoff_t index = start;
	unsigned n;
	// The test of end against start also protects end - 1: for bytes 0 to 99 both are 0, and the
	// subtraction would wrap to the highest index and take in the whole file.
	while (end > start && index < end &&
	       (n = find_get_pages_range_tag(mapping, &index, end - 1, -1, 16, pages))) {
		for (unsigned k = 0; k < n; k++) {
			struct page *page = pages[k];

			lock_page(page);
			wait_on_page_writeback(page);
			if (page->mapping == mapping)
				truncate_complete_page(page);
			unlock_page(page);
			put_page(page);
		}
	}
	/* The partial page at the start. */
	if (partial_start) {
		struct page *page = find_lock_page(mapping, start - 1);
		if (page) {
			unsigned top = PAGE_SIZE;
			// For bytes 100 to 199 start is 1 and end is 0, so both partial pages are page 0. One
			// pass zeroes 100 up to 200, and clearing partial_end skips the second step.
			if (start > end) { /* start and end in the same page */
				top = partial_end;
				partial_end = 0;
			}
			wait_on_page_writeback(page);
			// The cut-off part is zeroed because the page stays cached, and the old bytes would
			// show again if the file grew later.
			zero_user_segment(page, partial_start, top);
			if (page_has_buffers(page))
				do_invalidatepage(page, partial_start, top - partial_start);
			unlock_page(page);
			put_page(page);
		}
	}
	/* The partial page at the end. */
	if (partial_end && lend != -1) {
		struct page *page = find_lock_page(mapping, end);
		if (page) {
			wait_on_page_writeback(page);
			zero_user_segment(page, 0, partial_end);
			if (page_has_buffers(page))
				do_invalidatepage(page, 0, partial_end);
			unlock_page(page);
			put_page(page);
		}
	}
}
} // namespace

void truncate_inode_pages(struct address_space *mapping, loff_t lstart)
{
	truncate_inode_pages_range(mapping, lstart, (loff_t)-1);
}
EXPORT_SYMBOL(truncate_inode_pages);

// Empties the mapping and frees its tree, so nothing else may be using the mapping by now. A later
// use through tree_of would create a new tree.
void truncate_inode_pages_final(struct address_space *mapping)
{
	truncate_inode_pages(mapping, 0);
	if (mapping->nrpages)
		pr_warn("VFS: %lu pages still cached at the final truncation\n", mapping->nrpages);
	page_cache_tree *t = mapping->i_pages;
	if (t) {
		// Removing the tree under trees_lock makes sure that reclaim is not walking it and cannot
		// reach it again before the delete below. Dirty tags still counted in it are taken off the
		// global total here.
		std::lock_guard<std::mutex> r(trees_lock);
		trees.erase(t);
		nr_dirty_tags -= (long)t->nr_dirty_tagged;
	}
	delete t;
	mapping->i_pages = nullptr;
}
EXPORT_SYMBOL(truncate_inode_pages_final);

void truncate_pagecache(struct inode *inode, loff_t newsize)
{
	truncate_inode_pages(inode->i_mapping, newsize);
}
EXPORT_SYMBOL(truncate_pagecache);

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	// The size shrinks before the pages are dropped. Faults and reads compare against the size, so
	// they do not bring pages beyond the new end back into the cache behind the truncation.
	i_size_write(inode, newsize);
	truncate_pagecache(inode, newsize);
}
EXPORT_SYMBOL(truncate_setsize);

/* ---- file faults ---- */

namespace {

// Read-around stops once misses outnumber hits by more than this. The counter is capped at ten
// times the value, so from the cap of 1000 it takes about 900 faults on cached pages before
// read-around resumes.
constexpr unsigned MMAP_LOTSAMISS = 100;

/* The path of an open file for the markers. */
const char *marker_path(struct file *file, char *buf, int len)
{
	if (!file->f_path.dentry) {
		snprintf(buf, (size_t)len, "file_path failed(%ld)", (long)-EINVAL);
		return buf;
	}
	// The path is built from the end of the buffer, so the result usually points inside buf and
	// not at its start. Use the returned pointer, and only as long as buf exists.
	char *p = dentry_path_raw(file->f_path.dentry, buf, len);
	if (IS_ERR(p)) {
		snprintf(buf, (size_t)len, "file_path failed(%ld)", PTR_ERR(p));
		return buf;
	}
	return p;
}

/* One read-ahead of the fault path between a begin and an end marker. */
void traced_readahead(struct file *file, struct address_space *mapping, int sync, pgoff_t start,
		      unsigned long nr, unsigned long lookahead)
{
	// The state is sampled once, so a begin marker gets its end marker even if tracing is switched
	// off during the read.
	bool traced = tracing_is_on();

	if (traced) {
		char path[256], text[320];
		snprintf(text, sizeof(text), "%d , %s , %lu , %d", sync, marker_path(file, path, sizeof(path)),
			 start, (int)nr);
		tracing_mark_write(0, text);
	}
	do_page_cache_readahead(mapping, file, start, nr, lookahead);
	if (traced)
		tracing_mark_write(1, "");
}

// Chooses what to read when a fault finds no cached page. With random access advised or read-ahead
// disabled nothing is read here, and filemap_fault reads the single page itself. Sequential access
// reads forward from the fault; otherwise a window around it is read.
void do_sync_mmap_readahead(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;
	struct address_space *mapping = file->f_mapping;
	pgoff_t offset = vmf->pgoff;

	if (vmf->vma->vm_flags & VM_RAND_READ)
		return;
	if (!ra->ra_pages)
		return;
	if (vmf->vma->vm_flags & VM_SEQ_READ) {
		traced_readahead(file, mapping, 1, offset, ra->ra_pages, 0);
		return;
	}
	if (ra->mmap_miss < MMAP_LOTSAMISS * 10)
		ra->mmap_miss++;
	if (ra->mmap_miss > MMAP_LOTSAMISS)
		return;
	/* Read-around: half a window before the fault, the last quarter marked. */
	unsigned long window = mmap_readaround_window(ra->ra_pages);
	if (!window)
		return;
	// A window of 32 at offset 100 starts at 84 and covers pages 84 to 115; async_size 8 puts the
	// mark on page 108. Near the start of the file, for example at offset 10, the window begins at
	// 0.
	ra->start = offset > window / 2 ? offset - window / 2 : 0;
	ra->size = (unsigned)window;
	ra->async_size = (unsigned)(window / 4);
	traced_readahead(file, mapping, 1, ra->start, ra->size, ra->async_size);
}

void do_async_mmap_readahead(struct vm_fault *vmf, struct page *page)
{
	struct file *file = vmf->vma->vm_file;
	struct file_ra_state *ra = &file->f_ra;

	if (vmf->vma->vm_flags & VM_RAND_READ)
		return;
	// Each fault that hits the cache takes back one miss, so files with good locality keep
	// read-around enabled.
	if (ra->mmap_miss > 0)
		ra->mmap_miss--;
	if (!page_readahead_mark(page) || !ra->ra_pages)
		return;
	// The mark is removed first, so later faults on this page do not start the same read-ahead
	// again. The next batch begins right after the faulting page.
	ClearPageReclaim(page);
	traced_readahead(file, file->f_mapping, 0, vmf->pgoff + 1, ra->ra_pages, 0);
}

pgoff_t pages_of(struct inode *inode)
{
	return (pgoff_t)DIV_ROUND_UP(i_size_read(inode), (loff_t)PAGE_SIZE);
}

} // namespace

// Returns the page locked and referenced in vmf->page, with VM_FAULT_LOCKED telling the caller to
// unlock it. VM_FAULT_MAJOR is added if the page was not cached at first. Offsets beyond the last
// page of the file and read errors give SIGBUS.
vm_fault_t filemap_fault(struct vm_fault *vmf)
{
	struct file *file = vmf->vma->vm_file;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	pgoff_t offset = vmf->pgoff;
	vm_fault_t ret = 0;
	struct page *page;

	if (offset >= pages_of(inode))
		return VM_FAULT_SIGBUS;
	page = find_get_page(mapping, offset);
	if (page) {
		do_async_mmap_readahead(vmf, page);
		lock_page(page);
	} else {
		ret = VM_FAULT_MAJOR;
		do_sync_mmap_readahead(vmf);
	}
	// ->readpage unlocks the page, so a successful read goes round once more to find it locked and
	// up to date. An ordinary miss therefore takes up to two rounds, and the third leaves room for
	// one truncation in between.
	for (int tries = 0; tries < 3; tries++) {
		if (!page) {
			page = pagecache_get_page(mapping, offset, FGP_CREAT | FGP_LOCK, vmf->gfp_mask);
			if (!page)
				return VM_FAULT_OOM;
		}
		if (page->mapping != mapping) { /* truncated */
			unlock_page(page);
			put_page(page);
			page = nullptr;
			continue;
		}
		if (PageUptodate(page)) {
			// The size is checked again under the page lock. Truncation lowers the size first and
			// needs this lock to drop the page, so a page that passes stays in place until the
			// fault handler unlocks it.
			if (offset >= pages_of(inode)) {
				unlock_page(page);
				put_page(page);
				return VM_FAULT_SIGBUS;
			}
			vmf->page = page;
			return ret | VM_FAULT_LOCKED;
		}
		ClearPageError(page);
		int error = readpage_cached(mapping, file, page);
		if (!error) {
			wait_on_page_locked(page);
			if (!PageUptodate(page))
				error = -EIO;
		}
		put_page(page);
		page = nullptr;
		if (error)
			return VM_FAULT_SIGBUS;
	}
	return VM_FAULT_SIGBUS;
}
EXPORT_SYMBOL(filemap_fault);

int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	// filemap_fault depends on ->readpage to fill pages, so a file without it is refused at mmap
	// time and not at the first fault.
	if (!file->f_mapping->a_ops || !file->f_mapping->a_ops->readpage)
		return -ENOEXEC;
	return 0;
}
EXPORT_SYMBOL(generic_file_mmap);

/* ---- reclaim of clean pages (mm/vmscan.c) ---- */

namespace {

/* The tree reclaim looks at first next time: scans go round all trees. */
page_cache_tree *reclaim_cursor;

unsigned long pagecache_count(struct shrinker *, struct shrink_control *)
{
	unsigned long n = 0;
	std::lock_guard<std::mutex> r(trees_lock);

	// The page counts are read without the tree locks, so the sum is an estimate. The result is an
	// eighth, but at least 256 or everything there is: 80000 pages give 10000, 1000 give 256 and
	// 100 give 100.
	for (page_cache_tree *t : trees)
		n += READ_ONCE(t->mapping->nrpages);
	/* An eighth of the cache per pressure call, as a scan priority would. */
	return n ? max(n >> 3, min(n, 256UL)) : SHRINK_EMPTY;
}

/* A page only the cache (and its buffers) hold, clean, idle and not mapped. */
bool reclaimable(struct page *page)
{
	// Called under the tree lock without a reference of its own, so the expected count is the
	// cache's one plus one for buffers. It is a first filter; pagecache_scan repeats the checks
	// under the page lock.
	return page_count(page) == 1 + (page_has_buffers(page) ? 1 : 0) && !PageDirty(page) && !PageWriteback(page) && !PageLocked(page) &&
	       page_mapcount(page) <= 0;
}

/* Drops up to nr_to_scan clean pages. Candidates are taken with a reference
 * under the trees' locks and dropped under the page lock, as truncation
 * does, so a tree being torn down waits for the page in hand. */
unsigned long pagecache_scan(struct shrinker *, struct shrink_control *sc)
{
	std::vector<struct page *> cand;
	unsigned long freed = 0;

	{
		std::lock_guard<std::mutex> r(trees_lock);
		// The scan resumes at the tree after the last one visited and wraps at the end, so large
		// early trees do not take all the pressure. The cursor serves as a position in the set and
		// is not dereferenced, so its tree may be gone by now.
		auto it = reclaim_cursor ? trees.upper_bound(reclaim_cursor) : trees.begin();
		for (size_t visited = 0; visited < trees.size() && cand.size() < sc->nr_to_scan; visited++) {
			if (it == trees.end())
				it = trees.begin();
			page_cache_tree *t = *it++;
			struct radix_tree_iter iter;
			void __rcu **slot;
			std::lock_guard<std::mutex> g(t->lock);
			radix_tree_for_each_slot(slot, &t->pages, &iter, 0) {
				if (cand.size() >= sc->nr_to_scan)
					break;
				struct page *page = (struct page *)radix_tree_deref_slot(slot);
				if (!reclaimable(page))
					continue;
				get_page(page);
				cand.push_back(page);
			}
			// The cursor moves on even if the scan stopped in the middle of this tree. The rest of
			// its pages wait until the scans have gone round the other trees.
			reclaim_cursor = t;
		}
	}
	for (struct page *page : cand) {
		// Reclaim can run inside an allocation made by a thread that already holds page locks, so
		// waiting here could deadlock. A locked page is in use anyway and is passed over.
		if (!trylock_page(page)) {
			put_page(page);
			continue;
		}
		struct address_space *mapping = page->mapping;
		// The page may have been truncated, dirtied or picked up by someone since the tree lock
		// was released. The expected count is now 2 plus buffers, because the scan holds a
		// reference as well.
		bool drop = mapping && page_count(page) == 2 + (page_has_buffers(page) ? 1 : 0) && !PageDirty(page) &&
			    !PageWriteback(page) && page_mapcount(page) <= 0;
		/* Buffers may belong to a file system holding its locks while it allocates. */
		if (drop && page_has_buffers(page))
			drop = (sc->gfp_mask & __GFP_FS) && try_to_free_buffers(page);
		if (drop) {
			// This takes the tree's lock itself, which is why candidates are gathered first and
			// dropped after both locks are released.
			delete_from_page_cache(page);
			freed++;
		}
		unlock_page(page);
		put_page(page);
	}
	return freed;
}

struct shrinker pagecache_shrinker = {
	.count_objects = pagecache_count,
	.scan_objects = pagecache_scan,
	.batch = 256,
};

int pagecache_shrinker_init(void)
{
	return register_shrinker(&pagecache_shrinker);
}
core_initcall(pagecache_shrinker_init);

} // namespace
