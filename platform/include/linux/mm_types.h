/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * struct page and struct vm_area_struct. A page is 64 bytes as in the kernel;
 * the unions keep the 5.4 overlay: lru/mapping/index/private_ for ordinary
 * pages, compound_head (bit 0 set) in tail pages, compound_order/dtor in the
 * first tail, and page_type sharing the word of _mapcount.
 */
#include <linux/types.h>
#include <linux/atomic.h>

typedef unsigned long pgoff_t; /* same typedef wherever it is repeated */

struct address_space;
struct file;
struct mm_struct;

typedef struct {
	u64 pgprot;
} pgprot_t;
#define __pgprot(x) ((pgprot_t){ (x) })
#define pgprot_val(x) ((x).pgprot)

/* Memory attributes of a mapping (arm64 MAIR indices). */
#define PROT_NORMAL 0x0ULL
#define PROT_NORMAL_NC 0x1ULL
#define PROT_DEVICE 0x2ULL
#define PAGE_KERNEL __pgprot(PROT_NORMAL)
#define PAGE_SHARED __pgprot(PROT_NORMAL)
#define pgprot_writecombine(prot) __pgprot(PROT_NORMAL_NC)
#define pgprot_noncached(prot) __pgprot(PROT_DEVICE)

struct page {
	unsigned long flags;
	union {
		struct {
			struct list_head lru;
			struct address_space *mapping;
			pgoff_t index;
			unsigned long private_;
		};
		struct {
			unsigned long compound_head; /* bit 0 set in tail pages */
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
		};
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long __pad;
};
static_assert(sizeof(struct page) == 64, "struct page is 64 bytes");

/* Resident-set counters of an address space (mm->rss_stat). */
enum {
	MM_FILEPAGES,
	MM_ANONPAGES,
	MM_SWAPENTS,
	MM_SHMEMPAGES,
	NR_MM_COUNTERS
};

struct mm_rss_stat {
	atomic_long_t count[NR_MM_COUNTERS];
};

/*
 * A process address space: only what memory accounting and the OOM-style
 * victim choices read (its counters, page-table bytes, flags).
 */
struct mm_struct {
	struct mm_rss_stat rss_stat;
	atomic_long_t pgtables_bytes; /* page-table memory */
	unsigned long flags;          /* MMF_* bits */
	atomic_t mm_users;
	atomic_t mm_count;
};

#define MMF_OOM_SKIP 21 /* the OOM killers pass this address space over */

static inline unsigned long get_mm_counter(struct mm_struct *mm, int member)
{
	long val = atomic_long_read(&mm->rss_stat.count[member]);
	return val < 0 ? 0 : (unsigned long)val;
}

static inline void add_mm_counter(struct mm_struct *mm, int member, long value)
{
	atomic_long_add(value, &mm->rss_stat.count[member]);
}

static inline unsigned long mm_pgtables_bytes(const struct mm_struct *mm)
{
	return (unsigned long)atomic_long_read(&mm->pgtables_bytes);
}

/* A user mapping: [vm_start, vm_end) of the calling task, file offset vm_pgoff pages. */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	struct mm_struct *vm_mm;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	unsigned long vm_pgoff;
	struct file *vm_file;
	void *vm_private_data;
};

#define VM_READ 0x00000001
#define VM_WRITE 0x00000002
#define VM_EXEC 0x00000004
#define VM_SHARED 0x00000008
#define VM_IO 0x00004000
#define VM_DONTEXPAND 0x00040000
#define VM_DONTDUMP 0x04000000
#define VM_PFNMAP 0x00000400
