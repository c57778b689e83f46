/*
 * Builds a super block by hand and mounts it with fsapi_mount, without the VFS, so tests can work
 * on directories and clusters through the driver's own functions. The order is attach(), mount(),
 * umount(), detach(), and the destructor makes up for the last two. lookup(), list_dir() and
 * create_entry() take s_vlock themselves, so a caller must not already hold it, while the
 * file-local helpers that read or write entries run under the lock of their caller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_volume.h"

#include <linux/blkdev.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>
#include <sim/block.h>
#include <sim/printk.h>

namespace qfat_test {

volume::~volume()
{
	if (mounted)
		umount();
	detach();
}

bool volume::attach(const std::string &image, const volume_opts &o)
{
	sim::block_config cfg;
	cfg.image = image;
	cfg.logical_block_size = o.logical_block_size;
	cfg.part_start = o.part_start;
	cfg.partno = o.partno;
	cfg.disk_sectors = o.disk_sectors;
	cfg.discard_granularity = o.discard_granularity;
	cfg.discard = o.discard;
	bdev = sim::block_add(cfg);
	if (!bdev)
		return false;

	sb = new super_block();
	init_rwsem(&sb->s_umount);
	sb->s_bdev = bdev;
	sb->s_dev = bdev->bd_dev;
	bdevname(bdev, sb->s_id);
	// In nanoseconds, so time stamps have a granularity of one second.
	sb->s_time_gran = 1000000000;
	sb->s_flags = o.read_only ? SB_RDONLY : 0;
	sb->s_magic = QFAT_SUPER_MAGIC;

	sbi = (struct qfat_sb_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
	qfat_sb_info_init(sbi, sb);
	sbi->options.utf8 = o.utf8;
	sbi->options.fs_type = o.fs_type;
	sbi->options.errors = o.errors;
	sbi->options.improved_allocation = o.alloc;
	sbi->options.adj_hidsect = o.adj_hid;
	sbi->nls_disk = load_nls(o.codepage);
	sbi->nls_io = load_nls(o.iocharset);
	// On false the device, super block and sbi may already exist; detach() or the destructor frees
	// them.
	return sbi->nls_disk && sbi->nls_io;
}

int volume::mount()
{
	int err = fsapi_mount(sb);
	mounted = err == 0;
	return err;
}

int volume::umount()
{
	// The delayed work belongs to the mounted volume, so it is stopped and waited for before the
	// unmount.
	cancel_delayed_work_sync(&sbi->write_super_work);
	int err = fsapi_umount(sb);
	// Cleared even when fsapi_umount fails, so that the destructor does not unmount a second time.
	mounted = false;
	return err;
}

void volume::detach()
{
	if (mounted)
		umount();
	if (sbi) {
		// Also reached for a volume that was attached but never mounted; no work may be pending
		// once sbi is freed.
		cancel_delayed_work_sync(&sbi->write_super_work);
		kfree(sbi);
		sbi = nullptr;
	}
	delete sb;
	sb = nullptr;
	if (bdev)
		sim::block_release(bdev);
	bdev = nullptr;
}

CHAIN_T root_chain(FS_INFO_T *fsi)
{
	return { fsi->root_cluster, 0, ALLOC_FAT_CHAIN };
}

namespace {

// Ties the mutex to a scope, so the many early error returns below all release it.
struct vlock {
	struct qfat_sb_info *sbi;
	explicit vlock(struct super_block *sb) : sbi(QFAT_SB(sb)) { mutex_lock(&sbi->s_vlock); }
	~vlock() { mutex_unlock(&sbi->s_vlock); }
};

int to_uni(struct super_block *sb, const std::string &name, UNI_NAME_T *uni)
{
	s32 lossy;
	return nls_vfsname_to_uni16s(sb, (const u8 *)name.data(), (s32)name.size(), uni, &lossy);
}

} // namespace

int lookup(struct super_block *sb, CHAIN_T dir, const std::string &name, CHAIN_T *sub, FILE_ID_T *fid_out)
{
	vlock l(sb);
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	s32 lossy = 0;
	int r = to_uni(sb, name, &uni);
	if (r < 0)
		return r;
	nls_uni16s_to_sfn(sb, &uni, &dos, &lossy);
	// A name that loses characters in the short form goes in with an empty DOS name.
	if (lossy)
		dos.name[0] = 0;
	FILE_ID_T fid = {};
	fid.hint_femp.eidx = -1;
	fid.hint_lookup.clu = dir.dir;
	// A caller's fid replaces the defaults, hints included, and gets the state after the search
	// back. It must therefore be initialised before the first call, and can carry hints from one
	// lookup to the next.
	if (fid_out)
		fid = *fid_out;
	r = fat_find_dir_entry(sb, &fid, &dir, &uni, fat_calc_num_entries(&uni), &dos, TYPE_ALL);
	if (fid_out)
		*fid_out = fid;
	if (r >= 0 && sub) {
		DENTRY_T *ep = get_dentry_in_dir(sb, &dir, r, nullptr);
		if (!ep)
			return -EIO;
		*sub = { fat_fs_func.get_entry_clu0(ep), 0, ALLOC_FAT_CHAIN };
	}
	return r;
}

std::vector<std::string> list_dir(struct super_block *sb, CHAIN_T dir)
{
	vlock l(sb);
	std::vector<std::string> names;
	for (s32 i = 0;; i++) {
		DENTRY_T *ep = get_dentry_in_dir(sb, &dir, i, nullptr);
		if (!ep)
			break;
		u32 type = fat_fs_func.get_entry_type(ep);
		// In a FAT directory an unused entry marks the end, whereas a deleted one is merely
		// skipped below.
		if (type == TYPE_UNUSED)
			break;
		if (type != TYPE_FILE && type != TYPE_DIR)
			continue;
		// Copied, because the reads for the long name that follow may replace the cached sector
		// behind ep.
		struct fat_dentry de = *(struct fat_dentry *)ep;
		UNI_NAME_T uni = {};
		fat_get_uniname_from_ext_entry(sb, &dir, i, uni.name);
		// No long name was found, so the name is built from the short entry and its case bits.
		if (!uni.name[0]) {
			DOS_NAME_T dos;
			memcpy(dos.name, de.name, 11);
			dos.name_case = de.lcase;
			nls_sfn_to_uni16s(sb, &dos, &uni);
		}
		u8 buf[MAX_VFSNAME_BUF_SIZE + 1];
		nls_uni16s_to_vfsname(sb, &uni, buf, sizeof(buf));
		std::string n((const char *)buf);
		if (n != "." && n != "..")
			names.push_back(n);
	}
	return names;
}

namespace {

/* First index of a run of n free entries, or -ENOSPC. */
s32 free_run(struct super_block *sb, CHAIN_T *dir, s32 n)
{
	s32 run = 0;
	for (s32 i = 0;; i++) {
		DENTRY_T *ep = get_dentry_in_dir(sb, dir, i, nullptr);
		if (!ep)
			return -ENOSPC;
		u32 type = fat_fs_func.get_entry_type(ep);
		// An entry in use restarts the count. With n = 3 and entries 4, 5 and 6 free, the run is
		// complete at i = 6 and 6 - 3 + 1 = 4 is returned. The directory is not extended when the
		// chain ends first.
		run = (type == TYPE_UNUSED || type == TYPE_DELETED) ? run + 1 : 0;
		if (run == n)
			return i - n + 1;
	}
}

int write_dot(struct super_block *sb, CHAIN_T *d, s32 idx, const char *name, u32 clu)
{
	u64 sector;
	DENTRY_T *ep = get_dentry_in_dir(sb, d, idx, &sector);
	if (!ep)
		return -EIO;
	if (fat_init_dir_entry(sb, d, idx, TYPE_DIR, clu, 0))
		return -EIO;
	// Fetched again after the initialisation, then the padded 11-byte dot name replaces the one in
	// the entry.
	ep = get_dentry_in_dir(sb, d, idx, &sector);
	memcpy(((struct fat_dentry *)ep)->name, name, 11);
	return dcache_modify(sb, sector);
}

} // namespace

int create_entry(struct super_block *sb, CHAIN_T dir, const std::string &name, bool is_dir, u32 nclus, u64 size,
		 u32 *first_clu)
{
	vlock l(sb);
	FS_INFO_T *fsi = QFAT_FSI(sb);
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	s32 lossy = 0;
	int r = to_uni(sb, name, &uni);
	if (r < 0)
		return r;
	s32 num = fat_calc_num_entries(&uni);
	nls_uni16s_to_sfn(sb, &uni, &dos, &lossy);
	// A lossy name gets a generated short name and keeps its long entries. A lossless one whose
	// case fits the case bits needs the short entry alone, so num drops to 1; 0xFF means the long
	// entries are still needed.
	if (lossy) {
		if (fat_generate_dos_name_new(sb, &dir, &dos, num))
			return -EIO;
		dos.name_case = 0;
	} else if (dos.name_case != 0xFF) {
		num = 1;
	} else {
		dos.name_case = 0;
	}
	s32 slot = free_run(sb, &dir, num);
	if (slot < 0)
		return slot;
	// The short entry comes last in its set: slot 5 with num 3 puts long entries in 5 and 6 and
	// the short one in 7, the index returned.
	s32 entry = slot + num - 1;

	// Marked dirty before the first change and clean after the last, so an error return in between
	// leaves the volume dirty.
	if (__fs_set_vol_flags(sb, VOL_DIRTY, 0))
		return -EIO;
	u32 first = 0;
	if (nclus) {
		CHAIN_T c = { CLUS_EOF, 0, ALLOC_FAT_CHAIN };
		r = fsi->fs_func->alloc_cluster(sb, nclus, &c, is_dir ? 0x10 : 0x01); /* smart or plain */
		if (r)
			return r;
		first = c.dir;
	}
	if (fat_init_dir_entry(sb, &dir, entry, is_dir ? TYPE_DIR : TYPE_FILE, first, 0) ||
	    fat_init_ext_entry(sb, &dir, entry, num, &uni, &dos))
		return -EIO;
	u64 sector;
	DENTRY_T *ep = get_dentry_in_dir(sb, &dir, entry, &sector);
	if (!ep)
		return -EIO;
	fat_fs_func.set_entry_size(ep, is_dir ? 0 : size);
	if (dcache_modify(sb, sector))
		return -EIO;
	if (is_dir && first) {
		CHAIN_T d = { first, 0, ALLOC_FAT_CHAIN };
		// Each cluster is zeroed so that stale data is not read as entries. The link is not
		// followed after the last cluster, where it would be the end mark.
		for (u32 c = first, i = 0; i < nclus; i++) {
			if (write_msect_zero(sb, CLUS_TO_SECT(fsi, c), fsi->sect_per_clus))
				return -EIO;
			if (i + 1 < nclus && fat_ent_get_safe(sb, c, &c))
				return -EIO;
		}
		// FAT32 stores 0 in ".." when the parent is the root, not the root's real cluster number.
		u32 parent = dir.dir == fsi->root_cluster && fsi->vol_type == FAT32 ? 0 : dir.dir;
		if (write_dot(sb, &d, 0, ".          ", first) || write_dot(sb, &d, 1, "..         ", parent))
			return -EIO;
	}
	if (first_clu)
		*first_clu = first;
	if (__fs_set_vol_flags(sb, VOL_CLEAN, 0))
		return -EIO;
	return entry;
}

std::string dmesg()
{
	return sim::dmesg_text();
}

} // namespace qfat_test
