/*
 * Images are built and filled from the host with mtools, then the cluster mapping functions are
 * called directly on inodes assembled by hand from root directory entries. The usual path is
 * make() for the image, host_file() and mcopy for the content, mount(), file_inode::open(), and
 * then fscore_map_clus() or fscore_truncate(). host_file() returns the bytes it wrote, so they
 * serve as the reference for what the mapped clusters hold. The error cases edit FAT entries or
 * inode fields in place before mapping.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <linux/slab.h>

using namespace qfat_test;

/*
 * Cluster mapping over files written by mtools: every mapped cluster must
 * hold the bytes mcopy put there, chains that end early or loop are EIO,
 * and nothing past the end of a file is ever handed out as its own.
 */
namespace {

/* An inode of the mapping layer for a file found in the root directory. */
struct file_inode {
	struct qfat_inode_info *qi = nullptr;
	struct inode *inode = nullptr;

	// Returns false when the name is not found, leaving qi null so that the destructor has nothing
	// to release.
	bool open(struct super_block *sb, const std::string &name)
	{
		CHAIN_T root = root_chain(QFAT_FSI(sb));
		int idx = lookup(sb, root, name);
		if (idx < 0)
			return false;
		DENTRY_T *ep = get_dentry_in_dir(sb, &root, idx, nullptr);
		if (!ep)
			return false;
		// Zeroed memory gives the fields not set below a defined start value. The VFS inode is
		// embedded in qi, so one kfree() releases both.
		qi = (struct qfat_inode_info *)kzalloc(sizeof(*qi), GFP_KERNEL);
		inode = &qi->vfs_inode;
		inode->i_sb = sb;
		FILE_ID_T *fid = &qi->fid;
		fid->dir = root;
		fid->entry = idx;
		fid->type = TYPE_FILE;
		fid->flags = ALLOC_FAT_CHAIN;
		fid->start_clu = fat_fs_func.get_entry_clu0(ep);
		fid->size = fat_fs_func.get_entry_size(ep);
		fid->attr = fat_fs_func.get_entry_attr(ep);
		fid->hint_bmap.off = CLUS_EOF;
		qi->i_size_ondisk = (loff_t)fid->size;
		qi->i_size_aligned = (loff_t)fid->size;
		inode->i_size = (loff_t)fid->size;
		// Directory cluster in the upper 32 bits, entry index in the lower: directory 2 and entry
		// 5 give 0x200000005.
		qi->i_pos = ((loff_t)root.dir << 32) | (u32)idx;
		extent_cache_init_inode(inode);
		return true;
	}
	~file_inode()
	{
		if (!qi)
			return;
		// The cached extents have to go first, because the inode they belong to lies inside the
		// memory freed next.
		extent_cache_inval_inode(inode);
		kfree(qi);
	}
};

// Each test gets its own fixture. Members are destroyed in reverse order, so the volume goes
// before the directory that holds its image.
struct mapping : ::testing::Test {
	tmpdir dir;
	std::string img;
	volume v;

	static void SetUpTestSuite() { ASSERT_EQ(extent_cache_init(), 0); }

	// The first term repeats every 256 bytes; i / 4096 shifts the pattern by one in each further
	// 4096-byte block. With seed 1, byte 0 is 7 and byte 4096 is 8.
	std::string host_file(const std::string &name, size_t len, unsigned seed)
	{
		std::string data(len, 0);
		for (size_t i = 0; i < len; i++)
			data[i] = (char)((i * 131 + seed * 7 + i / 4096) & 0xff);
		std::string p = dir.file(name);
		FILE *f = fopen(p.c_str(), "wb");
		fwrite(data.data(), 1, data.size(), f);
		fclose(f);
		return data;
	}
	void make(int bits, uint64_t kib, const std::string &opts)
	{
		char name[64];
		// Format and size are part of the name, so a test that loops over formats gets a separate
		// image for each.
		snprintf(name, sizeof(name), "m%d_%llu.img", bits, (unsigned long long)kib);
		img = dir.file(name);
		make_fat_image(img, bits, kib, opts);
		mtools_drive(dir, img);
	}
	void mount(unsigned char errors = QFAT_ERRORS_CONT)
	{
		volume_opts o;
		o.errors = errors;
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0);
	}
	// Reads sector by sector. A failed read returns what was gathered so far, and the short string
	// then also fails the caller's comparison.
	std::string read_cluster(u32 clu)
	{
		FS_INFO_T *fsi = v.fsi();
		std::string out;
		for (u32 s = 0; s < fsi->sect_per_clus; s++) {
			struct buffer_head *bh = nullptr;
			EXPECT_EQ(read_sect(v.sb, CLUS_TO_SECT(fsi, clu) + s, &bh, 1), 0);
			if (!bh)
				return out;
			out.append((const char *)bh->b_data, v.sb->s_blocksize);
			brelse(bh);
		}
		return out;
	}
};

TEST_F(mapping, every_cluster_of_a_fragmented_mcopy_file_holds_its_bytes)
{
	struct fmt {
		int bits;
		uint64_t kib;
		const char *opts;
	} fmts[] = {{12, 2048, "-s 2"}, {16, 16384, "-s 4"}, {16, 65536, "-S 4096 -s 1"}, {32, 40000, "-S 512 -s 1"}};
	for (const auto &f : fmts) {
		SCOPED_TRACE(f.opts);
		make(f.bits, f.kib, f.opts);
		// Deleting "one" leaves a gap of 40960 bytes in front of "two", too small for the 94285
		// bytes of "three" in one piece.
		host_file("one", 5 * 8192, 1);
		host_file("two", 3000, 2);
		ASSERT_EQ(run("mcopy " + sh_quote(dir.file("one")) + " x:/one && mcopy " + sh_quote(dir.file("two")) +
			      " x:/two && mdel x:/one"),
			  0);
		std::string data = host_file("three", 23 * 4096 + 77, 3);
		ASSERT_EQ(run("mcopy " + sh_quote(dir.file("three")) + " x:/three"), 0);
		mount();
		file_inode fi;
		ASSERT_TRUE(fi.open(v.sb, "three"));
		u32 cbytes = v.fsi()->cluster_bytes;
		// Rounded up: 94285 bytes in 4096-byte clusters are 23 full ones and 77 bytes more, so n
		// is 24.
		u32 n = (u32)((data.size() + cbytes - 1) / cbytes);
		/* backwards first, then forwards: the extent cache serves both */
		for (int pass = 0; pass < 2; pass++) {
			for (u32 k = 0; k < n; k++) {
				u32 i = pass ? k : n - 1 - k, clu = 0;
				ASSERT_EQ(fscore_map_clus(fi.inode, i, &clu, 0), 0) << i;
				std::string got = read_cluster(clu);
				// The last cluster is compared only up to the end of the file, 77 bytes with
				// 4096-byte clusters; the rest of it is not file data.
				size_t len = std::min<size_t>(cbytes, data.size() - (size_t)i * cbytes);
				ASSERT_EQ(got.substr(0, len), data.substr((size_t)i * cbytes, len)) << "cluster " << i;
			}
		}
		// Without the create argument, an index past the end is no error: the call returns 0 and
		// reports CLUS_EOF.
		for (u32 past : {n, n + 1, n + 7}) {
			u32 clu = 0;
			EXPECT_EQ(fscore_map_clus(fi.inode, past, &clu, 0), 0);
			EXPECT_EQ(clu, CLUS_EOF) << past;
		}
		CHAIN_T chain = {fi.qi->fid.start_clu, 0, ALLOC_FAT_CHAIN};
		u32 count = 0;
		EXPECT_EQ(__count_num_clusters(v.sb, &chain, &count), 0);
		EXPECT_EQ(count, n);
		ASSERT_EQ(v.umount(), 0);
		v.detach();
		v.mounted = false;
	}
}

TEST_F(mapping, a_contiguous_file_never_maps_a_cluster_it_does_not_own)
{
	make(16, 16384, "-s 4");
	host_file("a", 2 * 2048, 1);
	host_file("b", 3 * 2048, 2);
	ASSERT_EQ(run("mcopy " + sh_quote(dir.file("a")) + " x:/a && mcopy " + sh_quote(dir.file("b")) + " x:/b"), 0);
	mount();
	file_inode a, b;
	ASSERT_TRUE(a.open(v.sb, "a"));
	ASSERT_TRUE(b.open(v.sb, "b"));
	u32 a0 = a.qi->fid.start_clu, b0 = b.qi->fid.start_clu;
	// The layout matters: plain start-plus-index arithmetic for index 3 of "a" would give a0 + 3,
	// which is b0 + 1, the second cluster of "b".
	ASSERT_EQ(b0, a0 + 2) << "mtools placed b right after a";
	a.qi->fid.flags = ALLOC_NO_FAT_CHAIN; /* a run without a FAT chain */

	u32 clu = 0;
	ASSERT_EQ(fscore_map_clus(a.inode, 1, &clu, 1), 0);
	EXPECT_EQ(clu, a0 + 1);
	/* two past the end: new clusters, never b's */
	ASSERT_EQ(fscore_map_clus(a.inode, 3, &clu, 1), 0);
	EXPECT_TRUE(clu < b0 || clu >= b0 + 3) << clu;
	u32 next = 0;
	ASSERT_EQ(fat_ent_get(v.sb, clu, &next), 0);
	EXPECT_EQ(next, CLUS_EOF) << "the new last cluster ends the chain";
	EXPECT_EQ(a.qi->fid.flags, ALLOC_FAT_CHAIN) << "the run was written as a FAT chain first";
	ASSERT_EQ(fat_ent_get(v.sb, a0, &next), 0);
	EXPECT_EQ(next, a0 + 1);
	for (u32 i = 0; i < 3; i++) {
		u32 bc = 0;
		ASSERT_EQ(fscore_map_clus(b.inode, i, &bc, 0), 0);
		EXPECT_EQ(bc, b0 + i) << "b keeps its clusters";
	}
}

TEST_F(mapping, looping_and_short_chains_are_eio_and_never_hang)
{
	make(16, 16384, "-s 4");
	host_file("a", 4 * 2048, 1);
	ASSERT_EQ(run("mcopy " + sh_quote(dir.file("a")) + " x:/a"), 0);
	mount();
	file_inode a;
	ASSERT_TRUE(a.open(v.sb, "a"));
	u32 a0 = a.qi->fid.start_clu;
	/* the last cluster points back at the first */
	ASSERT_EQ(fat_ent_set(v.sb, a0 + 3, a0), 0);
	// The size is raised to twice the volume so that the index asked for below lies inside the
	// file and the walk has to deal with the loop itself.
	a.qi->i_size_ondisk = (loff_t)v.fsi()->total_clusters * 2 * v.fsi()->cluster_bytes;
	u32 clu = 0;
	EXPECT_EQ(fscore_map_clus(a.inode, v.fsi()->total_clusters + 5, &clu, 0), -EIO);
	CHAIN_T chain = {a0, 0, ALLOC_FAT_CHAIN};
	u32 count = 0;
	EXPECT_EQ(__count_num_clusters(v.sb, &chain, &count), 0);
	EXPECT_EQ(count, v.fsi()->total_clusters - 2) << "a loop counts as the whole volume";
	EXPECT_NE(dmesg().find("detected the cluster chain loop"), std::string::npos);

	/* an early end where the size promises more */
	ASSERT_EQ(fat_ent_set(v.sb, a0 + 1, CLUS_EOF), 0);
	// Extents remembered from the earlier walk could otherwise answer in place of the FAT entry
	// just changed.
	extent_cache_inval_inode(a.inode);
	a.qi->i_size_ondisk = 4 * 2048;
	// Index 3 is inside the four clusters the size promises, but the chain now ends after two.
	// Even with create set this is an error, not a reason to allocate.
	EXPECT_EQ(fscore_map_clus(a.inode, 3, &clu, 1), -EIO);
	EXPECT_NE(dmesg().find("broken FAT chain."), std::string::npos);
	// The position is a byte offset: 3 * 2048 needs the fourth cluster, while 2048 is reached with
	// one step, from a0 to a0 + 1.
	EXPECT_EQ(walk_fat_chain(v.sb, &chain, 3 * 2048, &clu), -EIO);
	EXPECT_EQ(walk_fat_chain(v.sb, &chain, 2048, &clu), 0);
	EXPECT_EQ(clu, a0 + 1);
}

TEST_F(mapping, truncate_frees_the_tail_and_the_volume_checks_clean)
{
	make(16, 16384, "-s 4");
	std::string data = host_file("a", 10 * 2048 + 5, 1);
	host_file("b", 3000, 2);
	ASSERT_EQ(run("mcopy " + sh_quote(dir.file("a")) + " x:/a && mcopy " + sh_quote(dir.file("b")) + " x:/b"), 0);
	std::string keep = data.substr(0, 2 * 2048 + 1);
	mount();
	{
		// The inner block ends the life of both inodes before the volume is unmounted.
		file_inode a, b;
		ASSERT_TRUE(a.open(v.sb, "a"));
		ASSERT_TRUE(b.open(v.sb, "b"));
		u32 used = v.fsi()->used_clusters;
		a.inode->i_size = (loff_t)keep.size();
		ASSERT_EQ(fscore_truncate(a.inode, data.size(), keep.size()), 0);
		a.qi->i_size_ondisk = a.qi->i_size_aligned = (loff_t)keep.size();
		// 20485 bytes took 11 clusters and the 4097 kept need 3, so 8 are freed.
		EXPECT_EQ(v.fsi()->used_clusters, used - 8);
		u32 clu = 0;
		ASSERT_EQ(fscore_map_clus(a.inode, 3, &clu, 0), 0);
		EXPECT_EQ(clu, CLUS_EOF);
		/* to zero: the entry loses its chain */
		b.inode->i_size = 0;
		ASSERT_EQ(fscore_truncate(b.inode, 3000, 0), 0);
		EXPECT_EQ(b.qi->fid.start_clu, CLUS_EOF);
		EXPECT_EQ(fscore_truncate(a.inode, 1, 5), 0) << "growing is not truncate's work";
	}
	ASSERT_EQ(v.umount(), 0);
	v.detach();
	std::string out;
	EXPECT_EQ(run("fsck.fat -n " + sh_quote(img), &out), 0) << out;
	ASSERT_EQ(run("mcopy -n x:/a " + sh_quote(dir.file("a.back")) + " && mcopy -n x:/b " +
		      sh_quote(dir.file("b.back"))),
		  0);
	// Asks for ten bytes more than were kept, so a file left too long would show up in the
	// comparison.
	auto back = read_bytes(dir.file("a.back"), 0, keep.size() + 10);
	EXPECT_EQ(std::string(back.begin(), back.end()), keep);
	EXPECT_TRUE(read_bytes(dir.file("b.back"), 0, 10).empty());
}

} // namespace
