// What every fuzz harness shares: a check of the harness's own expectations
// that stops the run (and leaves a reproducer) when one fails.
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                              \
	do {                                                                                          \
		if (!(cond)) {                                                                        \
			fprintf(stderr, "fuzz harness: %s failed at %s:%d\n", #cond, __FILE__, __LINE__); \
			abort();                                                                      \
		}                                                                                     \
	} while (0)
