// SPDX-License-Identifier: GPL-2.0
/*
 * Pages cleared ahead of time by idle-class threads: "kzerod" keeps a list
 * of zeroed order-0 pages between two watermarks for anonymous faults, and
 * "kzerod_huge" keeps per-zone pools of zeroed order-9 blocks (from freed
 * blocks it clears and from fresh allocations) for huge-page faults and the
 * ION order-9 pool. Listed order-0 pages are non-LRU movable pages of an
 * internal mapping, so compaction can move them. Both threads stay idle
 * during an app launch or a memory boost; fault paths never wait.
 */
#define KBUILD_MODNAME "kzerod"
#include <linux/atomic.h>
#include <linux/freezer.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/list.h>
#include <linux/memblock.h>
#include <linux/migrate.h>
#include <linux/mm.h>
#include <linux/moduleparam.h>
#include <linux/notifier.h>
#include <linux/pagemap.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/shrinker.h>
#include <linux/spinlock.h>
#include <linux/wait.h>

#include "kzerod.h"
#include "mem_boost.h"

// Low and high marks give hysteresis: a wake-up is sent only when fewer than 6400 pages are
// listed, and the round then runs until 12800, so the thread does not start up for each page
// taken.
#define KZEROD_WMARK_LOW 6400UL   /* pages: 25,600 kB */
#define KZEROD_WMARK_HIGH 12800UL /* pages: 51,200 kB */
#define HUGEPAGE_ORDER 9
#define HUGEPAGE_NR (1UL << HUGEPAGE_ORDER)
#define NR_POOL_ZONES 3
// At 250 jiffies per second this is 10 seconds, and the limit interval below is 100 ms. Both are
// raw jiffies, so their real length changes with HZ.
#define HUGEPAGE_WAKE_INTERVAL 2500UL  /* jiffies between wake-ups of kzerod_huge */
#define HUGEPAGE_LIMIT_INTERVAL 25UL   /* jiffies between limit recalculations */
#define HUGEPAGE_COMPACT_INTERVAL 900000UL /* one hour */
#define THP_POOL_MAX_ANON_THPS 1023UL

// Only KZEROD_RUNNING steers the code: it is the thread's wait condition, and it makes further
// wake-ups return early. The other three record why the last round ended, and a wake-up is
// accepted from each of them.
enum kzerod_states {
	KZEROD_RUNNING = 0,
	KZEROD_FINISHED = 1,
	KZEROD_STOPPED_NOMEM = 2,
	KZEROD_PAUSED = 3,
};

/* ---- pre-zeroed order-0 list ---- */
static LIST_HEAD(prezeroed_list);
static DEFINE_SPINLOCK(prezeroed_lock);
/* Changed under prezeroed_lock; read without it by the watermark checks, hence atomic. */
static atomic_long_t nr_prezeroed;
static unsigned long kzerod_wmark_low;      /* set by the thread */
// Zero means the thread has not set the marks yet; until then wake-ups are ignored and no zeroing
// is done.
static unsigned long kzerod_wmark_high;
static unsigned long kzerod_totalram_pages;
static int kzerod_state = KZEROD_FINISHED;  /* READ_ONCE/WRITE_ONCE */
static bool kzerod_enabled = true;
static struct task_struct *task_kzerod;
static DECLARE_WAIT_QUEUE_HEAD(kzerod_wait);
// True between the start and end events of an app launch. Both threads and both wake-up paths read
// it through kzerod_should_pause or directly.
static bool app_launch;
// Running totals that are never reset here. The launch subscriber saves their values at the start
// and reports the differences at the end.
int kzerod_zero_page_alloc_total;
int kzerod_zero_page_alloc_prezero;

/* Launch accounting, written only by the app-launch subscriber. */
static int launch_alloc_total, launch_alloc_prezero;
static unsigned long launch_start_jiffies;

/* The internal mapping of listed pages: its operations move them for compaction. */
static bool kzerod_page_isolate(struct page *page, isolate_mode_t mode);
static int kzerod_page_migrate(struct address_space *mapping, struct page *newpage, struct page *page,
			       enum migrate_mode mode);
static void kzerod_page_putback(struct page *page);
static const struct address_space_operations kzerod_aops = {
	.isolate_page = kzerod_page_isolate,
	.migratepage = kzerod_page_migrate,
	.putback_page = kzerod_page_putback,
};
static struct address_space kzerod_mapping = {.a_ops = &kzerod_aops};

/* ---- zeroed huge-page pool, per zone (0 DMA32, 1 Normal, 2 Movable) ---- */
static struct list_head hugepage_list[NR_POOL_ZONES];
// Blocks taken from the free path that still hold old data. They must pass through
// zeroing_nonzero_list before they can be handed out as zeroed.
static struct list_head hugepage_nonzero_list[NR_POOL_ZONES];
static spinlock_t hugepage_list_lock[NR_POOL_ZONES];
static spinlock_t hugepage_nonzero_list_lock[NR_POOL_ZONES];
static int nr_hugepages[NR_POOL_ZONES];          /* hugepage_list_lock */
static int nr_hugepages_nonzero[NR_POOL_ZONES];  /* hugepage_nonzero_list_lock */
// The quota is a zone's fixed ceiling in blocks, set once at init. The limit is the current
// target, recalculated between 0 and the quota as free memory changes.
static int nr_hugepages_quota[NR_POOL_ZONES];
static int nr_hugepages_limit[NR_POOL_ZONES];
static unsigned long hugepage_avail_low[NR_POOL_ZONES];
static unsigned long hugepage_avail_high[NR_POOL_ZONES];
static int nr_hugepages_tried[NR_POOL_ZONES];
static int nr_hugepages_alloced[NR_POOL_ZONES];
// Indexed by requester type, not by zone. It shares the size NR_POOL_ZONES because there are also
// three HPAGE_TYPE values, so a fourth type would need a larger array.
static int nr_hugepages_alloced_types[NR_POOL_ZONES];
static int nr_hugepages_fill_tried[NR_POOL_ZONES];
static int nr_hugepages_fill_done[NR_POOL_ZONES];
// Starts at 1 so that kzerod_huge makes its first pass, and fills the pool, as soon as it is
// created.
static int hugepage_kzerod_wakeup = 1;
static DECLARE_WAIT_QUEUE_HEAD(hugepage_kzerod_wait);
static unsigned long last_wakeup_stamp;
static unsigned long last_limit_stamp;
static bool limits_ever_computed;
static unsigned long last_compact_stamp;
static bool compacted_once;
static int nr_compactions;
static struct task_struct *task_kzerod_huge;
static bool hugepage_pool_ready;

static int kzerod_enabled_param_set(const char *val, const struct kernel_param *kp);
static const struct kernel_param_ops kzerod_enabled_param_ops = {
	.set = kzerod_enabled_param_set,
	.get = param_get_bool,
};
module_param_cb(enabled, &kzerod_enabled_param_ops, &kzerod_enabled, 0644);
module_param_array(nr_hugepages, int, NULL, 0444);
module_param_array(nr_hugepages_nonzero, int, NULL, 0444);
module_param_array(nr_hugepages_alloced, int, NULL, 0444);
module_param_array(nr_hugepages_alloced_types, int, NULL, 0444);
module_param_array(nr_hugepages_tried, int, NULL, 0444);
module_param_array(nr_hugepages_fill_tried, int, NULL, 0444);
module_param_array(nr_hugepages_fill_done, int, NULL, 0444);
module_param_array(nr_hugepages_quota, int, NULL, 0444);
module_param_array(nr_hugepages_limit, int, NULL, 0444);
module_param_array(hugepage_avail_low, ulong, NULL, 0644);
module_param_array(hugepage_avail_high, ulong, NULL, 0644);

static inline unsigned long pages_to_kb(unsigned long pages)
{
	// With 4 KiB pages the shift is 2, so 6400 pages give 25600 kB.
	return pages << (PAGE_SHIFT - 10);
}

static inline bool caller_is_kswapd(void)
{
	return current->flags & PF_KSWAPD;
}

static bool kzerod_should_pause(void)
{
	return READ_ONCE(app_launch) || need_memory_boosting(NULL);
}

/* ---- pre-zeroed list ---- */

static void kzerod_update_wmark(void)
{
	unsigned long total = totalram_pages();

	if (kzerod_wmark_high && kzerod_totalram_pages == total)
		return;
	kzerod_totalram_pages = total;
	kzerod_wmark_low = KZEROD_WMARK_LOW;
	kzerod_wmark_high = KZEROD_WMARK_HIGH;
}

// Cheap enough for each allocation: it returns without touching the wait queue unless the list is
// below the low mark and no round is running. The state is set before wake_up because it is the
// condition the thread tests; a wake-up alone would send it back to sleep.
void try_wake_up_kzerod(void)
{
	if (READ_ONCE(app_launch) || need_memory_boosting(NULL))
		return;
	if (!kzerod_wmark_high || (unsigned long)atomic_long_read(&nr_prezeroed) >= kzerod_wmark_low)
		return;
	if (READ_ONCE(kzerod_state) == KZEROD_RUNNING)
		return;
	trace_printk("kzerod: %d to %d\n", READ_ONCE(kzerod_state), KZEROD_RUNNING);
	WRITE_ONCE(kzerod_state, KZEROD_RUNNING);
	wake_up(&kzerod_wait);
}

/* Takes the page's movable mark and mapping away as it leaves the list (page locked). */
static void prezeroed_page_unmark(struct page *page)
{
	__ClearPageMovable(page);
	page->mapping = NULL;
}

// Returns a zeroed page whose single reference now belongs to the caller, or NULL when the list is
// disabled, contended or empty, or its first page is busy. NULL is an ordinary result, so the
// caller needs another source of pages.
struct page *alloc_zeroed_page(void)
{
	struct page *page = NULL;

	if (!READ_ONCE(kzerod_enabled))
		return NULL;
	if (!spin_trylock(&prezeroed_lock))
		return NULL;
	if (!list_empty(&prezeroed_list)) {
		page = list_first_entry(&prezeroed_list, struct page, lru);
		// The lock order is page lock before prezeroed_lock, and here it is reversed, so only a
		// trylock is allowed: waiting could deadlock, and sleeping under a spinlock is forbidden.
		// The page lock also keeps compaction from isolating the page while its movable mark is
		// removed.
		if (trylock_page(page)) {
			list_del_init(&page->lru);
			prezeroed_page_unmark(page);
			unlock_page(page);
			atomic_long_dec(&nr_prezeroed);
		} else {
			page = NULL;
		}
	}
	spin_unlock(&prezeroed_lock);
	// Called even when no page was obtained, so an empty list still gets its refill started.
	try_wake_up_kzerod();

	// A listed page carries one reference, the list's own. A higher count means someone else has
	// pinned it, and handing it out would give the caller a page that is not exclusively its own.
	if (page && page_count(page) != 1) {
		/* Compaction holds a reference: the page goes back to the list for it. */
		lock_page(page);
		__SetPageMovable(page, &kzerod_mapping);
		spin_lock(&prezeroed_lock);
		// Added at the tail, so the next caller is offered a different page first.
		list_add_tail(&page->lru, &prezeroed_list);
		atomic_long_inc(&nr_prezeroed);
		spin_unlock(&prezeroed_lock);
		unlock_page(page);
		return NULL;
	}
	return page;
}

unsigned long kzerod_get_zeroed_size(void)
{
	return (unsigned long)atomic_long_read(&nr_prezeroed);
}

// Takes over the reference that came with the allocation as the list's own. The page is marked
// movable under its lock and before it is listed, so a page found on the list already has its
// mapping.
static void prezeroed_list_add(struct page *page, bool head)
{
	lock_page(page);
	__SetPageMovable(page, &kzerod_mapping);
	spin_lock(&prezeroed_lock);
	if (head)
		list_add(&page->lru, &prezeroed_list);
	else
		list_add_tail(&page->lru, &prezeroed_list);
	atomic_long_inc(&nr_prezeroed);
	spin_unlock(&prezeroed_lock);
	unlock_page(page);
}

static void kzerod_drain(void)
{
	unsigned long drained = 0;
	LIST_HEAD(pages);

	spin_lock(&prezeroed_lock);
	// The whole list moves to a private one under the lock and is released afterwards, because
	// lock_page can sleep and must not be called with a spinlock held.
	list_splice_init(&prezeroed_list, &pages);
	drained = (unsigned long)atomic_long_read(&nr_prezeroed);
	atomic_long_set(&nr_prezeroed, 0);
	spin_unlock(&prezeroed_lock);
	while (!list_empty(&pages)) {
		struct page *page = list_first_entry(&pages, struct page, lru);

		list_del_init(&page->lru);
		lock_page(page);
		prezeroed_page_unmark(page);
		unlock_page(page);
		put_page(page);
	}
	trace_printk("kzerod: drained %luKB\n", pages_to_kb(drained));
}

// Migration core calls this with the page locked. The page leaves the list and the count until
// either kzerod_page_migrate lists its replacement or kzerod_page_putback returns it, so each
// decrement here is matched by one increment there.
static bool kzerod_page_isolate(struct page *page, isolate_mode_t mode)
{
	spin_lock(&prezeroed_lock);
	list_del_init(&page->lru);
	atomic_long_dec(&nr_prezeroed);
	spin_unlock(&prezeroed_lock);
	return true;
}

static int kzerod_page_migrate(struct address_space *mapping, struct page *newpage, struct page *page,
			       enum migrate_mode mode)
{
	// The new page needs a reference for its place on the list, just as the old page had one; the
	// put_page below drops the old page's. The contents are copied before the old page loses its
	// mark, and since they are all zero the new page is valid for the list at once.
	get_page(newpage);
	__SetPageMovable(newpage, mapping);
	copy_page(page_address(newpage), page_address(page));
	prezeroed_page_unmark(page);
	put_page(page);
	spin_lock(&prezeroed_lock);
	list_add(&newpage->lru, &prezeroed_list);
	atomic_long_inc(&nr_prezeroed);
	spin_unlock(&prezeroed_lock);
	return MIGRATEPAGE_SUCCESS;
}

// Undoes kzerod_page_isolate when migration did not happen. The page kept its mark, mapping and
// list reference, so relinking and counting it is enough.
static void kzerod_page_putback(struct page *page)
{
	spin_lock(&prezeroed_lock);
	list_add(&page->lru, &prezeroed_list);
	atomic_long_inc(&nr_prezeroed);
	spin_unlock(&prezeroed_lock);
}

// Adds pages one by one until the high mark. Returns 0 when it is reached, -ENOMEM when the
// allocator has nothing to give, and -ENODEV when disabled or told to pause; kzerod() turns these
// into the final state. *zeroed counts the pages added in this round, whatever the result.
static int kzerod_zeroing(unsigned long *zeroed)
{
	// The allocator does the clearing through __GFP_ZERO. Without direct reclaim and with
	// __GFP_NORETRY the allocation fails early instead of pushing out other memory to fill a
	// cache; kswapd may still be woken.
	const gfp_t gfp = (GFP_HIGHUSER_MOVABLE | __GFP_ZERO | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_DIRECT_RECLAIM;

	if (!READ_ONCE(kzerod_enabled))
		return -ENODEV;
	for (;;) {
		// Tested before each page, so a launch or boost that begins in mid-round stops the thread
		// after at most one more page.
		if (kzerod_should_pause())
			return -ENODEV;
		if (!kzerod_wmark_high || (unsigned long)atomic_long_read(&nr_prezeroed) >= kzerod_wmark_high)
			return 0;
		struct page *page = alloc_pages(gfp, 0);
		if (!page)
			return -ENOMEM;
		prezeroed_list_add(page, true);
		(*zeroed)++;
		if (!READ_ONCE(kzerod_enabled))
			return -ENODEV;
	}
}

static int kzerod(void *p)
{
	set_freezable();
	kzerod_update_wmark();
	while (!kthread_should_stop()) {
		// The stop test is part of the condition because kthread_stop wakes the thread without
		// changing kzerod_state.
		wait_event_freezable(kzerod_wait, READ_ONCE(kzerod_state) == KZEROD_RUNNING || kthread_should_stop());
		if (kthread_should_stop())
			break;
		trace_printk("woken up %lu < %lu < %lu KB\n", pages_to_kb(kzerod_wmark_low),
			     pages_to_kb((unsigned long)atomic_long_read(&nr_prezeroed)), pages_to_kb(kzerod_wmark_high));
		unsigned long start = jiffies;
		unsigned long before = (unsigned long)atomic_long_read(&nr_prezeroed), zeroed = 0;
		kzerod_update_wmark();
		int ret = kzerod_zeroing(&zeroed);
		trace_printk("ret:%s(%d) zeroed:%lu->%lu(%luKB) %ums\n", ret ? "paused" : "finished", ret,
			     pages_to_kb(before), pages_to_kb((unsigned long)atomic_long_read(&nr_prezeroed)), pages_to_kb(zeroed),
			     jiffies_to_msecs(jiffies - start));
		switch (ret) {
		case 0:
			WRITE_ONCE(kzerod_state, KZEROD_FINISHED);
			break;
		case -ENOMEM:
			WRITE_ONCE(kzerod_state, KZEROD_STOPPED_NOMEM);
			break;
		default:
			// Covers -ENODEV, both for a pause and for a disabled list. The next accepted wake-up
			// starts a new round from here.
			WRITE_ONCE(kzerod_state, KZEROD_PAUSED);
			break;
		}
	}
	return 0;
}

static int kzerod_enabled_param_set(const char *val, const struct kernel_param *kp)
{
	bool old = READ_ONCE(kzerod_enabled);
	int ret;

	if (!task_kzerod) {
		pr_err("can't enable, task_kzerod is not ready\n");
		return -ENODEV;
	}
	ret = param_set_bool(val, kp);
	if (ret)
		return ret;
	// Writing the value already in force does nothing, so the list is drained or the thread woken
	// only on a real change.
	if (old == READ_ONCE(kzerod_enabled))
		return 0;
	if (!kzerod_enabled) {
		kzerod_drain();
		trace_printk("kzerod: disabled\n");
	} else {
		// Set directly instead of through try_wake_up_kzerod, so enabling starts a round whatever
		// the list size. If a launch or boost is under way, that round ends at its first pause
		// test.
		WRITE_ONCE(kzerod_state, KZEROD_RUNNING);
		wake_up(&kzerod_wait);
		trace_printk("kzerod: enabled\n");
	}
	return 0;
}

/* ---- huge-page pool ---- */

static bool hugepage_pool_may_wake(int z)
{
	int limit = READ_ONCE(nr_hugepages_limit[z]);

	if (!limit)
		return false;
	return limit > 2 * READ_ONCE(nr_hugepages[z]) || READ_ONCE(nr_hugepages_nonzero[z]) > 0;
}

/* The shared test of step 2 and of try_wake_up_hugepage_kzerod: true when it woke the thread. */
static bool hugepage_kzerod_wake_zone(int z)
{
	if (!hugepage_pool_ready || kzerod_should_pause())
		return false;
	// The stamp is written by the thread when it starts a pass, so the interval runs from the last
	// pass and not from the last request.
	if (time_before(jiffies, last_wakeup_stamp + HUGEPAGE_WAKE_INTERVAL))
		return false;
	if (READ_ONCE(hugepage_kzerod_wakeup) || !hugepage_pool_may_wake(z))
		return false;
	WRITE_ONCE(hugepage_kzerod_wakeup, 1);
	wake_up(&hugepage_kzerod_wait);
	return true;
}

// One wake-up serves every zone, since the thread walks them all; the search ends at the first
// zone that needs it.
void try_wake_up_hugepage_kzerod(void)
{
	for (int z = NR_POOL_ZONES - 1; z >= 0; z--)
		if (hugepage_kzerod_wake_zone(z))
			return;
}

// Each list is read under its own lock in turn, so the sum is not one snapshot, and a block being
// cleared at that moment is on neither list. For example, 3 zeroed and 1 uncleared block give 4 *
// 512 = 2048 pages.
unsigned long total_hugepage_pool_pages(void)
{
	unsigned long total = 0;

	if (!hugepage_pool_ready)
		return 0;
	for (int z = 0; z < NR_POOL_ZONES; z++) {
		spin_lock(&hugepage_list_lock[z]);
		total += (unsigned long)nr_hugepages[z];
		spin_unlock(&hugepage_list_lock[z]);
		spin_lock(&hugepage_nonzero_list_lock[z]);
		total += (unsigned long)nr_hugepages_nonzero[z];
		spin_unlock(&hugepage_nonzero_list_lock[z]);
	}
	return total * HUGEPAGE_NR;
}

static int zone_of_page(struct page *page)
{
	return zone_idx(page_zone(page));
}

// True means the pool has taken the block and the caller must not free it; false leaves it with
// the caller. The limit test reads the counts without locks, so it is approximate, and
// zeroing_nonzero_list checks again before keeping a block.
bool insert_hugepage_pool(struct page *page, int order)
{
	int z;

	if (order != HUGEPAGE_ORDER || !hugepage_pool_ready)
		return false;
	z = zone_of_page(page);
	if (z >= NR_POOL_ZONES || !READ_ONCE(nr_hugepages_limit[z]))
		return false;
	if (READ_ONCE(nr_hugepages[z]) + READ_ONCE(nr_hugepages_nonzero[z]) >= READ_ONCE(nr_hugepages_limit[z]))
		return false;
	if (!spin_trylock(&hugepage_nonzero_list_lock[z]))
		return false;
	list_add(&page->lru, &hugepage_nonzero_list[z]);
	nr_hugepages_nonzero[z]++;
	spin_unlock(&hugepage_nonzero_list_lock[z]);
	return true;
}

// Gives the highest pool zone a mask may use; callers then walk down from it. GFP_HIGHUSER_MOVABLE
// gives 2 and GFP_KERNEL gives 1. Movable without highmem also gives 1, because the Movable zone
// needs both flags.
static int gfp_pool_zone(gfp_t gfp)
{
	if (gfp & __GFP_DMA32)
		return 0;
	if ((gfp & (__GFP_MOVABLE | __GFP_HIGHMEM)) == (__GFP_MOVABLE | __GFP_HIGHMEM))
		return 2;
	return 1;
}

// Walks from the highest allowed zone down to DMA32 and returns the first zeroed block found,
// removed from the pool and owned by the caller. A zone that is empty or whose lock is contended
// is skipped, so NULL does not prove that the pool is empty.
struct page *alloc_zeroed_hugepage(gfp_t gfp_mask, int order, bool global_has_priority, int type)
{
	struct page *page = NULL;
	int zone;

	if (!READ_ONCE(kzerod_enabled) || order != HUGEPAGE_ORDER || !hugepage_pool_ready)
		return NULL;
	if (type == HPAGE_TYPE_THP) {
		if (current->signal->oom_score_adj == OOM_SCORE_ADJ_MIN)
			return NULL;
		// Huge-page faults are refused once 1024 or more anonymous huge pages exist; other
		// requester types skip this test.
		if (global_node_page_state(NR_ANON_THPS) > THP_POOL_MAX_ANON_THPS)
			return NULL;
	}
	zone = gfp_pool_zone(gfp_mask);
	if (zone >= NR_POOL_ZONES)
		return NULL;
	nr_hugepages_tried[zone]++;
	for (int z = zone; z >= 0; z--) {
		// Comes before the emptiness test, so a drained zone also asks for a refill.
		hugepage_kzerod_wake_zone(z);
		if (!READ_ONCE(nr_hugepages[z]) || !spin_trylock(&hugepage_list_lock[z]))
			continue;
		if (!list_empty(&hugepage_list[z])) {
			page = list_first_entry(&hugepage_list[z], struct page, lru);
			list_del(&page->lru);
			nr_hugepages[z]--;
		}
		spin_unlock(&hugepage_list_lock[z]);
		if (page) {
			nr_hugepages_alloced[z]++;
			if (type >= 0 && type < NR_POOL_ZONES)
				nr_hugepages_alloced_types[type]++;
			INIT_LIST_HEAD(&page->lru);
			// Pooled blocks are kept as plain order-9 pages, so the compound head and tails are
			// set up only for a caller that asked for them.
			if (gfp_mask & __GFP_COMP)
				prep_compound_page(page, HUGEPAGE_ORDER);
			return page;
		}
	}
	return NULL;
}

/* Zeroed blocks with bit 30 of their address set go to the tail, the others to the head. */
static void hugepage_list_add_locked(struct page *page, int z)
{
	// Allocation takes from the head, so blocks with the bit set are handed out last. Address
	// 0x40000000 has it and goes to the tail, while 0x80000000 does not and goes to the head.
	if (page_to_phys(page) & (1ULL << 30))
		list_add_tail(&page->lru, &hugepage_list[z]);
	else
		list_add(&page->lru, &hugepage_list[z]);
	nr_hugepages[z]++;
}

static void zeroing_nonzero_list(int z)
{
	// Free paths can add blocks while this loop runs, so the count bounds it; normally it ends
	// when the list is empty.
	for (int guard = 0; guard < (1 << 20); guard++) {
		struct page *page;

		spin_lock(&hugepage_nonzero_list_lock[z]);
		if (list_empty(&hugepage_nonzero_list[z])) {
			spin_unlock(&hugepage_nonzero_list_lock[z]);
			return;
		}
		page = list_first_entry(&hugepage_nonzero_list[z], struct page, lru);
		list_del(&page->lru);
		nr_hugepages_nonzero[z]--;
		spin_unlock(&hugepage_nonzero_list_lock[z]);

		/* Clearing 2 MiB takes long: it happens with no pool lock held. */
		bool keep = READ_ONCE(nr_hugepages_limit[z]) > READ_ONCE(nr_hugepages[z]);
		// The zone already has enough zeroed blocks, so this one is freed without spending time on
		// clearing it.
		if (!keep) {
			___free_pages_ok(page, HUGEPAGE_ORDER, true);
			continue;
		}
		prep_new_page(page, HUGEPAGE_ORDER, __GFP_ZERO, 0);
		spin_lock(&hugepage_list_lock[z]);
		// Checked again under the lock because the shrinker may have lowered the limit during the
		// clearing. A block that no longer fits is freed below.
		if (nr_hugepages_limit[z] > nr_hugepages[z]) {
			hugepage_list_add_locked(page, z);
			page = NULL;
		}
		spin_unlock(&hugepage_list_lock[z]);
		if (page)
			___free_pages_ok(page, HUGEPAGE_ORDER, true);
	}
}

static gfp_t hugepage_fill_gfp(int z)
{
	// No reclaim flag is set, so filling the pool neither reclaims directly nor wakes kswapd: it
	// uses only memory that is already free.
	const gfp_t base = __GFP_ZERO | __GFP_NOWARN | __GFP_MOVABLE;

	switch (z) {
	case 0:
		return base | __GFP_DMA32;
	case 2:
		return base | __GFP_HIGHMEM;
	default:
		return base;
	}
}

static void hugepage_maybe_compact(void)
{
	struct sched_param normal = {.sched_priority = 0};
	struct sched_param idle = {.sched_priority = 0};

	if (compacted_once && time_before(jiffies, last_compact_stamp + HUGEPAGE_COMPACT_INTERVAL))
		return;
	compacted_once = true;
	// Stamped before the work, so a failed change of scheduling class also waits a full interval
	// before the next try.
	last_compact_stamp = jiffies;
	// The thread normally runs as SCHED_IDLE; it compacts in the normal class and goes back to
	// idle afterwards.
	if (sched_setscheduler_nocheck(current, SCHED_NORMAL, &normal))
		return;
	pr_info("kzerod_h: compact start\n");
	compact_node_async();
	nr_compactions++;
	pr_info("kzerod_h: compact end (%d done)\n", nr_compactions);
	if (sched_setscheduler_nocheck(current, SCHED_IDLE, &idle))
		pr_err("kzerod_h: fail to set sched_idle\n");
}

// Allocates the shortfall as measured once at the start: a limit of 64 with 20 zeroed blocks asks
// for 44. It stops at the first failure, leaving the rest for a later pass.
static void fill_hugepage_pool(int z)
{
	int wanted = READ_ONCE(nr_hugepages_limit[z]) - READ_ONCE(nr_hugepages[z]);

	if (wanted < 0)
		wanted = 0;
	hugepage_maybe_compact();
	nr_hugepages_fill_tried[z] += wanted;
	for (int i = 0; i < wanted; i++) {
		struct page *page = alloc_pages(hugepage_fill_gfp(z), HUGEPAGE_ORDER);

		if (!page)
			return;
		// The allocator may fall back to a lower zone when the wanted one has no free block.
		// Keeping such a page would put it on the wrong zone's list and count, and further tries
		// would probably fall back too.
		if (zone_of_page(page) != z) {
			___free_pages_ok(page, HUGEPAGE_ORDER, true);
			return;
		}
		nr_hugepages_fill_done[z]++;
		spin_lock(&hugepage_list_lock[z]);
		hugepage_list_add_locked(page, z);
		spin_unlock(&hugepage_list_lock[z]);
	}
}

// Counts file cache as available along with free pages, since it can be reclaimed.
static unsigned long zone_available_pages(struct zone *zone)
{
	return zone_page_state(zone, NR_FREE_PAGES) + zone_page_state(zone, NR_ZONE_INACTIVE_FILE) +
	       zone_page_state(zone, NR_ZONE_ACTIVE_FILE);
}

/* Returns the sum of the new limits (pages), or -1 ("unknown") when run too soon. */
static long hugepage_calculate_limits_under_zone(int high_zoneidx, bool precise)
{
	long total = 0;

	if (limits_ever_computed && time_before(jiffies, last_limit_stamp + HUGEPAGE_LIMIT_INTERVAL))
		return -1;
	limits_ever_computed = true;
	last_limit_stamp = jiffies;
	for (int z = 0; z <= high_zoneidx && z < NR_POOL_ZONES; z++) {
		struct zone *zone = &NODE_DATA(0)->node_zones[z];
		long pool, available, quota = (long)nr_hugepages_quota[z] * (long)HUGEPAGE_NR;

		if (precise) {
			spin_lock(&hugepage_list_lock[z]);
			pool = nr_hugepages[z];
			spin_unlock(&hugepage_list_lock[z]);
			spin_lock(&hugepage_nonzero_list_lock[z]);
			pool += nr_hugepages_nonzero[z];
			spin_unlock(&hugepage_nonzero_list_lock[z]);
		} else {
			pool = READ_ONCE(nr_hugepages[z]) + READ_ONCE(nr_hugepages_nonzero[z]);
		}
		pool *= (long)HUGEPAGE_NR;
		available = (long)zone_available_pages(zone);
		// The target starts from the present pool size, falls by the shortage below the low mark
		// and grows by the surplus above the high mark. With 20 blocks (10240 pages) and 3000
		// pages missing, 7240 pages remain, which is 14 whole blocks; with 3000 to spare, 13240
		// pages give 25, if the quota allows. Between the marks the size is held.
		if (available < (long)hugepage_avail_low[z])
			pool -= (long)hugepage_avail_low[z] - available;
		else if (available > (long)hugepage_avail_high[z])
			pool += available - (long)hugepage_avail_high[z];
		pool = clamp(pool, 0L, quota);
		WRITE_ONCE(nr_hugepages_limit[z], (int)(pool / (long)HUGEPAGE_NR));
		total += (long)nr_hugepages_limit[z] * (long)HUGEPAGE_NR;
	}
	return total;
}

static int kzerod_huge(void *p)
{
	set_freezable();
	while (!kthread_should_stop()) {
		wait_event_freezable(hugepage_kzerod_wait, READ_ONCE(hugepage_kzerod_wakeup) || kthread_should_stop());
		if (kthread_should_stop())
			break;
		// Cleared before the work, so a request arriving during the pass stays set and leads to
		// another one.
		WRITE_ONCE(hugepage_kzerod_wakeup, 0);
		last_wakeup_stamp = jiffies;
		hugepage_calculate_limits_under_zone(NR_POOL_ZONES - 1, true);
		for (int z = 0; z < NR_POOL_ZONES; z++) {
			// Tested between zones only, so a zone already started is finished first.
			if (kzerod_should_pause())
				break;
			zeroing_nonzero_list(z);
			fill_hugepage_pool(z);
		}
	}
	return 0;
}

// Reports how many pages the pool holds above its limits, and only to kswapd; other reclaimers see
// 0. It also reports 0 when the limits were computed less than 25 jiffies ago.
static unsigned long hugepage_pool_count(struct shrinker *shrink, struct shrink_control *sc)
{
	long pooled = 0, limits;

	if (!caller_is_kswapd())
		return 0;
	limits = hugepage_calculate_limits_under_zone(NR_POOL_ZONES - 1, false);
	if (limits < 0)
		return 0;
	for (int z = 0; z < NR_POOL_ZONES; z++)
		pooled += (long)(READ_ONCE(nr_hugepages[z]) + READ_ONCE(nr_hugepages_nonzero[z])) * (long)HUGEPAGE_NR;
	return pooled > limits ? (unsigned long)(pooled - limits) : 0;
}

static struct page *hugepage_pool_take(struct list_head *list, spinlock_t *lock, int *count)
{
	struct page *page = NULL;

	spin_lock(lock);
	if (!list_empty(list)) {
		page = list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		(*count)--;
	}
	spin_unlock(lock);
	return page;
}

static unsigned long hugepage_pool_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	unsigned long freed = 0;
	// kswapd may shrink all zones; another caller only those its allocation mask could use, since
	// freeing from higher zones would not help it.
	int high = caller_is_kswapd() ? NR_POOL_ZONES - 1 : gfp_pool_zone(sc->gfp_mask);

	// The result is ignored: when the call comes too soon after hugepage_pool_count, the limits
	// computed there stay in force.
	hugepage_calculate_limits_under_zone(high, true);
	for (int z = 0; z <= high; z++) {
		int excess = READ_ONCE(nr_hugepages[z]) - READ_ONCE(nr_hugepages_limit[z]);

		for (int i = 0; i < excess; i++) {
			struct page *page = hugepage_pool_take(&hugepage_nonzero_list[z], &hugepage_nonzero_list_lock[z],
							       &nr_hugepages_nonzero[z]);
			if (!page)
				page = hugepage_pool_take(&hugepage_list[z], &hugepage_list_lock[z], &nr_hugepages[z]);
			if (!page)
				break;
			___free_pages_ok(page, HUGEPAGE_ORDER, true);
			freed += HUGEPAGE_NR;
		}
	}
	// SHRINK_STOP tells the shrinker core that nothing could be freed and that it should not call
	// again in this round.
	return freed ? freed : SHRINK_STOP;
}

static struct shrinker hugepage_pool_shrinker_info = {
	.count_objects = hugepage_pool_count,
	.scan_objects = hugepage_pool_scan,
	.seeks = DEFAULT_SEEKS,
};

static void init_hugepage_pool(void)
{
	unsigned long total = totalram_pages();
	u64 dram = memblock_phys_mem_size();
	unsigned long pool_pages = 0;

	// Above 10 GiB (plus 4095 bytes) the pool may reach 524288 pages, 2 GiB with 4 KiB pages;
	// above 6 GiB, half of that. Smaller machines keep 0, so every quota and limit is 0 and the
	// pool stays empty.
	if (dram > 0x280000FFFULL)
		pool_pages = 524288;
	else if (dram > 0x180000000ULL)
		pool_pages = 262144;
	for (int z = 0; z < NR_POOL_ZONES; z++) {
		unsigned long managed = zone_managed_pages(&NODE_DATA(0)->node_zones[z]);

		INIT_LIST_HEAD(&hugepage_list[z]);
		INIT_LIST_HEAD(&hugepage_nonzero_list[z]);
		spin_lock_init(&hugepage_list_lock[z]);
		spin_lock_init(&hugepage_nonzero_list_lock[z]);
		if (!total)
			continue;
		// Each zone gets a share in proportion to its managed pages. A zone with half of all pages
		// and pool_pages of 524288 gets 262144 pages, or 512 blocks. The marks below are about 25%
		// and 31.25% of the zone.
		nr_hugepages_quota[z] = (int)((managed * pool_pages / total) / HUGEPAGE_NR);
		nr_hugepages_limit[z] = nr_hugepages_quota[z];
		hugepage_avail_low[z] = managed * (total / 4) / total;
		hugepage_avail_high[z] = managed * (total / 4 + total / 16) / total;
	}
	// Set last: the fault and free paths test it before they touch the lists and locks prepared
	// above.
	hugepage_pool_ready = true;
}

/* ---- app launch ---- */

static int kzerod_app_launch_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	bool prev = READ_ONCE(app_launch);
	bool now = action != 0;

	// Stored before the wake-up calls below, which would return early if they still saw a launch
	// in progress.
	WRITE_ONCE(app_launch, now);
	if (!prev && now) {
		launch_alloc_total = READ_ONCE(kzerod_zero_page_alloc_total);
		launch_alloc_prezero = READ_ONCE(kzerod_zero_page_alloc_prezero);
		launch_start_jiffies = jiffies;
		trace_printk("kzerod: %s %d\n", current->comm, current->pid);
	} else if (prev && !now) {
		unsigned long used = (unsigned long)(READ_ONCE(kzerod_zero_page_alloc_prezero) - launch_alloc_prezero);
		unsigned long wanted = (unsigned long)(READ_ONCE(kzerod_zero_page_alloc_total) - launch_alloc_total);
		unsigned int ms = jiffies_to_msecs(jiffies - launch_start_jiffies);

		trace_printk("kzerod: launch finished used zero %luKB/%luKB %ums\n", pages_to_kb(used),
			     pages_to_kb(wanted), ms);
		pr_info("kzerod: launch finished used zero %luKB/%luKB %ums\n", pages_to_kb(used), pages_to_kb(wanted),
			ms);
		if (READ_ONCE(kzerod_enabled)) {
			// Wake-ups asked for during the launch were dropped, not queued, so both threads are
			// offered one now to make up for the pages used.
			try_wake_up_kzerod();
			try_wake_up_hugepage_kzerod();
		}
	}
	return 0;
}

static struct notifier_block kzerod_app_launch_nb = {
	.notifier_call = kzerod_app_launch_notifier,
};

static int __init kzerod_init(void)
{
	struct sched_param param = {.sched_priority = 0};

	spin_lock_init(&prezeroed_lock);
	am_app_launch_notifier_register(&kzerod_app_launch_nb);
	task_kzerod = kthread_run(kzerod, NULL, "kzerod");
	if (IS_ERR(task_kzerod)) {
		task_kzerod = NULL;
		pr_err("Failed to start kzerod\n");
		return 0;
	}
	sched_setscheduler_nocheck(task_kzerod, SCHED_IDLE, &param);

	// Must run before kzerod_huge starts, because its first pass uses the lists, locks and quotas
	// at once.
	init_hugepage_pool();
	task_kzerod_huge = kthread_run(kzerod_huge, NULL, "kzerod_huge");
	if (IS_ERR(task_kzerod_huge)) {
		task_kzerod_huge = NULL;
		task_kzerod = NULL;
		pr_err("Failed to start kzerod_huge\n");
		return 0;
	}
	sched_setscheduler_nocheck(task_kzerod_huge, SCHED_IDLE, &param);
	if (register_shrinker(&hugepage_pool_shrinker_info)) {
		kthread_stop(task_kzerod_huge);
		task_kzerod_huge = NULL;
	}
	return 0;
}
device_initcall(kzerod_init);
