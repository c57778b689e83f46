/*
 * Drives a mounted qfat volume with random operations and repeats their effect on an in-memory
 * model. Each step applies one operation to the volume and then to the model. Every remount, and
 * the end of a run, compares the whole tree with the model and has the unmounted image checked.
 * All random choices come from one generator, so adding or removing a draw changes the steps after
 * it. The two parameterised suites run this per set of mount options, one on FAT32 and one on
 * exFAT images.
 */
#include <gtest/gtest.h>

#include "e2e.h"

#include <linux/fs.h>
#include <sim/boot.h>
#include <sim/vfs.h>

#include <cstdlib>
#include <random>
#include <set>

using namespace qfat_e2e;

/*
 * A seeded random-operation tester: writes, truncations, renames, unlinks,
 * mkdirs, fsyncs and remounts on a qfat volume, with a shadow model of
 * what every file holds. Content is checked after every remount and at the
 * end; after each clean unmount fsck.fat -n judges a FAT image, fsck.exfat -n
 * and our own exFAT checker (bitmap leaks, the dirty flag, entry-set
 * checksums and name hashes, ValidDataLength) an exFAT one. Q8_QFAT_OPS
 * sets the operation count per option set (a short run by default; the
 * long run is the build target qfat-stress), Q8_QFAT_SEED the seed.
 */
namespace {

// Paths have no leading slash, and directories no trailing one. The root is the empty string in
// dirs, so picking a directory works from the start.
struct model {
	std::map<std::string, std::string> files; /* path -> content */
	std::set<std::string> dirs = {""};
};

class tester {
public:
	tester(const std::string &img, const std::string &opts, unsigned seed, bool exfat = false)
		: img_(img), opts_(opts), rng_(seed), exfat_(exfat)
	{
	}

	void run(long ops)
	{
		ASSERT_EQ(mount(img_, "/t", opts_), 0) << opts_;
		// An ASSERT inside a step returns from that helper alone, so the loop has to look at the
		// test's state itself. It stops at the first failure, because model and volume may differ
		// from there on.
		for (long i = 0; i < ops && !::testing::Test::HasFatalFailure(); i++) {
			step(i);
			if (::testing::Test::HasFailure())
				return;
		}
		check_all();
		ASSERT_EQ(umount("/t"), 0);
		fsck();
	}

private:
	std::string pick_dir()
	{
		auto it = m_.dirs.begin();
		std::advance(it, rng_() % m_.dirs.size());
		return *it;
	}
	std::string pick_file()
	{
		if (m_.files.empty())
			return "";
		auto it = m_.files.begin();
		std::advance(it, rng_() % m_.files.size());
		return it->first;
	}
	std::string new_name(const std::string &dir, const char *prefix)
	{
		/* Lower-case names that differ in more than case, so the
		 * case-insensitive and the namecase mounts agree. */
		for (;;) {
			std::string n = (dir.empty() ? "" : dir + "/") + prefix + std::to_string(rng_() % 40) +
					(rng_() % 3 ? ".dat" : " long name file.bin");
			if (!m_.files.count(n) && !m_.dirs.count(n))
				return n;
		}
	}
	std::string full(const std::string &p) { return "/t/" + p; }

	void step(long i)
	{
		unsigned op = rng_() % 100;
		if (op < 35)
			do_write();
		else if (op < 45)
			do_truncate();
		else if (op < 55)
			do_rename();
		else if (op < 65)
			do_unlink();
		else if (op < 72)
			do_mkdir();
		else if (op < 80)
			do_rmdir();
		else if (op < 95)
			do_fsync_check();
		else
			do_remount();
		(void)i;
	}

	void do_write()
	{
		std::string p = m_.files.empty() || rng_() % 4 == 0 ? new_name(pick_dir(), "f") : pick_file();
		std::string &c = m_.files[p];
		size_t off = c.empty() ? 0 : rng_() % (c.size() + 5000);
		size_t len = 1 + rng_() % (rng_() % 8 ? 3000 : 70000);
		std::string data(len, 0);
		for (auto &ch : data)
			ch = (char)('a' + rng_() % 26);
		int fd = sim::fs_open(full(p), O_WRONLY | O_CREAT, 0644);
		ASSERT_GE(fd, 0) << p;
		ASSERT_EQ(sim::fs_pwrite(fd, data.data(), len, (s64)off), (long)len) << p;
		ASSERT_EQ(sim::fs_close(fd), 0);
		// Growing comes first, as replace throws when the offset is past the end. With 1000 bytes,
		// offset 4000 and length 100, the file becomes 4100 bytes with zeros from 1000 to 3999.
		if (c.size() < off + len)
			c.resize(off + len, '\0');
		c.replace(off, len, data);
	}
	void do_truncate()
	{
		std::string p = pick_file();
		if (p.empty())
			return;
		size_t len = rng_() % (m_.files[p].size() + 9000);
		ASSERT_EQ(sim::fs_truncate(full(p), (s64)len), 0) << p;
		m_.files[p].resize(len, '\0');
	}
	void do_rename()
	{
		std::string p = pick_file();
		if (p.empty())
			return;
		// One time in three the target is an existing file, which the rename replaces. It may be
		// the source itself.
		std::string to = rng_() % 3 ? new_name(pick_dir(), "r") : pick_file();
		ASSERT_EQ(sim::fs_rename(full(p), full(to)), 0) << p << " -> " << to;
		// Without this return the erase below would drop a file from the model that is still on
		// the volume.
		if (to == p)
			return;
		m_.files[to] = m_.files[p];
		m_.files.erase(p);
	}
	void do_unlink()
	{
		std::string p = pick_file();
		if (p.empty())
			return;
		ASSERT_EQ(sim::fs_unlink(full(p)), 0) << p;
		m_.files.erase(p);
	}
	void do_mkdir()
	{
		std::string d = pick_dir();
		// A parent with three slashes gets no child, which keeps directories at most four levels
		// deep.
		if (std::count(d.begin(), d.end(), '/') > 2)
			return;
		std::string n = new_name(d, "d");
		ASSERT_EQ(sim::fs_mkdir(full(n), 0755), 0) << n;
		m_.dirs.insert(n);
	}
	void do_rmdir()
	{
		std::string d = pick_dir();
		if (d.empty())
			return;
		bool empty = true;
		// The slash in the prefix keeps a directory from matching itself or a longer name that
		// starts the same way.
		for (auto &f : m_.files)
			empty &= f.first.rfind(d + "/", 0) != 0;
		for (auto &x : m_.dirs)
			empty &= x.rfind(d + "/", 0) != 0;
		ASSERT_EQ(sim::fs_rmdir(full(d)), empty ? 0 : -ENOTEMPTY) << d;
		if (empty)
			m_.dirs.erase(d);
	}
	void do_fsync_check()
	{
		std::string p = pick_file();
		if (p.empty())
			return;
		int fd = sim::fs_open(full(p), O_RDONLY);
		ASSERT_GE(fd, 0) << p;
		EXPECT_EQ(sim::fs_fsync(fd), 0);
		const std::string &want = m_.files[p];
		// One spare byte lets a file that is too long show up as a larger count.
		std::string got(want.size() + 1, '?');
		long n = sim::fs_pread(fd, got.data(), got.size(), 0);
		sim::fs_close(fd);
		ASSERT_EQ(n, (long)want.size()) << p;
		got.resize((size_t)n);
		EXPECT_TRUE(got == want) << p;
	}
	void do_remount()
	{
		// The image is judged while unmounted. The new mount then makes the comparison read what
		// reached the image, not what the old mount had cached.
		ASSERT_EQ(umount("/t"), 0);
		fsck();
		ASSERT_EQ(mount(img_, "/t", opts_), 0);
		check_all();
	}
	void check_all()
	{
		tree t;
		ASSERT_EQ(read_phone_tree("/t", &t), 0);
		size_t files = 0;
		for (auto &[p, c] : t) {
			if (p.back() == '/') {
				EXPECT_TRUE(m_.dirs.count(p.substr(0, p.size() - 1))) << "unexpected directory " << p;
				continue;
			}
			files++;
			auto it = m_.files.find(p);
			ASSERT_NE(it, m_.files.end()) << "unexpected file " << p;
			EXPECT_EQ(c.size(), it->second.size()) << p;
			EXPECT_TRUE(c == it->second) << p;
		}
		// Each file found was in the model, so equal counts mean that none is missing.
		EXPECT_EQ(files, m_.files.size());
	}
	void fsck()
	{
		if (exfat_) {
			EXPECT_EQ(judge_exfat(img_), "") << opts_;
			return;
		}
		std::string out;
		// The qualified name is needed because the member run hides the namespace's function.
		EXPECT_EQ(qfat_e2e::run("fsck.fat -n " + img_, &out), 0) << opts_ << "\n" << out;
	}

	std::string img_, opts_;
	std::mt19937 rng_;
	bool exfat_;
	model m_;
};

class random_ops : public phone_fixture<::testing::TestWithParam<const char *>> {};

TEST_P(random_ops, content_matches_the_shadow_model_and_fsck_passes)
{
	long ops = getenv("Q8_QFAT_OPS") ? atol(getenv("Q8_QFAT_OPS")) : 300;
	unsigned seed = getenv("Q8_QFAT_SEED") ? (unsigned)atol(getenv("Q8_QFAT_SEED")) : 20240611;
	std::string img = scratch("rand.img");
	ASSERT_TRUE(make_image(img, 32, 512, 64, 1));
	SCOPED_TRACE(std::string("options \"") + GetParam() + "\" seed " + std::to_string(seed));
	tester(img, GetParam(), seed).run(ops);
}

/* The same on exFAT images: cluster sizes from 4 KiB (many FAT-linked
 * chains once files grow around each other) to 64 KiB. */
class random_ops_exfat : public random_ops {};

TEST_P(random_ops_exfat, content_matches_the_shadow_model_and_fsck_and_our_checker_pass)
{
	long ops = getenv("Q8_QFAT_OPS") ? atol(getenv("Q8_QFAT_OPS")) : 300;
	unsigned seed = getenv("Q8_QFAT_SEED") ? (unsigned)atol(getenv("Q8_QFAT_SEED")) : 20240611;
	for (const char *cluster : {"4K", "64K"}) {
		std::string img = scratch("rand-exfat.img");
		ASSERT_TRUE(make_exfat_image(img, 64, cluster));
		SCOPED_TRACE(std::string("cluster ") + cluster + " options \"" + GetParam() + "\" seed " +
			     std::to_string(seed));
		tester(img, GetParam(), seed, true).run(ops);
		if (HasFailure())
			return;
	}
}

// Test names may hold letters, digits and underscores and must not be empty: errors=continue
// becomes errors_continue, and the empty option string becomes defaults.
std::string option_name(const ::testing::TestParamInfo<const char *> &info)
{
	std::string n = info.param;
	for (auto &c : n)
		if (!isalnum((unsigned char)c))
			c = '_';
	return n.empty() ? std::string("defaults") : n;
}

INSTANTIATE_TEST_SUITE_P(options, random_ops,
			 ::testing::Values("", "delay", "errors=continue", "utf8", "namecase=1", "discard"), option_name);
// The derived suite needs its own instantiation, because parameters are bound to a suite by name
// and are not inherited.
INSTANTIATE_TEST_SUITE_P(options, random_ops_exfat,
			 ::testing::Values("", "delay", "errors=continue", "utf8", "namecase=1", "discard"), option_name);

} // namespace
