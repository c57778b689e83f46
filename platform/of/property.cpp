// Property readers with the kernel's errno contract: -EINVAL when the
// property is missing, -ENODATA when it has no value, -EOVERFLOW when it is
// shorter than asked, -EILSEQ when a string runs past its property.
#include "of_private.h"
#include <linux/export.h>
#include <linux/of.h>

// Finds properties in a node's linked list and decodes their big-endian cells or NUL-terminated
// strings. The of_property_ readers first call find_valued_property, which reports a missing or
// valueless property as an error pointer, then check the length before they touch the value.
// Strings are handed out as pointers into the property, not as copies, so callers must not free or
// change them. The of_prop_next_ iterators take the property itself and use the last returned
// pointer as their position.
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp;
	if (!np || !name)
		return NULL;
	for (pp = np->properties; pp; pp = pp->next) {
		if (strcmp(pp->name, name) == 0) {
			// The length is written only on a match, so callers preset it, as of_irq_count does
			// with 0.
			if (lenp)
				*lenp = pp->length;
			break;
		}
	}
	return pp;
}

// NULL covers both an absent property and one without a value; to test for presence alone, use
// of_find_property.
const void *of_get_property(const struct device_node *np, const char *name, int *lenp)
{
	struct property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : NULL;
}

/* @propname's property if it has a value: else ERR_PTR(-EINVAL) when absent, ERR_PTR(-ENODATA) when empty. */
static struct property *find_valued_property(const struct device_node *np, const char *propname)
{
	struct property *prop = of_find_property(np, propname, NULL);
	if (!prop)
		return (struct property *)ERR_PTR(-EINVAL);
	if (!prop->value)
		return (struct property *)ERR_PTR(-ENODATA);
	return prop;
}

/* The property's value if it holds at least @min bytes (and at most @max when non-zero). */
static const void *find_property_value(const struct device_node *np, const char *propname, u32 min, u32 max)
{
	struct property *prop = find_valued_property(np, propname);
	if (IS_ERR(prop))
		return prop;
	// The sign is tested first, because a negative length cast to u32 would pass as a huge one.
	if (prop->length < 0 || (u32)prop->length < min)
		return ERR_PTR(-EOVERFLOW);
	if (max && (u32)prop->length > max)
		return ERR_PTR(-EOVERFLOW);
	return prop->value;
}

int of_property_count_elems_of_size(const struct device_node *np, const char *propname, int elem_size)
{
	struct property *prop = find_valued_property(np, propname);
	if (IS_ERR(prop))
		return PTR_ERR(prop);
	// The zero test must come before the modulo. With 4-byte elements, 12 bytes count as 3 and 10
	// bytes are an error.
	if (elem_size <= 0 || prop->length % elem_size != 0) {
		pr_err("size of %s in node %s is not a multiple of %d\n", propname, np->full_name, elem_size);
		return -EINVAL;
	}
	return prop->length / elem_size;
}

static u32 be32_at(const void *p, size_t i)
{
	u32 v;
	// Copied bytewise because a value need not be aligned for u32; the swap assumes a
	// little-endian host.
	memcpy(&v, (const char *)p + 4 * i, 4);
	return __builtin_bswap32(v);
}

static u64 be64_at(const void *p, size_t i)
{
	// The first cell is the high half: cells 0x1 and 0x80000000 give 0x180000000.
	return ((u64)be32_at(p, 2 * i) << 32) | be32_at(p, 2 * i + 1);
}

int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index, u32 *out_value)
{
	// The property must reach through the wanted cell: index 2 needs 12 bytes. A longer one is
	// fine, as the maximum of 0 sets no limit.
	const void *val = find_property_value(np, propname, ((index + 1) * sizeof(*out_value)), 0);
	if (IS_ERR(val))
		return PTR_ERR(val);
	*out_value = be32_at(val, index);
	return 0;
}

int of_property_read_u64_index(const struct device_node *np, const char *propname, u32 index, u64 *out_value)
{
	// The index counts 64-bit values, not cells: index 1 needs 16 bytes and reads cells 2 and 3.
	const void *val = find_property_value(np, propname, ((index + 1) * sizeof(*out_value)), 0);
	if (IS_ERR(val))
		return PTR_ERR(val);
	*out_value = be64_at(val, index);
	return 0;
}

/*
 * Reads @sz_min..@sz_max elements (@sz_max 0: exactly @sz_min); a property
 * longer than @sz_max is -EOVERFLOW, like the kernel. Returns the count read.
 */
template <typename T>
static int read_variable_array(const struct device_node *np, const char *propname, T *out, size_t sz_min,
			       size_t sz_max)
{
	struct property *prop = find_valued_property(np, propname);
	if (IS_ERR(prop))
		return PTR_ERR(prop);
	size_t len = (size_t)prop->length;
	if (len < sz_min * sizeof(T))
		return -EOVERFLOW;
	if (sz_max && len > sz_max * sizeof(T))
		return -EOVERFLOW;
	// For u32 and a 12-byte property, a minimum of 1 with a maximum of 4 reads 3 values, while a
	// maximum of 0 reads just 1 and ignores the rest. Both length checks come before the first
	// write, so out is untouched on error.
	size_t count = sz_max ? len / sizeof(T) : sz_min;
	const u8 *p = (const u8 *)prop->value;
	for (size_t i = 0; i < count; i++) {
		// The element width is chosen at compile time. Narrow values are packed: u8 takes one byte
		// and u16 two, not a full cell each.
		if constexpr (sizeof(T) == 1)
			out[i] = p[i];
		else if constexpr (sizeof(T) == 2)
			out[i] = (T)((p[2 * i] << 8) | p[2 * i + 1]);
		else if constexpr (sizeof(T) == 4)
			out[i] = be32_at(p, i);
		else
			out[i] = be64_at(p, i);
	}
	return (int)count;
}

/* of_property_read_variable_u<bits>_array(): the cells as u<bits> values. */
#define OF_READ_VARIABLE_ARRAY(bits)                                                                      \
	int of_property_read_variable_u##bits##_array(const struct device_node *np, const char *propname, \
						      u##bits *out_values, size_t sz_min, size_t sz_max)  \
	{                                                                                                 \
		return read_variable_array(np, propname, out_values, sz_min, sz_max);                     \
	}

OF_READ_VARIABLE_ARRAY(8)
OF_READ_VARIABLE_ARRAY(16)
OF_READ_VARIABLE_ARRAY(32)
OF_READ_VARIABLE_ARRAY(64)

int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value)
{
	const void *val = find_property_value(np, propname, sizeof(*out_value), 0);
	if (IS_ERR(val))
		return PTR_ERR(val);
	*out_value = be64_at(val, 0);
	return 0;
}

int of_property_read_string(const struct device_node *np, const char *propname, const char **out_string)
{
	struct property *prop = find_valued_property(np, propname);
	if (IS_ERR(prop))
		return PTR_ERR(prop);
	// strnlen returns the full length when there is no terminator; an empty value (0 >= 0) is
	// refused the same way. Of several strings, the first is returned.
	if (strnlen((const char *)prop->value, prop->length) >= (size_t)prop->length)
		return -EILSEQ;
	*out_string = (const char *)prop->value;
	return 0;
}

int of_property_match_string(const struct device_node *np, const char *propname, const char *string)
{
	struct property *prop = find_valued_property(np, propname);
	if (IS_ERR(prop))
		return PTR_ERR(prop);
	const char *p = (const char *)prop->value, *end = p + prop->length;
	for (int i = 0; p < end; i++) {
		// The step includes the terminator. Without one, strnlen stops at end and the extra 1
		// pushes p + l past it, which catches the bad string before strcmp reads it.
		size_t l = strnlen(p, end - p) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (strcmp(string, p) == 0)
			return i;
		// For "tx", "rx" the first step is 3 bytes, so "rx" is found at index 1.
		p += l;
	}
	return -ENODATA;
}

/*
 * Reads strings @skip.. into @out_strs (or counts them when @out_strs is
 * NULL): the count read, -ENODATA past the end, -EILSEQ on a bad string.
 */
int of_property_read_string_helper(const struct device_node *np, const char *propname, const char **out_strs,
				   size_t sz, int skip)
{
	struct property *prop = find_valued_property(np, propname);
	if (IS_ERR(prop))
		return PTR_ERR(prop);
	const char *p = (const char *)prop->value, *end = p + prop->length;
	int i = 0;
	// Counting runs to the end of the property; reading stops after skip + sz strings. Skipped
	// strings are checked as well.
	for (; p < end && (!out_strs || i < skip + (int)sz); i++) {
		size_t l = strnlen(p, end - p) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (out_strs && i >= skip)
			*out_strs++ = p;
		p += l;
	}
	// Turns strings passed into strings delivered: three strings with a skip of 1 give 2, and a
	// skip of 3 leaves 0, reported as -ENODATA.
	i -= skip;
	return i <= 0 ? -ENODATA : i;
}

// Start with a NULL cur, then pass back the returned pointer; *pu is written only when the result
// is not NULL.
const __be32 *of_prop_next_u32(struct property *prop, const __be32 *cur, u32 *pu)
{
	const void *curv = cur;
	if (!prop || !prop->value)
		return NULL;
	if (!cur) {
		curv = prop->value;
		goto out_val;
	}
	curv = (const char *)curv + sizeof(*cur);
	if ((const char *)curv >= (const char *)prop->value + prop->length)
		return NULL;
out_val:
	// A trailing fragment shorter than a cell ends the iteration instead of being read.
	if ((const char *)curv + 4 > (const char *)prop->value + prop->length)
		return NULL;
	*pu = be32_at(curv, 0);
	return (const __be32 *)curv;
}

// An unterminated string ends the iteration like the end of the list does, with no separate error.
const char *of_prop_next_string(struct property *prop, const char *cur)
{
	if (!prop || !prop->value)
		return NULL;
	const char *end = (const char *)prop->value + prop->length;
	if (!cur)
		return strnlen((const char *)prop->value, prop->length) < (size_t)prop->length ? (const char *)prop->value
											      : NULL;
	// strlen stays inside the property because cur came from an earlier call that verified its
	// terminator.
	const char *next = cur + strlen(cur) + 1;
	// The bounds test goes first: past the end, end - next would turn into a huge size for
	// strnlen.
	if (next >= end || strnlen(next, end - next) >= (size_t)(end - next))
		return NULL;
	return next;
}

EXPORT_SYMBOL(of_find_property);
EXPORT_SYMBOL(of_get_property);
EXPORT_SYMBOL_GPL(of_property_count_elems_of_size);
EXPORT_SYMBOL_GPL(of_property_read_u32_index);
EXPORT_SYMBOL_GPL(of_property_read_u64_index);
EXPORT_SYMBOL_GPL(of_property_read_variable_u8_array);
EXPORT_SYMBOL_GPL(of_property_read_variable_u16_array);
EXPORT_SYMBOL_GPL(of_property_read_variable_u32_array);
EXPORT_SYMBOL_GPL(of_property_read_variable_u64_array);
EXPORT_SYMBOL_GPL(of_property_read_u64);
EXPORT_SYMBOL_GPL(of_property_read_string);
EXPORT_SYMBOL_GPL(of_property_match_string);
EXPORT_SYMBOL_GPL(of_property_read_string_helper);
EXPORT_SYMBOL_GPL(of_prop_next_u32);
EXPORT_SYMBOL_GPL(of_prop_next_string);
