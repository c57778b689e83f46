/*
 * Checks the log rings, their proc nodes, the sorting of deleted files and the umount lines. The
 * tests append records through the logging calls, read them back as rendered text from a proc node
 * or straight from do_fslog(), then split that text with lines() and strip the prefixes with
 * text_of(). The rings are process-wide and nothing here clears them, so the exact record counts
 * need rings that are empty when a test begins. Each test calls boot() first, since the rings and
 * keyword tables must be set up before use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fslog/fslog.h"

#include <linux/errno.h>
#include <linux/sched.h>
#include <sim/nodes.h>
#include <sim/uaccess.h>

namespace {

/* What the device initcalls set up, without booting a machine. */
void boot()
{
	// Set only after both init calls succeed, so a second call in the same process does not
	// initialize twice.
	static bool done;
	if (done)
		return;
	// ASSERT_EQ returns from boot() alone: after a failed init the calling test still runs on.
	ASSERT_EQ(dlog_keyword_hash_init(), 0);
	ASSERT_EQ(fslog_init(), 0);
	done = true;
}

// Uses EXPECT because ASSERT needs a void function; after a failed read the caller goes on with
// whatever is in out.
std::string read_node(const std::string &path)
{
	std::string out;
	EXPECT_EQ(sim::node_read(path, &out), 0) << path;
	return out;
}

// Splits without an empty last entry: "a\nb\n" and "a\nb" both give two lines. Without a final
// newline e is npos, and substr() clamps the huge length to the end of the string.
std::vector<std::string> lines(const std::string &s)
{
	std::vector<std::string> v;
	size_t p = 0;
	while (p < s.size()) {
		size_t e = s.find('\n', p);
		v.push_back(s.substr(p, e - p));
		p = e == std::string::npos ? s.size() : e + 1;
	}
	return v;
}

/* The text after both prefixes of a rendered line. */
std::string text_of(const std::string &line)
{
	// The first "] [" joins the time and task prefixes. The search for "] " starts 3 characters
	// later, past that join, so it finds the end of the task prefix, and a mark such as "[d]" in
	// the text is kept.
	size_t a = line.find("] [");
	size_t b = line.find("] ", a + 3);
	return b == std::string::npos ? "" : line.substr(b + 2);
}

/* Reads a whole pass of a ring through do_fslog with a user buffer. */
std::string read_pass(struct fslog_data *fl, int chunk = 4096)
{
	std::string all;
	std::vector<char> buf(chunk);
	// do_fslog() copies to user memory, so the buffer must be registered as such; an unregistered
	// one gets -EFAULT, as a later test shows.
	sim::user_region r(buf.data(), buf.size());
	for (;;) {
		// A return of 0 ends the pass, and the next call would start again at the oldest record. A
		// negative value is reported and also ends the loop, so an error cannot spin forever.
		int n = do_fslog(FSLOG_ACTION_READ, fl, buf.data(), chunk);
		EXPECT_GE(n, 0);
		if (n <= 0)
			break;
		all.append(buf.data(), n);
	}
	return all;
}

} // namespace

TEST(fslog_ring, append_drops_the_newline_and_reads_with_time_and_task_prefixes)
{
	boot();
	// The result counts the stored text: 4 characters go in, the final newline is dropped, 3 are
	// returned.
	EXPECT_EQ(fslog_stlog("abc\n"), 3);
	auto l = lines(read_node("/proc/fslog/stlog"));
	ASSERT_EQ(l.size(), 1u);
	unsigned long sec, usec;
	char comm[32];
	int pid;
	ASSERT_EQ(sscanf(l[0].c_str(), "[%5lu.%6lu] [%15[^,], %5d] ", &sec, &usec, comm, &pid), 4) << l[0];
	// "[" + 5 digits + "." + 6 digits + "] " is 1+5+1+6+2 = 15 characters, so the task prefix
	// opens at index 15.
	EXPECT_EQ(l[0].substr(15, 1), "[") << "seconds take 5 columns";
	// One bracket and 15 name columns after index 15 put the comma at 31.
	EXPECT_EQ(l[0].find(','), 15u + 16) << "the thread name takes 15 columns";
	EXPECT_EQ(pid, current->pid);
	EXPECT_EQ(text_of(l[0]), "abc");
	/* The next pass shows the same record again. */
	EXPECT_EQ(lines(read_node("/proc/stlog")).size(), 1u);
}

TEST(fslog_ring, inner_newline_reads_as_two_prefixed_lines)
{
	boot();
	// An inner newline is kept and counted: 3 + 1 + 3 = 7.
	EXPECT_EQ(fslog_dlog_etc("one\ntwo"), 7);
	auto l = lines(read_pass(&fslog_data_dlog_etc));
	ASSERT_EQ(l.size(), 2u);
	EXPECT_EQ(text_of(l[0]), "one");
	EXPECT_EQ(text_of(l[1]), "two");
	// Both lines come from one record, so time, name and pid must match to the character.
	EXPECT_EQ(l[0].substr(0, l[0].find("one")), l[1].substr(0, l[1].find("two")));
}

TEST(fslog_ring, user_writes_are_bounded_and_full_writes_return_their_count)
{
	boot();
	// Unlike the in-kernel call, a write returns the full count with the newline, so a writer does
	// not see a short write and retry.
	EXPECT_EQ(sim::node_write("/proc/fslog/stlog", "hello\n"), 6);
	EXPECT_EQ(sim::node_write("/proc/fslog/stlog", "%s%n%p"), 6) << "never used as a format";
	// 992 bytes is the longest write accepted. One more is refused whole rather than cut, which is
	// why only three records follow.
	EXPECT_EQ(sim::node_write("/proc/fslog/stlog", std::string(992, 'x')), 992);
	EXPECT_EQ(sim::node_write("/proc/fslog/stlog", std::string(993, 'x')), -EINVAL);
	auto l = lines(read_node("/proc/fslog/stlog"));
	ASSERT_EQ(l.size(), 3u);
	EXPECT_EQ(text_of(l[0]), "hello");
	EXPECT_EQ(text_of(l[1]), "%s%n%p");
	/* The longest record is cut to fit the render buffer, not dropped. */
	EXPECT_EQ(l[2].size() + 1, 1024u);
	// The room left for text depends on the prefix, so the expected string borrows its length from
	// the result and only the content is checked.
	EXPECT_EQ(text_of(l[2]), std::string(text_of(l[2]).size(), 'x'));
}

TEST(fslog_ring, read_smaller_than_a_record_returns_zero_and_restarts_the_pass)
{
	boot();
	fslog_dlog_rmdir("a record longer than ten bytes");
	fslog_dlog_rmdir("second");
	std::vector<char> buf(10);
	sim::user_region r(buf.data(), buf.size());
	// No part of a record is returned when it does not fit: the call gives 0, just as at the end
	// of a pass.
	EXPECT_EQ(do_fslog(FSLOG_ACTION_READ, &fslog_data_dlog_rmdir, buf.data(), 10), 0);
	EXPECT_EQ(do_fslog(FSLOG_ACTION_READ, &fslog_data_dlog_rmdir, nullptr, 10), -EINVAL);
	EXPECT_EQ(do_fslog(FSLOG_ACTION_READ, &fslog_data_dlog_rmdir, buf.data(), -1), -EINVAL);
	char outside[64];
	// This buffer has no user_region, so the copy fails. The full pass below still finds both
	// records, so the failure loses nothing.
	EXPECT_EQ(do_fslog(FSLOG_ACTION_READ, &fslog_data_dlog_rmdir, outside, 64), -EFAULT);
	// An empty write succeeds without adding a record; the count of 2 below depends on that.
	EXPECT_EQ(do_fslog(FSLOG_ACTION_WRITE, &fslog_data_dlog_rmdir, buf.data(), 0), 0);
	auto l = lines(read_pass(&fslog_data_dlog_rmdir));
	ASSERT_EQ(l.size(), 2u);
	EXPECT_EQ(text_of(l[1]), "second");
}

TEST(fslog_ring, wrapped_ring_keeps_the_newest_records_in_order)
{
	boot();
	// The tail of 0 to 36 dots varies the record length, so records do not line up with the end of
	// the ring when it wraps.
	for (int i = 0; i < 2000; i++)
		fslog_dlog_efs("record %04d %s", i, std::string(i % 37, '.').c_str());
	auto l = lines(read_pass(&fslog_data_dlog_efs, 512));
	ASSERT_GT(l.size(), 50u);
	// Fewer than 2000 lines proves that old records were overwritten; otherwise the test would not
	// reach the wrapped case.
	ASSERT_LT(l.size(), 2000u);
	// "record " is 7 characters long, so atoi() starts at the number and stops at the space after
	// it.
	int first = atoi(text_of(l[0]).c_str() + 7);
	for (size_t k = 0; k < l.size(); k++) {
		int i = first + (int)k;
		char want[64];
		snprintf(want, sizeof(want), "record %04d ", i);
		EXPECT_EQ(text_of(l[k]), want + std::string(i % 37, '.')) << k;
	}
	// Numbers rise by one from first, so this sum shows that the newest record, 1999, is the last
	// line.
	EXPECT_EQ(first + (int)l.size(), 2000);
}

TEST(fslog_ring, reader_overtaken_by_writers_continues_from_the_oldest_record)
{
	boot();
	for (int i = 0; i < 20; i++)
		fslog_dlog_efs("early %d", i);
	/* Read one record, then let writers overwrite the rest of the pass. */
	std::vector<char> buf(200);
	sim::user_region r(buf.data(), buf.size());
	// Leaves a pass half read, so the ring holds a read position that the writers below will run
	// over.
	int n = do_fslog(FSLOG_ACTION_READ, &fslog_data_dlog_efs, buf.data(), 150);
	ASSERT_GT(n, 0);
	for (int i = 0; i < 1000; i++)
		fslog_dlog_efs("late %04d", i);
	std::string rest = read_pass(&fslog_data_dlog_efs);
	// rfind() with position 0 can match only at the start, which makes it a prefix test. An
	// "early" line here would mean that the reader used a stale position.
	for (const std::string &line : lines(rest))
		EXPECT_EQ(text_of(line).rfind("late ", 0), 0u) << line;
}

TEST(fslog_proc, files_modes_links_and_version)
{
	boot();
	EXPECT_EQ(read_node("/proc/fslog/version"), "1.1.0\n");
	EXPECT_EQ(read_node("/proc/stlog_version"), "1.1.0\n");
	struct {
		const char *path;
		unsigned mode;
	} files[] = { { "/proc/fslog/stlog", 0664 },     { "/proc/fslog/dlog_mm", 0440 },
		      { "/proc/fslog/dlog_efs", 0440 },  { "/proc/fslog/dlog_etc", 0440 },
		      { "/proc/fslog/dlog_rmdir", 0440 }, { "/proc/fslog/version", 0444 } };
	for (auto &f : files) {
		sim::node_entry e;
		ASSERT_EQ(sim::node_stat(f.path, &e), 0) << f.path;
		// The mask leaves just the permission bits, so file type bits in mode do not matter.
		EXPECT_EQ(e.mode & 0777, f.mode) << f.path;
	}
	sim::node_entry e;
	std::vector<sim::node_entry> root;
	ASSERT_EQ(sim::node_list("/proc", &root), 0);
	// Stays false if the listing has no "stlog" entry, so a missing link fails as well as a wrong
	// type or target.
	bool link = false;
	for (auto &x : root)
		if (x.name == "stlog")
			link = x.type == 'l' && x.target == "/proc/fslog/stlog";
	EXPECT_TRUE(link);
}

TEST(dlog, extension_tables_sort_deletions)
{
	boot();
	EXPECT_TRUE(is_ext("holiday.JPG", '.', ext_tbl_mm));
	EXPECT_TRUE(is_ext("song.Mp3", '.', ext_tbl_mm));
	EXPECT_TRUE(is_ext("notes.kwdoc", '.', ext_tbl_mm));
	// Only the part after the last separator counts, so ".jpg" in the middle does not match.
	EXPECT_FALSE(is_ext("archive.jpg.zip", '.', ext_tbl_mm));
	EXPECT_FALSE(is_ext("noext", '.', ext_tbl_mm));
	EXPECT_FALSE(is_ext("trailing.", '.', ext_tbl_mm));
	EXPECT_TRUE(is_ext("x.db-shm", '.', ext_tbl_tmp));
	// The separator is an argument: with '-' the same table matches the "tmp" of "cache-tmp".
	EXPECT_TRUE(is_ext("cache-tmp", '-', ext_tbl_tmp));

	struct row {
		const char *mnt;
		unsigned long magic;
		const char *name;
		loff_t size;
		// Expected results; a klass of -1 means that the deletion belongs to no log. Size matters
		// for media: photo.JPG at 600 KiB is DLOG_MM, while photo.jpg at 100 KiB is in no class.
		int klass, mark;
	} rows[] = {
		{ "data", 0, "photo.JPG", 600 * 1024, DLOG_MM, 0 },
		{ "data", 0, "photo.jpg", 100 * 1024, -1, 0 },
		{ "data", 0, "x.db-shm", 10, -1, 0 },
		{ "data", 0, "y.tmp", 10, -1, 0 },
		{ "data", 0, "report.abc", 10, DLOG_ETC, 0 },
		{ "data", 0, "README", 10, DLOG_ETC, 0 },
		{ "efs", 0, "anything.jpg", 1, DLOG_EFS, -1 },
		{ "emulated", 0, "song.mp3", 1 << 20, DLOG_MM, 2 },
		{ "sdcard", QFAT_SUPER_MAGIC, "doc.pdf", 1 << 20, DLOG_MM, -1 },
		{ "sdcard", MSDOS_SUPER_MAGIC, "thing.bin", 1, DLOG_ETC, -1 },
		{ "system", 0xEF53, "thing.bin", 1, -1, -1 },
	};
	for (const row &r : rows) {
		// 99 is not an expected mark, so a row fails if dlog_classify() returns without setting
		// it, even when the class is -1.
		int mark = 99;
		EXPECT_EQ(dlog_classify(r.mnt, r.magic, r.name, r.size, &mark), r.klass) << r.mnt << " " << r.name;
		EXPECT_EQ(mark, r.mark) << r.mnt << " " << r.name;
	}
}

TEST(dlog, lines_show_sizes_in_bytes_or_kib_and_the_mark)
{
	boot();
	dlog_store_path("/DCIM/a.jpg", 1000, 12, 34, 600 * 1024, true, DLOG_MM, 0);
	// 1023 is the last size shown in bytes; 1024 turns into "1K".
	dlog_store_path("/b.bin", 1001, 12, 35, 1023, true, DLOG_ETC, -1);
	dlog_store_path("/c.bin", 1001, 12, 36, 1024, true, DLOG_ETC, 2);
	// With the flag false, the line has no mark or owner, and inode 99 and size 4096 are shown as
	// 0.
	dlog_store_path("/gone", 0, 12, 99, 4096, false, DLOG_EFS, -1);
	EXPECT_EQ(text_of(lines(read_node("/proc/fslog/dlog_mm"))[0]), "[d]\"/DCIM/a.jpg\" (1000, 12, 34, 600K)");
	auto etc = lines(read_node("/proc/fslog/dlog_etc"));
	ASSERT_EQ(etc.size(), 2u);
	EXPECT_EQ(text_of(etc[0]), "[s]\"/b.bin\" (1001, 12, 35, 1023B)");
	EXPECT_EQ(text_of(etc[1]), "[s]\"/c.bin\" (1001, 12, 36, 1K)");
	EXPECT_EQ(text_of(lines(read_node("/proc/fslog/dlog_efs"))[0]), "\"/gone\" (12, 0, 0B)");
}

TEST(dlog, rmdir_logs_only_shallow_directories_on_data)
{
	boot();
	// Only the third call passes both tests: the first is at depth 3, the second is not on "data".
	dlog_rmdir_path("data", "/a/b/c", 3, 1000, 7);
	dlog_rmdir_path("sdcard", "/a", 1, 1000, 7);
	dlog_rmdir_path("data", "/a/b", 2, 1000, 7);
	auto l = lines(read_node("/proc/fslog/dlog_rmdir"));
	ASSERT_EQ(l.size(), 1u);
	EXPECT_EQ(text_of(l[0]), "[d]\"/a/b\" (1000, 7)");
}

TEST(fslog_umount, line_only_for_fat_volumes_unmounted_by_root_outside_the_framework)
{
	boot();
	// The status is a global that the line reads when it is written, so it must be set before the
	// call. Changing it later leaves the first line at REMAIN_NS.
	sys_umount_trace_status = UMOUNT_REMAIN_NS;
	fslog_sys_umount("mmcblk0p1", 179, 1, QFAT_SUPER_MAGIC, 0x20, 0, 0, "vold");
	// The next three calls must add nothing: thread name "main", then uid 1000, then a magic
	// number that is not FAT.
	fslog_sys_umount("mmcblk0p1", 179, 1, QFAT_SUPER_MAGIC, 0x20, 0, 0, "main");
	fslog_sys_umount("mmcblk0p1", 179, 1, QFAT_SUPER_MAGIC, 0x20, 0, 1000, "vold");
	fslog_sys_umount("sda1", 8, 1, 0xEF53, 0x20, 0, 0, "vold");
	sys_umount_trace_status = UMOUNT_DELAY_TASK;
	fslog_sys_umount("sdb1", 8, 17, MSDOS_SUPER_MAGIC, 0, 2, 0, "vold");
	auto l = lines(read_node("/proc/fslog/stlog"));
	ASSERT_EQ(l.size(), 2u);
	EXPECT_EQ(text_of(l[0]), "[SYS](mmcblk0p1[179:1]): umount(mf:0x20, f:0x0, REMAIN_NS)");
	EXPECT_EQ(text_of(l[1]), "[SYS](sdb1[8:17]): umount(mf:0x0, f:0x2, DELAY_TASK)");
}
