// SPDX-License-Identifier: GPL-2.0
/*
 * Mounts over image files for the tools: a block device per mount (named
 * "mmcblk<N>", N the lowest free slot), mounted through the mount table,
 * removed again at unmount.
 */
#include <linux/blkdev.h>
#include <linux/errno.h>
#include <sim/block.h>
#include <sim/vfs.h>

#include <map>
#include <mutex>

namespace {

std::mutex images_lock;
std::map<std::string, std::pair<int, struct block_device *>> images; /* dir -> (slot, device) */

int free_slot_locked()
{
	for (int n = 0;; n++) {
		bool used = false;
		for (auto &e : images)
			used |= e.second.first == n;
		if (!used)
			return n;
	}
}

} // namespace

namespace sim {

int vfs_mount_image(const std::string &fstype, const std::string &image, const std::string &dir,
		    unsigned long flags, const std::string &options, unsigned lbs)
{
	std::lock_guard<std::mutex> g(images_lock);
	block_config cfg;
	struct block_device *bdev;
	char name[BDEVNAME_SIZE];
	int slot, err;

	if (images.count(dir) || vfs_super(dir))
		return -EBUSY;
	slot = free_slot_locked();
	cfg.image = image;
	cfg.logical_block_size = lbs;
	cfg.disk_name = "mmcblk" + std::to_string(slot);
	cfg.first_minor = slot * 8;
	bdev = block_add(cfg);
	if (!bdev)
		return -ENOENT;
	err = vfs_mount(fstype, std::string("/dev/") + bdevname(bdev, name), dir, flags, options);
	if (err) {
		block_release(bdev);
		return err;
	}
	images[dir] = {slot, bdev};
	return 0;
}

int vfs_umount_image(const std::string &dir)
{
	std::lock_guard<std::mutex> g(images_lock);
	auto it = images.find(dir);
	int err = vfs_umount(dir);

	if (err || it == images.end())
		return err;
	block_release(it->second.second);
	images.erase(it);
	return 0;
}

struct block_device *vfs_image_bdev(const std::string &dir)
{
	std::lock_guard<std::mutex> g(images_lock);
	auto it = images.find(dir);

	return it == images.end() ? nullptr : it->second.second;
}

} // namespace sim
