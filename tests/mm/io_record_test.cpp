/*
 * Takes the io_record control node through its states and checks the list it renders. A control
 * thread writes to the node of its own process: 1 resets, 2 starts, 3 stops and 4 renders, after
 * which a read returns bytes that parse() turns into extents per path. File reads count only
 * between 2 and 3. The fixture provides the files on a FAT image mounted at /mnt, and the tests
 * are skipped where mkfs.fat is absent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mm/io_record.h"

#include <linux/err.h>
#include <linux/fs.h>
#include <linux/sched.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/vfs.h>

namespace {

constexpr size_t PAGE = 4096;

// A run of pages: the index of the first one and how many follow on from it, itself included.
struct extent {
	u32 first, count;
	bool operator==(const extent &o) const { return first == o.first && count == o.count; }
};

/* The rendered list: path -> extents; *ok false when it is malformed. */
std::map<std::string, std::vector<extent>> parse(const std::string &r, bool *ok)
{
	std::map<std::string, std::vector<extent>> out;
	size_t p = 0;
	// Takes the next four bytes in host order, or fails without moving p when fewer are left. The
	// copy goes through memcpy because a path of any length may leave p unaligned.
	auto word = [&](u32 *w) {
		if (p + 4 > r.size())
			return false;
		memcpy(w, r.data() + p, 4);
		p += 4;
		return true;
	};
	*ok = false;
	for (int files = 0; files < 1000; files++) {
		u32 len;
		if (!word(&len))
			return out;
		// The end marker sits where a path length would, so it must be recognised before len is
		// used as a length. Bytes after it leave *ok false.
		if (len == 0xFFFFFFFF) {
			*ok = p == r.size();
			return out;
		}
		if (p + len > r.size())
			return out;
		std::string path = r.substr(p, len);
		p += len;
		for (;;) {
			u32 a, b;
			if (!word(&a) || !word(&b))
				return out;
			if (a == 0xFFFFFFFF && b == 0xFFFFFFFF)
				break;
			// Extents gather by path, so a file rendered in two blocks would still be one map
			// entry, but with extents that were not merged.
			out[path].push_back({ a, b });
		}
	}
	return out;
}

/* A FAT volume at /mnt with two files of 16 pages; the scenario runs on a
 * control thread of its own, which has a process of its own. */
class IoRecord : public ::testing::Test {
protected:
	std::string img;

	void SetUp() override
	{
		if (system("command -v mkfs.fat >/dev/null 2>&1"))
			GTEST_SKIP() << "mkfs.fat is not installed";
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		char tmpl[] = "/tmp/q8-iorec-XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		close(fd);
		// Set only once the file exists: an empty img tells TearDown that there is nothing to
		// unmount or unlink.
		img = tmpl;
		ASSERT_EQ(system(("truncate -s 4M " + img + " && mkfs.fat -F 12 " + img + " >/dev/null").c_str()), 0);
		ASSERT_EQ(sim::vfs_mount_image("qfat", img, "/mnt", 0, ""), 0);
		std::vector<char> data(16 * PAGE, 'q');
		for (const char *name : { "/mnt/a.bin", "/mnt/b.bin" }) {
			int f = sim::fs_open(name, O_CREAT | O_RDWR);
			ASSERT_GE(f, 0);
			ASSERT_EQ(sim::fs_write(f, data.data(), data.size()), (long)data.size());
			sim::fs_close(f);
		}
	}

	void TearDown() override
	{
		if (img.empty())
			return;
		sim::vfs_umount_image("/mnt");
		unlink(img.c_str());
	}

	// The path depends on the calling thread, because current differs per thread. Called outside
	// on_own_thread it would name another process's node.
	static std::string ctl() { return "/proc/" + std::to_string(current->tgid) + "/io_record_control"; }

	static long cmd(const std::string &c) { return sim::node_write(ctl(), c); }

	/* Reads pages [first, last] of a file. */
	static void read_pages(const std::string &path, unsigned first, unsigned last)
	{
		int f = sim::fs_open(path, O_RDONLY);
		ASSERT_GE(f, 0);
		std::vector<char> buf((last - first + 1) * PAGE);
		// A full-length read is expected, so last must stay below 16, the number of pages SetUp
		// wrote.
		EXPECT_EQ(sim::fs_pread(f, buf.data(), buf.size(), (s64)first * PAGE), (long)buf.size());
		sim::fs_close(f);
	}

	// Joins before returning, so whatever f captured by reference outlives the thread, and its
	// checks are done when the caller goes on.
	template <typename F> void on_own_thread(F f)
	{
		std::thread t(f);
		t.join();
	}
};

TEST_F(IoRecord, reads_of_files_render_one_merged_extent_list_per_file)
{
	on_own_thread([&] {
		ASSERT_GT(current->tgid, 0);
		EXPECT_EQ(cmd("1"), 1);
		// Blanks around the digit are accepted, and the return value counts all three bytes.
		EXPECT_EQ(cmd(" 2\n"), 3);
		read_pages("/mnt/a.bin", 0, 3);
		read_pages("/mnt/a.bin", 2, 9);
		read_pages("/mnt/a.bin", 10, 10);
		read_pages("/mnt/b.bin", 0, 3);
		read_pages("/mnt/b.bin", 5, 5);
		EXPECT_EQ(cmd("3"), 1);

		std::string out;
		// A stopped recording has no list to read until 4 has rendered it.
		EXPECT_EQ(sim::node_read(ctl(), &out), -EFAULT);
		EXPECT_EQ(cmd("4"), 1);
		ASSERT_EQ(sim::node_read(ctl(), &out), 0);
		bool ok;
		auto files = parse(out, &ok);
		ASSERT_TRUE(ok);
		ASSERT_EQ(files.size(), 2u);
		// Pages 0-3 and 2-9 overlap and page 10 adjoins them, which gives one extent of 11 pages.
		// In b.bin page 4 was not read, so the gap keeps 0-3 and 5 apart.
		EXPECT_EQ(files["/mnt/a.bin"], (std::vector<extent>{ { 0, 11 } }));
		EXPECT_EQ(files["/mnt/b.bin"], (std::vector<extent>{ { 0, 4 }, { 5, 1 } }));
	});
}

TEST_F(IoRecord, commands_follow_the_state_order)
{
	on_own_thread([&] {
		EXPECT_EQ(cmd("3"), -EINVAL); /* not recording */
		EXPECT_EQ(cmd("4"), -EINVAL); /* not stopped */
		EXPECT_EQ(cmd("2"), 1);
		EXPECT_EQ(cmd("2"), -EINVAL);
		EXPECT_EQ(cmd("3"), 1);
		EXPECT_EQ(cmd("4"), 1);
		EXPECT_EQ(io_record_status(), IO_RECORD_RENDERED);
		// A rendered list has to be reset with 1 before a new recording can start.
		EXPECT_EQ(cmd("2"), -EINVAL);
		EXPECT_EQ(cmd("1"), 1);
		EXPECT_EQ(cmd("2"), 1);
		EXPECT_EQ(cmd("7"), -EINVAL);
		EXPECT_EQ(cmd("start"), -EINVAL);
		/* Only twelve bytes are taken: the rest is ignored. */
		EXPECT_EQ(cmd("00000000000" "3trailing"), 12);
		// Eleven zeros and the 3 fill the twelve bytes and read as the number 3, so the recording
		// started above has stopped.
		EXPECT_EQ(io_record_status(), IO_RECORD_STOPPED);
	});
}

TEST_F(IoRecord, nothing_read_renders_only_the_end_marker)
{
	on_own_thread([&] {
		EXPECT_EQ(cmd("1"), 1);
		EXPECT_EQ(cmd("2"), 1);
		EXPECT_EQ(cmd("3"), 1);
		EXPECT_EQ(cmd("4"), 1);
		std::string out;
		ASSERT_EQ(sim::node_read(ctl(), &out), 0);
		EXPECT_EQ(out, std::string(4, '\xff'));
	});
}

TEST_F(IoRecord, other_processes_reads_are_not_recorded)
{
	on_own_thread([&] {
		EXPECT_EQ(cmd("1"), 1);
		EXPECT_EQ(cmd("2"), 1);
	});
	/* The recorded process was the first thread's; this one is another. */
	on_own_thread([&] { read_pages("/mnt/a.bin", 0, 0); });
	EXPECT_EQ(io_record_count(), 0);
}

TEST_F(IoRecord, unmount_resets_and_drops_the_file_references)
{
	on_own_thread([&] {
		EXPECT_EQ(cmd("1"), 1);
		EXPECT_EQ(cmd("2"), 1);
		read_pages("/mnt/a.bin", 0, 1);
		EXPECT_EQ(io_record_count(), 1);
	});
	/* A held file would keep the volume busy. */
	EXPECT_EQ(sim::vfs_umount_image("/mnt"), 0);
	EXPECT_EQ(io_record_count(), 0);
	EXPECT_EQ(io_record_status(), IO_RECORD_READY);
	// Mounted again because TearDown unmounts /mnt.
	EXPECT_EQ(sim::vfs_mount_image("qfat", img, "/mnt", 0, ""), 0);
}

TEST_F(IoRecord, the_record_buffer_stops_at_its_size)
{
	on_own_thread([&] {
		struct file *f = filp_open("/mnt/a.bin", O_RDONLY, 0);
		ASSERT_FALSE(IS_ERR(f));
		EXPECT_EQ(cmd("1"), 1);
		EXPECT_EQ(cmd("2"), 1);
		// The loop offers one record more than the buffer holds. The pages adjoin, yet each call
		// takes an entry of its own: merging shows only in the rendered list.
		for (int i = 0; i <= IO_RECORD_MAX; i++)
			record_io_info(f, (pgoff_t)i, 1);
		EXPECT_EQ(io_record_count(), IO_RECORD_MAX);
		/* Out-of-range arguments are dropped before anything else. */
		EXPECT_EQ(cmd("1"), 1);
		EXPECT_EQ(cmd("2"), 1);
		record_io_info(f, 2147483647UL, 1);
		record_io_info(f, 0, 0);
		record_io_info(nullptr, 0, 1);
		EXPECT_EQ(io_record_count(), 0);
		EXPECT_EQ(cmd("1"), 1);
		filp_close(f, NULL);
	});
}

TEST_F(IoRecord, control_and_ioinfo_need_read_access_to_the_process)
{
	/* Another process that stays alive while this one looks at it. */
	std::promise<pid_t> started;
	std::promise<void> done;
	std::thread other_thread([&] {
		// The first promise hands over the process id, and waiting on the second keeps the process
		// alive until the checks are over.
		started.set_value(current->tgid);
		done.get_future().wait();
	});
	pid_t other = started.get_future().get();
	on_own_thread([&] {
		std::string path = "/proc/" + std::to_string(other);
		std::string out;
		{
			sim::cred_scope user(1000, 1000);
			EXPECT_EQ(sim::node_write(path + "/io_record_control", "1"), -EACCES);
			EXPECT_EQ(sim::node_read(path + "/io_record_control", &out), -EACCES);
		}
		read_pages("/mnt/a.bin", 0, 2);
		std::string mine = "/proc/" + std::to_string(current->tgid) + "/ioinfo";
		ASSERT_EQ(sim::node_read(mine, &out), 0);
		// Starting at 1 means that the 0 expected below must have come from the node.
		unsigned long long rchar = 0, rbytes = 0, zero = 1;
		ASSERT_EQ(sscanf(out.c_str(), "%llu\n%llu\n%llu\n", &rchar, &rbytes, &zero), 3) << out;
		EXPECT_GE(rchar, 3 * PAGE);
		EXPECT_EQ(zero, 0u);
		sim::cred_scope user(1000, 1000);
		/* Its own process stays readable to an unprivileged caller. */
		EXPECT_EQ(sim::node_read(mine, &out), 0);
	});
	// Must come before the join, which would otherwise wait forever. A failed ASSERT in the lambda
	// leaves only the lambda, so this line is still reached.
	done.set_value();
	other_thread.join();
}

} // namespace
