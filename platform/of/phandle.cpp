// Phandle lists ("<&node arg arg &node ...>") with the argument count taken
// from the target's #<cells_name> or fixed, like of_parse_phandle_with_args().
#include "of_private.h"
#include <linux/export.h>
#include <linux/of.h>

static u32 cell_at(const struct property *prop, int i)
{
	u32 v;
	memcpy(&v, (const char *)prop->value + 4 * i, 4);
	return __builtin_bswap32(v);
}

/*
 * Walks the list up to entry @index. Returns 0 with @out filled, -ENOENT past
 * the end (or on an empty phandle at @index), -EINVAL on a malformed list.
 * With @index < 0 returns the number of entries.
 */
static int walk_phandle_list(const struct device_node *np, const char *list_name, const char *cells_name,
			     int cell_count, int index, struct of_phandle_args *out)
{
	struct property *prop = of_find_property(np, list_name, NULL);
	if (!prop || !prop->value)
		return -ENOENT;
	if (prop->length % 4)
		return -EINVAL;
	int ncells = prop->length / 4, cur = 0, pos = 0;
	while (pos < ncells) {
		phandle ph = cell_at(prop, pos++);
		struct device_node *target = NULL;
		int count = 0;
		if (ph) {
			target = of_find_node_by_phandle(ph);
			if (!target) {
				pr_err("%s: could not find phandle %u\n", np->full_name, ph);
				return -EINVAL;
			}
			if (cells_name) {
				u32 c;
				if (of_property_read_u32(target, cells_name, &c)) {
					pr_err("%s: could not get %s for %s\n", np->full_name, cells_name,
					       target->full_name);
					return -EINVAL;
				}
				count = (int)c;
			} else {
				count = cell_count;
			}
			if (count < 0 || pos + count > ncells) {
				pr_err("%s: %s = %d found %d\n", np->full_name, cells_name ? cells_name : "cells",
				       count, ncells - pos);
				return -EINVAL;
			}
		}
		if (cur == index) {
			if (!ph)
				return -ENOENT;
			if (out) {
				if (count > MAX_PHANDLE_ARGS)
					count = MAX_PHANDLE_ARGS;
				out->np = target;
				out->args_count = count;
				for (int i = 0; i < count; i++)
					out->args[i] = cell_at(prop, pos + i);
			}
			return 0;
		}
		pos += count;
		cur++;
	}
	return index < 0 ? cur : -ENOENT;
}

int of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
			       int index, struct of_phandle_args *out_args)
{
	if (index < 0)
		return -EINVAL;
	return walk_phandle_list(np, list_name, cells_name, 0, index, out_args);
}

int of_parse_phandle_with_fixed_args(const struct device_node *np, const char *list_name, int cell_count,
				     int index, struct of_phandle_args *out_args)
{
	if (index < 0)
		return -EINVAL;
	return walk_phandle_list(np, list_name, NULL, cell_count, index, out_args);
}

int of_count_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name)
{
	/* Without a cells name every cell is a phandle, as the kernel counts it. */
	if (!cells_name) {
		struct property *prop = of_find_property(np, list_name, NULL);
		if (!prop)
			return -ENOENT;
		return prop->length / 4;
	}
	return walk_phandle_list(np, list_name, cells_name, 0, -1, NULL);
}

EXPORT_SYMBOL(of_parse_phandle_with_args);
EXPORT_SYMBOL(of_parse_phandle_with_fixed_args);
EXPORT_SYMBOL(of_count_phandle_with_args);
