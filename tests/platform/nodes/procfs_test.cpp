/*
 * Checks proc files, directories, symlinks and per-process entries by creating them with the
 * kernel calls and using them through sim:: paths and descriptors. Content comes either from a
 * show function or from custom file operations that find their data or their task through the
 * inode. Removal is tested as closely as creation: what a link leads to afterwards, what happens
 * to an open file, and how often release runs. Entries live in one shared tree, so the tests use
 * distinct names.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include <linux/proc_fs.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>
#include <sim/cpu.h>
#include <sim/nodes.h>

namespace {

// Prints the data pointer given at creation, which must be a null-terminated string. The
// slash-name test passes no data, and its file is checked by stat without being read.
int data_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%s\n", (const char *)m->private_);
	return 0;
}

TEST(Procfs, symlink_text_is_kept_and_followed_relative_to_its_directory)
{
	// The proc entry refers to this text when it is read, so the text must live as long as the
	// entry.
	static char payload[] = "stlog-data";
	struct proc_dir_entry *dir = proc_mkdir("q8log", NULL);
	ASSERT_NE(dir, nullptr);
	ASSERT_NE(proc_create_single_data("stlog", 0444, dir, data_show, payload), nullptr);
	// Relative text is resolved from the directory holding the link, here /proc, and absolute text
	// from the root. The third link names itself.
	ASSERT_NE(proc_symlink("q8stlog", NULL, "q8log/stlog"), nullptr);
	ASSERT_NE(proc_symlink("q8abs", NULL, "/proc/q8log/stlog"), nullptr);
	ASSERT_NE(proc_symlink("q8loop", NULL, "q8loop"), nullptr);

	sim::node_entry e;
	// Stat describes the link itself, with its text unchanged, while the reads below follow it to
	// the file.
	ASSERT_EQ(sim::node_stat("/proc/q8stlog", &e), 0);
	EXPECT_EQ(e.type, 'l');
	EXPECT_EQ(e.target, "q8log/stlog");
	for (const char *p : {"/proc/q8stlog", "/proc/q8abs", "/proc/q8log/stlog"}) {
		std::string out;
		EXPECT_EQ(sim::node_read(p, &out), 0) << p;
		EXPECT_EQ(out, "stlog-data\n") << p;
	}
	std::string out;
	EXPECT_EQ(sim::node_read("/proc/q8loop", &out), -ELOOP);

	EXPECT_EQ(proc_mkdir("q8log", NULL), nullptr) << "a name is registered once";
	remove_proc_entry("q8stlog", NULL);
	EXPECT_EQ(sim::node_stat("/proc/q8stlog", &e), -ENOENT);
	EXPECT_EQ(sim::node_stat("/proc/q8log/stlog", &e), 0) << "removing a link leaves its target";
	EXPECT_EQ(remove_proc_subtree("q8log", NULL), 0);
	EXPECT_EQ(remove_proc_subtree("q8log", NULL), -ENOENT);
	// The link q8abs still exists, but its target went with the subtree, so following it fails.
	EXPECT_EQ(sim::node_read("/proc/q8abs", &out), -ENOENT);
}

TEST(Procfs, slash_names_reach_into_subdirectories)
{
	// Each level must exist before the next is created; q8none below has no directory, so its leaf
	// is refused.
	ASSERT_NE(proc_mkdir("q8drv", NULL), nullptr);
	ASSERT_NE(proc_mkdir("q8drv/sub", NULL), nullptr);
	ASSERT_NE(proc_create_single("q8drv/sub/leaf", 0, NULL, data_show), nullptr);
	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/proc/q8drv/sub/leaf", &e), 0);
	EXPECT_EQ(e.mode, 0444u) << "a mode without permission bits means 0444";
	EXPECT_EQ(proc_create_single("q8none/leaf", 0, NULL, data_show), nullptr);
	remove_proc_entry("q8drv/sub/leaf", NULL);
	EXPECT_EQ(sim::node_stat("/proc/q8drv/sub/leaf", &e), -ENOENT);
	remove_proc_entry("q8drv", NULL); /* non-empty: warns, removes it all */
	EXPECT_EQ(sim::node_stat("/proc/q8drv", &e), -ENOENT);
}

// A file with its own operations: no ->write means -EIO, root passes 0444.
char last_write[64];
// Stores at most 63 bytes to leave room for the terminator, yet returns the full count, so the
// writer sees a longer text as fully consumed.
ssize_t note_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	size_t n = min(count, sizeof(last_write) - 1);
	if (copy_from_user(last_write, buf, n))
		return -EFAULT;
	last_write[n] = 0;
	return count;
}

// PDE_DATA gets the pointer given at creation from the inode, so these files need no open handler
// to set private_data.
ssize_t note_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	const char *d = (const char *)PDE_DATA(file_inode(file));
	return simple_read_from_buffer(buf, count, ppos, d, strlen(d));
}

int releases;
int note_release(struct inode *, struct file *)
{
	releases++;
	return 0;
}

const struct file_operations note_fops = {
	.read = note_read,
	.write = note_write,
	.release = note_release,
};
const struct file_operations readonly_fops = {
	.read = note_read,
	.release = note_release,
};

TEST(Procfs, file_operations_missing_write_gives_eio_and_root_passes_mode_bits)
{
	static char text[] = "hello";
	ASSERT_NE(proc_create_data("q8note", 0444, NULL, &note_fops, text), nullptr);
	ASSERT_NE(proc_create_data("q8ro", 0644, NULL, &readonly_fops, text), nullptr);
	EXPECT_EQ(sim::node_write("/proc/q8note", "written"), 7);
	EXPECT_STREQ(last_write, "written");
	// The mode allows writing, but the operations have no write handler, so the error is -EIO and
	// not a permission error.
	EXPECT_EQ(sim::node_write("/proc/q8ro", "x"), -EIO);
	std::string out;
	EXPECT_EQ(sim::node_read("/proc/q8ro", &out), 0);
	EXPECT_EQ(out, "hello");

	int fd = sim::node_open("/proc/q8ro", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sim::node_lseek(fd, 2, SEEK_SET), 2) << "default_llseek without ->llseek";
	char buf[8];
	// From offset 2 of "hello" the three bytes "llo" are left, fewer than the buffer could take.
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 3);
	// The descriptor was opened for reading, and that is checked before the missing write handler,
	// so the result is -EBADF and not -EIO.
	EXPECT_EQ(sim::node_write(fd, "x", 1), -EBADF);
	// Starts the count afresh so that it measures the release of fd alone.
	releases = 0;
	remove_proc_entry("q8ro", NULL);
	EXPECT_EQ(releases, 1) << "removal releases the files still open";
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), -EIO);
	EXPECT_EQ(sim::node_close(fd), 0);
	EXPECT_EQ(releases, 1) << "release runs once";
	remove_proc_entry("q8note", NULL);
}

// Per-process entries: the file finds its task through the inode.
ssize_t comm_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	// Takes a reference to the task, or returns null if it is gone. The line is formatted into a
	// local buffer before the reference is dropped, so the copy to the reader no longer needs the
	// task.
	struct task_struct *t = get_proc_task(file_inode(file));
	if (!t)
		return -ESRCH;
	char line[64];
	int n = snprintf(line, sizeof(line), "%d %s\n", t->pid, t->comm);
	put_task_struct(t);
	return simple_read_from_buffer(buf, count, ppos, line, n);
}

const struct file_operations comm_fops = {.read = comm_read};
// One registration serves every process directory; the name can be taken once, as the -EEXIST
// check in the test shows.
PROC_PID_ENTRY("q8comm", 0444, comm_fops);

TEST(ProcPid, per_pid_file_reads_its_own_task)
{
	// Each task comes with a reference that the test gives back at its end.
	struct task_struct *a = sim::task_create("alpha");
	struct task_struct *b = sim::task_create("beta");
	ASSERT_TRUE(a && b);
	std::string pa = "/proc/" + std::to_string(a->pid);
	std::string pb = "/proc/" + std::to_string(b->pid);

	std::vector<sim::node_entry> ents;
	ASSERT_EQ(sim::node_list("/proc", &ents), 0);
	// The listing of /proc holds other entries as well, so the two new process directories are
	// counted, not the total.
	int found = 0;
	for (const auto &e : ents)
		if (e.type == 'd' && (e.name == std::to_string(a->pid) || e.name == std::to_string(b->pid)))
			found++;
	EXPECT_EQ(found, 2) << "every process has a directory";

	std::string out;
	ASSERT_EQ(sim::node_read(pa + "/q8comm", &out), 0);
	EXPECT_EQ(out, std::to_string(a->pid) + " alpha\n");
	ASSERT_EQ(sim::node_read(pb + "/q8comm", &out), 0);
	EXPECT_EQ(out, std::to_string(b->pid) + " beta\n");
	EXPECT_EQ(sim::node_read(pa + "/nothing", &out), -ENOENT);
	EXPECT_EQ(proc_pid_entry_register("q8comm", 0444, &comm_fops), -EEXIST);

	{
		// Makes b the current task until the closing brace, so /proc/self leads to its directory.
		sim::task_scope as(b);
		ASSERT_EQ(sim::node_read("/proc/self/q8comm", &out), 0);
		EXPECT_EQ(out, std::to_string(b->pid) + " beta\n");
	}
	EXPECT_EQ(sim::node_read("/proc/0123/q8comm", &out), -ENOENT) << "no leading zeros";
	EXPECT_EQ(sim::node_read("/proc/999999/q8comm", &out), -ENOENT);
	put_task_struct(a);
	put_task_struct(b);
}

} // namespace
