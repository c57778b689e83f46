/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The page allocator seen from tests and tools (never included by system
 * code): fault injection by order, and the allocator's invariant checker.
 */
#include <linux/types.h>
#include <string>

namespace sim {

/* The next n page allocations of order @order (-1: of any order) fail as if memory were exhausted. */
void fail_next_page_allocs(unsigned int n, int order = -1);
void clear_page_alloc_faults();
/* Per-CPU list drains the allocator's slow path made (skipped while boosting). */
unsigned long page_alloc_drains();
/* Calls of lru_add_drain_all() and of compact_node_async() so far. */
unsigned long lru_add_drains();
unsigned long node_compactions();

/*
 * Checks the buddy allocator: every page on a free list is a buddy page of
 * that list's order and migratetype pageblock-consistent, no page is on two
 * lists, nr_free matches the lists, NR_FREE_PAGES matches the free pages,
 * and free + allocated = managed. Returns "" or the first violation.
 */
std::string page_alloc_check();

/* The next n vmap/vm_map_ram calls fail as if the vmalloc area were exhausted. */
void fail_next_vmaps(unsigned int n);

/* Pages currently allocated (handed out and not freed). */
unsigned long pages_allocated();

} // namespace sim
