/*
 * ion_ioctl on /dev/ion with arbitrary commands, records and user-range
 * faults. Each input is a script of calls, each
 *   sel8 flags8 rlen8 record[64]      (cut to what is left)
 * sel picks the command (the ABI's, their neighbours with another size or
 * direction, or the record's first word as a raw command); flags say
 * whether the record is user memory, how many user accesses fault, whether
 * HEAP_QUERY's array is user memory and whether ALLOC's length is kept raw.
 * Every descriptor an ALLOC returns is closed before the next input, and
 * then no descriptor and no buffer may be left behind.
 */
#include <linux/kernel.h>
#include <sim/boot.h>
#include <sim/dma.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include <sim/uaccess.h>
#include "drivers/staging/android/uapi/ion.h"
#include <fcntl.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

int g_ion = -1;
int g_base_fds;

const unsigned cmds[] = {
	ION_IOC_ALLOC, ION_IOC_HEAP_QUERY, ION_IOC_ABI_VERSION, ION_IOC_FREE_OLD,
	0xc0204900u, /* ALLOC with a 32-byte record */
	0x40184900u, /* ALLOC write-only */
	0x80184900u, /* ALLOC read-only */
	0x00184900u, /* ALLOC without direction */
	0xc0104908u, /* HEAP_QUERY with a 16-byte record */
	0xc0044909u, /* ABI_VERSION read-write */
	0x80004909u, /* ABI_VERSION with no record */
	0xc0184907u, /* an unknown number */
};

std::string heaps_kb()
{
	std::string s;
	sim::node_read("/sys/kernel/ion/total_heaps_kb", &s);
	return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 512ULL << 20;
	FUZZ_CHECK(sim::boot(cfg) == 0);
	g_ion = sim::node_open("/dev/ion", O_RDWR);
	FUZZ_CHECK(g_ion >= 0);
	g_base_fds = sim::fd_count();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	size_t pos = 0;
	std::vector<int> fds;
	for (int step = 0; step < 32 && pos + 3 <= size; step++) {
		u8 sel = data[pos], flags = data[pos + 1], rlen = data[pos + 2];
		pos += 3;
		alignas(8) u8 rec[64] = {};
		size_t n = size - pos < sizeof(rec) ? size - pos : sizeof(rec);
		memcpy(rec, data + pos, n);
		pos += n;

		unsigned nsel = sizeof(cmds) / sizeof(cmds[0]);
		unsigned cmd;
		if (sel % (nsel + 1) == nsel)
			memcpy(&cmd, rec + 32, sizeof(cmd)); /* a raw command */
		else
			cmd = cmds[sel % (nsel + 1)];

		if ((cmd & 0xff) == 0x00 && !(flags & 0x40)) {
			/* Keep allocations small unless asked: len below 16 MiB. */
			u64 len;
			memcpy(&len, rec, sizeof(len));
			len &= (16ULL << 20) - 1;
			memcpy(rec, &len, sizeof(len));
		}
		/* HEAP_QUERY's array: a user buffer of up to 4 entries. */
		alignas(8) u8 heaps[4 * sizeof(struct ion_heap_data)];
		memset(heaps, 0xa5, sizeof(heaps));
		if (flags & 0x20) {
			u64 p = (u64)(uintptr_t)heaps;
			memcpy(rec + 8, &p, sizeof(p));
		}

		/* Only rlen bytes of the record are user memory; the rest faults. */
		size_t ulen = rlen % (sizeof(rec) + 1);
		unsigned long arg = (flags & 0x10) ? (unsigned long)rec[0] : (unsigned long)(uintptr_t)rec;
		if (flags & 0x01)
			sim::user_map(rec, ulen);
		if (flags & 0x20)
			sim::user_map(heaps, (flags >> 7) ? sizeof(heaps) : sizeof(heaps) / 2);
		if (flags & 0x02)
			sim::user_fault_next(1 + ((flags >> 2) & 3));
		long ret = sim::node_ioctl(g_ion, cmd, arg);
		sim::user_fault_next(0);
		if (flags & 0x20)
			sim::user_unmap(heaps);
		if (flags & 0x01)
			sim::user_unmap(rec);

		if (ret == 0 && (cmd & 0xffff) == (ION_IOC_ALLOC & 0xffff) && (cmd >> 30) & 2) {
			struct ion_allocation_data a;
			memcpy(&a, rec, sizeof(a));
			fds.push_back((int)a.fd);
		}
	}
	for (int fd : fds)
		sim::fd_close(fd);
	sim::quiesce();
	/* Every descriptor installed reached the caller, every buffer is gone. */
	FUZZ_CHECK(sim::fd_count() == g_base_fds);
	FUZZ_CHECK(heaps_kb() == "0\n");
	return 0;
}
