/*
 * A user-space client of /dev/ion written in plain C against the host's own
 * <asm-generic/ioctl.h> only: its records and command numbers are its own,
 * so a layout or numbering drift on the kernel side shows up here.
 */
#include <asm-generic/ioctl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The 64-bit length comes first and four 32-bit fields follow, so there is no padding: 8 + 16 = 24
   bytes. */
struct ion_allocation_data {
	uint64_t len;
	uint32_t heap_id_mask;
	uint32_t flags;
	uint32_t fd;
	uint32_t unused;
};

/* With no 64-bit member the record aligns to 4 bytes and stays at 32 + 5 * 4 = 52, which is also
   the stride of the array the kernel fills. */
struct ion_heap_data {
	char name[32];
	uint32_t type;
	uint32_t heap_id;
	uint32_t reserved0;
	uint32_t reserved1;
	uint32_t reserved2;
};

struct ion_heap_query {
	uint32_t cnt;
	uint32_t reserved0;
	/* A user pointer carried as 64 bits, so the layout does not depend on the pointer size. */
	uint64_t heaps;
	uint32_t reserved1;
	uint32_t reserved2;
};

#define ION_IOC_MAGIC 'I'
#define ION_IOC_ALLOC _IOWR(ION_IOC_MAGIC, 0, struct ion_allocation_data)
#define ION_IOC_HEAP_QUERY _IOWR(ION_IOC_MAGIC, 8, struct ion_heap_query)
#define ION_IOC_ABI_VERSION _IOR(ION_IOC_MAGIC, 9, uint32_t)

_Static_assert(sizeof(struct ion_allocation_data) == 24, "allocation record");
_Static_assert(offsetof(struct ion_allocation_data, fd) == 16, "fd offset");
_Static_assert(sizeof(struct ion_heap_data) == 52, "heap data record");
_Static_assert(offsetof(struct ion_heap_data, heap_id) == 36, "heap_id offset");
_Static_assert(sizeof(struct ion_heap_query) == 24, "query record");
_Static_assert(offsetof(struct ion_heap_query, heaps) == 8, "heaps offset");
/* Direction, size, magic and number are packed together: 3 << 30, 24 (0x18) << 16, 'I' (0x49) << 8
   and 0 give 0xc0184900. A changed record size therefore changes the command. */
_Static_assert(ION_IOC_ALLOC == 0xc0184900u, "ION_IOC_ALLOC");
_Static_assert(ION_IOC_HEAP_QUERY == 0xc0184908u, "ION_IOC_HEAP_QUERY");
_Static_assert(ION_IOC_ABI_VERSION == 0x80044909u, "ION_IOC_ABI_VERSION");

/* Unlike ioctl(2) this also takes the record's length, which lets the caller map exactly that
   range as user memory. */
typedef long (*ion_ioctl_fn)(unsigned int cmd, void *arg, unsigned long len);

/* 0 when every step gave the expected answer; otherwise a description in report. */
int ion_abi_client(ion_ioctl_fn ioctl_fn, char *report, size_t report_len)
{
	uint32_t version = 0;
	long ret = ioctl_fn(ION_IOC_ABI_VERSION, &version, sizeof(version));
	if (ret != 0 || version != 2) {
		snprintf(report, report_len, "abi version: ret %ld version %u", ret, version);
		return 1;
	}

	/* The first query leaves heaps at 0 and asks only for the count; the second passes an array. */
	struct ion_heap_query q;
	memset(&q, 0, sizeof(q));
	ret = ioctl_fn(ION_IOC_HEAP_QUERY, &q, sizeof(q));
	if (ret != 0 || q.cnt < 1) {
		snprintf(report, report_len, "heap count: ret %ld cnt %u", ret, q.cnt);
		return 1;
	}

	struct ion_heap_data heaps[8];
	memset(heaps, 0, sizeof(heaps));
	/* cnt is the array's capacity on the way in and the number of heaps on the way out. */
	q.cnt = 8;
	q.heaps = (uint64_t)(uintptr_t)heaps;
	ret = ioctl_fn(ION_IOC_HEAP_QUERY, &q, sizeof(q));
	/* Heap ids are bit positions in a 32-bit mask, so 32 can serve as "not found", and the check
	   below also keeps the shift in range. */
	uint32_t system_id = 32;
	for (uint32_t i = 0; ret == 0 && i < q.cnt && i < 8; i++)
		if (heaps[i].type == 0 && strcmp(heaps[i].name, "ion_system_heap") == 0)
			system_id = heaps[i].heap_id;
	if (ret != 0 || system_id >= 32) {
		snprintf(report, report_len, "heap list: ret %ld cnt %u", ret, q.cnt);
		return 1;
	}

	struct ion_allocation_data a;
	memset(&a, 0, sizeof(a));
	/* A single byte is requested; the caller checks that the buffer is one page of 4096 bytes. */
	a.len = 1;
	a.heap_id_mask = 1u << system_id;
	/* Preset to all ones so that a call which returns 0 without storing a descriptor is noticed. */
	a.fd = 0xffffffffu;
	ret = ioctl_fn(ION_IOC_ALLOC, &a, sizeof(a));
	if (ret != 0 || a.fd == 0xffffffffu) {
		snprintf(report, report_len, "alloc: ret %ld fd %u", ret, a.fd);
		return 1;
	}
	/* The caller parses this text for the descriptor and has to close it. */
	snprintf(report, report_len, "fd=%u", a.fd);
	return 0;
}
