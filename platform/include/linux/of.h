/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The device tree: the flattened blob given at boot, unflattened once into
 * device_node objects, then read through the of_* API.
 *
 * The tree is immutable after boot (no overlays, no dynamic nodes), so the
 * readers take no lock and of_node_get()/of_node_put() only count.
 */
#include <linux/kernel.h>
#include <linux/types.h>
#include <linux/mod_devicetable.h>

/* Models a boot-time device tree as linked nodes and gives readers typed access to it. Nodes hang
   together through parent, child and sibling pointers, and each carries a singly linked list of
   raw properties. The inline readers add no parsing of their own: they narrow a call to a more
   general out-of-line function by fixing its size, index or output arguments, then adjust the
   result. The loop macros feed each node found back into the walk that produced it, so a reference
   travels along with the loop variable. */
typedef u32 phandle;

/* The value has no type of its own; the reader chosen by the caller decides how the bytes are
   split. Multi-byte numbers need a byte swap on a little-endian host, so dereferencing value as a
   host integer gives the wrong number there. */
struct property {
	char *name;
	int length;
	void *value;   /* big-endian cells, as in the blob */
	struct property *next;
};

struct device_node {
	const char *name;      /* node name without the unit address */
	const char *type;      /* "device_type", or "<NULL>" */
	/* Spelled u32 because C++ does not let a member named phandle also use the type name phandle
	   in the same class. */
	u32 phandle;
	const char *full_name; /* "name@unit": the last path component; "/" for the root */
	struct property *properties;
	struct device_node *parent;
	/* First child only; the others are reached by following sibling from there, and NULL ends the
	   list. */
	struct device_node *child;
	struct device_node *sibling;
	unsigned long _flags;
	void *data;
};

/* These are bit numbers for _flags, not masks: the flag helpers shift 1UL by them, so OF_POPULATED
   (3) is stored as 0x8. Testing _flags & OF_POPULATED directly would look at bits 0 and 1 instead. */
#define OF_DYNAMIC 1
#define OF_DETACHED 2
#define OF_POPULATED 3
#define OF_POPULATED_BUS 4

#define MAX_PHANDLE_ARGS 16
/* One decoded reference: the node pointed to and the argument cells that followed its phandle.
   Only the first args_count entries of args are meaningful. */
struct of_phandle_args {
	struct device_node *np;
	int args_count;
	uint32_t args[MAX_PHANDLE_ARGS];
};

extern struct device_node *of_root;
extern struct device_node *of_chosen;
extern struct device_node *of_aliases;

static inline bool of_node_check_flag(const struct device_node *n, unsigned long flag)
{
	/* The conversion to bool turns a set bit of whatever position into true, so a high bit is not
	   lost as it could be in a narrower integer. */
	return n->_flags & (1UL << flag);
}
static inline bool of_node_test_and_set_flag(struct device_node *n, unsigned long flag)
{
	/* The old state has to be read before the bit is set, or the result would be true for a first
	   caller too. The read and the write are separate plain accesses, so callers that can meet on
	   one node must serialise themselves. */
	bool old = of_node_check_flag(n, flag);
	n->_flags |= 1UL << flag;
	return old;
}
static inline void of_node_set_flag(struct device_node *n, unsigned long flag)
{
	n->_flags |= 1UL << flag;
}
static inline void of_node_clear_flag(struct device_node *n, unsigned long flag)
{
	n->_flags &= ~(1UL << flag);
}

/* The parameter is already a device_node, so being non-NULL is the whole test. */
static inline bool is_of_node(const struct device_node *np) { return np != NULL; }
static inline const char *of_node_full_name(const struct device_node *np)
{
	/* Accepts NULL so that messages can print a node's name without checking first. */
	return np ? np->full_name : "<no-node>";
}
bool of_node_name_eq(const struct device_node *np, const char *name);
bool of_node_name_prefix(const struct device_node *np, const char *prefix);

struct device_node *of_node_get(struct device_node *node);
void of_node_put(struct device_node *node);

/* Tree walks (each drops the reference of @from / @prev and takes one on the result). */
struct device_node *of_find_all_nodes(struct device_node *prev);
struct device_node *of_find_node_by_path(const char *path);
struct device_node *of_find_node_opts_by_path(const char *path, const char **opts);
struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_find_node_by_type(struct device_node *from, const char *type);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type, const char *compat);
struct device_node *of_find_matching_node_and_match(struct device_node *from, const struct of_device_id *matches,
						    const struct of_device_id **match);
static inline struct device_node *of_find_matching_node(struct device_node *from, const struct of_device_id *matches)
{
	/* Passing NULL for match drops the table entry that matched; call the longer function when its
	   data is needed. */
	return of_find_matching_node_and_match(from, matches, NULL);
}
struct device_node *of_find_node_with_property(struct device_node *from, const char *prop_name);
struct device_node *of_find_node_by_phandle(phandle handle);
struct device_node *of_get_parent(const struct device_node *node);
struct device_node *of_get_next_parent(struct device_node *node);
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_next_available_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_child_by_name(const struct device_node *node, const char *name);
struct device_node *of_get_compatible_child(const struct device_node *parent, const char *compatible);
int of_get_child_count(const struct device_node *np);
int of_get_available_child_count(const struct device_node *np);

/* CPUs: logical CPU n is the n-th "cpu" node under /cpus. */
struct device_node *of_get_cpu_node(int cpu, unsigned int *thread);
struct device_node *of_get_next_cpu_node(struct device_node *prev);
struct device_node *of_cpu_device_node_get(int cpu);
int of_cpu_node_to_id(struct device_node *np);

/* Matching. */
int of_device_is_compatible(const struct device_node *device, const char *compat);
int of_device_compatible_match(struct device_node *device, const char *const *compat);
bool of_device_is_available(const struct device_node *device);
int of_machine_is_compatible(const char *compat);
const struct of_device_id *of_match_node(const struct of_device_id *matches, const struct device_node *node);
int of_alias_get_id(struct device_node *np, const char *stem);

/* Properties. */
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp);
const void *of_get_property(const struct device_node *node, const char *name, int *lenp);
int of_property_count_elems_of_size(const struct device_node *np, const char *propname, int elem_size);
int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index, u32 *out_value);
int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index, u64 *out_value);
int of_property_read_variable_u8_array(const struct device_node *np, const char *propname, u8 *out_values,
				       size_t sz_min, size_t sz_max);
int of_property_read_variable_u16_array(const struct device_node *np, const char *propname, u16 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u32_array(const struct device_node *np, const char *propname, u32 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_variable_u64_array(const struct device_node *np, const char *propname, u64 *out_values,
					size_t sz_min, size_t sz_max);
int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value);
int of_property_read_string(const struct device_node *np, const char *propname, const char **out_string);
int of_property_match_string(const struct device_node *np, const char *propname, const char *string);
int of_property_read_string_helper(const struct device_node *np, const char *propname, const char **out_strs,
				   size_t sz, int index);
const __be32 *of_prop_next_u32(struct property *prop, const __be32 *cur, u32 *pu);
const char *of_prop_next_string(struct property *prop, const char *cur);

/* of_property_read_u<bits>_array(): exactly @sz values of the property; 0 or the error. */
#define __OF_PROPERTY_READ_ARRAY(bits)                                                                      \
	static inline int of_property_read_u##bits##_array(const struct device_node *np, const char *propname, \
							 u##bits *out_values, size_t sz)                     \
	{                                                                                                   \
		int ret = of_property_read_variable_u##bits##_array(np, propname, out_values, sz, 0);      \
		return ret >= 0 ? 0 : ret;                                                                  \
	}
/* Each line generates one reader, such as of_property_read_u8_array(). It passes sz as the minimum
   and 0 as the maximum to the variable-length reader, then folds a count into 0: a return of 4
   becomes 0, while -EINVAL passes through. Callers can therefore treat nonzero as failure. */
__OF_PROPERTY_READ_ARRAY(8)
__OF_PROPERTY_READ_ARRAY(16)
__OF_PROPERTY_READ_ARRAY(32)
__OF_PROPERTY_READ_ARRAY(64)
#undef __OF_PROPERTY_READ_ARRAY

static inline int of_property_read_u8(const struct device_node *np, const char *propname, u8 *out_value)
{
	return of_property_read_u8_array(np, propname, out_value, 1);
}
static inline int of_property_read_u16(const struct device_node *np, const char *propname, u16 *out_value)
{
	return of_property_read_u16_array(np, propname, out_value, 1);
}
static inline int of_property_read_u32(const struct device_node *np, const char *propname, u32 *out_value)
{
	return of_property_read_u32_array(np, propname, out_value, 1);
}
static inline int of_property_read_s32(const struct device_node *np, const char *propname, s32 *out_value)
{
	/* Both types are 32 bits wide, so the cast only reinterprets the cell: 0xffffffff is read as
	   -1. */
	return of_property_read_u32(np, propname, (u32 *)out_value);
}
static inline bool of_property_read_bool(const struct device_node *np, const char *propname)
{
	/* Tests presence, not content: a property written as <0> still yields true. */
	return of_find_property(np, propname, NULL) != NULL;
}
static inline int of_property_read_string_array(const struct device_node *np, const char *propname,
						const char **out_strs, size_t sz)
{
	/* The helper's result is returned unchanged, so success is a count here and not 0 as with the
	   integer array readers. Check for a negative value, not for nonzero. */
	return of_property_read_string_helper(np, propname, out_strs, sz, 0);
}
static inline int of_property_count_strings(const struct device_node *np, const char *propname)
{
	/* With no output array and a size of 0 the helper stores nothing and its return value serves
	   as the count. */
	return of_property_read_string_helper(np, propname, NULL, 0, 0);
}
static inline int of_property_read_string_index(const struct device_node *np, const char *propname, int index,
						const char **output)
{
	int rc = of_property_read_string_helper(np, propname, output, 1, index);
	/* Asking for one string makes success a positive count, folded to 0 here to match the
	   single-value integer readers. */
	return rc < 0 ? rc : 0;
}
static inline int of_property_count_u8_elems(const struct device_node *np, const char *propname)
{
	/* The element size alone separates the four counters: an 8-byte property holds 8 u8, 4 u16, 2
	   u32 or 1 u64 elements. */
	return of_property_count_elems_of_size(np, propname, sizeof(u8));
}
static inline int of_property_count_u16_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u16));
}
static inline int of_property_count_u32_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u32));
}
static inline int of_property_count_u64_elems(const struct device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u64));
}

/* Phandle references. */
int of_parse_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name,
			       int index, struct of_phandle_args *out_args);
int of_parse_phandle_with_fixed_args(const struct device_node *np, const char *list_name, int cell_count,
				     int index, struct of_phandle_args *out_args);
int of_count_phandle_with_args(const struct device_node *np, const char *list_name, const char *cells_name);
static inline struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name, int index)
{
	struct of_phandle_args args;
	/* No cells name is given, so the list is read as bare phandles without arguments. args starts
	   uninitialised, which is why np is read only after a zero return. */
	if (of_parse_phandle_with_args(np, phandle_name, NULL, index, &args))
		return NULL;
	return args.np;
}

/* Address cells. */
#define OF_ROOT_NODE_ADDR_CELLS_DEFAULT 1
#define OF_ROOT_NODE_SIZE_CELLS_DEFAULT 1
int of_n_addr_cells(struct device_node *np);
int of_n_size_cells(struct device_node *np);
/* Joins size big-endian cells, most significant first, into one number. For cells 0x1 and
   0x80000000, r becomes 0x1 and then 0x180000000. A size of 0 gives 0; beyond two cells the
   leading ones are shifted out and only the last two remain. size must not be negative, as the
   loop stops only on reaching zero. The swap is unconditional, which fits a little-endian host. */
static inline u64 of_read_number(const __be32 *cell, int size)
{
	u64 r = 0;
	for (; size--; cell++)
		r = (r << 32) | __builtin_bswap32(*cell);
	return r;
}
static inline unsigned long of_read_ulong(const __be32 *cell, int size)
{
	/* Where unsigned long is 32 bits, the return conversion keeps only the last cell. */
	return of_read_number(cell, size);
}

/* The step passes dn back to the walk, which gives up its reference, so the body must not put dn
   itself. A loop that runs to its end leaves dn NULL and nothing to release; one left early by
   break or return still holds a reference on dn, which the caller must put. The other node loops
   below follow the same rule. */
#define for_each_of_allnodes_from(from, dn) for (dn = of_find_all_nodes(from); dn; dn = of_find_all_nodes(dn))
#define for_each_of_allnodes(dn) for_each_of_allnodes_from(NULL, dn)
#define for_each_node_by_name(dn, name) for (dn = of_find_node_by_name(NULL, name); dn; dn = of_find_node_by_name(dn, name))
#define for_each_node_by_type(dn, type) for (dn = of_find_node_by_type(NULL, type); dn; dn = of_find_node_by_type(dn, type))
#define for_each_compatible_node(dn, type, compatible) \
	for (dn = of_find_compatible_node(NULL, type, compatible); dn; dn = of_find_compatible_node(dn, type, compatible))
#define for_each_matching_node(dn, matches) \
	for (dn = of_find_matching_node(NULL, matches); dn; dn = of_find_matching_node(dn, matches))
#define for_each_node_with_property(dn, prop_name) \
	for (dn = of_find_node_with_property(NULL, prop_name); dn; dn = of_find_node_with_property(dn, prop_name))
#define for_each_child_of_node(parent, child) \
	for (child = of_get_next_child(parent, NULL); child != NULL; child = of_get_next_child(parent, child))
/* Skips children that are not available, whereas for_each_child_of_node() visits them as well. */
#define for_each_available_child_of_node(parent, child) \
	for (child = of_get_next_available_child(parent, NULL); child != NULL; \
	     child = of_get_next_available_child(parent, child))
#define for_each_of_cpu_node(cpu) for (cpu = of_get_next_cpu_node(NULL); cpu != NULL; cpu = of_get_next_cpu_node(cpu))
/* Follows the list directly and takes no reference, so there is nothing to release on an early
   exit. dn must not be NULL. */
#define for_each_property_of_node(dn, pp) for (pp = (dn)->properties; pp != NULL; pp = pp->next)
/* prop is assigned before p because the first call needs it; an absent property passes NULL on,
   and the loop relies on a NULL cursor coming back. The end test looks at p, not u, so a zero cell
   does not stop the loop: <1 0 2> gives three passes. u must be a plain u32 variable, since its
   address is taken. */
#define of_property_for_each_u32(np, propname, prop, p, u) \
	for (prop = of_find_property(np, propname, NULL), p = of_prop_next_u32(prop, NULL, &u); p; \
	     p = of_prop_next_u32(prop, p, &u))
/* Here s is both the value and the cursor, so the body must not change it. An empty string in the
   list is still a non-NULL pointer and gets its own pass. */
#define of_property_for_each_string(np, propname, prop, s) \
	for (prop = of_find_property(np, propname, NULL), s = of_prop_next_string(prop, NULL); s; \
	     s = of_prop_next_string(prop, s))
