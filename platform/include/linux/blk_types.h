/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Block I/O types: the bio, its page vector and iterator, status codes and
 * the request operation and flag bits in the 5.4 layout (operation in the
 * low 8 bits of bi_opf, flags above).
 */
#include <linux/types.h>
#include <linux/atomic.h>

struct page;
struct bio;
struct gendisk;
struct block_device;

typedef u8 blk_status_t;
typedef unsigned int blk_qc_t;
#define BLK_QC_T_NONE (-1U)

#define BLK_STS_OK ((blk_status_t)0)
#define BLK_STS_NOTSUPP ((blk_status_t)1)
#define BLK_STS_TIMEOUT ((blk_status_t)2)
#define BLK_STS_NOSPC ((blk_status_t)3)
#define BLK_STS_TRANSPORT ((blk_status_t)4)
#define BLK_STS_TARGET ((blk_status_t)5)
#define BLK_STS_NEXUS ((blk_status_t)6)
#define BLK_STS_MEDIUM ((blk_status_t)7)
#define BLK_STS_PROTECTION ((blk_status_t)8)
#define BLK_STS_RESOURCE ((blk_status_t)9)
#define BLK_STS_IOERR ((blk_status_t)10)
#define BLK_STS_AGAIN ((blk_status_t)12)

/* -errno of a status (-EIO for unknown ones) and back (BLK_STS_IOERR). */
int blk_status_to_errno(blk_status_t status);
blk_status_t errno_to_blk_status(int errno_val);

typedef void(bio_end_io_t)(struct bio *);

struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};

struct bvec_iter {
	sector_t bi_sector;        /* device address in 512-byte sectors */
	unsigned int bi_size;      /* residual I/O count in bytes */
	unsigned int bi_idx;       /* current index into bi_io_vec */
	unsigned int bi_bvec_done; /* bytes done in the current vector */
};

/* bi_flags bits */
#define BIO_CHAIN 7 /* __bi_remaining counts chained children */

struct bio {
	struct bio *bi_next;
	struct gendisk *bi_disk;
	u8 bi_partno;
	unsigned int bi_opf; /* REQ_OP_* | REQ_* */
	unsigned short bi_flags;
	unsigned short bi_ioprio;
	blk_status_t bi_status;
	atomic_t __bi_remaining;
	struct bvec_iter bi_iter;
	bio_end_io_t *bi_end_io;
	void *bi_private;
	unsigned short bi_vcnt;
	unsigned short bi_max_vecs;
	atomic_t __bi_cnt;
	struct bio_vec *bi_io_vec;
	struct bio_vec bi_inline_vecs[];
};

#define REQ_OP_BITS 8
#define REQ_OP_MASK ((1U << REQ_OP_BITS) - 1)

enum req_opf {
	REQ_OP_READ = 0,
	REQ_OP_WRITE = 1,
	REQ_OP_FLUSH = 2,
	REQ_OP_DISCARD = 3,
	REQ_OP_SECURE_ERASE = 5,
	REQ_OP_WRITE_ZEROES = 9,
};

enum req_flag_bits {
	__REQ_FAILFAST_DEV = REQ_OP_BITS,
	__REQ_FAILFAST_TRANSPORT,
	__REQ_FAILFAST_DRIVER,
	__REQ_SYNC,
	__REQ_META,
	__REQ_PRIO,
	__REQ_NOMERGE,
	__REQ_IDLE,
	__REQ_INTEGRITY,
	__REQ_FUA,
	__REQ_PREFLUSH,
	__REQ_RAHEAD,
	__REQ_BACKGROUND,
	__REQ_NOWAIT,
	__REQ_NOWAIT_INLINE,
	__REQ_CGROUP_PUNT,
	__REQ_NOUNMAP,
	__REQ_HIPRI,
	__REQ_DRV,
	__REQ_SWAP,
};

#define REQ_SYNC (1U << __REQ_SYNC)
#define REQ_META (1U << __REQ_META)
#define REQ_PRIO (1U << __REQ_PRIO)
#define REQ_NOMERGE (1U << __REQ_NOMERGE)
#define REQ_IDLE (1U << __REQ_IDLE)
#define REQ_FUA (1U << __REQ_FUA)
#define REQ_PREFLUSH (1U << __REQ_PREFLUSH)
#define REQ_RAHEAD (1U << __REQ_RAHEAD)
#define REQ_BACKGROUND (1U << __REQ_BACKGROUND)
#define REQ_NOWAIT (1U << __REQ_NOWAIT)
#define REQ_NOUNMAP (1U << __REQ_NOUNMAP)
#define REQ_SWAP (1U << __REQ_SWAP)

static inline bool op_is_write(unsigned int op)
{
	return op & 1;
}

static inline bool op_is_sync(unsigned int op)
{
	return (op & REQ_OP_MASK) == REQ_OP_READ || (op & (REQ_SYNC | REQ_FUA | REQ_PREFLUSH));
}

static inline bool op_is_discard(unsigned int op)
{
	return (op & REQ_OP_MASK) == REQ_OP_DISCARD;
}

static inline bool op_is_flush(unsigned int op)
{
	return op & (REQ_FUA | REQ_PREFLUSH);
}

#define bio_op(bio) ((enum req_opf)((bio)->bi_opf & REQ_OP_MASK))
