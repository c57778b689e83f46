// CPU devices: one per possible CPU on the "cpu" bus, carrying the CPU's
// device-tree node (its operating points hang off it).
#include <linux/cpu.h>
#include <linux/init.h>
#include <linux/of.h>

static struct bus_type cpu_subsys = {
	.name = "cpu",
	.dev_name = "cpu",
};

static struct device cpu_devices[NR_CPUS];
static bool cpu_device_ready[NR_CPUS];  /* written once at start-up */

static void cpu_device_release(struct device *dev)
{
}

struct device *get_cpu_device(unsigned int cpu)
{
	if (cpu >= nr_cpu_ids || !cpu_possible(cpu) || !__atomic_load_n(&cpu_device_ready[cpu], __ATOMIC_ACQUIRE))
		return NULL;
	return &cpu_devices[cpu];
}

static int cpu_dev_init(void)
{
	int cpu;
	int ret = bus_register(&cpu_subsys);

	if (ret)
		return ret;
	for_each_possible_cpu(cpu) {
		struct device *dev = &cpu_devices[cpu];
		dev->bus = &cpu_subsys;
		dev->id = cpu;
		dev->of_node = of_get_cpu_node(cpu, NULL);
		dev->release = cpu_device_release;
		dev_set_name(dev, "cpu%d", cpu);
		if (device_register(dev)) {
			pr_err("cpu%d: cannot register its device\n", cpu);
			continue;
		}
		__atomic_store_n(&cpu_device_ready[cpu], true, __ATOMIC_RELEASE);
	}
	return 0;
}
postcore_initcall(cpu_dev_init);
