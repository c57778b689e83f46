/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Control of the bio layer: the log of submitted bios and bio_alloc
 * failure. Never included by system code.
 */
#include <linux/bio.h>

#include <vector>

namespace sim {

/* One submit_bio call, as submitted. */
struct bio_request {
	unsigned int op;    /* REQ_OP_* */
	unsigned int flags; /* REQ_* bits of bi_opf above the operation */
	sector_t sector;
	unsigned int size;  /* bytes */
	dev_t dev;          /* the disk's device number plus the partition */
};

/* Every bio submitted since boot or the last bio_log_clear (the oldest are
 * dropped past 1 << 16 entries). */
std::vector<bio_request> bio_log();
void bio_log_clear();
/* The next n bio_alloc calls fail; 0 turns it off. */
void bio_fail_allocs(unsigned int n);

} // namespace sim
