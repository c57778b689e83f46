/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The /dev/ion user ABI: little-endian records of fixed size, checked
 * member by member below.
 */
#include <linux/types.h>
#include <cstddef>

/* Fixes the numbers and record layouts that user space and the driver exchange through ioctl
   calls. Each command code has the byte size of its argument built in, so a record and its code
   must change together. The assertions compare the two, and a mismatch stops the build. */
enum ion_heap_type {
	ION_HEAP_TYPE_SYSTEM = 0,
	ION_HEAP_TYPE_DMA = 2,
	ION_HEAP_TYPE_CUSTOM = 16,
	ION_HEAP_TYPE_MAX = 31,
};

/* Heap ids serve as bit numbers in the 32-bit heap_id_mask, hence the limit. */
#define ION_NUM_MAX_HEAPS 32

/* The buffer is mapped cacheable. */
#define ION_FLAG_CACHED 1
/* A protected buffer. */
#define ION_QUARNA_FLAG_PROTECTED (1 << 16)

/* One 8-byte and four 4-byte members make 24 bytes with no padding. */
struct ion_allocation_data {
	__u64 len;
	__u32 heap_id_mask;
	__u32 flags;
	__u32 fd;
	__u32 unused;
};

#define MAX_HEAP_NAME 32

/* The 32-byte name and five 4-byte members make 52 bytes; nothing here needs 8-byte alignment, so
   no tail padding is added. */
struct ion_heap_data {
	char name[MAX_HEAP_NAME];
	__u32 type;
	__u32 heap_id;
	__u32 reserved0;
	__u32 reserved1;
	__u32 reserved2;
};

struct ion_heap_query {
	__u32 cnt;
	__u32 reserved0;
	/* The two 4-byte members before it place this at offset 8, its natural alignment, so the
	   compiler inserts no gap. */
	__u64 heaps;
	__u32 reserved1;
	__u32 reserved2;
};

static_assert(sizeof(struct ion_allocation_data) == 24);
static_assert(offsetof(struct ion_allocation_data, len) == 0);
static_assert(offsetof(struct ion_allocation_data, heap_id_mask) == 8);
static_assert(offsetof(struct ion_allocation_data, flags) == 12);
static_assert(offsetof(struct ion_allocation_data, fd) == 16);
static_assert(offsetof(struct ion_allocation_data, unused) == 20);
static_assert(sizeof(struct ion_heap_data) == 52);
static_assert(offsetof(struct ion_heap_data, type) == 32);
static_assert(offsetof(struct ion_heap_data, heap_id) == 36);
static_assert(offsetof(struct ion_heap_data, reserved0) == 40);
static_assert(offsetof(struct ion_heap_data, reserved1) == 44);
static_assert(offsetof(struct ion_heap_data, reserved2) == 48);
static_assert(sizeof(struct ion_heap_query) == 24);
static_assert(offsetof(struct ion_heap_query, cnt) == 0);
static_assert(offsetof(struct ion_heap_query, reserved0) == 4);
static_assert(offsetof(struct ion_heap_query, heaps) == 8);
static_assert(offsetof(struct ion_heap_query, reserved1) == 16);
static_assert(offsetof(struct ion_heap_query, reserved2) == 20);

/* _IOWR('I', 0, struct ion_allocation_data) and friends, spelled out so the values are checked too. */
#define ION_IOC_MAGIC 'I'
/* Reads as direction 3 (read and write), size 0x18 = 24, type 0x49 = 'I' and number 0. */
#define ION_IOC_ALLOC 0xc0184900u
#define ION_IOC_FREE_OLD 0xc0044901u
#define ION_IOC_HEAP_QUERY 0xc0184908u
#define ION_IOC_ABI_VERSION 0x80044909u

#define ION_IOC_DIR(nr) ((nr) >> 30)
/* The size has 14 bits below the two direction bits: 0xc0184908 >> 16 is 0xc018, and the mask
   leaves 0x18 = 24. */
#define ION_IOC_SIZE(nr) (((nr) >> 16) & 0x3fff)
#define ION_IOC_WRITE_DIR 1u
#define ION_IOC_READ_DIR 2u

static_assert(ION_IOC_SIZE(ION_IOC_ALLOC) == sizeof(struct ion_allocation_data));
static_assert(ION_IOC_SIZE(ION_IOC_HEAP_QUERY) == sizeof(struct ion_heap_query));
static_assert(ION_IOC_SIZE(ION_IOC_ABI_VERSION) == sizeof(__u32));
/* The low 16 bits hold type and number: 'I' is 0x49, so number 0 gives 0x4900. */
static_assert((ION_IOC_ALLOC & 0xffff) == (ION_IOC_MAGIC << 8 | 0));
static_assert((ION_IOC_HEAP_QUERY & 0xffff) == (ION_IOC_MAGIC << 8 | 8));
static_assert((ION_IOC_ABI_VERSION & 0xffff) == (ION_IOC_MAGIC << 8 | 9));
static_assert(ION_IOC_DIR(ION_IOC_ABI_VERSION) == ION_IOC_READ_DIR);
