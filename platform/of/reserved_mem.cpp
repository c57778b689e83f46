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
phys_addr_t g_mem_base;
u64 g_mem_size;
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
	g_rmem.push_back(r);
	pr_debug("Reserved memory: reserved region for node '%s': base %#llx, size %lu MiB\n", np->full_name,
		 (unsigned long long)base, (unsigned long)(size >> 20));
}

/* Top-down first fit in [start, end) avoiding every region already placed. */
bool place_dynamic(u64 size, u64 align, u64 start, u64 end, u64 *out)
{
	if (end < start || end - start < size)
		return false;
	u64 cand = ALIGN_DOWN(end - size, align);
	for (int guard = 0; guard < 4 * MAX_RESERVED_REGIONS && cand >= start; guard++) {
		const struct reserved_mem *hit = nullptr;
		for (const auto &r : g_rmem)
			if (overlaps(cand, size, r.base, r.size))
				hit = &r;
		if (!hit) {
			*out = cand;
			return true;
		}
		if (hit->base < start + size)
			return false;
		cand = ALIGN_DOWN(hit->base - size, align);
	}
	return false;
}

void alloc_dynamic(const rmem_request &req, int na, int ns)
{
	u64 base = 0;
	bool ok = false;
	u64 rb, rs;
	for (int i = 0; !ok && read_pair(req.node, "alloc-ranges", i, na, ns, &rb, &rs); i++)
		ok = place_dynamic(req.size, req.align, rb, rb + rs, &base);
	if (!ok && !of_find_property(req.node, "alloc-ranges", NULL))
		ok = place_dynamic(req.size, req.align, g_mem_base, g_mem_base + g_mem_size, &base);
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
		if (!r.nomap && r.base >= g_mem_base && r.base + r.size <= g_mem_base + g_mem_size)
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

void init_node(struct reserved_mem *rmem)
{
	struct property *prop = of_find_property(rmem->node, "compatible", NULL);
	for (const char *compat = of_prop_next_string(prop, NULL); compat; compat = of_prop_next_string(prop, compat)) {
		for (const auto &rec : init_table()) {
			if (strcmp(rec.compat, compat))
				continue;
			if (rec.init(rmem) == 0) {
				pr_info("initialized node %s, compatible id %s\n", rmem->name, compat);
				return;
			}
		}
	}
}

} // namespace

namespace sim {
void register_reservedmem_of(const char *compat, reservedmem_of_init_fn init, const char *name)
{
	init_table().push_back({compat, init, name});
}
} // namespace sim

namespace of_core {
void set_memory(phys_addr_t base, u64 size)
{
	g_mem_base = base;
	g_mem_size = size;
}
void set_reserved_file(const std::string &path)
{
	g_reserved_file = path;
}
} // namespace of_core

/* Collects the regions: static ones now, dynamic ones as requests for fdt_init_reserved_mem(). */
void early_init_fdt_scan_reserved_mem(void)
{
	g_rmem.reserve(MAX_RESERVED_REGIONS);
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
	for (auto &r : g_rmem)
		init_node(&r);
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
