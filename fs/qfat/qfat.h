/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * qfat's private header: the per-volume record, the mount options, and the
 * functions the layers share (sector I/O and caches, FAT back end, names and
 * time stamps on a volume, mount and volume state).
 *
 * Lock order (outermost first):
 *   _lock_core    global mutex, held across a whole mount and unmount
 *   s_lock        qfat_sb_info: namespace operations, super-block writes
 *   s_vlock       qfat_sb_info: held by every fsapi_ call around the core
 *   leaf locks    work_lock (write-queued flag), inode_hash_lock
 * The sector caches, the FAT and exFAT back ends and the core have no lock
 * of their own: they run under s_vlock, or under _lock_core during mount
 * and unmount. Functions that expect s_vlock held end in _locked where the
 * name would otherwise be ambiguous.
 */
#include <linux/buffer_head.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/nls.h>
#include <linux/jiffies.h> /* HZ, for ratelimit.h */
#include <linux/ratelimit.h>
#include <linux/spinlock.h>
#include <linux/time64.h>
#include <linux/workqueue.h>
#include <linux/kobject.h>
#include <linux/rcupdate.h>

#include "bpb.h"
#include "dmsg.h"
#include "fatent.h"
#include "nls.h"
#include "ondisk.h"
#include "qfat_types.h"
#include "timestamp.h"
#include "upcase.h"

#define QFAT_VERSION "2.8.1"
#define QFAT_SUPER_MAGIC 0x4B17E6C2
/* First cluster of a FILE_ID_T's directory once its entry was removed. */
#define DELETED_DIR_MARKER 0xFFFF0321U

/* Mount option values. */
#define QFAT_ERRORS_CONT 1
#define QFAT_ERRORS_PANIC 2
#define QFAT_ERRORS_RO 3
#define FS_TYPE_AUTO 0
#define FS_TYPE_EXFAT 1
#define FS_TYPE_VFAT 2
#define QFAT_ALLOC_DELAY 0x01
#define QFAT_ALLOC_SMART 0x02

struct qfat_mount_options {
	uid_t fs_uid;
	gid_t fs_gid;
	u16 fs_fmask;
	u16 fs_dmask;
	u16 allow_utime;
	u16 codepage;
	char *iocharset;
	struct {
		u32 packing_ratio;
		u32 sect_per_au;
		u32 misaligned_sect; /* the volume's hidden sectors */
	} amap_opt;
	unsigned char utf8;
	unsigned char casesensitive;
	unsigned char adj_hidsect;
	unsigned char tz_utc; /* time-zone-set flag */
	unsigned char improved_allocation;
	unsigned char defrag;
	unsigned char symlink;
	unsigned char errors;
	unsigned char discard;
	unsigned char fs_type;
	s32 time_offset; /* minutes */
	u16 adj_req;
};

#define INODE_HASH_BITS 8
#define INODE_HASH_SIZE (1 << INODE_HASH_BITS)

struct qfat_sb_info {
	FS_INFO_T fsi;                    /* under s_vlock */
	struct qfat_mount_options options; /* immutable after mount */
	struct nls_table *nls_disk;        /* immutable after mount */
	struct nls_table *nls_io;          /* immutable after mount */
	struct mutex s_vlock;
	struct mutex s_lock;
	int s_dirt;                 /* set under s_vlock, cleared under s_lock */
	int write_super_queued;     /* under work_lock */
	spinlock_t work_lock;
	struct delayed_work write_super_work;
	struct super_block *host_sb; /* immutable; for the delayed work */
	struct ratelimit_state ratelimit;
	/* Set once by the error policy's read-only switch (never by a read-only
	 * mount): what was accepted before it is still written at unmount. */
	int ro_by_error;
	/* Set by a failed file-data write-back (bio completion); the unmount
	 * line reports it with the device errors. */
	int data_eio;
	spinlock_t inode_hash_lock;
	struct hlist_head inode_hashtable[INODE_HASH_SIZE]; /* under inode_hash_lock */
	struct kobject sb_kobj; /* /sys/fs/qfat/<dev>[maj:min]; memory is this record */
	struct rcu_head rcu;    /* frees the record after unmount */
};

static inline struct qfat_sb_info *QFAT_SB(struct super_block *sb)
{
	return (struct qfat_sb_info *)sb->s_fs_info;
}

static inline FS_INFO_T *QFAT_FSI(struct super_block *sb)
{
	return &QFAT_SB(sb)->fsi;
}

static inline bool IS_CLUS_EOF(u32 clu)
{
	return clu == CLUS_EOF;
}

static inline bool IS_CLUS_FREE(u32 clu)
{
	return clu == CLUS_FREE;
}

static inline bool IS_CLUS_BAD(u32 clu)
{
	return clu == CLUS_BAD;
}

/* First sector of a data cluster. */
static inline u64 CLUS_TO_SECT(FS_INFO_T *fsi, u32 clu)
{
	return fsi->data_sector + ((u64)(clu - CLUS_BASE) << fsi->sect_per_clus_shift);
}

static inline u32 SECT_TO_CLUS(FS_INFO_T *fsi, u64 sect)
{
	return (u32)((sect - fsi->data_sector) >> fsi->sect_per_clus_shift) + CLUS_BASE;
}

/* Write-back of what was accepted may run: a read-write volume, or one an
 * error switched read-only (new changes stop, accepted ones still go out). */
static inline bool qfat_may_write_back(struct super_block *sb)
{
	return !sb_rdonly(sb) || READ_ONCE(QFAT_SB(sb)->ro_by_error);
}

/* A file-data write of this volume failed (any context). */
static inline void qfat_note_data_eio(struct address_space *mapping)
{
	if (mapping && mapping->host)
		WRITE_ONCE(QFAT_SB(mapping->host->i_sb)->data_eio, 1);
}

/* ---- messages and error policy (misc.cpp) ---- */
__printf(4, 5) void __qfat_msg(struct super_block *sb, const char *level, int st, const char *fmt, ...);
__printf(3, 4) void __qfat_fs_error(struct super_block *sb, int report, const char *fmt, ...);
#define qfat_msg(sb, lv, fmt, ...) __qfat_msg(sb, lv, 0, fmt, ##__VA_ARGS__)
#define qfat_log_msg(sb, lv, fmt, ...) __qfat_msg(sb, lv, 1, fmt, ##__VA_ARGS__)
#define qfat_fs_error(sb, fmt, ...) __qfat_fs_error(sb, 1, fmt, ##__VA_ARGS__)
#define qfat_fs_error_ratelimit(sb, fmt, ...) \
	__qfat_fs_error(sb, __ratelimit(&QFAT_SB(sb)->ratelimit), fmt, ##__VA_ARGS__)
void qfat_log_version(void);
/* Prints the collected boot-sector lines with the volume's prefix. */
void qfat_print_msgs(struct super_block *sb, const struct qfat_msgs *m);

/* ---- names and time stamps on a volume (misc.cpp) ---- */
void qfat_nls_ctx_of(struct super_block *sb, struct qfat_nls_ctx *ctx);
s32 nls_cmp_sfn(struct super_block *sb, u8 *a, u8 *b);
s32 nls_cmp_uniname(struct super_block *sb, u16 *a, u16 *b);
u16 *nls_wstrchr(u16 *str, u16 wchar);
s32 nls_uni16s_to_sfn(struct super_block *sb, UNI_NAME_T *p_uniname, DOS_NAME_T *p_dosname, s32 *p_lossy);
s32 nls_sfn_to_uni16s(struct super_block *sb, DOS_NAME_T *p_dosname, UNI_NAME_T *p_uniname);
s32 nls_uni16s_to_vfsname(struct super_block *sb, UNI_NAME_T *uniname, u8 *p_cstring, s32 len);
s32 nls_vfsname_to_uni16s(struct super_block *sb, const u8 *p_cstring, const s32 len, UNI_NAME_T *uniname,
			  s32 *p_lossy);
void qfat_time_fat2unix(struct qfat_sb_info *sbi, struct timespec64 *ts, TIME_INFO_T *tp);
void qfat_time_unix2fat(struct qfat_sb_info *sbi, struct timespec64 *ts, TIME_INFO_T *tp);
TIMESTAMP_T *tm_now(struct super_block *sb, TIMESTAMP_T *tp);

/* ---- block-device layer (blkdev.cpp) ---- */
s32 bdev_open_dev(struct super_block *sb);
s32 bdev_close_dev(struct super_block *sb);
s32 bdev_check_bdi_valid(struct super_block *sb);
s32 bdev_readahead(struct super_block *sb, u64 secno, u64 num_secs);
s32 bdev_mread(struct super_block *sb, u64 secno, struct buffer_head **bh, u64 num_secs, s32 read);
s32 bdev_mwrite(struct super_block *sb, u64 secno, struct buffer_head *bh, u64 num_secs, s32 sync);
s32 bdev_sync_all(struct super_block *sb);
s32 read_sect(struct super_block *sb, u64 sec, struct buffer_head **bh, s32 read);
s32 write_sect(struct super_block *sb, u64 sec, struct buffer_head *bh, s32 sync);
s32 read_msect(struct super_block *sb, u64 sec, struct buffer_head **bh, s64 num_secs, s32 read);
s32 write_msect(struct super_block *sb, u64 sec, struct buffer_head *bh, s64 num_secs, s32 sync);
s32 write_msect_zero(struct super_block *sb, u64 sec, u64 num_secs);

/* ---- metadata caches (cache.cpp) ---- */
s32 meta_cache_init(struct super_block *sb);
s32 meta_cache_shutdown(struct super_block *sb);
u8 *fcache_getblk(struct super_block *sb, u64 sec);
s32 fcache_modify(struct super_block *sb, u64 sec);
s32 fcache_release_all(struct super_block *sb);
s32 fcache_flush(struct super_block *sb, u32 sync);
u8 *dcache_getblk(struct super_block *sb, u64 sec);
s32 dcache_modify(struct super_block *sb, u64 sec);
s32 dcache_lock(struct super_block *sb, u64 sec);
s32 dcache_unlock(struct super_block *sb, u64 sec);
s32 dcache_release(struct super_block *sb, u64 sec);
s32 dcache_release_all(struct super_block *sb);
s32 dcache_flush(struct super_block *sb, u32 sync);
s32 dcache_readahead(struct super_block *sb, u64 sec);

/* ---- FAT back end (core_fat.cpp) ---- */
extern const FORMAT_FUNC_T fat_fs_func;
s32 fat_alloc_cluster(struct super_block *sb, u32 num_alloc, CHAIN_T *p_chain, int dest);
s32 fat_free_cluster(struct super_block *sb, CHAIN_T *p_chain, int do_relse);
s32 fat_count_used_clusters(struct super_block *sb, u32 *ret_count);
s32 fat_init_dir_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u32 type, u32 start_clu, u64 size);
s32 fat_init_ext_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 num_entries, UNI_NAME_T *p_uniname,
		       DOS_NAME_T *p_dosname);
s32 fat_find_dir_entry(struct super_block *sb, FILE_ID_T *fid, CHAIN_T *p_dir, UNI_NAME_T *p_uniname,
		       s32 num_entries, DOS_NAME_T *p_dosname, u32 type);
s32 fat_delete_dir_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 offset, s32 num_entries);
void fat_get_uniname_from_ext_entry(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u16 *uniname);
s32 fat_count_ext_entries(struct super_block *sb, CHAIN_T *p_dir, s32 entry, DENTRY_T *p_entry);
s32 fat_calc_num_entries(UNI_NAME_T *p_uniname);
s32 fat_check_max_dentries(FILE_ID_T *fid);
s32 mount_fat16(struct super_block *sb, u8 *p_pbr);
s32 mount_fat32(struct super_block *sb, u8 *p_pbr);
s32 fat_generate_dos_name_new(struct super_block *sb, CHAIN_T *p_dir, DOS_NAME_T *p_dosname, s32 n_entries);
/* Writes FSINFO's free count and next-free hint (FAT32 with FSINFO only). */
s32 fat32_update_fsinfo(struct super_block *sb);

/* ---- smart allocator (amap_smart.cpp) ---- */
/* get_au_stat modes. */
#define QFAT_AU_STAT_TOTAL 0
#define QFAT_AU_STAT_CLEAN 1
#define QFAT_AU_STAT_FULL 2
/* fat_fs_func with the smart allocator's alloc_cluster and get_au_stat. */
extern const FORMAT_FUNC_T amap_fat_fs_func;
s32 amap_create(struct super_block *sb, u32 pack_ratio, u32 sect_per_au, u32 hidden_sect);
void amap_destroy(struct super_block *sb);
/* A cluster became free (the FAT back end frees); 0 or -EIO. */
s32 amap_release_cluster(struct super_block *sb, u32 clu);
s32 amap_free_cluster(struct super_block *sb, CHAIN_T *p_chain, int do_relse);
/* AU queries and ignore marks by cluster. */
s32 amap_check_working(struct super_block *sb, u32 clu);
s32 amap_get_freeclus(struct super_block *sb, u32 clu);
s32 amap_mark_ignore(struct super_block *sb, u32 clu);
s32 amap_unmark_ignore(struct super_block *sb, u32 clu);
s32 amap_unmark_ignore_all(struct super_block *sb);

/* ---- exFAT back end (core_exfat.cpp) ---- */
/*
 * An exFAT entry set read into memory: the file entry, its stream entry and
 * the name (and other secondary) entries, as one unit. sector/offset locate
 * the file entry; alloc_flag is the directory chain's flags, used to step to
 * the directory's next cluster when the set crosses one.
 */
typedef struct {
	u64 sector;
	u32 offset;
	s32 alloc_flag;
	u32 num_entries;
	DENTRY_T __buf[]; /* num_entries entries, the file entry first */
} ENTRY_SET_CACHE_T;

/* get_dentry_set_in_dir count: every entry of the set. */
#define ES_ALL_ENTRIES 0
#define ES_2_ENTRIES 2
#define EXFAT_MAX_DIR_BYTES (256U * 1024 * 1024)

extern const FORMAT_FUNC_T exfat_fs_func;
s32 mount_exfat(struct super_block *sb, u8 *p_pbr);
/* Sets only the stream entry's valid data length (the data length stays). */
void exfat_set_entry_validsize(DENTRY_T *p_entry, u64 size);
s32 load_alloc_bmp(struct super_block *sb);
void free_alloc_bmp(struct super_block *sb);
s32 sync_alloc_bmp(struct super_block *sb);
s32 load_upcase_table(struct super_block *sb);
void free_upcase_table(struct super_block *sb);
/* First free cluster at or after index clu_idx (cluster - 2), wrapping once;
 * a cluster number, or CLUS_EOF when none is free. */
u32 test_alloc_bitmap(struct super_block *sb, u32 clu_idx);
s32 set_alloc_bitmap(struct super_block *sb, u32 clu_idx);
s32 clr_alloc_bitmap(struct super_block *sb, u32 clu_idx);
s32 exfat_alloc_cluster(struct super_block *sb, u32 num_alloc, CHAIN_T *p_chain, int dest);
s32 exfat_free_cluster(struct super_block *sb, CHAIN_T *p_chain, int do_relse);
s32 exfat_count_used_clusters(struct super_block *sb, u32 *ret_count);
/* Reads the set whose file entry is entry of p_dir (count entries, or all
 * with ES_ALL_ENTRIES); NULL on any failure. Free with release_dentry_set. */
ENTRY_SET_CACHE_T *get_dentry_set_in_dir(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u32 count,
					 DENTRY_T **file_ep);
/* Writes the record's entries back with the set checksum; 0 or -EIO. */
s32 update_dir_chksum_with_entry_set(struct super_block *sb, ENTRY_SET_CACHE_T *es);
/* Recomputes the checksum of the set at entry on disk; 0 or -EIO. */
s32 update_dir_chksum(struct super_block *sb, CHAIN_T *p_dir, s32 entry);
void release_dentry_set(ENTRY_SET_CACHE_T *es);
/* The stream entry of fid's set takes fid's chain flags, first cluster and
 * size (valid size too), with the set checksum; 0 or -EIO. */
s32 exfat_update_stream(struct super_block *sb, FILE_ID_T *fid);

/* ---- directory-entry access of the core (core.cpp) ---- */
DENTRY_T *get_dentry_in_dir(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u64 *sector);

/* ---- mount and volume state (core.cpp) ---- */
/* "vfat:12", "vfat:16", "vfat:32", "exfat" or "unknown". */
const char *vol_type_name(u32 type);
s32 fscore_mount(struct super_block *sb);
s32 fscore_umount(struct super_block *sb);
s32 fscore_statfs(struct super_block *sb, VOL_INFO_T *info);
s32 fscore_sync_fs(struct super_block *sb, s32 do_sync);
s32 fscore_set_vol_flags(struct super_block *sb, u16 new_flag, s32 always_sync);
s32 __fs_set_vol_flags(struct super_block *sb, u16 new_flag, s32 always_sync);
u32 fscore_get_au_stat(struct super_block *sb, s32 mode);
s32 fscore_check_bdi_valid(struct super_block *sb);
void set_sb_dirty(struct super_block *sb);
u8 *read_pbr_with_logical_sector(struct super_block *sb, struct buffer_head **prev_bh);

/* ---- directory core (core_dir.cpp) ---- */
/* Drops trailing dots and converts; ENOENT for no name, ENAMETOOLONG
 * above 1530 bytes, EINVAL for an empty conversion. */
s32 qfat_prepare_name(struct super_block *sb, const u8 *name, UNI_NAME_T *uni, s32 *lossy);
s32 get_num_entries_and_dos_name(struct super_block *sb, CHAIN_T *p_dir, UNI_NAME_T *p_uniname, s32 *entries,
				 DOS_NAME_T *p_dosname, u32 lookup);
/* A start cluster read from an entry lies in the volume (and a contiguous
 * chain of size bytes ends inside it); else the error policy and -EIO. */
s32 qfat_check_start_cluster(struct super_block *sb, u32 clu, u8 flags, u64 size, u32 p_dir, s32 entry);
/* Finds path (NUL-terminated) in the directory inode; fills fid. */
s32 fscore_lookup(struct inode *inode, u8 *path, FILE_ID_T *fid);
/* The next entry at fid->rwoffset into info (an empty long name at the end). */
s32 fscore_readdir(struct inode *inode, ENTRY_INFO_T *info);
s32 fscore_read_inode(struct inode *inode, ENTRY_INFO_T *info);
s32 fscore_write_inode(struct inode *inode, ENTRY_INFO_T *info, s32 sync);
void get_uniname_from_dos_entry(struct super_block *sb, DENTRY_T *p_entry, UNI_NAME_T *p_uniname, u8 with_case);

/* ---- directory contents (core_slot.cpp) ---- */
/* 0 empty, -ENOTEMPTY, -EIO. */
s32 check_dir_empty(struct super_block *sb, CHAIN_T *p_dir);
/* Directory entries of p_dir, or -EIO; FAT dot entries in *dot_count. */
s32 __count_dos_name_entries(struct super_block *sb, CHAIN_T *p_dir, s32 *dot_count);
s32 search_empty_slot(struct super_block *sb, HINT_FEMP_T *hint_femp, CHAIN_T *p_dir, s32 num_entries);
/* A name search that reached a directory's never-used end: every entry from
 * cand on is free, so the create that usually follows a failed lookup starts
 * its search there, not at the directory's start. A lower run kept wins. */
static inline void note_free_tail(FILE_ID_T *fid, s32 cand, CHAIN_T cand_clu)
{
	if (cand < 0 || (fid->hint_femp.eidx != -1 && fid->hint_femp.eidx <= cand))
		return;
	fid->hint_femp.eidx = cand;
	fid->hint_femp.count = -2;
	fid->hint_femp.cur = cand_clu;
}
/* The entry index to use for num_entries entries, growing the directory by
 * zeroed clusters as needed; -ENOSPC or -EIO. */
s32 find_empty_entry(struct inode *inode, CHAIN_T *p_dir, s32 num_entries);

/* ---- namespace changes (core_namei.cpp) ---- */
s32 fscore_create(struct inode *inode, u8 *path, u8 mode, FILE_ID_T *fid);
s32 fscore_mkdir(struct inode *inode, u8 *path, FILE_ID_T *fid);
s32 fscore_unlink(struct inode *inode, FILE_ID_T *fid);
s32 fscore_rmdir(struct inode *inode, FILE_ID_T *fid);
s32 fscore_remove(struct inode *inode, FILE_ID_T *fid);
s32 remove_file(struct inode *inode, CHAIN_T *p_dir, s32 entry);
s32 fscore_rename(struct inode *old_parent_inode, FILE_ID_T *fid, struct inode *new_parent_inode,
		  struct dentry *new_dentry);
s32 fscore_read_link(struct inode *inode, FILE_ID_T *fid, void *buffer, u64 count, u64 *rcount);
s32 fscore_write_link(struct inode *inode, FILE_ID_T *fid, void *buffer, u64 count, u64 *wcount);

/* ---- mount options (options.cpp) ---- */
extern const char qfat_default_iocharset[];
extern const char qfat_iocharset_with_utf8[];
/* Defaults from the mounting task: ids, umask as both masks, cp437, utf8
 * table, errors=remount-ro. */
void qfat_default_options(struct qfat_mount_options *opts);
/* Parses a comma-separated option string into opts and applies the
 * after-parse rules; 0 or -EINVAL / -ENOMEM. The string is cut up. */
s32 qfat_parse_options(struct super_block *sb, char *options, int silent, struct qfat_mount_options *opts);
/* Frees a private iocharset copy. */
void qfat_free_options(struct qfat_mount_options *opts);

/* ---- super-block operations (super.cpp) ---- */
struct kstatfs;
int qfat_statfs(struct dentry *dentry, struct kstatfs *buf);
int qfat_sync_fs(struct super_block *sb, int wait);
int qfat_show_options(struct seq_file *m, struct dentry *root);

/* ---- in-memory inode (the inode layer) ---- */
struct qfat_inode_info {
	FILE_ID_T fid;
	char *target;          /* symbolic-link target, NUL-terminated, or NULL */
	loff_t i_size_ondisk;  /* covered by allocated clusters */
	loff_t i_size_aligned; /* covered by prepared blocks, reserved ones included */
	loff_t i_pos;          /* (parent's first cluster << 32) | entry; 0: not hashed */
	bool entry_lags;       /* clusters taken since the entry was last written */
	u32 lag_clusters;      /* the chain's length then; an entry showing as many settles it */
	struct hlist_node i_hash_fat;
	struct rw_semaphore truncate_lock;
	struct inode vfs_inode;
};

static inline struct qfat_inode_info *QFAT_I(struct inode *inode)
{
	return container_of(inode, struct qfat_inode_info, vfs_inode);
}

/* ---- cluster mapping and extent cache (extent.cpp) ---- */
#define EXTENT_CACHE_VALID 0
s32 extent_cache_init(void);
void extent_cache_shutdown(void);
void extent_cache_init_inode(struct inode *inode);
void extent_cache_inval_inode(struct inode *inode);
s32 extent_get_clus(struct inode *inode, u32 cluster, u32 *fclus, u32 *dclus, u32 *last_dclus, s32 allow_eof);
s32 walk_fat_chain(struct super_block *sb, CHAIN_T *p_dir, u32 byte_offset, u32 *clu);
s32 __count_num_clusters(struct super_block *sb, CHAIN_T *p_chain, u32 *ret_count);
/* Writes a contiguous run as a FAT chain ending in EOF. */
s32 chain_cont_cluster(struct super_block *sb, u32 chain, u32 len);
s32 fscore_map_clus(struct inode *inode, u32 clu_offset, u32 *clu, int dest);
/* The inode's entry now shows its clusters (written, or the inode is gone);
 * under the volume lock. */
void qfat_entry_settled(struct inode *inode);
s32 fscore_reserve_clus(struct inode *inode);
/* Shrinks a file's chain to the inode's current size. */
s32 fscore_truncate(struct inode *inode, u64 old_size, u64 new_size);
s32 __clear_cluster(struct inode *inode, u32 clu);

/* ---- sysfs tree, statistics and the read-only event (sysfs.cpp) ---- */
extern struct kset *qfat_kset;
/* kset "qfat" under /sys/fs with "version", "statistics/" and "uevent";
 * 0 or -errno. */
int qfat_sysfs_init(void);
void qfat_sysfs_exit(void);
/* Adds the volume's kobject "%s[%d:%d]" (type, eio, fratio, totalau,
 * cleanau, fullau) to the qfat kset; on failure the caller puts it. */
int qfat_sysfs_add_volume(struct super_block *sb);
/* Deletes it (waiting for running readers) and drops it. */
void qfat_sysfs_del_volume(struct super_block *sb);
/* Statistics updates: plain 32-bit words, a lost update is tolerated. */
void qfat_statistics_set_mnt(FS_INFO_T *fsi);
void qfat_statistics_set_vol_size(struct super_block *sb);
void qfat_statistics_set_mnt_ro(void);
void qfat_statistics_set_mkdir(u8 flags);
void qfat_statistics_set_create(u8 flags);
void qfat_statistics_set_rw(u8 flags, u32 clu_offset, s32 create);
void qfat_statistics_set_trunc(u8 flags, CHAIN_T *clu);
/* The change event on "uevent" after a forced read-only switch, while the
 * device is still there. */
void qfat_uevent_ro_remount(struct super_block *sb);
/* Share of partially used AUs among the AUs that are not full, in percent. */
u32 qfat_fragment_ratio(u32 total, u32 clean, u32 full);

/* ---- volume binding (qfat_super.cpp) ---- */
extern struct file_system_type qfat_fs_type;
int qfat_fill_super(struct super_block *sb, void *data, int silent);
void qfat_put_super(struct super_block *sb);
int qfat_remount(struct super_block *sb, int *flags, char *data);
/* Module start and exit: slabs, the sysfs tree, the file-system type. */
int init_qfat_fs(void);
void exit_qfat_fs(void);

/* ---- inodes (inode.cpp) ---- */
extern const struct inode_operations qfat_dir_inode_operations;
extern const struct inode_operations qfat_file_inode_operations;
extern const struct inode_operations qfat_symlink_inode_operations;
extern const struct file_operations qfat_dir_operations;
extern const struct file_operations qfat_file_operations;
extern const struct dentry_operations qfat_ci_dentry_ops;
extern const struct dentry_operations qfat_dentry_ops;
int qfat_inode_cache_init(void);
void qfat_inode_cache_destroy(void);
struct inode *qfat_alloc_inode(struct super_block *sb);
void qfat_free_inode(struct inode *inode);
int qfat_write_inode(struct inode *inode, struct writeback_control *wbc);
int __qfat_write_inode(struct inode *inode, int sync);
void qfat_evict_inode(struct inode *inode);
/* The inode of that entry (cached or new), referenced, or an ERR_PTR. */
struct inode *qfat_build_inode(struct super_block *sb, const FILE_ID_T *fid, loff_t i_pos);
void qfat_attach(struct inode *inode, loff_t i_pos);
void qfat_detach(struct inode *inode);
/* A referenced in-memory inode at i_pos, or NULL. */
struct inode *qfat_iget(struct super_block *sb, loff_t i_pos);
/* The mode bits of a new inode from the entry attributes and the masks. */
umode_t qfat_make_mode(struct qfat_sb_info *sbi, u32 attr, umode_t mode);
/* Can the mode hold the read-only state (not a directory, fmask leaves a
 * write bit open)? */
bool qfat_mode_can_hold_ro(struct inode *inode);
int qfat_setattr(struct dentry *dentry, struct iattr *attr);
int qfat_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
long qfat_generic_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
int qfat_file_fsync(struct file *filp, loff_t start, loff_t end, int datasync);
#define QFAT_IOCTL_GET_VOLUME_ID 0x80047212U
/* The private word of a dentry while a namespace change of it runs. */
#define QFAT_DSTATE_LOCKED ((void *)0xCAFE2016UL)

/* ---- file data (the page-I/O layer, page_io.cpp) ---- */
/* Installs the address-space operations of a regular file. */
void qfat_set_file_aops(struct inode *inode, bool delay);
/* An exFAT file read so far up to its valid data length becomes whole:
 * zeros written up to its size (inode lock held). */
int qfat_data_settle_valid(struct inode *inode);
/* Extends a file to size with zeroes (page cache), then syncs when asked. */
int qfat_data_expand(struct inode *inode, loff_t size);
/* Zeroes the tail of the page that holds the new end before a shrink. */
int qfat_data_zero_tail(struct inode *inode, loff_t size);
/* Drops the inode's cached pages (from offset 0). */
void qfat_data_drop_pages(struct inode *inode);
/* Writes and waits for the inode's dirty pages; the first error. */
int qfat_data_sync(struct inode *inode);
/* Frees the clusters past the inode's size (shrink after i_size changed). */
void qfat_truncate(struct inode *inode, loff_t old_size);
/* The platform's page-cache file operations a regular file uses. */
struct kiocb;
struct iov_iter;
struct vm_area_struct;
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);

/* The delayed super-block write of the volume (misc.cpp). */
void qfat_write_super_delayed(struct work_struct *work);
/* Prepares a zeroed record with the default options for a super block. */
void qfat_sb_info_init(struct qfat_sb_info *sbi, struct super_block *sb);

/* ---- page I/O (page_io.cpp, mpage.cpp) ---- */
extern const struct address_space_operations qfat_aops;
extern const struct address_space_operations qfat_da_aops;
/* The block mapping of a regular file for the page cache and direct I/O
 * (allocates a cluster when create is set); takes s_lock. */
int qfat_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create);
