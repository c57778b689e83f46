/*
 * Looks names up directly in the root directory of a small FAT16 image filled by mtools. The
 * fixture builds the image first, a test may then patch raw entry bytes, and only after that does
 * mount() attach the volume and prepare a root inode. Lookups fill a FILE_ID_T, whose type, size
 * and start cluster are checked along with the return code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <linux/slab.h>

using namespace qfat_test;

namespace {

struct lookup_fixture : ::testing::Test {
	tmpdir dir;
	std::string img;
	volume v;
	struct qfat_inode_info *root = nullptr;

	void SetUp() override
	{
		img = dir.file("l.img");
		make_fat_image(img, 16, 16384, "-s 4");
		mtools_drive(dir, img);
		ASSERT_EQ(run("mmd x:/sub && echo -n z > " + sh_quote(dir.file("a")) + " && : > " +
			      sh_quote(dir.file("e")) + " && mcopy " + sh_quote(dir.file("a")) + " x:/a.txt && mcopy " +
			      sh_quote(dir.file("e")) + " x:/empty && mcopy " + sh_quote(dir.file("a")) +
			      " 'x:/sub/Hello World.txt'"),
			  0);
	}
	// A test that stops before mount() leaves root null, which kfree accepts.
	void TearDown() override { kfree(root); }
	void mount()
	{
		volume_opts o;
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0);
		// This root inode is made by hand; fields not set below stay zero. Its entry is -1 because
		// a root directory has no entry of its own.
		root = (struct qfat_inode_info *)kzalloc(sizeof(*root), GFP_KERNEL);
		root->vfs_inode.i_sb = v.sb;
		root->fid.start_clu = v.fsi()->root_cluster;
		root->fid.flags = ALLOC_FAT_CHAIN;
		root->fid.type = TYPE_DIR;
		root->fid.entry = -1;
		root->fid.hint_femp.eidx = -1;
		root->fid.version = ~0u;
	}
	int find(const std::string &name, FILE_ID_T *fid)
	{
		// The lookup takes a non-const pointer, so it gets a private copy of the name.
		std::string buf = name;
		*fid = {};
		return fscore_lookup(&root->vfs_inode, (u8 *)buf.data(), fid);
	}
	/* Byte offset of the 8.3 entry called name11 in the fixed root. */
	u64 root_entry(const char *name11)
	{
		auto g = fsck_fat_geometry(img);
		// Steps through the 32-byte entries until a first byte of 0, which marks the end of the
		// directory. A result of 0 means not found, as offset 0 is the boot sector.
		for (u64 off = g.root_start * g.sector_size;; off += 32) {
			auto e = read_bytes(img, off, 32);
			if (e.size() < 32 || e[0] == 0)
				return 0;
			if (!memcmp(e.data(), name11, 11))
				return off;
		}
	}
};

TEST_F(lookup_fixture, names_resolve_as_the_directory_holds_them)
{
	mount();
	// Trailing dots are ignored, so "sub..." finds sub, while "..." has nothing left to find.
	// Device names are refused with or without an extension.
	struct tcase {
		std::string name;
		int ret;
		u32 type;
	} cases[] = {
		{"sub", 0, TYPE_DIR},
		{"SUB", 0, TYPE_DIR},
		{"sub...", 0, TYPE_DIR},
		{"a.txt", 0, TYPE_FILE},
		{"A.TXT.", 0, TYPE_FILE},
		{"...", -ENOENT, 0},
		{"nothere", -ENOENT, 0},
		{"con", -EINVAL, 0},
		{"LPT1.txt", -EINVAL, 0},
		{std::string(1531, 'a'), -ENAMETOOLONG, 0},
		{std::string(255, 'a'), -ENOENT, 0},
	};
	for (const auto &c : cases) {
		FILE_ID_T fid;
		EXPECT_EQ(find(c.name, &fid), c.ret) << c.name.substr(0, 16);
		if (c.ret == 0) {
			EXPECT_EQ(fid.type, c.type) << c.name;
		}
	}
	FILE_ID_T fid;
	ASSERT_EQ(find("sub", &fid), 0);
	EXPECT_EQ(fid.size, v.fsi()->cluster_bytes) << "a directory's size is its chain";
	ASSERT_EQ(find("a.txt", &fid), 0);
	EXPECT_EQ(fid.size, 1u);
	EXPECT_EQ(fid.hint_bmap.off, CLUS_EOF);
	ASSERT_EQ(find("empty", &fid), 0);
	EXPECT_EQ(fid.start_clu, CLUS_EOF) << "an empty file has no cluster";
}

TEST_F(lookup_fixture, start_clusters_outside_the_volume_are_eio)
{
	u64 off = root_entry("A       TXT");
	ASSERT_NE(off, 0u);
	// Bytes 26 and 27 hold the low half of the start cluster, low byte first, giving 0xFFF0 =
	// 65520. With 2 KiB clusters a 16 MiB volume has fewer than 8192.
	write_bytes(img, off + 26, {0xF0, 0xFF});
	u64 off_sub = root_entry("SUB        ");
	ASSERT_NE(off_sub, 0u);
	write_bytes(img, off_sub + 26, {0x00, 0x00}); /* a directory without a cluster */
	// The size field at offset 28 becomes 0x800, that is 2048 bytes.
	write_bytes(img, off_sub + 28, {0x00, 0x08, 0x00, 0x00});
	mount();
	FILE_ID_T fid;
	EXPECT_EQ(find("a.txt", &fid), -EIO);
	EXPECT_NE(dmesg().find("invalid start cluster"), std::string::npos);
	EXPECT_EQ(find("empty", &fid), 0) << "other entries still resolve";
}

} // namespace
