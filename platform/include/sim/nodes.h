// The node tree as user space sees it: /sys, /proc (with /proc/sys and
// /proc/<pid>), /sys/kernel/debug, /sys/kernel/tracing and /dev.
//
// Every call behaves like the system calls of a root process: open() walks
// the path through the VFS, where the trees are mounted (so any path of the
// phone opens, mounted volumes included), and applies the tree's permission
// checks (sysfs and sysctl refuse writes to nodes without a write bit even
// for root, with -EACCES); read and write go through the file's operations
// with user buffers; release runs at the last close. Symbolic links are
// followed in paths (at most 40). node_list and node_stat take the same walk
// and the file system's readdir and getattr, so they list any path of the
// phone.
#pragma once
#include <string>
#include <vector>

namespace sim {

// Opens, reads to end of file in page-sized read()s, releases. 0 or -errno;
// *out holds what was read before an error. A file longer than 64 MiB stops
// with -EFBIG.
int node_read(const std::string &path, std::string *out);

// Opens for writing, makes ONE write() of all of @data, releases; returns
// that write's result: the count it returned (0 included) or -errno.
long node_write(const std::string &path, const std::string &data);

struct node_entry {
	std::string name;
	char type;     // 'd' directory, 'f' file, 'l' symbolic link, 'c' character device, 'b' block device
	unsigned mode; // permission bits
	std::string target; // for links: the link text
};

// The entries of a directory, sorted by name. 0, -ENOENT, -ENOTDIR.
int node_list(const std::string &dir, std::vector<node_entry> *out);

// Like lstat(): a link at the end of @path is reported, not followed.
// out->name is the last component of the path.
int node_stat(const std::string &path, node_entry *out);

// Opens read-write, calls the node's unlocked_ioctl, releases. @arg is
// passed as is: memory it points to must be user memory (sim/uaccess.h).
long node_ioctl(const std::string &path, unsigned int cmd, unsigned long arg);

// File descriptors of the current task ("current", or the boot context).
// @flags: O_RDONLY, O_WRONLY or O_RDWR, with O_NONBLOCK and O_APPEND kept
// in f_flags. Buffers are the caller's memory, taken as user memory for the
// duration of the call.
int node_open(const std::string &path, int flags);
long node_read(int fd, void *buf, size_t len);
long node_write(int fd, const void *buf, size_t len);
long long node_lseek(int fd, long long offset, int whence);
long node_ioctl(int fd, unsigned int cmd, unsigned long arg);
long node_compat_ioctl(int fd, unsigned int cmd, unsigned long arg);
// The ready mask (EPOLLIN ...) without waiting, or -errno.
long node_poll(int fd);
int node_fsync(int fd);
int node_close(int fd);

struct uevent_record {
	std::string devpath; // "/devices/..." relative to /sys
	std::string action;  // "add", "change", ...
	std::vector<std::string> env; // ACTION=, DEVPATH=, SUBSYSTEM=, the caller's, the kset's, SEQNUM=
};

// Every uevent sent since boot (or the last uevents_clear()), oldest first.
std::vector<uevent_record> uevents();
void uevents_clear();

} // namespace sim
