/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Reserved memory: the children of /reserved-memory, each a physical range
 * set aside at boot ("reg"), or placed by the boot code ("size", optional
 * "alignment" and "alloc-ranges"). Their contents are backed by the machine's
 * reserved-memory file, so they survive a warm reset.
 */
#include <linux/of.h>

struct device;
struct reserved_mem;

struct reserved_mem_ops {
	int (*device_init)(struct reserved_mem *rmem, struct device *dev);
	void (*device_release)(struct reserved_mem *rmem, struct device *dev);
};

struct reserved_mem {
	const char *name;         /* the node's name with its unit address: "debug@90000000" */
	unsigned long fdt_node;   /* the node's offset in the boot blob */
	unsigned long phandle;
	const struct reserved_mem_ops *ops;
	phys_addr_t base;
	phys_addr_t size;
	void *priv;
	/* The device node of the region (the platform keeps it for its readers). */
	struct device_node *node;
	bool nomap;
	bool reusable;
};

typedef int (*reservedmem_of_init_fn)(struct reserved_mem *rmem);

namespace sim {
void register_reservedmem_of(const char *compat, reservedmem_of_init_fn init, const char *name);
}
/* Runs @init for every region whose node is compatible with @compat, at boot. */
#define RESERVEDMEM_OF_DECLARE(name, compat, init)                                       \
	static const int __PASTE(__reservedmem_of_, name) __maybe_unused =              \
		(sim::register_reservedmem_of(compat, init, #name), 0)

struct reserved_mem *of_reserved_mem_lookup(struct device_node *np);
int of_reserved_mem_device_init_by_idx(struct device *dev, struct device_node *np, int idx);
void of_reserved_mem_device_release(struct device *dev);
int of_reserved_mem_device_init(struct device *dev);

/* Boot: scan /reserved-memory, place dynamic regions, back them, run the init functions. */
void early_init_fdt_scan_reserved_mem(void);
void fdt_init_reserved_mem(void);

/* Every region, in the order found; for reports of reserved memory. */
int of_reserved_mem_count(void);
struct reserved_mem *of_reserved_mem_get(int i);
