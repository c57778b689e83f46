// SPDX-License-Identifier: GPL-2.0
/*
 * The default up-case table and the decoder of the compressed table form.
 *
 * The default maps each character of the BMP to its upper case as the exFAT
 * recommended table does. It is kept here as a table of ranges: characters
 * first..last in steps of step map to themselves plus delta; everything else
 * maps to itself. The compressed form writes every character's up-case value
 * in order, except that runs of 512 or more characters that map to themselves
 * are written as 0xFFFF followed by the run length.
 */
#include "upcase.h"

#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/printk.h>

#include "dmsg.h"
#include "ondisk.h"

namespace {

struct upcase_range {
	u16 first;
	u16 last;
	s32 delta;
	u16 step;
};

constexpr upcase_range def_ranges[] = {
	{ 0x0061, 0x007A, -32, 1 }, { 0x00E0, 0x00F6, -32, 1 }, { 0x00F8, 0x00FE, -32, 1 },
	{ 0x00FF, 0x00FF, 121, 1 }, { 0x0101, 0x012F, -1, 2 }, { 0x0133, 0x0137, -1, 2 },
	{ 0x013A, 0x0148, -1, 2 }, { 0x014B, 0x0177, -1, 2 }, { 0x017A, 0x017E, -1, 2 },
	{ 0x0180, 0x0180, 195, 1 }, { 0x0183, 0x0185, -1, 2 }, { 0x0188, 0x0188, -1, 1 },
	{ 0x018C, 0x018C, -1, 1 }, { 0x0192, 0x0192, -1, 1 }, { 0x0195, 0x0195, 97, 1 },
	{ 0x0199, 0x0199, -1, 1 }, { 0x019A, 0x019A, 163, 1 }, { 0x019E, 0x019E, 130, 1 },
	{ 0x01A1, 0x01A5, -1, 2 }, { 0x01A8, 0x01A8, -1, 1 }, { 0x01AD, 0x01AD, -1, 1 },
	{ 0x01B0, 0x01B0, -1, 1 }, { 0x01B4, 0x01B6, -1, 2 }, { 0x01B9, 0x01B9, -1, 1 },
	{ 0x01BD, 0x01BD, -1, 1 }, { 0x01BF, 0x01BF, 56, 1 }, { 0x01C6, 0x01C6, -2, 1 },
	{ 0x01C9, 0x01C9, -2, 1 }, { 0x01CC, 0x01CC, -2, 1 }, { 0x01CE, 0x01DC, -1, 2 },
	{ 0x01DD, 0x01DD, -79, 1 }, { 0x01DF, 0x01EF, -1, 2 }, { 0x01F3, 0x01F3, -2, 1 },
	{ 0x01F5, 0x01F5, -1, 1 }, { 0x01F9, 0x021F, -1, 2 }, { 0x0223, 0x0233, -1, 2 },
	{ 0x023A, 0x023A, 10795, 1 }, { 0x023C, 0x023C, -1, 1 }, { 0x023E, 0x023E, 10792, 1 },
	{ 0x0242, 0x0242, -1, 1 }, { 0x0247, 0x024F, -1, 2 }, { 0x0253, 0x0253, -210, 1 },
	{ 0x0254, 0x0254, -206, 1 }, { 0x0256, 0x0257, -205, 1 }, { 0x0259, 0x0259, -202, 1 },
	{ 0x025B, 0x025B, -203, 1 }, { 0x0260, 0x0260, -205, 1 }, { 0x0263, 0x0263, -207, 1 },
	{ 0x0268, 0x0268, -209, 1 }, { 0x0269, 0x0269, -211, 1 }, { 0x026B, 0x026B, 10743, 1 },
	{ 0x026F, 0x026F, -211, 1 }, { 0x0272, 0x0272, -213, 1 }, { 0x0275, 0x0275, -214, 1 },
	{ 0x027D, 0x027D, 10727, 1 }, { 0x0280, 0x0280, -218, 1 }, { 0x0283, 0x0283, -218, 1 },
	{ 0x0288, 0x0288, -218, 1 }, { 0x0289, 0x0289, -69, 1 }, { 0x028A, 0x028B, -217, 1 },
	{ 0x028C, 0x028C, -71, 1 }, { 0x0292, 0x0292, -219, 1 }, { 0x037B, 0x037D, 130, 1 },
	{ 0x03AC, 0x03AC, -38, 1 }, { 0x03AD, 0x03AF, -37, 1 }, { 0x03B1, 0x03C1, -32, 1 },
	{ 0x03C2, 0x03C2, -31, 1 }, { 0x03C3, 0x03CB, -32, 1 }, { 0x03CC, 0x03CC, -64, 1 },
	{ 0x03CD, 0x03CE, -63, 1 }, { 0x03D9, 0x03EF, -1, 2 }, { 0x03F2, 0x03F2, 7, 1 },
	{ 0x03F8, 0x03F8, -1, 1 }, { 0x03FB, 0x03FB, -1, 1 }, { 0x0430, 0x044F, -32, 1 },
	{ 0x0450, 0x045F, -80, 1 }, { 0x0461, 0x0481, -1, 2 }, { 0x048B, 0x04BF, -1, 2 },
	{ 0x04C2, 0x04CE, -1, 2 }, { 0x04CF, 0x04CF, -15, 1 }, { 0x04D1, 0x0513, -1, 2 },
	{ 0x0561, 0x0586, -48, 1 }, { 0x1D7D, 0x1D7D, 3814, 1 }, { 0x1E01, 0x1E95, -1, 2 },
	{ 0x1EA1, 0x1EF9, -1, 2 }, { 0x1F00, 0x1F07, 8, 1 }, { 0x1F10, 0x1F15, 8, 1 },
	{ 0x1F20, 0x1F27, 8, 1 }, { 0x1F30, 0x1F37, 8, 1 }, { 0x1F40, 0x1F45, 8, 1 },
	{ 0x1F51, 0x1F57, 8, 2 }, { 0x1F60, 0x1F67, 8, 1 }, { 0x1F70, 0x1F71, 74, 1 },
	{ 0x1F72, 0x1F75, 86, 1 }, { 0x1F76, 0x1F77, 100, 1 }, { 0x1F78, 0x1F79, 128, 1 },
	{ 0x1F7A, 0x1F7B, 112, 1 }, { 0x1F7C, 0x1F7D, 126, 1 }, { 0x1F80, 0x1F87, 8, 1 },
	{ 0x1F90, 0x1F97, 8, 1 }, { 0x1FA0, 0x1FA7, 8, 1 }, { 0x1FB0, 0x1FB1, 8, 1 },
	{ 0x1FB3, 0x1FB3, 9, 1 }, { 0x1FCC, 0x1FCC, -9, 1 }, { 0x1FD0, 0x1FD1, 8, 1 },
	{ 0x1FE0, 0x1FE1, 8, 1 }, { 0x1FE5, 0x1FE5, 7, 1 }, { 0x1FFC, 0x1FFC, -9, 1 },
	{ 0x214E, 0x214E, -28, 1 }, { 0x2170, 0x217F, -16, 1 }, { 0x2184, 0x2184, -1, 1 },
	{ 0x24D0, 0x24E9, -26, 1 }, { 0x2C30, 0x2C5E, -48, 1 }, { 0x2C61, 0x2C61, -1, 1 },
	{ 0x2C68, 0x2C6C, -1, 2 }, { 0x2C76, 0x2C76, -1, 1 }, { 0x2C81, 0x2CE3, -1, 2 },
	{ 0x2D00, 0x2D25, -7264, 1 }, { 0xFF41, 0xFF5A, -32, 1 },
};

constexpr u32 IDENTITY_RUN_MIN = 512;

/* Emits the units of the identity run [from, to) into out at n. */
constexpr size_t emit_identity(u16 *out, size_t n, u32 from, u32 to)
{
	if (to - from >= IDENTITY_RUN_MIN) {
		if (out) {
			out[n] = 0xFFFF;
			out[n + 1] = (u16)(to - from);
		}
		return n + 2;
	}
	for (u32 c = from; c < to; c++, n++)
		if (out)
			out[n] = (u16)c;
	return n;
}

/*
 * Emits the compressed units into out (when given); returns their count.
 * The ranges are sorted and disjoint, so walking them in order visits every
 * character that does not map to itself once, in ascending order.
 */
constexpr size_t compress_default(u16 *out)
{
	size_t n = 0;
	u32 pos = 0;

	for (const upcase_range &r : def_ranges) {
		for (u32 c = r.first; c <= r.last; c += r.step) {
			n = emit_identity(out, n, pos, c);
			if (out)
				out[n] = (u16)(c + r.delta);
			n++;
			pos = c + 1;
		}
	}
	return emit_identity(out, n, pos, 0x10000);
}

constexpr std::array<u16, UNI_DEF_UPCASE_UNITS> build_default()
{
	std::array<u16, UNI_DEF_UPCASE_UNITS> a{};

	compress_default(a.data());
	return a;
}

static_assert(compress_default(nullptr) == UNI_DEF_UPCASE_UNITS);

constexpr u32 checksum_units(const std::array<u16, UNI_DEF_UPCASE_UNITS> &a)
{
	u32 sum = 0;

	for (u16 u : a) {
		sum = ((sum & 1) ? 0x80000000U : 0) + (sum >> 1) + (u & 0xFF);
		sum = ((sum & 1) ? 0x80000000U : 0) + (sum >> 1) + (u >> 8);
	}
	return sum;
}

} // namespace

const std::array<u16, UNI_DEF_UPCASE_UNITS> uni_def_upcase = build_default();

static_assert(checksum_units(build_default()) == UNI_DEF_UPCASE_CHECKSUM);

void uni_def_upcase_bytes(u8 *out)
{
	for (size_t i = 0; i < uni_def_upcase.size(); i++) {
		out[2 * i] = (u8)uni_def_upcase[i];
		out[2 * i + 1] = (u8)(uni_def_upcase[i] >> 8);
	}
}

u32 upcase_checksum_bytes(const u8 *data, size_t len, u32 chksum)
{
	for (size_t i = 0; i < len; i++)
		chksum = ((chksum & 1) ? 0x80000000U : 0) + (chksum >> 1) + data[i];
	return chksum;
}

u16 **upcase_table_alloc(void)
{
	return (u16 **)kzalloc(UTBL_COL_COUNT * sizeof(u16 *), GFP_KERNEL);
}

void upcase_table_free(u16 **table)
{
	if (!table)
		return;
	for (u32 i = 0; i < UTBL_COL_COUNT; i++)
		kfree(table[i]);
	kfree(table);
}

/* Column of index, created as the identity when absent; NULL on failure. */
static u16 *upcase_column(u16 **table, u32 index)
{
	u32 col = index >> 8;
	u16 *p = table[col];

	if (p)
		return p;
	p = (u16 *)kmalloc(UTBL_ROW_COUNT * sizeof(u16), GFP_KERNEL);
	if (!p)
		return nullptr;
	for (u32 i = 0; i < UTBL_ROW_COUNT; i++)
		p[i] = (u16)((col << 8) | i);
	table[col] = p;
	return p;
}

int upcase_decode(u16 **table, struct upcase_decoder *st, const u8 *data, size_t bytes, bool default_table)
{
	for (size_t i = 0; i + 1 < bytes && st->index < 0x10000; i += 2) {
		u16 uni = qfat_le16(data + i);

		st->chksum = upcase_checksum_bytes(data + i, 2, st->chksum);
		if (st->skip_next) {
			st->index += uni;
			st->skip_next = false;
		} else if (uni == st->index) {
			st->index++;
		} else if (uni == 0xFFFF) {
			st->skip_next = true;
		} else {
			u16 *col = upcase_column(table, st->index);

			if (!col) {
				if (default_table)
					qfat_dmsg_err("failed to allocate memory for new column 0x%x\n",
						      st->index >> 8);
				else
					qfat_dmsg_err("failed to allocate memory for column 0x%X\n",
						      st->index >> 8);
				return -ENOMEM;
			}
			col[st->index & 0xFF] = uni;
			st->index++;
		}
	}
	return 0;
}

int upcase_load_default(u16 ***out)
{
	u8 bytes[UNI_DEF_UPCASE_UNITS * 2];
	struct upcase_decoder st = {};
	u16 **table;
	int err;

	table = upcase_table_alloc();
	if (!table)
		return -ENOMEM;
	uni_def_upcase_bytes(bytes);
	err = upcase_decode(table, &st, bytes, sizeof(bytes), true);
	if (!err && st.index < 0xFFFF)
		err = -EIO;
	if (err) {
		upcase_table_free(table);
		return err;
	}
	*out = table;
	return 0;
}
