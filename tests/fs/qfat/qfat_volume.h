/* A qfat volume mounted at the fsapi layer over an image, for tests. */
#pragma once
#include <string>
#include <vector>

#include "fs/qfat/api.h"
#include "fs/qfat/qfat.h"

namespace qfat_test {

struct volume_opts {
	unsigned logical_block_size = 512;
	unsigned long long part_start = 0;
	int partno = 0;
	unsigned long long disk_sectors = 0;
	unsigned discard_granularity = 0;
	bool discard = true; /* the device supports discard */
	const char *codepage = "cp437";
	const char *iocharset = "utf8";
	bool utf8 = true;
	bool read_only = false;
	unsigned char fs_type = FS_TYPE_AUTO;
	unsigned char errors = QFAT_ERRORS_CONT;
	unsigned char alloc = 0;
	bool adj_hid = false;
};

class volume {
public:
	volume() = default;
	~volume();
	volume(const volume &) = delete;
	volume &operator=(const volume &) = delete;

	/* Adds the device and prepares the super block; does not mount. */
	bool attach(const std::string &image, const volume_opts &o = {});
	/* fsapi_mount; the result. */
	int mount();
	/* fsapi_umount; the result. */
	int umount();
	/* Drops the device (after umount). */
	void detach();

	struct super_block *sb = nullptr;
	struct qfat_sb_info *sbi = nullptr;
	struct block_device *bdev = nullptr;
	FS_INFO_T *fsi() { return &sbi->fsi; }
	bool mounted = false;
};

/* The root directory's chain. */
CHAIN_T root_chain(FS_INFO_T *fsi);
/* Looks name up in dir; the entry index or a negative error, and the
 * directory chain of a found subdirectory in *sub. */
int lookup(struct super_block *sb, CHAIN_T dir, const std::string &name, CHAIN_T *sub = nullptr,
	   FILE_ID_T *fid_out = nullptr);
/* The names of dir's files and directories, as readdir sees them. */
std::vector<std::string> list_dir(struct super_block *sb, CHAIN_T dir);
/* Creates an entry set for name in dir with a chain of nclus clusters (0:
 * none) and the size; returns the short entry's index or a negative error. */
int create_entry(struct super_block *sb, CHAIN_T dir, const std::string &name, bool is_dir, u32 nclus,
		 u64 size, u32 *first_clu = nullptr);

/* Kernel log text of this process. */
std::string dmesg();

} // namespace qfat_test
