// SPDX-License-Identifier: GPL-2.0
/*
 * probe_kernel_read over the fake kernel virtual-address window: a read
 * that leaves the mapped ranges returns -EFAULT as the kernel's fixup does.
 */
#include <linux/uaccess.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/spinlock.h>
#include <sim/stack.h>
#include <map>

namespace {

struct kva_range {
	size_t size;
	u8 *host;
};

DEFINE_RAW_SPINLOCK(kva_lock);
std::map<unsigned long, kva_range> kva_ranges; /* by start, under kva_lock */

/* The host address of [va, va + size) when one range holds it all. */
u8 *kva_lookup_locked(unsigned long va, size_t size)
{
	auto it = kva_ranges.upper_bound(va);
	if (it == kva_ranges.begin())
		return NULL;
	--it;
	unsigned long off = va - it->first;
	if (off >= it->second.size || size > it->second.size - off)
		return NULL;
	return it->second.host + off;
}

} // namespace

long probe_kernel_read(void *dst, const void *src, size_t size)
{
	unsigned long flags;
	long ret = -EFAULT;

	raw_spin_lock_irqsave(&kva_lock, flags);
	u8 *host = kva_lookup_locked((unsigned long)src, size);
	if (host) {
		memcpy(dst, host, size);
		ret = 0;
	}
	raw_spin_unlock_irqrestore(&kva_lock, flags);
	return ret;
}
EXPORT_SYMBOL(probe_kernel_read);

namespace sim {

bool kernel_va_map(unsigned long va, size_t size, void *host)
{
	unsigned long flags;
	bool ok = true;

	if (!size || va + size < va)
		return false;
	raw_spin_lock_irqsave(&kva_lock, flags);
	for (const auto &[start, r] : kva_ranges)
		if (va < start + r.size && start < va + size)
			ok = false;
	if (ok)
		kva_ranges[va] = {size, (u8 *)host};
	raw_spin_unlock_irqrestore(&kva_lock, flags);
	return ok;
}

void kernel_va_unmap(unsigned long va)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&kva_lock, flags);
	kva_ranges.erase(va);
	raw_spin_unlock_irqrestore(&kva_lock, flags);
}

} // namespace sim
