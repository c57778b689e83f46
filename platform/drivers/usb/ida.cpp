// SPDX-License-Identifier: GPL-2.0
/* ID allocator: lowest free id in a range, one bit per id. */
#include <linux/idr.h>
#include <linux/bitmap.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <linux/export.h>

// Hands out the lowest free id in a range from a bitmap that grows on demand. Allocation searches
// under the lock, and if every existing bit in range is taken it drops the lock, allocates a
// larger bitmap, installs it and searches again. Ids stay within a non-negative int, so a larger
// max is clamped.
int ida_alloc_range(struct ida *ida, unsigned int min, unsigned int max, gfp_t gfp)
{
	unsigned long flags;

	if ((int)min < 0 || min > max)
		return -ENOSPC;
	if ((int)max < 0)
		max = ~0u >> 1;
	for (;;) {
		spin_lock_irqsave(&ida->lock, flags);
		unsigned int n = ida->nbits;
		for (unsigned int id = min; id < n && id <= max; id++) {
			if (!test_bit(id, ida->bits)) {
				__set_bit(id, ida->bits);
				spin_unlock_irqrestore(&ida->lock, flags);
				return (int)id;
			}
		}
		unsigned int want = n > min ? n : min;
		spin_unlock_irqrestore(&ida->lock, flags);
		if (want > max)
			return -ENOSPC;
		/* Grow to cover at least one new id past min, in whole longs. */
		unsigned int nbits = ALIGN(want + 1 > 2 * n ? want + 1 : 2 * n, BITS_PER_LONG);
		unsigned long *bits = (unsigned long *)kcalloc(BITS_TO_LONGS(nbits), sizeof(long), gfp);
		if (!bits)
			return -ENOMEM;
		spin_lock_irqsave(&ida->lock, flags);
		// Another caller may have grown the map while the lock was dropped. After a swap bits
		// holds the old array, otherwise the unneeded new one, and the kfree below handles both.
		if (ida->nbits < nbits) {
			if (ida->bits)
				memcpy(bits, ida->bits, BITS_TO_LONGS(ida->nbits) * sizeof(long));
			std::swap(bits, ida->bits);
			ida->nbits = nbits;
		}
		spin_unlock_irqrestore(&ida->lock, flags);
		kfree(bits);
	}
}
EXPORT_SYMBOL(ida_alloc_range);

void ida_free(struct ida *ida, unsigned int id)
{
	unsigned long flags;

	spin_lock_irqsave(&ida->lock, flags);
	bool was = id < ida->nbits && test_bit(id, ida->bits);
	if (was)
		__clear_bit(id, ida->bits);
	spin_unlock_irqrestore(&ida->lock, flags);
	WARN(!was, "ida_free called for id=%u which is not allocated.\n", id);
}
EXPORT_SYMBOL(ida_free);

void ida_destroy(struct ida *ida)
{
	unsigned long flags;
	unsigned long *bits;

	spin_lock_irqsave(&ida->lock, flags);
	bits = ida->bits;
	// Leaves an empty allocator that can be used again.
	ida->bits = NULL;
	ida->nbits = 0;
	spin_unlock_irqrestore(&ida->lock, flags);
	kfree(bits);
}
EXPORT_SYMBOL(ida_destroy);
