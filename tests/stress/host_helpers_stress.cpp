// Stress of the host helpers that qfat-fuse turns on, under real threads:
// while a file is written through the VFS onto an exFAT image, host threads
// fault RAM and the buffer-ring map in ahead of the page cache and reserve
// the image's storage ahead of write-back, and large requests are copied by
// several threads. Every byte reads back after a new mount. Built only in
// the ThreadSanitizer configuration (scripts/tsan-stress), where the
// helpers' hand-offs meet the writer.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/mm.h>
#include <sim/vfs.h>

namespace {

/* Writes that end mid-page: the page cache gives those pages buffers. */
constexpr size_t chunk = (1u << 20) - 512;
constexpr size_t file_size = 48 * chunk;

/* A chunk that names its own offset, so a block written to the wrong place shows. */
void fill(std::vector<char> &buf, size_t off)
{
	for (size_t i = 0; i < buf.size(); i += 8) {
		u64 v = (off + i) * 0x9e3779b97f4a7c15ULL;
		memcpy(&buf[i], &v, std::min<size_t>(8, buf.size() - i));
	}
}

TEST(HostHelpersStress, a_file_written_while_helpers_fault_and_reserve_ahead_reads_back_whole)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 512ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);
	ASSERT_TRUE(sim::ram_prefault());
	sim::block_host_helpers(true);

	char dir[] = "/tmp/q8-helpers-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string img = std::string(dir) + "/x.img";
	ASSERT_EQ(system(("truncate -s 128M " + img + " && mkfs.exfat " + img + " >/dev/null").c_str()), 0);

	ASSERT_EQ(sim::vfs_mount_image("qfat", img, "/h", 0, ""), 0);
	int fd = sim::fs_open("/h/big", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	std::vector<char> buf(chunk);
	for (size_t off = 0; off < file_size; off += chunk) {
		fill(buf, off);
		ASSERT_EQ(sim::fs_pwrite(fd, buf.data(), chunk, (s64)off), (long)chunk);
	}
	ASSERT_EQ(sim::fs_fsync(fd), 0);
	ASSERT_EQ(sim::fs_close(fd), 0);
	ASSERT_EQ(sim::vfs_umount_image("/h"), 0);

	ASSERT_EQ(sim::vfs_mount_image("qfat", img, "/h", 0, ""), 0);
	fd = sim::fs_open("/h/big", O_RDONLY);
	ASSERT_GE(fd, 0);
	std::vector<char> want(chunk);
	size_t bad = 0;
	for (size_t off = 0; off < file_size; off += chunk) {
		fill(want, off);
		ASSERT_EQ(sim::fs_pread(fd, buf.data(), chunk, (s64)off), (long)chunk);
		bad += buf != want;
	}
	EXPECT_EQ(bad, 0u) << "chunks that read back wrong";
	EXPECT_EQ(sim::fs_close(fd), 0);
	EXPECT_EQ(sim::vfs_umount_image("/h"), 0);
	sim::block_host_helpers(false);
	unlink(img.c_str());
	rmdir(dir);
}

} // namespace
