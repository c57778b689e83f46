// The kernel's sort(): bottom-up heapsort, in place, O(n log n) with no
// allocation, so it may run in any context. The sift order is the
// kernel's, which decides where equal elements end up.
#include <linux/sort.h>
#include <linux/kernel.h>
#include <linux/export.h>

namespace {

bool is_aligned(const void *base, size_t size, unsigned char align)
{
	unsigned char lsbits = (unsigned char)size;

	lsbits |= (unsigned char)(unsigned long)base;
	return (lsbits & (align - 1)) == 0;
}

void swap_words_32(void *a, void *b, size_t n)
{
	do {
		u32 t;
		n -= 4;
		memcpy(&t, (char *)a + n, 4);
		memcpy((char *)a + n, (char *)b + n, 4);
		memcpy((char *)b + n, &t, 4);
	} while (n);
}

void swap_words_64(void *a, void *b, size_t n)
{
	do {
		u64 t;
		n -= 8;
		memcpy(&t, (char *)a + n, 8);
		memcpy((char *)a + n, (char *)b + n, 8);
		memcpy((char *)b + n, &t, 8);
	} while (n);
}

void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

enum class builtin_swap { none, words_64, words_32, bytes };

struct swapper {
	builtin_swap kind;
	swap_func_t fn;

	void operator()(void *a, void *b, size_t size) const
	{
		switch (kind) {
		case builtin_swap::words_64:
			swap_words_64(a, b, size);
			break;
		case builtin_swap::words_32:
			swap_words_32(a, b, size);
			break;
		case builtin_swap::bytes:
			swap_bytes(a, b, size);
			break;
		case builtin_swap::none:
			fn(a, b, (int)size);
			break;
		}
	}
};

// Offset of the parent of the element at offset i, in a heap of size-byte elements.
size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

} // namespace

void sort(void *base_in, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	char *base = (char *)base_in;
	// Offsets are pre-scaled by size.
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = (unsigned int)(size & -size);

	if (!a) // fewer than two elements, or size 0
		return;

	swapper do_swap{ builtin_swap::none, swap_func };
	if (!swap_func) {
		if (is_aligned(base, size, 8))
			do_swap.kind = builtin_swap::words_64;
		else if (is_aligned(base, size, 4))
			do_swap.kind = builtin_swap::words_32;
		else
			do_swap.kind = builtin_swap::bytes;
	}

	// [a, n) is a heap (each element >= its children), [n, num * size) is sorted.
	for (;;) {
		size_t b, c, d;

		if (a) // building the heap: sift down the element before a
			a -= size;
		else if (n -= size) // sorting: move the root to the end
			do_swap(base, base + n, size);
		else
			break;

		// Find the leaf path of larger children, one comparison per level...
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = cmp_func(base + c, base + d) >= 0 ? c : d;
		if (d == n) // a last leaf without sibling
			b = c;

		// ...then back up to where the element at a belongs, and rotate it there.
		while (b != a && cmp_func(base + a, base + b) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap(base + b, base + c, size);
		}
	}
}
EXPORT_SYMBOL(sort);
