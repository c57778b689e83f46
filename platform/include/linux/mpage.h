/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Multi-page block I/O (fs/mpage.c): pages whose blocks lie contiguously
 * on the device are read or written as one request; anything else goes
 * through the buffer paths of fs/buffer.c.
 */
#include <linux/buffer_head.h>
#include <linux/fs.h>
#include <linux/writeback.h>

int mpage_readpage(struct page *page, get_block_t get_block);
int mpage_readpages(struct address_space *mapping, struct list_head *pages, unsigned nr_pages,
		    get_block_t get_block);
int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, get_block_t get_block);
