/*
 * Checks how cpumask_t is parsed, printed, combined and iterated, in a build where NR_CPUS is 32
 * and a mask is one 64-bit word. mask_of writes that word directly, so tests can also plant bits
 * that stand for no CPU. Two limits are in play: the fixed NR_CPUS, which bounds parsing and the
 * set operations, and the run-time nr_cpu_ids, which machine_of lowers to check printing and
 * iteration. machine_of changes global CPU state and nothing here restores it, so a test that
 * needs a given CPU count sets it first.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

#include <linux/cpumask.h>
#include <asm/page.h>

// CPU masks: the cpulist and hex-mask text forms the device tree and sysfs
// use, and the operations the scheduler extension calls.

namespace {

// Stores the bits unchecked, including any above bit 31.
cpumask_t mask_of(unsigned long bits)
{
	cpumask_t m;
	m.bits[0] = bits;
	return m;
}

// The format takes the number of bits as its field width, then the mask pointer. The default of
// NR_CPUS keeps the output independent of machine_of.
std::string list_of(const cpumask_t &m, unsigned int nbits = NR_CPUS)
{
	char buf[128];
	snprintf(buf, sizeof(buf), "%*pbl", nbits, cpumask_bits(&m));
	return buf;
}

// Boots a machine of n CPUs the way sim::set_nr_cpus() does.
void machine_of(unsigned int n)
{
	cpumask_t all;
	cpumask_clear(&all);
	for (unsigned int cpu = 0; cpu < n; cpu++)
		cpumask_set_cpu(cpu, &all);
	// The possible mask must be in place before setup_nr_cpu_ids, which derives nr_cpu_ids from
	// its highest CPU.
	init_cpu_possible(&all);
	init_cpu_present(&all);
	init_cpu_online(&all);
	setup_nr_cpu_ids();
}

} // namespace

TEST(Cpulist, ParseTableIncludingRangesStridesAndErrors)
{
	// In a stride such as 0-15:2/4 the range is cut into groups of four and the first two of each
	// are taken: 0, 1, 4, 5, 8, 9, 12 and 13, or 0x3333. Empty text is a valid empty list here,
	// unlike in the hex form.
	struct row {
		const char *text;
		int ret;
		unsigned long bits;
	} rows[] = {
		{ "0-3", 0, 0xf },
		{ "4,5", 0, 0x30 },
		{ "0-3,6", 0, 0x4f },
		{ "7", 0, 0x80 },
		{ "", 0, 0 },
		{ "\n", 0, 0 },
		{ "0-7\n", 0, 0xff },
		{ " 1 , 3 ", 0, 0xa },
		{ "1,,3", 0, 0xa },
		{ "0-31", 0, 0xffffffffUL },
		{ "0-15:2/4", 0, 0x3333 }, // two of every four
		{ "0-7:1/2", 0, 0x55 },
		{ "3-3", 0, 0x8 },
		{ "32", -ERANGE, 0 },      // past NR_CPUS
		{ "0-32", -ERANGE, 0 },
		{ "3-1", -EINVAL, 0 },
		{ "1-", -EINVAL, 0 },
		{ "-1", -EINVAL, 0 },
		{ "a", -EINVAL, 0 },
		{ "1x", -EINVAL, 0 },
		{ "0-7:0/0", -EINVAL, 0 },
		{ "0-7:3/2", -EINVAL, 0 },
		{ "0-7:1", -EINVAL, 0 },
		{ "99999999999", -EOVERFLOW, 0 },
	};
	for (const row &r : rows) {
		// The mask starts with junk bits, so a successful parse has to replace the old contents
		// and not merely add to them.
		cpumask_t m = mask_of(0xdead0000UL);
		SCOPED_TRACE(std::string("cpulist_parse(\"") + r.text + "\")");
		EXPECT_EQ(cpulist_parse(r.text, &m), r.ret);
		// After an error the mask's contents are left unchecked; callers should not rely on them.
		if (r.ret == 0) {
			EXPECT_EQ(m.bits[0], r.bits);
		}
	}
}

TEST(Cpumask, HexParseTableIncludingWordsAndEmbeddedBlanks)
{
	// Commas separate 32-bit words, highest first. That puts the 1 of "1,00000000" at bit 32,
	// beyond the last CPU, while leading words of zero do no harm.
	struct row {
		const char *text;
		int ret;
		unsigned long bits;
	} rows[] = {
		{ "ff", 0, 0xff },
		{ "FF\n", 0, 0xff },
		{ "0", 0, 0 },
		{ "00000000,000000f0", 0, 0xf0 }, // all-zero leading words are skipped
		{ "ffffffff", 0, 0xffffffffUL },
		{ "  3", 0, 0x3 },
		{ "1,00000000", -EOVERFLOW, 0 }, // bit 32
		{ "1ffffffff", -EOVERFLOW, 0 },
		{ "f f", -EINVAL, 0 },
		{ "", -EINVAL, 0 },
		{ "0x3", -EINVAL, 0 },
		{ "g", -EINVAL, 0 },
		{ ",3", -EINVAL, 0 },
		{ "3,", 0, 0x3 }, // a trailing comma ends the text
	};
	for (const row &r : rows) {
		cpumask_t m = mask_of(0xdead0000UL);
		SCOPED_TRACE(std::string("cpumask_parse(\"") + r.text + "\")");
		EXPECT_EQ(cpumask_parse(r.text, &m), r.ret);
		if (r.ret == 0) {
			EXPECT_EQ(m.bits[0], r.bits);
		}
	}
}

TEST(Cpumask, ListAndMaskPrintRoundTrip)
{
	// These texts are already in the printer's own form, with runs joined and in rising order, so
	// they must come back unchanged.
	for (const char *text : { "0", "0-3", "0,2,4,6", "1-2,5-7,31", "0-31" }) {
		cpumask_t m;
		ASSERT_EQ(cpulist_parse(text, &m), 0);
		EXPECT_EQ(list_of(m), text);
	}

	machine_of(8);
	EXPECT_EQ(nr_cpu_ids, 8u);
	cpumask_t m = mask_of(0xf0);
	char line[64];
	// cpumask_pr_args supplies nr_cpu_ids as the width, so eight CPUs print as two hex digits.
	snprintf(line, sizeof(line), "%*pbl|%*pb", cpumask_pr_args(&m), cpumask_pr_args(&m));
	EXPECT_STREQ(line, "4-7|f0");

	// sysfs show: the text and a newline, limited to the rest of the page.
	char *page = (char *)aligned_alloc(PAGE_SIZE, PAGE_SIZE);
	// The buffer is page-aligned because the remaining room is worked out from the pointer's
	// offset within its page.
	EXPECT_EQ(cpumap_print_to_pagebuf(true, page, &m), 4);
	EXPECT_STREQ(page, "4-7\n");
	EXPECT_EQ(cpumap_print_to_pagebuf(false, page, &m), 3);
	EXPECT_STREQ(page, "f0\n");
	// Three bytes are left in the page: two characters and the terminator. The return value is
	// what was stored, not the full length of 4.
	EXPECT_EQ(cpumap_print_to_pagebuf(true, page + PAGE_SIZE - 3, &m), 2);
	EXPECT_STREQ(page + PAGE_SIZE - 3, "4-");
	free(page);
}

TEST(Cpumask, SetOperationsIgnoreBitsPastNrCpus)
{
	cpumask_t a = mask_of(0x0f), b = mask_of(0x3c), r;

	// The result tells whether the combined mask has any CPU, which spares callers a separate
	// empty check.
	EXPECT_TRUE(cpumask_and(&r, &a, &b));
	EXPECT_EQ(r.bits[0], 0x0cUL);
	cpumask_or(&r, &a, &b);
	EXPECT_EQ(r.bits[0], 0x3fUL);
	cpumask_xor(&r, &a, &b);
	EXPECT_EQ(r.bits[0], 0x33UL);
	EXPECT_TRUE(cpumask_andnot(&r, &a, &b));
	EXPECT_EQ(r.bits[0], 0x03UL);
	EXPECT_FALSE(cpumask_andnot(&r, &a, &a));
	EXPECT_TRUE(cpumask_empty(&r));
	EXPECT_TRUE(cpumask_intersects(&a, &b));
	EXPECT_FALSE(cpumask_subset(&a, &b));
	cpumask_t low = mask_of(0x03);
	EXPECT_TRUE(cpumask_subset(&low, &a));
	EXPECT_EQ(cpumask_weight(&b), 4u);

	// A word with garbage above bit 31 still compares and counts over 32 CPUs only.
	cpumask_t dirty = mask_of(0xf00000000000000fUL), clean = mask_of(0xf);
	EXPECT_TRUE(cpumask_equal(&dirty, &clean));
	EXPECT_EQ(cpumask_weight(&dirty), 4u);
	// The complement is taken over 32 CPUs: 32 - 4 leaves 28, with CPU 4 the first.
	cpumask_complement(&r, &clean);
	EXPECT_EQ(cpumask_weight(&r), 28u);
	EXPECT_EQ(cpumask_first(&r), 4u);
	cpumask_setall(&r);
	EXPECT_TRUE(cpumask_full(&r));
	cpumask_clear(&r);
	EXPECT_EQ(cpumask_first(&r), (unsigned int)NR_CPUS) << "an empty mask's first is nr_cpumask_bits";
	EXPECT_EQ(cpumask_last(&a), 3u);

	// The search starts after the given CPU, so -1 is the way to include CPU 0.
	EXPECT_EQ(cpumask_next(-1, &b), 2u);
	EXPECT_EQ(cpumask_next(2, &b), 3u);
	// CPU 5 is the highest in b; running out gives NR_CPUS, not a negative value.
	EXPECT_EQ(cpumask_next(5, &b), (unsigned int)NR_CPUS);
	EXPECT_EQ(cpumask_next_zero(-1, &a), 4u);
	EXPECT_EQ(cpumask_next_and(-1, &a, &b), 2u);
	EXPECT_EQ(cpumask_any_and(&a, &b), 2u);
	EXPECT_EQ(cpumask_first_and(&low, &b), (unsigned int)NR_CPUS);

	// r was emptied above, so the first call finds CPU 9 clear and the second finds it set.
	EXPECT_FALSE(cpumask_test_and_set_cpu(9, &r));
	EXPECT_TRUE(cpumask_test_and_set_cpu(9, &r));
	EXPECT_TRUE(cpumask_test_cpu(9, &r));
	EXPECT_TRUE(cpumask_test_and_clear_cpu(9, &r));
	EXPECT_FALSE(cpumask_test_cpu(9, &r));

	// cpumask_of returns a pointer to a constant mask, so it is copied before r is changed.
	cpumask_copy(&r, cpumask_of(5));
	EXPECT_EQ(r.bits[0], 1UL << 5);
	EXPECT_EQ(cpumask_weight(cpumask_of(31)), 1u);
	cpumask_shift_left(&r, &a, 4);
	EXPECT_EQ(r.bits[0], 0xf0UL);
	cpumask_shift_right(&r, &b, 2);
	EXPECT_EQ(r.bits[0], 0x0fUL);
}

TEST(Cpumask, IteratorsStopAtNrCpuIds)
{
	machine_of(4);
	EXPECT_EQ(nr_cpu_ids, 4u);
	EXPECT_EQ(num_online_cpus(), 4u);
	EXPECT_TRUE(cpu_online(3));
	EXPECT_FALSE(cpu_possible(4));

	cpumask_t m = mask_of(0x1a); // 1, 3 and 4: 4 is past nr_cpu_ids
	std::string seen;
	int cpu;
	for_each_cpu(cpu, &m)
		seen += std::to_string(cpu) + " ";
	EXPECT_EQ(seen, "1 3 ");

	seen.clear();
	// The clear bits are bounded by nr_cpu_ids too, so CPUs 5 and up are not reported.
	for_each_cpu_not(cpu, &m)
		seen += std::to_string(cpu) + " ";
	EXPECT_EQ(seen, "0 2 ");

	cpumask_t odd = mask_of(0xaa);
	seen.clear();
	unsigned int ucpu;
	for_each_cpu_and(ucpu, &m, &odd)
		seen += std::to_string(ucpu) + " ";
	EXPECT_EQ(seen, "1 3 ");

	seen.clear();
	for_each_online_cpu(cpu)
		seen += std::to_string(cpu) + " ";
	EXPECT_EQ(seen, "0 1 2 3 ");

	set_cpu_online(2, false);
	EXPECT_EQ(num_online_cpus(), 3u);
	EXPECT_TRUE(cpu_is_offline(2));
	set_cpu_active(1, true);
	EXPECT_TRUE(cpu_active(1));

	EXPECT_EQ(cpumask_any_but(&m, 1), 3u);
	// With no other CPU to offer, the result is out of range; callers must compare it with
	// nr_cpu_ids before using it.
	EXPECT_GE(cpumask_any_but(cpumask_of(1), 1), nr_cpu_ids);
}

TEST(Cpumask, WrapIterationVisitsEachCpuOnceFromStart)
{
	cpumask_t m = mask_of((1UL << 1) | (1UL << 4) | (1UL << 6) | (1UL << 30));
	std::string seen;
	unsigned int cpu;

	// Starting at 5, the walk gives 6 and 30, wraps to 1 and 4, and ends before reaching 5 again.
	for_each_cpu_wrap(cpu, &m, 5)
		seen += std::to_string(cpu) + " ";
	EXPECT_EQ(seen, "6 30 1 4 ");

	seen.clear();
	for_each_cpu_wrap(cpu, &m, 0)
		seen += std::to_string(cpu) + " ";
	EXPECT_EQ(seen, "1 4 6 30 ");

	cpumask_t empty = mask_of(0);
	seen.clear();
	for_each_cpu_wrap(cpu, &empty, 3)
		seen += std::to_string(cpu) + " ";
	EXPECT_EQ(seen, "");
}
