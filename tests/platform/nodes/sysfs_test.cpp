/*
 * Tests sysfs from both ends: handlers behind attribute files, and the file calls that reach them.
 * A node read or write runs a show or store handler, which records its input in the shared g or
 * returns a chosen result, and the test compares that with what the caller got. Other tests cover
 * removal while files are open or handlers run, groups, links, mounts, polling and the root
 * directories. g must be reset before a test relies on it; the fixture does so in SetUp, the group
 * test by hand.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>

#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/vfs.h>

namespace {

// What the handlers saw, per test.
struct seen {
	int shows = 0;
	// Starts true and can only be cleared, so one dirty byte in any show sticks until the next
	// reset.
	bool page_was_zero = true;
	size_t store_count = 0;
	bool store_nul = false;
	std::string stored;
};
seen g;

ssize_t echo_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	g.shows++;
	// The scan has to come before the memset, or it would find the bytes this very call writes.
	for (size_t i = 0; i < PAGE_SIZE; i++)
		if (buf[i])
			g.page_was_zero = false;
	// Dirty the whole page: a second show must get it zeroed again.
	memset(buf, 'x', PAGE_SIZE);
	// No NUL is written, so 'x' bytes follow the value directly. A reader that looked for a
	// terminator instead of using the returned 6 would pass them on.
	memcpy(buf, "value\n", 6);
	return 6;
}

ssize_t short_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	// sprintf returns 6, so the handler reports 3 although six characters are in the page.
	return sprintf(buf, "abcdef") - 3; /* only "abc" counts */
}

ssize_t huge_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	memset(buf, 'h', PAGE_SIZE);
	// The count claims 100 bytes more than were written; the memset itself stays inside the page.
	return PAGE_SIZE + 100;
}

ssize_t failing_show(struct kobject *, struct kobj_attribute *, char *)
{
	return -ENODATA;
}

ssize_t recording_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	g.store_count = count;
	// Reads the byte just after the data, which the store contract supplies as a NUL even when
	// count is a full page.
	g.store_nul = buf[count] == '\0';
	g.stored.assign(buf, count);
	return count;
}

ssize_t zero_store(struct kobject *, struct kobj_attribute *, const char *, size_t)
{
	return 0;
}

ssize_t einval_store(struct kobject *, struct kobj_attribute *, const char *, size_t)
{
	return -EINVAL;
}

ssize_t short_store(struct kobject *, struct kobj_attribute *, const char *, size_t count)
{
	// Takes two bytes at most, so "12345" gives 2 while a one-byte write is taken whole.
	return count > 2 ? 2 : count;
}

struct kobj_attribute echo_attr = __ATTR(echo, 0644, echo_show, recording_store);
struct kobj_attribute short_attr = __ATTR(shortcount, 0444, short_show, NULL);
struct kobj_attribute huge_attr = __ATTR(huge, 0444, huge_show, NULL);
struct kobj_attribute failing_attr = __ATTR(failing, 0444, failing_show, NULL);
struct kobj_attribute zero_attr = __ATTR(zero, 0644, echo_show, zero_store);
struct kobj_attribute einval_attr = __ATTR(einval, 0644, echo_show, einval_store);
struct kobj_attribute partial_attr = __ATTR(partial, 0644, echo_show, short_store);
// Mode and handlers are independent: 0644 lets this file be opened for writing, and the error
// comes from the write. A file like shortcount, whose mode has no write bits, is refused at open.
struct kobj_attribute no_store_attr = __ATTR(nostore, 0644, echo_show, NULL);
struct kobj_attribute no_show_attr = __ATTR(noshow, 0644, NULL, recording_store);
struct kobj_attribute wo_attr = __ATTR(writeonly, 0200, NULL, recording_store);

struct kobject *make_dir(const char *name)
{
	struct kobject *k = kobject_create_and_add(name, kernel_kobj);
	// A function that returns a value cannot use ASSERT, so a failure is recorded and NULL is
	// passed on. The caller owns the reference and drops it with kobject_put().
	EXPECT_NE(k, nullptr);
	return k;
}

class SysfsNode : public ::testing::Test {
protected:
	void SetUp() override
	{
		g = seen{};
		kobj = make_dir("q8sysfs");
		for (auto *a : {&echo_attr, &short_attr, &huge_attr, &failing_attr, &zero_attr, &einval_attr,
				&partial_attr, &no_store_attr, &no_show_attr, &wo_attr})
			ASSERT_EQ(sysfs_create_file(kobj, &a->attr), 0);
	}
	// Dropping the last reference removes the directory with the files in it, so tests need not
	// delete them one by one.
	void TearDown() override { kobject_put(kobj); }

	static std::string path(const char *name) { return std::string("/sys/kernel/q8sysfs/") + name; }

	struct kobject *kobj = nullptr;
};

TEST_F(SysfsNode, show_gets_a_zeroed_page_on_every_fill)
{
	int fd = sim::node_open(path("echo"), O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[64];
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 6);
	// This read starts at offset 6 and runs no show, otherwise the total below would exceed 2.
	// Only the seek back to 0 brings a fresh one.
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 0) << "end of file after the show's count";
	EXPECT_EQ(sim::node_lseek(fd, 0, SEEK_SET), 0);
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 6);
	EXPECT_EQ(std::string(buf, 6), "value\n");
	EXPECT_EQ(g.shows, 2) << "a read from offset 0 runs the show again";
	EXPECT_TRUE(g.page_was_zero) << "the second show saw the first show's bytes";
	EXPECT_EQ(sim::node_close(fd), 0);
}

TEST_F(SysfsNode, read_returns_exactly_what_show_counted)
{
	struct row {
		const char *name;
		long result; /* bytes or -errno */
		char fill;
	};
	const row rows[] = {
		{"shortcount", 3, 'a'},
		{"huge", (long)PAGE_SIZE - 1, 'h'}, /* a count past the page is cut to PAGE_SIZE - 1 */
		{"failing", -ENODATA, 0},
	};
	for (const auto &r : rows) {
		std::string out;
		// The read by path returns 0 or an errno, not a length, so the byte count is checked
		// through out.
		int err = sim::node_read(path(r.name), &out);
		if (r.result < 0) {
			EXPECT_EQ(err, r.result) << r.name;
			EXPECT_TRUE(out.empty()) << r.name;
			continue;
		}
		EXPECT_EQ(err, 0) << r.name;
		EXPECT_EQ((long)out.size(), r.result) << r.name;
		if (r.fill == 'a')
			EXPECT_EQ(out, "abc");
		else
			EXPECT_EQ(out, std::string(PAGE_SIZE - 1, r.fill));
	}
	// The reader sees a shortened file and no error, so the log is where the wrong count becomes
	// visible.
	bool warned = false;
	for (const auto &rec : sim::log_records())
		if (rec.text.find("fill_read_buffer") != std::string::npos)
			warned = true;
	EXPECT_TRUE(warned) << "an oversized show count is reported";
}

TEST_F(SysfsNode, store_gets_at_most_a_page_nul_terminated)
{
	EXPECT_EQ(sim::node_write(path("echo"), "42\n"), 3);
	EXPECT_EQ(g.store_count, 3u);
	EXPECT_TRUE(g.store_nul);
	EXPECT_EQ(g.stored, "42\n");

	// One write hands the store a single page. The result tells the caller that 500 bytes are
	// left, and sending them would take another write.
	std::string big(PAGE_SIZE + 500, 'b');
	EXPECT_EQ(sim::node_write(path("echo"), big), (long)PAGE_SIZE);
	EXPECT_EQ(g.store_count, PAGE_SIZE);
	EXPECT_TRUE(g.store_nul);
}

TEST_F(SysfsNode, store_result_is_the_write_result)
{
	struct row {
		const char *name;
		const char *data;
		long result;
	};
	const row rows[] = {
		{"zero", "1\n", 0},           /* a store that consumed nothing: write() returns 0 */
		{"einval", "junk", -EINVAL},  /* the store's errno */
		{"partial", "12345", 2},      /* a short count is passed on */
		{"nostore", "1", -EIO},       /* kobj_attribute without store */
	};
	for (const auto &r : rows)
		EXPECT_EQ(sim::node_write(path(r.name), r.data), r.result) << r.name;
}

TEST_F(SysfsNode, missing_show_reads_eio)
{
	std::string out;
	// The mode 0644 allows the open, so the error comes from the missing show handler and not from
	// permissions.
	EXPECT_EQ(sim::node_read(path("noshow"), &out), -EIO);
}

TEST_F(SysfsNode, mode_bits_refuse_opens_even_for_root)
{
	EXPECT_EQ(sim::node_write(path("shortcount"), "1"), -EACCES);
	EXPECT_EQ(sim::node_open(path("writeonly"), O_RDONLY), -EACCES);
	// O_RDWR needs both permissions, so the missing write bits are enough to refuse it on a
	// readable file.
	EXPECT_EQ(sim::node_open(path("shortcount"), O_RDWR), -EACCES);
	EXPECT_EQ(sim::node_write(path("writeonly"), "ok"), 2);

	sim::node_entry e;
	ASSERT_EQ(sim::node_stat(path("shortcount"), &e), 0);
	EXPECT_EQ(e.type, 'f');
	EXPECT_EQ(e.mode, 0444u);
	ASSERT_EQ(sim::node_stat("/sys/kernel/q8sysfs", &e), 0);
	EXPECT_EQ(e.type, 'd');
	EXPECT_EQ(e.mode, 0755u);
}

TEST_F(SysfsNode, duplicate_file_is_refused)
{
	EXPECT_EQ(sysfs_create_file(kobj, &echo_attr.attr), -EEXIST);
	// One removal is enough to make the name vanish, so the refused duplicate left no second entry
	// behind. The name can then be created again.
	sysfs_remove_file(kobj, &echo_attr.attr);
	std::string out;
	EXPECT_EQ(sim::node_read(path("echo"), &out), -ENOENT);
	EXPECT_EQ(sysfs_create_file(kobj, &echo_attr.attr), 0);
}

TEST_F(SysfsNode, open_file_of_removed_kobject_reads_enodev)
{
	struct kobject *k = make_dir("q8gone");
	ASSERT_EQ(sysfs_create_file(k, &echo_attr.attr), 0);
	int fd = sim::node_open("/sys/kernel/q8gone/echo", O_RDWR);
	ASSERT_GE(fd, 0);
	// This drops the last reference while fd is still open. The descriptor remains valid and can
	// be closed, but its reads and writes fail with -ENODEV, while a new open by name gets
	// -ENOENT.
	kobject_put(k);
	char buf[8];
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), -ENODEV);
	EXPECT_EQ(sim::node_write(fd, "1", 1), -ENODEV);
	EXPECT_EQ(sim::node_close(fd), 0);
	EXPECT_EQ(sim::node_open("/sys/kernel/q8gone/echo", O_RDONLY), -ENOENT);
}

// kobject_del() must not return while a show is still running on its files.
std::atomic<bool> show_entered, show_release, del_returned;

ssize_t blocking_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	// Tells the test that the handler is running; the loop then holds it there until show_release
	// is set.
	show_entered = true;
	while (!show_release)
		std::this_thread::yield();
	/* The directory is still there: the remover is waiting for us. */
	EXPECT_FALSE(del_returned.load());
	return sprintf(buf, "done\n");
}

struct kobj_attribute blocking_attr = __ATTR(blocking, 0444, blocking_show, NULL);

TEST(SysfsRemoval, kobject_del_waits_for_running_show)
{
	struct kobject *k = kobject_create_and_add("q8busy", kernel_kobj);
	ASSERT_NE(k, nullptr);
	ASSERT_EQ(sysfs_create_file(k, &blocking_attr.attr), 0);

	std::string out;
	// The start value 1 is neither success nor an errno, so a result that was never written would
	// be noticed. err and out belong to the reader thread until it is joined.
	int err = 1;
	std::thread reader([&] { err = sim::node_read("/sys/kernel/q8busy/blocking", &out); });
	// The remover may start only once the show is running; otherwise kobject_del() could finish
	// with nothing to wait for.
	while (!show_entered)
		std::this_thread::yield();
	std::thread remover([&] {
		kobject_del(k);
		del_returned = true;
	});
	// The name goes first; then the remover waits for the show.
	sim::node_entry e;
	while (sim::node_stat("/sys/kernel/q8busy/blocking", &e) == 0)
		std::this_thread::yield();
	// Waiting cannot be proved, only given time to fail: the remover gets up to 1000 yields in
	// which a premature return would be seen.
	for (int i = 0; i < 1000 && !del_returned; i++)
		std::this_thread::yield();
	EXPECT_FALSE(del_returned.load());
	// This must come before the joins. The reader spins on the flag and the remover waits for the
	// reader, so joining first would hang.
	show_release = true;
	reader.join();
	remover.join();
	// The show's bytes arrive; the reader's next read finds the file gone.
	EXPECT_EQ(out, "done\n");
	EXPECT_EQ(err, -ENODEV);
	EXPECT_EQ(sim::node_read("/sys/kernel/q8busy/blocking", &out), -ENOENT);
	// kobject_del() took the directory away but kept the reference from creation, which is dropped
	// here.
	kobject_put(k);
}

// Groups: is_visible hides or re-modes files; a named group is a subdirectory.
struct kobj_attribute ga = __ATTR(alpha, 0644, echo_show, recording_store);
struct kobj_attribute gb = __ATTR(beta, 0644, echo_show, recording_store);
struct kobj_attribute gc = __ATTR(gamma, 0644, echo_show, recording_store);
// hide_beta() goes by position in this list, so reordering it changes which file is hidden. NULL
// ends it.
struct attribute *group_attrs[] = {&ga.attr, &gb.attr, &gc.attr, NULL};

// A returned 0 means no file is created, and another value becomes the file's mode. Index 0 keeps
// its own 0644, index 1 is hidden and index 2 becomes 0444.
umode_t hide_beta(struct kobject *, struct attribute *attr, int n)
{
	if (n == 1)
		return 0;
	return n == 2 ? 0444 : attr->mode;
}

const struct attribute_group flat_group = {.is_visible = hide_beta, .attrs = group_attrs};
// Shares the attribute list with flat_group but has no is_visible, so beta does exist in the
// subdirectory. The different directory also keeps the shared names from clashing.
const struct attribute_group named_group = {.name = "sub", .attrs = group_attrs};

TEST(SysfsGroup, is_visible_hides_and_remodes_files)
{
	struct kobject *k = kobject_create_and_add("q8group", kernel_kobj);
	ASSERT_NE(k, nullptr);
	ASSERT_EQ(sysfs_create_group(k, &flat_group), 0);
	std::vector<sim::node_entry> ents;
	ASSERT_EQ(sim::node_list("/sys/kernel/q8group", &ents), 0);
	ASSERT_EQ(ents.size(), 2u);
	EXPECT_EQ(ents[0].name, "alpha");
	EXPECT_EQ(ents[0].mode, 0644u);
	EXPECT_EQ(ents[1].name, "gamma");
	EXPECT_EQ(ents[1].mode, 0444u);
	EXPECT_EQ(sim::node_write("/sys/kernel/q8group/gamma", "1"), -EACCES);

	ASSERT_EQ(sysfs_create_group(k, &named_group), 0);
	EXPECT_EQ(sysfs_create_group(k, &named_group), -EEXIST);
	// There is no fixture here, so g may still hold what an earlier test stored.
	g = seen{};
	EXPECT_EQ(sim::node_write("/sys/kernel/q8group/sub/beta", "b"), 1);
	EXPECT_EQ(g.stored, "b");
	sysfs_remove_group(k, &named_group);
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/kernel/q8group/sub", &e), -ENOENT);
	// Without a name the group has no directory of its own: its files go, and the kobject's
	// directory stays until the put.
	sysfs_remove_group(k, &flat_group);
	ASSERT_EQ(sim::node_list("/sys/kernel/q8group", &ents), 0);
	EXPECT_TRUE(ents.empty());
	kobject_put(k);
}

TEST(SysfsLink, link_points_at_target_directory_and_resolves)
{
	struct kobject *a = kobject_create_and_add("q8linka", kernel_kobj);
	struct kobject *b = kobject_create_and_add("q8linkb", mm_kobj);
	ASSERT_TRUE(a && b);
	ASSERT_EQ(sysfs_create_file(b, &short_attr.attr), 0);
	ASSERT_EQ(sysfs_create_link(a, b, "peer"), 0);
	EXPECT_EQ(sysfs_create_link(a, b, "peer"), -EEXIST);

	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/sys/kernel/q8linka/peer", &e), 0);
	EXPECT_EQ(e.type, 'l');
	// The target is relative to the directory that holds the link: from /sys/kernel/q8linka, ".."
	// is /sys/kernel, and mm/q8linkb leads on from there.
	EXPECT_EQ(e.target, "../mm/q8linkb");
	std::string out;
	EXPECT_EQ(sim::node_read("/sys/kernel/q8linka/peer/shortcount", &out), 0);
	EXPECT_EQ(out, "abc");

	sysfs_remove_link(a, "peer");
	EXPECT_EQ(sim::node_stat("/sys/kernel/q8linka/peer", &e), -ENOENT);
	kobject_put(a);
	kobject_put(b);
}

TEST(NodeMounts, trees_are_vfs_mounts_walked_through_links_by_the_file_calls)
{
	// Each line is searched as a substring, so neither the order of the mounts nor further options
	// after "rw" matter.
	std::string t = sim::vfs_mounts_text();
	for (const char *line : {"sysfs /sys sysfs rw", "proc /proc proc rw", "debugfs /sys/kernel/debug debugfs rw",
				 "tracefs /sys/kernel/tracing tracefs rw", "devtmpfs /dev devtmpfs rw"})
		EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;

	struct kobject *a = kobject_create_and_add("q8vfsa", kernel_kobj);
	struct kobject *b = kobject_create_and_add("q8vfsb", mm_kobj);
	ASSERT_TRUE(a && b);
	ASSERT_EQ(sysfs_create_file(b, &short_attr.attr), 0);
	ASSERT_EQ(sysfs_create_link(a, b, "peer"), 0);
	/* The volume calls reach the tree: one walk, links followed from their
	 * directory, the node's own read behind the file. */
	int fd = sim::fs_open("/sys/kernel/q8vfsa/peer/shortcount", O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[8];
	EXPECT_EQ(sim::fs_read(fd, buf, sizeof(buf)), 3);
	EXPECT_EQ(std::string(buf, 3), "abc");
	EXPECT_EQ(sim::fs_close(fd), 0);
	sim::file_stat st;
	ASSERT_EQ(sim::fs_stat("/sys/kernel/q8vfsa/peer", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.mode)) << "stat does not follow the last link";
	std::vector<sim::fs_dirent> ents;
	// Listing follows the last link, unlike the stat above, so the one entry is the file that
	// belongs to b.
	ASSERT_EQ(sim::fs_list("/sys/kernel/q8vfsa/peer", &ents), 0);
	ASSERT_EQ(ents.size(), 1u);
	EXPECT_EQ(ents[0].name, "shortcount");
	EXPECT_EQ(sim::fs_open("/sys/kernel/q8vfsa", O_WRONLY), -EISDIR);
	EXPECT_EQ(sim::fs_open("/sys/kernel/q8vfsb/nosuch", O_RDONLY), -ENOENT);
	/* The removal reaches a file opened through the VFS like any other. */
	fd = sim::fs_open("/sys/kernel/mm/q8vfsb/shortcount", O_RDONLY);
	ASSERT_GE(fd, 0);
	sysfs_remove_link(a, "peer");
	// The last reference to b goes while fd is open, which must give the same -ENODEV as for a
	// file opened with the node calls.
	kobject_put(b);
	EXPECT_EQ(sim::fs_read(fd, buf, sizeof(buf)), -ENODEV);
	EXPECT_EQ(sim::fs_close(fd), 0);
	EXPECT_EQ(sim::fs_stat("/sys/kernel/mm/q8vfsb", &st), -ENOENT);
	kobject_put(a);
}

TEST(SysfsNotify, notify_makes_poll_report_priority_until_reread)
{
	struct kobject *k = kobject_create_and_add("q8poll", kernel_kobj);
	ASSERT_NE(k, nullptr);
	ASSERT_EQ(sysfs_create_file(k, &short_attr.attr), 0);
	int fd = sim::node_open("/sys/kernel/q8poll/shortcount", O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[8];
	// The first read sets the state that polling compares with; a notification after it counts as
	// news.
	ASSERT_EQ(sim::node_read(fd, buf, sizeof(buf)), 3);
	const long prio = 0x2 | 0x8; /* EPOLLPRI | EPOLLERR */
	EXPECT_EQ(sim::node_poll(fd) & prio, 0);
	sysfs_notify(k, NULL, "shortcount");
	EXPECT_EQ(sim::node_poll(fd) & prio, prio);
	// The rewind is needed because a read at offset 3 would be at the end of the file and return
	// 0, not 3.
	ASSERT_EQ(sim::node_lseek(fd, 0, SEEK_SET), 0);
	ASSERT_EQ(sim::node_read(fd, buf, sizeof(buf)), 3);
	EXPECT_EQ(sim::node_poll(fd) & prio, 0);
	sim::node_close(fd);
	kobject_put(k);
}

TEST(SysfsRoots, kernel_directories_exist_at_start)
{
	for (const char *p : {"/sys/kernel", "/sys/kernel/mm", "/sys/fs", "/sys/power", "/sys/firmware",
			      "/sys/module", "/sys/kernel/debug", "/sys/kernel/tracing", "/proc/sys", "/dev"}) {
		sim::node_entry e;
		EXPECT_EQ(sim::node_stat(p, &e), 0) << p;
		EXPECT_EQ(e.type, 'd') << p;
	}
	std::string out;
	EXPECT_EQ(sim::node_read("/sys/kernel", &out), -EISDIR);
	EXPECT_EQ(sim::node_read("/sys/kernel/none", &out), -ENOENT);
	// Each ".." steps up one real directory, so the path comes down to /sys/kernel/none, which
	// does not exist.
	EXPECT_EQ(sim::node_read("/sys/kernel/mm/../../kernel/mm/../none", &out), -ENOENT);
}

} // namespace
