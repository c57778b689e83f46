// Interrupt specifiers: "interrupts" read with the parent controller's
// #interrupt-cells ("interrupt-parent", inherited), mapped once to a number.
#include <mutex>
#include "of_private.h"
#include <linux/export.h>
#include <linux/of_irq.h>

namespace {
// Gives each distinct pair of controller node and specifier one interrupt number. of_irq_get reads
// the specifier's cells, searches g_irqs for the pair and appends it when new; the by-name and
// mapping variants go through it, and irq_to_hwirq translates back. Entries are not removed, so a
// number keeps its meaning, and irq_lock guards the table.
struct irq_map {
	struct device_node *ctrl;
	std::vector<u32> spec;
	unsigned long hwirq;
};
std::mutex irq_lock;
std::vector<irq_map> g_irqs; /* index + 1 is the interrupt number */

// The search starts at the device itself, so its own interrupt-parent wins over an inherited one.
struct device_node *irq_parent(struct device_node *np)
{
	for (int depth = 0; np && depth < 64; depth++) {
		u32 ph;
		if (!of_property_read_u32(np, "interrupt-parent", &ph))
			return of_find_node_by_phandle(ph);
		np = np->parent;
	}
	return NULL;
}

int irq_cells(struct device_node *ctrl)
{
	u32 cells = 1;
	if (ctrl)
		of_property_read_u32(ctrl, "#interrupt-cells", &cells);
	return cells >= 1 && cells <= 4 ? (int)cells : -EINVAL;
}
} // namespace

int of_irq_count(struct device_node *dev)
{
	int len = 0, cells = irq_cells(irq_parent(dev));
	if (cells < 0 || !of_get_property(dev, "interrupts", &len))
		return 0;
	// Counts whole specifiers: 24 bytes at 3 cells each make 2.
	return len / 4 / cells;
}

int of_irq_get(struct device_node *dev, int index)
{
	struct device_node *ctrl = irq_parent(dev);
	int cells = irq_cells(ctrl);
	if (cells < 0 || index < 0)
		return -EINVAL;
	std::vector<u32> spec(cells);
	for (int i = 0; i < cells; i++)
		if (of_property_read_u32_index(dev, "interrupts", index * cells + i, &spec[i]))
			return -EINVAL;
	// With three or four cells, <0 5 4> gives 5 + 32 = 37 and <1 13 4> gives 13 + 16 = 29; with
	// fewer, the first cell is the number.
	unsigned long hwirq = cells >= 3 ? spec[1] + (spec[0] == 0 ? 32 : 16) : spec[0];
	std::lock_guard<std::mutex> g(irq_lock);
	for (size_t i = 0; i < g_irqs.size(); i++)
		if (g_irqs[i].ctrl == ctrl && g_irqs[i].spec == spec)
			return (int)i + 1;
	g_irqs.push_back({ctrl, spec, hwirq});
	return (int)g_irqs.size();
}

unsigned int irq_of_parse_and_map(struct device_node *dev, int index)
{
	int irq = of_irq_get(dev, index);
	// Numbers start at 1, which leaves 0 to mean no interrupt; the error code is lost here.
	return irq > 0 ? (unsigned int)irq : 0;
}

int of_irq_get_byname(struct device_node *dev, const char *name)
{
	int index = of_property_match_string(dev, "interrupt-names", name);
	return index < 0 ? index : of_irq_get(dev, index);
}

unsigned long irq_to_hwirq(unsigned int irq)
{
	std::lock_guard<std::mutex> g(irq_lock);
	return irq >= 1 && irq <= g_irqs.size() ? g_irqs[irq - 1].hwirq : 0;
}

EXPORT_SYMBOL_GPL(irq_of_parse_and_map);
EXPORT_SYMBOL_GPL(of_irq_count);
EXPORT_SYMBOL_GPL(of_irq_get);
EXPORT_SYMBOL_GPL(of_irq_get_byname);
