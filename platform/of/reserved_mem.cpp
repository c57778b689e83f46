// /reserved-memory: static regions from "reg", dynamic ones placed top-down
// in "alloc-ranges" (or RAM) with their "alignment", all backed by one
// mapping laid out region after region in base order, registered in the
// physical arena at their bases. Like the kernel's of_reserved_mem.c, a
// region is looked up by its node's name (the node needs no phandle).
#include <algorithm>
#include <string>
#include "of_private.h"
#include <linux/export.h>
#include <linux/of_reserved_mem.h>
#include <linux/of_address.h>
#include <linux/memblock.h>
#include <sim/phys.h>

#define MAX_RESERVED_REGIONS 64
#define RMEM_PAGE 4096ULL

namespace {

struct rmem_init_rec {
	const char *compat;
	reservedmem_of_init_fn init;
	const char *name;
};

std::vector<rmem_init_rec> &init_table()
{
	static std::vector<rmem_init_rec> v;
	return v;
}

struct rmem_request {
	struct device_node *node;
	bool dynamic;
	u64 size, align;
};

std::vector<struct reserved_mem> g_rmem;  /* reserved() after boot: stable addresses */
std::vector<rmem_request> g_requests;
std::string g_reserved_file;

/* Reads one (address, size) pair of @np's "reg"-like property in the root's cells. */
bool read_pair(struct device_node *np, const char *prop, int index, int na, int ns, u64 *base, u64 *size)
{
	int len = 0;
	const __be32 *p = (const __be32 *)of_get_property(np, prop, &len);
	int one = (na + ns) * 4;
	if (!p || one <= 0 || len < one * (index + 1))
		return false;
	p += (na + ns) * index;
	*base = of_read_number(p, na);
	*size = of_read_number(p + na, ns);
	return true;
}

bool overlaps(u64 b1, u64 s1, u64 b2, u64 s2)
{
	return b1 < b2 + s2 && b2 < b1 + s1;
}

void add_region(struct device_node *np, u64 base, u64 size)
{
	for (const auto &r : g_rmem) {
		if (overlaps(base, size, r.base, r.size)) {
			pr_err("OF: reserved mem: OVERLAP DETECTED!\n%s (%#llx--%#llx) overlaps with %s (%#llx--%#llx)\n",
			       np->full_name, (unsigned long long)base, (unsigned long long)(base + size),
			       r.name, (unsigned long long)r.base, (unsigned long long)(r.base + r.size));
			return;
		}
	}
	if (g_rmem.size() >= MAX_RESERVED_REGIONS) {
		pr_err("OF: reserved mem: not enough space all defined regions.\n");
		return;
	}
	struct reserved_mem r {};
	r.name = np->full_name;
	r.phandle = np->phandle;
	r.base = base;
	r.size = size;
	r.node = np;
	r.nomap = of_property_read_bool(np, "no-map");
	r.reusable = of_property_read_bool(np, "reusable");
	/* early_init_dt_reserve_memory_arch(): no-map regions leave memory, the others are reserved in it. */
	if (r.nomap)
		memblock_remove(base, size);
	else
		memblock_reserve(base, size);
	g_rmem.push_back(r);
	pr_debug("Reserved memory: reserved region for node '%s': base %#llx, size %lu MiB\n", np->full_name,
		 (unsigned long long)base, (unsigned long)(size >> 20));
}

void alloc_dynamic(const rmem_request &req, int na, int ns)
{
	u64 base = 0;
	bool ok = false;
	u64 rb, rs;
	/* early_init_dt_alloc_reserved_memory_arch(): top-down in memblock, below the early limit without ranges. */
	for (int i = 0; !ok && read_pair(req.node, "alloc-ranges", i, na, ns, &rb, &rs); i++)
		ok = (base = memblock_find_in_range(rb, rb + rs, req.size, req.align)) != 0;
	if (!ok && !of_find_property(req.node, "alloc-ranges", NULL))
		ok = (base = memblock_find_in_range(0, MEMBLOCK_ALLOC_ACCESSIBLE, req.size, req.align)) != 0;
	if (!ok) {
		pr_info("Reserved memory: failed to allocate memory for node '%s'\n", req.node->full_name);
		return;
	}
	add_region(req.node, base, req.size);
}

/* Lays the regions out in the backing, in base order, page-aligned, and registers them. */
void back_regions()
{
	std::vector<struct reserved_mem *> order;
	for (auto &r : g_rmem) {
		/* A mapped region inside RAM stays in the linear map as reserved pages (the page allocator's). */
		if (!r.nomap && memblock_is_region_memory(r.base, r.size))
			continue;
		order.push_back(&r);
	}
	std::sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->base < b->base; });
	u64 total = 0;
	for (auto *r : order)
		total += ALIGN(r->size, RMEM_PAGE);
	if (!total)
		return;
	char *host = (char *)of_core::map_reserved_backing(g_reserved_file, total);
	if (!host) {
		pr_err("Reserved memory: no backing for %llu bytes\n", (unsigned long long)total);
		return;
	}
	u64 off = 0;
	for (auto *r : order) {
		sim::phys_map(r->base, r->size, host + off);
		off += ALIGN(r->size, RMEM_PAGE);
	}
}

/* __reserved_mem_init_node(): 0 once a driver took the region, -ENOENT when none matches. */
int init_node(struct reserved_mem *rmem)
{
	int ret = -ENOENT;
	struct property *prop = of_find_property(rmem->node, "compatible", NULL);
	for (const char *compat = of_prop_next_string(prop, NULL); compat; compat = of_prop_next_string(prop, compat)) {
		for (const auto &rec : init_table()) {
			if (strcmp(rec.compat, compat))
				continue;
			ret = rec.init(rmem);
			if (ret == 0) {
				pr_info("initialized node %s, compatible id %s\n", rmem->name, compat);
				return 0;
			}
		}
	}
	return ret;
}

} // namespace

namespace sim {
void register_reservedmem_of(const char *compat, reservedmem_of_init_fn init, const char *name)
{
	init_table().push_back({compat, init, name});
}
} // namespace sim

namespace of_core {
void set_reserved_file(const std::string &path)
{
	g_reserved_file = path;
}
} // namespace of_core

namespace {

/* The firmware's /memreserve/ entries: reserved, accounted without a name. */
void reserve_mem_rsv_entries()
{
	u64 base, size;
	for (int i = 0; of_core::mem_rsv(i, &base, &size); i++) {
		if (!size)
			continue;
		memblock_reserve(base, size);
		memblock_memsize_record(NULL, base, size, false, false);
	}
}

/* __fdt_scan_reserved_mem(): static regions now, dynamic ones as requests for fdt_init_reserved_mem(). */
void scan_reserved_nodes()
{
	struct device_node *parent = of_find_node_by_path("/reserved-memory");
	if (!parent)
		return;
	struct device_node *np = of_get_next_child(parent, NULL);
	if (!np)
		return;
	int na = of_n_addr_cells(np), ns = of_n_size_cells(np);
	for_each_child_of_node(parent, np) {
		if (!of_device_is_available(np))
			continue;
		u64 base, size;
		if (of_find_property(np, "reg", NULL)) {
			for (int i = 0; read_pair(np, "reg", i, na, ns, &base, &size); i++)
				if (size)
					add_region(np, base, size);
			continue;
		}
		int len = 0;
		const __be32 *sp = (const __be32 *)of_get_property(np, "size", &len);
		if (!sp)
			continue;
		if (len != ns * 4) {
			pr_err("Reserved memory: invalid size property in '%s' node.\n", np->full_name);
			continue;
		}
		rmem_request req{np, true, of_read_number(sp, ns), RMEM_PAGE};
		const __be32 *ap = (const __be32 *)of_get_property(np, "alignment", &len);
		if (ap && len == ns * 4 && of_read_number(ap, ns))
			req.align = of_read_number(ap, ns);
		if (req.size)
			g_requests.push_back(req);
	}
}

} // namespace

/* The firmware's reservations, then the /reserved-memory nodes placed and initialised; untracked throughout. */
void early_init_fdt_scan_reserved_mem(void)
{
	g_rmem.reserve(MAX_RESERVED_REGIONS);
	memblock_memsize_disable_tracking();
	reserve_mem_rsv_entries();
	scan_reserved_nodes();
	fdt_init_reserved_mem();
	memblock_memsize_enable_tracking();
}

void fdt_init_reserved_mem(void)
{
	struct device_node *parent = of_find_node_by_path("/reserved-memory");
	if (parent && !g_requests.empty()) {
		struct device_node *child = of_get_next_child(parent, NULL);
		int na = of_n_addr_cells(child), ns = of_n_size_cells(child);
		for (const auto &req : g_requests)
			alloc_dynamic(req, na, ns);
	}
	g_requests.clear();
	back_regions();
	for (auto &r : g_rmem) {
		int ret = init_node(&r);
		if (ret == 0 || ret == -ENOENT)
			memblock_memsize_record(r.name, r.base, r.size, r.nomap,
						r.reusable || of_property_read_bool(r.node, "ion,recyclable"));
	}
}

/* The region of @np by its name with unit address, as 5.4's of_reserved_mem_lookup(). */
struct reserved_mem *of_reserved_mem_lookup(struct device_node *np)
{
	if (!np || !np->full_name)
		return NULL;
	/* full_name is already the last path component, as in 5.4 */
	for (auto &r : g_rmem)
		if (!strcmp(r.name, np->full_name))
			return &r;
	return NULL;
}

int of_reserved_mem_count(void)
{
	return (int)g_rmem.size();
}

struct reserved_mem *of_reserved_mem_get(int i)
{
	return i >= 0 && (size_t)i < g_rmem.size() ? &g_rmem[i] : NULL;
}

EXPORT_SYMBOL_GPL(of_reserved_mem_lookup);
