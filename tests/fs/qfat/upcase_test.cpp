/*
 * Checks the built-in up-case table against the one mkfs.exfat puts on a fresh image, then the
 * decoder that expands the compressed form into lookup columns. The first test compares raw bytes
 * and checksums, the second looks characters up in the loaded default table, and the third feeds
 * the decoder a tiny table made by hand.
 */
#include <gtest/gtest.h>

#include "fs/qfat/ondisk.h"
#include "fs/qfat/upcase.h"
#include "qfat_test_util.h"

using namespace qfat_test;

namespace {

/* The up-case table mkfs.exfat writes, found through the root directory. */
std::vector<uint8_t> mkfs_exfat_upcase(const std::string &image, uint32_t *checksum)
{
	auto bs = read_bytes(image, 0, 512);
	uint32_t sect = 1u << bs[EXBPB_SECT_SHIFT];
	uint64_t clu = (uint64_t)sect << bs[EXBPB_CLU_SHIFT];
	uint64_t heap = (uint64_t)qfat_le32(&bs[EXBPB_HEAP_OFFSET]) * sect;
	uint32_t root = qfat_le32(&bs[EXBPB_ROOT_CLU]);
	// Cluster numbers start at 2, so cluster n lies (n - 2) clusters into the heap. Just the first
	// cluster of the root is searched; a type byte of 0 ends the directory.
	auto dir = read_bytes(image, heap + (root - 2) * clu, clu);
	for (size_t off = 0; off + 32 <= dir.size() && dir[off]; off += 32) {
		if (dir[off] != 0x82)
			continue;
		*checksum = qfat_le32(&dir[off + 4]);
		uint32_t first = qfat_le32(&dir[off + 20]);
		uint64_t len = qfat_le64(&dir[off + 24]);
		// Reads len bytes in one piece, which relies on the table's clusters being contiguous.
		return read_bytes(image, heap + (first - 2) * clu, len);
	}
	// No entry found: *checksum keeps the caller's value, and the empty result fails the size
	// check in the test.
	return {};
}

} // namespace

TEST(upcase_default, equals_the_table_mkfs_exfat_writes)
{
	tmpdir dir;
	std::string img = dir.file("ex.img");
	ASSERT_EQ(run("truncate -s 32M " + sh_quote(img) + " && mkfs.exfat " + sh_quote(img)), 0);
	uint32_t checksum = 0;
	auto theirs = mkfs_exfat_upcase(img, &checksum);
	ASSERT_EQ(theirs.size(), 5836u);
	EXPECT_EQ(checksum, UNI_DEF_UPCASE_CHECKSUM);

	std::vector<uint8_t> ours(UNI_DEF_UPCASE_UNITS * 2);
	uni_def_upcase_bytes(ours.data());
	EXPECT_EQ(ours, theirs);
	EXPECT_EQ(upcase_checksum_bytes(ours.data(), ours.size(), 0), UNI_DEF_UPCASE_CHECKSUM);
}

TEST(upcase_default, decodes_to_case_pairs_and_keeps_identity_columns_absent)
{
	u16 **t = nullptr;
	ASSERT_EQ(upcase_load_default(&t), 0);
	struct row {
		u16 in, out;
	} rows[] = {
		{ 'a', 'A' },       { 'z', 'Z' },       { 'A', 'A' },       { '0', '0' },
		{ 0x00E9, 0x00C9 }, { 0x00FF, 0x0178 }, { 0x03C2, 0x03A3 }, { 0x0451, 0x0401 },
		{ 0x1F80, 0x1F88 }, { 0x2170, 0x2160 }, { 0xFF41, 0xFF21 }, { 0x4E00, 0x4E00 },
		{ 0xFFFF, 0xFFFF }, { 0x00B5, 0x00B5 },
	};
	for (const row &r : rows)
		EXPECT_EQ(upcase_unit(t, r.in), r.out) << std::hex << r.in;
	// Columns are picked by the high byte. One whose 256 characters map to themselves stays null,
	// and upcase_unit() then returns its input, as for 0x4E00 above.
	EXPECT_EQ(t[0x4E], nullptr);
	EXPECT_NE(t[0x00], nullptr);
	upcase_table_free(t);
}

TEST(upcase_decode, skip_runs_and_checksum_of_a_small_table)
{
	/* 'a'..'c' -> 'A'..'C' after skipping 0x61 identity characters. */
	std::vector<u16> units = { 0xFFFF, 0x61, 'A', 'B', 'C', 0xFFFF, 0xFF9C };
	std::vector<u8> bytes;
	for (u16 u : units) {
		// Units are stored low byte first, as on disk.
		bytes.push_back((u8)u);
		bytes.push_back((u8)(u >> 8));
	}
	u16 **t = upcase_table_alloc();
	ASSERT_NE(t, nullptr);
	upcase_decoder st = {};
	ASSERT_EQ(upcase_decode(t, &st, bytes.data(), bytes.size(), false), 0);
	// 0x61 skipped + 3 letters + 0xFF9C skipped = 0x10000: the decoder must cover the 16-bit range
	// exactly.
	EXPECT_EQ(st.index, 0x10000u);
	// The checksum runs over the raw bytes, skip markers and counts included.
	EXPECT_EQ(st.chksum, upcase_checksum_bytes(bytes.data(), bytes.size(), 0));
	EXPECT_EQ(upcase_unit(t, 'b'), 'B');
	EXPECT_EQ(upcase_unit(t, 'd'), 'd');
	upcase_table_free(t);
}
