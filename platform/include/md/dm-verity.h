/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The dm-verity target's records (drivers/md/dm-verity.h): what its
 * constructor, map and verification paths keep, read also by the
 * corruption statistics that hook into them.
 */
#include <linux/blk_types.h>
#include <linux/types.h>

struct block_device;
struct crypto_shash;
struct gendisk;

#define DM_VERITY_MAX_LEVELS 63
#define DM_VERITY_MAX_CORRUPTED_ERRS 100
#define DM_VERITY_MAX_DIGEST 64

enum verity_mode {
	DM_VERITY_MODE_EIO,
	DM_VERITY_MODE_LOGGING,
	DM_VERITY_MODE_RESTART,
};

enum verity_block_type {
	DM_VERITY_BLOCK_TYPE_DATA,
	DM_VERITY_BLOCK_TYPE_METADATA,
};

/* An opened device of a table: its block device and "major:minor". */
struct dm_dev {
	struct block_device *bdev;
	char name[16];
};

struct dm_verity {
	struct dm_dev *data_dev;
	struct dm_dev *hash_dev;
	struct crypto_shash *tfm;
	u8 *root_digest;
	u8 *salt;
	u8 *zero_digest;         /* the digest of a zeroed block, with ignore_zero_blocks */
	unsigned int salt_size;
	sector_t data_start;     /* data offset in 512-byte sectors */
	sector_t hash_start;     /* hash start in hash blocks */
	sector_t data_blocks;
	sector_t hash_blocks;    /* the end of the tree, in hash blocks */
	unsigned char data_dev_block_bits;
	unsigned char hash_dev_block_bits;
	unsigned char hash_per_block_bits;
	unsigned char levels;
	unsigned char version;
	unsigned int digest_size;
	bool hash_failed;        /* set by the corruption handler */
	enum verity_mode mode;
	unsigned int corrupted_errs;
	sector_t hash_level_block[DM_VERITY_MAX_LEVELS];
	unsigned long *validated_blocks; /* check_at_most_once: blocks verified before */
	void *fec;               /* error correction: never set up by the stand-in */
};

/* One request being verified. */
struct dm_verity_io {
	struct dm_verity *v;
	struct bio *bio;         /* the caller's request, holding the data read */
	sector_t block;          /* its first data block */
	unsigned int n_blocks;
	struct bvec_iter iter;   /* position in the request's data */
	u8 real_digest[DM_VERITY_MAX_DIGEST];
	u8 want_digest[DM_VERITY_MAX_DIGEST];
};

/* The contents of hash block number block of the hash device, read through
 * the target's buffer cache into buf (hash block size bytes); 0 or -EIO. */
int verity_read_hash_block(struct dm_verity *v, sector_t block, u8 *buf);
