// What the lib tests share: a seeded generator and a shuffle on it, so the
// orders a test tries are the same on every run.
#pragma once
#include <utility>
#include <vector>

#include <linux/types.h>

// A small deterministic generator (the C++ <random> header cannot follow kernel headers).
struct test_rng {
	u64 state;
	explicit test_rng(u64 seed) : state(seed * 2654435761u + 1) {}
	u64 operator()()
	{
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		return state;
	}
};

template <typename T> void shuffle(std::vector<T> &v, test_rng &rng)
{
	for (size_t i = v.size(); i > 1; i--)
		std::swap(v[i - 1], v[rng() % i]);
}
