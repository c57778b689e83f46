// Unflattening of the boot blob through libfdt, like the kernel's
// unflatten_device_tree(): one device_node per blob node, properties in blob
// order, a "name" property added where the blob has none.
#include <vector>
#include <libfdt.h>
#include "of_private.h"
#include <linux/export.h>
#include <linux/printk.h>

namespace of_core {
namespace {
std::vector<char> g_blob;

/* Depth of the deepest tree we accept: the blob is outside input. */
constexpr int max_depth = 64;
} // namespace

const void *blob()
{
	return g_blob.empty() ? nullptr : g_blob.data();
}

bool mem_rsv(int i, u64 *base, u64 *size)
{
	if (g_blob.empty() || i < 0 || i >= fdt_num_mem_rsv(g_blob.data()))
		return false;
	uint64_t b = 0, s = 0;
	if (fdt_get_mem_rsv(g_blob.data(), i, &b, &s))
		return false;
	*base = b;
	*size = s;
	return true;
}

int unflatten(const void *data, size_t size)
{
	if (size < sizeof(struct fdt_header) || fdt_check_header(data) != 0 ||
	    fdt_totalsize(data) > size) {
		pr_err("OF: fdt: Invalid device tree blob header\n");
		return -EINVAL;
	}
	g_blob.assign((const char *)data, (const char *)data + fdt_totalsize(data));
	const void *fdt = g_blob.data();

	std::vector<struct device_node *> stack(max_depth + 1, nullptr);
	int depth = -1; /* libfdt counts the root as depth 0 from here */
	for (int off = fdt_next_node(fdt, -1, &depth); off >= 0; off = fdt_next_node(fdt, off, &depth)) {
		if (depth < 0)
			break; /* left the root: the walk is over */
		if (depth > max_depth) {
			pr_err("OF: fdt: tree deeper than %d levels\n", max_depth);
			return -EINVAL;
		}
		int len = 0;
		const char *name = fdt_get_name(fdt, off, &len);
		if (!name)
			return -EINVAL;
		struct device_node *parent = depth ? stack[depth - 1] : nullptr;
		if (depth && !parent)
			return -EINVAL;
		struct device_node *np = new_node(parent, depth ? name : "/");
		stack[depth] = np;
		bool has_name = false;
		int poff;
		fdt_for_each_property_offset(poff, fdt, off)
		{
			int plen = 0;
			const char *pname = nullptr;
			const void *val = fdt_getprop_by_offset(fdt, poff, &pname, &plen);
			if (!val || !pname || plen < 0)
				return -EINVAL;
			if (!strcmp(pname, "name"))
				has_name = true;
			add_property(np, pname, val, plen);
		}
		if (!has_name) {
			std::string base(depth ? name : "");
			base = base.substr(0, base.find('@'));
			add_property(np, "name", base.c_str(), (int)base.size() + 1);
		}
	}
	if (!stack[0])
		return -EINVAL;
	finish_tree();
	return 0;
}

} // namespace of_core
