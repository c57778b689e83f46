/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Byte-exact on-disk records of FAT12/16/32 and exFAT volumes. Multi-byte
 * fields are little-endian byte arrays so that records can be read from any
 * offset of a sector buffer; use the le accessors below.
 */
#include <linux/types.h>

static inline u16 qfat_le16(const u8 *p)
{
	return (u16)(p[0] | (p[1] << 8));
}

static inline u32 qfat_le32(const u8 *p)
{
	return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static inline u64 qfat_le64(const u8 *p)
{
	return (u64)qfat_le32(p) | ((u64)qfat_le32(p + 4) << 32);
}

static inline void qfat_put_le16(u8 *p, u16 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
}

static inline void qfat_put_le32(u8 *p, u32 v)
{
	qfat_put_le16(p, (u16)v);
	qfat_put_le16(p + 2, (u16)(v >> 16));
}

static inline void qfat_put_le64(u8 *p, u64 v)
{
	qfat_put_le32(p, (u32)v);
	qfat_put_le32(p + 4, (u32)(v >> 32));
}

/* Boot sector offsets shared by all formats. */
#define BPB_SIGNATURE_OFF 510
#define BOOT_SIGNATURE 0xAA55

/* FAT12/16/32 BIOS parameter block (common part). */
#define BPB_BYTES_PER_SEC 11 /* u16 */
#define BPB_SEC_PER_CLUS 13  /* u8 */
#define BPB_RSVD_SECS 14     /* u16 */
#define BPB_NUM_FATS 16      /* u8 */
#define BPB_ROOT_ENTS 17     /* u16 */
#define BPB_TOT_SEC16 19     /* u16 */
#define BPB_MEDIA 21         /* u8 */
#define BPB_FAT_SZ16 22      /* u16 */
#define BPB_HID_SECS 28      /* u32 */
#define BPB_TOT_SEC32 32     /* u32 */
/* FAT12/16 extension. */
#define BPB16_STATE 37  /* u8, bit 0 dirty */
#define BPB16_VOL_ID 39 /* u32 */
/* FAT32 extension. */
#define BPB32_FAT_SZ32 36   /* u32 */
#define BPB32_EXT_FLAGS 40  /* u16 */
#define BPB32_ROOT_CLUS 44  /* u32 */
#define BPB32_FSINFO 48     /* u16 */
#define BPB32_STATE 65      /* u8, bit 0 dirty */
#define BPB32_VOL_ID 67     /* u32 */

/* FAT32 FSINFO sector. */
#define FSINFO_SIG1_OFF 0
#define FSINFO_SIG2_OFF 484
#define FSINFO_FREE_OFF 488
#define FSINFO_NEXT_OFF 492
#define FSINFO_SIG3_OFF 508
#define FSINFO_SIG1 0x41615252
#define FSINFO_SIG2 0x61417272
#define FSINFO_SIG3 0xAA550000

/* exFAT boot sector. */
#define EXBPB_MUST_BE_ZERO 11     /* 53 bytes */
#define EXBPB_MUST_BE_ZERO_LEN 53
#define EXBPB_VOL_LENGTH 72       /* u64 */
#define EXBPB_FAT_OFFSET 80       /* u32 */
#define EXBPB_FAT_LENGTH 84       /* u32 */
#define EXBPB_HEAP_OFFSET 88      /* u32 */
#define EXBPB_CLU_COUNT 92        /* u32 */
#define EXBPB_ROOT_CLU 96         /* u32 */
#define EXBPB_VOL_SERIAL 100      /* u32 */
#define EXBPB_VOL_FLAGS 106       /* u16 */
#define EXBPB_SECT_SHIFT 108      /* u8 */
#define EXBPB_CLU_SHIFT 109       /* u8 */
#define EXBPB_NUM_FATS 110        /* u8 */
#define EXFAT_VOL_DIRTY 0x0002

#define DENTRY_SIZE 32
#define DENTRY_SIZE_BITS 5

/* FAT short directory entry. */
struct fat_dentry {
	u8 name[11];
	u8 attr;
	u8 lcase;
	u8 create_time_ms;
	u8 create_time[2];
	u8 create_date[2];
	u8 access_date[2];
	u8 start_clu_hi[2];
	u8 modify_time[2];
	u8 modify_date[2];
	u8 start_clu_lo[2];
	u8 size[4];
};
static_assert(sizeof(struct fat_dentry) == 32);
static_assert(offsetof(struct fat_dentry, attr) == 11);
static_assert(offsetof(struct fat_dentry, lcase) == 12);
static_assert(offsetof(struct fat_dentry, create_time) == 14);
static_assert(offsetof(struct fat_dentry, create_date) == 16);
static_assert(offsetof(struct fat_dentry, access_date) == 18);
static_assert(offsetof(struct fat_dentry, start_clu_hi) == 20);
static_assert(offsetof(struct fat_dentry, modify_time) == 22);
static_assert(offsetof(struct fat_dentry, modify_date) == 24);
static_assert(offsetof(struct fat_dentry, start_clu_lo) == 26);
static_assert(offsetof(struct fat_dentry, size) == 28);

/* FAT long-name entry: 13 UTF-16 units in runs of 5, 6 and 2. */
struct fat_ext_dentry {
	u8 order;
	u8 unicode_0_4[10];
	u8 attr;
	u8 sysid;
	u8 checksum;
	u8 unicode_5_10[12];
	u8 start_clu[2];
	u8 unicode_11_12[4];
};
static_assert(sizeof(struct fat_ext_dentry) == 32);
static_assert(offsetof(struct fat_ext_dentry, attr) == 11);
static_assert(offsetof(struct fat_ext_dentry, checksum) == 13);
static_assert(offsetof(struct fat_ext_dentry, unicode_5_10) == 14);
static_assert(offsetof(struct fat_ext_dentry, start_clu) == 26);
static_assert(offsetof(struct fat_ext_dentry, unicode_11_12) == 28);

/* exFAT file entry (0x85). */
struct exfat_file_dentry {
	u8 type;
	u8 num_ext;
	u8 checksum[2];
	u8 attr[2];
	u8 reserved1[2];
	u8 create_time[2];
	u8 create_date[2];
	u8 modify_time[2];
	u8 modify_date[2];
	u8 access_time[2];
	u8 access_date[2];
	u8 create_time_ms;
	u8 modify_time_ms;
	u8 create_tz;
	u8 modify_tz;
	u8 access_tz;
	u8 reserved2[7];
};
static_assert(sizeof(struct exfat_file_dentry) == 32);
static_assert(offsetof(struct exfat_file_dentry, create_time) == 8);
static_assert(offsetof(struct exfat_file_dentry, access_date) == 18);
static_assert(offsetof(struct exfat_file_dentry, create_time_ms) == 20);
static_assert(offsetof(struct exfat_file_dentry, access_tz) == 24);

/* exFAT stream extension (0xC0). */
struct exfat_strm_dentry {
	u8 type;
	u8 flags;
	u8 reserved1;
	u8 name_len;
	u8 name_hash[2];
	u8 reserved2[2];
	u8 valid_size[8];
	u8 reserved3[4];
	u8 start_clu[4];
	u8 size[8];
};
static_assert(sizeof(struct exfat_strm_dentry) == 32);
static_assert(offsetof(struct exfat_strm_dentry, valid_size) == 8);
static_assert(offsetof(struct exfat_strm_dentry, start_clu) == 20);
static_assert(offsetof(struct exfat_strm_dentry, size) == 24);

/* exFAT name entry (0xC1): 15 UTF-16 units. */
struct exfat_name_dentry {
	u8 type;
	u8 flags;
	u8 unicode_0_14[30];
};
static_assert(sizeof(struct exfat_name_dentry) == 32);

/* exFAT allocation bitmap (0x81) and up-case table (0x82) entries. */
struct exfat_bmap_dentry {
	u8 type;
	u8 flags;
	u8 reserved[18];
	u8 start_clu[4];
	u8 size[8];
};
static_assert(sizeof(struct exfat_bmap_dentry) == 32);
static_assert(offsetof(struct exfat_bmap_dentry, start_clu) == 20);

struct exfat_case_dentry {
	u8 type;
	u8 reserved1[3];
	u8 checksum[4];
	u8 reserved2[12];
	u8 start_clu[4];
	u8 size[8];
};
static_assert(sizeof(struct exfat_case_dentry) == 32);
static_assert(offsetof(struct exfat_case_dentry, checksum) == 4);
static_assert(offsetof(struct exfat_case_dentry, start_clu) == 20);
static_assert(offsetof(struct exfat_case_dentry, size) == 24);
