// SPDX-License-Identifier: GPL-2.0
/*
 * clear_page(): the phone's CPUs zero a page line by line without reading
 * the lines first (DC ZVA), and through a write-combined mapping the zeroes
 * go to memory without taking cache lines. The same store pattern on an
 * x86-64 host is a non-temporal store of every line: a plain memset would
 * read each line into the cache before overwriting it, twice the memory
 * traffic of the phone's clearing.
 */
#include <linux/export.h>
#include <linux/mm.h>
#include <linux/string.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

void clear_page(void *addr)
{
#if defined(__x86_64__)
	auto *line = (__m128i *)addr;
	const __m128i zero = _mm_setzero_si128();

	for (size_t i = 0; i < PAGE_SIZE / sizeof(__m128i); i += 4) {
		_mm_stream_si128(line + i, zero);
		_mm_stream_si128(line + i + 1, zero);
		_mm_stream_si128(line + i + 2, zero);
		_mm_stream_si128(line + i + 3, zero);
	}
	/* Ordered before whatever follows, as the phone's barrier after DC ZVA. */
	_mm_sfence();
#else
	memset(addr, 0, PAGE_SIZE);
#endif
}
EXPORT_SYMBOL(clear_page);
