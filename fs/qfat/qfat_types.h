/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The shared records of qfat: volume state, chain descriptor, names, time
 * stamps, the per-format operation table and the metadata caches. Nothing
 * here needs the VFS, so the pure units (names, time stamps, FAT entries,
 * boot-sector geometry, up-case table) and their tests use only this file.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>

struct super_block;
struct buffer_head;
struct inode;

/* Volume types (FS_INFO_T.vol_type). */
#define FAT12 0x01
#define FAT16 0x0E
#define FAT32 0x0C
#define EXFAT 0x07

/* Normalised FAT-entry values. */
#define CLUS_FREE 0x00000000U
#define CLUS_BAD 0xFFFFFFF7U
#define CLUS_EOF 0xFFFFFFFFU
#define CLUS_BASE 2U

/* Limits of the cluster count (data clusters) per format. */
#define FAT12_THRESHOLD 4085U        /* fewer data clusters: FAT12 */
#define FAT16_MAX_CLUSTERS 0xFFF4U   /* 65524 */
#define FAT32_MAX_CLUSTERS 0x0FFFFFF5U
#define EXFAT_MAX_CLUSTERS 0xFFFFFFF5U

/* Volume flag (vol_flags). */
#define VOL_CLEAN 0x0000
#define VOL_DIRTY 0x0002

/* Sticky device-error flags (eio_flags). */
#define QFAT_EIO_NONE 0x00
#define QFAT_EIO_READ 0x01
#define QFAT_EIO_WRITE 0x02
#define QFAT_EIO_BDI 0x04

/* Chain flags (CHAIN_T.flags). */
#define ALLOC_FAT_CHAIN 0x01
#define ALLOC_NO_FAT_CHAIN 0x03

/* Directory-entry type codes of get_entry_type/set_entry_type. */
#define TYPE_UNUSED 0x0000
#define TYPE_DELETED 0x0001
#define TYPE_INVALID 0x0002
#define TYPE_CRITICAL_PRI 0x0100
#define TYPE_BITMAP 0x0101
#define TYPE_UPCASE 0x0102
#define TYPE_VOLUME 0x0103
#define TYPE_DIR 0x0104
#define TYPE_FILE 0x011F
#define TYPE_SYMLINK 0x015F
#define TYPE_CRITICAL_SEC 0x0200
#define TYPE_STREAM 0x0201
#define TYPE_EXTEND 0x0202
#define TYPE_ACL 0x0203
#define TYPE_BENIGN_PRI 0x0400
#define TYPE_GUID 0x0401
#define TYPE_PADDING 0x0402
#define TYPE_ACLTAB 0x0403
#define TYPE_BENIGN_SEC 0x0800
#define TYPE_ALL 0x0FFF

/* Attribute bits. */
#define ATTR_READONLY 0x0001
#define ATTR_HIDDEN 0x0002
#define ATTR_SYSTEM 0x0004
#define ATTR_VOLUME 0x0008
#define ATTR_SUBDIR 0x0010
#define ATTR_ARCHIVE 0x0020
#define ATTR_SYMLINK 0x0040
#define ATTR_EXTEND 0x000F
#define ATTR_EXTEND_MASK 0x003F

/* Names. */
#define MAX_NAME_LENGTH 255      /* UTF-16 units of a name */
#define MAX_VFSNAME_BUF_SIZE 1530 /* 255 characters of up to 6 bytes */
#define DOS_NAME_LENGTH 11
#define MAX_EXT_DENTRIES 20      /* long-name entries of one FAT name */

/* Lossy flags of the name conversions. */
#define NLS_NAME_NO_LOSSY 0x00
#define NLS_NAME_LOSSY 0x01
#define NLS_NAME_OVERLEN 0x02

/* Time-stamp modes of get_entry_time/set_entry_time. */
#define TM_CREATE 0
#define TM_MODIFY 1
#define TM_ACCESS 2

typedef struct {
	u32 dir;   /* first cluster; 0: FAT12/16 fixed root; CLUS_EOF: none */
	u32 size;  /* clusters in the chain */
	u8 flags;  /* ALLOC_FAT_CHAIN or ALLOC_NO_FAT_CHAIN */
} CHAIN_T;

typedef struct {
	/* Room for one unit past the longest name so that over-long input is seen. */
	u16 name[MAX_NAME_LENGTH + 3];
	u16 name_hash;
	u8 name_len;
} UNI_NAME_T;

typedef struct {
	u8 name[DOS_NAME_LENGTH];
	u8 name_case;
} DOS_NAME_T;

typedef struct {
	u16 seconds;
	u16 minutes;
	u16 hours;
	u16 day;
	u16 month;
	u16 year; /* from 1980 */
	u8 tz;    /* exFAT UTC-offset byte; 0 on FAT */
} TIMESTAMP_T;

typedef struct {
	u16 Year; /* from 1980 */
	u16 Month;
	u16 Day;
	u16 Hour;
	u16 Minute;
	u16 Second;
	u16 MilliSecond;
	u8 Timezone; /* bit 7: low 7 bits are a signed offset in 15-minute steps */
} TIME_INFO_T;

typedef struct {
	u8 dummy[32];
} DENTRY_T;

/* Extent cache of one file (extent.cpp). */
struct extent_cache_info {
	spinlock_t cache_lru_lock;
	struct list_head cache_lru; /* most recently used first */
	s32 nr_caches;
	u32 cache_valid_id; /* never 0 */
};

/* The first run of free entries found by the last search of a directory. */
typedef struct {
	s32 eidx;  /* -1: none */
	s32 count; /* free entries in the run; -1 seen, -2 the never-used end reached */
	CHAIN_T cur;
} HINT_FEMP_T;

typedef struct {
	CHAIN_T dir;
	s32 entry;
	u32 type;
	u32 attr;
	u32 start_clu;
	u64 size;
	/* exFAT: the valid data length, when below size (valid_short set);
	 * the bytes past it read as zeros until a change writes them. */
	u64 valid_size;
	u8 flags;
	u8 valid_short;
	u8 reserved[2];
	u32 version;
	s64 rwoffset;
	struct extent_cache_info extent;
	struct {
		u32 clu;
		u32 off;
	} hint_bmap;
	struct {
		u32 clu;
		s32 eidx;
	} hint_lookup;
	HINT_FEMP_T hint_femp;
} FILE_ID_T;

/* The information record of one entry (read and write of an inode, readdir). */
typedef struct {
	u32 Attr;
	u64 Size;
	u32 NumSubdirs;
	TIME_INFO_T CreateTimestamp;
	TIME_INFO_T ModifyTimestamp;
	TIME_INFO_T AccessTimestamp;
	struct {
		char *lfn;
		char *sfn;
		u32 lfnbuf_len; /* bytes */
		u32 sfnbuf_len;
	} NameBuf;
} ENTRY_INFO_T;

typedef struct {
	u32 FatType;
	u32 ClusterSize;
	u32 NumClusters;
	u32 FreeClusters;
	u32 UsedClusters;
} VOL_INFO_T;

typedef struct __FORMAT_FUNC {
	int (*alloc_cluster)(struct super_block *sb, u32 num_alloc, CHAIN_T *chain, int dest);
	int (*free_cluster)(struct super_block *sb, CHAIN_T *chain, int do_relse);
	int (*count_used_clusters)(struct super_block *sb, u32 *ret_count);
	int (*init_dir_entry)(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u32 type, u32 start_clu,
			      u64 size);
	int (*init_ext_entry)(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 num_entries,
			      UNI_NAME_T *p_uniname, DOS_NAME_T *p_dosname);
	s32 (*find_dir_entry)(struct super_block *sb, FILE_ID_T *fid, CHAIN_T *p_dir, UNI_NAME_T *p_uniname,
			      s32 num_entries, DOS_NAME_T *p_dosname, u32 type);
	int (*delete_dir_entry)(struct super_block *sb, CHAIN_T *p_dir, s32 entry, s32 offset, s32 num_entries);
	void (*get_uniname_from_ext_entry)(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u16 *uniname);
	s32 (*count_ext_entries)(struct super_block *sb, CHAIN_T *p_dir, s32 entry, DENTRY_T *p_entry);
	s32 (*calc_num_entries)(UNI_NAME_T *p_uniname);
	s32 (*check_max_dentries)(FILE_ID_T *fid);
	u32 (*get_entry_type)(DENTRY_T *p_entry);
	void (*set_entry_type)(DENTRY_T *p_entry, u32 type);
	u32 (*get_entry_attr)(DENTRY_T *p_entry);
	void (*set_entry_attr)(DENTRY_T *p_entry, u32 attr);
	u8 (*get_entry_flag)(DENTRY_T *p_entry);
	void (*set_entry_flag)(DENTRY_T *p_entry, u8 flag);
	u32 (*get_entry_clu0)(DENTRY_T *p_entry);
	void (*set_entry_clu0)(DENTRY_T *p_entry, u32 clu0);
	u64 (*get_entry_size)(DENTRY_T *p_entry);
	u64 (*get_entry_validsize)(DENTRY_T *p_entry);
	void (*set_entry_size)(DENTRY_T *p_entry, u64 size);
	void (*get_entry_time)(DENTRY_T *p_entry, TIMESTAMP_T *tp, u8 mode);
	void (*set_entry_time)(DENTRY_T *p_entry, TIMESTAMP_T *tp, u8 mode);
	int (*get_au_stat)(struct super_block *sb, s32 mode);
} FORMAT_FUNC_T;

typedef struct __FATENT_OPS {
	int (*ent_get)(struct super_block *sb, u32 loc, u32 *content);
	int (*ent_set)(struct super_block *sb, u32 loc, u32 content);
} FATENT_OPS_T;

/* One cached metadata sector. */
typedef struct __cache_entry {
	struct __cache_entry *next; /* LRU or keep list */
	struct __cache_entry *prev;
	struct {
		struct __cache_entry *next;
		struct __cache_entry *prev;
	} hash;
	u64 sect; /* CACHE_NO_SECTOR when none */
	u32 flag; /* CACHE_LOCK | CACHE_DIRTY | CACHE_KEEP */
	struct buffer_head *bh;
} cache_ent_t;

#define CACHE_NO_SECTOR (~0ULL)
#define CACHE_LOCK 0x0001
#define CACHE_DIRTY 0x0002
#define CACHE_KEEP 0x0004

#define FAT_CACHE_SIZE 128
#define BUF_CACHE_SIZE 256
#define CACHE_HASH_SIZE 64

typedef struct {
	int dev_opened;
	u32 vol_type;
	u32 vol_serial;
	u64 total_sectors;
	u32 total_clusters;
	u32 cluster_bytes;
	u32 cluster_shift;
	u32 sect_per_clus;
	u32 sect_per_clus_shift;
	u64 fat1_sector;
	u64 fat2_sector;
	u64 root_sector;
	u64 data_sector;
	u32 fat_sectors;
	u32 num_fats; /* FAT copies written on every FAT write-back (1..n) */
	u32 fsinfo_sector; /* FAT32 FSINFO sector, 0 when none */
	u32 root_cluster;
	u32 root_entries;
	u32 entries_per_clus;
	u32 vol_flags;
	bool boot_flag_written; /* this mount wrote the on-disk volume flag */
	/* Inodes that took clusters their entry does not show yet; the volume
	 * is not marked clean while there are any (under the volume lock). */
	u32 lagging_entries;
	struct buffer_head *boot_bh;

	u32 bitmap_cluster;
	u32 bitmap_sectors;
	struct buffer_head **bitmap_bhs;

	u16 **upcase_table; /* 256 column pointers */

	u32 clu_srch_ptr;
	u32 used_clusters; /* ~0: not counted yet */
	u32 eio_flags;

	const FORMAT_FUNC_T *fs_func;
	const FATENT_OPS_T *fatent_ops;

	s32 reserved_clus;
	void *amap;

	struct {
		cache_ent_t pool[FAT_CACHE_SIZE];
		cache_ent_t lru_list;
		cache_ent_t hash_list[CACHE_HASH_SIZE];
		/* An entry may be dirty: false once a flush has written them
		 * all, so a flush of a clean cache walks nothing. */
		bool dirty;
	} fcache;

	struct {
		cache_ent_t pool[BUF_CACHE_SIZE];
		cache_ent_t lru_list;
		cache_ent_t keep_list;
		cache_ent_t hash_list[CACHE_HASH_SIZE];
		bool dirty; /* as fcache.dirty */
	} dcache;
} FS_INFO_T;

/* Up-case table layout. */
#define UTBL_COL_COUNT 256
#define UTBL_ROW_COUNT 256
