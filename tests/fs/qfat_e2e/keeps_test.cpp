#include <gtest/gtest.h>

#include "e2e.h"

#include "fs/qfat/qfat.h"

#include <linux/fs.h>
#include <sim/block.h>
#include <sim/printk.h>
#include <sim/vfs.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <unistd.h>

using namespace qfat_e2e;

/*
 * What the volume accepted stays on it: an error that switches the volume
 * read-only stops new changes, yet a file written before the switch is on
 * the image after unmount, whole, and the outside checker finds it sound.
 */
namespace {

struct format_row {
	const char *name;
	bool exfat;
};

class keeps : public phone_fixture<::testing::TestWithParam<format_row>> {
protected:
	std::string make()
	{
		std::string img = scratch(std::string("keeps-") + GetParam().name + ".img");
		bool ok = GetParam().exfat ? make_exfat_image(img, 16, "4K") : make_image(img, 32, 512, 40, 1);
		EXPECT_TRUE(ok);
		return img;
	}
	/* fsck of the image. An error's read-only switch leaves the volume
	 * marked dirty on purpose, and with it the free-count hint unwritten:
	 * those lines are no fault, anything else is. */
	std::string judge(const std::string &img)
	{
		static const char *const expected[] = { "volume-dirty flag set", "fsck.fat ", "Dirty bit",
							"dirty bit", "boot sector and its backup", "mostly harmless",
							"65:01/00", "Not automatically fixing", "Free cluster summary",
							"Auto-correcting", "Leaving filesystem", " files, " };
		std::string out, rest;
		if (GetParam().exfat)
			out = judge_exfat(img);
		else
			run("fsck.fat -n " + img, &out);
		std::istringstream in(out);
		for (std::string line; std::getline(in, line);) {
			bool known = line.empty();
			for (const char *e : expected)
				known = known || line.find(e) != std::string::npos;
			if (!known)
				rest += line + "\n";
		}
		return rest;
	}
};

std::string read_file(const std::string &path)
{
	std::string out(1 << 16, '\0');
	int fd = sim::fs_open(path, O_RDONLY);
	if (fd < 0)
		return "<error>";
	long n = sim::fs_read(fd, out.data(), out.size());
	sim::fs_close(fd);
	out.resize(n < 0 ? 0 : (size_t)n);
	return out;
}

std::string pattern(size_t n)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = (char)('a' + (i * 7 + i / 4096) % 26);
	return s;
}

TEST_P(keeps, file_written_before_an_error_read_only_switch_is_on_the_image_after_unmount)
{
	std::string img = make();
	ASSERT_EQ(mount(img, "/k"), 0);
	ASSERT_EQ(sim::fs_mkdir("/k/SUB"), 0);
	ASSERT_EQ(sim::fs_mkdir("/k/SUB/DEEP"), 0);
	/* DEEP's directory cluster, to go bad on the next mount before
	 * anything has read it. */
	sim::fs_handle *deep = nullptr;
	ASSERT_EQ(sim::fs_walk("/k/SUB/DEEP", &deep), 0);
	u64 sect = CLUS_TO_SECT(QFAT_FSI(sim::vfs_super("/k")), QFAT_I(sim::fs_inode_of(deep))->fid.start_clu);
	sim::fs_put(deep);
	ASSERT_EQ(umount("/k"), 0);

	ASSERT_EQ(mount(img, "/k"), 0);
	const std::string data = pattern(300 * 1024 + 123);
	int fd = sim::fs_open("/k/KEPT.BIN", O_CREAT | O_RDWR);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
	std::string back(data.size(), '\0');
	ASSERT_EQ(sim::fs_pread(fd, back.data(), back.size(), 0), (long)back.size());
	ASSERT_TRUE(back == data);

	/* Reading the bad directory fails and the default error policy
	 * switches the volume read-only. */
	struct super_block *sb = sim::vfs_super("/k");
	struct block_device *bdev = sim::vfs_image_bdev("/k");
	sim::block_fail_sector(bdev, sect);
	sim::file_stat st;
	EXPECT_EQ(sim::fs_stat("/k/SUB/DEEP/X.TXT", &st), -EIO);
	EXPECT_TRUE(sb_rdonly(sb));

	/* New changes stop, through an open descriptor and by name. */
	EXPECT_EQ(sim::fs_write(fd, "more", 4), -EROFS);
	EXPECT_EQ(sim::fs_open("/k/NEW.TXT", O_CREAT | O_WRONLY), -EROFS);
	sim::fs_close(fd);
	sim::block_fail_sector(bdev, sect, false);
	ASSERT_EQ(umount("/k"), 0);

	EXPECT_EQ(judge(img), "");
	ASSERT_EQ(mount(img, "/k"), 0);
	ASSERT_EQ(sim::fs_stat("/k/KEPT.BIN", &st), 0);
	EXPECT_EQ(st.size, (s64)data.size());
	fd = sim::fs_open("/k/KEPT.BIN", O_RDONLY);
	ASSERT_GE(fd, 0);
	std::fill(back.begin(), back.end(), '\0');
	EXPECT_EQ(sim::fs_read(fd, back.data(), back.size()), (long)back.size());
	EXPECT_TRUE(back == data);
	sim::fs_close(fd);
	EXPECT_EQ(umount("/k"), 0);
}

/* A card that claims 64 MiB and holds 4: what is on it reads, nothing is
 * accepted that the card would lose. */
TEST_P(keeps, volume_larger_than_its_device_mounts_read_only)
{
	std::string img = scratch(std::string("fake-") + GetParam().name + ".img");
	unlink(img.c_str());
	ASSERT_EQ(run("truncate -s 64M " + img + " && " +
			      (GetParam().exfat ? "mkfs.exfat -c 4K " : "mkfs.fat -F 32 -s 1 ") + img),
		  0);
	ASSERT_EQ(mount(img, "/k"), 0);
	int fd = sim::fs_open("/k/OLD.TXT", O_CREAT | O_WRONLY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sim::fs_write(fd, "old", 3), 3);
	sim::fs_close(fd);
	ASSERT_EQ(umount("/k"), 0);
	ASSERT_EQ(run("truncate -s 4M " + img), 0);

	sim::log_clear();
	ASSERT_EQ(mount(img, "/k"), 0);
	EXPECT_NE(sim::dmesg_text().find("volume is larger than its device (65536 KB > 4096 KB), mounting read-only"),
		  std::string::npos)
		<< sim::dmesg_text();
	EXPECT_TRUE(sb_rdonly(sim::vfs_super("/k")));
	char buf[8] = {};
	fd = sim::fs_open("/k/OLD.TXT", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sim::fs_read(fd, buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "old");
	sim::fs_close(fd);
	EXPECT_EQ(sim::fs_open("/k/NEW.TXT", O_CREAT | O_WRONLY), -EROFS);
	EXPECT_EQ(sim::fs_open("/k/OLD.TXT", O_WRONLY), -EROFS);
	EXPECT_EQ(umount("/k"), 0);
}

/* A card that stops taking writes: fsync says so, and so does unmount. */
TEST_P(keeps, write_back_errors_reach_fsync_and_unmount)
{
	std::string img = make();
	ASSERT_EQ(mount(img, "/k"), 0);
	const std::string data = pattern(64 * 1024);
	int fd = sim::fs_open("/k/LOST.BIN", O_CREAT | O_RDWR);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
	sim::block_fail_writes_after(sim::vfs_image_bdev("/k"), 0);
	EXPECT_EQ(sim::fs_fsync(fd), -EIO);
	sim::fs_close(fd);
	umount("/k");
	std::string log = sim::dmesg_text();
	size_t last = log.rfind("unmounted successfully!");
	ASSERT_NE(last, std::string::npos) << log;
	EXPECT_EQ(log.compare(last, 50, "unmounted successfully! (with previous I/O errors)"), 0) << log;
}

/* Names past the Basic Multilingual Plane through the default UTF-8 I/O
 * charset: created, listed as given, opened by the listed name, and stored
 * as the surrogate pair other systems read. */
TEST_P(keeps, names_outside_the_bmp_work_with_the_default_charset)
{
	const std::string name = "photo \xF0\x9F\x98\x80 \xF0\x9F\x8C\x8D.jpg"; /* two emoji */
	std::string img = make();
	ASSERT_EQ(mount(img, "/k"), 0);
	int fd = sim::fs_open("/k/" + name, O_CREAT | O_WRONLY);
	ASSERT_GE(fd, 0) << fd;
	ASSERT_EQ(sim::fs_write(fd, "smile", 5), 5);
	sim::fs_close(fd);
	ASSERT_EQ(umount("/k"), 0);

	ASSERT_EQ(mount(img, "/k"), 0);
	std::vector<sim::fs_dirent> ents;
	ASSERT_EQ(sim::fs_list("/k", &ents), 0);
	bool listed = false;
	for (const sim::fs_dirent &e : ents)
		listed = listed || e.name == name;
	EXPECT_TRUE(listed);
	EXPECT_EQ(read_file("/k/" + name), "smile");
	EXPECT_EQ(umount("/k"), 0);
	EXPECT_EQ(judge(img), "");
	/* U+1F600 as other systems store it: the pair D83D DE00. */
	EXPECT_NE(read_host(img).find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);
}

/* A rename that changes only the case of a name stores the new spelling:
 * for a short name, a long one and a directory, which keep their contents,
 * and the image lists them so after a remount and to the outside checker. */
TEST_P(keeps, case_only_rename_stores_the_new_spelling)
{
	std::string img = make();
	ASSERT_EQ(mount(img, "/k"), 0);
	for (const char *f : { "/k/abc", "/k/longer name.txt" }) {
		int fd = sim::fs_open(f, O_CREAT | O_WRONLY);
		ASSERT_GE(fd, 0) << f;
		ASSERT_EQ(sim::fs_write(fd, f, strlen(f)), (long)strlen(f));
		sim::fs_close(fd);
	}
	ASSERT_EQ(sim::fs_mkdir("/k/dirx"), 0);
	EXPECT_EQ(sim::fs_rename("/k/abc", "/k/ABC"), 0);
	EXPECT_EQ(sim::fs_rename("/k/longer name.txt", "/k/Longer Name.TXT"), 0);
	EXPECT_EQ(sim::fs_rename("/k/dirx", "/k/DirX"), 0);
	EXPECT_EQ(sim::fs_rename("/k/ABC", "/k/ABC"), 0) << "the same spelling changes nothing";
	ASSERT_EQ(umount("/k"), 0);

	ASSERT_EQ(mount(img, "/k"), 0);
	std::vector<sim::fs_dirent> ents;
	ASSERT_EQ(sim::fs_list("/k", &ents), 0);
	std::vector<std::string> names;
	for (const sim::fs_dirent &e : ents)
		if (e.name != "." && e.name != "..")
			names.push_back(e.name);
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{ "ABC", "DirX", "Longer Name.TXT" }));
	EXPECT_EQ(read_file("/k/ABC"), "/k/abc");
	EXPECT_EQ(read_file("/k/Longer Name.TXT"), "/k/longer name.txt");
	sim::file_stat st;
	EXPECT_EQ(sim::fs_stat("/k/DirX", &st), 0);
	EXPECT_TRUE(S_ISDIR(st.mode));
	EXPECT_EQ(umount("/k"), 0);
	EXPECT_EQ(judge(img), "");
}

/* The root-directory stream entry of an exFAT file named name (ASCII):
 * its image offset, or -1. */
int64_t exfat_stream_entry(const std::string &img, const std::string &name, int64_t *file_entry)
{
	std::string b = read_host(img);
	auto le32 = [&](size_t o) { return (uint32_t)(uint8_t)b[o] | (uint32_t)(uint8_t)b[o + 1] << 8 |
					   (uint32_t)(uint8_t)b[o + 2] << 16 | (uint32_t)(uint8_t)b[o + 3] << 24; };
	unsigned sect = (uint8_t)b[108], clu = (uint8_t)b[109];
	uint64_t root = ((uint64_t)le32(88) << sect) + ((uint64_t)(le32(96) - 2) << (sect + clu));
	for (uint64_t o = root; o < root + (1ULL << (sect + clu)); o += 32) {
		if ((uint8_t)b[o] != 0x85)
			continue;
		std::string n;
		unsigned sec = (uint8_t)b[o + 1];
		for (unsigned k = 2; k <= sec; k++)
			for (unsigned u = 0; u < 15; u++)
				if (char c = b[o + 32 * k + 2 + 2 * u])
					n += c;
		if (n == name) {
			*file_entry = (int64_t)o;
			return (int64_t)o + 32;
		}
	}
	return -1;
}

/* Rewrites the entry set's checksum after a patch. */
void exfat_fix_set_checksum(const std::string &img, int64_t file_entry)
{
	std::string b = read_host(img);
	unsigned n = 32 * (1 + (uint8_t)b[(size_t)file_entry + 1]);
	uint16_t sum = 0;
	for (unsigned i = 0; i < n; i++)
		if (i != 2 && i != 3)
			sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (uint8_t)b[(size_t)file_entry + i]);
	ASSERT_TRUE(patch(img, (uint64_t)file_entry + 2, { (uint8_t)sum, (uint8_t)(sum >> 8) }));
}


class valid_length : public phone_fixture<> {};

/* An exFAT file whose valid data length is below its data length (space
 * reserved ahead, valid for fsck.exfat): it shows its data length, reads
 * zeros past the valid part, keeps both lengths through a touch, and a
 * write past them makes it whole with the gap zeroed. */
TEST_F(valid_length, exfat_bytes_past_the_valid_length_read_as_zeros_and_stay_so)
{
	std::string img = scratch("vdl.img");
	ASSERT_TRUE(make_exfat_image(img, 16, "4K"));
	ASSERT_EQ(mount(img, "/v"), 0);
	const std::string stale(12288, 'A');
	int fd = sim::fs_open("/v/pre.bin", O_CREAT | O_WRONLY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sim::fs_write(fd, stale.data(), stale.size()), (long)stale.size());
	sim::fs_close(fd);
	ASSERT_EQ(umount("/v"), 0);
	int64_t set = -1, strm = exfat_stream_entry(img, "pre.bin", &set);
	ASSERT_GT(strm, 0);
	ASSERT_TRUE(patch(img, (uint64_t)strm + 8, { 0x88, 0x13, 0, 0, 0, 0, 0, 0 })); /* valid: 5000 */
	exfat_fix_set_checksum(img, set);
	ASSERT_EQ(judge_exfat(img), "") << "the fixture itself";

	std::string expect = std::string(5000, 'A') + std::string(12288 - 5000, '\0');
	ASSERT_EQ(mount(img, "/v"), 0);
	sim::file_stat st;
	ASSERT_EQ(sim::fs_stat("/v/pre.bin", &st), 0);
	EXPECT_EQ(st.size, 12288);
	EXPECT_TRUE(read_file("/v/pre.bin") == expect);
	struct iattr ia = {};
	ia.ia_valid = ATTR_MTIME | ATTR_ATIME;
	ASSERT_EQ(sim::fs_setattr("/v/pre.bin", ia), 0);
	ASSERT_EQ(umount("/v"), 0);
	EXPECT_EQ(judge_exfat(img), "") << "after a touch";
	std::string b = read_host(img);
	EXPECT_EQ((uint8_t)b[(size_t)strm + 8] | (uint8_t)b[(size_t)strm + 9] << 8, 5000) << "valid length kept";
	EXPECT_EQ((uint8_t)b[(size_t)strm + 24] | (uint8_t)b[(size_t)strm + 25] << 8, 12288) << "data length kept";

	ASSERT_EQ(mount(img, "/v"), 0);
	fd = sim::fs_open("/v/pre.bin", O_WRONLY | O_APPEND);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sim::fs_write(fd, "Z", 1), 1);
	sim::fs_close(fd);
	ASSERT_EQ(umount("/v"), 0);
	EXPECT_EQ(judge_exfat(img), "") << "after the append";
	ASSERT_EQ(mount(img, "/v"), 0);
	EXPECT_TRUE(read_file("/v/pre.bin") == expect + "Z");
	EXPECT_EQ(umount("/v"), 0);
}

INSTANTIATE_TEST_SUITE_P(formats, keeps, ::testing::Values(format_row{ "fat32", false }, format_row{ "exfat", true }),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
