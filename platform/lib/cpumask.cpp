// The CPU masks of the machine and the out-of-line cpumask helpers. The
// masks start with the boot CPU alone, as after the kernel's
// boot_cpu_init(); sim::set_nr_cpus() fills them for the machine.
#include <linux/cpumask.h>
#include <linux/export.h>

// Holds the CPU masks as exported globals, which the init_cpu_* setters overwrite whole and
// without a lock. setup_nr_cpu_ids() derives nr_cpu_ids from the possible mask, so it has to run
// after init_cpu_possible(). The search helpers only read the mask they are given.
unsigned int nr_cpu_ids = 1;
EXPORT_SYMBOL(nr_cpu_ids);

struct cpumask __cpu_possible_mask = CPU_MASK_CPU0;
EXPORT_SYMBOL(__cpu_possible_mask);
struct cpumask __cpu_online_mask = CPU_MASK_CPU0;
EXPORT_SYMBOL(__cpu_online_mask);
struct cpumask __cpu_present_mask = CPU_MASK_CPU0;
EXPORT_SYMBOL(__cpu_present_mask);
struct cpumask __cpu_active_mask = CPU_MASK_CPU0;
EXPORT_SYMBOL(__cpu_active_mask);

const struct cpumask __cpu_all_mask = CPU_MASK_ALL;
EXPORT_SYMBOL(__cpu_all_mask);
const struct cpumask __cpu_none_mask = CPU_MASK_NONE;
EXPORT_SYMBOL(__cpu_none_mask);

namespace {

constexpr std::array<struct cpumask, NR_CPUS> make_single_cpu_masks()
{
	std::array<struct cpumask, NR_CPUS> masks{};
	// Only word 0 is written, so NR_CPUS must not exceed the bits of a long; a wider shift would
	// fail constant evaluation.
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		masks[cpu].bits[0] = 1UL << cpu;
	return masks;
}

constexpr std::array<struct cpumask, NR_CPUS> single_cpu_masks = make_single_cpu_masks();

} // namespace

const struct cpumask *cpumask_of(unsigned int cpu)
{
	BUG_ON(cpu >= NR_CPUS);
	return &single_cpu_masks[cpu];
}
EXPORT_SYMBOL(cpumask_of);

// With mask {1, 3} and start 2, n = 1 without wrap gives 3, n = 3 with wrap gives 1, and n = 1
// with wrap gives nr_cpumask_bits, which ends the walk.
unsigned int cpumask_next_wrap(int n, const struct cpumask *mask, int start, bool wrap)
{
	for (;;) {
		unsigned int next = cpumask_next(n, mask);

		if (wrap && n < start && next >= (unsigned int)start)
			return nr_cpumask_bits;
		if (next < nr_cpumask_bits)
			return next;
		// Past the end: wrap around once.
		wrap = true;
		n = -1;
	}
}
EXPORT_SYMBOL(cpumask_next_wrap);

unsigned int cpumask_any_but(const struct cpumask *mask, unsigned int cpu)
{
	unsigned int i;

	// When no other CPU is set the loop runs out, and its end value is returned.
	for_each_cpu(i, mask)
		if (i != cpu)
			break;
	return i;
}
EXPORT_SYMBOL(cpumask_any_but);

void init_cpu_present(const struct cpumask *src)
{
	cpumask_copy(&__cpu_present_mask, src);
}
EXPORT_SYMBOL(init_cpu_present);

void init_cpu_possible(const struct cpumask *src)
{
	cpumask_copy(&__cpu_possible_mask, src);
}
EXPORT_SYMBOL(init_cpu_possible);

void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
}
EXPORT_SYMBOL(init_cpu_online);

void setup_nr_cpu_ids(void)
{
	// Holes count: possible CPUs 0, 1 and 3 give 3 + 1 = 4.
	nr_cpu_ids = find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS) + 1;
}
EXPORT_SYMBOL(setup_nr_cpu_ids);
