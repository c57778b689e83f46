/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Cleancache (mm/cleancache.c of Linux 5.4): a second-chance store for clean
 * file pages. One back end registers its operations once; mounted file
 * systems get a pool id (init_fs at mount); the page cache puts clean pages
 * it drops, gets them back before reading from storage, and invalidates
 * pages, inodes and whole file systems as they go away. A get may fail at
 * any time: the store is clean, so losing an entry never loses data.
 */
#include <linux/types.h>
#include <linux/fs.h>

#define CLEANCACHE_NO_POOL -1
#define CLEANCACHE_NO_BACKEND -2
#define CLEANCACHE_NO_BACKEND_SHARED -3

struct cleancache_filekey {
	union {
		ino_t ino;
		__u32 fh[6];
		u32 key[6];
	} u;
};

typedef struct {
	__u8 b[16];
} uuid_t;

struct cleancache_ops {
	int (*init_fs)(size_t pagesize);
	int (*init_shared_fs)(uuid_t *uuid, size_t pagesize);
	int (*get_page)(int pool_id, struct cleancache_filekey key, pgoff_t index, struct page *page);
	void (*put_page)(int pool_id, struct cleancache_filekey key, pgoff_t index, struct page *page);
	void (*invalidate_page)(int pool_id, struct cleancache_filekey key, pgoff_t index);
	void (*invalidate_inode)(int pool_id, struct cleancache_filekey key);
	void (*invalidate_fs)(int pool_id);
};

/* -EBUSY when a back end is registered already; mounted file systems then get their pools. */
int cleancache_register_ops(const struct cleancache_ops *ops);

void cleancache_init_fs(struct super_block *sb);
void cleancache_init_shared_fs(struct super_block *sb);
/* 0 when the page (locked, in its mapping) was filled from the store; -1 otherwise. */
int cleancache_get_page(struct page *page);
void cleancache_put_page(struct page *page);
void cleancache_invalidate_page(struct address_space *mapping, struct page *page);
void cleancache_invalidate_inode(struct address_space *mapping);
void cleancache_invalidate_fs(struct super_block *sb);

/* The page-cache forms with the mapping and index given (the page is not, or no longer, in the cache). */
int __cleancache_get_page_at(struct address_space *mapping, pgoff_t index, struct page *page);
void __cleancache_put_page_at(struct address_space *mapping, pgoff_t index, struct page *page);
void __cleancache_invalidate_page_at(struct address_space *mapping, pgoff_t index);
