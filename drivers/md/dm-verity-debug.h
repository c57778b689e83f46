/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * dm-verity corruption statistics: counts of verified, skipped, repaired
 * and corrupted blocks, the constructed and error-correction-less devices,
 * a ring of the last repaired blocks, published at /proc/bixo_quorvel and
 * /sys/kernel/bixo_quorvel/dmv_info; and the corruption handler that dumps
 * what it knows and stops the phone.
 *
 * Lock order: b_info_create_lock (creation of the record) -> bixo_lock
 * (report rendering) -> b_info->list_lock (the three lists, irqs off).
 * The counters are atomic and read without a lock.
 */
#include <linux/types.h>

#include <md/dm-verity.h>

#define DMV_NAME_LEN 16
#define DMV_FC_RING 148
#define DMV_FC_USED 128
#define DMV_DEV_LIST 10
#define DMV_SUMMARY_BLKS 16384

struct blks_info;

/* The record; created by the first verity constructor, NULL before. */
struct blks_info *get_b_info(const char *dev_name);
void add_total_blks(u64 n);
void add_skipped_blks(void);
void add_fec_correct_blks(void);
void add_corrupted_blks(void);
void add_fc_blks_entry(u64 block, const char *dev_name);
void add_fec_off_cnt(const char *dev_name);
void set_prev_total_blks(u64 n);
u64 get_total_blks(void);
u64 get_prev_total_blks(void);
u64 get_skipped_blks(void);
u64 get_fec_correct_blks(void);
u64 get_corrupted_blks(void);
void print_blks_cnt(const char *dev_name);
void print_fc_blks_list(void);
void print_dmv_ctr_list(void);

/* Renders the report into buf (size bytes); returns its length. */
int dmv_render_report(char *buf, size_t size);

/* What the target does with a block that failed verification and was not
 * repaired: 0 passes it, non-zero fails the request with -EIO. Panics
 * unless a restart or power-off is running or the error budget is spent. */
int verity_handle_err_hex_debug(struct dm_verity *v, enum verity_block_type type, unsigned long long block,
				struct dm_verity_io *io, struct bvec_iter *iter);
/* Hex dump of length bytes; block 0 prints the digest header. */
void print_block_data(unsigned long long blocknr, const unsigned char *data_to_dump, int length);

int bixo_quorvel_init(void);
void bixo_quorvel_exit(void);
