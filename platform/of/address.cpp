// "reg" decoding and translation to CPU physical addresses through each
// parent bus's "ranges" (absent: not translatable; empty: identity), like the
// kernel's default-bus of_translate_address().
#include "of_private.h"
#include <linux/export.h>
#include <linux/of_address.h>

// Turns a device's "reg" entry into a struct resource. of_get_address() picks the raw entry using
// the parent's cell counts, of_translate_address() carries it up bus by bus to the root, and
// of_address_to_resource() joins the two. bus_cells() reads one node's own counts or takes the
// defaults, whereas of_n_addr_cells() and of_n_size_cells() search up through the ancestors for
// the nearest one that sets a count.
int of_n_addr_cells(struct device_node *np)
{
	u32 cells;
	do {
		if (np->parent)
			np = np->parent;
		if (!of_property_read_u32(np, "#address-cells", &cells))
			return (int)cells;
	} while (np->parent);
	return OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
}

int of_n_size_cells(struct device_node *np)
{
	u32 cells;
	do {
		if (np->parent)
			np = np->parent;
		if (!of_property_read_u32(np, "#size-cells", &cells))
			return (int)cells;
	} while (np->parent);
	return OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
}

/* #address-cells / #size-cells that @bus gives its children. */
static void bus_cells(struct device_node *bus, int *na, int *ns)
{
	u32 v;
	*na = of_property_read_u32(bus, "#address-cells", &v) ? OF_ROOT_NODE_ADDR_CELLS_DEFAULT : (int)v;
	*ns = of_property_read_u32(bus, "#size-cells", &v) ? OF_ROOT_NODE_SIZE_CELLS_DEFAULT : (int)v;
}

static bool cells_ok(int na, int ns)
{
	// A size of zero cells is legal, an address of zero cells is not. This also keeps the entry
	// lengths used as divisors below above zero.
	return na > 0 && na <= 4 && ns >= 0 && ns <= 4;
}

const __be32 *of_get_address(struct device_node *dev, int index, u64 *size, unsigned int *flags)
{
	struct device_node *parent = dev ? dev->parent : NULL;
	if (!parent || index < 0)
		return NULL;
	int na, ns;
	bus_cells(parent, &na, &ns);
	if (!cells_ok(na, ns))
		return NULL;
	int psize = 0;
	const __be32 *prop = (const __be32 *)of_get_property(dev, "reg", &psize);
	if (!prop)
		return NULL;
	int onesize = na + ns;
	// With 2 address cells and 1 size cell an entry takes 3 cells, so a 24-byte "reg" holds 24 / 4
	// / 3 = 2 entries. An incomplete entry at the end is not counted.
	int entries = psize / 4 / onesize;
	if (index >= entries)
		return NULL;
	prop += onesize * index;
	if (size)
		*size = of_read_number(prop + na, ns);
	if (flags)
		*flags = IORESOURCE_MEM;
	return prop;
}

u64 of_translate_address(struct device_node *dev, const __be32 *in_addr)
{
	struct device_node *bus = dev ? dev->parent : NULL;
	if (!bus || !in_addr)
		return OF_BAD_ADDR;
	int na, ns;
	bus_cells(bus, &na, &ns);
	if (!cells_ok(na, ns))
		return OF_BAD_ADDR;
	u64 addr = of_read_number(in_addr, na);
	/* Climb: at each level, map the child-bus address through the bus's ranges. */
	for (int depth = 0; bus->parent; depth++) {
		// Bounds the climb, so even parent links that form a loop end in OF_BAD_ADDR.
		if (depth > 64)
			return OF_BAD_ADDR;
		struct device_node *pbus = bus->parent;
		int pna, pns;
		bus_cells(pbus, &pna, &pns);
		if (!cells_ok(pna, pns))
			return OF_BAD_ADDR;
		int rlen = 0;
		const __be32 *ranges = (const __be32 *)of_get_property(bus, "ranges", &rlen);
		if (!ranges)
			return OF_BAD_ADDR;
		if (rlen) {
			int rone = na + pna + ns;
			int n = rlen / 4 / rone;
			bool found = false;
			for (int i = 0; i < n; i++, ranges += rone) {
				u64 cp = of_read_number(ranges, na);
				u64 pp = of_read_number(ranges + na, pna);
				u64 s = of_read_number(ranges + na + pna, ns);
				// Testing the offset avoids computing cp + s, which could overflow. For cp 0, pp
				// 0x10000000 and s 0x1000, address 0x200 becomes 0x10000200.
				if (addr >= cp && addr - cp < s) {
					addr = pp + (addr - cp);
					found = true;
					break;
				}
			}
			if (!found)
				return OF_BAD_ADDR;
		}
		bus = pbus;
		// The address is now in the parent bus's format, so the cell counts must move up together
		// with bus.
		na = pna;
		ns = pns;
	}
	return addr;
}

int of_address_to_resource(struct device_node *dev, int index, struct resource *r)
{
	u64 size;
	unsigned int flags;
	const __be32 *addrp = of_get_address(dev, index, &size, &flags);
	if (!addrp)
		return -EINVAL;
	const char *name = NULL;
	of_property_read_string_index(dev, "reg-names", index, &name);
	u64 taddr = of_translate_address(dev, addrp);
	if (taddr == OF_BAD_ADDR)
		return -EINVAL;
	// r is written only once every check has passed, so a failed call leaves it untouched.
	memset(r, 0, sizeof(*r));
	r->start = taddr;
	// The end is inclusive: start 0x10000200 with size 0x100 ends at 0x100002ff.
	r->end = taddr + size - 1;
	r->flags = flags;
	r->name = name ? name : dev->full_name;
	return 0;
}

EXPORT_SYMBOL(of_n_addr_cells);
EXPORT_SYMBOL(of_n_size_cells);
EXPORT_SYMBOL(of_translate_address);
EXPORT_SYMBOL(of_get_address);
EXPORT_SYMBOL_GPL(of_address_to_resource);
