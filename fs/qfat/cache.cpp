// SPDX-License-Identifier: GPL-2.0
/*
 * The two metadata caches of a volume: FAT sectors (fcache, 128 entries)
 * and directory sectors (dcache, 256 entries, with a keep list for dirty
 * entries passed over by the victim search). FAT12/16/32 metadata is written
 * back lazily; exFAT metadata is written through. No lock of its own: the
 * callers hold the volume lock.
 *
 * Lists are circular with the head's next the most recently used entry and
 * its prev the least recently used one.
 */
#include "qfat.h"

namespace {

/* An entry in no hash chain has null hash links. */
bool is_hashed(const cache_ent_t *bp)
{
	return bp->hash.next != nullptr;
}

u32 hash_index(FS_INFO_T *fsi, u64 sect)
{
	return ((u32)(sect >> fsi->sect_per_clus_shift) + (u32)sect) & (CACHE_HASH_SIZE - 1);
}

void list_unlink(cache_ent_t *bp)
{
	bp->prev->next = bp->next;
	bp->next->prev = bp->prev;
}

void push_front(cache_ent_t *bp, cache_ent_t *head)
{
	bp->next = head->next;
	bp->prev = head;
	head->next->prev = bp;
	head->next = bp;
}

void push_back(cache_ent_t *bp, cache_ent_t *head)
{
	bp->prev = head->prev;
	bp->next = head;
	head->prev->next = bp;
	head->prev = bp;
}

void move_to_mru(cache_ent_t *bp, cache_ent_t *head)
{
	list_unlink(bp);
	push_front(bp, head);
}

void move_to_lru(cache_ent_t *bp, cache_ent_t *head)
{
	list_unlink(bp);
	push_back(bp, head);
}

void hash_insert(cache_ent_t *bp, cache_ent_t *chain)
{
	bp->hash.next = chain->hash.next;
	bp->hash.prev = chain;
	chain->hash.next->hash.prev = bp;
	chain->hash.next = bp;
}

void hash_remove(cache_ent_t *bp, const char *who)
{
	if (!is_hashed(bp)) {
		qfat_dmsg_err("%s: FATAL: tried to remove already-removed-cache-entry(bp:%p)\n", who, bp);
		return;
	}
	bp->hash.prev->hash.next = bp->hash.next;
	bp->hash.next->hash.prev = bp->hash.prev;
	bp->hash.next = bp->hash.prev = nullptr;
}

cache_ent_t *hash_find(FS_INFO_T *fsi, cache_ent_t *chains, u64 sect)
{
	cache_ent_t *chain = &chains[hash_index(fsi, sect)];

	for (cache_ent_t *bp = chain->hash.next; bp != chain; bp = bp->hash.next)
		if (bp->sect == sect)
			return bp;
	return nullptr;
}

void init_list(cache_ent_t *head)
{
	head->next = head->prev = head;
	head->hash.next = head->hash.prev = head;
	head->sect = CACHE_NO_SECTOR;
	head->flag = 0;
	head->bh = nullptr;
}

void init_cache(FS_INFO_T *fsi, cache_ent_t *pool, u32 n, cache_ent_t *lru, cache_ent_t *chains)
{
	init_list(lru);
	for (u32 i = 0; i < CACHE_HASH_SIZE; i++)
		init_list(&chains[i]);
	for (u32 i = 0; i < n; i++) {
		cache_ent_t *bp = &pool[i];

		bp->sect = CACHE_NO_SECTOR;
		bp->flag = 0;
		bp->bh = nullptr;
		bp->hash.next = bp->hash.prev = nullptr;
		push_front(bp, lru);
	}
	for (u32 i = 0; i < n; i++)
		hash_insert(&pool[i], &chains[hash_index(fsi, pool[i].sect)]);
}

/* Empties an entry: unhashed, no sector, no buffer, reused first. */
void ent_discard(cache_ent_t *bp, cache_ent_t *lru, const char *who)
{
	hash_remove(bp, who);
	bp->flag = 0;
	bp->sect = CACHE_NO_SECTOR;
	brelse(bp->bh);
	bp->bh = nullptr;
	move_to_lru(bp, lru);
}

/* Takes a victim for sect: rehashed, moved to the MRU end, flag cleared. */
void ent_claim(FS_INFO_T *fsi, cache_ent_t *bp, cache_ent_t *lru, cache_ent_t *chains, u64 sect, const char *who)
{
	move_to_mru(bp, lru);
	if (is_hashed(bp))
		hash_remove(bp, who);
	bp->sect = sect;
	bp->flag = 0;
	hash_insert(bp, &chains[hash_index(fsi, sect)]);
}

/* ---- FAT-sector cache ---- */

/* Writes a dirty FAT sector to the first FAT and every mirror copy. */
s32 fcache_ent_write(struct super_block *sb, cache_ent_t *bp, u32 sync)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (write_sect(sb, bp->sect, bp->bh, 0))
		return -EIO;
	for (u32 k = 1; k < fsi->num_fats; k++) {
		u64 mirror = bp->sect + (u64)k * fsi->fat_sectors;

		if (write_sect(sb, mirror, bp->bh, 0))
			return -EIO;
	}
	bp->flag &= ~CACHE_DIRTY;
	if (sync && sync_dirty_buffer(bp->bh))
		return -EIO;
	return 0;
}

/* Writes back dirty entries from the most recent; the first error stops. */
s32 fcache_flush_dirty(struct super_block *sb, u32 sync, bool *last_dirty)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *head = &fsi->fcache.lru_list;

	*last_dirty = false;
	if (!fsi->fcache.dirty)
		return 0;
	for (cache_ent_t *bp = head->next; bp != head; bp = bp->next) {
		*last_dirty = bp->flag & CACHE_DIRTY;
		if (!*last_dirty)
			continue;
		if (fcache_ent_write(sb, bp, sync))
			return -EIO;
	}
	fsi->fcache.dirty = false;
	return 0;
}

/*
 * A clean victim from the LRU end. When every entry is dirty, all are
 * written back once and the search starts over; a second pass that still
 * finds no clean entry gives up.
 */
cache_ent_t *fcache_victim(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *head = &fsi->fcache.lru_list;

	for (int pass = 0; pass < 2; pass++) {
		for (cache_ent_t *bp = head->prev; bp != head; bp = bp->prev)
			if (!(bp->flag & CACHE_DIRTY))
				return bp;
		bool last;
		fcache_flush_dirty(sb, 0, &last);
	}
	qfat_fs_error_ratelimit(sb, "%s: no clean FAT cache entry after write-back", __func__);
	return nullptr;
}

/* ---- directory-sector cache ---- */

s32 dcache_ent_write(struct super_block *sb, cache_ent_t *bp, u32 sync)
{
	if (write_sect(sb, bp->sect, bp->bh, 0))
		return -EIO;
	bp->flag &= ~CACHE_DIRTY;
	if (sync && sync_dirty_buffer(bp->bh))
		return -EIO;
	return 0;
}

/* Keep-list entries go back to the MRU end of the LRU list. */
void dcache_unkeep_all(FS_INFO_T *fsi)
{
	cache_ent_t *keep = &fsi->dcache.keep_list;

	while (keep->next != keep) {
		cache_ent_t *bp = keep->next;

		bp->flag &= ~CACHE_KEEP;
		move_to_mru(bp, &fsi->dcache.lru_list);
	}
}

s32 dcache_flush_dirty(struct super_block *sb, u32 sync)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *head = &fsi->dcache.lru_list;

	if (!fsi->dcache.dirty)
		return 0;
	for (cache_ent_t *bp = head->next; bp != head; bp = bp->next) {
		if (!(bp->flag & CACHE_DIRTY))
			continue;
		if (dcache_ent_write(sb, bp, sync))
			return -EIO;
	}
	fsi->dcache.dirty = false;
	return 0;
}

/*
 * A clean, unlocked victim from the LRU end; dirty entries passed over are
 * parked on the keep list. With none left, the keep list returns to the LRU
 * list, dirty entries are written back and the search runs once more.
 */
cache_ent_t *dcache_victim(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *head = &fsi->dcache.lru_list;

	for (int pass = 0; pass < 2; pass++) {
		cache_ent_t *bp = head->prev;

		while (bp != head) {
			cache_ent_t *prev = bp->prev;

			if (!(bp->flag & (CACHE_LOCK | CACHE_DIRTY)))
				return bp;
			if (bp->flag & CACHE_DIRTY) {
				bp->flag |= CACHE_KEEP;
				move_to_mru(bp, &fsi->dcache.keep_list);
			}
			bp = prev;
		}
		dcache_unkeep_all(fsi);
		dcache_flush_dirty(sb, 0);
	}
	qfat_fs_error_ratelimit(sb, "%s: no clean directory cache entry after write-back", __func__);
	return nullptr;
}

/* The data of a cached entry, or null; a buffer without data is retried as a
 * miss when the entry is clean (*retry set). */
u8 *cached_data(cache_ent_t *bp, const char *who, bool *retry)
{
	*retry = false;
	if (bp->bh && bp->bh->b_data)
		return (u8 *)bp->bh->b_data;
	pr_err("[QFAT] %s: no b_data (flag:0x%02x, sect:%llu), %s\n", who, bp->flag, (unsigned long long)bp->sect,
	       bp->flag ? "EIO" : ",retry");
	*retry = !bp->flag;
	return nullptr;
}

u8 *read_into(struct super_block *sb, cache_ent_t *bp, cache_ent_t *lru, u64 sect, const char *who)
{
	if (read_sect(sb, sect, &bp->bh, 1)) {
		ent_discard(bp, lru, who);
		return nullptr;
	}
	if (!bp->bh->b_data) {
		pr_err("[QFAT] %s: no b_data after read (flag:0x%02x, sect:%llu)\n", who, bp->flag,
		       (unsigned long long)sect);
		return nullptr;
	}
	return (u8 *)bp->bh->b_data;
}

} // namespace

s32 meta_cache_init(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	init_cache(fsi, fsi->fcache.pool, FAT_CACHE_SIZE, &fsi->fcache.lru_list, fsi->fcache.hash_list);
	init_cache(fsi, fsi->dcache.pool, BUF_CACHE_SIZE, &fsi->dcache.lru_list, fsi->dcache.hash_list);
	fsi->fcache.dirty = false;
	fsi->dcache.dirty = false;
	init_list(&fsi->dcache.keep_list);
	return 0;
}

s32 meta_cache_shutdown(struct super_block *sb)
{
	return 0;
}

u8 *fcache_getblk(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *lru = &fsi->fcache.lru_list;
	cache_ent_t *bp = hash_find(fsi, fsi->fcache.hash_list, sec);
	u32 ra = std::max<u32>(1, (u32)PAGE_SIZE >> sb->s_blocksize_bits);

	if (bp) {
		bool retry;
		u8 *data;

		touch_buffer(bp->bh);
		if (bdev_check_bdi_valid(sb)) {
			if (bp->flag & CACHE_DIRTY)
				fcache_ent_write(sb, bp, 0);
			bp->flag &= ~CACHE_DIRTY;
			ent_discard(bp, lru, "__fcache_remove_hash");
			return nullptr;
		}
		move_to_mru(bp, lru);
		data = cached_data(bp, "fcache_getblk", &retry);
		if (data || !retry)
			return data;
		ent_discard(bp, lru, "__fcache_remove_hash");
	}

	bp = fcache_victim(sb);
	if (!bp)
		return nullptr;
	ent_claim(fsi, bp, lru, fsi->fcache.hash_list, sec, "__fcache_remove_hash");
	if (!(sec & (ra - 1)))
		bdev_readahead(sb, sec, ra);
	return read_into(sb, bp, lru, sec, "fcache_getblk");
}

s32 fcache_modify(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *bp = hash_find(fsi, fsi->fcache.hash_list, sec);

	if (!bp) {
		qfat_fs_error(sb, "Can`t find fcache (sec 0x%016llx)", (unsigned long long)sec);
		return -EIO;
	}
	bp->flag |= CACHE_DIRTY;
	fsi->fcache.dirty = true;
	if (fsi->vol_type != EXFAT)
		return 0;
	return fcache_ent_write(sb, bp, 0) ? -EIO : 0;
}

s32 fcache_flush(struct super_block *sb, u32 sync)
{
	bool last_dirty;

	if (fcache_flush_dirty(sb, sync, &last_dirty))
		return -EIO;
	return last_dirty ? 1 : 0;
}

s32 fcache_release_all(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *head = &fsi->fcache.lru_list;
	s32 ret = 0;

	for (cache_ent_t *bp = head->next; bp != head; bp = bp->next) {
		if ((bp->flag & CACHE_DIRTY) && fcache_ent_write(sb, bp, 0))
			ret = -EIO;
		bp->sect = CACHE_NO_SECTOR;
		bp->flag = 0;
		brelse(bp->bh);
		bp->bh = nullptr;
	}
	return ret;
}

s32 dcache_readahead(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 page_secs = std::max<u32>(1, (u32)PAGE_SIZE >> sb->s_blocksize_bits);
	u32 max_secs = std::max<u32>(1, 131072U >> sb->s_blocksize_bits);
	u32 ra = std::min(std::max(fsi->sect_per_clus, page_secs), max_secs);
	struct buffer_head *bh;

	if (fsi->sect_per_clus == 1)
		return 0;
	if (sec < fsi->data_sector) {
		qfat_dmsg_err("BD: %s: requested sector is invalid(sect:%llu, root:%llu)\n", __func__,
			      (unsigned long long)sec, (unsigned long long)fsi->data_sector);
		return -EIO;
	}
	if ((sec - fsi->data_sector) & (ra - 1))
		ra = page_secs;
	bh = __find_get_block(sb->s_bdev, sec, (unsigned int)sb->s_blocksize);
	if (!bh || !buffer_uptodate(bh))
		bdev_readahead(sb, sec, ra);
	brelse(bh);
	return 0;
}

u8 *dcache_getblk(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *lru = &fsi->dcache.lru_list;
	cache_ent_t *bp = hash_find(fsi, fsi->dcache.hash_list, sec);

	if (bp) {
		bool retry;
		u8 *data;

		touch_buffer(bp->bh);
		if (bdev_check_bdi_valid(sb)) {
			if ((bp->flag & CACHE_DIRTY) && !dcache_ent_write(sb, bp, 0))
				bp->flag &= ~CACHE_DIRTY;
			bp->flag = 0;
			ent_discard(bp, lru, "__dcache_remove_hash");
			return nullptr;
		}
		if (!(bp->flag & CACHE_KEEP))
			move_to_mru(bp, lru);
		data = cached_data(bp, "dcache_getblk", &retry);
		if (data || !retry)
			return data;
		ent_discard(bp, lru, "__dcache_remove_hash");
	}

	bp = dcache_victim(sb);
	if (!bp)
		return nullptr;
	ent_claim(fsi, bp, lru, fsi->dcache.hash_list, sec, "__dcache_remove_hash");
	return read_into(sb, bp, lru, sec, "dcache_getblk");
}

s32 dcache_modify(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *bp;

	set_sb_dirty(sb);
	bp = hash_find(fsi, fsi->dcache.hash_list, sec);
	if (!bp) {
		qfat_fs_error(sb, "Can`t find dcache (sec 0x%016llx)", (unsigned long long)sec);
		return -EIO;
	}
	if (fsi->vol_type == EXFAT)
		return write_sect(sb, sec, bp->bh, 0);
	bp->flag |= CACHE_DIRTY;
	fsi->dcache.dirty = true;
	return 0;
}

s32 dcache_lock(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *bp = hash_find(fsi, fsi->dcache.hash_list, sec);

	if (!bp) {
		qfat_dmsg_err("%s : failed to lock buffer(sec:%llu, bp:0x%p)\n", __func__, (unsigned long long)sec, bp);
		return -EIO;
	}
	bp->flag |= CACHE_LOCK;
	return 0;
}

s32 dcache_unlock(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *bp = hash_find(fsi, fsi->dcache.hash_list, sec);

	if (!bp) {
		qfat_dmsg_err("%s : failed to unlock buffer (sec:%llu, bp:0x%p)\n", __func__, (unsigned long long)sec,
			      bp);
		return -EIO;
	}
	bp->flag &= ~CACHE_LOCK;
	return 0;
}

s32 dcache_release(struct super_block *sb, u64 sec)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *bp = hash_find(fsi, fsi->dcache.hash_list, sec);

	if (!bp)
		return -ENOENT;
	if ((bp->flag & CACHE_DIRTY) && write_sect(sb, bp->sect, bp->bh, 0))
		return -EIO;
	bp->flag = 0;
	bp->sect = CACHE_NO_SECTOR;
	brelse(bp->bh);
	bp->bh = nullptr;
	move_to_lru(bp, &fsi->dcache.lru_list);
	return 0;
}

s32 dcache_flush(struct super_block *sb, u32 sync)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	dcache_unkeep_all(fsi);
	return dcache_flush_dirty(sb, sync);
}

s32 dcache_release_all(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	cache_ent_t *head = &fsi->dcache.lru_list;
	s32 ret = 0;

	dcache_unkeep_all(fsi);
	for (cache_ent_t *bp = head->next; bp != head; bp = bp->next) {
		if ((bp->flag & CACHE_DIRTY) && write_sect(sb, bp->sect, bp->bh, 0))
			ret = -EIO;
		bp->sect = CACHE_NO_SECTOR;
		bp->flag = 0;
		brelse(bp->bh);
		bp->bh = nullptr;
	}
	return ret;
}
