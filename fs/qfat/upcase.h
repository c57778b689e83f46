/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The up-case table: the built-in default in its compressed on-disk form and
 * the decoder shared by the default and a volume's own table. In memory the
 * table is 256 column pointers; a column holds the up-case values of 256
 * characters, and a missing column maps its characters to themselves.
 */
#include "qfat_types.h"

#define UNI_DEF_UPCASE_UNITS 2918
#define UNI_DEF_UPCASE_CHECKSUM 0xE619D30DU

/* The default table's units; uni_def_upcase_bytes gives the disk bytes. */
extern const std::array<u16, UNI_DEF_UPCASE_UNITS> uni_def_upcase;

/* The same table as the 5836 bytes a volume stores. */
void uni_def_upcase_bytes(u8 *out);

/* Table checksum step over bytes: rotate right by one, add the byte. */
u32 upcase_checksum_bytes(const u8 *data, size_t len, u32 chksum);

/* Incremental decoder state: character index, pending skip, checksum. */
struct upcase_decoder {
	u32 index;
	bool skip_next;
	u32 chksum;
};

/*
 * Decodes little-endian units into table while the index is below 0x10000.
 * Returns 0, or -ENOMEM when a column cannot be allocated (the message
 * names the default table when default_table is set). The checksum covers
 * every unit processed.
 */
int upcase_decode(u16 **table, struct upcase_decoder *st, const u8 *data, size_t bytes, bool default_table);

/* Allocates the zeroed column array; NULL on failure. */
u16 **upcase_table_alloc(void);
/* Frees every column and the array. */
void upcase_table_free(u16 **table);

/* Up-case of one unit through a table (identity without a column). */
static inline u16 upcase_unit(u16 *const *table, u16 u)
{
	const u16 *col;

	if (!table)
		return u;
	col = table[u >> 8];
	return col ? col[u & 0xFF] : u;
}

/* Builds a whole table from the default; 0, -ENOMEM or -EIO. */
int upcase_load_default(u16 ***out);
