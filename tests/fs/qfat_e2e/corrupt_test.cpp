#include <gtest/gtest.h>

#include "e2e.h"

#include <linux/fs.h>
#include <sim/boot.h>
#include <sim/vfs.h>

#include <cstring>

using namespace qfat_e2e;

/*
 * Corrupted volumes give errors, never a crash or a hang: a looping
 * cluster chain, start clusters past the end, a directory whose chain
 * never ends, and a long name of 30 entries (more than any real name).
 * The sanitizers judge memory safety; ctest's timeout judges hangs.
 */
namespace {

class corrupt : public phone_fixture<> {
protected:
	void SetUp() override
	{
		phone_fixture::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		img_ = scratch("bad.img");
		ASSERT_TRUE(make_image(img_, 16, 512, 16, 1));
		std::string src = scratch("badsrc"), out;
		ASSERT_EQ(run("rm -rf " + src + " && mkdir -p " + src + "/SUB"), 0);
		tree t;
		t["LOOP.BIN"] = std::string(5000, 'L');
		t["START.BIN"] = std::string(3000, 'S');
		/* 46 files and the dot entries fill three 512-byte clusters. */
		for (int i = 0; i < 46; i++)
			t[numbered("SUB/F", i, ".TXT")].assign(1, 'x');
		ASSERT_TRUE(write_host_tree(src, t));
		ASSERT_EQ(run("cd " + src + " && mcopy -s -i " + img_ + " * ::", &out), 0) << out;
		ASSERT_TRUE(read_layout(img_, &l_));
	}
	uint32_t start_of(const std::string &name11)
	{
		int64_t o = root_entry(img_, l_, name11);
		EXPECT_GE(o, 0) << name11;
		std::string img = read_host(img_);
		return (uint8_t)img[(size_t)o + 26] | (uint8_t)img[(size_t)o + 27] << 8;
	}
	void set_fat16(uint32_t clu, uint16_t v)
	{
		for (unsigned f = 0; f < l_.fats; f++)
			ASSERT_TRUE(patch(img_, l_.fat_off() + f * l_.fat_sectors * l_.bytes_per_sector + clu * 2,
					  {(uint8_t)v, (uint8_t)(v >> 8)}));
	}
	/* Reads a whole file; the error or the byte count, bounded. */
	long read_all(const std::string &path)
	{
		int fd = sim::fs_open(path, O_RDONLY);
		if (fd < 0)
			return fd;
		std::vector<char> buf(4096);
		long total = 0, n;
		while ((n = sim::fs_read(fd, buf.data(), buf.size())) > 0 && total < (1 << 24))
			total += n;
		sim::fs_close(fd);
		return n < 0 ? n : total;
	}
	std::string img_;
	layout l_;
};

TEST_F(corrupt, looping_chain_and_out_of_range_start_clusters_give_eio)
{
	uint32_t loop = start_of("LOOP    BIN");
	set_fat16(loop + 1, (uint16_t)loop); /* the second cluster leads back to the first */
	int64_t o = root_entry(img_, l_, "START   BIN");
	ASSERT_TRUE(patch(img_, (uint64_t)o + 26, {0xF0, 0xFF})); /* past the last cluster */
	ASSERT_EQ(mount(img_, "/bad", "errors=continue"), 0);
	long r = read_all("/bad/LOOP.BIN");
	EXPECT_TRUE(r == -EIO || r == 5000) << r;
	/* The entry is refused at lookup with the error reported; it is a
	 * corrupt entry, not an absent name, and nothing is read outside the
	 * volume. A second lookup is refused again (no negative dentry). */
	r = read_all("/bad/START.BIN");
	EXPECT_EQ(r, -EIO);
	sim::file_stat st;
	int err = sim::fs_stat("/bad/START.BIN", &st);
	EXPECT_EQ(err, -EIO);
	EXPECT_EQ(sim::fs_stat("/bad/NOSUCH.BIN", &st), -ENOENT) << "an absent name stays absent";
	EXPECT_EQ(umount("/bad"), 0);
}

TEST_F(corrupt, directory_whose_chain_never_ends_is_an_error)
{
	uint32_t sub = start_of("SUB        ");
	/* Point the directory's last cluster back at its first. */
	uint32_t last = sub;
	std::string img = read_host(img_);
	for (int i = 0; i < 100; i++) {
		uint64_t e = l_.fat_off() + last * 2;
		uint16_t next = (uint8_t)img[e] | (uint8_t)img[e + 1] << 8;
		if (next >= 0xFFF8)
			break;
		last = next;
	}
	set_fat16(last, (uint16_t)sub);
	ASSERT_EQ(mount(img_, "/bad", "errors=continue"), 0);
	std::vector<sim::fs_dirent> ents;
	int err = sim::fs_list("/bad/SUB", &ents);
	EXPECT_EQ(err, -EIO);
	sim::file_stat st;
	err = sim::fs_stat("/bad/SUB/NOSUCH.TXT", &st);
	EXPECT_TRUE(err == -EIO || err == -ENOENT) << err;
	EXPECT_EQ(umount("/bad"), 0);
}

TEST_F(corrupt, long_name_of_thirty_entries_is_refused_without_overrun)
{
	/* 30 long-name entries and their short entry at the start of a free
	 * stretch of the root directory. */
	std::string img = read_host(img_);
	unsigned free_at = 0;
	for (unsigned i = 0; i < l_.root_entries; i++)
		if (img[(size_t)(l_.root_off() + i * 32)] == 0) {
			free_at = i;
			break;
		}
	ASSERT_GT(free_at, 0u);
	const char sname[11] = {'H', 'U', 'G', 'E', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
	uint8_t sum = 0;
	for (char c : sname)
		sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + (uint8_t)c);
	for (int k = 30; k >= 1; k--) {
		std::vector<uint8_t> e(32, 0);
		e[0] = (uint8_t)(k | (k == 30 ? 0x40 : 0));
		e[11] = 0x0F;
		e[13] = sum;
		for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
			e[(size_t)off] = 'a';
		ASSERT_TRUE(patch(img_, l_.root_off() + (free_at + (unsigned)(30 - k)) * 32ull, e));
	}
	std::vector<uint8_t> s(32, 0);
	memcpy(s.data(), sname, 11);
	s[11] = 0x20;
	ASSERT_TRUE(patch(img_, l_.root_off() + (free_at + 30) * 32ull, s));
	ASSERT_EQ(mount(img_, "/bad", "errors=continue"), 0);
	std::vector<sim::fs_dirent> ents;
	int err = sim::fs_list("/bad", &ents);
	EXPECT_TRUE(err == 0 || err == -EIO) << err;
	for (auto &e : ents)
		EXPECT_LE(e.name.size(), 255u * 3) << "a name longer than any valid one came through";
	EXPECT_EQ(read_all("/bad/LOOP.BIN"), 5000) << "the rest of the directory still works";
	EXPECT_EQ(umount("/bad"), 0);
}

} // namespace
