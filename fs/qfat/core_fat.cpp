// SPDX-License-Identifier: GPL-2.0
/*
 * The FAT12/16/32 back end: the FAT half of mount, cluster allocation and
 * release, 32-byte directory entries, long-name entries and name lookup,
 * numeric-tail short names and the FSINFO sector. Runs under the volume lock.
 *
 * Every walk along a cluster chain is bounded by the volume's cluster count:
 * a chain that loops is corruption, reported through the error policy.
 */
#include "qfat.h"

#include <linux/blkdev.h>
#include <linux/jiffies.h>

// Backs the fat_fs_func table, through which directory entries are edited and clusters allocated
// or freed on a FAT volume. Mounting comes first: the boot sector is parsed into FS_INFO_T, the
// table is installed, the FAT accessors are initialised, and FAT32 may then swap in
// amap_fat_fs_func. Directory searches share dir_walk, which hides the difference between a fixed
// root and a cluster chain. Allocation and release share used_clusters, which fat32_update_fsinfo
// turns into the on-disk free count. Entry changes are made in the buffer from get_dentry_in_dir
// and then reported with dcache_modify.
#define LFN_UNITS 13
#define MAX_DIR_BYTES (2U * 1024 * 1024)

namespace {

struct fat_dentry *FAT_EP(DENTRY_T *p)
{
	return (struct fat_dentry *)p;
}

struct fat_ext_dentry *EXT_EP(DENTRY_T *p)
{
	return (struct fat_ext_dentry *)p;
}

/* ---- entry accessors ---- */

u32 fat_get_entry_type(DENTRY_T *p_entry)
{
	struct fat_dentry *ep = FAT_EP(p_entry);

	// The first name byte is tested before the attributes because deletion rewrites just that
	// byte: a deleted long-name entry still carries ATTR_EXTEND.
	if (ep->name[0] == 0x00)
		return TYPE_UNUSED;
	if (ep->name[0] == 0xE5)
		return TYPE_DELETED;
	// Must precede the switch: the long-name attribute pattern includes the volume bit, so such an
	// entry would otherwise be taken for a volume label.
	if ((ep->attr & ATTR_EXTEND_MASK) == ATTR_EXTEND)
		return TYPE_EXTEND;
	switch (ep->attr & (ATTR_SUBDIR | ATTR_VOLUME)) {
	case ATTR_VOLUME:
		return TYPE_VOLUME;
	case ATTR_SUBDIR:
		return TYPE_DIR;
	case ATTR_SUBDIR | ATTR_VOLUME:
		return TYPE_INVALID;
	default:
		return TYPE_FILE;
	}
}

// UNUSED and DELETED touch just the first name byte, while the other types replace the whole
// attribute byte, so extra attributes have to be set afterwards. The caller still has to mark the
// sector modified.
void fat_set_entry_type(DENTRY_T *p_entry, u32 type)
{
	struct fat_dentry *ep = FAT_EP(p_entry);

	switch (type) {
	case TYPE_UNUSED:
		ep->name[0] = 0x00;
		break;
	case TYPE_DELETED:
		ep->name[0] = 0xE5;
		break;
	case TYPE_DIR:
		ep->attr = ATTR_SUBDIR;
		break;
	case TYPE_FILE:
		ep->attr = ATTR_ARCHIVE;
		break;
	case TYPE_SYMLINK:
		ep->attr = ATTR_ARCHIVE | ATTR_SYMLINK;
		break;
	case TYPE_EXTEND:
		ep->attr = ATTR_EXTEND;
		break;
	default:
		break;
	}
}

u32 fat_get_entry_attr(DENTRY_T *p_entry)
{
	return FAT_EP(p_entry)->attr;
}

void fat_set_entry_attr(DENTRY_T *p_entry, u32 attr)
{
	FAT_EP(p_entry)->attr = (u8)attr;
}

// A FAT entry has no room for an allocation flag, so the answer is constant and the matching
// setter does nothing. Callers therefore follow the table for files on this back end.
u8 fat_get_entry_flag(DENTRY_T *p_entry)
{
	return ALLOC_FAT_CHAIN;
}

void fat_set_entry_flag(DENTRY_T *p_entry, u8 flags)
{
}

// The start cluster is split into two 16-bit halves: high 0x0001 and low 0x0203 give cluster
// 0x00010203.
u32 fat_get_entry_clu0(DENTRY_T *p_entry)
{
	struct fat_dentry *ep = FAT_EP(p_entry);

	return ((u32)qfat_le16(ep->start_clu_hi) << 16) | qfat_le16(ep->start_clu_lo);
}

void fat_set_entry_clu0(DENTRY_T *p_entry, u32 start_clu)
{
	struct fat_dentry *ep = FAT_EP(p_entry);

	qfat_put_le16(ep->start_clu_lo, (u16)start_clu);
	qfat_put_le16(ep->start_clu_hi, (u16)(start_clu >> 16));
}

u64 fat_get_entry_size(DENTRY_T *p_entry)
{
	return qfat_le32(FAT_EP(p_entry)->size);
}

// The on-disk field has 32 bits, so a size of 4 GiB or more loses its upper half here; callers
// must keep within the limit.
void fat_set_entry_size(DENTRY_T *p_entry, u64 size)
{
	qfat_put_le32(FAT_EP(p_entry)->size, (u32)size);
}

void fat_get_entry_time(DENTRY_T *p_entry, TIMESTAMP_T *tp, u8 mode)
{
	struct fat_dentry *ep = FAT_EP(p_entry);
	// Date 0x0021 is month 1 shifted left by 5 plus day 1 with year offset 0, that is 1980-01-01.
	// A mode other than create or modify yields this valid date at midnight, as a zero date would
	// have month and day 0.
	u16 t = 0x0000, d = 0x0021;

	if (mode == TM_CREATE) {
		t = qfat_le16(ep->create_time);
		d = qfat_le16(ep->create_date);
	} else if (mode == TM_MODIFY) {
		t = qfat_le16(ep->modify_time);
		d = qfat_le16(ep->modify_date);
	}
	fat_unpack_time(tp, t, d);
	tp->tz = 0;
}

void fat_set_entry_time(DENTRY_T *p_entry, TIMESTAMP_T *tp, u8 mode)
{
	struct fat_dentry *ep = FAT_EP(p_entry);

	if (mode == TM_CREATE) {
		qfat_put_le16(ep->create_time, fat_pack_time(tp));
		qfat_put_le16(ep->create_date, fat_pack_date(tp));
	} else if (mode == TM_MODIFY) {
		qfat_put_le16(ep->modify_time, fat_pack_time(tp));
		qfat_put_le16(ep->modify_date, fat_pack_date(tp));
	}
}

/* ---- long-name entries ---- */

/* Offsets of the 13 units of a long-name entry. */
constexpr u8 lfn_unit_off[LFN_UNITS] = { 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30 };

/* Units of one long-name entry with ordinal ord into out (0-terminated):
 * up to 13, stopping after a 0 unit; the whole name stays within 255 units.
 * Returns the number of non-zero units. */
s32 extract_uni_name_from_ext_entry(struct fat_ext_dentry *ext, u32 ord, u16 *out)
{
	const u8 *raw = (const u8 *)ext;
	// Ordinals start at 1, so ordinal 3 covers units 26 to 38 of the name. An ordinal of 0 would
	// wrap, so callers must rule it out.
	u32 base = (ord - 1) * LFN_UNITS;
	s32 n = 0;

	for (u32 i = 0; i < LFN_UNITS && base + i < MAX_NAME_LENGTH; i++) {
		u16 u = qfat_le16(raw + lfn_unit_off[i]);

		if (!u)
			break;
		out[n++] = u;
	}
	// The terminator may land at out[13], so a buffer for one entry needs LFN_UNITS + 1 units.
	// When a whole name is assembled in ordinal order, the next entry overwrites this terminator.
	out[n] = 0;
	return n;
}

void init_ext_entry(struct fat_ext_dentry *ext, u32 order, u8 chksum, const UNI_NAME_T *p_uniname, u32 ord)
{
	u8 *raw = (u8 *)ext;
	u32 base = (ord - 1) * LFN_UNITS;

	ext->order = (u8)order;
	ext->attr = ATTR_EXTEND;
	ext->sysid = 0;
	ext->checksum = chksum;
	qfat_put_le16(ext->start_clu, 0);
	for (u32 i = 0; i < LFN_UNITS; i++) {
		u32 idx = base + i;
		// One 0 unit follows the name and 0xFFFF pads the rest. For a 20-unit name, ordinal 2
		// holds units 13 to 19, a 0 in its eighth slot and five pads; a 26-unit name fills both
		// entries exactly and gets no terminator.
		u16 u = idx < p_uniname->name_len ? p_uniname->name[idx] : idx == p_uniname->name_len ? 0 : 0xFFFF;

		qfat_put_le16(raw + lfn_unit_off[i], u);
	}
}

/* ---- directory walking ---- */

struct dir_walk {
	CHAIN_T clu;   /* the current cluster (size/flags as the directory's) */
	u32 dpc;       /* entries per cluster (the fixed root: all its entries) */
	bool fixed_root;
	u32 steps;     /* clusters walked */
};

void walk_start(FS_INFO_T *fsi, struct dir_walk *w, CHAIN_T *p_dir)
{
	w->clu = *p_dir;
	// Directory cluster 0 denotes the fixed root, which has no chain; it is treated as one big
	// cluster of root_entries entries, so the callers' loops need no special case.
	w->fixed_root = p_dir->dir == 0;
	w->dpc = w->fixed_root ? fsi->root_entries : fsi->entries_per_clus;
	w->steps = 0;
}

/* Moves to the next cluster: 1 moved, 0 end of directory, -EIO chain error. */
s32 walk_next(struct super_block *sb, struct dir_walk *w)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (w->fixed_root)
		return 0;
	// Counting the moves bounds the walk, so a chain that points back into itself ends in an error
	// and not in an endless loop.
	if (++w->steps >= fsi->total_clusters - 2) {
		qfat_fs_error(sb, "%s: cluster chain loop (clu %u)", __func__, w->clu.dir);
		return -EIO;
	}
	// A contiguous run has no table links to follow: size counts the clusters left, including the
	// current one, and the next cluster is simply the following number.
	if (w->clu.flags == ALLOC_NO_FAT_CHAIN) {
		if (w->clu.size <= 1)
			return 0;
		w->clu.size--;
		w->clu.dir++;
		return 1;
	}
	// The position is overwritten in place, so after a return of 0 it may hold the end-of-chain
	// mark and must not be used as a cluster.
	if (fat_ent_get_safe(sb, w->clu.dir, &w->clu.dir))
		return -EIO;
	return IS_CLUS_EOF(w->clu.dir) ? 0 : 1;
}

/* The i-th entry of the walk's current cluster. */
DENTRY_T *walk_entry(struct super_block *sb, struct dir_walk *w, u32 i, u64 *sector)
{
	// Hands over a copy, so the walk's own position cannot be altered by the lookup of an entry.
	CHAIN_T cur = w->clu;

	return get_dentry_in_dir(sb, &cur, (s32)i, sector);
}

/* Long-name match state of a lookup. */
struct lfn_match {
	// True while the long-name entries read so far form an unbroken, matching sequence; any
	// mismatch clears it until the next entry flagged 0x40.
	bool pending;
	// Long-name entries are stored with the highest ordinal first, so this counts down; 0 means
	// that ordinal 1 has been seen and the short entry should follow.
	u32 next_ord;
	u8 chksum;
	// Name units matched so far, compared with the full wanted length at the short entry.
	s32 matched;
};

// Undoes an allocation that failed midway. Those clusters were not yet added to used_clusters, but
// fat_free_cluster will subtract them, so they are added first: with 100 used and 3 to undo, the
// count goes 103 and back to 100.
void fat_free_partial(struct super_block *sb, CHAIN_T *chain, u32 first, u32 count)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	CHAIN_T part = { first, count, ALLOC_FAT_CHAIN };

	fsi->used_clusters += count;
	fat_free_cluster(sb, &part, 0);
	chain->dir = CLUS_EOF;
}

} // namespace

/* ---- format table operations ---- */

s32 fat_alloc_cluster(struct super_block *sb, u32 num_alloc, CHAIN_T *p_chain, int dest)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 total = fsi->total_clusters - 2;
	u32 hint, clu, last = CLUS_EOF, found = 0, content;
	s32 err = -ENOSPC;

	// Also catches ~0U, the value of a count not yet taken, so the used clusters must be counted
	// before allocating. It further keeps the subtraction below from wrapping.
	if (fsi->used_clusters > total) {
		qfat_fs_error_ratelimit(sb, "%s : invalid used clusters(t:%u,u:%u)", __func__, total,
					fsi->used_clusters);
		return -EIO;
	}
	if (num_alloc > total - fsi->used_clusters)
		return -ENOSPC;

	// The incoming p_chain->dir is a search hint, not a chain to extend: an end mark selects the
	// volume's search pointer, and a value out of range falls back to the first data cluster. On
	// return it holds the new chain's head.
	hint = p_chain->dir;
	if (IS_CLUS_EOF(hint))
		hint = fsi->clu_srch_ptr;
	if (hint < CLUS_BASE || hint >= fsi->total_clusters)
		hint = CLUS_BASE;

	set_sb_dirty(sb);
	p_chain->dir = CLUS_EOF;
	if (fsi->total_clusters < 3)
		return -ENOSPC;

	clu = hint;
	// Visits each data cluster at most once, wrapping at the end of the table. With total_clusters
	// 10 and hint 8 the order is 8, 9, 2, 3 and on to 7.
	for (u32 i = 0; i < total; i++) {
		if (fat_ent_get(sb, clu, &content)) {
			err = -EIO;
			break;
		}
		if (IS_CLUS_FREE(content)) {
			// The cluster is claimed as an end of chain before its predecessor points to it, so
			// the chain built so far is terminated at each step.
			if (fat_ent_set(sb, clu, CLUS_EOF)) {
				err = -EIO;
				break;
			}
			if (IS_CLUS_EOF(p_chain->dir)) {
				p_chain->dir = clu;
			} else if (fat_ent_set(sb, last, clu)) {
				/* The new cluster is not linked yet: free it alone. */
				fat_ent_set(sb, clu, CLUS_FREE);
				err = -EIO;
				break;
			}
			last = clu;
			if (++found == num_alloc) {
				fsi->clu_srch_ptr = clu;
				// The count and search pointer change only when the whole request is met; a
				// partial result is rolled back below.
				fsi->used_clusters += found;
				return 0;
			}
		}
		if (++clu >= fsi->total_clusters)
			clu = CLUS_BASE;
	}
	if (found)
		fat_free_partial(sb, p_chain, p_chain->dir, found);
	p_chain->dir = CLUS_EOF;
	return err;
}

// Frees along the table links until the end mark. The size matters just as a zero test, so passing
// a smaller size does not limit the release. An empty chain is a successful no-op. The caller's
// p_chain is left unchanged.
s32 fat_free_cluster(struct super_block *sb, CHAIN_T *p_chain, int do_relse)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 clu, next, freed = 0, limit = fsi->total_clusters - 2;
	s32 ret = 0;

	if (p_chain->dir == CLUS_FREE || IS_CLUS_EOF(p_chain->dir) || !p_chain->size)
		return 0;
	if (p_chain->dir == 1 || p_chain->dir >= fsi->total_clusters) {
		qfat_dmsg_err("%s: invalid start cluster (%u)\n", __func__, p_chain->dir);
		return -EIO;
	}

	set_sb_dirty(sb);
	clu = p_chain->dir;
	do {
		// Cached sectors are dropped while the cluster still belongs to the chain, before it
		// becomes available for reuse. Only -EIO stops the release; other results are ignored.
		if (do_relse) {
			u64 sect = CLUS_TO_SECT(fsi, clu);

			for (u32 i = 0; i < fsi->sect_per_clus; i++) {
				if (dcache_release(sb, sect + i) == -EIO) {
					ret = -EIO;
					goto out;
				}
			}
		}
		// The link must be read before the entry is set free, since freeing destroys the way to
		// the rest of the chain.
		if (fat_ent_get_safe(sb, clu, &next)) {
			if (IS_CLUS_FREE(next))
				qfat_log_msg(sb, KERN_ERR, "%s : deleting free cluster (clu[%u]->FREE)", __func__, clu);
			else if (IS_CLUS_BAD(next))
				qfat_log_msg(sb, KERN_ERR, "%s : deleting bad cluster (clu[%u]->BAD)", __func__, clu);
			ret = -EIO;
			goto out;
		}
		if (fat_ent_set(sb, clu, CLUS_FREE)) {
			ret = -EIO;
			goto out;
		}
		freed++;
		if (fsi->amap && amap_release_cluster(sb, clu)) {
			ret = -EIO;
			goto out;
		}
		clu = next;
		if (!IS_CLUS_EOF(clu) && freed >= limit) {
			qfat_fs_error(sb, "%s: cluster chain loop (start %u)", __func__, p_chain->dir);
			ret = -EIO;
			goto out;
		}
	} while (!IS_CLUS_EOF(clu));
out:
	// Reached on errors too, so clusters freed before a failure are still accounted for. ~0U marks
	// an untaken count and must stay as it is; the min keeps the count from going below zero.
	if (fsi->used_clusters != ~0U)
		fsi->used_clusters -= std::min(freed, fsi->used_clusters);
	return ret;
}

s32 fat_count_used_clusters(struct super_block *sb, u32 *ret_count)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 count = 0, content;

	for (u32 i = CLUS_BASE; i < fsi->total_clusters; i++) {
		if (fat_ent_get(sb, i, &content))
			return -EIO;
		// Anything not free counts as used, bad clusters included, so they are not offered as free
		// space. On a read error *ret_count is left untouched.
		if (!IS_CLUS_FREE(content))
			count++;
	}
	*ret_count = count;
	return 0;
}

s32 fat_init_dir_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u32 type, u32 start_clu, u64 size)
{
	struct fat_dentry *ep;
	TIMESTAMP_T tm;
	u64 sector;

	ep = (struct fat_dentry *)get_dentry_in_dir(sb, p_dir, entry, &sector);
	if (!ep)
		return -EIO;
	fat_set_entry_type((DENTRY_T *)ep, type);
	fat_set_entry_clu0((DENTRY_T *)ep, start_clu);
	fat_set_entry_size((DENTRY_T *)ep, 0);
	tm_now(sb, &tm);
	fat_set_entry_time((DENTRY_T *)ep, &tm, TM_CREATE);
	fat_set_entry_time((DENTRY_T *)ep, &tm, TM_MODIFY);
	ep->create_time_ms = 0;
	qfat_put_le16(ep->access_date, 0);
	if (dcache_modify(sb, sector))
		return -EIO;
	return 0;
}

// Here entry is the short entry's index and num_entries includes it. Long-name entries go
// backwards from it: for 3 entries at index 10, slot 9 gets order 1 and slot 8 gets 0x42, the 0x40
// bit marking the last part of the name.
s32 fat_init_ext_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 num_entries, UNI_NAME_T *p_uniname,
		       DOS_NAME_T *p_dosname)
{
	struct fat_dentry *ep;
	u64 sector;
	u8 chksum;

	ep = (struct fat_dentry *)get_dentry_in_dir(sb, p_dir, entry, &sector);
	if (!ep)
		return -EIO;
	memcpy(ep->name, p_dosname->name, DOS_NAME_LENGTH);
	ep->lcase = p_dosname->name_case;
	// The short name has to be in place first, because each long-name entry carries its checksum
	// and lookups use that to tie the two together.
	chksum = calc_chksum_1byte(ep->name, DOS_NAME_LENGTH, 0);
	if (dcache_modify(sb, sector))
		return -EIO;

	for (s32 ord = 1; ord < num_entries; ord++) {
		u32 order = ord == num_entries - 1 ? (u32)ord | 0x40 : (u32)ord;
		auto *ext = (struct fat_ext_dentry *)get_dentry_in_dir(sb, p_dir, entry - ord, &sector);

		if (!ext)
			return -EIO;
		init_ext_entry(ext, order, chksum, p_uniname, (u32)ord);
		if (dcache_modify(sb, sector))
			return -EIO;
	}
	return 0;
}

s32 fat_calc_num_entries(UNI_NAME_T *p_uniname)
{
	s32 len = p_uniname->name_len;

	if (!len)
		return 0;
	// Rounds the long-name entries up and adds one for the short entry: 13 units give 2 entries,
	// 14 give 3. An empty name gives 0, which callers can treat as invalid.
	return (len - 1) / LFN_UNITS + 2;
}

s32 fat_check_max_dentries(FILE_ID_T *fid)
{
	// 2 MiB of 32-byte entries is 65536 slots, the point at which the directory may grow no
	// further.
	return fid->size >= MAX_DIR_BYTES ? -ENOSPC : 0;
}

/*
 * Name lookup: long-name entries are matched unit by unit against the
 * wanted name (case-insensitively through the up-case table), a short name
 * byte for byte. The search starts at the lookup hint, wraps once, and
 * notes the first run of num_entries free entries in the free-slot hint.
 */
s32 fat_find_dir_entry(struct super_block *sb, FILE_ID_T *fid, CHAIN_T *p_dir, UNI_NAME_T *p_uniname,
		       s32 num_entries, DOS_NAME_T *p_dosname, u32 type)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct dir_walk w;
	struct lfn_match m = {};
	u16 units[LFN_UNITS + 1], want[LFN_UNITS + 1];
	s32 len = p_uniname->name_len;
	s32 end_eidx = 0, num_empty = 0, cand = -1;
	CHAIN_T cand_clu = {};
	bool rewind = false, from_hint = false;
	u32 i = 0, base = 0;
	s32 found = -1;

	walk_start(fsi, &w, p_dir);
	// An index of 0 means no hint. The hint's cluster must be the one that contains eidx, because
	// only the range of the cluster number is checked here.
	if (fid->hint_lookup.eidx > 0) {
		u32 eidx = (u32)fid->hint_lookup.eidx;
		u32 hclu = fid->hint_lookup.clu;
		bool ok = w.fixed_root ? eidx < w.dpc : (hclu >= CLUS_BASE && hclu < fsi->total_clusters);

		if (ok) {
			from_hint = true;
			end_eidx = (s32)eidx;
			if (!w.fixed_root)
				w.clu.dir = hclu;
			// Splits the index into a slot and the index of the cluster's first entry: with 128
			// entries per cluster, 300 gives slot 44 and base 256.
			i = eidx % w.dpc;
			base = eidx - i;
		}
	}

	for (;;) {
		for (; i < w.dpc; i++) {
			s32 eidx = (s32)(base + i);
			DENTRY_T *ep;
			u32 etype;

			// After the wrap, reaching the starting index means the whole directory has been
			// covered.
			if (rewind && eidx == end_eidx)
				goto not_found;
			ep = walk_entry(sb, &w, i, nullptr);
			if (!ep)
				return -EIO;
			etype = fat_get_entry_type(ep);

			if (etype == TYPE_UNUSED || etype == TYPE_DELETED) {
				m.pending = false;
				if (!num_empty) {
					cand = eidx;
					cand_clu = w.clu;
				}
				// A run is recorded once it is long enough and no later than the one already
				// noted. The hint keeps the run's first index and cluster, and its count grows as
				// the same run goes on.
				if (++num_empty >= num_entries && cand >= 0 &&
				    (fid->hint_femp.eidx == -1 || cand <= fid->hint_femp.eidx)) {
					fid->hint_femp.eidx = cand;
					fid->hint_femp.count = num_empty;
					fid->hint_femp.cur = cand_clu;
				}
				// An unused entry marks the end of the directory's contents, so nothing after it
				// needs comparing.
				if (etype == TYPE_UNUSED) {
					note_free_tail(fid, cand, cand_clu);
					goto end_of_dir;
				}
				continue;
			}
			num_empty = 0;

			if (etype == TYPE_EXTEND) {
				struct fat_ext_dentry *ext = EXT_EP(ep);
				u32 ord = ext->order & ~0x40U;
				s32 off;

				if (ord < 1 || ord > MAX_EXT_DENTRIES) {
					m.pending = false;
					continue;
				}
				if (ext->order & 0x40) {
					m.pending = true;
					m.chksum = ext->checksum;
					// A continuation must follow its predecessor directly in ordinal and carry the
					// same checksum; otherwise leftovers of different names could be joined into
					// one.
					m.matched = 0;
				} else if (!m.pending || ord != m.next_ord || ext->checksum != m.chksum) {
					m.pending = false;
					continue;
				}
				m.next_ord = ord - 1;
				off = (s32)(ord - 1) * LFN_UNITS;
				// An offset beyond the wanted length means the stored name is longer. Equality is
				// let through: the wanted part is then empty and must match an entry with no
				// units.
				if (off > len) {
					m.pending = false;
					continue;
				}
				s32 n = extract_uni_name_from_ext_entry(ext, ord, units);
				s32 wn = std::min<s32>(LFN_UNITS, len - off);
				memcpy(want, p_uniname->name + off, wn * sizeof(u16));
				want[wn] = 0;
				if (nls_cmp_uniname(sb, units, want)) {
					m.pending = false;
					continue;
				}
				m.matched += n;
				continue;
			}

			if (etype == TYPE_FILE || etype == TYPE_DIR) {
				struct fat_dentry *dep = FAT_EP(ep);

				// The long name counts only if its sequence ran down to ordinal 1 and its checksum
				// fits this short entry; otherwise the entry is judged by its short name.
				if (m.pending && m.next_ord == 0 &&
				    m.chksum == calc_chksum_1byte(dep->name, DOS_NAME_LENGTH, 0)) {
					// Matching parts alone are not enough: a stored 13-unit name agrees with the
					// first 13 units of a 26-unit name, but 13 differs from 26.
					if (m.matched == len) {
						found = eidx;
						break;
					}
				} else if (p_dosname->name[0] && !memcmp(p_dosname->name, dep->name, DOS_NAME_LENGTH)) {
					found = eidx;
					break;
				}
			}
			/* Volume labels, invalid entries and non-matching short entries. */
			m.pending = false;
		}
		if (found >= 0)
			break;

		{
			s32 r = walk_next(sb, &w);

			if (r < 0)
				return -EIO;
			if (r > 0) {
				base += w.dpc;
				i = 0;
				continue;
			}
		}
end_of_dir:
		// A search that began at the hint has skipped the entries before it, so it starts over
		// from the front once. Pending match and free run are dropped because the positions are no
		// longer adjacent.
		if (from_hint && !rewind) {
			rewind = true;
			walk_start(fsi, &w, p_dir);
			m.pending = false;
			num_empty = 0;
			i = base = 0;
			continue;
		}
not_found:
		fid->hint_lookup.clu = p_dir->dir;
		fid->hint_lookup.eidx = 0;
		return -ENOENT;
	}

	/* Resume after the result next time. */
	fid->hint_lookup.clu = w.clu.dir;
	fid->hint_lookup.eidx = found + 1;
	// The next index lies in the following cluster, so the stored cluster has to move with it. At
	// the end of the directory, or on a chain error, the hint returns to the start; the entry
	// found is still returned.
	if (((u32)found + 1) % w.dpc == 0) {
		s32 r = walk_next(sb, &w);

		if (r > 0) {
			fid->hint_lookup.clu = w.clu.dir;
		} else {
			fid->hint_lookup.clu = p_dir->dir;
			fid->hint_lookup.eidx = 0;
		}
	}
	return found;
}

// Here entry is the last slot of the set and offset is how many slots at its end to keep. With
// entry 10, num_entries 3 and offset 1, slots 8 and 9 are deleted and 10 survives. A failure
// midway leaves the earlier slots deleted.
s32 fat_delete_dir_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 offset, s32 num_entries)
{
	for (s32 i = 0; i < num_entries - offset; i++) {
		u64 sector;
		DENTRY_T *ep = get_dentry_in_dir(sb, p_dir, entry - num_entries + 1 + i, &sector);

		if (!ep)
			return -EIO;
		fat_set_entry_type(ep, TYPE_DELETED);
		if (dcache_modify(sb, sector))
			return -EIO;
	}
	return 0;
}

// Reads backwards from the short entry, ordinal 1 first, and accepts the name only on reaching the
// entry flagged 0x40. A break, wrong checksum or read error yields an empty name, not a partial
// one. The buffer needs MAX_NAME_LENGTH + 1 units.
void fat_get_uniname_from_ext_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u16 *uniname)
{
	struct fat_dentry *ep = (struct fat_dentry *)get_dentry_in_dir(sb, p_dir, entry, nullptr);
	u8 chksum;

	uniname[0] = 0;
	if (!ep)
		return;
	chksum = calc_chksum_1byte(ep->name, DOS_NAME_LENGTH, 0);
	for (u32 ord = 1; ord <= MAX_EXT_DENTRIES; ord++) {
		struct fat_ext_dentry *ext;

		if (entry - (s32)ord < 0)
			break;
		ext = (struct fat_ext_dentry *)get_dentry_in_dir(sb, p_dir, entry - (s32)ord, nullptr);
		if (!ext || fat_get_entry_type((DENTRY_T *)ext) != TYPE_EXTEND || ext->checksum != chksum ||
		    (ext->order & ~0x40U) != ord)
			break;
		extract_uni_name_from_ext_entry(ext, ord, uniname + (ord - 1) * LFN_UNITS);
		if (ext->order & 0x40)
			return;
	}
	uniname[0] = 0;
}

// Returns the number of long-name entries before the short one, without the short one itself; 0
// means it has none. A foreign entry ends the count normally, while a read failure gives -EIO.
s32 fat_count_ext_entries(struct super_block *sb, CHAIN_T *p_dir, s32 entry, DENTRY_T *p_entry)
{
	u8 chksum = calc_chksum_1byte(FAT_EP(p_entry)->name, DOS_NAME_LENGTH, 0);
	s32 count = 0;

	for (s32 i = entry - 1; i >= 0 && count < MAX_EXT_DENTRIES; i--) {
		struct fat_ext_dentry *ext = (struct fat_ext_dentry *)get_dentry_in_dir(sb, p_dir, i, nullptr);

		if (!ext)
			return -EIO;
		if (fat_get_entry_type((DENTRY_T *)ext) != TYPE_EXTEND || ext->checksum != chksum)
			break;
		count++;
		if (ext->order >= 0x41)
			break;
	}
	return count;
}

// The two null members have no FAT implementation, so they must not be called through this table.
const FORMAT_FUNC_T fat_fs_func = {
	.alloc_cluster = fat_alloc_cluster,
	.free_cluster = fat_free_cluster,
	.count_used_clusters = fat_count_used_clusters,
	.init_dir_entry = fat_init_dir_entry,
	.init_ext_entry = fat_init_ext_entry,
	.find_dir_entry = fat_find_dir_entry,
	.delete_dir_entry = fat_delete_dir_entry,
	.get_uniname_from_ext_entry = fat_get_uniname_from_ext_entry,
	.count_ext_entries = fat_count_ext_entries,
	.calc_num_entries = fat_calc_num_entries,
	.check_max_dentries = fat_check_max_dentries,
	.get_entry_type = fat_get_entry_type,
	.set_entry_type = fat_set_entry_type,
	.get_entry_attr = fat_get_entry_attr,
	.set_entry_attr = fat_set_entry_attr,
	.get_entry_flag = fat_get_entry_flag,
	.set_entry_flag = fat_set_entry_flag,
	.get_entry_clu0 = fat_get_entry_clu0,
	.set_entry_clu0 = fat_set_entry_clu0,
	.get_entry_size = fat_get_entry_size,
	.get_entry_validsize = nullptr,
	.set_entry_size = fat_set_entry_size,
	.get_entry_time = fat_get_entry_time,
	.set_entry_time = fat_set_entry_time,
	.get_au_stat = nullptr,
};

/* ---- numeric-tail short names ---- */

namespace {

void put_tail(u8 *name, u32 p, u64 seed)
{
	static const char hex[] = "0123456789ABCDEF";
	u32 v = (u32)(seed & 0xFFFF);

	for (u32 k = 0; k < 4; k++)
		name[p + k] = (u8)hex[(v >> (12 - 4 * k)) & 0xF];
}

/* 1 when a file or directory of p_dir is named name, 0 when none, -EIO. */
s32 name_taken(struct super_block *sb, CHAIN_T *p_dir, const u8 *name)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct dir_walk w;

	walk_start(fsi, &w, p_dir);
	for (;;) {
		for (u32 i = 0; i < w.dpc; i++) {
			DENTRY_T *ep = walk_entry(sb, &w, i, nullptr);
			u32 type;

			if (!ep)
				return -EIO;
			type = fat_get_entry_type(ep);
			if ((type == TYPE_FILE || type == TYPE_DIR) && !memcmp(FAT_EP(ep)->name, name, DOS_NAME_LENGTH))
				return 1;
		}
		s32 r = walk_next(sb, &w);
		if (r < 0)
			return -EIO;
		if (!r)
			return 0;
	}
}

// Shared by all mounted volumes, hence atomic.
std::atomic<u32> tail_calls;

} // namespace

s32 fat_generate_dos_name_new(struct super_block *sb, CHAIN_T *p_dir, DOS_NAME_T *p_dosname, s32 n_entries)
{
	u8 work[DOS_NAME_LENGTH];
	u32 k = 0, p;
	/* Ticks plus a call count: quick successive calls still differ. */
	u64 seed = get_jiffies_64() + (u64)tail_calls.fetch_add(1) * 0x10007;

	memcpy(work, p_dosname->name, DOS_NAME_LENGTH);
	for (u32 i = 1; i < 8; i++)
		if (work[i] != ' ')
			k = i;
	// Keeps at most two leading characters, so four hex digits, the tilde and one digit end at
	// index 7 at the latest, and the extension is untouched. LONGNA with seed 0x1A2B becomes
	// LO1A2B~1.
	p = std::min<u32>(k, 2);
	work[p + 4] = '~';
	work[p + 5] = (u8)('1' + ((seed >> 16) & 7));
	put_tail(work, p, seed);

	for (u32 attempt = 0; attempt <= 0xFFFF; attempt++) {
		s32 taken = name_taken(sb, p_dir, work);

		if (taken < 0)
			return -EIO;
		if (!taken) {
			memcpy(p_dosname->name, work, DOS_NAME_LENGTH);
			return 0;
		}
		// The step is odd, so the 65536 attempts run through each four-digit tail once; the digit
		// after the tilde stays fixed. p_dosname is changed only on success.
		seed -= 11;
		put_tail(work, p, seed);
	}
	return -EIO;
}

/* ---- mount ---- */

namespace {

/* Default allocation-unit size in 512-byte sectors from the device. */
u32 estimate_au_sectors(struct super_block *sb)
{
	struct block_device *bdev = sb->s_bdev;
	u64 capacity;
	u32 est, q, table, result;

	if (!bdev || !bdev->bd_disk || !bdev_get_queue(bdev))
		return 32768;
	capacity = get_capacity(bdev->bd_disk);
	est = (u32)(capacity / 4);
	q = bdev_get_queue(bdev)->limits.discard_granularity;
	// The capacity is in 512-byte sectors. A 16 GiB disk has 33554432, a quarter of which is
	// 0x800000, so the table gives 16384; 32 GiB gives 32768.
	table = est > 0x8001FF ? 32768 : est > 0x4001FF ? 16384 : 8192;
	result = (est < q && q <= 16 * 1024 * 1024) ? q / 512 : table;
	if (sb->s_blocksize != 512) {
		qfat_log_msg(sb, KERN_INFO, "adjustment est_au_size by logical block size(%lu)", sb->s_blocksize);
		// Converts to logical sectors: with 4096-byte blocks the shift is 3, so 32768 becomes
		// 4096.
		result >>= sb->s_blocksize_bits - 9;
	}
	qfat_log_msg(sb, KERN_INFO, "set default AU sectors   : %u (queue_au_size : %u KB, disk_size : %llu MB)",
		     result, q / 1024, (unsigned long long)(capacity / 2048));
	return result;
}

void fat32_smart_setup(struct super_block *sb, const u8 *p_pbr)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	struct block_device *bdev = sb->s_bdev;
	s64 start = 0;
	int partno = -1;
	u32 hidden = qfat_le32(p_pbr + BPB_HID_SECS);
	int err;

	if (bdev && bdev->bd_part) {
		// The partition start is in 512-byte units and is scaled to logical sectors, the unit in
		// which the boot sector's hidden count is compared.
		start = (s64)(bdev->bd_part->start_sect >> (sb->s_blocksize_bits - 9));
		partno = bdev->bd_part->partno;
		if (!start && bdev != bdev->bd_contains)
			qfat_log_msg(sb, KERN_WARNING, "hidden(0), but disk has a partition table");
	}
	qfat_log_msg(sb, KERN_INFO, "start_sect of part(%d)    : %lld", partno, (long long)start);
	if ((s64)hidden != start) {
		qfat_log_msg(sb, KERN_WARNING, "abnormal hidden sector   : bpb(%u) != ondisk(%u)", hidden, (u32)start);
		if (sbi->options.adj_hidsect) {
			qfat_log_msg(sb, KERN_INFO, "adjustment hidden sector : bpb(%u) -> ondisk(%u)", hidden,
				     (u32)start);
			hidden = (u32)start;
		}
	}
	sbi->options.amap_opt.misaligned_sect = hidden;
	if (!sbi->options.amap_opt.sect_per_au)
		sbi->options.amap_opt.sect_per_au = estimate_au_sectors(sb);

	err = amap_create(sb, sbi->options.amap_opt.packing_ratio, sbi->options.amap_opt.sect_per_au, hidden);
	if (err) {
		qfat_log_msg(sb, KERN_WARNING, "failed to create AMAP. disabling smart allocation. (err:%d)", err);
		// Failure here does not fail the mount: fat_fs_func stays installed, and clearing the
		// option lets mount_fat32 switch defragmentation off as well.
		sbi->options.improved_allocation &= ~QFAT_ALLOC_SMART;
		return;
	}
	QFAT_FSI(sb)->fs_func = &amap_fat_fs_func;
}


/*
 * More than two FATs: a volume made so has every copy begin like the first
 * (media byte and end-of-chain marks); a corrupt count does not, and taking
 * it would lay the root and the heap over the real data. Such a count goes
 * on as two. Reads at most 253 sectors; 1 when every copy matches, 0 when
 * one does not, -EIO on a read error.
 */
s32 extra_fats_are_copies(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct buffer_head *first = nullptr, *bh = nullptr;
	s32 ret = 1;

	if (read_sect(sb, fsi->fat1_sector, &first, 1))
		return -EIO;
	// Starts at the third copy, as only the copies beyond two are in question. Their positions
	// come from the first parse, so fsi must already hold fat1_sector and fat_sectors.
	for (u32 k = 2; k < fsi->num_fats && ret == 1; k++) {
		if (read_sect(sb, fsi->fat1_sector + (u64)k * fsi->fat_sectors, &bh, 1)) {
			ret = -EIO;
			break;
		}
		if (memcmp(bh->b_data, first->b_data, 4))
			ret = 0;
	}
	brelse(bh);
	brelse(first);
	return ret;
}

typedef int (*fat_geometry_t)(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, struct qfat_msgs *m);

/* The boot sector's geometry, with a count of FATs above two checked. */
s32 fat_geometry(struct super_block *sb, const u8 *p_pbr, fat_geometry_t parse)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_msgs m = {};
	s32 err = parse(fsi, p_pbr, sb->s_blocksize_bits, &m), copies;

	qfat_print_msgs(sb, &m);
	if (err)
		return -EINVAL;
	if (fsi->num_fats <= 2)
		return 0;
	copies = extra_fats_are_copies(sb);
	if (copies < 0)
		return copies;
	if (copies)
		return 0;
	qfat_msg(sb, KERN_WARNING, "unsupported number of FAT structure :%u, try with 2", fsi->num_fats);
	/* The count is the only field that differs: parse a copy that says 2. */
	u8 *copy = (u8 *)kmalloc(sb->s_blocksize, GFP_NOFS);

	if (!copy)
		return -ENOMEM;
	// The patch goes into a copy so that the caller's boot sector buffer keeps its on-disk
	// contents.
	memcpy(copy, p_pbr, sb->s_blocksize);
	copy[BPB_NUM_FATS] = 2;
	m = {};
	err = parse(fsi, copy, sb->s_blocksize_bits, &m);
	kfree(copy);
	// The first parse has already printed its messages, so those of the second appear only if it
	// fails.
	if (err)
		qfat_print_msgs(sb, &m);
	return err ? -EINVAL : 0;
}

} // namespace

s32 mount_fat16(struct super_block *sb, u8 *p_pbr)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 err = fat_geometry(sb, p_pbr, fat16_bpb_geometry);

	if (err)
		return err;
	fsi->fs_func = &fat_fs_func;
	return fat_ent_ops_init(sb);
}

s32 mount_fat32(struct super_block *sb, u8 *p_pbr)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = &sbi->fsi;
	s32 err = fat_geometry(sb, p_pbr, fat32_bpb_geometry);

	if (err)
		return err;
	fsi->fs_func = &fat_fs_func;
	err = fat_ent_ops_init(sb);
	if (err)
		return err;
	fsi->reserved_clus = 0;

	if (sbi->options.improved_allocation & QFAT_ALLOC_SMART)
		fat32_smart_setup(sb, p_pbr);
	// Has to run after the smart setup, which may have cleared QFAT_ALLOC_SMART. Defragmentation
	// needs both options, so either one missing turns it off.
	if ((sbi->options.improved_allocation & (QFAT_ALLOC_DELAY | QFAT_ALLOC_SMART)) !=
	    (QFAT_ALLOC_DELAY | QFAT_ALLOC_SMART)) {
		qfat_log_msg(sb, KERN_INFO, "disabling defragmentation because smart, delay options are disabled");
		sbi->options.defrag = 0;
	}
	return 0;
}

/*
 * Writes FSINFO's free count and next-free hint from the counted clusters so
 * that other systems and fsck agree with the FAT once the volume is clean.
 */
s32 fat32_update_fsinfo(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct buffer_head *bh = nullptr;
	u8 *p;
	s32 err;

	// Nothing is written when there is no FSINFO sector or the count was never taken; both are
	// reported as success.
	if (fsi->vol_type != FAT32 || !fsi->fsinfo_sector || fsi->used_clusters == ~0U)
		return 0;
	err = read_sect(sb, fsi->fsinfo_sector, &bh, 1);
	if (err)
		return err;
	p = (u8 *)bh->b_data;
	// All three signatures must match before the sector is changed, so a sector that is not FSINFO
	// is left alone without an error.
	if (qfat_le32(p + FSINFO_SIG1_OFF) != FSINFO_SIG1 || qfat_le32(p + FSINFO_SIG2_OFF) != FSINFO_SIG2 ||
	    qfat_le32(p + FSINFO_SIG3_OFF) != FSINFO_SIG3) {
		brelse(bh);
		return 0;
	}
	lock_buffer(bh);
	// total_clusters includes the two reserved table entries: 1000 in total with 300 used gives
	// 698 free. The min keeps an excessive used count from wrapping into a huge free count.
	qfat_put_le32(p + FSINFO_FREE_OFF, fsi->total_clusters - 2 - std::min(fsi->used_clusters,
									       fsi->total_clusters - 2));
	qfat_put_le32(p + FSINFO_NEXT_OFF, fsi->clu_srch_ptr);
	unlock_buffer(bh);
	err = write_sect(sb, fsi->fsinfo_sector, bh, 1);
	brelse(bh);
	return err;
}
