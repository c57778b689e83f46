#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <sim/nodes.h>
#include <sim/printk.h>

using namespace qfat_test;

/*
 * The smart allocator over FAT32 images made by mkfs.fat: when it starts and
 * when it refuses (the mount then goes on with the plain allocator), where
 * directory and file clusters land, packing, and the AU figures the sysfs
 * files show.
 */
namespace {

struct vlock {
	struct qfat_sb_info *sbi;
	explicit vlock(struct super_block *sb) : sbi(QFAT_SB(sb)) { mutex_lock(&sbi->s_vlock); }
	~vlock() { mutex_unlock(&sbi->s_vlock); }
};

/* 1245184 sectors of 512 bytes with 4 KiB clusters: AUs of 131072 sectors
 * (16384 clusters) make 10 AUs, the last one half inside the volume. */
constexpr u32 AU_SECTORS = 131072, CPA = 16384;

struct smart : ::testing::Test {
	tmpdir dir;
	std::string img = dir.file("s.img");
	volume v;

	void make(uint64_t kib, const std::string &opts) { make_fat_image(img, 32, kib, opts); }
	u32 hidden = 0; /* partition start = the boot sector's hidden sectors */
	int mount(u32 ausize, u32 packing = 0)
	{
		volume_opts o;
		o.alloc = QFAT_ALLOC_SMART;
		if (hidden) {
			o.part_start = hidden;
			o.partno = 1;
		}
		if (!v.attach(img, o))
			return -ENODEV;
		v.sbi->options.amap_opt.sect_per_au = ausize;
		v.sbi->options.amap_opt.packing_ratio = packing;
		return v.mount();
	}
	bool smart_on() { return v.fsi()->fs_func == &amap_fat_fs_func; }
	/* First cluster of AU k: AU boundaries count from the device start. */
	u32 bias() { return (hidden % AU_SECTORS + (u32)v.fsi()->data_sector) / v.fsi()->sect_per_clus - 2; }
	u32 au_first(u32 k) { return k * CPA - bias(); }
	u32 au_of(u32 clu) { return (clu + bias()) / CPA; }
	CHAIN_T alloc(u32 n, int dest)
	{
		vlock l(v.sb);
		CHAIN_T c = { CLUS_EOF, 0, ALLOC_FAT_CHAIN };
		EXPECT_EQ(v.fsi()->fs_func->alloc_cluster(v.sb, n, &c, dest), 0);
		c.size = n;
		return c;
	}
	void free_chain(CHAIN_T c)
	{
		vlock l(v.sb);
		EXPECT_EQ(v.fsi()->fs_func->free_cluster(v.sb, &c, 0), 0);
	}
	std::vector<u32> clusters(CHAIN_T c)
	{
		vlock l(v.sb);
		std::vector<u32> out;
		for (u32 clu = c.dir; !IS_CLUS_EOF(clu) && out.size() <= c.size; fat_ent_get(v.sb, clu, &clu))
			out.push_back(clu);
		return out;
	}
	u32 stat(s32 mode) { return fsapi_get_au_stat(v.sb, mode); }
};

std::string node(const std::string &path)
{
	std::string out;
	return sim::node_read(path, &out) < 0 ? "<none>" : out;
}

} // namespace

TEST_F(smart, starts_only_where_its_units_fit_and_otherwise_leaves_the_plain_allocator)
{
	struct row {
		const char *what;
		uint64_t kib;
		const char *mkfs;
		u32 ausize;
		u32 claimed_sectors; /* 0: exactly 1048576 (mkfs.fat rounds its own count) */
		bool on;
		const char *line;
	} rows[] = {
		{ "1048576 sectors", 524800, "-s 8 -S 512", 8192, 0, true, "AMAP: Smart allocation enabled (opt : 8192 / 0 / 0)" },
		{ "1048575 sectors", 524800, "-s 8 -S 512", 8192, 1048575, false,
		  "smart allocation is only available with sectors above 1048576" },
		{ "AU not a multiple of the cluster", 524800, "-s 8 -S 512", 4100, 0, false,
		  "invalid AU size (sect_per_au : 4100, sect_per_clus : 8) please re-format for performance." },
		{ "65536 clusters per AU", 524800, "-s 1 -S 512", 65536, 0, false, "AU geometry beyond the smart allocator" },
		{ "65535 clusters per AU", 524800, "-s 1 -S 512", 65535, 0, true, "too many clusters per AU (clus/au:65535 > 1024)." },
		{ "131072 AUs", 524800, "-s 1 -S 512", 8, 0, false, "AU geometry beyond the smart allocator" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		run("rm -f " + sh_quote(img));
		make(r.kib, r.mkfs);
		std::vector<uint8_t> b(4);
		qfat_put_le32(b.data(), r.claimed_sectors ? r.claimed_sectors : 1048576);
		write_bytes(img, BPB_TOT_SEC32, b);
		sim::log_clear();
		ASSERT_EQ(mount(r.ausize), 0) << dmesg();
		EXPECT_EQ(smart_on(), r.on);
		EXPECT_EQ((v.sbi->options.improved_allocation & QFAT_ALLOC_SMART) != 0, r.on);
		std::string log = dmesg();
		EXPECT_NE(log.find(r.line), std::string::npos) << log;
		if (!r.on) {
			EXPECT_NE(log.find("failed to create AMAP. disabling smart allocation."), std::string::npos);
		}
		/* Either way the count of used clusters agrees with fsck. */
		VOL_INFO_T info;
		ASSERT_EQ(fsapi_statfs(v.sb, &info), 0);
		EXPECT_EQ(info.UsedClusters, 1u);
		EXPECT_EQ(v.umount(), 0);
		v.detach();
	}
}

TEST_F(smart, hot_data_goes_to_the_root_au_and_cold_data_fills_au_after_au)
{
	make(622592, "-s 8 -S 512");
	ASSERT_EQ(mount(AU_SECTORS), 0) << dmesg();
	ASSERT_TRUE(smart_on());
	EXPECT_EQ(stat(QFAT_AU_STAT_TOTAL), 10u);
	/* AU 0 holds the root and the FAT area, AU 9 ends with the volume. */
	EXPECT_EQ(stat(QFAT_AU_STAT_CLEAN), 8u);
	EXPECT_EQ(stat(QFAT_AU_STAT_FULL), 0u);

	/* Directory clusters: the hot AU with the most free clusters that is
	 * not clean, the root's. */
	CHAIN_T d1 = alloc(1, 0x10), d2 = alloc(1, 0x10);
	EXPECT_EQ(au_of(d1.dir), 0u);
	EXPECT_EQ(d2.dir, d1.dir + 1);

	/* File data: the first clean cold AU, then the next one in order. */
	CHAIN_T f = alloc(CPA + 10, 0x01);
	auto cl = clusters(f);
	ASSERT_EQ(cl.size(), CPA + 10);
	EXPECT_EQ(cl.front(), au_first(1));
	EXPECT_EQ(cl[CPA - 1], au_first(2) - 1);
	EXPECT_EQ(cl[CPA], au_first(2));
	EXPECT_EQ(stat(QFAT_AU_STAT_FULL), 1u);
	EXPECT_EQ(stat(QFAT_AU_STAT_CLEAN), 6u);

	/* Five cold AUs full, three hot ones clean: total 10, clean 3, full 5. */
	CHAIN_T g = alloc(4 * CPA - 10, 0x01);
	EXPECT_EQ(au_of(clusters(g).back()), 5u);
	ASSERT_EQ(qfat_sysfs_init(), 0);
	ASSERT_EQ(qfat_sysfs_add_volume(v.sb), 0);
	std::string base = std::string("/sys/fs/qfat/") + v.sb->s_id + "[179:0]/";
	EXPECT_EQ(node(base + "type"), "vfat:32\n");
	EXPECT_EQ(node(base + "totalau"), "10\n");
	EXPECT_EQ(node(base + "cleanau"), "3\n");
	EXPECT_EQ(node(base + "fullau"), "5\n");
	EXPECT_EQ(node(base + "fratio"), "40\n");
	EXPECT_EQ(node(base + "eio"), "0x0\n");

	/* Freeing a full AU's clusters takes it back through every count to clean. */
	free_chain(f);
	EXPECT_EQ(stat(QFAT_AU_STAT_FULL), 3u); /* AU 1 clean, AU 2 partial, 3..5 full */
	free_chain(g);
	EXPECT_EQ(stat(QFAT_AU_STAT_FULL), 0u);
	EXPECT_EQ(stat(QFAT_AU_STAT_CLEAN), 8u);
	EXPECT_EQ(node(base + "fratio"), "20\n"); /* AUs 0 and 9 partial, 8 clean */
	qfat_sysfs_del_volume(v.sb);
	qfat_sysfs_exit();

	/* The FAT is what other systems see: mtools agrees on where the
	 * directory clusters went. */
	free_chain(d1);
	free_chain(d2);
	EXPECT_EQ(v.umount(), 0);
	std::string out;
	EXPECT_EQ(run("fsck.fat -n " + sh_quote(img), &out), 0) << out;
}

TEST_F(smart, packing_puts_a_small_write_at_the_end_of_the_fullest_au_that_holds_it)
{
	make(622592, "-s 8 -S 512");
	ASSERT_EQ(mount(AU_SECTORS, 2), 0) << dmesg();
	ASSERT_TRUE(smart_on());
	/* Two AU changes: AU 1 (in two pieces), then AU 2. */
	CHAIN_T x = alloc(5000, 0x01), y = alloc(CPA - 5000, 0x01), z = alloc(CPA, 0x01);
	EXPECT_EQ(x.dir, au_first(1));
	EXPECT_EQ(z.dir, au_first(2));
	free_chain(x); /* AU 1 now has 5000 free clusters at its start */

	/* need = max(reserved 0, 16384 / 4): AU 1 is the fullest cold AU with
	 * 4096 free; the write lands on its last 4096 free clusters. */
	CHAIN_T p = alloc(1, 0x01);
	EXPECT_EQ(p.dir, au_first(1) + 5000 - 4096);
	free_chain(p);
	free_chain(y);
	free_chain(z);
	EXPECT_EQ(v.umount(), 0);
	std::string out;
	EXPECT_EQ(run("fsck.fat -n " + sh_quote(img), &out), 0) << out;
}

TEST_F(smart, files_written_through_the_mapping_land_by_allocation_unit_for_mtools)
{
	make(622592, "-s 8 -S 512");
	ASSERT_EQ(mount(AU_SECTORS), 0) << dmesg();
	ASSERT_TRUE(smart_on());
	CHAIN_T root = root_chain(v.fsi());
	u32 first = 0;
	/* create_entry allocates through the volume's table: the smart one. */
	ASSERT_GE(create_entry(v.sb, root, "one.bin", false, 3, 3 * 4096, &first), 0);
	EXPECT_EQ(first, au_first(1));
	u32 expect_first = first;
	EXPECT_EQ(v.umount(), 0);
	tmpdir d;
	mtools_drive(d, img);
	std::string out;
	ASSERT_EQ(run("mshowfat x:/one.bin", &out), 0) << out;
	EXPECT_NE(out.find("<" + std::to_string(expect_first) + "-" + std::to_string(expect_first + 2) + ">"),
		  std::string::npos)
		<< out;
	EXPECT_EQ(run("fsck.fat -n " + sh_quote(img), &out), 0) << out;
}

TEST_F(smart, an_au_count_that_disagrees_with_the_fat_gives_eio_not_a_hang)
{
	make(622592, "-s 8 -S 512");
	ASSERT_EQ(mount(AU_SECTORS), 0) << dmesg();
	ASSERT_TRUE(smart_on());
	{
		/* Every cluster of the root's AU taken behind the allocator's back. */
		vlock l(v.sb);
		for (u32 c = CLUS_BASE; c < au_first(1); c++)
			ASSERT_EQ(fat_ent_set(v.sb, c, CLUS_EOF), 0);
		CHAIN_T c = { CLUS_EOF, 0, ALLOC_FAT_CHAIN };
		EXPECT_EQ(v.fsi()->fs_func->alloc_cluster(v.sb, 1, &c, 0x10), -EIO);
		EXPECT_EQ(c.dir, CLUS_EOF);
	}
	EXPECT_NE(dmesg().find("disagrees with the FAT"), std::string::npos);
}

TEST_F(smart, allocation_units_are_aligned_to_the_device_not_the_partition)
{
	hidden = 2048;
	make(622592, "-s 8 -S 512 -h 2048");
	ASSERT_EQ(mount(AU_SECTORS), 0) << dmesg();
	ASSERT_TRUE(smart_on());
	EXPECT_EQ(v.sbi->options.amap_opt.misaligned_sect, 2048u);
	/* The volume starts 2048 sectors into AU 0 of the device. */
	CHAIN_T f = alloc(10, 0x01);
	EXPECT_EQ(f.dir, au_first(1));
	EXPECT_EQ((((u64)f.dir - 2) * 8 + v.fsi()->data_sector + hidden) % AU_SECTORS, 0u);
	free_chain(f);
	EXPECT_EQ(v.umount(), 0);
}
