/*
 * Drives the exFAT back end without a VFS: exfs performs file operations on the core, using a
 * temporary xinode where the core wants an inode and vlock for the volume lock. The exfat_vol
 * fixture formats an image, mounts it, and in check_clean() unmounts it for fsck.exfat and the
 * project's checker. A FILE_ID_T is the caller's own copy of a file's state, so it must be looked
 * up again after a change that does not update it. The later tests exchange trees with exfat-fuse,
 * replay power cuts and run random operations against a model in memory.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "exfat_check.h"
#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <linux/slab.h>
#include <sim/block.h>
#include <sim/printk.h>

using namespace qfat_test;

/*
 * The exFAT back end over images made by mkfs.exfat: files and directories
 * written through the format table and the cluster mapping must satisfy
 * fsck.exfat and our own checker (bitmap leaks, dirty flag, checksums, name
 * hashes, ValidDataLength), and read back byte for byte.
 */
namespace {

// Holds the volume lock for a scope. The exfs methods that touch the disk take it themselves,
// except free_run() and set_size(), which run under their caller's lock, so a test must close its
// own vlock scope before it calls them.
struct vlock {
	struct qfat_sb_info *sbi;
	explicit vlock(struct super_block *sb) : sbi(QFAT_SB(sb)) { mutex_lock(&sbi->s_vlock); }
	~vlock() { mutex_unlock(&sbi->s_vlock); }
};

/* An inode of the core layer for a file or directory. */
struct xinode {
	struct qfat_inode_info *qi = nullptr;
	struct inode *inode = nullptr;

	xinode(struct super_block *sb, const FILE_ID_T &fid)
	{
		qi = (struct qfat_inode_info *)kzalloc(sizeof(*qi), GFP_KERNEL);
		// The inode is embedded in qi, so freeing qi in the destructor frees both.
		inode = &qi->vfs_inode;
		inode->i_sb = sb;
		qi->fid = fid;
		// Zero would be a valid position in both hints, so they are set to values that mean no
		// hint.
		qi->fid.hint_bmap.off = CLUS_EOF;
		qi->fid.hint_femp.eidx = -1;
		qi->i_size_ondisk = qi->i_size_aligned = inode->i_size = (loff_t)fid.size;
		// Directory cluster in the upper half, entry index in the lower. The cast to u32 keeps the
		// root's entry -1 from spreading into the upper half: cluster 5 gives 0x00000005FFFFFFFF.
		qi->i_pos = ((loff_t)fid.dir.dir << 32) | (u32)fid.entry;
		extent_cache_init_inode(inode);
	}
	~xinode()
	{
		// The cached extents belong to this inode and must be dropped while its memory still
		// exists.
		extent_cache_inval_inode(inode);
		kfree(qi);
	}
	// A copy would free the same qi twice.
	xinode(const xinode &) = delete;
	FILE_ID_T &fid() { return qi->fid; }
};

// The root has no directory entry to read a size from, so the size comes from counting its FAT
// chain: 2 clusters of 4096 bytes give 8192. The entry index is -1 for the same reason. Takes the
// volume lock.
FILE_ID_T root_fid(FS_INFO_T *fsi, struct super_block *sb)
{
	FILE_ID_T fid = {};
	CHAIN_T c = { fsi->root_cluster, 0, ALLOC_FAT_CHAIN };
	u32 n = 0;
	vlock l(sb);
	EXPECT_EQ(__count_num_clusters(sb, &c, &n), 0);
	fid.dir = c;
	fid.entry = -1;
	fid.type = TYPE_DIR;
	fid.attr = ATTR_SUBDIR;
	fid.start_clu = fsi->root_cluster;
	fid.flags = ALLOC_FAT_CHAIN;
	fid.size = (u64)n << fsi->cluster_shift;
	fid.hint_lookup.clu = fsi->root_cluster;
	return fid;
}

// Rounds the size up to whole clusters: 4097 bytes in 4096-byte clusters give 2, and 0 bytes give
// 0. The length matters because a contiguous chain has no FAT links that would mark its end.
CHAIN_T chain_of(FS_INFO_T *fsi, const FILE_ID_T &fid)
{
	return { fid.start_clu, (u32)((fid.size + fsi->cluster_bytes - 1) >> fsi->cluster_shift), fid.flags };
}

std::string pattern(size_t len, unsigned seed)
{
	std::string d(len, 0);
	// 131 * 4096 is a multiple of 256, so without the i / 4096 term all 4096-byte blocks would be
	// equal and swapped clusters would go unnoticed. With it, byte 4096 is one more than byte 0.
	for (size_t i = 0; i < len; i++)
		d[i] = (char)((i * 131 + seed * 7 + i / 4096) & 0xff);
	return d;
}

/* File operations over the core, as the VFS binding would do them. */
struct exfs {
	struct super_block *sb;
	FS_INFO_T *fsi;

	int uni(const std::string &name, UNI_NAME_T *u)
	{
		s32 lossy;
		return nls_vfsname_to_uni16s(sb, (const u8 *)name.data(), (s32)name.size(), u, &lossy);
	}

	/* First run of n free entries of dir; -ENOSPC at its end. */
	int free_run(CHAIN_T dir, s32 n)
	{
		s32 run = 0;
		for (s32 i = 0;; i++) {
			DENTRY_T *ep = get_dentry_in_dir(sb, &dir, i, nullptr);
			if (!ep)
				return -ENOSPC;
			run = ep->dummy[0] < 0x80 ? run + 1 : 0;
			if (run == n)
				return i - n + 1;
		}
	}

	/* Creates name in the directory; a directory gets one zeroed cluster. */
	int create(const FILE_ID_T &parent, const std::string &name, bool is_dir)
	{
		vlock l(sb);
		CHAIN_T dir = chain_of(fsi, parent);
		UNI_NAME_T u;
		if (uni(name, &u) <= 0)
			return -EINVAL;
		s32 n = fsi->fs_func->calc_num_entries(&u);
		s32 slot = free_run(dir, n);
		if (slot < 0)
			return slot;
		if (__fs_set_vol_flags(sb, VOL_DIRTY, 0))
			return -EIO;
		u32 clu = 0;
		u64 size = 0;
		if (is_dir) {
			// CLUS_EOF as the start states no wish for a place; the allocator puts the cluster it
			// chose in c.dir.
			CHAIN_T c = { CLUS_EOF, 0, ALLOC_NO_FAT_CHAIN };
			int r = fsi->fs_func->alloc_cluster(sb, 1, &c, 0x10);
			if (r)
				return r;
			// A zero type byte ends a directory. Old contents of the cluster could otherwise be
			// taken for entries, so it is zeroed before an entry points to it.
			if (write_msect_zero(sb, CLUS_TO_SECT(fsi, c.dir), fsi->sect_per_clus))
				return -EIO;
			clu = c.dir;
			size = fsi->cluster_bytes;
		}
		// Each step runs only if the one before succeeded, so the flag goes clean only over a
		// complete entry set.
		int r = fsi->fs_func->init_dir_entry(sb, &dir, slot, is_dir ? TYPE_DIR : TYPE_FILE, clu, size);
		if (!r)
			r = fsi->fs_func->init_ext_entry(sb, &dir, slot, n, &u, nullptr);
		if (!r)
			r = __fs_set_vol_flags(sb, VOL_CLEAN, 0);
		return r ? r : slot;
	}

	int lookup(const FILE_ID_T &parent, const std::string &name, FILE_ID_T *out)
	{
		xinode dir(sb, parent);
		vlock l(sb);
		// The core takes a pointer to non-const bytes, so it gets a copy of the name.
		std::string n = name;
		*out = {};
		return fscore_lookup(dir.inode, (u8 *)n.data(), out);
	}

	/* Appends data to the file through the cluster mapping, then sets its size. */
	int append(FILE_ID_T *fid, const std::string &data)
	{
		xinode f(sb, *fid);
		vlock l(sb);
		u64 cb = fsi->cluster_bytes, old = fid->size, end = old + data.size();
		for (u64 pos = old; pos < end;) {
			u32 k = (u32)(pos / cb), clu;
			// The last argument 1 lets the core allocate the cluster if the file has none at k;
			// read() passes 0.
			int r = fscore_map_clus(f.inode, k, &clu, 1);
			if (r)
				return r;
			// Moves the on-disk size to the end of cluster k, so it covers what has been mapped so
			// far: k = 2 with 4096-byte clusters gives 12288. It is never lowered here.
			if ((u64)f.qi->i_size_ondisk < (u64)(k + 1) * cb)
				f.qi->i_size_ondisk = (loff_t)((u64)(k + 1) * cb);
			for (u32 s = 0; s < fsi->sect_per_clus && pos < end; s++) {
				u64 sect_start = (u64)k * cb + ((u64)s << sb->s_blocksize_bits);
				u64 sect_end = sect_start + sb->s_blocksize;
				if (sect_end <= pos)
					continue;
				struct buffer_head *bh = nullptr;
				// The sector is read first because the part before the old end of the file must
				// survive the write.
				if (read_sect(sb, CLUS_TO_SECT(fsi, clu) + s, &bh, 1))
					return -EIO;
				u64 from = std::max(pos, sect_start), to = std::min(end, sect_end);
				memcpy(bh->b_data + (from - sect_start), data.data() + (from - old), to - from);
				int w = write_sect(sb, CLUS_TO_SECT(fsi, clu) + s, bh, 1);
				brelse(bh);
				if (w)
					return w;
				pos = to;
			}
		}
		f.fid().size = end;
		*fid = f.fid();
		return set_size(fid, end);
	}

	// Needs the volume lock held. The size belongs to the stream entry, the second of the set, and
	// the checksum covers the whole set, so it is recomputed after the size is stored. The
	// caller's fid->size is not touched.
	int set_size(FILE_ID_T *fid, u64 size)
	{
		DENTRY_T *ep;
		ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(sb, &fid->dir, fid->entry, ES_ALL_ENTRIES, &ep);
		if (!es)
			return -EIO;
		fsi->fs_func->set_entry_size(ep + 1, size);
		int r = update_dir_chksum_with_entry_set(sb, es);
		release_dentry_set(es);
		return r;
	}

	std::string read(const FILE_ID_T &fid)
	{
		xinode f(sb, fid);
		vlock l(sb);
		std::string out;
		u64 cb = fsi->cluster_bytes;
		for (u32 k = 0; (u64)k * cb < fid.size; k++) {
			u32 clu;
			// A file has to be mapped over its whole size, so an end of chain inside it is an
			// error. The marker put into the result makes the comparison with the expected data
			// fail.
			if (fscore_map_clus(f.inode, k, &clu, 0) || IS_CLUS_EOF(clu))
				return out + "<map error>";
			for (u32 s = 0; s < fsi->sect_per_clus && out.size() < fid.size; s++) {
				struct buffer_head *bh = nullptr;
				if (read_sect(sb, CLUS_TO_SECT(fsi, clu) + s, &bh, 1))
					return out + "<read error>";
				// The last sector counts only up to the file size: of 5000 bytes, the tenth
				// 512-byte sector gives 392.
				out.append(bh->b_data, std::min<u64>(sb->s_blocksize, fid.size - out.size()));
				brelse(bh);
			}
		}
		return out;
	}

	/* Names of a directory as readdir would give them. */
	std::vector<std::string> list(const FILE_ID_T &d)
	{
		vlock l(sb);
		CHAIN_T dir = chain_of(fsi, d);
		std::vector<std::string> names;
		for (s32 i = 0;; i++) {
			DENTRY_T *ep = get_dentry_in_dir(sb, &dir, i, nullptr);
			// A zero type byte means that no later entry was ever used. Other types than 0x85, the
			// file entry that starts a set, are passed over.
			if (!ep || !ep->dummy[0])
				break;
			if (ep->dummy[0] != 0x85)
				continue;
			UNI_NAME_T u = {};
			fsi->fs_func->get_uniname_from_ext_entry(sb, &dir, i, u.name);
			u8 buf[MAX_VFSNAME_BUF_SIZE + 1];
			nls_uni16s_to_vfsname(sb, &u, buf, sizeof(buf));
			names.push_back((const char *)buf);
		}
		return names;
	}
};

struct exfat_vol : ::testing::Test {
	tmpdir dir;
	// Uses dir, which therefore has to be declared before it.
	std::string img = dir.file("e.img");
	volume v;
	exfs fs{};

	// The extent cache is shared by all inodes, so it is set up once before the tests of the suite
	// and shut down after the last one.
	static void SetUpTestSuite() { ASSERT_EQ(extent_cache_init(), 0); }
	static void TearDownTestSuite() { extent_cache_shutdown(); }

	void make(const std::string &size, const std::string &opts = "")
	{
		// The old image is removed first because some tests format several times under one path.
		// truncate then makes a file of the wanted size without writing its blocks.
		ASSERT_EQ(run("rm -f " + sh_quote(img) + " && truncate -s " + size + " " + sh_quote(img) +
			      " && mkfs.exfat " + opts + " " + sh_quote(img) + " >/dev/null"),
			  0);
	}
	void mount(const volume_opts &o = {})
	{
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		ASSERT_EQ(v.fsi()->vol_type, EXFAT);
		fs = { v.sb, v.fsi() };
	}
	void remount()
	{
		ASSERT_EQ(v.umount(), 0);
		v.detach();
		mount();
	}
	FILE_ID_T root() { return root_fid(v.fsi(), v.sb); }
	FILE_ID_T make_file(const FILE_ID_T &parent, const std::string &name, const std::string &data)
	{
		FILE_ID_T f;
		EXPECT_GE(fs.create(parent, name, false), 0) << name;
		// The file is looked up again, so the returned record comes from the entries on disk and
		// not from what create() was told.
		EXPECT_EQ(fs.lookup(parent, name, &f), 0) << name;
		if (!data.empty()) {
			EXPECT_EQ(fs.append(&f, data), 0) << name;
		}
		return f;
	}
	/* Unmounts, then fsck.exfat and our checker must be content. */
	void check_clean()
	{
		ASSERT_EQ(v.umount(), 0);
		// The volume is detached before other programs open the image. A test that goes on
		// afterwards has to mount again.
		v.detach();
		std::string p = exfat_fsck_and_check(img);
		EXPECT_EQ(p, "") << dmesg();
	}
};

} // namespace

TEST_F(exfat_vol, mkfs_images_of_every_cluster_size_round_trip_trees_written_here)
{
	struct row {
		const char *size, *opts;
	} rows[] = {
		{ "64M", "-c 4K" }, { "64M", "-c 32K" }, { "128M", "-c 128K" }, { "256M", "-c 1M" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.opts);
		make(r.size, r.opts);
		mount();
		u32 cb = v.fsi()->cluster_bytes;
		VOL_INFO_T before;
		ASSERT_EQ(fsapi_statfs(v.sb, &before), 0);
		// With 4096-byte clusters the up-case table needs two, which makes 4 in all; with the
		// larger sizes it fits in one.
		EXPECT_EQ(before.UsedClusters, 3u + (cb < 8192)); /* bitmap, up-case table (5836 bytes), root */

		FILE_ID_T root = this->root(), sub;
		const std::string long_name = "A long file name of more than fifteen units.bin";
		std::map<std::string, std::string> want = {
			{ "empty.txt", "" },
			{ long_name, pattern(3 * cb + 100, 1) },
			{ "one", pattern(1, 2) },
		};
		for (auto &[name, data] : want)
			make_file(root, name, data);
		ASSERT_GE(fs.create(root, "Sub Dir", true), 0);
		ASSERT_EQ(fs.lookup(root, "sub dir", &sub), 0); /* case-insensitive */
		EXPECT_EQ(sub.type, TYPE_DIR);
		EXPECT_EQ(sub.flags, ALLOC_NO_FAT_CHAIN);
		std::string inner = pattern(cb + 1, 3);
		make_file(sub, "\xc3\xa9t\xc3\xa9.dat", inner); /* été */
		check_clean();

		// The second mount starts from the image, so what follows cannot be answered from state
		// left in memory by the writes.
		mount();
		root = this->root();
		for (auto &[name, data] : want) {
			FILE_ID_T f;
			ASSERT_EQ(fs.lookup(root, name, &f), 0) << name;
			EXPECT_EQ(f.size, data.size());
			// Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of file
			// data.
			EXPECT_TRUE(fs.read(f) == data) << name;
		}
		ASSERT_EQ(fs.lookup(root, "SUB DIR", &sub), 0);
		FILE_ID_T f;
		ASSERT_EQ(fs.lookup(sub, "\xc3\x89T\xc3\x89.DAT", &f), 0); /* ÉTÉ.DAT */
		EXPECT_TRUE(fs.read(f) == inner);
		EXPECT_EQ(fs.lookup(root, "missing", &f), -ENOENT);
		VOL_INFO_T after;
		ASSERT_EQ(fsapi_statfs(v.sb, &after), 0);
		// The long-named file takes 4 clusters for 3 * cb + 100 bytes, "one" takes 1, the
		// directory 1 and the inner file 2 for cb + 1 bytes. The empty file takes none.
		EXPECT_EQ(after.UsedClusters, before.UsedClusters + 4 + 1 + 1 + 2);
		check_clean();
	}
}

TEST_F(exfat_vol, contiguous_file_extended_past_a_neighbour_becomes_a_fat_chain)
{
	make("64M", "-c 4K");
	mount();
	FILE_ID_T root = this->root();
	u32 cb = v.fsi()->cluster_bytes;
	std::string a1 = pattern(2 * cb, 4), b = pattern(cb, 5), a2 = pattern(2 * cb + 7, 6);
	FILE_ID_T a = make_file(root, "a", a1);
	EXPECT_EQ(a.flags, ALLOC_NO_FAT_CHAIN);
	u32 a_first = a.start_clu;
	FILE_ID_T fb = make_file(root, "b", b);
	ASSERT_EQ(fb.start_clu, a_first + 2); /* right behind a */

	// The file grows from 2 * cb to 4 * cb + 7 bytes and needs 5 clusters. The one behind it
	// belongs to b, so the contiguous form can no longer describe it.
	ASSERT_EQ(fs.append(&a, a2), 0);
	EXPECT_EQ(a.flags, ALLOC_FAT_CHAIN);
	EXPECT_EQ(a.start_clu, a_first);
	{
		/* a's first two clusters are now linked in the FAT, then the new ones. */
		vlock l(v.sb);
		u32 c = a_first, next;
		std::vector<u32> chain;
		// The limit of 6 steps ends the walk even if the links form a loop, which the length check
		// then catches.
		for (int i = 0; i < 6 && !IS_CLUS_EOF(c); i++) {
			chain.push_back(c);
			ASSERT_EQ(fat_ent_get(v.sb, c, &next), 0);
			c = next;
		}
		ASSERT_EQ(chain.size(), 5u);
		EXPECT_EQ(chain[1], a_first + 1);
		EXPECT_EQ(chain[2], a_first + 3);
	}
	FILE_ID_T again;
	ASSERT_EQ(fs.lookup(root, "a", &again), 0);
	EXPECT_EQ(again.flags, ALLOC_FAT_CHAIN);
	EXPECT_TRUE(fs.read(again) == a1 + a2);
	EXPECT_TRUE(fs.read(fb) == b);

	/* Truncating it back frees the clusters past the kept one and ends the chain. */
	{
		xinode f(v.sb, again);
		vlock l(v.sb);
		// The inode already carries the new size when the truncation is called, and the old size
		// is passed separately. Half a cluster keeps one of the five clusters.
		f.inode->i_size = cb / 2;
		ASSERT_EQ(fscore_truncate(f.inode, again.size, cb / 2), 0);
	}
	ASSERT_EQ(fs.lookup(root, "a", &again), 0);
	EXPECT_EQ(again.size, cb / 2);
	EXPECT_TRUE(fs.read(again) == a1.substr(0, cb / 2));
	check_clean();
}

TEST_F(exfat_vol, allocation_breaks_wraps_and_refuses_what_lies_outside_the_volume)
{
	make("32M", "-c 4K");
	mount();
	struct super_block *sb = v.sb;
	FS_INFO_T *fsi = v.fsi();
	vlock l(sb);
	u32 total = fsi->total_clusters, mkfs_used = fsi->used_clusters;

	/* 100 and 101 free, 102 used: a contiguous request of 3 becomes FAT-linked. */
	ASSERT_EQ(set_alloc_bitmap(sb, 102 - 2), 0);
	fsi->used_clusters++;
	CHAIN_T c = { 100, 0, ALLOC_NO_FAT_CHAIN };
	ASSERT_EQ(exfat_alloc_cluster(sb, 3, &c, 0x01), 0);
	EXPECT_EQ(c.dir, 100u);
	EXPECT_EQ(c.flags, ALLOC_FAT_CHAIN);
	EXPECT_EQ(c.size, 3u);
	u32 n1, n2, n3;
	ASSERT_EQ(fat_ent_get(sb, 100, &n1), 0);
	ASSERT_EQ(fat_ent_get(sb, n1, &n2), 0);
	ASSERT_EQ(fat_ent_get(sb, n2, &n3), 0);
	EXPECT_EQ(n1, 101u);
	EXPECT_EQ(n2, 103u);
	EXPECT_EQ(n3, CLUS_EOF);
	// The argument is a bitmap index, but the result is the number of the first free cluster from
	// there on.
	EXPECT_EQ(test_alloc_bitmap(sb, 100 - 2), 104u); /* 100..103 taken */

	/* Freeing a FAT-linked chain leaves its FAT entries alone. */
	u32 used = fsi->used_clusters;
	ASSERT_EQ(exfat_free_cluster(sb, &c, 0), 0);
	// Three clusters are counted off although the chain spans four numbers: the free follows the
	// links and leaves 102 in use.
	EXPECT_EQ(fsi->used_clusters, used - 3);
	ASSERT_EQ(fat_ent_get(sb, 100, &n1), 0);
	EXPECT_EQ(n1, 101u);
	EXPECT_EQ(test_alloc_bitmap(sb, 100 - 2), 100u);

	/* A search from the last cluster wraps to the first free one; a
	 * contiguous run that wraps becomes FAT-linked. */
	CHAIN_T w = { total - 1, 0, ALLOC_NO_FAT_CHAIN };
	ASSERT_EQ(exfat_alloc_cluster(sb, 2, &w, 0x01), 0);
	EXPECT_EQ(w.dir, total - 1);
	EXPECT_EQ(w.flags, ALLOC_FAT_CHAIN);
	ASSERT_EQ(fat_ent_get(sb, total - 1, &n1), 0);
	EXPECT_LT(n1, 10u); /* linked to a low cluster */
	ASSERT_EQ(exfat_free_cluster(sb, &w, 0), 0);

	/* Outside the volume: bits, contiguous chains and the used count. */
	EXPECT_EQ(set_alloc_bitmap(sb, total - 2), -EIO);
	EXPECT_EQ(clr_alloc_bitmap(sb, 0xFFFFFFF0u), -EIO);
	// Only 2 of these 5 clusters exist. The chain is refused without lowering the used count.
	CHAIN_T beyond = { total - 2, 5, ALLOC_NO_FAT_CHAIN };
	used = fsi->used_clusters;
	EXPECT_EQ(exfat_free_cluster(sb, &beyond, 0), -EIO);
	EXPECT_EQ(fsi->used_clusters, used);
	CHAIN_T start1 = { 1, 1, ALLOC_NO_FAT_CHAIN };
	EXPECT_EQ(exfat_free_cluster(sb, &start1, 0), -EIO);
	EXPECT_NE(dmesg().find("invalid bitmap index"), std::string::npos);

	/* A linked chain longer than the count of used clusters cannot take it below 0. */
	CHAIN_T four = { CLUS_EOF, 0, ALLOC_FAT_CHAIN };
	ASSERT_EQ(exfat_alloc_cluster(sb, 4, &four, 0x01), 0);
	// The count is falsified on purpose: subtracting 4 from 1 without a limit would wrap around to
	// a huge unsigned number.
	fsi->used_clusters = 1;
	ASSERT_EQ(exfat_free_cluster(sb, &four, 0), 0);
	EXPECT_EQ(fsi->used_clusters, 0u);
	u32 count;
	// Counting the bits of the bitmap gives the true figure again and shows that the allocations
	// and frees above balanced out.
	ASSERT_EQ(exfat_count_used_clusters(sb, &count), 0);
	fsi->used_clusters = count;
	EXPECT_EQ(count, mkfs_used + 1); /* mkfs's clusters and 102 */
	ASSERT_EQ(clr_alloc_bitmap(sb, 102 - 2), 0);
	fsi->used_clusters--;
}

TEST_F(exfat_vol, entry_sets_names_hashes_and_secondaries_of_other_systems)
{
	make("32M", "-c 4K");
	mount();
	FS_INFO_T *fsi = v.fsi();
	FILE_ID_T root = this->root();

	/* Entries per name: 15 units take 3, 16 take 4. */
	UNI_NAME_T u;
	ASSERT_EQ(fs.uni(std::string(15, 'x'), &u), 15);
	EXPECT_EQ(fsi->fs_func->calc_num_entries(&u), 3);
	ASSERT_EQ(fs.uni(std::string(16, 'x'), &u), 16);
	EXPECT_EQ(fsi->fs_func->calc_num_entries(&u), 4);

	std::string n15(15, 'q'), n16 = std::string(15, 'q') + "Z";
	make_file(root, n15, "15");
	make_file(root, n16, "16");
	FILE_ID_T f;
	ASSERT_EQ(fs.lookup(root, std::string(15, 'Q'), &f), 0);
	EXPECT_EQ(fs.read(f), "15");
	ASSERT_EQ(fs.lookup(root, std::string(15, 'q') + "z", &f), 0);
	EXPECT_EQ(fs.read(f), "16");
	auto names = fs.list(root);
	EXPECT_EQ(names, (std::vector<std::string>{ n15, n16 }));

	/* Same hash and length, one character different: not found. */
	FILE_ID_T tf = make_file(root, "tag", "t");
	ASSERT_EQ(fs.lookup(root, "tah", &f), -ENOENT);
	// Stores another name hash in the stream entry, fixes the checksum so that the set stays valid
	// otherwise, and returns the old hash. It takes the volume lock itself.
	auto forge_hash = [&](u16 hash) {
		vlock l(v.sb);
		DENTRY_T *ep;
		ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(v.sb, &tf.dir, tf.entry, ES_ALL_ENTRIES, &ep);
		if (!es)
			return (u16)0;
		auto *strm = (struct exfat_strm_dentry *)(ep + 1);
		u16 old = qfat_le16(strm->name_hash);
		qfat_put_le16(strm->name_hash, hash);
		EXPECT_EQ(update_dir_chksum_with_entry_set(v.sb, es), 0);
		release_dentry_set(es);
		return old;
	};
	UNI_NAME_T other;
	fs.uni("tah", &other);
	// The entry named "tag" now carries the hash of "tah". A lookup needs both hash and name to
	// match, so neither name may find it until the real hash is back.
	u16 real = forge_hash(other.name_hash);
	EXPECT_EQ(fs.lookup(root, "tah", &f), -ENOENT); /* the name entries differ */
	EXPECT_EQ(fs.lookup(root, "tag", &f), -ENOENT); /* the hash no longer matches */
	forge_hash(real);
	ASSERT_EQ(fs.lookup(root, "TAG", &f), 0);

	/* A benign secondary entry (0xE0) after the name, as another system
	 * writes it: the set still reads, looks up and is removed whole. */
	FILE_ID_T bf = make_file(root, "benign", "b");
	{
		vlock l(v.sb);
		CHAIN_T dir = chain_of(fsi, root);
		u64 sector;
		DENTRY_T *fe = get_dentry_in_dir(v.sb, &dir, bf.entry, &sector);
		ASSERT_NE(fe, nullptr);
		// Byte 1 of a file entry counts its secondary entries, so n is the size of the whole set:
		// 3 for this short name. The set therefore ends just before bf.entry + 3.
		u32 n = fe->dummy[1] + 1;
		/* The entry after the set is free (created last). */
		DENTRY_T *ne = get_dentry_in_dir(v.sb, &dir, bf.entry + (s32)n, &sector);
		ASSERT_NE(ne, nullptr);
		memset(ne, 0, 32);
		ne->dummy[0] = 0xE0;
		ASSERT_EQ(dcache_modify(v.sb, sector), 0);
		// Fetched again because sector now belongs to the entry behind the set, which can lie in
		// another sector than the file entry.
		fe = get_dentry_in_dir(v.sb, &dir, bf.entry, &sector);
		fe->dummy[1]++;
		ASSERT_EQ(dcache_modify(v.sb, sector), 0);
		// Comes after both changes, as the checksum has to cover the new entry and the raised
		// count.
		ASSERT_EQ(update_dir_chksum(v.sb, &dir, bf.entry), 0);
		DENTRY_T *ep;
		ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(v.sb, &dir, bf.entry, ES_ALL_ENTRIES, &ep);
		ASSERT_NE(es, nullptr);
		EXPECT_EQ(es->num_entries, n + 1);
		release_dentry_set(es);
		// The count leaves out the file entry: of the 4 entries in the set now, 3 are secondary.
		EXPECT_EQ(fsi->fs_func->count_ext_entries(v.sb, &dir, bf.entry, fe), (s32)n);
	}
	ASSERT_EQ(fs.lookup(root, "BENIGN", &f), 0);
	EXPECT_EQ(fs.read(f), "b");
	/* Only the first two entries rewritten: the checksum still covers all. */
	{
		vlock l(v.sb);
		DENTRY_T *ep;
		ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(v.sb, &f.dir, f.entry, ES_2_ENTRIES, &ep);
		ASSERT_NE(es, nullptr);
		fsi->fs_func->set_entry_attr(ep, ATTR_ARCHIVE | ATTR_READONLY);
		ASSERT_EQ(update_dir_chksum_with_entry_set(v.sb, es), 0);
		release_dentry_set(es);
	}
	/* fsck.exfat does not know vendor entries; our checker does. */
	ASSERT_EQ(v.umount(), 0);
	v.detach();
	EXPECT_EQ(exfat_check(img), "");

	/* Removing the set takes the benign entry too. */
	mount();
	fsi = v.fsi();
	root = this->root();
	ASSERT_EQ(fs.lookup(root, "benign", &f), 0);
	// The attribute was set through a partly loaded set, and must have reached the disk.
	EXPECT_EQ(f.attr & ATTR_READONLY, (u32)ATTR_READONLY);
	{
		vlock l(v.sb);
		CHAIN_T dir = chain_of(fsi, root);
		DENTRY_T *fe = get_dentry_in_dir(v.sb, &dir, f.entry, nullptr);
		s32 n = fsi->fs_func->count_ext_entries(v.sb, &dir, f.entry, fe);
		ASSERT_EQ(__fs_set_vol_flags(v.sb, VOL_DIRTY, 0), 0);
		// One more than the secondary count, so that the file entry goes as well.
		ASSERT_EQ(fsi->fs_func->delete_dir_entry(v.sb, &dir, f.entry, 0, n + 1), 0);
		CHAIN_T c = chain_of(fsi, f);
		ASSERT_EQ(fsi->fs_func->free_cluster(v.sb, &c, 0), 0);
		ASSERT_EQ(__fs_set_vol_flags(v.sb, VOL_CLEAN, 0), 0);
	}
	EXPECT_EQ(fs.lookup(root, "benign", &f), -ENOENT);
	// With the vendor entry gone, fsck.exfat can judge the volume again.
	check_clean();
}

/* Every user of a set reads its stream entry: a file entry whose secondary
 * count leaves no room for stream and name is damage, never a short record. */
TEST_F(exfat_vol, entry_set_too_short_for_its_stream_and_name_is_refused)
{
	make("32M", "-c 4K");
	mount();
	FS_INFO_T *fsi = v.fsi();
	FILE_ID_T root = this->root();
	FILE_ID_T f = make_file(root, "short", "s");
	CHAIN_T dir = chain_of(fsi, root);
	struct row {
		u8 num_ext;
		u32 count;
		bool readable;
	} rows[] = {
		{ 0, ES_ALL_ENTRIES, false }, { 0, ES_2_ENTRIES, false }, { 1, ES_ALL_ENTRIES, false },
		{ 1, ES_2_ENTRIES, false },   { 2, ES_ALL_ENTRIES, true }, { 2, ES_2_ENTRIES, true },
		{ 2, 4, false },
	};
	vlock l(v.sb);
	for (const row &r : rows) {
		u64 sector;
		DENTRY_T *fe = get_dentry_in_dir(v.sb, &dir, f.entry, &sector);
		ASSERT_NE(fe, nullptr);
		// Changed only in the cached sector and not marked for writing; the test ends without a
		// check of the image.
		fe->dummy[1] = r.num_ext;
		DENTRY_T *ep = nullptr;
		ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(v.sb, &dir, f.entry, r.count, &ep);
		EXPECT_EQ(es != nullptr, r.readable) << "num_ext " << (int)r.num_ext << " count " << r.count;
		if (es) {
			EXPECT_GE(es->num_entries, 2u);
			EXPECT_EQ(ep[1].dummy[0], 0xC0);
			release_dentry_set(es);
		}
	}
}

TEST_F(exfat_vol, hash_is_over_the_up_cased_name_with_namecase_too)
{
	make("32M", "-c 4K");
	ASSERT_TRUE(v.attach(img));
	// The option has to be in place before the mount, so the test attaches and mounts by hand
	// instead of using the fixture's mount().
	v.sbi->options.casesensitive = 1;
	ASSERT_EQ(v.mount(), 0);
	fs = { v.sb, v.fsi() };
	FILE_ID_T root = this->root(), f;
	make_file(root, "MixedCase.Txt", "m");
	EXPECT_EQ(fs.lookup(root, "mixedcase.txt", &f), -ENOENT); /* namecase compares as stored */
	ASSERT_EQ(fs.lookup(root, "MixedCase.Txt", &f), 0);
	check_clean(); /* the checker wants the hash of the up-cased name */
}

TEST_F(exfat_vol, bitmap_entry_sizes_and_a_missing_bitmap)
{
	make("32M", "-c 4K");
	auto bs = read_bytes(img, 0, 512);
	u64 ss = 1ULL << bs[EXBPB_SECT_SHIFT], cs = ss << bs[EXBPB_CLU_SHIFT];
	// Clusters are numbered from 2. With a heap at sector 4096, 512-byte sectors, 4096-byte
	// clusters and the root in cluster 5, the root starts at 4096 * 512 + 3 * 4096 = 2109440.
	u64 rootoff = qfat_le32(&bs[EXBPB_HEAP_OFFSET]) * ss + (qfat_le32(&bs[EXBPB_ROOT_CLU]) - 2) * cs;
	auto d = read_bytes(img, rootoff, 512);
	u64 bmoff = 0;
	// Looks through the first 16 entries of the root for type 0x81, the allocation bitmap. Its
	// length is the 8-byte value at offset 24.
	for (size_t off = 0; off < d.size(); off += 32)
		if (d[off] == 0x81)
			bmoff = rootoff + off;
	ASSERT_NE(bmoff, 0u);
	u64 need = qfat_le64(read_bytes(img, bmoff + 24, 8).data());
	auto put64 = [&](u64 val) {
		std::vector<uint8_t> b(8);
		qfat_put_le64(b.data(), val);
		write_bytes(img, bmoff + 24, b);
	};
	struct row {
		const char *what;
		u64 size;
		u8 type;
		int err;
		const char *line;
	} rows[] = {
		{ "longer", need + 8, 0x81, 0, "bogus allocation bitmap size(need : " },
		{ "shorter", need - 1, 0x81, -EIO, "bogus allocation bitmap size(need : " },
		{ "none", need, 0x01, -EINVAL, "failed to load alloc-bitmap" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		sim::log_clear();
		// Both fields are written for every row, so nothing of the row before has to be restored.
		put64(r.size);
		write_bytes(img, bmoff, { r.type });
		volume vol;
		ASSERT_TRUE(vol.attach(img));
		EXPECT_EQ(vol.mount(), r.err);
		EXPECT_NE(dmesg().find(r.line), std::string::npos) << dmesg();
		// A bitmap that is too long is reported but accepted. The refused mounts must have
		// released the tables they loaded and closed the device.
		if (r.err) {
			EXPECT_EQ(vol.fsi()->dev_opened, 0);
			EXPECT_EQ(vol.fsi()->upcase_table, nullptr);
			EXPECT_EQ(vol.fsi()->bitmap_bhs, nullptr);
		}
	}
}

TEST_F(exfat_vol, discard_unsupported_is_reported_once_and_switched_off)
{
	make("32M", "-c 4K");
	volume_opts o;
	o.discard = false;
	ASSERT_TRUE(v.attach(img, o));
	// The option is switched on over a device attached without discard, so the first free has to
	// find out that it does not work.
	v.sbi->options.discard = 1;
	ASSERT_EQ(v.mount(), 0);
	fs = { v.sb, v.fsi() };
	{
		vlock l(v.sb);
		CHAIN_T c = { CLUS_EOF, 0, ALLOC_NO_FAT_CHAIN };
		ASSERT_EQ(exfat_alloc_cluster(v.sb, 3, &c, 0x01), 0);
		ASSERT_EQ(exfat_free_cluster(v.sb, &c, 0), 0);
	}
	EXPECT_EQ(v.sbi->options.discard, 0);
	std::string log = dmesg();
	size_t first = log.find("discard not supported by device, disabling");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("discard not supported by device, disabling", first + 1), std::string::npos);
	check_clean();
}

namespace {

/* A loop device over an image, and an exfat-fuse mount of it; both undone
 * at scope end. */
struct loop_mount {
	std::string loopdev, mnt;
	bool mounted = false;

	bool attach(const std::string &img, unsigned block_size = 512)
	{
		std::string out;
		if (run("losetup -b " + std::to_string(block_size) + " -f --show " + sh_quote(img), &out) != 0)
			return false;
		// losetup prints the path of the device it chose; the line end is cut off.
		loopdev = out.substr(0, out.find('\n'));
		return !loopdev.empty();
	}
	bool mount(const std::string &dir)
	{
		mnt = dir;
		run("mkdir -p " + sh_quote(mnt));
		// The time limit keeps a hanging FUSE mount from stopping the whole test run.
		mounted = run("timeout 60 mount.exfat-fuse " + loopdev + " " + sh_quote(mnt)) == 0;
		return mounted;
	}
	void umount()
	{
		if (mounted)
			run("timeout 60 umount " + sh_quote(mnt));
		mounted = false;
	}
	~loop_mount()
	{
		// The order is fixed: the file system must be unmounted before its loop device can be
		// released.
		umount();
		if (!loopdev.empty())
			run("losetup -d " + loopdev);
	}
};

bool loop_and_fuse_usable()
{
	return run("test -w /dev/loop-control && test -c /dev/fuse && command -v mount.exfat-fuse") == 0;
}

/* The tree both sides write: directories end in '/'. */
std::map<std::string, std::string> sample_tree(u32 cb)
{
	return {
		{ "docs/", "" },
		{ "docs/readme.txt", "read me\n" },
		{ "docs/A name longer than fifteen units.md", pattern(2 * cb + 5, 7) },
		{ "docs/deeper/", "" },
		{ "docs/deeper/big.bin", pattern(9 * cb + 123, 8) },
		{ "empty", "" },
		{ "Mixed Case.TXT", pattern(cb, 9) },
	};
}

} // namespace

struct exfat_interop : exfat_vol {
	/* Writes the tree through qfat. */
	void write_tree(const std::map<std::string, std::string> &tree)
	{
		std::map<std::string, FILE_ID_T> dirs = { { "", root() } };
		for (auto &[path, data] : tree) {
			// The search starts before the last character, so the slash that marks a directory is
			// not taken for the separator. "docs/deeper/" splits into "docs/" and "deeper/", and
			// "docs/" has the root as its parent.
			size_t cut = path.find_last_of('/', path.size() - 2);
			std::string parent = cut == std::string::npos ? "" : path.substr(0, cut + 1);
			std::string name = path.substr(parent.size());
			ASSERT_TRUE(dirs.count(parent)) << path;
			if (name.back() == '/') {
				name.pop_back();
				ASSERT_GE(fs.create(dirs[parent], name, true), 0) << path;
				// The new directory's record is kept under its path, where its children look for
				// it.
				ASSERT_EQ(fs.lookup(dirs[parent], name, &dirs[path]), 0) << path;
			} else {
				make_file(dirs[parent], name, data);
			}
		}
	}
	/* Reads every file of the tree back through qfat. */
	void expect_tree(const std::map<std::string, std::string> &tree)
	{
		for (auto &[path, data] : tree) {
			FILE_ID_T cur = root(), next;
			std::string rest = path;
			if (rest.back() == '/')
				rest.pop_back();
			// Walks down from the root one component at a time: "docs/deeper/big.bin" looks up
			// docs, then deeper, and leaves big.bin for the lookup after the loop.
			for (size_t p; (p = rest.find('/')) != std::string::npos; rest = rest.substr(p + 1)) {
				ASSERT_EQ(fs.lookup(cur, rest.substr(0, p), &next), 0) << path;
				cur = next;
			}
			ASSERT_EQ(fs.lookup(cur, rest, &next), 0) << path;
			if (path.back() == '/')
				EXPECT_EQ(next.type, TYPE_DIR) << path;
			else
				EXPECT_TRUE(fs.read(next) == data) << path;
		}
	}
	/* Writes the tree into a host directory. */
	void host_tree(const std::string &top, const std::map<std::string, std::string> &tree)
	{
		ASSERT_EQ(run("mkdir -p " + sh_quote(top)), 0);
		for (auto &[path, data] : tree) {
			if (path.back() == '/') {
				ASSERT_EQ(run("mkdir -p " + sh_quote(top + "/" + path)), 0);
				continue;
			}
			FILE *f = fopen((top + "/" + path).c_str(), "wb");
			ASSERT_NE(f, nullptr) << path;
			fwrite(data.data(), 1, data.size(), f);
			fclose(f);
		}
	}
};

TEST_F(exfat_interop, trees_cross_between_qfat_and_exfat_fuse_both_ways_and_4096_byte_sectors_work)
{
	if (!loop_and_fuse_usable())
		GTEST_SKIP() << "no loop devices or FUSE here";
	struct row {
		const char *what;
		unsigned sector;
		const char *mkfs;
	} rows[] = { { "512-byte sectors", 512, "-c 32K" }, { "4096-byte sectors", 4096, "-c 64K" } };
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		/* Formatted on a loop device of that sector size. */
		ASSERT_EQ(run("rm -f " + sh_quote(img) + " && truncate -s 96M " + sh_quote(img)), 0);
		{
			loop_mount l;
			ASSERT_TRUE(l.attach(img, r.sector));
			ASSERT_EQ(run("mkfs.exfat " + std::string(r.mkfs) + " " + l.loopdev + " >/dev/null"), 0);
		}
		volume_opts o;
		o.logical_block_size = r.sector;
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		fs = { v.sb, v.fsi() };
		EXPECT_EQ(v.sb->s_blocksize, r.sector);
		auto tree = sample_tree(v.fsi()->cluster_bytes);

		/* qfat writes, exfat-fuse reads. */
		write_tree(tree);
		check_clean();
		std::string want = dir.file("want"), seen = dir.file("seen");
		run("rm -rf " + sh_quote(want));
		host_tree(want, tree);
		{
			loop_mount l;
			ASSERT_TRUE(l.attach(img, r.sector));
			ASSERT_TRUE(l.mount(seen));
			std::string out;
			EXPECT_EQ(run("diff -r " + sh_quote(want) + " " + sh_quote(seen), &out), 0) << out;
		}
		EXPECT_EQ(exfat_fsck_and_check(img), "");

		/* exfat-fuse writes (next to qfat's tree), qfat reads. */
		std::map<std::string, std::string> theirs;
		for (auto &[path, data] : tree)
			theirs["fuse/" + path] = data + "!";
		// The top directory is not in the sample tree, but must exist before its children and is
		// checked like the others.
		theirs["fuse/"] = "";
		for (auto &[path, data] : theirs)
			if (path.back() == '/')
				theirs[path] = "";
		std::string src = dir.file("src");
		run("rm -rf " + sh_quote(src));
		host_tree(src, theirs);
		{
			loop_mount l;
			ASSERT_TRUE(l.attach(img, r.sector));
			ASSERT_TRUE(l.mount(seen));
			ASSERT_EQ(run("cp -r " + sh_quote(src + "/fuse") + " " + sh_quote(seen + "/") + " && sync"), 0);
		}
		// check_clean() detached the volume, so the image now changed by exfat-fuse is attached
		// afresh.
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		fs = { v.sb, v.fsi() };
		expect_tree(tree);
		expect_tree(theirs);
		check_clean();
	}
}

TEST_F(exfat_vol, our_checker_sees_leaks_the_dirty_flag_checksums_and_valid_lengths)
{
	make("32M", "-c 4K");
	mount();
	FILE_ID_T f = make_file(root(), "victim.bin", pattern(4096 * 2, 3));
	u64 sector_bytes = v.sb->s_blocksize;
	u64 set_off = 0; /* byte offset of the file entry in the image */
	{
		vlock l(v.sb);
		u64 sector;
		ASSERT_NE(get_dentry_in_dir(v.sb, &f.dir, f.entry, &sector), nullptr);
		// The sector found holds the entry at its index modulo the entries per sector: with
		// 512-byte sectors, entry 20 is at 640 % 512 = 128.
		set_off = sector * sector_bytes + (((u64)f.entry * 32) % sector_bytes);
	}
	u32 bm_clu = v.fsi()->bitmap_cluster;
	u64 bm_off = CLUS_TO_SECT(v.fsi(), bm_clu) * sector_bytes;
	// The offsets above had to be taken first, since this unmounts and detaches the volume.
	check_clean();
	std::string good = dir.file("good.img");
	ASSERT_EQ(run("cp " + sh_quote(img) + " " + sh_quote(good)), 0);

	struct row {
		const char *what;
		u64 off;
		std::vector<uint8_t> bytes;
		const char *found;
	} rows[] = {
		{ "a stray bitmap bit", bm_off + 100, { 0x01 }, "leaked cluster 802" },
		{ "the dirty flag", EXBPB_VOL_FLAGS, { 0x02, 0x00 }, "volume-dirty flag set" },
		{ "a changed attribute", set_off + 4, { 0x21 }, "set checksum" },
		{ "valid length past the size", set_off + 32 + 8, { 0xFF, 0xFF }, "ValidDataLength above DataLength" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		// Each row starts from the good copy, so only its own damage is present.
		ASSERT_EQ(run("cp " + sh_quote(good) + " " + sh_quote(img)), 0);
		write_bytes(img, r.off, r.bytes);
		EXPECT_NE(exfat_check(img).find(r.found), std::string::npos) << exfat_check(img);
	}
}

TEST_F(exfat_vol, power_cut_after_any_write_never_leaves_a_clean_flag_on_an_unsound_volume)
{
	make("32M", "-c 4K");
	mount();
	sim::block_log_start(v.bdev);
	FILE_ID_T root = this->root(), sub, f;
	make_file(root, "first.bin", pattern(3 * 4096 + 1, 1));
	ASSERT_GE(fs.create(root, "dir", true), 0);
	ASSERT_EQ(fs.lookup(root, "dir", &sub), 0);
	make_file(sub, "inner with a long name.txt", pattern(5000, 2));
	f = make_file(root, "grows", pattern(4096, 3));
	make_file(root, "blocker", "x");
	ASSERT_EQ(fs.append(&f, pattern(3 * 4096, 4)), 0); /* becomes FAT-linked */
	// Unmounted without check_clean(), because the crash images below still need the attached
	// device. This way the writes of the unmount are in the log too.
	ASSERT_EQ(v.umount(), 0);
	auto log = sim::block_log(v.bdev);
	ASSERT_GT(log.size(), 8u);

	for (size_t n = 0; n <= log.size(); n++) {
		std::string cut = dir.file("cut.img");
		ASSERT_EQ(sim::block_crash_image(v.bdev, n, cut), 0);
		std::string problems = exfat_check(cut);
		// A cluster with two owners is wrong at every cut. Other problems, such as leaked
		// clusters, are accepted as long as the dirty flag is set.
		EXPECT_EQ(problems.find("used twice"), std::string::npos) << "cut " << n << "\n" << problems;
		bool dirty = qfat_le16(read_bytes(cut, EXBPB_VOL_FLAGS, 2).data()) & 0x0002;
		if (!dirty) {
			EXPECT_EQ(exfat_fsck_and_check(cut), "") << "clean flag on an unsound volume, cut " << n;
		}
	}
	EXPECT_EQ(exfat_fsck_and_check(img), "");
	v.detach();
}

namespace {

/* Removes a file's entry set and frees its chain, as unlink does. */
int remove_file(exfs &fs, const FILE_ID_T &parent, const FILE_ID_T &f)
{
	vlock l(fs.sb);
	CHAIN_T dir = chain_of(fs.fsi, parent);
	DENTRY_T *fe = get_dentry_in_dir(fs.sb, &dir, f.entry, nullptr);
	if (!fe)
		return -EIO;
	s32 n = fs.fsi->fs_func->count_ext_entries(fs.sb, &dir, f.entry, fe);
	if (n < 0 || __fs_set_vol_flags(fs.sb, VOL_DIRTY, 0))
		return -EIO;
	if (fs.fsi->fs_func->delete_dir_entry(fs.sb, &dir, f.entry, 0, n + 1))
		return -EIO;
	CHAIN_T c = chain_of(fs.fsi, f);
	if (fs.fsi->fs_func->free_cluster(fs.sb, &c, 0))
		return -EIO;
	return __fs_set_vol_flags(fs.sb, VOL_CLEAN, 0);
}

// The inode gets the new size before the core is called with old and new. The caller's f keeps the
// old values and is out of date afterwards.
int truncate_file(exfs &fs, const FILE_ID_T &f, u64 size)
{
	xinode x(fs.sb, f);
	vlock l(fs.sb);
	x.inode->i_size = (loff_t)size;
	return fscore_truncate(x.inode, f.size, size);
}

} // namespace

TEST_F(exfat_vol, random_operations_keep_the_volume_sound_and_the_data_intact)
{
	make("64M", "-c 4K");
	mount();
	ASSERT_GE(fs.create(root(), "sub", true), 0);
	// The fixed seed repeats the same sequence in each run, so a failing op number can be
	// reproduced.
	std::mt19937 rng(20261227);
	std::map<std::string, std::string> model[2]; /* root, sub */
	// The directory is looked up for each use instead of keeping a record across operations and
	// remounts.
	auto parent_of = [&](int d) {
		FILE_ID_T p = root(), s;
		if (d == 0)
			return p;
		EXPECT_EQ(fs.lookup(p, "sub", &s), 0);
		return s;
	};
	auto verify = [&]() {
		for (int d = 0; d < 2; d++) {
			FILE_ID_T p = parent_of(d);
			for (auto &[name, data] : model[d]) {
				FILE_ID_T f;
				ASSERT_EQ(fs.lookup(p, name, &f), 0) << name;
				ASSERT_EQ(f.size, data.size()) << name;
				ASSERT_TRUE(fs.read(f) == data) << name;
			}
		}
	};
	for (int op = 0; op < 300; op++) {
		int d = (int)(rng() % 2), k = (int)(rng() % 10);
		auto &m = model[d];
		FILE_ID_T p = parent_of(d), f;
		SCOPED_TRACE("op " + std::to_string(op));
		// Below 4 files an op creates one whatever k is, so there is always something to change.
		// The limit of 20 keeps a directory in its one cluster, as create() does not extend it: 20
		// sets of at most 4 entries are 80 of 128.
		if (m.size() < 4 || (k < 3 && m.size() < 20)) {
			// The op number makes the name unique. The random tail brings some names past 15
			// units, so sets of both 3 and 4 entries occur.
			std::string name = "file " + std::to_string(op) + std::string(rng() % 20, 'n');
			std::string data = pattern(rng() % (3 * 4096 + 100), (unsigned)op);
			make_file(p, name, data);
			m[name] = data;
			continue;
		}
		auto it = std::next(m.begin(), (long)(rng() % m.size()));
		ASSERT_EQ(fs.lookup(p, it->first, &f), 0) << it->first;
		if (k < 6) {
			// At least one byte is added. The different seed keeps appended data from repeating
			// the pattern the file was created with.
			std::string more = pattern(rng() % (2 * 4096 + 7) + 1, (unsigned)op + 1000);
			ASSERT_EQ(fs.append(&f, more), 0);
			it->second += more;
		} else if (k < 8) {
			// The new size is always smaller than the old one; an empty file stays at 0, which
			// also avoids a division by zero.
			u64 to = it->second.empty() ? 0 : rng() % it->second.size();
			ASSERT_EQ(truncate_file(fs, f, to), 0);
			it->second.resize(to);
		} else {
			ASSERT_EQ(remove_file(fs, p, f), 0);
			m.erase(it);
		}
		// Reached only by ops that did not leave through the continue above. The volume is checked
		// and mounted again, so the comparison with the model reads what is on disk.
		if (op % 60 == 59) {
			check_clean();
			mount();
			verify();
		}
	}
	verify();
	check_clean();
}
