#include <gtest/gtest.h>

#include "e2e.h"

#include <linux/fs.h>
#include <sim/boot.h>
#include <sim/vfs.h>

using namespace qfat_e2e;

/*
 * A file whose last cluster holds stale bytes past its end (the device
 * was never zeroed) is read into the page cache, then written past a hole:
 * the hole reads zeroes, before and after a remount. Reading a page must
 * not bring in the device bytes past the end of the file even where the
 * file system maps them as the rest of the file's last cluster.
 */
namespace {

class hole : public phone_fixture<> {};

long pwrite_file(const std::string &p, const std::string &data, long off)
{
	int fd = sim::fs_open(p, O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return fd;
	long n = sim::fs_pwrite(fd, data.data(), data.size(), off);
	sim::fs_close(fd);
	return n;
}

std::string read_file(const std::string &p)
{
	int fd = sim::fs_open(p, O_RDONLY);
	std::string s(100000, '?');
	long n = fd < 0 ? 0 : sim::fs_pread(fd, s.data(), s.size(), 0);
	if (fd >= 0)
		sim::fs_close(fd);
	s.resize(n > 0 ? (size_t)n : 0);
	return s;
}

size_t first_difference(const std::string &a, const std::string &b)
{
	size_t k = 0;
	while (k < a.size() && k < b.size() && a[k] == b[k])
		k++;
	return k == a.size() && k == b.size() ? std::string::npos : k;
}

TEST_F(hole, a_hole_past_a_cached_partial_cluster_reads_zeroes)
{
	struct row {
		const char *what, *mkfs;
		bool exfat;
	} rows[] = { { "exFAT, 4 KiB clusters", "mkfs.exfat -c 4K", true },
		     { "FAT32, 4 KiB clusters", "mkfs.fat -F 32 -s 8", false } };
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		std::string img = scratch("hole.img");
		/* Stale bytes everywhere mkfs does not write. */
		ASSERT_EQ(run("tr '\\0' X </dev/zero | head -c 40M >" + img + " && " + r.mkfs + " " + img), 0);
		ASSERT_EQ(mount(img, "/h", ""), 0);
		ASSERT_EQ(pwrite_file("/h/f", std::string(714, 'a'), 0), 714);
		ASSERT_EQ(umount("/h"), 0);
		ASSERT_EQ(mount(img, "/h", ""), 0);
		EXPECT_TRUE(read_file("/h/f") == std::string(714, 'a')); /* its first page is now cached */
		ASSERT_EQ(pwrite_file("/h/f", std::string(1420, 'b'), 2626), 1420);
		ASSERT_EQ(pwrite_file("/h/f", std::string(69, 'c'), 7295), 69);
		std::string want = std::string(714, 'a') + std::string(2626 - 714, '\0') + std::string(1420, 'b') +
				   std::string(7295 - 4046, '\0') + std::string(69, 'c');
		EXPECT_EQ(first_difference(read_file("/h/f"), want), std::string::npos) << "before the remount";
		ASSERT_EQ(umount("/h"), 0);
		std::string out;
		if (r.exfat)
			EXPECT_EQ(judge_exfat(img), "");
		else
			EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
		ASSERT_EQ(mount(img, "/h", ""), 0);
		EXPECT_EQ(first_difference(read_file("/h/f"), want), std::string::npos) << "after the remount";
		ASSERT_EQ(umount("/h"), 0);
	}
}

} // namespace
