// SPDX-License-Identifier: GPL-2.0
/*
 * Cluster mapping: file-relative cluster index to disk cluster, with a
 * per-file cache of up to 16 contiguous runs so that long FAT chains are
 * not walked again; allocation on write, the delayed-allocation
 * reservation, chain walks and counts, zeroing of new clusters.
 *
 * Every walk is bounded by the volume's cluster count, and every cluster
 * handed out lies in 2 .. total_clusters - 1: anything else is a corrupt
 * volume, reported through the error policy as EIO.
 */
#include "qfat.h"

#include <linux/slab.h>

// Translates file-relative clusters to disk clusters and allocates, reserves, links, zeroes and
// cuts off clusters. A mapping request computes contiguous files directly, sends FAT-linked files
// through the extent cache and walks other chains from the last mapped position; a cluster that is
// missing is then allocated and linked behind the last one. Truncation goes the other way and has
// to drop the cached runs and hints, which may name freed clusters. The cache list of an inode is
// guarded by its own spinlock, and a generation id keeps runs found before an invalidation from
// being stored after it.
#define EXTENT_MAX 16

namespace {

// One run of clusters: fcluster 10, dcluster 500 and nr_contig 3 map file clusters 10 to 13 to
// disk clusters 500 to 503. A single cluster has nr_contig 0.
struct extent_cache {
	struct list_head cache_list;
	s32 nr_contig; /* further clusters that follow contiguously */
	u32 fcluster;  /* file-relative index of the first cluster */
	u32 dcluster;  /* disk cluster of the first cluster */
};

// A private copy of a run that a walk can extend without holding the lock; id is the cache
// generation it was taken from.
struct extent_cache_id {
	u32 id;
	u32 fcluster;
	u32 dcluster;
	s32 nr_contig;
};

struct kmem_cache *extent_cachep;

// The slab constructor runs when an object is first set up, not at each allocation. An entry must
// therefore go back to the slab with its list head self-linked, which cache_add needs for
// list_move.
void init_once(void *c)
{
	struct extent_cache *cache = (struct extent_cache *)c;

	INIT_LIST_HEAD(&cache->cache_list);
}

struct extent_cache_info *ext_of(struct inode *inode)
{
	return &QFAT_I(inode)->fid.extent;
}

bool clu_in_range(FS_INFO_T *fsi, u32 clu)
{
	return clu >= CLUS_BASE && clu < fsi->total_clusters;
}

// Starts a new run of one cluster. Its id is the special value that cache_add accepts at every
// generation.
void cache_init(struct extent_cache_id *cid, u32 fclus, u32 dclus)
{
	cid->id = EXTENT_CACHE_VALID;
	cid->fcluster = fclus;
	cid->dcluster = dclus;
	cid->nr_contig = 0;
}

// Counts the cluster in before comparing: a run at 500 with nr_contig 2 becomes 3 and expects 503.
// After false the count is one too high, so the caller must start a new run.
bool cache_contiguous(struct extent_cache_id *cid, u32 dclus)
{
	cid->nr_contig++;
	return cid->dcluster + (u32)cid->nr_contig == dclus;
}

/* The cached extent nearest below fclus; its offset and disk cluster in
 * *cached_*, and the file index reached, or CLUS_EOF without a hit. */
u32 cache_lookup(struct inode *inode, u32 fclus, struct extent_cache_id *cid, u32 *cached_fclus,
		 u32 *cached_dclus)
{
	struct extent_cache_info *ext = ext_of(inode);
	static const struct extent_cache nohit = {.nr_contig = 0, .fcluster = 0, .dcluster = 0};
	const struct extent_cache *hit = &nohit;
	struct extent_cache *p;
	u32 offset = CLUS_EOF;

	spin_lock(&ext->cache_lru_lock);
	list_for_each_entry(p, &ext->cache_lru, cache_list) {
		if (p->fcluster <= fclus && hit->fcluster <= p->fcluster) {
			hit = p;
			// A run that ends short of the target still offers its last cluster as a starting
			// point, while a covering run ends the search. With file clusters 10 to 13 at 500 to
			// 503, target 12 gives offset 2 and cluster 502; target 20 gives offset 3, and the
			// caller walks on from 503.
			if (hit->fcluster + (u32)hit->nr_contig < fclus) {
				offset = (u32)hit->nr_contig;
			} else {
				offset = fclus - hit->fcluster;
				break;
			}
		}
	}
	if (hit != &nohit) {
		p = (struct extent_cache *)hit;
		// Moving the hit to the front keeps the list in order of use, so that its tail is the
		// entry to recycle.
		list_move(&p->cache_list, &ext->cache_lru);
		cid->id = ext->cache_valid_id;
		cid->nr_contig = hit->nr_contig;
		cid->fcluster = hit->fcluster;
		cid->dcluster = hit->dcluster;
		*cached_fclus = cid->fcluster + offset;
		*cached_dclus = cid->dcluster + offset;
	}
	spin_unlock(&ext->cache_lru_lock);
	return offset;
}

// Needs the lock held. Of two runs with the same start the longer length is kept, so a short walk
// does not shrink what is already known.
struct extent_cache *cache_merge(struct inode *inode, struct extent_cache_id *new_cache)
{
	struct extent_cache *p;

	list_for_each_entry(p, &ext_of(inode)->cache_lru, cache_list) {
		if (p->fcluster == new_cache->fcluster) {
			if (new_cache->nr_contig > p->nr_contig)
				p->nr_contig = new_cache->nr_contig;
			return p;
		}
	}
	return nullptr;
}

// Stores a run, merging it with one of the same start, taking a new entry while fewer than
// EXTENT_MAX are counted, or else overwriting the least recently used one. A failed allocation
// only loses the caching.
void cache_add(struct inode *inode, struct extent_cache_id *new_cache)
{
	struct extent_cache_info *ext = ext_of(inode);
	struct extent_cache *cache, *tmp;

	// The walk met the end of the chain before it could start a run, so there is nothing to store.
	if (new_cache->fcluster == CLUS_EOF)
		return;
	spin_lock(&ext->cache_lru_lock);
	if (new_cache->id != EXTENT_CACHE_VALID && new_cache->id != ext->cache_valid_id)
		goto out; /* invalidated meanwhile */
	cache = cache_merge(inode, new_cache);
	if (!cache) {
		if (ext->nr_caches < EXTENT_MAX) {
			// The entry is counted before the lock is dropped, so that parallel callers cannot
			// together exceed the limit. The lock has to go because the allocation may sleep.
			ext->nr_caches++;
			spin_unlock(&ext->cache_lru_lock);
			tmp = (struct extent_cache *)kmem_cache_alloc(extent_cachep, GFP_NOFS);
			if (!tmp) {
				spin_lock(&ext->cache_lru_lock);
				ext->nr_caches--;
				spin_unlock(&ext->cache_lru_lock);
				return;
			}
			spin_lock(&ext->cache_lru_lock);
			// Another caller may have stored the same run while the lock was free; the new object
			// is then returned and the count taken back.
			cache = cache_merge(inode, new_cache);
			if (cache) {
				ext->nr_caches--;
				kmem_cache_free(extent_cachep, tmp);
				goto out_update_lru;
			}
			cache = tmp;
		} else {
			cache = list_last_entry(&ext->cache_lru, struct extent_cache, cache_list);
		}
		cache->fcluster = new_cache->fcluster;
		cache->dcluster = new_cache->dcluster;
		cache->nr_contig = new_cache->nr_contig;
	}
out_update_lru:
	list_move(&cache->cache_list, &ext->cache_lru);
out:
	spin_unlock(&ext->cache_lru_lock);
}

/* The inode's position for messages. */
u32 ipos_of(struct inode *inode)
{
	return (u32)QFAT_I(inode)->i_pos;
}

} // namespace

s32 extent_cache_init(void)
{
	extent_cachep = kmem_cache_create("qfat_extent_cache", sizeof(struct extent_cache), 0,
					  SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, init_once);
	return extent_cachep ? 0 : -ENOMEM;
}

// The null check allows the call after a failed creation, and clearing the pointer allows a second
// call.
void extent_cache_shutdown(void)
{
	if (!extent_cachep)
		return;
	kmem_cache_destroy(extent_cachep);
	extent_cachep = nullptr;
}

// Must run before the inode's cache is used. The generation starts just past EXTENT_CACHE_VALID,
// because that value passes the check in cache_add at any time.
void extent_cache_init_inode(struct inode *inode)
{
	struct extent_cache_info *ext = ext_of(inode);

	spin_lock_init(&ext->cache_lru_lock);
	ext->nr_caches = 0;
	ext->cache_valid_id = EXTENT_CACHE_VALID + 1;
	INIT_LIST_HEAD(&ext->cache_lru);
}

// Frees every run and moves to the next generation, so that a walk which began from an older run
// can no longer store its result.
void extent_cache_inval_inode(struct inode *inode)
{
	struct extent_cache_info *ext = ext_of(inode);
	struct extent_cache *cache;

	spin_lock(&ext->cache_lru_lock);
	while (!list_empty(&ext->cache_lru)) {
		cache = list_entry(ext->cache_lru.next, struct extent_cache, cache_list);
		list_del_init(&cache->cache_list);
		ext->nr_caches--;
		kmem_cache_free(extent_cachep, cache);
	}
	ext->cache_valid_id++;
	// On wrap-around the reserved value is skipped, or runs of that generation would never count
	// as outdated.
	if (ext->cache_valid_id == EXTENT_CACHE_VALID)
		ext->cache_valid_id++;
	spin_unlock(&ext->cache_lru_lock);
}

// Sets fclus to the file index reached, dclus to its disk cluster and last_dclus to the cluster
// stepped from. With allow_eof a chain that ends early is a success: dclus is then an end mark and
// last_dclus the file's last cluster, behind which a new one can be linked. When no step is taken,
// last_dclus stays at the first cluster.
s32 extent_get_clus(struct inode *inode, u32 cluster, u32 *fclus, u32 *dclus, u32 *last_dclus, s32 allow_eof)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *fid = &QFAT_I(inode)->fid;
	u32 limit = fsi->total_clusters;
	struct extent_cache_id cid;
	u32 content;

	if (!fid->start_clu) {
		qfat_fs_error(sb, "invalid access to extent cache (entry 0x%08x)", ipos_of(inode));
		return -EIO;
	}
	*fclus = 0;
	*dclus = fid->start_clu;
	*last_dclus = *dclus;
	if (cluster == 0 || IS_CLUS_EOF(*dclus))
		return 0;

	cache_init(&cid, CLUS_EOF, CLUS_EOF);
	if (cache_lookup(inode, cluster, &cid, fclus, dclus) == CLUS_EOF) {
		/* no hit: walk from the first cluster */
	} else if (*fclus == cluster) {
		return 0;
	}

	while (*fclus < cluster) {
		// A sound chain cannot have more links than the volume has clusters, so going past that
		// number means a loop.
		if (*fclus > limit) {
			qfat_fs_error(sb, "%s: detected the cluster chain loop (i_pos %u)", __func__,
				      ipos_of(inode));
			return -EIO;
		}
		if (fat_ent_get_safe(sb, *dclus, &content))
			return -EIO;
		*last_dclus = *dclus;
		*dclus = content;
		(*fclus)++;
		if (IS_CLUS_EOF(content)) {
			if (!allow_eof) {
				qfat_fs_error(sb, "%s: invalid cluster chain (i_pos %u,last_clus 0x%08x is EOF)",
					      __func__, ipos_of(inode), *last_dclus);
				return -EIO;
			}
			break;
		}
		// Only the run in progress at the end is cached. For the chain 100, 101, 102, 200, 201, a
		// first request for file cluster 4 breaks the run at 200 and stores fcluster 3, dcluster
		// 200, nr_contig 1.
		if (!cache_contiguous(&cid, *dclus))
			cache_init(&cid, *fclus, *dclus);
	}
	cache_add(inode, &cid);
	return 0;
}

// Finds the cluster that holds a byte offset: with 4096-byte clusters, offset 10000 lies two
// clusters after the first. A contiguous chain needs only the addition.
s32 walk_fat_chain(struct super_block *sb, CHAIN_T *p_dir, u32 byte_offset, u32 *clu)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 clu_offset = byte_offset >> fsi->cluster_shift;
	u32 cur_clu = p_dir->dir;

	if (p_dir->flags == ALLOC_NO_FAT_CHAIN) {
		cur_clu += clu_offset;
	} else {
		if (clu_offset > fsi->total_clusters)
			clu_offset = fsi->total_clusters; /* a longer walk meets EOF or a loop anyway */
		while (clu_offset > 0) {
			if (fat_ent_get_safe(sb, cur_clu, &cur_clu))
				return -EIO;
			if (IS_CLUS_EOF(cur_clu)) {
				qfat_fs_error(sb, "invalid dentry access beyond EOF (clu : %u, eidx : %d)", p_dir->dir,
					      (s32)(byte_offset >> DENTRY_SIZE_BITS));
				return -EIO;
			}
			clu_offset--;
		}
	}
	*clu = cur_clu;
	return 0;
}

// A missing chain counts as 0 and a contiguous one as its recorded size. A linked chain is
// followed for at most as many steps as there are data clusters, so the loop ends even when the
// links form a circle.
s32 __count_num_clusters(struct super_block *sb, CHAIN_T *p_chain, u32 *ret_count)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 i, count, clu;

	if (!p_chain->dir || IS_CLUS_EOF(p_chain->dir)) {
		*ret_count = 0;
		return 0;
	}
	if (p_chain->flags == ALLOC_NO_FAT_CHAIN) {
		*ret_count = p_chain->size;
		return 0;
	}
	clu = p_chain->dir;
	count = 0;
	for (i = CLUS_BASE; i < fsi->total_clusters; i++) {
		count++;
		if (fat_ent_get_safe(sb, clu, &clu))
			return -EIO;
		if (IS_CLUS_EOF(clu))
			break;
	}
	*ret_count = count;
	return 0;
}

// Writes the FAT links of a run that was contiguous until now: start 50 and length 3 give 50 to
// 51, 51 to 52, and an end mark in 52. This has to happen before the owner is switched to
// ALLOC_FAT_CHAIN.
s32 chain_cont_cluster(struct super_block *sb, u32 chain, u32 len)
{
	if (!len)
		return 0;
	while (len > 1) {
		if (fat_ent_set(sb, chain, chain + 1))
			return -EIO;
		chain++;
		len--;
	}
	return fat_ent_set(sb, chain, CLUS_EOF) ? -EIO : 0;
}

s32 __clear_cluster(struct inode *inode, u32 clu)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u64 s, n;
	s32 ret = 0;

	// Cluster 0 stands for the fixed root directory, which lies between root_sector and the start
	// of the data area.
	if (!clu) {
		s = fsi->root_sector;
		n = fsi->data_sector - s;
	} else {
		s = CLUS_TO_SECT(fsi, clu);
		n = fsi->sect_per_clus;
	}
	if (IS_DIRSYNC(inode)) {
		ret = write_msect_zero(sb, s, n);
		// -EAGAIN alone falls through to the buffered loop below; success and other errors are
		// final.
		if (ret != -EAGAIN)
			return ret;
		ret = 0;
	}
	for (u64 i = s; i < s + n; i++) {
		struct buffer_head *tmp_bh = nullptr;
		s32 err = read_sect(sb, i, &tmp_bh, 0);

		if (!err) {
			memset(tmp_bh->b_data, 0, sb->s_blocksize);
			err = write_sect(sb, i, tmp_bh, 0);
		}
		brelse(tmp_bh);
		// The loop goes on after a failed sector and the first error is the one returned.
		if (err && !ret)
			ret = err;
	}
	return ret;
}

// Sets one cluster aside for a delayed write without choosing it. The blocks are charged to the
// inode here, so fscore_map_clus does not add them again when the cluster is really allocated.
s32 fscore_reserve_clus(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (fsi->used_clusters + (u32)fsi->reserved_clus >= fsi->total_clusters - 2)
		return -ENOSPC;
	if (bdev_check_bdi_valid(sb))
		return -EIO;
	fsi->reserved_clus++;
	inode->i_blocks += 1ULL << (fsi->cluster_shift - 9);
	return 0;
}

namespace {

/* Writes the first cluster and size of a file's entry after its chain
 * started or changed kind. */
s32 write_chain_to_entry(struct super_block *sb, FILE_ID_T *fid)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	DENTRY_T *ep;
	u64 sector;

	if (fsi->vol_type == EXFAT)
		return exfat_update_stream(sb, fid);
	ep = get_dentry_in_dir(sb, &fid->dir, fid->entry, &sector);
	if (!ep)
		return -EIO;
	// The first cluster is rewritten only when it differs; the size is set each time.
	if (fsi->fs_func->get_entry_clu0(ep) != fid->start_clu)
		fsi->fs_func->set_entry_clu0(ep, fid->start_clu);
	fsi->fs_func->set_entry_size(ep, fid->size);
	return dcache_modify(sb, sector) ? -EIO : 0;
}

/* The cluster found for a file must be one of the volume's. */
s32 check_found(struct super_block *sb, FILE_ID_T *fid, u32 clu)
{
	if (IS_CLUS_EOF(clu) || clu_in_range(QFAT_FSI(sb), clu))
		return 0;
	qfat_fs_error(sb, "invalid cluster mapped (start_clu : %u, clu : 0x%08x)", fid->start_clu, clu);
	return -EIO;
}

} // namespace

// Maps a file cluster to a disk cluster. With dest 0 a position past the allocated clusters yields
// CLUS_EOF; otherwise all clusters up to the requested one are allocated, and the last of them is
// returned in clu.
s32 fscore_map_clus(struct inode *inode, u32 clu_offset, u32 *clu, int dest)
{
	struct super_block *sb = inode->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_inode_info *qi = QFAT_I(inode);
	FILE_ID_T *fid = &qi->fid;
	bool delay = sbi->options.improved_allocation & QFAT_ALLOC_DELAY;
	u32 local_clu_offset = clu_offset;
	u32 last_clu = CLUS_EOF, num_clusters = 0, num_to_be_allocated = 0;
	bool modified = false;
	CHAIN_T new_clu;

	fid->rwoffset = (s64)clu_offset << fsi->cluster_shift;
	// Rounds up to whole clusters: 8193 bytes in 4096-byte clusters make 3, so a request for index
	// 4 has to allocate 2.
	if (qi->i_size_ondisk > 0)
		num_clusters = (u32)(((u64)qi->i_size_ondisk - 1) >> fsi->cluster_shift) + 1;
	if (clu_offset >= num_clusters)
		num_to_be_allocated = clu_offset - num_clusters + 1;
	if (!dest && num_to_be_allocated > 0) {
		*clu = CLUS_EOF;
		return 0;
	}

	*clu = last_clu = fid->start_clu;
	if (fid->flags == ALLOC_NO_FAT_CHAIN) {
		if (clu_offset > 0 && !IS_CLUS_EOF(*clu)) {
			if (clu_offset < num_clusters) {
				// last_clu becomes the cluster before the wanted one: start 100 and offset 5 give
				// 104 and 105.
				last_clu += clu_offset - 1;
				*clu += clu_offset;
			} else {
				/* Past the end: never a cluster the file does not own. */
				last_clu += num_clusters - 1;
				*clu = CLUS_EOF;
			}
		}
	} else if (fid->type == TYPE_FILE) {
		u32 fclus = 0;

		if (extent_get_clus(inode, clu_offset, &fclus, clu, &last_clu, 1))
			return -EIO;
		clu_offset -= fclus;
	} else {
		u32 steps = 0;

		// Links lead only forward, so the hint helps only when it lies at or before the target;
		// otherwise the walk starts at the first cluster.
		if (fid->hint_bmap.off != CLUS_EOF && fid->hint_bmap.off > 0 && clu_offset >= fid->hint_bmap.off &&
		    clu_in_range(fsi, fid->hint_bmap.clu)) {
			clu_offset -= fid->hint_bmap.off;
			*clu = fid->hint_bmap.clu;
		}
		while (clu_offset > 0 && !IS_CLUS_EOF(*clu)) {
			if (++steps > fsi->total_clusters) {
				qfat_fs_error(sb, "%s: detected the cluster chain loop (i_pos %u)", __func__,
					      ipos_of(inode));
				return -EIO;
			}
			last_clu = *clu;
			if (fat_ent_get_safe(sb, *clu, clu))
				return -EIO;
			clu_offset--;
		}
	}
	if (check_found(sb, fid, *clu) || (!IS_CLUS_EOF(last_clu) && check_found(sb, fid, last_clu)))
		return -EIO;

	if (IS_CLUS_EOF(*clu)) {
		s32 err;

		__fs_set_vol_flags(sb, VOL_DIRTY, 0);
		// Asking for the cluster right behind the last one gives a contiguous file the chance to
		// stay contiguous.
		new_clu.dir = IS_CLUS_EOF(last_clu) ? CLUS_EOF : last_clu + 1;
		new_clu.size = 0;
		new_clu.flags = fid->flags;
		// The chain ended although the size on disk says that this cluster exists, so the volume
		// is corrupt and nothing is allocated.
		if (num_to_be_allocated < 1) {
			qfat_dmsg_err("invalid fat chain : inode(%p) num_to_be_allocated(%d) i_size_ondisk(%lld) "
				      "fid->flags(%02x) fid->start(%08x) fid->hint_off(%u) fid->hint_clu(%u) "
				      "fid->rwoffset(%llu) modified_clu_off(%d) last_clu(%08x) new_clu(%08x)",
				      inode, (s32)num_to_be_allocated, (long long)qi->i_size_ondisk, fid->flags,
				      fid->start_clu, fid->hint_bmap.off, fid->hint_bmap.clu,
				      (unsigned long long)fid->rwoffset, (s32)clu_offset, last_clu, new_clu.dir);
			qfat_fs_error(sb, "broken FAT chain.");
			return -EIO;
		}
		err = fsi->fs_func->alloc_cluster(sb, num_to_be_allocated, &new_clu, 0x01);
		if (err)
			return err;
		// The directory entry does not cover the new clusters yet. Each inode is counted once in
		// lagging_entries until qfat_entry_settled takes it out, and lag_clusters keeps the
		// highest cluster count reached.
		if (!qi->entry_lags) {
			qi->entry_lags = true;
			fsi->lagging_entries++;
		}
		qi->lag_clusters = std::max(qi->lag_clusters, local_clu_offset + 1);
		if (fsi->vol_type != EXFAT)
			new_clu.flags = ALLOC_FAT_CHAIN;
		if (!clu_in_range(fsi, new_clu.dir)) {
			qfat_fs_error(sb, "bogus cluster new allocated(last_clu : %u, new_clu : %u)", last_clu,
				      new_clu.dir);
			return -EIO;
		}
		// The reservation turns into real clusters and is given back, never below zero.
		if (delay) {
			s32 used = (s32)num_to_be_allocated;
			fsi->reserved_clus = fsi->reserved_clus > used ? fsi->reserved_clus - used : 0;
		}
		if (IS_CLUS_EOF(fid->start_clu)) {
			fid->flags = new_clu.flags;
			fid->start_clu = new_clu.dir;
			modified = true;
		} else {
			// The new clusters could not continue the contiguous run, so the old ones receive
			// explicit links before the file changes kind; the link to the new cluster then
			// replaces the end mark.
			if (new_clu.flags != fid->flags && fid->flags == ALLOC_NO_FAT_CHAIN) {
				if (chain_cont_cluster(sb, fid->start_clu, num_clusters))
					return -EIO;
				fid->flags = ALLOC_FAT_CHAIN;
				modified = true;
			}
			if (new_clu.flags == ALLOC_FAT_CHAIN && fat_ent_set(sb, last_clu, new_clu.dir))
				return -EIO;
		}
		// A removed file has no directory entry left to update.
		if (fid->dir.dir != DELETED_DIR_MARKER && modified && write_chain_to_entry(sb, fid))
			return -EIO;
		if (!delay)
			inode->i_blocks += (u64)num_to_be_allocated << (fsi->cluster_shift - 9);

		*clu = new_clu.dir;
		// The wanted cluster is the last of the batch: 3 new clusters from 300 give 302, while a
		// linked batch is followed for two steps.
		if (new_clu.flags == ALLOC_NO_FAT_CHAIN) {
			*clu += num_to_be_allocated - 1;
		} else {
			for (u32 i = 1; i < num_to_be_allocated; i++) {
				if (fat_ent_get_safe(sb, *clu, clu))
					return -EIO;
			}
		}
		if (check_found(sb, fid, *clu) || IS_CLUS_EOF(*clu)) {
			if (IS_CLUS_EOF(*clu))
				qfat_fs_error(sb, "broken FAT chain.");
			return -EIO;
		}
	}
	// The original offset is stored because clu_offset has been counted down on the way.
	fid->hint_bmap.off = local_clu_offset;
	fid->hint_bmap.clu = *clu;
	return 0;
}

namespace {

// Rounds up: with 4096-byte clusters, 4096 bytes need 1 and 4097 need 2; size 0 or less needs
// none.
u32 clusters_of(FS_INFO_T *fsi, loff_t size)
{
	return size > 0 ? (u32)(((u64)size - 1) >> fsi->cluster_shift) + 1 : 0;
}

/* exFAT: the set after a truncation: modify time, attributes, size; a file
 * cut to 0 has no cluster and a FAT-linked (allocation possible) stream. */
s32 truncate_exfat_set(struct super_block *sb, FILE_ID_T *fid, u64 new_size)
{
	const FORMAT_FUNC_T *ops = QFAT_FSI(sb)->fs_func;
	ENTRY_SET_CACHE_T *es;
	TIMESTAMP_T tm;
	DENTRY_T *ep;
	s32 err;

	es = get_dentry_set_in_dir(sb, &fid->dir, fid->entry, ES_ALL_ENTRIES, &ep);
	if (!es)
		return -EIO;
	ops->set_entry_time(ep, tm_now(sb, &tm), TM_MODIFY);
	ops->set_entry_attr(ep, fid->attr);
	// In an exFAT entry set the stream entry, which holds size, flags and first cluster, directly
	// follows the file entry.
	ops->set_entry_size(ep + 1, IS_CLUS_EOF(fid->start_clu) ? 0 : new_size);
	if (new_size == 0) {
		ops->set_entry_flag(ep + 1, ALLOC_FAT_CHAIN);
		ops->set_entry_clu0(ep + 1, CLUS_FREE);
	}
	// The checksum covers the whole set, so it is renewed after the last field has changed.
	err = update_dir_chksum_with_entry_set(sb, es);
	release_dentry_set(es);
	return err ? -EIO : 0;
}

} // namespace

// Takes the inode out of the lagging count; a repeated call changes nothing.
void qfat_entry_settled(struct inode *inode)
{
	struct qfat_inode_info *qi = QFAT_I(inode);
	FS_INFO_T *fsi = QFAT_FSI(inode->i_sb);

	if (!qi->entry_lags)
		return;
	qi->entry_lags = false;
	qi->lag_clusters = 0;
	if (fsi->lagging_entries)
		fsi->lagging_entries--;
}

// Cuts a file or directory to new_size; the inode's size must already be the new one, since the
// clusters to keep are computed from it. The entry is shortened first, then the kept chain is
// ended, and the clusters are freed last, so that they are not released while the entry or chain
// still leads to them. An early error return leaves the volume marked dirty.
s32 fscore_truncate(struct inode *inode, u64 old_size, u64 new_size)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_inode_info *qi = QFAT_I(inode);
	FILE_ID_T *fid = &qi->fid;
	u32 num_da, num_new, num_phys, last_clu = CLUS_FREE;
	bool removed = fid->dir.dir == DELETED_DIR_MARKER;
	CHAIN_T clu;

	if (fid->type != TYPE_FILE && fid->type != TYPE_DIR)
		return -EPERM;
	if (old_size <= new_size)
		return 0;
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);

	num_da = clusters_of(fsi, qi->i_size_aligned);
	num_new = clusters_of(fsi, i_size_read(inode));
	num_phys = clusters_of(fsi, qi->i_size_ondisk);
	// The aligned size also covers reserved clusters that were never allocated. With 10 covered
	// and 6 allocated, cutting to 8 returns 2 reservations and cutting to 4 returns 4.
	if (num_da != num_phys && num_new < num_da) {
		s32 give_back = (s32)(num_da - std::max(num_new, num_phys));
		fsi->reserved_clus = fsi->reserved_clus > give_back ? fsi->reserved_clus - give_back : 0;
	}

	clu.dir = fid->start_clu;
	clu.size = num_phys;
	clu.flags = fid->flags;
	qfat_statistics_set_trunc(clu.flags, &clu);

	if (new_size > 0) {
		// Part of the new size may exist only as reservations, so no more than the allocated
		// clusters can be kept.
		u32 keep = std::min(num_new, num_phys);

		// The tail is found by arithmetic: start 100, size 6 and keep 4 leave 2 clusters from 104
		// to free.
		if (clu.flags == ALLOC_NO_FAT_CHAIN) {
			if (clu.size > keep) {
				clu.dir += keep;
				clu.size -= keep;
			} else {
				clu.dir = CLUS_EOF;
				clu.size = 0;
			}
		} else {
			// Afterwards last_clu is the last cluster kept and clu.dir the first one to free.
			while (keep > 0 && !IS_CLUS_EOF(clu.dir)) {
				last_clu = clu.dir;
				if (fat_ent_get_safe(sb, clu.dir, &clu.dir))
					return -EIO;
				keep--;
				clu.size--;
			}
		}
	} else {
		fid->flags = fsi->vol_type == EXFAT ? ALLOC_NO_FAT_CHAIN : ALLOC_FAT_CHAIN;
		fid->start_clu = CLUS_EOF;
	}
	fid->size = new_size;
	if (fid->type == TYPE_FILE)
		fid->attr |= ATTR_ARCHIVE;

	if (!removed && fsi->vol_type == EXFAT) {
		if (truncate_exfat_set(sb, fid, new_size))
			return -EIO;
	} else if (!removed) {
		TIMESTAMP_T tm;
		DENTRY_T *ep;
		u64 sector;

		ep = get_dentry_in_dir(sb, &fid->dir, fid->entry, &sector);
		if (!ep)
			return -EIO;
		fsi->fs_func->set_entry_time(ep, tm_now(sb, &tm), TM_MODIFY);
		fsi->fs_func->set_entry_attr(ep, fid->attr);
		fsi->fs_func->set_entry_size(ep, IS_CLUS_EOF(fid->start_clu) ? 0 : new_size);
		if (new_size == 0)
			fsi->fs_func->set_entry_clu0(ep, CLUS_FREE);
		if (dcache_modify(sb, sector))
			return -EIO;
	}

	// The kept part of a linked chain needs a new end mark. A file cut to 0 keeps no cluster, so
	// last_clu is still CLUS_FREE and nothing is written.
	if (fid->flags == ALLOC_FAT_CHAIN && last_clu != CLUS_FREE && !IS_CLUS_EOF(last_clu) &&
	    fat_ent_set(sb, last_clu, CLUS_EOF))
		return -EIO;
	/* The clusters cut off no longer need an entry that shows them. */
	qi->lag_clusters = std::min(qi->lag_clusters, num_new);

	// Cached runs, the mapping hint and the free-entry hint may point into the part cut off, so
	// they are reset before its clusters are freed for reuse.
	extent_cache_inval_inode(inode);
	fid->hint_bmap.off = CLUS_EOF;
	fid->hint_bmap.clu = CLUS_EOF;
	if ((u64)fid->rwoffset > fid->size)
		fid->rwoffset = (s64)fid->size;
	fid->hint_lookup.clu = fid->start_clu;
	fid->hint_lookup.eidx = 0;
	fid->hint_femp.eidx = -1;

	if (clu.size && !IS_CLUS_EOF(clu.dir) && fsi->fs_func->free_cluster(sb, &clu, removed ? 1 : 0))
		return -EIO;
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	return 0;
}
