/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Pre-zeroed pages (kzerod) and the zeroed huge-page pool (kzerod_huge):
 * what the fault paths, the ION page pool and the memory report call.
 *
 * Lock order: page lock > prezeroed_lock; hugepage_nonzero_list_lock[z] and
 * hugepage_list_lock[z] are never held together (the hand-over drops the
 * first before taking the second). Fault and free paths only try-lock.
 */
#include <linux/gfp.h>
#include <linux/mm.h>

/* Requester types of alloc_zeroed_hugepage and nr_hugepages_alloced_types. */
#define HPAGE_TYPE_THP 0
#define HPAGE_TYPE_ION 1
#define HPAGE_TYPE_RESERVED 2

extern int kzerod_zero_page_alloc_total;
extern int kzerod_zero_page_alloc_prezero;

struct page *alloc_zeroed_page(void);
unsigned long kzerod_get_zeroed_size(void);
unsigned long total_hugepage_pool_pages(void);
void try_wake_up_kzerod(void);
void try_wake_up_hugepage_kzerod(void);
