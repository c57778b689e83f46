/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to platform/of: the unflattened tree and its builder.
 *
 * The tree is built once at boot (of_unflatten) and is immutable afterwards;
 * every reader walks it without a lock. Storage lives until the process ends.
 */
#include <cstdint>
#include <string>
#include <vector>
#include <linux/of.h>

namespace of_core {

/* Unflattens @blob (copied) into device_node objects; sets of_root, of_chosen, of_aliases. */
int unflatten(const void *blob, size_t size);

/* The blob kept for the reserved-memory code (offsets of nodes). */
const void *blob();

/* Appends a node during unflattening. */
struct device_node *new_node(struct device_node *parent, const char *full_name);
struct property *add_property(struct device_node *np, const char *name, const void *value, int len);
void finish_tree();

/* Logical CPU numbers: the "cpu" nodes under /cpus in tree order. */
const std::vector<struct device_node *> &cpu_nodes();

} // namespace of_core

namespace of_core {

/* The blob's i-th /memreserve/ entry; false past the last. */
bool mem_rsv(int i, u64 *base, u64 *size);

/* Where reserved regions are backed: a file path, or "" for anonymous memory. */
void set_reserved_file(const std::string &path);

/*
 * Maps @size bytes of backing (host_reserved_mem.cpp): the reserved file
 * shared, grown to @size when shorter, synced when the machine stops; or
 * anonymous memory without a file. Returns the host address or NULL.
 */
void *map_reserved_backing(const std::string &path, size_t size);
/* -errno when the reserved file could not back the regions, else 0. */
int reserved_backing_error();

} // namespace of_core
