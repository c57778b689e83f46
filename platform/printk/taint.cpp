// SPDX-License-Identifier: GPL-2.0
/* The taint mask: what the "Tainted:" part of every report shows. */
#include "printk_internal.h"

namespace {

// Keeps the taint bits in one atomic word and renders them as text. add_taint ORs a bit in and no
// code here clears one, while test_taint and print_tainted both work from the snapshot get_taint
// returns. Bit i selects entry i of the letter table, so table order must follow the flag numbers.
struct taint_flag {
	char c_true;  /* shown when the flag is set */
	char c_false; /* shown when it is clear */
};

constexpr std::array<taint_flag, TAINT_FLAGS_COUNT> taint_flags = {{
	{'P', 'G'}, {'F', ' '}, {'S', ' '}, {'R', ' '}, {'M', ' '}, {'B', ' '},
	{'U', ' '}, {'D', ' '}, {'A', ' '}, {'W', ' '}, {'C', ' '}, {'I', ' '},
	{'O', ' '}, {'E', ' '}, {'L', ' '}, {'K', ' '}, {'X', ' '}, {'T', ' '},
}};

std::atomic<unsigned long> tainted_mask;

} // namespace

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok)
{
	if (flag < TAINT_FLAGS_COUNT)
		tainted_mask.fetch_or(1UL << flag, std::memory_order_relaxed);
}
EXPORT_SYMBOL(add_taint);

int test_taint(unsigned flag)
{
	return flag < TAINT_FLAGS_COUNT && (get_taint() & (1UL << flag));
}
EXPORT_SYMBOL(test_taint);

unsigned long get_taint(void)
{
	return tainted_mask.load(std::memory_order_relaxed);
}

const char *print_tainted(void)
{
	// The sizeof counts the NUL, so prefix, one letter per flag and terminator fit exactly. The
	// next call on the same thread overwrites the returned string.
	static thread_local char buf[TAINT_FLAGS_COUNT + sizeof("Tainted: ")];
	unsigned long mask = get_taint();

	if (!mask) {
		snprintf(buf, sizeof(buf), "Not tainted");
		return buf;
	}
	char *s = buf + snprintf(buf, sizeof(buf), "Tainted: ");
	for (int i = 0; i < TAINT_FLAGS_COUNT; i++)
		*s++ = (mask & (1UL << i)) ? taint_flags[i].c_true : taint_flags[i].c_false;
	*s = '\0';
	return buf;
}
