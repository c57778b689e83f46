/*
 * Checks the arithmetic that locates, decodes, merges and normalises file allocation table
 * entries, with no volume behind it. Raw words are built by hand and the results compared with
 * literals. The 12-bit test writes its merged words back into a byte array, so damage to a
 * neighbouring entry would show.
 */
#include <gtest/gtest.h>

#include "fs/qfat/fatent.h"

TEST(fat_entry_codec, fat12_entries_share_bytes_without_clobbering_neighbours)
{
	/* Entries 2 (0x123) and 3 (0x456) pack into bytes 3..5 as 23 61 45. */
	u8 fat[6] = { 0xF8, 0xFF, 0xFF, 0x23, 0x61, 0x45 };
	// Entry 2 starts at byte 3 and entry 3 at byte 4, so both words contain byte 4.
	auto word = [&](u32 loc) { u32 off = loc + loc / 2; return (u16)(fat[off] | fat[off + 1] << 8); };
	EXPECT_EQ(fat12_ent_of(word(2), 2), 0x123u);
	EXPECT_EQ(fat12_ent_of(word(3), 3), 0x456u);

	// The word 0x6123 becomes 0x6ABC: the top nibble belongs to entry 3 and must survive.
	u16 w = fat12_ent_merge(word(2), 2, 0xABC);
	fat[3] = (u8)w;
	fat[4] = (u8)(w >> 8);
	EXPECT_EQ(fat12_ent_of(word(2), 2), 0xABCu);
	EXPECT_EQ(fat12_ent_of(word(3), 3), 0x456u);
	// The value is cut to 12 bits and 0x456A becomes 0xFFFA, keeping entry 2's nibble.
	w = fat12_ent_merge(word(3), 3, 0xFFFFFFFF);
	fat[4] = (u8)w;
	fat[5] = (u8)(w >> 8);
	EXPECT_EQ(fat12_ent_of(word(2), 2), 0xABCu);
	EXPECT_EQ(fat12_ent_of(word(3), 3), 0xFFFu);
}

TEST(fat_entry_codec, fat32_write_keeps_top_bits_and_stores_low_28)
{
	EXPECT_EQ(fat32_ent_merge(0xA0000005, 0xFFFFFFFF), 0xAFFFFFFFu);
	EXPECT_EQ(fat32_ent_merge(0x00000000, 0x00000123), 0x00000123u);
	EXPECT_EQ(fat_ent_normalize(FAT32, 0xAFFFFFFF), CLUS_EOF);
}

TEST(fat_entry_codec, raw_values_normalise_per_width)
{
	struct row {
		u32 type, raw, want;
	} rows[] = {
		{ FAT12, 0x000, CLUS_FREE }, { FAT12, 0xFF7, CLUS_BAD }, { FAT12, 0xFF8, CLUS_EOF },
		{ FAT12, 0xFF6, 0xFF6 },     { FAT16, 0xFFF7, CLUS_BAD }, { FAT16, 0xFFFF, CLUS_EOF },
		{ FAT16, 0x1234, 0x1234 },   { FAT32, 0x0FFFFFF7, CLUS_BAD }, { FAT32, 0xF0000003, 3 },
		{ FAT32, 0x0FFFFFF8, CLUS_EOF }, { EXFAT, 0xFFFFFFF7, CLUS_BAD }, { EXFAT, 0xFFFFFFF8, CLUS_EOF },
		{ EXFAT, 0x0FFFFFF8, 0x0FFFFFF8 },
	};
	for (const row &r : rows)
		EXPECT_EQ(fat_ent_normalize(r.type, r.raw), r.want) << std::hex << r.type << " " << r.raw;
}

TEST(fat_entry_codec, fat12_entry_at_sector_end_straddles_two_sectors)
{
	/* In a 512-byte sector, entry 341 starts at byte 511. */
	EXPECT_EQ(fat_ent_byte_offset(FAT12, 341), 511u);
	// 340 + 170 = 510, so this entry still ends inside the sector.
	EXPECT_EQ(fat_ent_byte_offset(FAT12, 340), 510u);
	EXPECT_EQ(fat_ent_byte_offset(FAT16, 256), 512u);
	EXPECT_EQ(fat_ent_byte_offset(FAT32, 0x3FFFFFFF), 0xFFFFFFFCull);
}
