// SPDX-License-Identifier: GPL-2.0
/*
 * The exFAT back end: the exFAT half of mount, the allocation bitmap, the
 * format table (allocation from the bitmap with contiguous files, entry
 * sets with their checksum, lookup by name hash) and the up-case table that
 * every volume uses (a volume's own, checked against its checksum, or the
 * built-in default). Runs under the volume lock.
 *
 * Everything read from the disk is checked before it is followed: bitmap
 * indices against the cluster count, contiguous chains against the end of
 * the volume, chain walks against the number of clusters.
 */
#include "qfat.h"

#include <linux/blkdev.h>
#include <linux/slab.h>

// Mounts an exFAT volume and works on its clusters and directory entries. mount_exfat sets the
// geometry and installs exfat_fs_func, the table of functions for allocating, freeing, searching
// and editing entries. load_alloc_bmp then pins the bitmap sectors in fsi->bitmap_bhs, and the bit
// functions refuse to work while that pointer is null. Allocation also needs a valid used_clusters
// count, which it and freeing keep in step with the bitmap. Directory sectors go through the
// dcache functions instead, and an entry set that was changed needs its checksum recomputed last,
// over the whole set.
#define EXFAT_TYPE_BITMAP 0x81
#define EXFAT_TYPE_UPCASE 0x82
#define EXFAT_TYPE_FILE 0x85
#define EXFAT_TYPE_STREAM 0xC0
#define EXFAT_TYPE_NAME 0xC1
#define EXFAT_IN_USE 0x80
#define EXFAT_NAME_UNITS 15

namespace {

/* Entry-set bytes of the first up-case table entry of the root directory. */
struct upcase_ref {
	u32 checksum;
	u32 first_cluster;
	u64 size;
};

/*
 * Copies the first root-directory entry with type byte `type` for which
 * `want` (when given) holds into out: 1 found, 0 none, -EIO unreadable
 * directory or chain. A type byte 0 ends the scan of that cluster only.
 */
s32 find_root_entry(struct super_block *sb, u8 type, bool (*want)(const u8 *ep), u8 *out)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct buffer_head *bh = nullptr;
	u32 clu = fsi->root_cluster, steps = 0;
	u32 per_sect = (u32)sb->s_blocksize >> DENTRY_SIZE_BITS;
	s32 ret = 0;

	while (!IS_CLUS_EOF(clu)) {
		u64 sect = CLUS_TO_SECT(fsi, clu);
		bool cluster_done = false;

		for (u32 s = 0; s < fsi->sect_per_clus && !cluster_done; s++) {
			// The same bh is passed to each read and released once at the end, so ep is good only
			// until the next read; that is why a match is copied to out before the jump.
			if (read_sect(sb, sect + s, &bh, 1)) {
				ret = -EIO;
				goto out;
			}
			for (u32 e = 0; e < per_sect; e++) {
				const u8 *ep = (const u8 *)bh->b_data + (e << DENTRY_SIZE_BITS);

				if (ep[0] == 0x00) {
					cluster_done = true;
					break;
				}
				if (ep[0] == type && (!want || want(ep))) {
					memcpy(out, ep, DENTRY_SIZE);
					ret = 1;
					goto out;
				}
			}
		}
		if (fat_ent_get_safe(sb, clu, &clu)) {
			ret = -EIO;
			goto out;
		}
		// A volume has total_clusters - 2 real clusters, so a chain still not ended after that
		// many steps must visit one of them twice.
		if (!IS_CLUS_EOF(clu) && ++steps >= fsi->total_clusters - 2) {
			qfat_fs_error(sb, "%s: cluster chain loop (root %u)", __func__, fsi->root_cluster);
			ret = -EIO;
			goto out;
		}
	}
out:
	brelse(bh);
	return ret;
}

/* 1 found, 0 none, -EIO. */
s32 find_upcase_entry(struct super_block *sb, struct upcase_ref *ref)
{
	u8 ep[DENTRY_SIZE];
	s32 ret = find_root_entry(sb, EXFAT_TYPE_UPCASE, nullptr, ep);

	if (ret == 1) {
		auto *c = (const struct exfat_case_dentry *)ep;

		ref->checksum = qfat_le32(c->checksum);
		ref->first_cluster = qfat_le32(c->start_clu);
		ref->size = qfat_le64(c->size);
	}
	return ret;
}

/* The volume's table; 0 loaded, 1 unusable (fall back), -EIO, -ENOMEM. */
s32 load_volume_upcase(struct super_block *sb, const struct upcase_ref *ref)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct buffer_head *bh = nullptr;
	// The decoder state runs on from sector to sector: st.index is how far the table is filled and
	// st.chksum the checksum so far, so the sectors must be fed in order.
	struct upcase_decoder st = {};
	u64 sect, num_sectors, left = ref->size;
	u16 **table;
	s32 err = 0;

	if (ref->first_cluster < CLUS_BASE || ref->first_cluster >= fsi->total_clusters || !ref->size)
		return 1;
	// Running out of memory here counts as an unusable table, not as an error, so
	// load_upcase_table still tries the built-in one.
	table = upcase_table_alloc();
	if (!table)
		return 1;

	sect = CLUS_TO_SECT(fsi, ref->first_cluster);
	// Rounds up to whole sectors without adding to size first. With 512-byte sectors a size of
	// 5836 gives (5835 >> 9) + 1 = 12 sectors, and the last one feeds only 5836 - 11 * 512 = 204
	// bytes to the decoder.
	num_sectors = ((ref->size - 1) >> sb->s_blocksize_bits) + 1;
	bdev_readahead(sb, sect, num_sectors);
	for (u64 i = 0; i < num_sectors && st.index < 0x10000; i++) {
		size_t bytes = (size_t)std::min<u64>(left, sb->s_blocksize);

		if (read_sect(sb, sect + i, &bh, 1)) {
			qfat_dmsg_err("%s: failed to read sector(0x%llx)\n", "__load_upcase_table",
				      (unsigned long long)(sect + i));
			err = -EIO;
			break;
		}
		err = upcase_decode(table, &st, (const u8 *)bh->b_data, bytes, false);
		if (err)
			break;
		left -= bytes;
	}
	brelse(bh);
	if (err) {
		upcase_table_free(table);
		return err;
	}
	// Checked only after the loop, because both the index and the checksum are complete only then.
	// The table is attached to fsi after this test, so a rejected one is freed here and never seen
	// by others.
	if (st.index < 0xFFFF || st.chksum != ref->checksum) {
		qfat_dmsg_err("%s: failed to load upcase table(idx:0x%08x, chksum:0x%08x, utbl_chksum:0x%08x)\n",
			      "__load_upcase_table", st.index, st.chksum, ref->checksum);
		upcase_table_free(table);
		return 1;
	}
	fsi->upcase_table = table;
	return 0;
}

} // namespace

s32 mount_exfat(struct super_block *sb, u8 *p_pbr)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_msgs m = {};
	s32 err = exfat_bpb_geometry(fsi, p_pbr, sb->s_blocksize_bits, &m);

	// The geometry check collects its messages in m; they are printed before the error is looked
	// at, so a refused mount also says why.
	qfat_print_msgs(sb, &m);
	if (err)
		return -EINVAL;
	// From here on callers reach the exFAT functions through fsi->fs_func. The FAT entry
	// operations are set up last, after the geometry has been filled in.
	fsi->fs_func = &exfat_fs_func;
	return fat_ent_ops_init(sb);
}

/* ---- allocation bitmap ---- */

namespace {

/* free_bit[b]: index of the lowest zero bit of b (b != 0xFF); used_bit[b]:
 * number of set bits of b. */
struct bit_tables {
	u8 free_bit[256];
	u8 used_bit[256];
	constexpr bit_tables() : free_bit(), used_bit()
	{
		for (u32 b = 0; b < 256; b++) {
			u32 i = 0;

			while (i < 8 && (b & (1U << i)))
				i++;
			// For 0x07 the loop stops at i = 3. For 0xFF it reaches 8, which the mask turns into
			// 0, the same answer as for an empty byte; hence users must test for 0xFF before they
			// look at free_bit.
			free_bit[b] = (u8)(i & 7);
			used_bit[b] = (u8)__builtin_popcount(b);
		}
	}
};
constexpr bit_tables bits;

bool is_bitmap_entry(const u8 *ep)
{
	return ((const struct exfat_bmap_dentry *)ep)->flags == 0;
}

/* The bitmap byte holding bit index k (k / 8 in byte order). */
u8 *bitmap_byte(FS_INFO_T *fsi, u32 shift, u32 byte_idx)
{
	// The upper part of byte_idx picks the sector and the lower part the byte in it: with shift 9,
	// byte 1000 is byte 488 of sector 1. There is no range check here, so callers check the index
	// first.
	return (u8 *)fsi->bitmap_bhs[byte_idx >> shift]->b_data + (byte_idx & ((1U << shift) - 1));
}

/* The index must name a cluster of the volume. */
s32 check_bitmap_index(struct super_block *sb, const char *fn, u32 clu_idx)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	// Bitmap indices count from 0 for the first cluster, so an index is the cluster number less
	// CLUS_BASE. A cluster number below CLUS_BASE wraps to a huge unsigned index and fails the
	// same comparison.
	if (fsi->bitmap_bhs && clu_idx < fsi->total_clusters - CLUS_BASE)
		return 0;
	qfat_fs_error(sb, "%s: invalid bitmap index (clu : %u, total : %u)", fn, clu_idx + CLUS_BASE,
		      fsi->total_clusters);
	return -EIO;
}

/* Writes the bitmap sector holding clu_idx's bit, not waiting. */
s32 write_bitmap_sector(struct super_block *sb, u32 clu_idx)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	// One sector holds 8 bits for each of its bytes, hence the extra 3. A 512-byte sector covers
	// 4096 clusters, so index 5000 lies in sector 1.
	u32 i = clu_idx >> (sb->s_blocksize_bits + 3);

	return write_sect(sb, CLUS_TO_SECT(fsi, fsi->bitmap_cluster) + i, fsi->bitmap_bhs[i], 0);
}

} // namespace

// Finds the bitmap entry in the root directory, checks its size and place, and reads all its
// sectors into bitmap_bhs, where they stay referenced until free_alloc_bmp. On failure bitmap_bhs
// is not left pointing at a partly filled array.
s32 load_alloc_bmp(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u8 raw[DENTRY_SIZE];
	auto *ep = (const struct exfat_bmap_dentry *)raw;
	u32 need, cur, clu;
	u64 sect;
	s32 ret = find_root_entry(sb, EXFAT_TYPE_BITMAP, is_bitmap_entry, raw);

	if (ret < 0)
		return ret;
	if (!ret)
		return -EINVAL;

	clu = qfat_le32(ep->start_clu);
	// One bit per cluster, rounded up to bytes. With total_clusters 1002 there are 1000 clusters
	// and need is (999 >> 3) + 1 = 125.
	need = ((fsi->total_clusters - 3) >> 3) + 1;
	cur = (u32)qfat_le64(ep->size);
	// A mismatch is always logged, but only a bitmap that is too small stops the load. A larger
	// one is accepted and just the first need bytes are used.
	if (cur != need) {
		qfat_log_msg(sb, KERN_ERR, "bogus allocation bitmap size(need : %u, cur : %u)", need, cur);
		if (cur < need)
			return -EIO;
	}
	fsi->bitmap_sectors = ((need - 1) >> sb->s_blocksize_bits) + 1;
	/* The bitmap is contiguous from its first cluster: it must lie inside the heap. */
	if (clu < CLUS_BASE || clu >= fsi->total_clusters ||
	    (((u64)(fsi->total_clusters - clu)) << fsi->sect_per_clus_shift) < fsi->bitmap_sectors) {
		qfat_log_msg(sb, KERN_ERR, "bogus allocation bitmap cluster (clu : %u, sectors : %u)", clu,
			     fsi->bitmap_sectors);
		return -EIO;
	}
	fsi->bitmap_cluster = clu;
	fsi->bitmap_bhs = (struct buffer_head **)kcalloc(fsi->bitmap_sectors, sizeof(struct buffer_head *),
							GFP_KERNEL);
	if (!fsi->bitmap_bhs)
		return -ENOMEM;

	sect = CLUS_TO_SECT(fsi, clu);
	bdev_readahead(sb, sect, fsi->bitmap_sectors);
	for (u32 i = 0; i < fsi->bitmap_sectors; i++) {
		ret = read_sect(sb, sect + i, &fsi->bitmap_bhs[i], 1);
		if (ret) {
			// Slot i is included because the failed read may have left a buffer there; kcalloc
			// zeroed the array, and brelse accepts null.
			for (u32 j = 0; j <= i; j++)
				brelse(fsi->bitmap_bhs[j]);
			kfree(fsi->bitmap_bhs);
			fsi->bitmap_bhs = nullptr;
			return ret;
		}
	}
	brelse(fsi->boot_bh); /* read again when the volume flag next changes */
	fsi->boot_bh = nullptr;
	return 0;
}

// Drops the references taken by load_alloc_bmp and the boot sector. The pointers are cleared, so a
// second call finds nothing to release and later bitmap calls get an error instead of freed
// memory.
void free_alloc_bmp(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	brelse(fsi->boot_bh);
	fsi->boot_bh = nullptr;
	if (fsi->bitmap_bhs) {
		for (u32 i = 0; i < fsi->bitmap_sectors; i++)
			brelse(fsi->bitmap_bhs[i]);
		kfree(fsi->bitmap_bhs);
		fsi->bitmap_bhs = nullptr;
	}
}

// Writes every bitmap sector with the last argument 1, where write_bitmap_sector passes 0 so as
// not to wait. It stops at the first sector that fails and leaves the ones after it unwritten.
s32 sync_alloc_bmp(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u64 sect;

	if (!fsi->bitmap_bhs)
		return -EIO;
	sect = CLUS_TO_SECT(fsi, fsi->bitmap_cluster);
	for (u32 i = 0; i < fsi->bitmap_sectors; i++)
		if (write_sect(sb, sect + i, fsi->bitmap_bhs[i], 1))
			return -EIO;
	return 0;
}

// Marks a cluster used in memory, then starts the write of the one sector that holds its bit. It
// does not touch used_clusters; that is the caller's job, as in exfat_alloc_cluster.
s32 set_alloc_bitmap(struct super_block *sb, u32 clu_idx)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (check_bitmap_index(sb, __func__, clu_idx))
		return -EIO;
	*bitmap_byte(fsi, sb->s_blocksize_bits, clu_idx >> 3) |= (u8)(1U << (clu_idx & 7));
	return write_bitmap_sector(sb, clu_idx);
}

// Marks a cluster free and, with the discard option, tells the device that its sectors are no
// longer needed. The result is that of the bitmap write alone; a failed discard is not reported to
// the caller.
s32 clr_alloc_bitmap(struct super_block *sb, u32 clu_idx)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = &sbi->fsi;
	s32 ret;

	if (check_bitmap_index(sb, __func__, clu_idx))
		return -EIO;
	*bitmap_byte(fsi, sb->s_blocksize_bits, clu_idx >> 3) &= (u8) ~(1U << (clu_idx & 7));
	ret = write_bitmap_sector(sb, clu_idx);

	if (sbi->options.discard) {
		// The block layer counts in 512-byte units. With 4096-byte sectors to512 is 3, so a
		// cluster of 8 sectors becomes a discard of 64 units.
		u32 to512 = sb->s_blocksize_bits - 9;
		s32 err = blkdev_issue_discard(sb->s_bdev, CLUS_TO_SECT(fsi, clu_idx + CLUS_BASE) << to512,
					       (sector_t)fsi->sect_per_clus << to512, GFP_NOFS, 0);

		// Turning the option off keeps every later free from asking the device again and logging
		// the same message.
		if (err == -EOPNOTSUPP) {
			qfat_msg(sb, KERN_ERR, "discard not supported by device, disabling");
			sbi->options.discard = 0;
		}
	}
	return ret;
}

// Finds a free cluster at or after clu_idx, wrapping round once. Takes a bitmap index but returns
// a cluster number, or CLUS_EOF when nothing is free or no bitmap is loaded. It marks nothing: the
// caller must follow with set_alloc_bitmap.
u32 test_alloc_bitmap(struct super_block *sb, u32 clu_idx)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 shift = sb->s_blocksize_bits;
	u32 total, nbytes, k;
	u8 c;

	if (fsi->total_clusters <= CLUS_BASE || !fsi->bitmap_bhs)
		return CLUS_EOF;
	total = fsi->total_clusters - CLUS_BASE;
	nbytes = ((total - 1) >> 3) + 1;
	// A start past the last cluster wraps to the first one, so callers may pass the index just
	// after the end.
	if (clu_idx >= total)
		clu_idx = 0;

	/* The first byte without the bits below clu_idx. */
	k = clu_idx >> 3;
	// Bits below the start are made to look used. For clu_idx 10 and a byte 0x14, k is 1 and c is
	// 0x14 | 0x03 = 0x17, whose lowest zero bit is 3, so the result is index 11 even if 8 and 9
	// are free.
	c = *bitmap_byte(fsi, shift, k) | (u8)((1U << (clu_idx & 7)) - 1);
	if (c != 0xFF && (k << 3) + bits.free_bit[c] < total)
		return (k << 3) + bits.free_bit[c] + CLUS_BASE;

	/* Then every byte once, wrapping to the first; the start byte comes last, whole. */
	for (u32 n = 0; n < nbytes; n++) {
		if (++k >= nbytes)
			k = 0;
		c = *bitmap_byte(fsi, shift, k);
		// The last byte may have bits beyond the last cluster. free_bit gives the lowest zero bit,
		// so if that one is out of range, all real clusters of the byte are in use.
		if (c != 0xFF && (k << 3) + bits.free_bit[c] < total)
			return (k << 3) + bits.free_bit[c] + CLUS_BASE;
	}
	return CLUS_EOF;
}

// Counts set bits over the whole bitmap through the used_bit table and leaves fsi->used_clusters
// alone; storing the result is up to the caller.
s32 exfat_count_used_clusters(struct super_block *sb, u32 *ret_count)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 total = fsi->total_clusters - CLUS_BASE, count = 0, nbytes;

	if (!fsi->bitmap_bhs)
		return -EIO;
	nbytes = ((total - 1) >> 3) + 1;
	for (u32 k = 0; k < nbytes; k++) {
		u8 c = *bitmap_byte(fsi, sb->s_blocksize_bits, k);

		// With 13 clusters there are 2 bytes and the last is masked with 0x1F. When the total is a
		// multiple of 8 the mask would come out as 0 and drop a full byte, so that case is
		// skipped.
		if (k == nbytes - 1 && (total & 7))
			c &= (u8)((1U << (total & 7)) - 1); /* bits past the last cluster */
		count += bits.used_bit[c];
	}
	*ret_count = std::min(count, total);
	return 0;
}

namespace {

/* Drops a cluster's sectors from the directory-sector cache. */
s32 release_cluster_sectors(struct super_block *sb, u32 clu)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u64 sect = CLUS_TO_SECT(fsi, clu);

	// Only -EIO counts as a failure; other results of dcache_release are passed over.
	for (u32 i = 0; i < fsi->sect_per_clus; i++)
		if (dcache_release(sb, sect + i) == -EIO)
			return -EIO;
	return 0;
}

} // namespace

/*
 * Releases a chain: every cluster's bit is cleared (the FAT entries of a
 * linked chain stay as they are). A contiguous chain must lie inside the
 * volume and a linked one may not loop; used_clusters never goes below 0.
 */
s32 exfat_free_cluster(struct super_block *sb, CHAIN_T *p_chain, int do_relse)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 clu = p_chain->dir, count = 0, limit = fsi->total_clusters - CLUS_BASE;
	s32 ret = 0;

	// Nothing to free is a success. For a linked chain the size is tested only here; the walk
	// below goes on until the FAT says the chain ends.
	if (clu == CLUS_FREE || IS_CLUS_EOF(clu) || !p_chain->size)
		return 0;
	if (clu == 1 || clu >= fsi->total_clusters) {
		qfat_dmsg_err("%s: invalid start cluster (%u)\n", __func__, clu);
		return -EIO;
	}
	set_sb_dirty(sb);

	if (p_chain->flags == ALLOC_NO_FAT_CHAIN) {
		// Compared by subtraction so that start plus length cannot overflow. With total_clusters
		// 1002 and a start of 1000, at most 2 clusters fit.
		if (p_chain->size > fsi->total_clusters - clu) {
			qfat_fs_error(sb, "%s: contiguous chain beyond the volume (clu : %u, len : %u, total : %u)",
				      __func__, clu, p_chain->size, fsi->total_clusters);
			return -EIO;
		}
		for (u32 i = 0; i < p_chain->size; i++, clu++) {
			// Cached directory sectors are dropped while the cluster still counts as used. If that
			// fails, the cluster keeps its bit and is not counted as freed.
			if (do_relse && release_cluster_sectors(sb, clu)) {
				ret = -EIO;
				break;
			}
			if (clr_alloc_bitmap(sb, clu - CLUS_BASE)) {
				ret = -EIO;
				break;
			}
			count++;
		}
	} else {
		do {
			if (do_relse && release_cluster_sectors(sb, clu)) {
				ret = -EIO;
				break;
			}
			if (clr_alloc_bitmap(sb, clu - CLUS_BASE)) {
				ret = -EIO;
				break;
			}
			count++;
			// The next cluster can still be read after the bit is cleared, since clearing it does
			// not change the FAT entry.
			if (fat_ent_get_safe(sb, clu, &clu)) {
				ret = -EIO;
				break;
			}
			if (!IS_CLUS_EOF(clu) && count >= limit) {
				qfat_fs_error(sb, "%s: cluster chain loop (start %u)", __func__, p_chain->dir);
				ret = -EIO;
				break;
			}
		} while (!IS_CLUS_EOF(clu));
	}
	// The value ~0U is kept as it is, because it is no real count. After an error count holds just
	// the clusters whose bits were cleared, so a partial free is still accounted for.
	if (fsi->used_clusters != ~0U)
		fsi->used_clusters -= std::min(count, fsi->used_clusters);
	return ret;
}

/*
 * Allocates num_alloc clusters and adds them to the chain. A contiguous
 * chain stays contiguous while the clusters found follow each other; at the
 * first break (or a wrap past the last cluster) the clusters taken so far
 * are written as a FAT chain and the chain becomes FAT-linked.
 */
s32 exfat_alloc_cluster(struct super_block *sb, u32 num_alloc, CHAIN_T *p_chain, int dest)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 total = fsi->total_clusters - CLUS_BASE;
	u32 hint, new_clu, last = CLUS_EOF, taken = 0;
	s32 err;

	// Besides a damaged count this catches ~0U, so the used clusters must have been counted before
	// the first allocation. It also keeps the subtraction below from going under zero. num_alloc
	// must be at least 1, as the loop takes a cluster before it compares.
	if (fsi->used_clusters > total) {
		qfat_fs_error_ratelimit(sb, "%s: invalid used clusters(t:%u,u:%u)\n", __func__, total,
					fsi->used_clusters);
		return -EIO;
	}
	if (num_alloc > total - fsi->used_clusters)
		return -ENOSPC;

	// On entry dir is the cluster where the search should start, or an end mark for no preference;
	// on success it is the first cluster taken. Joining that to the clusters the file already has
	// is left to the caller.
	hint = p_chain->dir;
	if (IS_CLUS_EOF(hint)) {
		if (fsi->clu_srch_ptr < CLUS_BASE) {
			qfat_dmsg_err("%s: fsi->clu_srch_ptr is invalid (%u)\n", __func__, fsi->clu_srch_ptr);
			return -EIO;
		}
		hint = test_alloc_bitmap(sb, fsi->clu_srch_ptr - CLUS_BASE);
		if (IS_CLUS_EOF(hint))
			return -ENOSPC;
	}
	if (hint < CLUS_BASE || hint >= fsi->total_clusters) {
		// A hint equal to total_clusters is normal: it is the cluster after the last one of the
		// volume. It wraps silently, while other bad values are logged. Either way the new
		// clusters cannot follow the old ones, so the chain cannot stay contiguous.
		if (hint != fsi->total_clusters)
			qfat_dmsg_err("%s: hint_cluster is invalid (%u)\n", __func__, hint);
		hint = CLUS_BASE;
		if (p_chain->flags == ALLOC_NO_FAT_CHAIN)
			p_chain->flags = ALLOC_FAT_CHAIN;
	}

	set_sb_dirty(sb);
	p_chain->dir = CLUS_EOF;
	for (;;) {
		new_clu = test_alloc_bitmap(sb, hint - CLUS_BASE);
		if (IS_CLUS_EOF(new_clu)) {
			err = -ENOSPC;
			goto fail;
		}
		// Example: clusters 10 and 11 are taken, 12 is in use and 15 comes back. The run of 2 from
		// cluster 10 is first written to the FAT, since a contiguous chain has no links there;
		// then the flag changes, and the code below links 11 to 15.
		if (new_clu != hint && p_chain->flags == ALLOC_NO_FAT_CHAIN) {
			if (taken && chain_cont_cluster(sb, p_chain->dir, taken)) {
				err = -EIO;
				goto fail;
			}
			p_chain->flags = ALLOC_FAT_CHAIN;
		}
		if (set_alloc_bitmap(sb, new_clu - CLUS_BASE)) {
			err = -EIO;
			goto fail;
		}
		// The new cluster gets its end mark before the previous one points to it, so the chain on
		// disk ends properly at each step. For the first cluster last is still CLUS_EOF and there
		// is nothing to link.
		if (p_chain->flags == ALLOC_FAT_CHAIN &&
		    (fat_ent_set(sb, new_clu, CLUS_EOF) || (!IS_CLUS_EOF(last) && fat_ent_set(sb, last, new_clu)))) {
			/* Not linked into the chain: give its bit back alone. */
			clr_alloc_bitmap(sb, new_clu - CLUS_BASE);
			err = -EIO;
			goto fail;
		}
		if (IS_CLUS_EOF(p_chain->dir))
			p_chain->dir = new_clu;
		last = new_clu;
		if (++taken == num_alloc) {
			// The next search starts where the last one started, not after the cluster it found;
			// test_alloc_bitmap skips the used bits from there.
			fsi->clu_srch_ptr = hint;
			fsi->used_clusters += num_alloc;
			p_chain->size += num_alloc;
			return 0;
		}
		hint = new_clu + 1;
		if (hint >= fsi->total_clusters) {
			hint = CLUS_BASE;
			// Cluster numbers restart at CLUS_BASE here, so the next cluster cannot follow the
			// last. The run so far is linked now, because after the wrap new_clu may equal hint
			// and the test at the top of the loop would not notice the break.
			if (p_chain->flags == ALLOC_NO_FAT_CHAIN) {
				if (chain_cont_cluster(sb, p_chain->dir, taken)) {
					err = -EIO;
					goto fail;
				}
				p_chain->flags = ALLOC_FAT_CHAIN;
			}
		}
	}
fail:
	if (taken) {
		/* The clusters taken were not counted yet: count them, then free. */
		CHAIN_T part = { p_chain->dir, taken, p_chain->flags };

		fsi->used_clusters += taken;
		exfat_free_cluster(sb, &part, 0);
	}
	p_chain->dir = CLUS_EOF;
	return err;
}

/* ---- entry accessors ---- */

namespace {

struct exfat_file_dentry *FILE_EP(DENTRY_T *p)
{
	return (struct exfat_file_dentry *)p;
}

struct exfat_strm_dentry *STRM_EP(DENTRY_T *p)
{
	return (struct exfat_strm_dentry *)p;
}

// Sorts the type byte by range: bit 7 means in use, bit 6 a secondary entry, bit 5 a benign one. A
// deleted file entry 0x05 is thus below 0x80, and an unknown 0xC5 is a critical secondary. A
// symlink comes back as TYPE_FILE, as only the directory attribute is tested.
u32 exfat_get_entry_type(DENTRY_T *p_entry)
{
	u8 t = p_entry->dummy[0];

	if (t == 0x00)
		return TYPE_UNUSED;
	if (t < 0x80)
		return TYPE_DELETED;
	if (t == 0x80)
		return TYPE_INVALID;
	if (t < 0xA0) {
		if (t == 0x81)
			return TYPE_BITMAP;
		if (t == 0x82)
			return TYPE_UPCASE;
		if (t == 0x83)
			return TYPE_VOLUME;
		if (t == EXFAT_TYPE_FILE)
			return (qfat_le16(FILE_EP(p_entry)->attr) & ATTR_SUBDIR) ? TYPE_DIR : TYPE_FILE;
		return TYPE_CRITICAL_PRI;
	}
	if (t < 0xC0) {
		if (t == 0xA0)
			return TYPE_GUID;
		if (t == 0xA1)
			return TYPE_PADDING;
		if (t == 0xA2)
			return TYPE_ACLTAB;
		return TYPE_BENIGN_PRI;
	}
	if (t < 0xE0) {
		if (t == 0xC0)
			return TYPE_STREAM;
		if (t == 0xC1)
			return TYPE_EXTEND;
		if (t == 0xC2)
			return TYPE_ACL;
		return TYPE_CRITICAL_SEC;
	}
	return TYPE_BENIGN_SEC;
}

void exfat_set_entry_type(DENTRY_T *p_entry, u32 type)
{
	u8 *t = &p_entry->dummy[0];

	switch (type) {
	case TYPE_UNUSED:
		*t = 0x00;
		break;
	// Deleting clears just the in-use bit, so 0x85 becomes 0x05 and 0xC0 becomes 0x40; the rest of
	// the entry stays as it was.
	case TYPE_DELETED:
		*t &= (u8)~EXFAT_IN_USE;
		break;
	case TYPE_BITMAP:
		*t = 0x81;
		break;
	case TYPE_UPCASE:
		*t = 0x82;
		break;
	case TYPE_VOLUME:
		*t = 0x83;
		break;
	// File, directory and symlink share one type byte and differ in the attributes. The whole
	// attribute field is overwritten, so other attributes must be set after this call.
	case TYPE_DIR:
		*t = EXFAT_TYPE_FILE;
		qfat_put_le16(FILE_EP(p_entry)->attr, ATTR_SUBDIR);
		break;
	case TYPE_FILE:
		*t = EXFAT_TYPE_FILE;
		qfat_put_le16(FILE_EP(p_entry)->attr, ATTR_ARCHIVE);
		break;
	case TYPE_SYMLINK:
		*t = EXFAT_TYPE_FILE;
		qfat_put_le16(FILE_EP(p_entry)->attr, ATTR_ARCHIVE | ATTR_SYMLINK);
		break;
	case TYPE_STREAM:
		*t = EXFAT_TYPE_STREAM;
		break;
	case TYPE_EXTEND:
		*t = EXFAT_TYPE_NAME;
		break;
	default:
		break;
	}
}

u32 exfat_get_entry_attr(DENTRY_T *p_entry)
{
	return qfat_le16(FILE_EP(p_entry)->attr);
}

void exfat_set_entry_attr(DENTRY_T *p_entry, u32 attr)
{
	qfat_put_le16(FILE_EP(p_entry)->attr, (u16)attr);
}

u8 exfat_get_entry_flag(DENTRY_T *p_entry)
{
	return STRM_EP(p_entry)->flags;
}

void exfat_set_entry_flag(DENTRY_T *p_entry, u8 flags)
{
	STRM_EP(p_entry)->flags = flags;
}

u32 exfat_get_entry_clu0(DENTRY_T *p_entry)
{
	return qfat_le32(STRM_EP(p_entry)->start_clu);
}

void exfat_set_entry_clu0(DENTRY_T *p_entry, u32 start_clu)
{
	qfat_put_le32(STRM_EP(p_entry)->start_clu, start_clu);
}

u64 exfat_get_entry_size(DENTRY_T *p_entry)
{
	return qfat_le64(STRM_EP(p_entry)->size);
}

u64 exfat_get_entry_validsize(DENTRY_T *p_entry)
{
	return qfat_le64(STRM_EP(p_entry)->valid_size);
}

// Sets both lengths to the same value. A caller that wants a smaller valid size must call
// exfat_set_entry_validsize afterwards. Like the other setters here it leaves the set checksum
// stale.
void exfat_set_entry_size(DENTRY_T *p_entry, u64 size)
{
	qfat_put_le64(STRM_EP(p_entry)->valid_size, size);
	qfat_put_le64(STRM_EP(p_entry)->size, size);
}

void exfat_get_entry_time(DENTRY_T *p_entry, TIMESTAMP_T *tp, u8 mode)
{
	struct exfat_file_dentry *ep = FILE_EP(p_entry);
	// The defaults for an unknown mode are midnight on 1 January 1980: in the FAT date format
	// 0x0021 is year 0, month 1, day 1.
	u16 t = 0x0000, d = 0x0021;
	u8 ms = 0, tz = 0;

	switch (mode) {
	case TM_CREATE:
		t = qfat_le16(ep->create_time);
		d = qfat_le16(ep->create_date);
		ms = ep->create_time_ms;
		tz = ep->create_tz;
		break;
	case TM_MODIFY:
		t = qfat_le16(ep->modify_time);
		d = qfat_le16(ep->modify_date);
		ms = ep->modify_time_ms;
		tz = ep->modify_tz;
		break;
	case TM_ACCESS:
		t = qfat_le16(ep->access_time);
		d = qfat_le16(ep->access_date);
		tz = ep->access_tz;
		break;
	default:
		break;
	}
	fat_unpack_time(tp, t, d);
	// FAT times count in steps of two seconds, and the extra byte adds 0 to 199 hundredths. A
	// value of 100 or more means the odd second; what is left below a second is dropped.
	if (ms > 99)
		tp->seconds++;
	tp->tz = tz;
}

void exfat_set_entry_time(DENTRY_T *p_entry, TIMESTAMP_T *tp, u8 mode)
{
	struct exfat_file_dentry *ep = FILE_EP(p_entry);
	u16 t = fat_pack_time(tp), d = fat_pack_date(tp);
	// Keeps the odd second that the two-second format loses: 37 is packed as 36 with 100
	// hundredths. The access time has no such byte, so there 37 reads back as 36.
	u8 ms = (tp->seconds & 1) ? 100 : 0;

	switch (mode) {
	case TM_CREATE:
		qfat_put_le16(ep->create_time, t);
		qfat_put_le16(ep->create_date, d);
		ep->create_time_ms = ms;
		ep->create_tz = tp->tz;
		break;
	case TM_MODIFY:
		qfat_put_le16(ep->modify_time, t);
		qfat_put_le16(ep->modify_date, d);
		ep->modify_time_ms = ms;
		ep->modify_tz = tp->tz;
		break;
	case TM_ACCESS:
		qfat_put_le16(ep->access_time, t);
		qfat_put_le16(ep->access_date, d);
		ep->access_tz = tp->tz;
		break;
	default:
		break;
	}
}

/* ---- positions inside a directory, for sets that cross sectors and clusters ---- */

struct dir_pos {
	u64 sec;
	u32 off; /* byte offset in the sector */
	u32 clu;
	s32 flags;
};

/* Steps to the next entry; 0 or -EIO (chain error or out of the volume). */
s32 pos_next(struct super_block *sb, struct dir_pos *p)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	p->off += DENTRY_SIZE;
	if (p->off < sb->s_blocksize)
		return 0;
	p->off = 0;
	p->sec++;
	// sect_per_clus is a power of two and data_sector starts a cluster, so the low bits are zero
	// just when sec has run into the next cluster. Until then clu is still right and needs no
	// step.
	if ((p->sec - fsi->data_sector) & (fsi->sect_per_clus - 1))
		return 0;
	// A contiguous directory has no FAT links to follow, so its next cluster is simply the next
	// number. For a linked one the end of the chain is an error, because the caller still expects
	// entries.
	if (p->flags == ALLOC_NO_FAT_CHAIN) {
		p->clu++;
	} else if (fat_ent_get_safe(sb, p->clu, &p->clu) || IS_CLUS_EOF(p->clu)) {
		return -EIO;
	}
	if (p->clu < CLUS_BASE || p->clu >= fsi->total_clusters)
		return -EIO;
	p->sec = CLUS_TO_SECT(fsi, p->clu);
	return 0;
}

/* Where entry of p_dir lives; 0 or -EIO. */
s32 pos_of(struct super_block *sb, CHAIN_T *p_dir, s32 entry, struct dir_pos *p)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	// Example with 512-byte sectors and 4096-byte clusters: entry 20 is byte 640, which is sector
	// 1 of its cluster at offset 128.
	u32 byte_off = (u32)entry << DENTRY_SIZE_BITS;

	if (entry < 0 || walk_fat_chain(sb, p_dir, byte_off, &p->clu))
		return -EIO;
	if (p->clu < CLUS_BASE || p->clu >= fsi->total_clusters)
		return -EIO;
	p->sec = CLUS_TO_SECT(fsi, p->clu) + ((byte_off & (fsi->cluster_bytes - 1)) >> sb->s_blocksize_bits);
	p->off = byte_off & ((u32)sb->s_blocksize - 1);
	p->flags = p_dir->flags;
	return 0;
}

/* Set checksum over n entries: the file entry without bytes 2-3, the rest whole. */
u16 set_checksum(const DENTRY_T *entries, u32 n)
{
	u16 chksum = calc_chksum_2byte((void *)&entries[0], DENTRY_SIZE, 0, CS_DIR_ENTRY);

	for (u32 i = 1; i < n; i++)
		chksum = calc_chksum_2byte((void *)&entries[i], DENTRY_SIZE, chksum, CS_DEFAULT);
	return chksum;
}

} // namespace

/* ---- entry sets ---- */

ENTRY_SET_CACHE_T *get_dentry_set_in_dir(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u32 count,
					 DENTRY_T **file_ep)
{
	// The order a set must have: file, stream, at least one name, then further secondaries. Each
	// accepted entry moves the mode on, and any other order rejects the whole set.
	enum { ES_FILE, ES_STREAM, ES_NAME, ES_SECONDARY } mode = ES_FILE;
	ENTRY_SET_CACHE_T *es;
	struct dir_pos pos;
	DENTRY_T *ep;
	u8 *buf;
	u32 n;

	if (p_dir->dir == DELETED_DIR_MARKER) {
		qfat_dmsg_err("%s : access to deleted dentry\n", __func__);
		return nullptr;
	}
	if (pos_of(sb, p_dir, entry, &pos))
		return nullptr;
	buf = dcache_getblk(sb, pos.sec);
	if (!buf)
		return nullptr;
	ep = (DENTRY_T *)(buf + pos.off);
	if (ep->dummy[0] != EXFAT_TYPE_FILE)
		return nullptr;
	/* A set holds at least its stream and one name, and every caller
	 * reads the stream: a shorter set (or a count past it) is damage. */
	n = (u32)FILE_EP(ep)->num_ext + 1;
	if (n < 3 || count > n)
		return nullptr;
	if (count)
		n = count;

	// The set is copied because its entries may lie in several sectors. The caller owns the copy
	// and gives it back with release_dentry_set. Changes to it reach the directory only through
	// update_dir_chksum_with_entry_set.
	es = (ENTRY_SET_CACHE_T *)kmalloc(sizeof(*es) + (size_t)n * DENTRY_SIZE, GFP_KERNEL);
	if (!es) {
		qfat_dmsg_err("%s: failed to alloc entryset\n", __func__);
		return nullptr;
	}
	// Just the position of the first entry is kept. The writer works out the cluster from the
	// sector and steps from there with the same chain flag.
	es->sector = pos.sec;
	es->offset = pos.off;
	es->alloc_flag = p_dir->flags;
	es->num_entries = n;

	for (u32 i = 0; i < n; i++) {
		u32 type;

		if (i) {
			if (pos_next(sb, &pos))
				goto fail;
			buf = dcache_getblk(sb, pos.sec);
			if (!buf)
				goto fail;
			ep = (DENTRY_T *)(buf + pos.off);
		}
		type = exfat_get_entry_type(ep);
		switch (mode) {
		case ES_FILE:
			if (type != TYPE_FILE && type != TYPE_DIR)
				goto fail;
			mode = ES_STREAM;
			break;
		case ES_STREAM:
			if (type != TYPE_STREAM)
				goto fail;
			mode = ES_NAME;
			break;
		case ES_NAME:
			if (type != TYPE_EXTEND)
				goto fail;
			mode = ES_SECONDARY;
			break;
		case ES_SECONDARY:
			/* More names, then other critical secondaries; benign secondaries
			 * written by other systems belong to the set too. */
			if (type == TYPE_EXTEND && (i == 0 || es->__buf[i - 1].dummy[0] == EXFAT_TYPE_NAME))
				break;
			if (type == TYPE_ACL || type == TYPE_CRITICAL_SEC || type == TYPE_BENIGN_SEC)
				break;
			// A name entry that follows some other secondary ends up here too: names must stand
			// together right after the stream.
			goto fail;
		}
		memcpy(&es->__buf[i], ep, DENTRY_SIZE);
	}
	// file_ep points into the copy and is dead once the set is released.
	if (file_ep)
		*file_ep = &es->__buf[0];
	return es;
fail:
	kfree(es);
	return nullptr;
}

void release_dentry_set(ENTRY_SET_CACHE_T *es)
{
	kfree(es);
}

namespace {

/* Writes n entries from es->sector/offset on; 0 or -EIO. */
s32 write_set_entries(struct super_block *sb, ENTRY_SET_CACHE_T *es, u32 n)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct dir_pos pos = { es->sector, es->offset, SECT_TO_CLUS(fsi, es->sector), es->alloc_flag };
	u32 i = 0;

	while (i < n) {
		u8 *buf = dcache_getblk(sb, pos.sec);
		u32 fit;

		if (!buf)
			return -EIO;
		// Copies as many entries at once as the sector still holds. With 512-byte sectors, offset
		// 448 and 5 entries, 2 go here and 3 into the next sector.
		fit = std::min<u32>(n - i, (u32)((sb->s_blocksize - pos.off) >> DENTRY_SIZE_BITS));
		memcpy(buf + pos.off, &es->__buf[i], (size_t)fit * DENTRY_SIZE);
		if (dcache_modify(sb, pos.sec))
			return -EIO;
		i += fit;
		// Moves to the last entry written, not past it, so that pos_next makes the step over the
		// sector end and finds the next cluster if needed.
		pos.off += (fit - 1) * DENTRY_SIZE;
		if (i < n && pos_next(sb, &pos))
			return -EIO;
	}
	return 0;
}

} // namespace

/*
 * The checksum is always over the whole set. A record that holds only the
 * first entries (count given at read time) is written back first and the
 * checksum then computed over the set on disk.
 */
s32 update_dir_chksum_with_entry_set(struct super_block *sb, ENTRY_SET_CACHE_T *es)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 whole, n = es->num_entries;
	struct dir_pos pos;
	u16 chksum;
	u8 *buf;

	if (!n)
		return 0;
	whole = (u32)FILE_EP(&es->__buf[0])->num_ext + 1;
	if (n >= whole) {
		qfat_put_le16(FILE_EP(&es->__buf[0])->checksum, set_checksum(es->__buf, whole));
		return write_set_entries(sb, es, n);
	}

	if (write_set_entries(sb, es, n))
		return -EIO;
	pos = { es->sector, es->offset, SECT_TO_CLUS(fsi, es->sector), es->alloc_flag };
	// The file entry comes from the copy, the others from the directory. CS_DIR_ENTRY leaves out
	// the checksum field itself, so its old value does not matter.
	chksum = calc_chksum_2byte(&es->__buf[0], DENTRY_SIZE, 0, CS_DIR_ENTRY);
	for (u32 i = 1; i < whole; i++) {
		if (pos_next(sb, &pos))
			return -EIO;
		buf = dcache_getblk(sb, pos.sec);
		if (!buf)
			return -EIO;
		chksum = calc_chksum_2byte(buf + pos.off, DENTRY_SIZE, chksum, CS_DEFAULT);
	}
	// After the loop buf belongs to the last entry's sector, so the first one is looked up again.
	// The checksum also goes into the copy to keep it equal to the disk.
	buf = dcache_getblk(sb, es->sector);
	if (!buf)
		return -EIO;
	qfat_put_le16(FILE_EP((DENTRY_T *)(buf + es->offset))->checksum, chksum);
	qfat_put_le16(FILE_EP(&es->__buf[0])->checksum, chksum);
	return dcache_modify(sb, es->sector) ? -EIO : 0;
}

// Recomputes the checksum of a set straight from the directory, without a copy, using the count in
// its file entry. All entries of the set must already be in place.
s32 update_dir_chksum(struct super_block *sb, CHAIN_T *p_dir, s32 entry)
{
	DENTRY_T *fep, *ep;
	u64 sector;
	u16 chksum;
	u32 num_ext;
	s32 ret;

	fep = get_dentry_in_dir(sb, p_dir, entry, &sector);
	if (!fep)
		return -EIO;
	// fep is written after the loop has looked up other sectors, so its sector stays locked until
	// then. Both ways out after this point must unlock it.
	dcache_lock(sb, sector);
	num_ext = FILE_EP(fep)->num_ext;
	chksum = calc_chksum_2byte(fep, DENTRY_SIZE, 0, CS_DIR_ENTRY);
	for (u32 i = 1; i <= num_ext; i++) {
		ep = get_dentry_in_dir(sb, p_dir, entry + (s32)i, nullptr);
		if (!ep) {
			dcache_unlock(sb, sector);
			return -EIO;
		}
		chksum = calc_chksum_2byte(ep, DENTRY_SIZE, chksum, CS_DEFAULT);
	}
	qfat_put_le16(FILE_EP(fep)->checksum, chksum);
	ret = dcache_modify(sb, sector) ? -EIO : 0;
	dcache_unlock(sb, sector);
	return ret;
}

s32 exfat_update_stream(struct super_block *sb, FILE_ID_T *fid)
{
	ENTRY_SET_CACHE_T *es;
	DENTRY_T *ep;
	s32 err;

	// The whole set is read, so the checksum can be computed from the copy. ep + 1 is known to be
	// the stream, since the reader refuses any other order.
	es = get_dentry_set_in_dir(sb, &fid->dir, fid->entry, ES_ALL_ENTRIES, &ep);
	if (!es)
		return -EIO;
	exfat_set_entry_flag(ep + 1, fid->flags);
	if (exfat_get_entry_clu0(ep + 1) != fid->start_clu)
		exfat_set_entry_clu0(ep + 1, fid->start_clu);
	exfat_set_entry_size(ep + 1, fid->size);
	err = update_dir_chksum_with_entry_set(sb, es);
	release_dentry_set(es);
	return err ? -EIO : 0;
}

/* ---- format table operations on entries ---- */

namespace {

// Writes a new file entry and the stream after it. The entry count, name and checksum are still
// missing, so exfat_init_ext_entry has to follow before the set is valid.
s32 exfat_init_dir_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u32 type, u32 start_clu, u64 size)
{
	DENTRY_T *ep;
	TIMESTAMP_T tm;
	u64 sector;

	ep = get_dentry_in_dir(sb, p_dir, entry, &sector);
	if (!ep)
		return -EIO;
	memset(ep, 0, DENTRY_SIZE);
	exfat_set_entry_type(ep, type);
	tm_now(sb, &tm);
	exfat_set_entry_time(ep, &tm, TM_CREATE);
	exfat_set_entry_time(ep, &tm, TM_MODIFY);
	exfat_set_entry_time(ep, &tm, TM_ACCESS);
	if (dcache_modify(sb, sector))
		return -EIO;

	// Looked up anew because the next entry may lie in another sector, which then has to be marked
	// modified separately.
	ep = get_dentry_in_dir(sb, p_dir, entry + 1, &sector);
	if (!ep)
		return -EIO;
	memset(ep, 0, DENTRY_SIZE);
	ep->dummy[0] = EXFAT_TYPE_STREAM;
	exfat_set_entry_flag(ep, type == TYPE_FILE ? ALLOC_FAT_CHAIN : ALLOC_NO_FAT_CHAIN);
	exfat_set_entry_clu0(ep, start_clu);
	exfat_set_entry_size(ep, size);
	return dcache_modify(sb, sector) ? -EIO : 0;
}

s32 exfat_init_ext_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 num_entries, UNI_NAME_T *p_uniname,
			 DOS_NAME_T *p_dosname)
{
	const u16 *uni = p_uniname->name;
	bool ended = false;
	DENTRY_T *ep;
	u64 sector;

	if (num_entries < 3)
		return -EINVAL;
	ep = get_dentry_in_dir(sb, p_dir, entry, &sector);
	if (!ep)
		return -EIO;
	// num_entries counts the file entry as well, while the field counts what follows it: a set of
	// 4 stores 3. The checksum loop at the end relies on this value.
	FILE_EP(ep)->num_ext = (u8)(num_entries - 1);
	if (dcache_modify(sb, sector))
		return -EIO;

	ep = get_dentry_in_dir(sb, p_dir, entry + 1, &sector);
	if (!ep)
		return -EIO;
	STRM_EP(ep)->name_len = p_uniname->name_len;
	qfat_put_le16(STRM_EP(ep)->name_hash, p_uniname->name_hash);
	if (dcache_modify(sb, sector))
		return -EIO;

	// Spreads the name over entries of 15 units. A name of 20 units fills the first entry, and the
	// second gets 5 units and 10 zeros. uni stops at the terminator and does not read beyond it.
	for (s32 i = 2; i < num_entries; i++) {
		auto *name = (struct exfat_name_dentry *)get_dentry_in_dir(sb, p_dir, entry + i, &sector);

		if (!name)
			return -EIO;
		name->type = EXFAT_TYPE_NAME;
		name->flags = 0;
		/* Units after the name's end are zero. */
		for (u32 j = 0; j < EXFAT_NAME_UNITS; j++) {
			u16 u = ended ? 0 : *uni;

			qfat_put_le16(name->unicode_0_14 + 2 * j, u);
			if (!ended && !*uni)
				ended = true;
			else if (!ended)
				uni++;
		}
		if (dcache_modify(sb, sector))
			return -EIO;
	}
	return update_dir_chksum(sb, p_dir, entry);
}

// num_entries is counted from entry, not from offset: offset 2 and num_entries 4 delete the
// entries 2 and 3 of the set. If a lookup fails midway, the ones before it stay deleted.
s32 exfat_delete_dir_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 offset, s32 num_entries)
{
	for (s32 i = offset; i < num_entries; i++) {
		u64 sector;
		DENTRY_T *ep = get_dentry_in_dir(sb, p_dir, entry + i, &sector);

		if (!ep)
			return -EIO;
		exfat_set_entry_type(ep, TYPE_DELETED);
		if (dcache_modify(sb, sector))
			return -EIO;
	}
	return 0;
}

/* Units of a name entry (at most 15, stopping at a 0 unit) into out,
 * 0-terminated; their number. */
s32 name_entry_units(const DENTRY_T *ep, u16 *out)
{
	const u8 *raw = ((const struct exfat_name_dentry *)ep)->unicode_0_14;
	s32 n = 0;

	for (; n < (s32)EXFAT_NAME_UNITS; n++) {
		u16 u = qfat_le16(raw + 2 * n);

		if (!u)
			break;
		out[n] = u;
	}
	out[n] = 0;
	return n;
}

void exfat_get_uniname_from_ext_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u16 *uniname)
{
	// If the set cannot be read, uniname is left untouched and no error is returned, so the caller
	// must have put something sensible in it before.
	ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(sb, p_dir, entry, ES_ALL_ENTRIES, nullptr);
	u32 len = 0;

	if (!es)
		return;
	if (es->num_entries >= 3) {
		for (u32 i = 2; i < es->num_entries && es->__buf[i].dummy[0] == EXFAT_TYPE_NAME; i++) {
			u16 units[EXFAT_NAME_UNITS + 1];
			s32 n = name_entry_units(&es->__buf[i], units);

			/* The caller's buffer holds one name: never more than 255 units. */
			n = std::min<s32>(n, MAX_NAME_LENGTH - (s32)len);
			memcpy(uniname + len, units, (size_t)n * sizeof(u16));
			len += (u32)n;
			uniname[len] = 0;
			// A name entry that is not full is the last one. The longest name, 255 units, takes
			// exactly 17 full entries, and the terminator then needs a 256th unit in the buffer.
			if (n < (s32)EXFAT_NAME_UNITS || len >= MAX_NAME_LENGTH)
				break;
		}
	}
	release_dentry_set(es);
}

/* The secondary entries in use that follow the file entry, up to its count
 * (benign ones of other systems included, so a removal takes them too). */
s32 exfat_count_ext_entries(struct super_block *sb, CHAIN_T *p_dir, s32 entry, DENTRY_T *p_entry)
{
	u32 num_ext = FILE_EP(p_entry)->num_ext;
	s32 count = 0;

	for (u32 i = 1; i <= num_ext; i++) {
		DENTRY_T *ep = get_dentry_in_dir(sb, p_dir, entry + (s32)i, nullptr);

		if (!ep)
			return -EIO;
		// Anything below 0xC0 is free, deleted or the start of another set, so the result can be
		// smaller than the count in the file entry.
		if (ep->dummy[0] < EXFAT_TYPE_STREAM)
			break;
		count++;
	}
	return count;
}

s32 exfat_calc_num_entries(UNI_NAME_T *p_uniname)
{
	s32 len = p_uniname->name_len;

	if (!len)
		return 0;
	// Name entries rounded up, plus the file and stream entries: 15 units need 3 entries, 16 need
	// 4. An empty name gives 0, which is no valid set size.
	return (len - 1) / (s32)EXFAT_NAME_UNITS + 1 + 2;
}

s32 exfat_check_max_dentries(FILE_ID_T *fid)
{
	return fid->size >= EXFAT_MAX_DIR_BYTES ? -ENOSPC : 0;
}

/* The walk of a name search over a directory chain. */
struct exfat_walk {
	u32 clu;
	u32 left; /* clusters left of a contiguous directory, this one included */
	u8 flags;
};

/* Moves to the next cluster: 1 moved, 0 end, -EIO. */
s32 exfat_walk_next(struct super_block *sb, struct exfat_walk *w)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (w->flags == ALLOC_NO_FAT_CHAIN) {
		// The end of the volume ends the walk as well, so a directory size that is too large does
		// not lead outside it.
		if (w->left <= 1 || w->clu + 1 >= fsi->total_clusters)
			return 0;
		w->left--;
		w->clu++;
		return 1;
	}
	if (fat_ent_get_safe(sb, w->clu, &w->clu))
		return -EIO;
	return IS_CLUS_EOF(w->clu) ? 0 : 1;
}

// Returns the index of the matching file entry, -ENOENT or -EIO. The search starts at the hint
// left by the last hit and goes to the end of the directory, then from the start up to the hint.
// Within a set the state moves from file to stream to names, and names are compared only if hash
// and length agree. On the way it notes in fid a run of free entries large enough for num_entries,
// for a later create.
s32 exfat_find_dir_entry(struct super_block *sb, FILE_ID_T *fid, CHAIN_T *p_dir, UNI_NAME_T *p_uniname,
			 s32 num_entries, DOS_NAME_T *p_dosname, u32 type)
{
	enum { M_NONE, M_FILE, M_STREAM, M_NAME } state = M_NONE;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 dpc = fsi->entries_per_clus;
	u32 clusters_walked = 0, limit = fsi->total_clusters;
	struct exfat_walk w = { p_dir->dir, p_dir->size, p_dir->flags };
	s32 end_eidx = 0, num_empty = 0, cand = -1, file_eidx = -1;
	s32 len = p_uniname->name_len, matched = 0;
	u32 num_ext = 0, seen = 0, i = 0, base = 0;
	bool rewind = false, from_hint = false;
	CHAIN_T cand_clu = {};
	s32 found = -1;
	/* The entries of one sector come from one cache lookup: sect_ep is
	 * entry sect_i of cluster sect_clu, valid until the next lookup. */
	const u32 per_sect = (u32)(sb->s_blocksize >> DENTRY_SIZE_BITS);
	DENTRY_T *sect_ep = nullptr;
	u32 sect_i = 0, sect_clu = 0;

	if (p_dir->dir == CLUS_FREE)
		return -EIO;
	if (IS_CLUS_EOF(p_dir->dir) || p_dir->dir < CLUS_BASE || p_dir->dir >= fsi->total_clusters) {
		fid->hint_lookup.clu = p_dir->dir;
		fid->hint_lookup.eidx = 0;
		return -ENOENT;
	}
	if (fid->hint_lookup.eidx > 0) {
		u32 eidx = (u32)fid->hint_lookup.eidx, hclu = fid->hint_lookup.clu;
		bool ok = hclu >= CLUS_BASE && hclu < fsi->total_clusters;

		// For a contiguous directory the hint must lie in its own run of clusters. For a directory
		// at 100 with 5 clusters, a hint of 103 is accepted and leaves 2 clusters, 103 and 104.
		if (ok && w.flags == ALLOC_NO_FAT_CHAIN)
			ok = hclu >= p_dir->dir && hclu - p_dir->dir < p_dir->size;
		if (ok) {
			from_hint = true;
			end_eidx = (s32)eidx;
			if (w.flags == ALLOC_NO_FAT_CHAIN)
				w.left = p_dir->size - (hclu - p_dir->dir);
			w.clu = hclu;
			// Splits the index into a place in the cluster and the index of the cluster's first
			// entry: with 128 entries per cluster, 300 gives i = 44 and base = 256.
			i = eidx % dpc;
			base = eidx - i;
		}
	}

	for (;;) {
		for (; i < dpc; i++) {
			s32 eidx = (s32)(base + i);
			CHAIN_T cur = { w.clu, 0, ALLOC_NO_FAT_CHAIN };
			DENTRY_T *ep;
			u8 t;

			// The second pass stops where the first began, since everything from there on has been
			// searched.
			if (rewind && eidx == end_eidx)
				goto not_found;
			if (sect_ep && sect_clu == w.clu && i >= sect_i && i / per_sect == sect_i / per_sect) {
				ep = sect_ep + (i - sect_i);
			} else {
				ep = get_dentry_in_dir(sb, &cur, (s32)i, nullptr);
				if (!ep)
					return -EIO;
				sect_ep = ep;
				sect_i = i;
				sect_clu = w.clu;
			}
			t = ep->dummy[0];

			if (t < EXFAT_IN_USE) {
				state = M_NONE;
				// cand marks the first entry of the current free run, together with its cluster. A
				// run may go on across clusters, because num_empty is reset only by an entry in
				// use or by the rewind.
				if (!num_empty) {
					cand = eidx;
					cand_clu = { w.clu, w.left, w.flags };
				}
				// Keeps the lowest run that is large enough. Equality lets the count of the same
				// run grow: with 3 entries wanted and 40 to 43 free, it is stored at 42 with count
				// 3 and again at 43 with count 4.
				if (++num_empty >= num_entries && cand >= 0 &&
				    (fid->hint_femp.eidx == -1 || cand <= fid->hint_femp.eidx)) {
					fid->hint_femp.eidx = cand;
					fid->hint_femp.count = num_empty;
					fid->hint_femp.cur = cand_clu;
				}
				if (t == 0x00) {
					note_free_tail(fid, cand, cand_clu);
					goto end_of_dir;
				}
				continue;
			}
			num_empty = 0;

			if (t == EXFAT_TYPE_FILE) {
				u32 et = exfat_get_entry_type(ep);

				state = M_NONE;
				if (type == TYPE_ALL || et == type) {
					num_ext = FILE_EP(ep)->num_ext;
					file_eidx = eidx;
					state = M_FILE;
				}
				continue;
			}
			if (state == M_FILE && t == EXFAT_TYPE_STREAM) {
				// The hash is only a filter, as different names can share one; the names are still
				// compared below. The length check lets the comparison rely on len to know when
				// the name is complete.
				if (qfat_le16(STRM_EP(ep)->name_hash) == p_uniname->name_hash &&
				    STRM_EP(ep)->name_len == p_uniname->name_len) {
					state = M_STREAM;
					seen = 1;
					matched = 0;
				} else {
					state = M_NONE;
				}
				continue;
			}
			if (state == M_STREAM && t == EXFAT_TYPE_NAME) {
				u16 units[EXFAT_NAME_UNITS + 1], want[EXFAT_NAME_UNITS + 1];
				// Each entry is compared with its own part of the wanted name, cut out and
				// terminated: 20 units are compared as 15 and then 5.
				s32 wn = std::min<s32>(EXFAT_NAME_UNITS, len - matched);

				seen++;
				name_entry_units(ep, units);
				memcpy(want, p_uniname->name + matched, (size_t)wn * sizeof(u16));
				want[wn] = 0;
				if (nls_cmp_uniname(sb, units, want)) {
					state = M_NONE;
					continue;
				}
				matched += wn;
				if (matched >= len) {
					// A match counts only at the last entry of the set. i then stands on that
					// entry, and the hint below can be set right behind it. Otherwise the
					// remaining secondaries are passed first.
					if (seen == num_ext) {
						found = file_eidx;
						break;
					}
					state = M_NAME;
				}
				continue;
			}
			if (state == M_NAME && t >= 0xC2) {
				if (++seen == num_ext) {
					found = file_eidx;
					break;
				}
				continue;
			}
			// An entry out of order, such as one more name after the full length has matched,
			// drops the candidate; the search goes on with the next file entry.
			state = M_NONE;
		}
		if (found >= 0)
			break;

		if (++clusters_walked >= limit) {
			qfat_fs_error(sb, "%s: cluster chain loop (dir %u)", __func__, p_dir->dir);
			return -EIO;
		}
		{
			s32 r = exfat_walk_next(sb, &w);

			if (r < 0)
				return -EIO;
			if (r > 0) {
				base += dpc;
				i = 0;
				continue;
			}
		}
end_of_dir:
		// The first pass skipped the entries before the hint, so they get one pass of their own.
		// Without a hint, or after that pass, the name is not there.
		if (from_hint && !rewind) {
			rewind = true;
			w = { p_dir->dir, p_dir->size, p_dir->flags };
			state = M_NONE;
			num_empty = 0;
			i = base = 0;
			continue;
		}
not_found:
		fid->hint_lookup.clu = p_dir->dir;
		fid->hint_lookup.eidx = 0;
		return -ENOENT;
	}

	/* Resume after the set next time. */
	fid->hint_lookup.clu = w.clu;
	fid->hint_lookup.eidx = (s32)(base + i) + 1;
	// The hint's cluster must hold the hinted entry. With 128 entries per cluster a set ending at
	// 127 gives index 128, which is in the next cluster. If there is none, or reading the chain
	// fails, the hint goes back to the start and the match is still returned.
	if ((base + i + 1) % dpc == 0) {
		s32 r = exfat_walk_next(sb, &w);

		if (r > 0) {
			fid->hint_lookup.clu = w.clu;
		} else {
			fid->hint_lookup.clu = p_dir->dir;
			fid->hint_lookup.eidx = 0;
		}
	}
	return found;
}

} // namespace

// Callers use these functions through fsi->fs_func, set in mount_exfat. get_au_stat has no exFAT
// function, so the pointer must be tested before a call. exfat_set_entry_validsize is not in the
// table and is called by name.
const FORMAT_FUNC_T exfat_fs_func = {
	.alloc_cluster = exfat_alloc_cluster,
	.free_cluster = exfat_free_cluster,
	.count_used_clusters = exfat_count_used_clusters,
	.init_dir_entry = exfat_init_dir_entry,
	.init_ext_entry = exfat_init_ext_entry,
	.find_dir_entry = exfat_find_dir_entry,
	.delete_dir_entry = exfat_delete_dir_entry,
	.get_uniname_from_ext_entry = exfat_get_uniname_from_ext_entry,
	.count_ext_entries = exfat_count_ext_entries,
	.calc_num_entries = exfat_calc_num_entries,
	.check_max_dentries = exfat_check_max_dentries,
	.get_entry_type = exfat_get_entry_type,
	.set_entry_type = exfat_set_entry_type,
	.get_entry_attr = exfat_get_entry_attr,
	.set_entry_attr = exfat_set_entry_attr,
	.get_entry_flag = exfat_get_entry_flag,
	.set_entry_flag = exfat_set_entry_flag,
	.get_entry_clu0 = exfat_get_entry_clu0,
	.set_entry_clu0 = exfat_set_entry_clu0,
	.get_entry_size = exfat_get_entry_size,
	.get_entry_validsize = exfat_get_entry_validsize,
	.set_entry_size = exfat_set_entry_size,
	.get_entry_time = exfat_get_entry_time,
	.set_entry_time = exfat_set_entry_time,
	.get_au_stat = nullptr,
};

// An exFAT volume's own table comes first. A read error ends the attempt, but a missing or
// unusable table, result 1, falls through to the default, which other volume types use at once.
s32 load_upcase_table(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 err;

	if (fsi->vol_type == EXFAT) {
		struct upcase_ref ref = {};
		s32 found = find_upcase_entry(sb, &ref);

		if (found < 0)
			return found;
		if (found) {
			err = load_volume_upcase(sb, &ref);
			if (err <= 0)
				return err;
		}
	}
	qfat_log_msg(sb, KERN_INFO, "trying to load default upcase table");
	return upcase_load_default(&fsi->upcase_table);
}

void free_upcase_table(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	upcase_table_free(fsi->upcase_table);
	// Cleared so that the freed table cannot be used or freed again through fsi.
	fsi->upcase_table = nullptr;
}

// Changes the valid size and leaves the full size alone. It has to come after
// exfat_set_entry_size, which overwrites both, and before the checksum is computed.
void exfat_set_entry_validsize(DENTRY_T *p_entry, u64 size)
{
	qfat_put_le64(STRM_EP(p_entry)->valid_size, size);
}
