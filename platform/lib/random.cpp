// SPDX-License-Identifier: GPL-2.0
// get_random_*: a splitmix64 sequence from a fixed seed, so every boot draws the same numbers.
#include <atomic>
#include <linux/export.h>
#include <linux/random.h>

namespace {
std::atomic<u64> g_state{0x5eed0f0a11ce5ULL};
}

u64 get_random_u64(void)
{
	u64 z = g_state.fetch_add(0x9e3779b97f4a7c15ULL) + 0x9e3779b97f4a7c15ULL;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}
EXPORT_SYMBOL(get_random_u64);

u32 get_random_u32(void)
{
	return (u32)(get_random_u64() >> 32);
}
EXPORT_SYMBOL(get_random_u32);

