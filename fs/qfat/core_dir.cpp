// SPDX-License-Identifier: GPL-2.0
/*
 * Format-neutral directory core: name preparation and lookup. Every start
 * cluster read from an entry is checked against the volume before anything
 * follows it.
 */
#include "core_walk.h"

#include <linux/iversion.h>

namespace {

// Looks up names in a directory and moves attributes, times and sizes between an inode and its
// on-disk entry, for FAT and exFAT alike. Lookup converts the name, works out its entry count and,
// on FAT, its short name, then lets the format's search find it and fills a FILE_ID_T with the
// chain, size and hints found. Reading a directory, reading an inode and writing it back start
// from that FILE_ID_T, where entry -1 stands for the root. Format differences go through fs_func
// and checks of vol_type. FAT entries are read in place in the directory cache, so a sector is
// locked when other sectors may be loaded meanwhile.
const char *const reserved_names[] = {
	"AUX     ", "CON     ", "NUL     ", "PRN     ", "COM1    ", "COM2    ", "COM3    ", "COM4    ",
	"COM5    ", "COM6    ", "COM7    ", "COM8    ", "COM9    ", "LPT1    ", "LPT2    ", "LPT3    ",
	"LPT4    ", "LPT5    ", "LPT6    ", "LPT7    ", "LPT8    ", "LPT9    ",
};

// Rounds up by subtracting one before the shift: with 4096-byte clusters, 4096 gives 1 and 4097
// gives 2. Zero is handled apart because size - 1 would wrap.
u32 clusters_in(FS_INFO_T *fsi, u64 size)
{
	return size ? (u32)((size - 1) >> fsi->cluster_shift) + 1 : 0;
}

/*
 * An exFAT file's identity from the first two entries of its set. The size
 * is the valid data length; a contiguous chain must fit in the volume.
 */
s32 exfat_lookup_fill(struct super_block *sb, CHAIN_T *dir, s32 dentry, FILE_ID_T *fid)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	ENTRY_SET_CACHE_T *es;
	DENTRY_T *ep;
	u64 clus;

	// ep is the file entry and ep + 1 the stream entry; both belong to the set, so everything
	// needed is copied into fid before the set is released.
	es = get_dentry_set_in_dir(sb, dir, dentry, ES_2_ENTRIES, &ep);
	if (!es)
		return -EIO;
	fid->type = ops->get_entry_type(ep);
	fid->rwoffset = 0;
	// CLUS_EOF means no cluster is remembered yet; fscore_readdir tests for it before resuming.
	fid->hint_bmap.off = CLUS_EOF;
	fid->attr = ops->get_entry_attr(ep);
	fid->flags = ops->get_entry_flag(ep + 1);
	fid->size = ops->get_entry_validsize(ep + 1);
	fid->start_clu = ops->get_entry_clu0(ep + 1);
	fid->valid_short = 0;
	if (fid->type != TYPE_DIR) {
		/* A file's size is its data length; a shorter valid data length
		 * (space reserved ahead) reads as zeros past it. */
		u64 data_len = ops->get_entry_size(ep + 1);

		// With a valid length of 4000 and a data length of 10000, size becomes 10000 and
		// valid_size 4000. valid_short tells fscore_write_inode to write the shorter length back
		// as well.
		if (fid->size < data_len) {
			fid->valid_size = fid->size;
			fid->valid_short = 1;
			fid->size = data_len;
		}
	}
	release_dentry_set(es);

	// Reduces the flag to two values, since later code compares it with one or the other.
	if (fid->flags != ALLOC_NO_FAT_CHAIN)
		fid->flags = ALLOC_FAT_CHAIN;
	// A directory occupies whole clusters: with 4096-byte clusters, 4097 becomes (4096 | 4095) + 1
	// = 8192. The OR relies on cluster_bytes being a power of two.
	if (fid->type == TYPE_DIR && fid->size)
		fid->size = ((fid->size - 1) | (fsi->cluster_bytes - 1)) + 1;
	// Whatever start cluster an empty entry names is replaced by CLUS_EOF, so nothing follows it.
	// A directory in this state is logged but still found.
	if (fid->size == 0) {
		if (fid->type == TYPE_DIR && fid->start_clu)
			qfat_dmsg_err("bogus directory: not zero cluster(%u), but zero size (p_dir : %u, entry : 0x%08x)\n",
				      fid->start_clu, dir->dir, dentry);
		fid->flags = ALLOC_NO_FAT_CHAIN;
		fid->start_clu = CLUS_EOF;
		return 0;
	}
	if (!fid->start_clu) {
		qfat_fs_error(sb, "non-zero size file starts with zero cluster (size : %llu, p_dir : %u, entry : 0x%08x)",
			      (unsigned long long)fid->size, dir->dir, dentry);
		return -EIO;
	}
	clus = ((fid->size - 1) >> fsi->cluster_shift) + 1;
	// Valid clusters run from CLUS_BASE to total_clusters - 1, so the end may equal the total:
	// with 100 in total, start 98 and two clusters pass, three fail. The length of a FAT chain is
	// not judged here.
	if (fid->start_clu < CLUS_BASE || fid->start_clu >= fsi->total_clusters ||
	    (fid->flags == ALLOC_NO_FAT_CHAIN && fid->start_clu + clus > fsi->total_clusters)) {
		qfat_fs_error(sb, "invalid start cluster (clu : 0x%08x, p_dir : %u, entry : 0x%08x)", fid->start_clu,
			      dir->dir, dentry);
		return -EIO;
	}
	return 0;
}

} // namespace

// Zero and end-of-chain count as "no cluster" and pass, so a caller that needs a real cluster must
// test for zero itself, as fscore_lookup does.
s32 qfat_check_start_cluster(struct super_block *sb, u32 clu, u8 flags, u64 size, u32 p_dir, s32 entry)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 n = clusters_in(fsi, size);

	if (!clu || IS_CLUS_EOF(clu))
		return 0;
	// The sum is widened to 64 bits so that a large start plus a large count cannot wrap back into
	// range. With n zero only the start itself is checked.
	if (clu < CLUS_BASE || clu >= fsi->total_clusters ||
	    (flags == ALLOC_NO_FAT_CHAIN && n && (u64)clu + n - 1 >= fsi->total_clusters)) {
		qfat_fs_error(sb, "invalid start cluster (clu : 0x%08x, p_dir : %u, entry : 0x%08x)", clu, p_dir,
			      entry);
		return -EIO;
	}
	return 0;
}

s32 qfat_prepare_name(struct super_block *sb, const u8 *name, UNI_NAME_T *uni, s32 *lossy)
{
	s32 len = (s32)strlen((const char *)name);
	s32 ret;

	while (len > 0 && name[len - 1] == '.')
		len--; /* trailing dots are dropped; dots only leave nothing */
	if (len == 0)
		return -ENOENT;
	// The limit is in bytes and allows the widest encoding of each character, so a name that
	// passes may still have more than MAX_NAME_LENGTH characters.
	if (len > MAX_NAME_LENGTH * NLS_MAX_CHARSET_SIZE)
		return -ENAMETOOLONG;
	ret = nls_vfsname_to_uni16s(sb, name, len, uni, lossy);
	if (ret < 0)
		return ret;
	if (!uni->name_len)
		return -EINVAL;
	return 0;
}

// For exFAT only *entries is set and p_dosname stays untouched. For FAT both are filled; with
// lookup set no short name is generated. *entries is written only on success.
s32 get_num_entries_and_dos_name(struct super_block *sb, CHAIN_T *p_dir, UNI_NAME_T *p_uniname, s32 *entries,
				 DOS_NAME_T *p_dosname, u32 lookup)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 num_entries = fsi->fs_func->calc_num_entries(p_uniname);
	s32 lossy = 0;

	if (num_entries == 0)
		return -EINVAL;
	if (fsi->vol_type == EXFAT) {
		*entries = num_entries;
		return 0;
	}
	nls_uni16s_to_sfn(sb, p_uniname, p_dosname, &lossy);
	// For example, an extension held as "AB " gives the base "AB______". Marking it lossy sends it
	// to the generator below, with the directory at hand.
	if (!lossy && !lookup && p_uniname->name[0] == '.') {
		/* ".ab": base from the extension's first three characters, blanks
		 * as underscores, then five underscores; no case information. */
		u8 base[DOS_NAME_LENGTH];

		for (u32 i = 0; i < 3; i++)
			base[i] = p_dosname->name[8 + i] == ' ' ? '_' : p_dosname->name[8 + i];
		memset(base + 3, '_', 5);
		memset(base + 8, ' ', 3);
		memcpy(p_dosname->name, base, DOS_NAME_LENGTH);
		p_dosname->name_case = 0xFF;
		lossy = NLS_NAME_LOSSY;
	}
	if (lossy) {
		if (lookup) {
			p_dosname->name[0] = '\0'; /* only the long name can match */
		} else {
			s32 err = fat_generate_dos_name_new(sb, p_dir, p_dosname, num_entries);

			if (err)
				return err;
			/* The long name carries the case of a generated one. */
			p_dosname->name_case = 0x0;
		}
	} else {
		// Only the blank-padded base is compared, so an extension does not help: a base of "NUL
		// " is refused with any extension, while "NULL    " passes. This applies to lookups too,
		// which then get -EINVAL.
		for (const char *r : reserved_names)
			if (!memcmp(p_dosname->name, r, 8)) /* the 8-character base */
				return -EINVAL;
		// A name_case other than 0xFF means the short entry can express the name with its case, so
		// a single entry is enough. Otherwise the long-name entries carry the case and the flags
		// are cleared.
		if (p_dosname->name_case != 0xFF)
			num_entries = 1;
		else if (num_entries > 1)
			p_dosname->name_case = 0x0;
	}
	*entries = num_entries;
	return 0;
}

// Fills fid from the entry that matches path. A failure after the search can leave fid partly
// filled, so it may be used only when the result is 0.
s32 fscore_lookup(struct inode *inode, u8 *path, FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *dir_fid = &QFAT_I(inode)->fid;
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	CHAIN_T dir;
	DENTRY_T *ep;
	s32 lossy, num_entries, dentry, ret;

	ret = qfat_prepare_name(sb, path, &uni, &lossy);
	if (ret)
		return ret;
	dir.dir = dir_fid->start_clu;
	dir.size = clusters_in(fsi, dir_fid->size);
	dir.flags = dir_fid->flags;
	ret = get_num_entries_and_dos_name(sb, &dir, &uni, &num_entries, &dos, 1);
	if (ret)
		return ret;

	// The search hints hold only for the directory version they were taken at. After a change the
	// search restarts at the first entry and the remembered empty slot is forgotten.
	if (dir_fid->version != (u32)inode_peek_iversion(inode)) {
		dir_fid->hint_lookup.clu = dir.dir;
		dir_fid->hint_lookup.eidx = 0;
		dir_fid->version = (u32)inode_peek_iversion(inode);
		dir_fid->hint_femp.eidx = -1;
	}

	dentry = fsi->fs_func->find_dir_entry(sb, dir_fid, &dir, &uni, num_entries, &dos, TYPE_ALL);
	// -EEXIST is a result, not a failure: it stands for the root directory, which is described
	// below from the volume because no entry is read for it.
	if (dentry < 0 && dentry != -EEXIST)
		return dentry;

	fid->dir = dir;
	fid->entry = dentry;
	if (dentry == -EEXIST) {
		fid->type = TYPE_DIR;
		fid->rwoffset = 0;
		fid->hint_bmap.off = CLUS_EOF;
		fid->attr = ATTR_SUBDIR;
		fid->flags = ALLOC_FAT_CHAIN;
		fid->size = 0;
		fid->start_clu = fsi->root_cluster;
	} else if (fsi->vol_type == EXFAT) {
		ret = exfat_lookup_fill(sb, &dir, dentry, fid);
		if (ret)
			return ret;
	} else {
		ep = get_dentry_in_dir(sb, &dir, dentry, nullptr);
		if (!ep)
			return -EIO;
		fid->type = fsi->fs_func->get_entry_type(ep);
		fid->rwoffset = 0;
		fid->hint_bmap.off = CLUS_EOF;
		fid->attr = fsi->fs_func->get_entry_attr(ep);
		fid->flags = ALLOC_FAT_CHAIN;
		fid->size = fsi->fs_func->get_entry_size(ep);
		fid->valid_short = 0;
		fid->start_clu = fsi->fs_func->get_entry_clu0(ep);

		// Must come before the chain is counted, which starts from this cluster.
		if (qfat_check_start_cluster(sb, fid->start_clu, fid->flags, fid->size, dir.dir, dentry))
			return -EIO;
		// A FAT directory's entry is written with size 0, so its real size comes from the chain:
		// three clusters of 4096 bytes give 12288.
		if (fid->type == TYPE_DIR) {
			CHAIN_T chain = {fid->start_clu, 0, fid->flags};
			u32 count = 0;

			if (__count_num_clusters(sb, &chain, &count))
				return -EIO;
			fid->size = (u64)count << fsi->cluster_shift;
		}
		// Empty files get CLUS_EOF here, so the zero-cluster test below catches only entries that
		// claim to have data.
		if (fid->size == 0) {
			fid->flags = ALLOC_FAT_CHAIN;
			fid->start_clu = CLUS_EOF;
		}
		if (!fid->start_clu) {
			qfat_fs_error(sb,
				      "non-zero size file starts with zero cluster "
				      "(size : %llu, p_dir : %u, entry : 0x%08x)",
				      (unsigned long long)fid->size, dir.dir, dentry);
			return -EIO;
		}
	}
	fid->version = 0;
	fid->hint_lookup.clu = fid->start_clu;
	fid->hint_lookup.eidx = 0;
	fid->hint_femp.eidx = -1;
	return 0;
}

/* ---- reading a directory, reading and writing an inode's entry ---- */

namespace {

// Milliseconds are not carried: they read as 0 here, and info_to_stamp ignores them. The year is
// copied unchanged in both directions.
void stamp_to_info(const TIMESTAMP_T *tm, TIME_INFO_T *ti)
{
	ti->Year = tm->year;
	ti->Month = tm->month;
	ti->Day = tm->day;
	ti->Hour = tm->hours;
	ti->Minute = tm->minutes;
	ti->Second = tm->seconds;
	ti->MilliSecond = 0;
	ti->Timezone = tm->tz;
}

void info_to_stamp(const TIME_INFO_T *ti, TIMESTAMP_T *tm)
{
	tm->year = ti->Year;
	tm->month = ti->Month;
	tm->day = ti->Day;
	tm->hours = ti->Hour;
	tm->minutes = ti->Minute;
	tm->seconds = ti->Second;
	tm->tz = ti->Timezone;
}

/* A directory's chain from its fid (the root from the volume). */
CHAIN_T dir_chain_of(struct super_block *sb, FILE_ID_T *fid)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	// The root's chain size is left at 0, while other directories get a cluster count from their
	// size.
	if (fid->entry == -1)
		return { fsi->root_cluster, 0, ALLOC_FAT_CHAIN };
	return { fid->start_clu, clusters_in(fsi, fid->size), fid->flags };
}

/* The short name of a FAT entry into the I/O character set. */
void sfn_to_buf(struct super_block *sb, DENTRY_T *ep, bool with_case, char *buf, u32 len)
{
	UNI_NAME_T uni = {};

	get_uniname_from_dos_entry(sb, ep, &uni, with_case);
	nls_uni16s_to_vfsname(sb, &uni, (u8 *)buf, (s32)len);
}

} // namespace

void get_uniname_from_dos_entry(struct super_block *sb, DENTRY_T *p_entry, UNI_NAME_T *p_uniname, u8 with_case)
{
	DOS_NAME_T dos;
	const u8 *raw = (const u8 *)p_entry;

	memset(&dos, 0, sizeof(dos));
	memcpy(dos.name, raw, DOS_NAME_LENGTH);
	if (with_case)
		dos.name_case = raw[12]; /* the entry's lower-case flags */
	// 0xE5 as the first byte marks a deleted entry, so a name that really begins with it is stored
	// with 0x05 instead.
	if (dos.name[0] == 0x05)
		dos.name[0] = 0xE5;
	nls_sfn_to_uni16s(sb, &dos, p_uniname);
}

// Returns one entry per call and keeps the position, counted in entries, in fid->rwoffset. Success
// with an empty long name means the end of the directory; -EIO leaves the position as it was.
s32 fscore_readdir(struct inode *inode, ENTRY_INFO_T *info)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *fid = &QFAT_I(inode)->fid;
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	struct qfat_dir_walk w;
	CHAIN_T dir;
	s64 dentry;
	u32 i;
	s32 r;

	if (fid->type != TYPE_DIR)
		return -EPERM;
	dir = dir_chain_of(sb, fid);
	dentry = fid->rwoffset;
	if (dentry < 0)
		return -EINVAL;
	qfat_walk_start(sb, &w, &dir);
	info->NameBuf.lfn[0] = '\0';
	if (w.fixed_root) {
		if ((u64)dentry >= w.dpc) {
			fid->rwoffset = dentry;
			return 0;
		}
	} else {
		// At 128 entries per cluster, position 300 is cluster index 2, slot 44. The clamp keeps a
		// huge position from being truncated to a small index.
		u32 target = (u32)std::min<s64>(dentry / w.dpc, U32_MAX);

		/* Resume from the last cluster read when it lies on the way. */
		if (fid->hint_bmap.off != CLUS_EOF && fid->hint_bmap.off > 0 && fid->hint_bmap.off <= target &&
		    fid->hint_bmap.clu >= CLUS_BASE && fid->hint_bmap.clu < fsi->total_clusters &&
		    dir.flags == ALLOC_FAT_CHAIN) {
			// Number and index must change together. A FAT chain can only be followed forward, so
			// a hint beyond the target is useless, while a hint at 2 for target 5 leaves just
			// three links to follow.
			w.cur.dir = fid->hint_bmap.clu;
			w.clu_idx = fid->hint_bmap.off;
		}
		r = qfat_walk_seek(sb, &w, target);
		if (r < 0)
			return -EIO;
		if (r == 0) {
			fid->rwoffset = dentry;
			return 0;
		}
	}

	i = (u32)(dentry % w.dpc);
	for (;;) {
		for (; i < w.dpc; i++) {
			u64 sector;
			DENTRY_T *ep = qfat_walk_entry(sb, &w, i, &sector);
			u32 type;
			TIMESTAMP_T tm;

			if (!ep)
				return -EIO;
			type = ops->get_entry_type(ep);
			// Nothing after an unused entry is in use. The position stays on it, so the next call
			// ends here again unless an entry has been added.
			if (type == TYPE_UNUSED) {
				fid->rwoffset = qfat_walk_eidx(&w, i);
				return 0;
			}
			if (type != TYPE_FILE && type != TYPE_DIR)
				continue;

			// Gathering the long name can load other directory sectors. The lock keeps
			// dcache_victim from reusing the buffer ep points into, and no path returns before the
			// unlock.
			dcache_lock(sb, sector);
			info->Attr = ops->get_entry_attr(ep);
			ops->get_entry_time(ep, &tm, TM_CREATE);
			stamp_to_info(&tm, &info->CreateTimestamp);
			ops->get_entry_time(ep, &tm, TM_MODIFY);
			stamp_to_info(&tm, &info->ModifyTimestamp);
			memset(&info->AccessTimestamp, 0, sizeof(info->AccessTimestamp));
			{
				UNI_NAME_T uni = {};

				/* The long name may start in an earlier cluster. */
				ops->get_uniname_from_ext_entry(sb, &w.dir, qfat_walk_eidx(&w, i), uni.name);
				if (uni.name[0]) {
					u32 n = 0;

					// The terminator may land at index MAX_NAME_LENGTH, so the name buffer needs
					// room for one unit more than the longest name.
					while (n < MAX_NAME_LENGTH && uni.name[n])
						n++;
					uni.name[n] = 0;
					uni.name_len = (u8)n;
					nls_uni16s_to_vfsname(sb, &uni, (u8 *)info->NameBuf.lfn,
							      (s32)info->NameBuf.lfnbuf_len);
				} else if (fsi->vol_type != EXFAT) {
					sfn_to_buf(sb, ep, true, info->NameBuf.lfn, info->NameBuf.lfnbuf_len);
				}
			}
			if (fsi->vol_type != EXFAT && info->NameBuf.sfn)
				sfn_to_buf(sb, ep, false, info->NameBuf.sfn, info->NameBuf.sfnbuf_len);
			info->Size = ops->get_entry_size(ep);
			dcache_unlock(sb, sector);
			// Done after the unlock because ep is no longer needed, and loading the next entry may
			// replace its sector.
			if (fsi->vol_type == EXFAT) {
				/* The sizes are in the stream entry that follows. */
				DENTRY_T *sp = get_dentry_in_dir(sb, &dir, qfat_walk_eidx(&w, i) + 1, nullptr);

				if (!sp || ops->get_entry_type(sp) != TYPE_STREAM)
					return -EIO;
				// A directory reports its valid length unless that is zero; a file always reports
				// its data length, as in lookup.
				info->Size = ops->get_entry_validsize(sp);
				if (!(info->Attr & ATTR_SUBDIR) || !info->Size)
					info->Size = ops->get_entry_size(sp);
			}

			if (!w.fixed_root) {
				fid->hint_bmap.clu = w.cur.dir;
				fid->hint_bmap.off = w.clu_idx;
			}
			// One past the file entry is enough: the entries that follow in its set are of other
			// types and are skipped by the next call.
			fid->rwoffset = qfat_walk_eidx(&w, i) + 1;
			return 0;
		}
		r = qfat_walk_next(sb, &w);
		if (r < 0)
			return -EIO;
		if (r == 0) {
			// For the fixed root with clu_idx 0 this is w.dpc, which the check at the top takes as
			// the end.
			fid->rwoffset = (s64)(w.clu_idx + 1) * w.dpc;
			info->NameBuf.lfn[0] = '\0';
			return 0;
		}
		i = 0;
	}
}

// Fills info from disk and checks clusters, but leaves the size and start cluster in fid alone.
// The root has no entry of its own, so its attribute and zero times are made up here.
s32 fscore_read_inode(struct inode *inode, ENTRY_INFO_T *info)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *fid = &QFAT_I(inode)->fid;
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	CHAIN_T dir;
	s32 count;
	// Stays 0 on exFAT, which the cluster check accepts; there only the cluster held in fid is
	// really tested.
	u32 clu = 0;

	extent_cache_init_inode(inode);
	if (fid->entry == -1) {
		CHAIN_T root = { fsi->root_cluster, 0, ALLOC_FAT_CHAIN };

		info->Attr = ATTR_SUBDIR;
		memset(&info->CreateTimestamp, 0, sizeof(info->CreateTimestamp));
		memset(&info->ModifyTimestamp, 0, sizeof(info->ModifyTimestamp));
		memset(&info->AccessTimestamp, 0, sizeof(info->AccessTimestamp));
		// Start cluster 0 means the fixed FAT12/16 root, sized by its entry count: 512 entries of
		// 32 bytes give 16384.
		if (fsi->root_cluster == 0) {
			info->Size = (u64)fsi->root_entries << DENTRY_SIZE_BITS;
		} else {
			u32 n = 0;

			if (__count_num_clusters(sb, &root, &n))
				return -EIO;
			info->Size = (u64)n << fsi->cluster_shift;
		}
		count = __count_dos_name_entries(sb, &root, nullptr);
		if (count < 0)
			return -EIO;
		info->NumSubdirs = (u32)count;
		return 0;
	}

	if (fsi->vol_type == EXFAT) {
		ENTRY_SET_CACHE_T *es;
		DENTRY_T *ep;
		TIMESTAMP_T tm;

		es = get_dentry_set_in_dir(sb, &fid->dir, fid->entry, ES_2_ENTRIES, &ep);
		if (!es)
			return -EIO;
		info->Attr = ops->get_entry_attr(ep);
		ops->get_entry_time(ep, &tm, TM_CREATE);
		stamp_to_info(&tm, &info->CreateTimestamp);
		ops->get_entry_time(ep, &tm, TM_MODIFY);
		stamp_to_info(&tm, &info->ModifyTimestamp);
		memset(&info->AccessTimestamp, 0, sizeof(info->AccessTimestamp));
		info->Size = ops->get_entry_size(ep + 1);
		release_dentry_set(es);
	} else {
		u64 sector;
		DENTRY_T *ep = get_dentry_in_dir(sb, &fid->dir, fid->entry, &sector);
		TIMESTAMP_T tm;

		if (!ep)
			return -EIO;
		dcache_lock(sb, sector);
		info->Attr = ops->get_entry_attr(ep);
		ops->get_entry_time(ep, &tm, TM_CREATE);
		stamp_to_info(&tm, &info->CreateTimestamp);
		ops->get_entry_time(ep, &tm, TM_MODIFY);
		stamp_to_info(&tm, &info->ModifyTimestamp);
		memset(&info->AccessTimestamp, 0, sizeof(info->AccessTimestamp));
		info->Size = ops->get_entry_size(ep);
		clu = ops->get_entry_clu0(ep);
		dcache_unlock(sb, sector);
	}
	/* The entry may have changed since the lookup: check what it names now. */
	if (qfat_check_start_cluster(sb, clu, fid->flags, info->Size, fid->dir.dir, fid->entry) ||
	    qfat_check_start_cluster(sb, fid->start_clu, fid->flags, fid->size, fid->dir.dir, fid->entry))
		return -EIO;
	info->NumSubdirs = 0;
	if (fid->type == TYPE_DIR) {
		s32 dots = 0;

		dir.dir = fid->start_clu;
		dir.size = clusters_in(fsi, fid->size);
		dir.flags = fid->flags;
		count = __count_dos_name_entries(sb, &dir, &dots);
		if (count < 0)
			return -EIO;
		if (fsi->vol_type != EXFAT && dots != 2)
			qfat_dmsg_err("contents of the directory has been corrupted (parent clus : %08x, idx : %d)\n",
				      fid->dir.dir, fid->entry);
		// Dot entries are taken out and two added back, so both formats agree: FAT with 5 counted,
		// 2 of them dots, gives 5, and exFAT with 3 and no dots also gives 5.
		info->NumSubdirs = (u32)(count - dots) + 2;
	}
	return 0;
}

// Writes attributes, times and size into the existing entry. A deleted inode or the root has no
// entry to update and counts as success.
s32 fscore_write_inode(struct inode *inode, ENTRY_INFO_T *info, s32 sync)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *fid = &QFAT_I(inode)->fid;
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	TIMESTAMP_T tm;
	DENTRY_T *ep;
	u64 sector;

	if (fid->dir.dir == DELETED_DIR_MARKER || fid->entry == -1)
		return 0;
	// The volume is flagged dirty before the entry changes, so an interruption in between is
	// visible at the next mount.
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);
	if (fsi->vol_type == EXFAT) {
		// The whole set is loaded, not just two entries as when reading, because the checksum
		// covers all of it.
		ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(sb, &fid->dir, fid->entry, ES_ALL_ENTRIES, &ep);

		if (!es)
			return -EIO;
		ops->set_entry_attr(ep, info->Attr);
		info_to_stamp(&info->CreateTimestamp, &tm);
		ops->set_entry_time(ep, &tm, TM_CREATE);
		info_to_stamp(&info->ModifyTimestamp, &tm);
		ops->set_entry_time(ep, &tm, TM_MODIFY);
		if (fid->type != TYPE_DIR) {
			// A file without clusters is written as empty whatever info->Size says. The valid
			// length is capped to match: 4000 valid with a size of 3000 is stored as 3000.
			u64 size = IS_CLUS_EOF(fid->start_clu) ? 0 : info->Size;

			ops->set_entry_size(ep + 1, size);
			if (fid->valid_short)
				exfat_set_entry_validsize(ep + 1, std::min(fid->valid_size, size));
		}
		// Must follow the last change to the set, or the stored checksum would not match its
		// contents.
		if (update_dir_chksum_with_entry_set(sb, es)) {
			release_dentry_set(es);
			return -EIO;
		}
		release_dentry_set(es);
		goto synced;
	}
	ep = get_dentry_in_dir(sb, &fid->dir, fid->entry, &sector);
	if (!ep)
		return -EIO;
	ops->set_entry_attr(ep, info->Attr);
	info_to_stamp(&info->CreateTimestamp, &tm);
	ops->set_entry_time(ep, &tm, TM_CREATE);
	info_to_stamp(&info->ModifyTimestamp, &tm);
	ops->set_entry_time(ep, &tm, TM_MODIFY);
	if (fid->type == TYPE_DIR)
		ops->set_entry_size(ep, 0);
	else
		ops->set_entry_size(ep, IS_CLUS_EOF(fid->start_clu) ? 0 : info->Size);
	if (dcache_modify(sb, sector))
		return -EIO;
// With three clusters taken and a size of 8192 in 4096-byte clusters, only two are covered and the
// entry stays lagging. While lagging_entries is nonzero, __fs_set_vol_flags refuses to mark the
// volume clean.
synced:
	/* Settled once the size written covers every cluster taken (a write
	 * between allocation and its size update leaves it lagging). */
	if (fid->type == TYPE_DIR || clusters_in(fsi, info->Size) >= QFAT_I(inode)->lag_clusters)
		qfat_entry_settled(inode);
	if (sync) {
		s32 err = 0;

		// Both caches go out before the device is synced. fcache_flush can return 1 on success, so
		// only negative results count as errors.
		if (fcache_flush(sb, 1) < 0 || dcache_flush(sb, 1) < 0 || bdev_sync_all(sb))
			err = -EIO;
		if (err) {
			qfat_dmsg_err("failed to sync. (err:%d)\n", err);
			return err;
		}
	}
	return 0;
}
