/* A qfat volume mounted through the VFS stand-in at /mnt, and the VFS
 * object calls the tests drive it with. */
#pragma once
#include <string>
#include <vector>

#include "qfat_test_util.h"

#include <linux/dcache.h>
#include <linux/fs.h>

namespace qfat_test {

class mnt {
public:
	mnt();
	~mnt();
	mnt(const mnt &) = delete;
	mnt &operator=(const mnt &) = delete;

	/* Adds the image as a block device (sector size lbs). */
	void add(const std::string &image, unsigned lbs = 512);
	/* Drops the device and adds the image again: after an outside tool
	 * wrote the image, nothing of the old buffer cache may be read. */
	void readd();
	/* sim::vfs_mount of the device at /mnt; the result. */
	int mount(const std::string &opts = "", unsigned long flags = 0);
	int umount();
	int remount(unsigned long flags, const std::string &opts = "");

	struct super_block *sb();
	struct dentry *root();
	/* The referenced dentry of an absolute path below /mnt ("" the root),
	 * negative when the last component does not exist; ERR_PTR. */
	struct dentry *get(const std::string &path, unsigned flags = 0);
	/* Like get, for a name in dir (flags for d_revalidate). */
	struct dentry *child(struct dentry *dir, const std::string &name, unsigned flags = 0);

	int create(const std::string &path);
	int mkdir(const std::string &path);
	int unlink(const std::string &path);
	int rmdir(const std::string &path);
	int rename(const std::string &from, const std::string &to, unsigned flags = 0);
	int symlink(const std::string &path, const std::string &target);
	/* The names readdir hands out, in order; *err the result. */
	std::vector<std::string> ls(const std::string &dir, int *err = nullptr);
	/* getattr of a path; -errno when it does not exist. */
	int stat(const std::string &path, struct kstat *st);

	std::string image;
	std::string dev;
	struct block_device *bdev = nullptr;
	bool mounted = false;
};

/* "fsck.fat -n" of an image: its exit status, the output in *out. */
int fsck_n(const std::string &image, std::string *out = nullptr);
/* "mdir -b" names of x:path (the drive set by mtools_drive). */
std::string mdir(const std::string &path);

} // namespace qfat_test
