// SPDX-License-Identifier: GPL-2.0
/*
 * The dm-verity target (drivers/md/dm-verity-target.c) on a device-mapper
 * disk dm-N of its own: a read-only device whose every data block is
 * checked against a hash tree on the hash device before the request
 * completes. Verification runs in the submitter (the stand-in's block
 * requests complete at once), the hash blocks come through the buffer
 * cache, and a hash block once verified stays verified while the target
 * lives, as the kernel's buffer client keeps it. Error correction is not
 * built: a table asking for it is refused.
 *
 * The corruption statistics hook into the constructor, the map function
 * and the verification (drivers/md/dm-verity-debug.h).
 */
#include <crypto/hash.h>
#include <linux/bio.h>
#include <linux/bitmap.h>
#include <linux/blkdev.h>
#include <linux/buffer_head.h>
#include <linux/err.h>
#include <linux/export.h>
#include <linux/genhd.h>
#include <linux/highmem.h>
#include <linux/kernel.h>
#include <linux/log2.h>
#include <linux/reboot.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <md/dm-verity.h>
#include <sim/dm.h>

#include "drivers/md/dm-verity-debug.h"

#include <atomic>
#include <string>
#include <vector>

// Turns a table string into a read-only disk whose reads are checked against a hash tree.
// dm_verity_create splits the table, lets verity_ctr open both devices and work out where each
// tree level lies, then registers a disk whose queue points back at the target. A read enters at
// verity_map, which fills the request's own pages through a clone sent to the data device, then
// has verity_verify_io hash each block and compare it with the digest reached by walking down from
// the root. The target's two bitmaps carry results from one request to the next, so blocks that
// matched need not be hashed again. dm_remove takes the disk down before the target is freed.
#define DM_MSG_PREFIX "verity"

namespace {

struct verity_target {
	struct dm_verity v;
	// Indexed by absolute block number on the hash device, not by position within the tree, so the
	// bits below hash_start stay unused.
	unsigned long *hash_verified; /* one bit per hash block of the tree */
	struct gendisk *disk;
	int minor;
};

int dm_major;
std::atomic<int> dm_next_minor;

// Digests one contiguous buffer. The salt goes in before the data for version 1 and after it for
// version 0; verity_hash_io_block must keep the same order, or data blocks would not match the
// tree.
int verity_hash(struct dm_verity *v, const u8 *data, unsigned int len, u8 *digest)
{
	SHASH_DESC_ON_STACK(desc, v->tfm);

	desc->tfm = v->tfm;
	crypto_shash_init(desc);
	if (v->version >= 1)
		crypto_shash_update(desc, v->salt, v->salt_size);
	crypto_shash_update(desc, data, len);
	if (!v->version)
		crypto_shash_update(desc, v->salt, v->salt_size);
	return crypto_shash_final(desc, digest);
}

// Level 0 holds the digests of data blocks, and each level above has one digest per hash block
// below it. With 128 digests per block (7 bits), data block 20000 is entry 20000 at level 0 and
// entry 156 at level 1.
sector_t verity_position_at_level(struct dm_verity *v, sector_t block, int level)
{
	return block >> (level * v->hash_per_block_bits);
}

void verity_hash_at_level(struct dm_verity *v, sector_t block, int level, sector_t *hash_block, unsigned *offset)
{
	sector_t position = verity_position_at_level(v, block, level);
	unsigned idx;

	*hash_block = v->hash_level_block[level] + (position >> v->hash_per_block_bits);
	// The low bits pick the slot within the hash block: entry 20000 with 7 bits lies in the
	// level's block 156, slot 32. Version 0 packs digests tightly, while version 1 spaces them at
	// a power of two. With 20-byte digests in 4096-byte blocks, slot 3 starts at byte 60 in
	// version 0 and at byte 96 in version 1.
	idx = position & ((1 << v->hash_per_block_bits) - 1);
	if (!v->version)
		*offset = idx * v->digest_size;
	else
		*offset = idx << (v->hash_dev_block_bits - v->hash_per_block_bits);
}

// want_digest works both ways: on entry it is the digest this level's hash block must have, on
// success it becomes the digest for the next step down. The hash block is hashed only while its
// bit is clear. io->real_digest is scratch space.
int verity_verify_level(struct dm_verity *v, struct dm_verity_io *io, sector_t block, int level, u8 *want_digest)
{
	auto *t = container_of(v, struct verity_target, v);
	unsigned int size = 1U << v->hash_dev_block_bits;
	sector_t hash_block;
	unsigned offset;
	int r = 0;

	verity_hash_at_level(v, block, level, &hash_block, &offset);
	struct buffer_head *bh = __bread(v->hash_dev->bdev, hash_block, size);
	if (!bh) {
		pr_err("device-mapper: " DM_MSG_PREFIX ": %s: metadata block %llu could not be read\n",
		       v->hash_dev->name, (unsigned long long)hash_block);
		return -EIO;
	}
	const u8 *data = (const u8 *)bh->b_data;
	if (!test_bit(hash_block, t->hash_verified)) {
		verity_hash(v, data, size, io->real_digest);
		if (likely(!memcmp(io->real_digest, want_digest, v->digest_size))) {
			// Set only after a match. If the error handler returns zero for a mismatch, the walk
			// goes on with this block's contents but the bit stays clear, so the next lookup
			// hashes it again.
			set_bit(hash_block, t->hash_verified);
		} else if (verity_handle_err_hex_debug(v, DM_VERITY_BLOCK_TYPE_METADATA, hash_block, io, NULL)) {
			add_corrupted_blks();
			r = -EIO;
			goto release;
		}
	}
	memcpy(want_digest, data + offset, v->digest_size);
release:
	brelse(bh);
	return r;
}

/* Walks the tree from the root to the digest of a data block. */
int verity_hash_for_block(struct dm_verity *v, struct dm_verity_io *io, sector_t block, u8 *digest)
{
	// Starts from the root digest given in the table, so every level is checked against a value
	// obtained from the level above. With no levels the loop is skipped and the root digest is
	// itself the digest of the single data block.
	memcpy(digest, v->root_digest, v->digest_size);
	for (int i = v->levels - 1; i >= 0; i--) {
		int r = verity_verify_level(v, io, block, i, digest);
		if (unlikely(r))
			return r;
	}
	return 0;
}

/* Hashes the next data block of the request from *iter on. */
void verity_hash_io_block(struct dm_verity *v, struct dm_verity_io *io, struct bvec_iter *iter)
{
	SHASH_DESC_ON_STACK(desc, v->tfm);
	unsigned int todo = 1U << v->data_dev_block_bits;

	desc->tfm = v->tfm;
	crypto_shash_init(desc);
	if (v->version >= 1)
		crypto_shash_update(desc, v->salt, v->salt_size);
	// A data block may span several segments, so each pass takes what the current segment offers,
	// capped at what the block still needs. A 4096-byte block over two 2048-byte segments takes
	// two updates. The iterator ends at the start of the next block.
	while (todo) {
		struct bio_vec bv = bio_iter_iovec(io->bio, *iter);
		unsigned int len = min(bv.bv_len, todo);
		const u8 *page = (const u8 *)kmap_atomic(bv.bv_page);
		crypto_shash_update(desc, page + bv.bv_offset, len);
		kunmap_atomic((void *)page);
		bio_advance_iter(io->bio, iter, len);
		todo -= len;
	}
	if (!v->version)
		crypto_shash_update(desc, v->salt, v->salt_size);
	crypto_shash_final(desc, io->real_digest);
}

int verity_verify_io(struct dm_verity_io *io)
{
	struct dm_verity *v = io->v;
	struct bvec_iter start;

	for (unsigned b = 0; b < io->n_blocks; b++) {
		sector_t cur_block = io->block + b;

		// With check_at_most_once, a block that matched before is not hashed again. The iterator
		// must still step over its bytes, or the next block would be hashed from the wrong place.
		if (v->validated_blocks && likely(test_bit(cur_block, v->validated_blocks))) {
			add_skipped_blks();
			bio_advance_iter(io->bio, &io->iter, 1U << v->data_dev_block_bits);
			continue;
		}
		int r = verity_hash_for_block(v, io, cur_block, io->want_digest);
		if (unlikely(r < 0))
			return r;
		// Hashing moves io->iter past the block, so its start is kept for the error handler.
		start = io->iter;
		verity_hash_io_block(v, io, &io->iter);
		if (likely(!memcmp(io->real_digest, io->want_digest, v->digest_size))) {
			if (v->validated_blocks)
				set_bit(cur_block, v->validated_blocks);
			continue;
		}
		// A nonzero result fails the whole request at this block. On zero the loop moves on to the
		// next block and leaves this one unmarked in validated_blocks.
		if (verity_handle_err_hex_debug(v, DM_VERITY_BLOCK_TYPE_DATA, cur_block, io, &start)) {
			add_corrupted_blks();
			return -EIO;
		}
	}
	return 0;
}

// Completes the bio exactly once on every path, through bio_endio, and reports failure in
// bi_status rather than in the return value.
blk_qc_t verity_map(struct request_queue *q, struct bio *bio)
{
	auto *t = (struct verity_target *)q->queuedata;
	struct dm_verity *v = &t->v;
	unsigned int mask = (1U << (v->data_dev_block_bits - SECTOR_SHIFT)) - 1;
	struct dm_verity_io io = {};
	int r;

	// Start and length must both be whole data blocks, since a digest covers a full block. With
	// 4096-byte blocks the mask is 7, so a read at sector 12 is refused because 12 & 7 is 4.
	if (((unsigned)bio->bi_iter.bi_sector | bio_sectors(bio)) & mask) {
		pr_err_ratelimited("device-mapper: " DM_MSG_PREFIX ": unaligned io\n");
		goto kill;
	}
	// The end sector is exclusive, so equality is allowed: on 100 blocks of 4096 bytes, a read
	// ending at sector 800 gives 100 and passes, one ending at 808 gives 101 and is refused.
	if (bio_end_sector(bio) >> (v->data_dev_block_bits - SECTOR_SHIFT) > v->data_blocks) {
		pr_err_ratelimited("device-mapper: " DM_MSG_PREFIX ": io out of range\n");
		goto kill;
	}
	if (bio_op(bio) != REQ_OP_READ)
		goto kill;

	io.v = v;
	io.bio = bio;
	io.block = bio->bi_iter.bi_sector >> (v->data_dev_block_bits - SECTOR_SHIFT);
	io.n_blocks = bio->bi_iter.bi_size >> v->data_dev_block_bits;
	// Verification advances this copy, leaving the bio's own iterator as it was submitted.
	io.iter = bio->bi_iter;

	add_total_blks(io.n_blocks);
	if (get_total_blks() - get_prev_total_blks() > DMV_SUMMARY_BLKS) {
		set_prev_total_blks(get_total_blks());
		print_blks_cnt(v->data_dev->name);
	}

	{
		/* The data comes from the data device into the request's pages. */
		struct bio_vec bv;
		struct bvec_iter it;
		unsigned int nr = 0;
		bio_for_each_segment(bv, bio, it)
			nr++;
		// GFP_NOIO keeps the allocation from starting further I/O while this request is still
		// being served.
		struct bio *clone = bio_alloc(GFP_NOIO, nr ? nr : 1);
		if (!clone)
			goto kill;
		bio_set_dev(clone, v->data_dev->bdev);
		clone->bi_opf = REQ_OP_READ;
		clone->bi_iter.bi_sector = bio->bi_iter.bi_sector + v->data_start;
		bio_for_each_segment(bv, bio, it)
			bio_add_page(clone, bv.bv_page, bv.bv_len, bv.bv_offset);
		// Waits for the data, because verity_verify_io hashes the very pages the clone fills.
		r = submit_bio_wait(clone);
		bio_put(clone);
		if (r)
			goto fail;
	}
	r = verity_verify_io(&io);
	if (r)
		goto fail;
	bio->bi_status = BLK_STS_OK;
	bio_endio(bio);
	return BLK_QC_T_NONE;
kill:
	r = -EIO;
fail:
	bio->bi_status = errno_to_blk_status(r);
	bio_endio(bio);
	return BLK_QC_T_NONE;
}

int verity_get_device(const char *path, struct dm_dev **result)
{
	unsigned int maj, min;
	struct block_device *bdev;
	char c;

	// The trailing %c catches leftover characters: "8:1" converts two fields and is taken as a
	// device number, while "8:1x" converts three and is looked up as a path.
	if (sscanf(path, "%u:%u%c", &maj, &min, &c) == 2)
		bdev = blkdev_get_by_dev(MKDEV(maj, min), FMODE_READ, NULL);
	else
		bdev = blkdev_get_by_path(path, FMODE_READ, NULL);
	if (IS_ERR_OR_NULL(bdev))
		return bdev ? (int)PTR_ERR(bdev) : -ENODEV;
	struct dm_dev *d = (struct dm_dev *)kzalloc(sizeof(struct dm_dev), GFP_KERNEL);
	if (!d) {
		blkdev_put(bdev, FMODE_READ);
		return -ENOMEM;
	}
	d->bdev = bdev;
	snprintf(d->name, sizeof(d->name), "%u:%u", MAJOR(bdev->bd_dev), MINOR(bdev->bd_dev));
	*result = d;
	return 0;
}

void verity_put_device(struct dm_dev *d)
{
	if (!d)
		return;
	blkdev_put(d->bdev, FMODE_READ);
	kfree(d);
}

// Also cleans up after a failed verity_ctr. The target is allocated zeroed, so fields the
// constructor did not reach are null here.
void verity_dtr(struct verity_target *t)
{
	struct dm_verity *v = &t->v;

	bitmap_free(t->hash_verified);
	bitmap_free(v->validated_blocks);
	kfree(v->salt);
	kfree(v->root_digest);
	kfree(v->zero_digest);
	crypto_free_shash(v->tfm);
	verity_put_device(v->data_dev);
	verity_put_device(v->hash_dev);
	kfree(t);
}

bool parse_block_size(const char *arg, unsigned char *bits)
{
	unsigned int num;
	char c;

	// Accepts powers of two from 512 to PAGE_SIZE with nothing after the number, and stores the
	// exponent: "4096" gives 12.
	if (sscanf(arg, "%u%c", &num, &c) != 1 || !num || (num & (num - 1)) || num < 512 || num > PAGE_SIZE)
		return false;
	*bits = (unsigned char)__ffs(num);
	return true;
}

int verity_parse_opt_args(struct verity_target *t, int argc, char **argv, const char **error)
{
	struct dm_verity *v = &t->v;
	unsigned int n;
	char c;

	if (!argc)
		return 0;
	// The count may not exceed the words that follow it. If both corruption modes are named, the
	// later one wins.
	if (sscanf(argv[0], "%u%c", &n, &c) != 1 || n > (unsigned)argc - 1) {
		*error = "Invalid number of feature args";
		return -EINVAL;
	}
	for (unsigned i = 1; i <= n; i++) {
		const char *a = argv[i];
		if (!strcasecmp(a, "ignore_corruption")) {
			v->mode = DM_VERITY_MODE_LOGGING;
		} else if (!strcasecmp(a, "restart_on_corruption")) {
			v->mode = DM_VERITY_MODE_RESTART;
		} else if (!strcasecmp(a, "check_at_most_once")) {
			// Sized by data_blocks, so the constructor must have parsed that field before it
			// handles the options.
			v->validated_blocks = bitmap_zalloc(v->data_blocks, GFP_KERNEL);
			if (!v->validated_blocks) {
				*error = "failed to allocate bitset for check_at_most_once";
				return -ENOMEM;
			}
		} else if (!strncasecmp(a, "use_fec_from_device", 19) || !strncasecmp(a, "fec_", 4)) {
			*error = "Forward error correction is not available";
			return -EINVAL;
		} else {
			*error = "Unrecognized verity feature request";
			return -EINVAL;
		}
	}
	return 0;
}

/*
 * <version> <data dev> <hash dev> <data block size> <hash block size>
 * <data blocks> <hash start> <algorithm> <digest> <salt> [<#opt> <opt>...]
 */
int verity_ctr(struct verity_target *t, int argc, char **argv, const char **error)
{
	struct dm_verity *v = &t->v;
	unsigned long long num_ll;
	unsigned int num;
	char c;
	int r = -EINVAL;

	if (argc < 10) {
		*error = "Not enough arguments";
		goto bad;
	}
	if (sscanf(argv[0], "%u%c", &num, &c) != 1 || num > 1) {
		*error = "Invalid version";
		goto bad;
	}
	v->version = (unsigned char)num;
	if ((r = verity_get_device(argv[1], &v->data_dev))) {
		*error = "Data device lookup failed";
		goto bad;
	}
	if ((r = verity_get_device(argv[2], &v->hash_dev))) {
		*error = "Hash device lookup failed";
		goto bad;
	}
	// The device lookups left r at zero, and without this the parse failures below would return
	// success.
	r = -EINVAL;
	if (!parse_block_size(argv[3], &v->data_dev_block_bits) ||
	    (1U << v->data_dev_block_bits) < bdev_logical_block_size(v->data_dev->bdev)) {
		*error = "Invalid data device block size";
		goto bad;
	}
	if (!parse_block_size(argv[4], &v->hash_dev_block_bits) ||
	    (1U << v->hash_dev_block_bits) < bdev_logical_block_size(v->hash_dev->bdev)) {
		*error = "Invalid hash device block size";
		goto bad;
	}
	// Shifting to sectors and back must give the same number, otherwise the size overflows
	// sector_t. With 4096-byte blocks the shift is 3, so 2^61 blocks would come back as 0 and is
	// refused.
	if (sscanf(argv[5], "%llu%c", &num_ll, &c) != 1 ||
	    (sector_t)(num_ll << (v->data_dev_block_bits - SECTOR_SHIFT)) >> (v->data_dev_block_bits - SECTOR_SHIFT) !=
		    num_ll) {
		*error = "Invalid data blocks";
		goto bad;
	}
	v->data_blocks = num_ll;
	if (sscanf(argv[6], "%llu%c", &num_ll, &c) != 1 ||
	    (sector_t)(num_ll << (v->hash_dev_block_bits - SECTOR_SHIFT)) >> (v->hash_dev_block_bits - SECTOR_SHIFT) !=
		    num_ll) {
		*error = "Invalid hash start";
		goto bad;
	}
	v->hash_start = num_ll;

	v->tfm = crypto_alloc_shash(argv[7], 0, 0);
	if (IS_ERR(v->tfm)) {
		*error = "Cannot initialize hash function";
		r = (int)PTR_ERR(v->tfm);
		// verity_dtr passes this field to crypto_free_shash, so an error pointer must not stay in
		// it.
		v->tfm = NULL;
		goto bad;
	}
	v->digest_size = crypto_shash_digestsize(v->tfm);
	// Requiring room for two digests per hash block keeps hash_per_block_bits at 1 or more, so
	// each level is smaller than the one below and the level count can settle.
	if ((1U << v->hash_dev_block_bits) < v->digest_size * 2 || v->digest_size > DM_VERITY_MAX_DIGEST) {
		*error = "Digest size too big";
		goto bad;
	}
	v->root_digest = (u8 *)kzalloc(v->digest_size, GFP_KERNEL);
	if (!v->root_digest) {
		*error = "Cannot allocate root digest";
		r = -ENOMEM;
		goto bad;
	}
	if (strlen(argv[8]) != v->digest_size * 2 || hex2bin(v->root_digest, argv[8], v->digest_size)) {
		*error = "Invalid root digest";
		goto bad;
	}
	if (strcmp(argv[9], "-")) {
		// Rounds down, so a salt of odd length fails the length test below: three digits give size
		// 1, and 2 is not 3.
		v->salt_size = (unsigned)strlen(argv[9]) / 2;
		v->salt = (u8 *)kzalloc(v->salt_size ? v->salt_size : 1, GFP_KERNEL);
		if (!v->salt) {
			*error = "Cannot allocate salt";
			r = -ENOMEM;
			goto bad;
		}
		if (strlen(argv[9]) != v->salt_size * 2 || hex2bin(v->salt, argv[9], v->salt_size)) {
			*error = "Invalid salt";
			goto bad;
		}
	}

	if ((r = verity_parse_opt_args(t, argc - 10, argv + 10, error)))
		goto bad;
	get_b_info(v->data_dev->name);

	v->hash_per_block_bits = (unsigned char)__fls((1U << v->hash_dev_block_bits) / v->digest_size);
	v->levels = 0;
	// Counts levels until one hash block covers all the data. For 20000 blocks at 7 bits, 19999
	// shifted by 0, 7 and 14 is nonzero and by 21 is zero, giving 3 levels. Zero blocks are kept
	// out because the subtraction would wrap.
	if (v->data_blocks)
		while (v->hash_per_block_bits * v->levels < 64 &&
		       (unsigned long long)(v->data_blocks - 1) >> (v->hash_per_block_bits * v->levels))
			v->levels++;
	if (v->levels > DM_VERITY_MAX_LEVELS) {
		*error = "Too many tree levels";
		r = -E2BIG;
		goto bad;
	}
	{
		// Levels lie on the hash device from the top down, each rounded up to whole blocks. For
		// 20000 data blocks, 7 bits and hash_start 1, the levels take 1, 2 and 157 blocks and
		// start at 1, 2 and 4. hash_blocks becomes 161, the end of the tree counted from the start
		// of the device.
		sector_t hash_position = v->hash_start;
		for (int i = v->levels - 1; i >= 0; i--) {
			v->hash_level_block[i] = hash_position;
			sector_t s = (v->data_blocks + ((sector_t)1 << ((i + 1) * v->hash_per_block_bits)) - 1) >>
				     ((i + 1) * v->hash_per_block_bits);
			if (hash_position + s < hash_position) {
				*error = "Hash device offset overflow";
				r = -E2BIG;
				goto bad;
			}
			hash_position += s;
		}
		v->hash_blocks = hash_position;
	}
	if (((u64)v->hash_blocks << v->hash_dev_block_bits) >
	    (u64)i_size_read(v->hash_dev->bdev->bd_inode)) {
		*error = "Hash device too small";
		r = -EINVAL;
		goto bad;
	}
	t->hash_verified = bitmap_zalloc(v->hash_blocks ? v->hash_blocks : 1, GFP_KERNEL);
	if (!t->hash_verified) {
		*error = "Cannot allocate hash bitmap";
		r = -ENOMEM;
		goto bad;
	}
	/* Error correction is never set up here. */
	add_fec_off_cnt(v->data_dev->name);
	return 0;
bad:
	add_fec_off_cnt("bad");
	return r;
}

} // namespace

// Copies one hash block as read, without comparing it with the tree. buf must have room for a full
// hash block.
int verity_read_hash_block(struct dm_verity *v, sector_t block, u8 *buf)
{
	unsigned int size = 1U << v->hash_dev_block_bits;
	struct buffer_head *bh = __bread(v->hash_dev->bdev, block, size);

	if (!bh)
		return -EIO;
	memcpy(buf, bh->b_data, size);
	brelse(bh);
	return 0;
}

namespace sim {

// Returns an open block device, to be given back through dm_remove, or an error pointer. The
// constructor's message reaches *error only when the table itself is refused.
struct block_device *dm_verity_create(const std::string &table, std::string *error)
{
	std::vector<std::string> words;
	std::vector<char *> argv;
	const char *err = "";
	size_t p = 0;

	while ((p = table.find_first_not_of(' ', p)) != std::string::npos) {
		size_t e = table.find(' ', p);
		words.push_back(table.substr(p, e == std::string::npos ? std::string::npos : e - p));
		p = e;
	}
	// Pointers are taken only once words is complete, since growing the vector could move the
	// strings.
	for (auto &w : words)
		argv.push_back(w.data());

	// Registered on first use and kept for later disks. A failure leaves dm_major at zero, so the
	// next call tries again.
	if (!dm_major) {
		int major = register_blkdev(0, "device-mapper");
		if (major < 0)
			return (struct block_device *)ERR_PTR(major);
		dm_major = major;
	}
	struct verity_target *t = (struct verity_target *)kzalloc(sizeof(struct verity_target), GFP_KERNEL);
	if (!t)
		return (struct block_device *)ERR_PTR(-ENOMEM);
	int r = verity_ctr(t, (int)argv.size(), argv.data(), &err);
	if (r) {
		pr_err("device-mapper: table: %s\n", err);
		if (error)
			*error = err;
		verity_dtr(t);
		return (struct block_device *)ERR_PTR(r);
	}

	struct request_queue *q = blk_alloc_queue(GFP_KERNEL);
	struct gendisk *disk = alloc_disk(1);
	if (!q || !disk) {
		blk_cleanup_queue(q);
		put_disk(disk);
		verity_dtr(t);
		return (struct block_device *)ERR_PTR(-ENOMEM);
	}
	// Minors only count up; dm_remove does not give them back.
	t->minor = dm_next_minor++;
	blk_queue_make_request(q, verity_map);
	q->queuedata = t;
	q->limits.logical_block_size = 1U << t->v.data_dev_block_bits;
	q->limits.physical_block_size = q->limits.logical_block_size;
	disk->major = dm_major;
	disk->first_minor = t->minor;
	disk->queue = q;
	disk->private_data = t;
	snprintf(disk->disk_name, sizeof(disk->disk_name), "dm-%d", t->minor);
	set_capacity(disk, t->v.data_blocks << (t->v.data_dev_block_bits - SECTOR_SHIFT));
	t->disk = disk;
	// Requests can arrive from here on, so the queue's target, the limits and the capacity must
	// already be set.
	add_disk(disk);

	struct block_device *bdev = blkdev_get_by_dev(MKDEV(dm_major, t->minor), FMODE_READ, NULL);
	if (IS_ERR_OR_NULL(bdev)) {
		del_gendisk(disk);
		put_disk(disk);
		blk_cleanup_queue(q);
		verity_dtr(t);
		return bdev ? bdev : (struct block_device *)ERR_PTR(-ENODEV);
	}
	return bdev;
}

// bdev must come from dm_verity_create, because the disk's private data is taken to be a
// verity_target. The disk, queue and target pointers are read before the reference is dropped, and
// the target is freed last because verity_map reaches it through the queue.
void dm_remove(struct block_device *bdev)
{
	struct gendisk *disk = bdev->bd_disk;
	auto *t = (struct verity_target *)disk->private_data;
	struct request_queue *q = disk->queue;

	blkdev_put(bdev, FMODE_READ);
	del_gendisk(disk);
	put_disk(disk);
	blk_cleanup_queue(q);
	verity_dtr(t);
}

} // namespace sim
