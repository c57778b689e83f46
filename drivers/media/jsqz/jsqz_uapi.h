/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The user interface of /dev/jsqz: one task record per ioctl, copied in,
 * processed and copied back whole. The layouts are ABI: every offset is
 * checked at build time, for 64-bit callers and for the 32-bit entry.
 */
#include <linux/types.h>
#include <linux/ioctl.h>
#include <linux/compat.h>
#include <linux/kernel.h>

/* Defines the two records a caller hands to the driver and their ioctl numbers, once in the native
   64-bit layout and once as a 32-bit process lays them out. Both records describe memory through
   the same small buffer descriptor, whose type value selects the meaning of its union. Pointer and
   size_t members make the two layouts drift apart, so a compat record has to be converted field by
   field, not copied. The record size is part of each ioctl number, so the two layouts also arrive
   under different commands. Build-time checks tie sizes, offsets and numbers together. */
enum jsqz_buffer_type {
	JSQZ_BUFFER_DMABUF = 1,
	JSQZ_BUFFER_USERPTR = 2,
};

/* type decides which union member holds the value; both start at offset 0, so reading the wrong
   one yields a number and no error. The 64-bit size is 8 for the union, 8 for len, 1 for type and
   7 reserved, 24 in all. */
struct jsqz_buffer {
	union {
		int fd;               /* JSQZ_BUFFER_DMABUF */
		unsigned long userptr; /* JSQZ_BUFFER_USERPTR */
	};
	size_t len;
	u8 type;
	u8 reserved[7];
};

/* SQZ: the two quantization tables of a YUV image. */
struct jsqz_task {
	u32 width;
	u32 height;
	u32 stride;     /* bytes per luma line; 0: width */
	u32 format;     /* 0: 4:2:0, else 4:2:2 (chroma interleaved) */
	struct jsqz_buffer buf[2];
	u32 param0;
	u32 param1;
	u8 buf_q[64];   /* luma table (out) */
	u8 buf_q_c[64]; /* chroma table (out) */
	u8 reserved[128];
	u32 num_of_buf; /* 1: both planes in buf[0]; 2: chroma in buf[1] */
	/* Brings the record to 336 bytes, a multiple of the 8-byte alignment the buffers impose;
	   without it the compiler would add the same 4 bytes as unnamed padding. */
	u32 reserved1;
};

/* MSQZ: one result per 16x16 macroblock of a luma image, and a result word. */
struct jsqz_msqz_task {
	u32 width;
	u32 height;
	u32 stride;     /* 0: unset */
	u32 param0;
	u32 param1;
	u32 reserved0;
	u16 pair0_hi;
	u16 pair0_lo;
	u16 pair1_hi;
	u16 pair1_lo;
	struct jsqz_buffer src;
	struct jsqz_buffer dst;
	u32 result;     /* out */
	u32 reserved1;
};

/* _IOWR packs direction, record size, letter and number: 336 bytes is 0x150, which gives
   0xC1504D00. Growing a record therefore changes its command, and existing callers would no longer
   match. */
#define JSQZ_IOC_PROCESS _IOWR('M', 0, struct jsqz_task)
#define JSQZ_IOC_PROCESS_MSQZ _IOWR('M', 1, struct jsqz_msqz_task)

/* The same records as a 32-bit caller lays them out. */
struct compat_jsqz_buffer {
	union {
		compat_int_t fd;
		/* Unsigned, so widening it to the native userptr adds zero bits, while fd is signed and
		   keeps its sign. */
		compat_ulong_t userptr;
	};
	compat_size_t len;
	u8 type;
	u8 reserved[3];
};

/* Agrees with the native record up to offset 16: the buf entries take 12 bytes here instead of 24,
   so param0 is at 40, not 64. With no member wider than 4 bytes, 304 + 4 = 308 needs no filler at
   the end. */
struct compat_jsqz_task {
	u32 width;
	u32 height;
	u32 stride;
	u32 format;
	struct compat_jsqz_buffer buf[2];
	u32 param0;
	u32 param1;
	u8 buf_q[64];
	u8 buf_q_c[64];
	u8 reserved[128];
	u32 num_of_buf;
};

/* The first 32 bytes match the native record; after them src and dst shrink to 12 bytes each,
   which puts dst at 44 and result at 56. */
struct compat_jsqz_msqz_task {
	u32 width;
	u32 height;
	u32 stride;
	u32 param0;
	u32 param1;
	u32 reserved0;
	u16 pair0_hi;
	u16 pair0_lo;
	u16 pair1_hi;
	u16 pair1_lo;
	struct compat_jsqz_buffer src;
	struct compat_jsqz_buffer dst;
	u32 result;
};

#define COMPAT_JSQZ_IOC_PROCESS _IOWR('M', 0, struct compat_jsqz_task)
#define COMPAT_JSQZ_IOC_PROCESS_MSQZ _IOWR('M', 1, struct compat_jsqz_msqz_task)

static_assert(sizeof(struct jsqz_buffer) == 24);
static_assert(offsetof(struct jsqz_buffer, fd) == 0 && offsetof(struct jsqz_buffer, userptr) == 0);
static_assert(offsetof(struct jsqz_buffer, len) == 8 && offsetof(struct jsqz_buffer, type) == 16);

static_assert(sizeof(struct jsqz_task) == 336);
static_assert(offsetof(struct jsqz_task, width) == 0 && offsetof(struct jsqz_task, height) == 4);
static_assert(offsetof(struct jsqz_task, stride) == 8 && offsetof(struct jsqz_task, format) == 12);
static_assert(offsetof(struct jsqz_task, buf) == 16 && offsetof(struct jsqz_task, buf[1]) == 40);
static_assert(offsetof(struct jsqz_task, param0) == 64 && offsetof(struct jsqz_task, param1) == 68);
static_assert(offsetof(struct jsqz_task, buf_q) == 72 && offsetof(struct jsqz_task, buf_q_c) == 136);
static_assert(offsetof(struct jsqz_task, reserved) == 200 && offsetof(struct jsqz_task, num_of_buf) == 328);
static_assert(offsetof(struct jsqz_task, reserved1) == 332);

static_assert(sizeof(struct jsqz_msqz_task) == 88);
static_assert(offsetof(struct jsqz_msqz_task, stride) == 8 && offsetof(struct jsqz_msqz_task, param0) == 12);
static_assert(offsetof(struct jsqz_msqz_task, param1) == 16 && offsetof(struct jsqz_msqz_task, reserved0) == 20);
static_assert(offsetof(struct jsqz_msqz_task, pair0_hi) == 24 && offsetof(struct jsqz_msqz_task, pair0_lo) == 26);
static_assert(offsetof(struct jsqz_msqz_task, pair1_hi) == 28 && offsetof(struct jsqz_msqz_task, pair1_lo) == 30);
static_assert(offsetof(struct jsqz_msqz_task, src) == 32 && offsetof(struct jsqz_msqz_task, dst) == 56);
static_assert(offsetof(struct jsqz_msqz_task, result) == 80 && offsetof(struct jsqz_msqz_task, reserved1) == 84);

static_assert(sizeof(struct compat_jsqz_buffer) == 12);
static_assert(offsetof(struct compat_jsqz_buffer, len) == 4 && offsetof(struct compat_jsqz_buffer, type) == 8);

static_assert(sizeof(struct compat_jsqz_task) == 308);
static_assert(offsetof(struct compat_jsqz_task, format) == 12 && offsetof(struct compat_jsqz_task, buf) == 16);
static_assert(offsetof(struct compat_jsqz_task, buf[1]) == 28 && offsetof(struct compat_jsqz_task, param0) == 40);
static_assert(offsetof(struct compat_jsqz_task, param1) == 44 && offsetof(struct compat_jsqz_task, buf_q) == 48);
static_assert(offsetof(struct compat_jsqz_task, buf_q_c) == 112 && offsetof(struct compat_jsqz_task, reserved) == 176);
static_assert(offsetof(struct compat_jsqz_task, num_of_buf) == 304);

static_assert(sizeof(struct compat_jsqz_msqz_task) == 60);
static_assert(offsetof(struct compat_jsqz_msqz_task, param1) == 16 && offsetof(struct compat_jsqz_msqz_task, reserved0) == 20);
static_assert(offsetof(struct compat_jsqz_msqz_task, pair0_hi) == 24 && offsetof(struct compat_jsqz_msqz_task, pair1_hi) == 28);
static_assert(offsetof(struct compat_jsqz_msqz_task, src) == 32 && offsetof(struct compat_jsqz_msqz_task, dst) == 44);
static_assert(offsetof(struct compat_jsqz_msqz_task, result) == 56);

/* The size sits in bits 16 to 29 of a command: 88 is 0x58, 308 is 0x134 and 60 is 0x3C. */
static_assert(JSQZ_IOC_PROCESS == 0xC1504D00u && JSQZ_IOC_PROCESS_MSQZ == 0xC0584D01u);
static_assert(COMPAT_JSQZ_IOC_PROCESS == 0xC1344D00u && COMPAT_JSQZ_IOC_PROCESS_MSQZ == 0xC03C4D01u);
