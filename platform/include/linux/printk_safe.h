/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The per-CPU buffer printk-safe context keeps messages in until they can be
 * stored (the stand-in keeps them per thread; the record is here for the
 * dump tools' member table).
 */
#include <linux/types.h>
#include <linux/atomic.h>

#define SAFE_LOG_BUF_LEN ((1 << 13) - sizeof(atomic_t) * 2)

struct printk_safe_seq_buf {
	atomic_t len;
	atomic_t message_lost;
	unsigned char buffer[SAFE_LOG_BUF_LEN];
};
