/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * CPU sets of NR_CPUS (32) bits, like the kernel's without off-stack masks:
 * the cpumask_* operations work over all NR_CPUS bits (nr_cpumask_bits),
 * the iterators stop at nr_cpu_ids, and a search that finds nothing returns
 * a value >= nr_cpu_ids. The possible/present/online/active masks start
 * with the boot CPU (0) alone; sim::set_nr_cpus() sets them for a machine.
 */
#include <linux/bitmap.h>

#ifndef NR_CPUS
#define NR_CPUS 32
#endif
/* Fixed at compile time, so whole-mask operations also touch bits at or above nr_cpu_ids. On an
   8-CPU machine they still work over 32 bits, which matters for cpumask_setall(),
   cpumask_complement(), cpumask_full() and cpumask_equal(). */
#define nr_cpumask_bits ((unsigned int)NR_CPUS)

typedef struct cpumask {
	DECLARE_BITMAP(bits, NR_CPUS);
} cpumask_t;

/* Without off-stack masks a cpumask_var_t is the mask itself. */
typedef struct cpumask cpumask_var_t[1];

/* A limit on CPU numbers, not a count: with only CPUs 0 and 4 possible it is 5, while
   num_possible_cpus() gives 2. */
extern unsigned int nr_cpu_ids;

extern struct cpumask __cpu_possible_mask;
extern struct cpumask __cpu_online_mask;
extern struct cpumask __cpu_present_mask;
extern struct cpumask __cpu_active_mask;
/* These views are const so that readers cannot change the masks by accident; writers go through
   the set_cpu_*() and init_cpu_*() functions below. */
#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_online_mask ((const struct cpumask *)&__cpu_online_mask)
#define cpu_present_mask ((const struct cpumask *)&__cpu_present_mask)
#define cpu_active_mask ((const struct cpumask *)&__cpu_active_mask)

extern const struct cpumask __cpu_all_mask;
extern const struct cpumask __cpu_none_mask;
#define cpu_all_mask (&__cpu_all_mask)
#define cpu_none_mask (&__cpu_none_mask)

#define cpumask_bits(maskp) ((maskp)->bits)
/* Both arms give bitmap unchanged and the cast does the conversion, so the caller must pass
   storage of at least BITS_TO_LONGS(NR_CPUS) longs. */
#define to_cpumask(bitmap) ((struct cpumask *)(1 ? (bitmap) : (bitmap)))
/* Expands to two printf arguments, the field width and the bitmap, for the "%*pb" and "%*pbl"
   formats. */
#define cpumask_pr_args(maskp) nr_cpu_ids, cpumask_bits(maskp)

/* NR_CPUS fits one word. */
static_assert(BITS_TO_LONGS(NR_CPUS) == 1, "cpumask initialisers assume one word");
/* Sets just the low NR_CPUS bits, so a 64-bit word holds 0xffffffff and its unused upper half
   stays zero. */
#define CPU_BITS_ALL { BITMAP_LAST_WORD_MASK(NR_CPUS) }
#define CPU_BITS_NONE { 0UL }
#define CPU_BITS_CPU0 { 1UL }
/* These three are temporaries to copy or initialise from; a pointer to one must not outlive the
   full expression. */
#define CPU_MASK_ALL (cpumask_t{ CPU_BITS_ALL })
#define CPU_MASK_NONE (cpumask_t{ CPU_BITS_NONE })
#define CPU_MASK_CPU0 (cpumask_t{ CPU_BITS_CPU0 })

/* Passes the number through without a range test, so callers must keep cpu below NR_CPUS; a
   negative int becomes a huge unsigned value here. */
static inline unsigned int cpumask_check(unsigned int cpu)
{
	return cpu;
}

/* Rounded up to whole longs: 8 bytes with a 64-bit long, although 32 bits would fit in 4. */
static inline size_t cpumask_size(void)
{
	return BITS_TO_LONGS(NR_CPUS) * sizeof(long);
}

static inline unsigned int cpumask_first(const struct cpumask *srcp)
{
	/* An empty mask gives 32, not nr_cpu_ids, so test the result with >= nr_cpu_ids rather than
	   with ==. */
	return find_first_bit(cpumask_bits(srcp), nr_cpumask_bits);
}

static inline unsigned int cpumask_last(const struct cpumask *srcp)
{
	return find_last_bit(cpumask_bits(srcp), nr_cpumask_bits);
}

/* Next set bit after n (n == -1 starts at 0). */
static inline unsigned int cpumask_next(int n, const struct cpumask *srcp)
{
	return find_next_bit(cpumask_bits(srcp), nr_cpumask_bits, n + 1);
}

static inline unsigned int cpumask_next_zero(int n, const struct cpumask *srcp)
{
	/* Bits past the last possible CPU count as zeros: for mask 0xff on an 8-CPU machine, n = -1
	   gives 8, which callers must read as nothing found. */
	return find_next_zero_bit(cpumask_bits(srcp), nr_cpumask_bits, n + 1);
}

/* Searches the intersection without building a temporary mask. For masks 0b1100 and 0b0110, n = -1
   gives CPU 2 and n = 2 gives 32. */
static inline unsigned int cpumask_next_and(int n, const struct cpumask *src1p, const struct cpumask *src2p)
{
	return find_next_and_bit(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits, n + 1);
}

static inline unsigned int cpumask_first_and(const struct cpumask *src1p, const struct cpumask *src2p)
{
	return cpumask_next_and(-1, src1p, src2p);
}

/* Next set bit after n, wrapping once around start; >= nr_cpumask_bits when done. */
unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap);
/* Any CPU of the mask but cpu, or >= nr_cpu_ids. */
unsigned int cpumask_any_but(const struct cpumask *mask, unsigned int cpu);

/* Picks the lowest CPU each time, so callers that use it to spread work all land on the same one. */
#define cpumask_any(srcp) cpumask_first(srcp)
#define cpumask_any_and(mask1, mask2) cpumask_first_and((mask1), (mask2))

/* The iterators take an int or unsigned int cpu. */
#define for_each_cpu(cpu, mask) \
	for ((cpu) = -1; (cpu) = cpumask_next((cpu), (mask)), (unsigned int)(cpu) < nr_cpu_ids;)
/* The step sits in the loop condition, so continue is fine in the body and the mask is read afresh
   on each pass. An unsigned cpu works too, as its wrapped -1 turns back into -1 when passed as the
   int n. */
#define for_each_cpu_not(cpu, mask) \
	for ((cpu) = -1; (cpu) = cpumask_next_zero((cpu), (mask)), (unsigned int)(cpu) < nr_cpu_ids;)
#define for_each_cpu_and(cpu, mask1, mask2) \
	for ((cpu) = -1; (cpu) = cpumask_next_and((cpu), (mask1), (mask2)), (unsigned int)(cpu) < nr_cpu_ids;)
/* Visits the CPUs from start upwards, then those below it: mask {1,2,5} with start 2 gives 2, 5,
   1. The first call passes wrap as false because start - 1 is not yet a wrapped position. The end
   test uses nr_cpumask_bits, so the mask should hold no bits beyond the possible CPUs. */
#define for_each_cpu_wrap(cpu, mask, start)                                  \
	for ((cpu) = cpumask_next_wrap((start) - 1, (mask), (start), false); \
	     (unsigned int)(cpu) < nr_cpumask_bits;                          \
	     (cpu) = cpumask_next_wrap((cpu), (mask), (start), true))

/* Atomic, unlike the double-underscore form below. */
static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp)
{
	set_bit(cpumask_check(cpu), cpumask_bits(dstp));
}

/* A plain read-modify-write: the caller must exclude other writers of the mask, even for different
   CPUs, because all CPUs share one word and a concurrent update could be lost. */
static inline void __cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp)
{
	__set_bit(cpumask_check(cpu), cpumask_bits(dstp));
}

static inline void cpumask_clear_cpu(int cpu, struct cpumask *dstp)
{
	clear_bit(cpumask_check(cpu), cpumask_bits(dstp));
}

static inline void __cpumask_clear_cpu(int cpu, struct cpumask *dstp)
{
	__clear_bit(cpumask_check(cpu), cpumask_bits(dstp));
}

static inline int cpumask_test_cpu(int cpu, const struct cpumask *cpumask)
{
	return test_bit(cpumask_check(cpu), cpumask_bits(cpumask));
}

/* Returns the old bit, so when several callers race to set the same CPU just one of them sees 0. */
static inline int cpumask_test_and_set_cpu(int cpu, struct cpumask *cpumask)
{
	return test_and_set_bit(cpumask_check(cpu), cpumask_bits(cpumask));
}

static inline int cpumask_test_and_clear_cpu(int cpu, struct cpumask *cpumask)
{
	return test_and_clear_bit(cpumask_check(cpu), cpumask_bits(cpumask));
}

/* Sets all 32 bits, so cpumask_weight() then gives 32 even on an 8-CPU machine; copy
   cpu_possible_mask to get real CPUs only. */
static inline void cpumask_setall(struct cpumask *dstp)
{
	bitmap_fill(cpumask_bits(dstp), nr_cpumask_bits);
}

static inline void cpumask_clear(struct cpumask *dstp)
{
	bitmap_zero(cpumask_bits(dstp), nr_cpumask_bits);
}

/* Returns nonzero when the result has a CPU in it, which saves a separate cpumask_empty() call. */
static inline int cpumask_and(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	return bitmap_and(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}

static inline void cpumask_or(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	bitmap_or(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}

static inline void cpumask_xor(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	bitmap_xor(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}

/* Keeps the CPUs of src1p that are not in src2p: 0b1110 and 0b0110 leave 0b1000. Returns 0 when
   nothing is left. */
static inline int cpumask_andnot(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	return bitmap_andnot(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}

/* Also turns on bits of CPUs that do not exist: 0xff becomes 0xffffff00. Intersect with
   cpu_possible_mask before counting the result. */
static inline void cpumask_complement(struct cpumask *dstp, const struct cpumask *srcp)
{
	bitmap_complement(cpumask_bits(dstp), cpumask_bits(srcp), nr_cpumask_bits);
}

static inline bool cpumask_equal(const struct cpumask *src1p, const struct cpumask *src2p)
{
	return bitmap_equal(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}

static inline bool cpumask_intersects(const struct cpumask *src1p, const struct cpumask *src2p)
{
	return bitmap_intersects(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}

/* Every CPU of src1p is in src2p. */
static inline int cpumask_subset(const struct cpumask *src1p, const struct cpumask *src2p)
{
	/* An empty src1p is a subset of any mask, so test for emptiness separately where that matters. */
	return bitmap_subset(cpumask_bits(src1p), cpumask_bits(src2p), nr_cpumask_bits);
}

static inline bool cpumask_empty(const struct cpumask *srcp)
{
	return bitmap_empty(cpumask_bits(srcp), nr_cpumask_bits);
}

/* Needs all 32 bits, so the possible mask of an 8-CPU machine is not full. */
static inline bool cpumask_full(const struct cpumask *srcp)
{
	return bitmap_full(cpumask_bits(srcp), nr_cpumask_bits);
}

static inline unsigned int cpumask_weight(const struct cpumask *srcp)
{
	return bitmap_weight(cpumask_bits(srcp), nr_cpumask_bits);
}

/* CPU n moves to CPU 0: 0b1100 shifted by 2 gives 0b0011. CPUs below n drop out. */
static inline void cpumask_shift_right(struct cpumask *dstp, const struct cpumask *srcp, int n)
{
	bitmap_shift_right(cpumask_bits(dstp), cpumask_bits(srcp), n, nr_cpumask_bits);
}

static inline void cpumask_shift_left(struct cpumask *dstp, const struct cpumask *srcp, int n)
{
	bitmap_shift_left(cpumask_bits(dstp), cpumask_bits(srcp), n, nr_cpumask_bits);
}

static inline void cpumask_copy(struct cpumask *dstp, const struct cpumask *srcp)
{
	bitmap_copy(cpumask_bits(dstp), cpumask_bits(srcp), nr_cpumask_bits);
}

/* The constant single-CPU mask of cpu. */
const struct cpumask *cpumask_of(unsigned int cpu);
#define get_cpu_mask(cpu) cpumask_of(cpu)

/* Hex words ("ff", "1,00000000"), up to a newline. 0, -EINVAL or -EOVERFLOW. */
static inline int cpumask_parse(const char *buf, struct cpumask *dstp)
{
	const char *nl = strchr(buf, '\n');
	/* Sysfs writes often end in a newline, which is left out of the length: "ff\n" parses 2
	   characters. buf must be NUL-terminated for either search. */
	unsigned int len = nl ? (unsigned int)(nl - buf) : strlen(buf);

	return bitmap_parse(buf, len, cpumask_bits(dstp), nr_cpumask_bits);
}

/* A CPU list ("0-3,6"). 0, -EINVAL, -EOVERFLOW or -ERANGE. */
static inline int cpulist_parse(const char *buf, struct cpumask *dstp)
{
	/* Numbers here are CPU numbers, not hex bits: "3" means CPU 3, while cpumask_parse() reads it
	   as CPUs 0 and 1. */
	return bitmap_parselist(buf, cpumask_bits(dstp), nr_cpumask_bits);
}

/* The mask over nr_cpu_ids bits as "%*pbl\n" (list) or "%*pb\n", for sysfs show. */
static inline int cpumap_print_to_pagebuf(bool list, char *buf, const struct cpumask *mask)
{
	/* Uses nr_cpu_ids as the width so that only usable CPUs show: CPUs 0-3 of 8 print as "0-3" or
	   "0f". */
	return bitmap_print_to_pagebuf(list, buf, cpumask_bits(mask), nr_cpu_ids);
}

static inline bool alloc_cpumask_var(cpumask_var_t *mask, gfp_t flags)
{
	/* Nothing is allocated or cleared, so the mask keeps whatever it held; use
	   zalloc_cpumask_var() when it must start empty. */
	return true;
}

static inline bool alloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	return true;
}

static inline bool zalloc_cpumask_var(cpumask_var_t *mask, gfp_t flags)
{
	cpumask_clear(*mask);
	return true;
}

static inline bool zalloc_cpumask_var_node(cpumask_var_t *mask, gfp_t flags, int node)
{
	cpumask_clear(*mask);
	return true;
}

static inline void alloc_bootmem_cpumask_var(cpumask_var_t *mask) {}
/* Nothing to release: the mask lives exactly as long as the variable or structure that contains
   it. */
static inline void free_cpumask_var(cpumask_var_t mask) {}
static inline void free_bootmem_cpumask_var(cpumask_var_t mask) {}
static inline bool cpumask_available(cpumask_var_t mask) { return true; }

#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_online_cpu(cpu) for_each_cpu((cpu), cpu_online_mask)
#define for_each_present_cpu(cpu) for_each_cpu((cpu), cpu_present_mask)

/* Each use counts the bits again, so the value can change between two uses if the mask does. */
#define num_online_cpus() cpumask_weight(cpu_online_mask)
#define num_possible_cpus() cpumask_weight(cpu_possible_mask)
#define num_present_cpus() cpumask_weight(cpu_present_mask)
#define num_active_cpus() cpumask_weight(cpu_active_mask)
#define cpu_online(cpu) cpumask_test_cpu((cpu), cpu_online_mask)
#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#define cpu_present(cpu) cpumask_test_cpu((cpu), cpu_present_mask)
#define cpu_active(cpu) cpumask_test_cpu((cpu), cpu_active_mask)
#define cpu_is_offline(cpu) unlikely(!cpu_online(cpu))

/* Leaves nr_cpu_ids alone, so setup_nr_cpu_ids() must follow. With nr_cpu_ids at 1, marking CPU 7
   possible does not make for_each_possible_cpu() reach it. */
static inline void set_cpu_possible(unsigned int cpu, bool possible)
{
	if (possible)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}

static inline void set_cpu_present(unsigned int cpu, bool present)
{
	if (present)
		cpumask_set_cpu(cpu, &__cpu_present_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

/* Touches the online mask only; the active and present masks have to be kept in step by the
   caller. */
static inline void set_cpu_online(unsigned int cpu, bool online)
{
	if (online)
		cpumask_set_cpu(cpu, &__cpu_online_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_online_mask);
}

static inline void set_cpu_active(unsigned int cpu, bool active)
{
	if (active)
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_active_mask);
}

void init_cpu_present(const struct cpumask *src);
void init_cpu_possible(const struct cpumask *src);
void init_cpu_online(const struct cpumask *src);
/* Sets nr_cpu_ids to one past the last possible CPU, as the boot code does. */
void setup_nr_cpu_ids(void);
