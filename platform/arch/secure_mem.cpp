// SPDX-License-Identifier: GPL-2.0
/*
 * The secure world's side of buffer protection (function ids 0x82002110
 * protect and 0x82002111 unprotect), used when a test scripted nothing for
 * them. The first argument is the physical address of a 24-byte protection
 * descriptor {u32 chunk count, u32 secure device address, u32 protection id,
 * u32 chunk size, u64 bus address}; the bus address is the one chunk's
 * physical address, or that of an array of chunk-count u64 chunk addresses.
 * Everything is read from physical memory and checked as the secure world
 * would: the descriptor and the array must be backed memory, chunks must be
 * aligned, in RAM, and protected at most once. Result a0: 0, or a non-zero
 * error code.
 *
 * Lock order: secure_lock is a leaf.
 */
#include <cstring>
#include <map>
#include <mutex>
#include <vector>
#include <linux/kernel.h>
#include <asm/memory.h>
#include <linux/memblock.h>
#include <linux/mm.h>
#include <sim/arch.h>

namespace {

constexpr unsigned long SMC_PROTECT = 0x82002110UL, SMC_UNPROTECT = 0x82002111UL;
constexpr unsigned long ERR_BAD_DESC = 0x1, ERR_BAD_CHUNK = 0x2, ERR_BUSY = 0x3, ERR_NOT_PROTECTED = 0x4;
/* More chunks than any buffer could hold (64 MiB of 64 KiB chunks) means a corrupt descriptor. */
constexpr u32 MAX_CHUNKS = 1U << 16;

std::mutex secure_lock;
std::map<u32, sim::secure_region> protected_by_addr; /* by secure device address */
std::map<u64, u32> owner_of_chunk;                     /* chunk physical address -> secure address */

bool in_ram(u64 phys, u64 len)
{
	return len && phys + len > phys && memblock_is_map_memory(phys) && memblock_is_map_memory(phys + len - 1);
}

/* Kernel memory outside the RAM arena has physical addresses too; anything backed may hold a descriptor. */
bool read_phys(u64 phys, void *dst, u64 len)
{
	if (!len || phys + len < phys)
		return false;
	u8 *first = (u8 *)__va(phys);
	u8 *last = (u8 *)__va(phys + len - 1);
	if (!first || last != first + (len - 1))
		return false;
	memcpy(dst, first, len);
	return true;
}

/* Decodes and checks a descriptor: 0 and the region, or an error code. */
unsigned long decode(u64 desc_phys, sim::secure_region *out)
{
	u8 raw[24];
	if (!read_phys(desc_phys, raw, sizeof(raw)))
		return ERR_BAD_DESC;
	u32 count, addr, id, chunk;
	u64 bus;
	memcpy(&count, raw + 0, 4);
	memcpy(&addr, raw + 4, 4);
	memcpy(&id, raw + 8, 4);
	memcpy(&chunk, raw + 12, 4);
	memcpy(&bus, raw + 16, 8);
	if (!count || count > MAX_CHUNKS || !chunk || (chunk & (chunk - 1)) || chunk < 4096)
		return ERR_BAD_DESC;
	out->dma_addr = addr;
	out->protection_id = id;
	out->chunk_size = chunk;
	out->chunks.clear();
	if (count == 1) {
		out->chunks.push_back(bus);
	} else {
		out->chunks.resize(count);
		if (!read_phys(bus, out->chunks.data(), (u64)count * 8))
			return ERR_BAD_DESC;
	}
	for (u64 c : out->chunks)
		if ((c & (chunk - 1)) || !in_ram(c, chunk))
			return ERR_BAD_CHUNK;
	return 0;
}

/*
 * Protects the region a descriptor names, or lifts the protection of one
 * protected with the same chunks. A chunk belongs to one region at a time.
 */
unsigned long set_protection(u64 desc_phys, bool on)
{
	sim::secure_region r;
	unsigned long err = decode(desc_phys, &r);
	if (err)
		return err;
	std::lock_guard guard(secure_lock);
	auto it = protected_by_addr.find(r.dma_addr);
	if (!on) {
		if (it == protected_by_addr.end() || it->second.chunks != r.chunks)
			return ERR_NOT_PROTECTED;
		for (u64 c : r.chunks)
			owner_of_chunk.erase(c);
		protected_by_addr.erase(it);
		return 0;
	}
	if (it != protected_by_addr.end())
		return ERR_BUSY;
	for (u64 c : r.chunks)
		if (owner_of_chunk.count(c))
			return ERR_BUSY;
	for (u64 c : r.chunks)
		owner_of_chunk[c] = r.dma_addr;
	protected_by_addr.emplace(r.dma_addr, r);
	return 0;
}

} // namespace

/* Called by the monitor for calls no test scripted; false for function ids the secure world does not serve. */
bool secure_world_call(const unsigned long (&args)[8], struct arm_smccc_res *res)
{
	switch (args[0]) {
	case SMC_PROTECT:
		res->a0 = set_protection(args[1], true);
		return true;
	case SMC_UNPROTECT:
		res->a0 = set_protection(args[1], false);
		return true;
	default:
		return false;
	}
}

namespace sim {

std::vector<secure_region> secure_regions()
{
	std::lock_guard guard(secure_lock);
	std::vector<secure_region> v;
	for (auto &[addr, r] : protected_by_addr)
		v.push_back(r);
	return v;
}

bool secure_phys_protected(u64 phys)
{
	std::lock_guard guard(secure_lock);
	auto it = owner_of_chunk.upper_bound(phys);
	if (it == owner_of_chunk.begin())
		return false;
	--it;
	auto r = protected_by_addr.find(it->second);
	return r != protected_by_addr.end() && phys < it->first + r->second.chunk_size;
}

} // namespace sim
