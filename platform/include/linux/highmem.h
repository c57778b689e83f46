/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* arm64 has no high memory: kmap is the linear map. */
#include <linux/mm.h>

static inline void *kmap(struct page *page)
{
	return page_address(page);
}

static inline void kunmap(struct page *page)
{
}

static inline void *kmap_atomic(struct page *page)
{
	return page_address(page);
}

#define kunmap_atomic(addr) ((void)(addr))

static inline void clear_highpage(struct page *page)
{
	clear_page(page_address(page));
}

static inline void zero_user(struct page *page, unsigned int start, unsigned int size)
{
	__builtin_memset((char *)page_address(page) + start, 0, size);
}
