/*
 * Checks how boot sectors are turned into volume geometry, without mounting anything. Each test
 * gets a sector from a mkfs image or builds one by hand, passes it to the parser that fits its
 * format, and looks at the error code, the geometry and the collected messages. Good images are
 * compared with what fsck reports, hand-made sectors probe exact limits, and damaged copies of
 * good sectors must be refused with a fitting message.
 */
#include <gtest/gtest.h>

#include <linux/errno.h>

#include <functional>
#include <memory>

#include "fs/qfat/bpb.h"
#include "fs/qfat/ondisk.h"
#include "qfat_test_util.h"

using namespace qfat_test;

namespace {

using sector = std::vector<uint8_t>;

// The result of one parse. The messages are kept next to the error code, so a test can check why a
// sector was refused and print the reason when an assertion fails.
struct parsed {
	int err;
	std::unique_ptr<FS_INFO_T> fsi;
	qfat_msgs msgs;
	// Joins the messages with a newline after each, so one substring search covers them all.
	std::string text() const
	{
		std::string s;
		for (u32 i = 0; i < msgs.n; i++)
			s += std::string(msgs.line[i].text) + "\n";
		return s;
	}
};

// sect_shift is the base-2 logarithm of the sector size: 9 for 512 bytes, 12 for 4096. The exFAT
// test has to come first, because an exFAT boot sector holds zeros where FAT keeps its 16-bit FAT
// size and would otherwise be taken for FAT32. Among the rest, a zero there means FAT32.
parsed parse(const sector &bs, u32 sect_shift)
{
	parsed p{ 0, std::make_unique<FS_INFO_T>(), {} };
	if (bpb_is_exfat(bs.data()))
		p.err = exfat_bpb_geometry(p.fsi.get(), bs.data(), sect_shift, &p.msgs);
	else if (qfat_le16(&bs[BPB_FAT_SZ16]) == 0)
		p.err = fat32_bpb_geometry(p.fsi.get(), bs.data(), sect_shift, &p.msgs);
	else
		p.err = fat16_bpb_geometry(p.fsi.get(), bs.data(), sect_shift, &p.msgs);
	return p;
}

/* A synthetic FAT12/16 boot sector: 512-byte sectors, 1 sector per cluster. */
sector fat16_sector(u32 clusters, u32 fats, u32 fat_size, u32 root_entries = 512)
{
	sector bs(512, 0);
	// A directory entry takes 32 bytes, so the default 512 entries fill 512 * 32 / 512 = 32
	// sectors.
	u32 root_sectors = root_entries * 32 / 512;
	// The volume is laid out as one reserved sector, the FAT copies, the root directory and then
	// the clusters. For 4084 clusters and two FATs of 16 sectors that is 1 + 32 + 32 + 4084 =
	// 4149.
	u32 total = 1 + fats * fat_size + root_sectors + clusters;
	qfat_put_le16(&bs[BPB_BYTES_PER_SEC], 512);
	bs[BPB_SEC_PER_CLUS] = 1;
	qfat_put_le16(&bs[BPB_RSVD_SECS], 1);
	bs[BPB_NUM_FATS] = (u8)fats;
	qfat_put_le16(&bs[BPB_ROOT_ENTS], (u16)root_entries);
	qfat_put_le16(&bs[BPB_FAT_SZ16], (u16)fat_size);
	// The 16-bit total stays zero, which tells a reader to use this 32-bit one.
	qfat_put_le32(&bs[BPB_TOT_SEC32], total);
	bs[BPB_MEDIA] = 0xF8;
	qfat_put_le16(&bs[BPB_SIGNATURE_OFF], BOOT_SIGNATURE);
	return bs;
}

u32 fat_bits(u32 vol_type)
{
	return vol_type == FAT12 ? 12 : vol_type == FAT16 ? 16 : 32;
}

} // namespace

TEST(bpb_geometry, mkfs_fat_images_match_fsck_geometry)
{
	struct row {
		int bits;
		const char *opts;
		u64 kib;
	} rows[] = {
		{ 12, "-S 512", 4000 },     { 12, "-S 4096 -f 1", 8000 },  { 16, "-S 512 -h 63", 40000 },
		{ 16, "-S 4096", 65536 },   { 16, "-S 512 -f 1", 20000 },  { 32, "-S 512", 40000 },
		{ 32, "-S 4096 -h 2048", 40000 }, { 32, "-S 512 -f 1 -s 1", 70000 },
	};
	tmpdir dir;
	for (const row &r : rows) {
		std::string img = dir.file("g.img");
		run("rm -f " + sh_quote(img));
		make_fat_image(img, r.bits, r.kib, r.opts);
		fsck_geometry g = fsck_fat_geometry(img);
		// This also guards the shift below: counting the trailing zeros of 0 is undefined.
		ASSERT_NE(g.sector_size, 0u) << r.opts;
		sector bs = read_bytes(img, 0, g.sector_size);
		parsed p = parse(bs, (u32)__builtin_ctzll(g.sector_size));
		SCOPED_TRACE(std::to_string(r.bits) + " " + r.opts);
		ASSERT_EQ(p.err, 0) << p.text();
		EXPECT_EQ(fat_bits(p.fsi->vol_type), g.fat_bits);
		EXPECT_EQ(p.fsi->fat1_sector, g.fat_start);
		EXPECT_EQ(p.fsi->num_fats, g.num_fats);
		EXPECT_EQ(p.fsi->fat_sectors, g.fat_sectors);
		// FAT32 has no fixed root area; its root directory is a cluster chain, so there is no
		// start sector to compare.
		if (r.bits != 32) {
			EXPECT_EQ(p.fsi->root_sector, g.root_start);
		}
		EXPECT_EQ(p.fsi->data_sector, g.data_start);
		// total_clusters includes the two reserved entries at the start of the FAT, while fsck
		// counts data clusters only.
		EXPECT_EQ(p.fsi->total_clusters - 2, g.data_clusters);
		EXPECT_EQ(p.fsi->total_sectors, g.total_sectors);
		// With a single FAT the second start equals the first, so there is no separate mirror.
		EXPECT_EQ(p.fsi->fat2_sector, g.num_fats == 1 ? g.fat_start : g.fat_start + g.fat_sectors);
	}
}

TEST(bpb_geometry, fat12_below_4085_clusters_and_fat16_from_4085)
{
	// Both sectors have the same FAT size and differ by one cluster, so only the cluster count can
	// decide the type. Sixteen FAT sectors hold 4096 16-bit entries, enough for the 4087 needed.
	parsed a = parse(fat16_sector(4084, 2, 16), 9);
	parsed b = parse(fat16_sector(4085, 2, 16), 9);
	ASSERT_EQ(a.err, 0) << a.text();
	ASSERT_EQ(b.err, 0) << b.text();
	EXPECT_EQ(a.fsi->vol_type, (u32)FAT12);
	EXPECT_EQ(a.fsi->total_clusters, 4086u);
	EXPECT_EQ(b.fsi->vol_type, (u32)FAT16);
	EXPECT_EQ(b.fsi->total_clusters, 4087u);
}

TEST(bpb_geometry, root_and_heap_follow_every_fat_copy)
{
	parsed p = parse(fat16_sector(5000, 3, 20), 9);
	ASSERT_EQ(p.err, 0) << p.text();
	EXPECT_EQ(p.fsi->num_fats, 3u);
	EXPECT_EQ(p.fsi->fat1_sector, 1u);
	// One reserved sector puts the copies of 20 sectors at 1, 21 and 41. The root follows at 61,
	// and its 32 sectors put the data at 93.
	EXPECT_EQ(p.fsi->fat2_sector, 21u);
	EXPECT_EQ(p.fsi->root_sector, 61u);
	EXPECT_EQ(p.fsi->data_sector, 61u + 32);
	EXPECT_EQ(p.fsi->total_clusters, 5002u);
}

TEST(bpb_geometry, dirty_flag_is_read_and_warned)
{
	sector bs = fat16_sector(5000, 2, 20);
	bs[BPB16_STATE] = 0x01;
	parsed p = parse(bs, 9);
	ASSERT_EQ(p.err, 0);
	// A dirty volume is still accepted: parsing returns 0, sets the flag and leaves exactly one
	// message, marked for st.
	EXPECT_EQ(p.fsi->vol_flags, (u32)VOL_DIRTY);
	ASSERT_EQ(p.msgs.n, 1u);
	EXPECT_TRUE(p.msgs.line[0].st);
	EXPECT_NE(p.text().find("Volume was not properly unmounted"), std::string::npos);
}

TEST(bpb_geometry, corrupted_boot_sectors_are_refused_with_a_message)
{
	tmpdir dir;
	std::string f16 = dir.file("f16.img"), f32 = dir.file("f32.img"), ex = dir.file("ex.img");
	make_fat_image(f16, 16, 40000, "-S 512");
	make_fat_image(f32, 32, 70000, "-S 512 -s 1");
	ASSERT_EQ(run("truncate -s 64M " + sh_quote(ex) + " && mkfs.exfat " + sh_quote(ex)), 0);
	const sector base16 = read_bytes(f16, 0, 512), base32 = read_bytes(f32, 0, 512), baseex = read_bytes(ex, 0, 512);
	// The untouched sectors must parse first; otherwise a refusal further down could come from the
	// image and not from the edit.
	ASSERT_EQ(parse(base16, 9).err, 0);
	ASSERT_EQ(parse(base32, 9).err, 0);
	ASSERT_EQ(parse(baseex, 9).err, 0);

	using edit = std::function<void(sector &)>;
	// These helpers build an edit to be run later. They capture offset and value by copy, since
	// the edit outlives the call that made it.
	auto u8at = [](size_t off, u8 v) { return edit([=](sector &s) { s[off] = v; }); };
	auto u16at = [](size_t off, u16 v) { return edit([=](sector &s) { qfat_put_le16(&s[off], v); }); };
	auto u32at = [](size_t off, u32 v) { return edit([=](sector &s) { qfat_put_le32(&s[off], v); }); };
	auto u64at = [](size_t off, u64 v) { return edit([=](sector &s) { qfat_put_le64(&s[off], v); }); };
	// Needed where one change is not enough. The total size can sit in a 16-bit or a 32-bit field,
	// so rows that change it set both.
	auto both = [](edit a, edit b) { return edit([=](sector &s) { a(s); b(s); }); };

	struct row {
		const char *what;
		const sector *base;
		edit change;
		// The sector shift handed to the parser. The rows for shifts 8 and 13 pass the same value
		// as the field, so the range check has to refuse them; the mismatch row has 9 in the field
		// but passes 12.
		u32 sect_shift;
		// Part of the expected message, which shows that the intended check refused the sector and
		// not another one.
		const char *msg;
	} rows[] = {
		{ "spc 0", &base16, u8at(BPB_SEC_PER_CLUS, 0), 9, "bogus sectors per cluster 0" },
		{ "spc 3", &base16, u8at(BPB_SEC_PER_CLUS, 3), 9, "bogus sectors per cluster 3" },
		{ "no FATs", &base16, u8at(BPB_NUM_FATS, 0), 9, "bogus number of FAT structure" },
		{ "no reserved", &base16, u16at(BPB_RSVD_SECS, 0), 9, "bogus number of reserved sectors" },
		{ "no size", &base16, both(u16at(BPB_TOT_SEC16, 0), u32at(BPB_TOT_SEC32, 0)), 9,
		  "bogus number of total sector count" },
		{ "no root entries", &base16, u16at(BPB_ROOT_ENTS, 0), 9, "bogus number of max dentry count" },
		{ "data past end", &base16, both(u16at(BPB_TOT_SEC16, 100), u32at(BPB_TOT_SEC32, 0)), 9,
		  "bogus data start sector" },
		{ "fat16 too small", &base16, u16at(BPB_FAT_SZ16, 2), 9, "bogus fat size 2 for" },
		{ "fat16 too many", &base16,
		  both(u8at(BPB_SEC_PER_CLUS, 1), both(u16at(BPB_TOT_SEC16, 0), u32at(BPB_TOT_SEC32, 2000000))), 9,
		  "bogus number of clusters" },
		{ "fat32 no fat", &base32, u32at(BPB32_FAT_SZ32, 0), 9, "bogus fat size" },
		{ "fat32 fat too small", &base32, u32at(BPB32_FAT_SZ32, 1), 9, "bogus fat size 1 for" },
		{ "fat32 too many", &base32, u32at(BPB_TOT_SEC32, 0xFFFFFFFF), 9, "bogus" },
		{ "fat32 root 0", &base32, u32at(BPB32_ROOT_CLUS, 0), 9, "bogus root cluster 0" },
		{ "fat32 root 1", &base32, u32at(BPB32_ROOT_CLUS, 1), 9, "bogus root cluster 1" },
		{ "fat32 root past end", &base32, u32at(BPB32_ROOT_CLUS, 0x7FFFFFFF), 9, "bogus root cluster" },
		{ "exfat shift 8", &baseex, u8at(EXBPB_SECT_SHIFT, 8), 8, "bogus sector size bits 8" },
		{ "exfat shift 13", &baseex, u8at(EXBPB_SECT_SHIFT, 13), 13, "bogus sector size bits 13" },
		{ "exfat shift mismatch", &baseex, u8at(EXBPB_SECT_SHIFT, 9), 12, "bogus sector size bits 9" },
		{ "exfat cluster 2^26", &baseex, u8at(EXBPB_CLU_SHIFT, 17), 9, "bogus cluster size bits 17" },
		{ "exfat cluster shift 255", &baseex, u8at(EXBPB_CLU_SHIFT, 255), 9, "bogus cluster size bits" },
		{ "exfat no FATs", &baseex, u8at(EXBPB_NUM_FATS, 0), 9, "bogus number of FAT structure" },
		{ "exfat no fat", &baseex, u32at(EXBPB_FAT_LENGTH, 0), 9, "bogus fat size" },
		{ "exfat no size", &baseex, u64at(EXBPB_VOL_LENGTH, 0), 9, "bogus number of total sector count" },
		{ "exfat fat past end", &baseex, u32at(EXBPB_FAT_OFFSET, 0xFFFFFFF0), 9, "bogus fat offset" },
		{ "exfat heap past end", &baseex, u32at(EXBPB_HEAP_OFFSET, 0xFFFFFFF0), 9, "bogus cluster heap" },
		{ "exfat fat at the heap", &baseex,
		  edit([](sector &s) { qfat_put_le32(&s[EXBPB_FAT_OFFSET], qfat_le32(&s[EXBPB_HEAP_OFFSET])); }), 9,
		  "bogus fat offset" },
		{ "exfat no clusters", &baseex, u32at(EXBPB_CLU_COUNT, 0), 9, "bogus cluster heap" },
		{ "exfat clusters past end", &baseex, u32at(EXBPB_CLU_COUNT, 0x00FFFFFF), 9, "bogus cluster heap" },
		{ "exfat clusters max", &baseex, u32at(EXBPB_CLU_COUNT, 0xFFFFFFFF), 9, "bogus cluster heap" },
		{ "exfat fat too small", &baseex, u32at(EXBPB_FAT_LENGTH, 1), 9, "bogus fat size 1 for" },
		{ "exfat root 0", &baseex, u32at(EXBPB_ROOT_CLU, 0), 9, "bogus root cluster 0" },
		{ "exfat root past end", &baseex, u32at(EXBPB_ROOT_CLU, 0x10000000), 9, "bogus root cluster" },
	};
	for (const row &r : rows) {
		// Each row edits its own copy, so the changes of one row never reach the next.
		sector bs = *r.base;
		r.change(bs);
		parsed p = parse(bs, r.sect_shift);
		EXPECT_EQ(p.err, -EINVAL) << r.what;
		EXPECT_NE(p.text().find(r.msg), std::string::npos) << r.what << ": " << p.text();
	}
}
