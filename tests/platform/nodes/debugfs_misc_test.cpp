/*
 * Drives debugfs, tracefs and misc device nodes as user space would, by path or by descriptor, and
 * checks what the registered callbacks do and return. A test registers nodes with the kernel
 * calls, then reads, writes or controls them through sim::node_ functions, which return a count,
 * zero or a negative errno. The blob file operations serve several tests, and the dev operations
 * serve the misc devices. Paths and minors are shared between tests, so each test uses its own
 * names and removes its nodes at the end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include <linux/debugfs.h>
#include <linux/miscdevice.h>
#include <linux/poll.h>
#include <linux/tracefs.h>
#include <linux/uaccess.h>
#include <sim/nodes.h>
#include <sim/uaccess.h>

namespace {

TEST(Debugfs, integer_and_bool_files_format_parse_and_honour_read_only)
{
	struct dentry *dir = debugfs_create_dir("q8dbg", NULL);
	ASSERT_FALSE(IS_ERR_OR_NULL(dir));
	// The files read and write these variables through the pointers given below, so the variables
	// must live at least as long as the files.
	static u32 counter = 5, ro = 9;
	static u8 mask = 0xa;
	static bool on = true;
	debugfs_create_u32("counter", 0644, dir, &counter);
	debugfs_create_u32("ro", 0444, dir, &ro);
	debugfs_create_x8("mask", 0644, dir, &mask);
	debugfs_create_bool("on", 0644, dir, &on);

	std::string out;
	EXPECT_EQ(sim::node_read("/sys/kernel/debug/q8dbg/counter", &out), 0);
	EXPECT_EQ(out, "5\n");
	// The 0x prefix selects base 16, so the counter becomes 32. The result 5 counts all the input,
	// newline included.
	EXPECT_EQ(sim::node_write("/sys/kernel/debug/q8dbg/counter", "0x20\n"), 5);
	EXPECT_EQ(counter, 0x20u);
	// The x8 format pads to two hex digits, so 0xa reads as 0x0a.
	EXPECT_EQ(sim::node_read("/sys/kernel/debug/q8dbg/mask", &out), 0);
	EXPECT_EQ(out, "0x0a\n");
	EXPECT_EQ(sim::node_write("/sys/kernel/debug/q8dbg/ro", "1"), -EACCES) << "root opens it, the set is missing";
	EXPECT_EQ(ro, 9u);
	EXPECT_EQ(sim::node_read("/sys/kernel/debug/q8dbg/on", &out), 0);
	EXPECT_EQ(out, "Y\n");
	EXPECT_EQ(sim::node_write("/sys/kernel/debug/q8dbg/on", "n\n"), 2);
	EXPECT_FALSE(on);
	EXPECT_EQ(sim::node_write("/sys/kernel/debug/q8dbg/on", "maybe"), -EINVAL);

	EXPECT_TRUE(IS_ERR(debugfs_create_dir("q8dbg", NULL))) << "a name is taken once";
	EXPECT_EQ(PTR_ERR(debugfs_create_dir("q8dbg", NULL)), -EEXIST);
	struct dentry *err = (struct dentry *)ERR_PTR(-ENOMEM);
	EXPECT_EQ(debugfs_create_dir("x", err), err) << "an error parent is handed back";

	// Plain removal does not take a directory that still has files in it, so the counter is still
	// found; the recursive call below takes the whole tree.
	debugfs_remove(dir);
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/kernel/debug/q8dbg/counter", &e), 0) << "a non-empty directory stays";
	debugfs_remove_recursive(dir);
	EXPECT_EQ(sim::node_stat("/sys/kernel/debug/q8dbg", &e), -ENOENT);
}

int opens_seen;
// simple_open copies the data pointer given at creation from the inode to file->private_data,
// where blob_read expects it.
int blob_open(struct inode *inode, struct file *file)
{
	opens_seen++;
	return simple_open(inode, file);
}
// Treats private_data as a null-terminated string, so files using these operations must be created
// with one. The helper clips the copy to what remains after *ppos, advances it, and returns 0 at
// the end.
ssize_t blob_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	const char *s = (const char *)file->private_data;
	return simple_read_from_buffer(buf, count, ppos, s, strlen(s));
}
const struct file_operations blob_fops = {.read = blob_read, .open = blob_open};

TEST(Debugfs, file_removed_while_open_fails_later_calls_with_eio)
{
	static char text[] = "blob";
	struct dentry *d = debugfs_create_file("q8blob", 0444, NULL, text, &blob_fops);
	ASSERT_FALSE(IS_ERR_OR_NULL(d));
	int fd = sim::node_open("/sys/kernel/debug/q8blob", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(opens_seen, 1);
	char buf[8];
	// The buffer holds 8 bytes, but the text has 4 and its terminator is not sent.
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 4);
	EXPECT_EQ(sim::node_lseek(fd, 0, SEEK_SET), -ESPIPE) << "no ->llseek";
	// Removes the file while fd is open. Reads then fail without reaching the text, yet the
	// descriptor remains valid and still has to be closed.
	debugfs_remove(d);
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), -EIO);
	EXPECT_EQ(sim::node_close(fd), 0);
}

TEST(Tracefs, files_live_under_the_tracing_mount_point)
{
	struct dentry *events = tracefs_create_dir("q8events", NULL);
	ASSERT_NE(events, nullptr);
	static char text[] = "format text";
	ASSERT_NE(tracefs_create_file("format", 0444, events, text, &blob_fops), nullptr);
	// tracefs reports the duplicate name as null, whereas debugfs returns an error pointer, so the
	// two need different checks.
	EXPECT_EQ(tracefs_create_dir("q8events", NULL), nullptr);
	std::string out;
	EXPECT_EQ(sim::node_read("/sys/kernel/tracing/q8events/format", &out), 0);
	EXPECT_EQ(out, "format text");
	tracefs_remove_recursive(events);
	EXPECT_EQ(sim::node_read("/sys/kernel/tracing/q8events/format", &out), -ENOENT);
}

// A misc device: the file gets the device, ioctls pass through.
struct miscdevice *seen_dev;
// By the time open runs, private_data already points at the miscdevice. Keeping it lets the test
// tell which of several devices sharing these operations was opened.
int dev_open(struct inode *inode, struct file *file)
{
	seen_dev = (struct miscdevice *)file->private_data;
	return 0;
}
// Doubles the u32 at arg in place, 21 to 42, for the one command it knows. A failed user copy in
// either direction gives -EFAULT.
long dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (cmd != 0x4d00)
		return -ENOIOCTLCMD;
	u32 v;
	if (get_user(v, (u32 __user *)arg))
		return -EFAULT;
	return put_user(v * 2, (u32 __user *)arg) ? -EFAULT : 0;
}
// Returns a value dev_ioctl cannot produce, so a result of 32 proves that the compat path was
// taken.
long dev_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return 32;
}
__poll_t dev_poll(struct file *file, poll_table *wait)
{
	return EPOLLIN | EPOLLRDNORM;
}
const struct file_operations dev_fops = {
	.poll = dev_poll,
	.unlocked_ioctl = dev_ioctl,
	.compat_ioctl = dev_compat_ioctl,
	.open = dev_open,
};

TEST(Misc, dynamic_device_gets_a_minor_a_node_and_its_ioctls)
{
	struct miscdevice a = {.minor = MISC_DYNAMIC_MINOR, .name = "q8sq", .fops = &dev_fops};
	struct miscdevice b = {.minor = MISC_DYNAMIC_MINOR, .name = "q8sq2", .fops = &dev_fops, .mode = 0666};
	ASSERT_EQ(misc_register(&a), 0);
	ASSERT_EQ(misc_register(&b), 0);
	// Dynamic minors are handed out from 63 downwards. The exact numbers hold as long as no other
	// dynamic device is registered at this point.
	EXPECT_EQ(a.minor, 63);
	EXPECT_EQ(b.minor, 62);
	struct miscdevice clash = {.minor = 62, .name = "q8clash", .fops = &dev_fops};
	EXPECT_EQ(misc_register(&clash), -EBUSY);
	struct miscdevice same = {.minor = MISC_DYNAMIC_MINOR, .name = "q8sq", .fops = &dev_fops};
	EXPECT_EQ(misc_register(&same), -EEXIST);
	// A failed registration leaves the request for a dynamic minor in place, not a number the
	// device does not own.
	EXPECT_EQ(same.minor, MISC_DYNAMIC_MINOR);

	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/dev/q8sq", &e), 0);
	EXPECT_EQ(e.type, 'c');
	// Without a mode in the struct the node gets 0600; the 0666 set for the second device is used
	// as given.
	EXPECT_EQ(e.mode, 0600u);
	ASSERT_EQ(sim::node_stat("/dev/q8sq2", &e), 0);
	EXPECT_EQ(e.mode, 0666u);

	u32 v = 21;
	// Makes v count as user memory while r exists. Without it the copies in dev_ioctl would fail
	// like the address 16 below.
	sim::user_region r(&v, sizeof(v));
	EXPECT_EQ(sim::node_ioctl("/dev/q8sq", 0x4d00, (unsigned long)&v), 0);
	EXPECT_EQ(seen_dev, &a);
	EXPECT_EQ(v, 42u);
	// dev_ioctl answers -ENOIOCTLCMD for this command, and the caller sees it as -ENOTTY.
	EXPECT_EQ(sim::node_ioctl("/dev/q8sq", 0x4d01, (unsigned long)&v), -ENOTTY);
	EXPECT_EQ(sim::node_ioctl("/dev/q8sq", 0x4d00, 16), -EFAULT) << "a pointer outside user memory";

	int fd = sim::node_open("/dev/q8sq2", O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(seen_dev, &b);
	EXPECT_EQ(sim::node_compat_ioctl(fd, 1, 0), 32);
	EXPECT_EQ(sim::node_poll(fd), (long)(EPOLLIN | EPOLLRDNORM));
	char buf[4];
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), -EINVAL) << "no ->read";
	sim::node_close(fd);

	misc_deregister(&a);
	EXPECT_EQ(sim::node_stat("/dev/q8sq", &e), -ENOENT);
	// The second device still holds 62, so the 63 given up above is the highest free minor.
	struct miscdevice c = {.minor = MISC_DYNAMIC_MINOR, .name = "q8sq3", .fops = &dev_fops};
	ASSERT_EQ(misc_register(&c), 0);
	EXPECT_EQ(c.minor, 63) << "a freed minor is reused";
	misc_deregister(&b);
	misc_deregister(&c);
}

TEST(Fd, descriptors_are_reused_and_bad_ones_refused)
{
	struct dentry *d = debugfs_create_file("q8fd", 0444, NULL, (void *)"x", &blob_fops);
	ASSERT_FALSE(IS_ERR_OR_NULL(d));
	int a = sim::node_open("/sys/kernel/debug/q8fd", O_RDONLY);
	int b = sim::node_open("/sys/kernel/debug/q8fd", O_RDONLY);
	ASSERT_GE(a, 0);
	EXPECT_EQ(b, a + 1);
	EXPECT_EQ(sim::node_close(a), 0);
	EXPECT_EQ(sim::node_close(a), -EBADF);
	// The second descriptor is still open, so the slot just closed is the lowest free one.
	EXPECT_EQ(sim::node_open("/sys/kernel/debug/q8fd", O_RDONLY), a) << "lowest free descriptor";
	char buf[2];
	EXPECT_EQ(sim::node_read(1234, buf, 1), -EBADF);
	// q8fd is a file, so a path cannot continue below it; the error differs from that of a missing
	// name.
	EXPECT_EQ(sim::node_open("/sys/kernel/debug/q8fd/below", O_RDONLY), -ENOTDIR);
	EXPECT_EQ(sim::node_open("relative/path", O_RDONLY), -ENOENT);
	debugfs_remove(d);
}

} // namespace
