/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The page cache (mm/filemap.c): pages of a mapping by index, each cached
 * page holding one reference; page state bits locked/uptodate/dirty/
 * writeback/error; lookups that take a reference (and the page lock for the
 * _lock forms). I/O is synchronous here, so a page leaves write-back before
 * the ->writepage call that started it returns.
 */
#include <linux/fs.h>
#include <linux/gfp.h>
#include <linux/highmem.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/page-flags.h>

#define FGP_ACCESSED 0x00000001
#define FGP_LOCK 0x00000002
#define FGP_CREAT 0x00000004
#define FGP_WRITE 0x00000008
#define FGP_NOFS 0x00000010
#define FGP_NOWAIT 0x00000020

static inline gfp_t mapping_gfp_mask(struct address_space *mapping)
{
	return mapping->gfp_mask;
}

static inline void mapping_set_gfp_mask(struct address_space *m, gfp_t mask)
{
	m->gfp_mask = mask;
}

/* Records a write-back error for the next fsync or wait on the mapping. */
static inline void mapping_set_error(struct address_space *mapping, int error)
{
	if (!error)
		return;
	if (error == -ENOSPC)
		set_bit(AS_ENOSPC, &mapping->flags);
	else
		set_bit(AS_EIO, &mapping->flags);
}

static inline loff_t page_offset(struct page *page)
{
	return (loff_t)page->index << PAGE_SHIFT;
}

static inline struct address_space *page_mapping(struct page *page)
{
	/* mm/util.c: anonymous pages have none; a non-LRU movable page's is its driver's. */
	unsigned long mapping = (unsigned long)page->mapping;
	if (mapping & PAGE_MAPPING_ANON)
		return NULL;
	return (struct address_space *)(mapping & ~PAGE_MAPPING_FLAGS);
}

struct page *pagecache_get_page(struct address_space *mapping, pgoff_t offset, int fgp_flags, gfp_t cache_gfp_mask);
static inline struct page *find_get_page(struct address_space *mapping, pgoff_t offset)
{
	return pagecache_get_page(mapping, offset, 0, 0);
}
static inline struct page *find_lock_page(struct address_space *mapping, pgoff_t offset)
{
	return pagecache_get_page(mapping, offset, FGP_LOCK, 0);
}
static inline struct page *find_or_create_page(struct address_space *mapping, pgoff_t offset, gfp_t gfp)
{
	return pagecache_get_page(mapping, offset, FGP_LOCK | FGP_ACCESSED | FGP_CREAT, gfp);
}
static inline struct page *grab_cache_page(struct address_space *mapping, pgoff_t index)
{
	return find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
}
/* The locked page a write at index goes into, created when missing. */
struct page *grab_cache_page_write_begin(struct address_space *mapping, pgoff_t index, unsigned flags);

/* Inserts a new locked page at index; -EEXIST when one is there already. */
int add_to_page_cache_lru(struct page *page, struct address_space *mapping, pgoff_t index, gfp_t gfp);
/* Removes a locked page from its mapping and drops the cache's reference. */
void delete_from_page_cache(struct page *page);
/* Drops the clean, unlocked, unused pages of [start, end]; returns how many left. */
unsigned long invalidate_mapping_pages(struct address_space *mapping, pgoff_t start, pgoff_t end);
/* Up to nr_pages referenced pages from *start on whose state has tag_bit
 * set (PG_dirty, PG_writeback; -1: any), in index order up to end. */
unsigned find_get_pages_range_tag(struct address_space *mapping, pgoff_t *index, pgoff_t end, int tag_bit,
				  unsigned int nr_pages, struct page **pages);

/* True while a page of the mapping is dirty. */
bool mapping_has_dirty_pages(struct address_space *mapping);

/* A page read through ->readpage, up to date, or an error pointer. */
struct page *read_mapping_page(struct address_space *mapping, pgoff_t index, struct file *file);
/* Reads [index, index + nr) that are not cached through ->readpages or ->readpage. */
void page_cache_sync_readahead(struct address_space *mapping, struct file_ra_state *ra, struct file *filp,
			       pgoff_t index, unsigned long req_count);

static inline void put_page_ref(struct page *page)
{
	put_page(page);
}

void wait_on_page_locked(struct page *page);
void wait_on_page_writeback(struct page *page);
void end_page_writeback(struct page *page);
/* Sets write-back on a locked page; the old state of the bit. */
int test_set_page_writeback(struct page *page);
static inline void set_page_writeback(struct page *page)
{
	test_set_page_writeback(page);
}

/* Dirty state (mm/page-writeback.c): set_page_dirty runs the mapping's
 * ->set_page_dirty (buffers: every buffer dirty) and puts the inode on the
 * dirty list with I_DIRTY_PAGES. */
int set_page_dirty(struct page *page);
int set_page_dirty_lock(struct page *page);
int __set_page_dirty_nobuffers(struct page *page);
int __set_page_dirty_buffers(struct page *page);
/* Clears the dirty bit of a locked page before it is written; 1 when it was dirty. */
int clear_page_dirty_for_io(struct page *page);
int redirty_page_for_writepage(struct writeback_control *wbc, struct page *page);
void cancel_dirty_page(struct page *page);
void account_page_redirty(struct page *page);
void balance_dirty_pages_ratelimited(struct address_space *mapping);

/* The write_begin/write_end pair through the mapping's operations. */
int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, struct page **pagep, void **fsdata);
int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, struct page *page, void *fsdata);

static inline void zero_user_segments(struct page *page, unsigned start1, unsigned end1, unsigned start2,
				      unsigned end2)
{
	char *kaddr = (char *)page_address(page);

	if (end1 > start1)
		__builtin_memset(kaddr + start1, 0, end1 - start1);
	if (end2 > start2)
		__builtin_memset(kaddr + start2, 0, end2 - start2);
}

static inline void zero_user_segment(struct page *page, unsigned start, unsigned end)
{
	zero_user_segments(page, start, end, 0, 0);
}

/* Number of pages in the cache of a mapping (tests and statistics). */
static inline unsigned long mapping_nrpages(struct address_space *mapping)
{
	return READ_ONCE(mapping->nrpages);
}

/* ---- file faults (mm/filemap.c) ---- */
struct vm_fault {
	struct vm_area_struct *vma;
	unsigned int flags;
	gfp_t gfp_mask;
	pgoff_t pgoff;
	unsigned long address;
	struct page *page; /* the page found, referenced */
};

typedef unsigned int vm_fault_t;
#define VM_FAULT_OOM 0x000001
#define VM_FAULT_SIGBUS 0x000002
#define VM_FAULT_MAJOR 0x000004
#define VM_FAULT_LOCKED 0x000200
#define VM_FAULT_RETRY 0x000400

/* Random-access hint of a mapping (madvise MADV_RANDOM) and sequential hint. */
#define VM_SEQ_READ 0x00008000
#define VM_RAND_READ 0x00010000

/* Faults the page of vmf->pgoff in through the page cache: an asynchronous
 * read-ahead when the page is cached and marked, a synchronous read-ahead
 * (sequential hint) or read-around when it is not, then ->readpage if it is
 * still not up to date. Returns VM_FAULT_LOCKED with vmf->page locked and
 * referenced, or VM_FAULT_SIGBUS beyond the end of the file or on a read
 * error. */
vm_fault_t filemap_fault(struct vm_fault *vmf);
