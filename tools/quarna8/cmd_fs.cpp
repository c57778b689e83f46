// File-system commands of the quarna8 shell: mount and umount of image
// volumes and the file commands on mounted volumes, through the phone's
// VFS call layer with the shell's credentials (root, umask 022).
#include "shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <sim/vfs.h>

#include <asm/page.h>

#include <linux/fs.h>
#include <linux/statfs.h>

namespace q8shell {

// Turns the words of each command into sim::vfs_ and sim::fs_ calls, and their negative errno
// results into report() lines and status 1. read_any and write_any pick host streams or phone_read
// and phone_write by the path's prefix, and hold whole files in memory. mkdir, rm, rmdir and stat
// run through each(). Without operands, df and sync take their directories from the mount list,
// filtered by on_volume, which climbs from a path to the nearest super block and tests it for a
// device. The registration objects enter the handlers in the shell's table during static
// initialisation.
bool on_volume(const std::string &path)
{
	if (path.empty() || path[0] != '/')
		return false;
	for (std::string p = path;;) {
		while (p.size() > 1 && p.back() == '/')
			p.pop_back();
		struct super_block *sb = sim::vfs_super(p);
		if (sb)
			return sb->s_bdev != nullptr; /* the node trees have no device */
		size_t k = p.rfind('/');
		if (k == std::string::npos || p == "/")
			return false;
		p = k == 0 ? "/" : p.substr(0, k);
	}
}

// Appends to *out without clearing it, so the caller starts with an empty string. After a read
// error the bytes read so far stay in *out, and the negative errno is returned.
int phone_read(const std::string &path, std::string *out)
{
	int fd = sim::fs_open(path, O_RDONLY);
	if (fd < 0)
		return fd;
	std::vector<char> buf(PAGE_SIZE);
	long n;
	while ((n = sim::fs_read(fd, buf.data(), buf.size())) > 0)
		out->append(buf.data(), (size_t)n);
	sim::fs_close(fd);
	return n < 0 ? (int)n : 0;
}

// Like a shell's "> PATH": the file is created or truncated, and a short
// count is written on from where it stopped; a write that takes nothing
// ends it (a node's store may take 0).
long phone_write(const std::string &path, const std::string &data)
{
	int fd = sim::fs_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (fd < 0)
		return fd;
	size_t done = 0;
	long n = 0;
	while (done < data.size()) {
		n = sim::fs_write(fd, data.data() + done, data.size() - done);
		if (n <= 0)
			break;
		done += (size_t)n;
	}
	// Closed before any write error is returned, so the descriptor is released on each path. A
	// close error is returned only when no write failed.
	int err = sim::fs_close(fd);
	if (n < 0)
		return n;
	return err ? err : (long)done;
}

// A phone path appends to *out while a host path replaces its content. Callers pass an empty
// string, which makes the two behave alike.
int read_any(const std::string &path, std::string *out)
{
	std::string host;
	if (!is_host(path, &host))
		return phone_read(path, out);
	std::ifstream in(host, std::ios::binary);
	if (!in)
		return errno ? -errno : -ENOENT;
	std::ostringstream ss;
	ss << in.rdbuf();
	*out = ss.str();
	return 0;
}

long write_any(const std::string &path, const std::string &data)
{
	std::string host;
	if (!is_host(path, &host))
		return phone_write(path, data);
	std::ofstream out(host, std::ios::binary | std::ios::trunc);
	if (!out)
		return errno ? -errno : -EACCES;
	out << data;
	return out ? (long)data.size() : -EIO;
}

namespace {

// The loop walks from owner read (0400) down to execute for others (0001), so 040755 gives
// "drwxr-xr-x" and 0100644 gives "-rw-r--r--". The setuid, setgid and sticky bits do not show in
// this text.
std::string mode_text(unsigned mode)
{
	std::string s(10, '-');
	s[0] = S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : '-';
	const char rwx[] = "rwxrwxrwx";
	for (int b = 0; b < 9; b++)
		if (mode & (0400u >> b))
			s[1 + b] = rwx[b];
	return s;
}

// Formats in UTC whatever the host's time zone, and drops the nanoseconds.
std::string time_text(const struct timespec64 &t)
{
	char buf[64];
	time_t sec = (time_t)t.tv_sec;
	struct tm tm;
	gmtime_r(&sec, &tm);
	strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
	return buf;
}

// dir must not be empty, since back() is undefined on an empty string. A trailing slash is reused,
// so "/" and "a" give "/a", not "//a".
std::string join(const std::string &dir, const std::string &name)
{
	return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// name is what gets printed and full is the path used to read a link's target, because a directory
// entry's bare name does not lead to it. If the target cannot be read, the line is printed without
// the arrow.
void print_long(const std::string &name, const std::string &full, const sim::file_stat &st)
{
	std::printf("%s %u %u %u %lld %s %s", mode_text(st.mode).c_str(), st.nlink, __kuid_val(st.uid), __kgid_val(st.gid),
		    (long long)st.size, time_text(st.mtime).c_str(), name.c_str());
	std::string t;
	if (S_ISLNK(st.mode) && !sim::fs_readlink(full, &t))
		std::printf(" -> %s", t.c_str());
	std::printf("\n");
}


// With no image, directory or type given it prints the mount list. Otherwise all three are
// required, and the image must be a host: path.
int cmd_mount(const command &c)
{
	std::string type, opts, src, dir;
	for (size_t i = 1; i < c.argv.size(); i++) {
		if (c.argv[i] == "-t" && i + 1 < c.argv.size())
			type = c.argv[++i];
		else if (c.argv[i] == "-o" && i + 1 < c.argv.size())
			opts = c.argv[++i];
		else if (src.empty())
			src = c.argv[i];
		else if (dir.empty())
			dir = c.argv[i];
		else
			src = "";
	}
	if (src.empty() && dir.empty() && type.empty()) {
		std::string text = sim::vfs_mounts_text();
		std::fwrite(text.data(), 1, text.size(), stdout);
		std::fflush(stdout);
		return 0;
	}
	std::string image;
	if (type.empty() || dir.empty() || !is_host(src, &image)) {
		std::fprintf(stderr, "usage: mount -t TYPE [-o OPTIONS] host:IMAGE DIR\n");
		return 1;
	}
	unsigned long flags = 0;
	std::string rest;
	// Splits the options at commas. ro, rw and sync become flags, with the later of ro and rw
	// winning, and the others are passed on in order. So "ro,a=1,,sync" sets SB_RDONLY and
	// SB_SYNCHRONOUS and leaves "a=1" in rest, the empty item being dropped.
	std::stringstream ss(opts);
	for (std::string o; std::getline(ss, o, ',');) {
		if (o == "ro")
			flags |= SB_RDONLY;
		else if (o == "rw")
			flags &= ~(unsigned long)SB_RDONLY;
		else if (o == "sync")
			flags |= SB_SYNCHRONOUS;
		else if (!o.empty())
			rest += (rest.empty() ? "" : ",") + o;
	}
	/* A missing image is the image's fault, not the mount point's. */
	if (access(image.c_str(), R_OK) != 0)
		return report("mount", src, -errno);
	int err = sim::vfs_mount_image(type, image, dir, flags, rest);
	return err ? report("mount", dir, err) : 0;
}

int cmd_umount(const command &c)
{
	if (c.argv.size() != 2) {
		std::fprintf(stderr, "usage: umount DIR\n");
		return 1;
	}
	int err = sim::vfs_umount_image(c.argv[1]);
	return err ? report("umount", c.argv[1], err) : 0;
}

/* Runs fn on each operand; reports failures in the shell's form. */
template <typename F> int each(const command &c, const char *name, size_t first, F fn)
{
	// A failing operand does not stop the later ones. Success does not reset rc, so one failure is
	// enough to make the command return 1.
	int rc = 0;
	if (c.argv.size() <= first) {
		std::fprintf(stderr, "%s: missing operand\n", name);
		return 1;
	}
	for (size_t i = first; i < c.argv.size(); i++) {
		int err = fn(c.argv[i]);
		if (err)
			rc = report(name, c.argv[i], err);
	}
	return rc;
}

int cmd_mkdir(const command &c)
{
	bool parents = c.argv.size() > 1 && c.argv[1] == "-p";
	return each(c, "mkdir", parents ? 2 : 1, [&](const std::string &p) {
		if (!parents)
			return sim::fs_mkdir(p);
		// Makes each leading part of the path in turn: "/v/a/b" gives "/v", "/v/a" and "/v/a/b".
		// Starting at 1 keeps the leading slash from yielding an empty prefix.
		for (size_t k = 1; k <= p.size(); k++) {
			if (k != p.size() && p[k] != '/')
				continue;
			int err = sim::fs_mkdir(p.substr(0, k));
			sim::file_stat st;
			// With -p a part that already exists is fine as long as it is a directory. EBUSY is
			// treated like EEXIST, and anything else found in the way becomes ENOTDIR.
			if (err == -EEXIST || err == -EBUSY)
				err = !sim::fs_stat(p.substr(0, k), &st) && S_ISDIR(st.mode) ? 0 : -ENOTDIR;
			if (err)
				return err;
		}
		return 0;
	});
}

// Removes depth first, since a directory can only be removed once it is empty. The entries are
// listed in full before the first removal, so the directory is not read while it changes.
int remove_tree(const std::string &p)
{
	sim::file_stat st;
	int err = sim::fs_stat(p, &st);
	if (err)
		return err;
	if (!S_ISDIR(st.mode))
		return sim::fs_unlink(p);
	std::vector<sim::fs_dirent> ents;
	err = sim::fs_list(p, &ents);
	// After the first error the remaining entries are passed over. That error is returned and the
	// directory itself is left, while entries already removed stay removed.
	for (auto &e : ents)
		if (!err)
			err = remove_tree(join(p, e.name));
	return err ? err : sim::fs_rmdir(p);
}

int cmd_rm(const command &c)
{
	// Only the first word is looked at for the recursive form, and the operands then start at
	// index 2. Without it each operand goes straight to fs_unlink.
	bool recursive = c.argv.size() > 1 && (c.argv[1] == "-r" || c.argv[1] == "-rf" || c.argv[1] == "-fr");
	return each(c, "rm", recursive ? 2 : 1,
		    [&](const std::string &p) { return recursive ? remove_tree(p) : sim::fs_unlink(p); });
}

int cmd_rmdir(const command &c)
{
	return each(c, "rmdir", 1, [](const std::string &p) { return sim::fs_rmdir(p); });
}

int cmd_mv(const command &c)
{
	if (c.argv.size() != 3) {
		std::fprintf(stderr, "usage: mv FROM TO\n");
		return 1;
	}
	std::string to = c.argv[2];
	sim::file_stat st, from_st;
	/* A directory that is the source itself under another spelling (a
	 * case-only rename) is renamed, not moved into. */
	bool same = !sim::fs_stat(to, &st) && !sim::fs_stat(c.argv[1], &from_st) && st.ino == from_st.ino &&
		    st.dev == from_st.dev;
	// same is also false when TO does not exist, so TO is looked up again before st is used. A TO
	// that is not a directory goes to fs_rename unchanged.
	if (!same && !sim::fs_stat(to, &st) && S_ISDIR(st.mode)) {
		std::string from = c.argv[1];
		// The source's last component is added, so moving /v/a.txt to the directory /v/d renames
		// it to /v/d/a.txt. Without a slash find_last_of returns npos, and npos + 1 wraps to 0,
		// which takes the whole name.
		to = join(to, from.substr(from.find_last_of('/') + 1));
	}
	int err = sim::fs_rename(c.argv[1], to);
	return err ? report("mv", c.argv[1], err) : 0;
}

int cmd_ln(const command &c)
{
	if (c.argv.size() == 4 && c.argv[1] == "-s") {
		// The target is handed over as typed and is not looked up here, so a relative one stays
		// relative.
		int err = sim::fs_symlink(c.argv[2], c.argv[3]);
		return err ? report("ln", c.argv[3], err) : 0;
	}
	if (c.argv.size() == 3) {
		int err = sim::fs_link(c.argv[1], c.argv[2]);
		return err ? report("ln", c.argv[2], err) : 0;
	}
	std::fprintf(stderr, "usage: ln [-s] TARGET LINK\n");
	return 1;
}

int copy_one(const std::string &from, const std::string &to)
{
	std::string data;
	int err = read_any(from, &data);
	if (err)
		return err;
	std::string dest = to, host;
	sim::file_stat st;
	// Only a phone destination is tested for being a directory; a host destination is used as
	// given. Searching for "/" or ":" also handles a host path without a slash: "host:a.txt"
	// copied to /v gives /v/a.txt.
	if (!is_host(to, &host) && !sim::fs_stat(to, &st) && S_ISDIR(st.mode))
		dest = join(to, from.substr(from.find_last_of("/:") + 1));
	long w = write_any(dest, data);
	return w < 0 ? (int)w : 0;
}

int cmd_cp(const command &c)
{
	if (c.argv.size() != 3) {
		std::fprintf(stderr, "usage: cp FROM TO\n");
		return 1;
	}
	int err = copy_one(c.argv[1], c.argv[2]);
	return err ? report("cp", c.argv[1], err) : 0;
}

int cmd_stat(const command &c)
{
	return each(c, "stat", 1, [](const std::string &p) {
		sim::file_stat st;
		int err = sim::fs_stat(p, &st);
		if (err)
			return err;
		const char *type = S_ISDIR(st.mode) ? "directory" : S_ISLNK(st.mode) ? "symbolic link" : "regular file";
		std::printf("  File: %s\n  Size: %lld\tBlocks: %llu\tIO Block: %u\t%s\n", p.c_str(), (long long)st.size,
			    (unsigned long long)st.blocks, st.blksize, type);
		// The octal mode keeps the permission bits with setuid, setgid and sticky, and leaves out
		// the file type: 0100644 prints as 0644.
		std::printf("Inode: %llu\tLinks: %u\nAccess: (%04o/%s)\tUid: %u\tGid: %u\n", (unsigned long long)st.ino,
			    st.nlink, st.mode & 07777, mode_text(st.mode).c_str(), __kuid_val(st.uid), __kgid_val(st.gid));
		std::printf("Access: %s\nModify: %s\nChange: %s\n", time_text(st.atime).c_str(),
			    time_text(st.mtime).c_str(), time_text(st.ctime).c_str());
		std::fflush(stdout);
		return 0;
	});
}

int cmd_df(const command &c)
{
	// argv[0] is the command's own name, so begin() + 1 is valid even without operands.
	std::vector<std::string> dirs(c.argv.begin() + 1, c.argv.end());
	if (dirs.empty()) {
		std::stringstream ss(sim::vfs_mounts_text());
		for (std::string line; std::getline(ss, line);) {
			// The second word of a mount line is the directory. A blank line leaves dir empty,
			// which on_volume turns down.
			std::stringstream ls(line);
			std::string dev, dir;
			ls >> dev >> dir;
			if (on_volume(dir)) /* not the node trees */
				dirs.push_back(dir);
		}
	}
	std::printf("Filesystem     1K-blocks       Used  Available Use%% Mounted on\n");
	int rc = 0;
	for (auto &d : dirs) {
		struct kstatfs k;
		int err = sim::fs_statfs(d, &k);
		if (err) {
			rc = report("df", d, err);
			continue;
		}
		unsigned long long bs = (unsigned long long)k.f_bsize;
		// Sizes are counted in blocks of f_bsize and shown in KiB: 1000 blocks of 4096 bytes give
		// 4000. Used space is taken from f_bfree but available space from f_bavail, so the two
		// need not add up to the total.
		unsigned long long total = k.f_blocks * bs / 1024, avail = k.f_bavail * bs / 1024;
		unsigned long long used = (k.f_blocks - k.f_bfree) * bs / 1024;
		// Rounds up, so a nearly empty volume shows 1% rather than 0%: 1 KiB used of 1000 gives
		// (100 + 999) / 1000 = 1. A total of 0 is caught first to avoid dividing by it.
		unsigned pct = total ? (unsigned)((used * 100 + total - 1) / total) : 0;
		std::printf("%-14s %10llu %10llu %10llu %3u%% %s\n", "qfat", total, used, avail, pct, d.c_str());
	}
	std::fflush(stdout);
	return rc;
}

int cmd_sync(const command &c)
{
	std::vector<std::string> dirs(c.argv.begin() + 1, c.argv.end());
	if (dirs.empty()) {
		std::stringstream ss(sim::vfs_mounts_text());
		for (std::string line; std::getline(ss, line);) {
			std::stringstream ls(line);
			std::string dev, dir;
			ls >> dev >> dir;
			if (on_volume(dir)) /* not the node trees */
				dirs.push_back(dir);
		}
	}
	int rc = 0;
	// A volume that fails to sync is reported and the others are still synced.
	for (auto &d : dirs) {
		int err = sim::fs_sync(d);
		if (err)
			rc = report("sync", d, err);
	}
	return rc;
}

int cmd_truncate(const command &c)
{
	if (c.argv.size() != 4 || c.argv[1] != "-s") {
		std::fprintf(stderr, "usage: truncate -s SIZE FILE\n");
		return 1;
	}
	char *end = nullptr;
	// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "010" is 8. The whole
	// word must be a number, which rules out suffixes such as "4K".
	long long size = std::strtoll(c.argv[2].c_str(), &end, 0);
	if (end == c.argv[2].c_str() || *end || size < 0) {
		std::fprintf(stderr, "truncate: invalid size: %s\n", c.argv[2].c_str());
		return 1;
	}
	int err = sim::fs_truncate(c.argv[3], size);
	// A missing file is created and then given its size through the new descriptor. Other errors
	// are reported without creating anything.
	if (err == -ENOENT) {
		int fd = sim::fs_open(c.argv[3], O_WRONLY | O_CREAT, 0666);
		err = fd < 0 ? fd : sim::fs_ftruncate(fd, size);
		if (fd >= 0)
			sim::fs_close(fd);
	}
	return err ? report("truncate", c.argv[3], err) : 0;
}

// The last argument lists the option letters that check_options accepts before the handler runs,
// and a colon marks a letter that takes a value. A handler that learns a new option needs its
// letter added here too.
command_registration reg_mount("mount", cmd_mount,
				   "mount [-t TYPE [-o OPTIONS] host:IMAGE DIR]: mount a FAT/exFAT image (no words: list the mounts)", "t:o:");
command_registration reg_umount("umount", cmd_umount,
				   "umount DIR: unmount a volume", "");
command_registration reg_mkdir("mkdir", cmd_mkdir,
				   "mkdir [-p] DIR...: make directories on a volume", "p");
command_registration reg_rm("rm", cmd_rm,
				   "rm [-r] PATH...: remove files (and trees with -r) on a volume", "rf");
command_registration reg_rmdir("rmdir", cmd_rmdir,
				   "rmdir DIR...: remove empty directories", "");
command_registration reg_mv("mv", cmd_mv,
				   "mv FROM TO: rename or move on a volume", "");
command_registration reg_ln("ln", cmd_ln,
				   "ln [-s] TARGET LINK: hard or symbolic link", "s");
command_registration reg_cp("cp", cmd_cp,
				   "cp FROM TO: copy a file; either side may be host:PATH", "");
command_registration reg_stat("stat", cmd_stat,
				   "stat PATH...: size, mode, links and times of a file on a volume", "");
command_registration reg_df("df", cmd_df,
				   "df [DIR...]: space of mounted volumes", "");
command_registration reg_sync("sync", cmd_sync,
				   "sync [DIR...]: write mounted volumes back", "");
// The colon after s makes check_options skip the size word, so "-s -5" reaches cmd_truncate and is
// refused there as an invalid size.
command_registration reg_truncate("truncate", cmd_truncate,
				   "truncate -s SIZE FILE: set a file's size", "s:");

} // namespace

// Returns a negative errno for the caller to report. The heading is printed only once the listing
// has succeeded, so a directory that cannot be read leaves no output.
int list_path(const std::string &p, bool longfmt, bool heading)
{
	sim::file_stat st;
	int err = sim::fs_stat(p, &st);
	if (err)
		return err;
	if (!S_ISDIR(st.mode)) {
		if (longfmt)
			print_long(p, p, st);
		else
			std::printf("%s\n", p.c_str());
		return 0;
	}
	std::vector<sim::fs_dirent> ents;
	err = sim::fs_list(p, &ents);
	if (err)
		return err;
	if (heading)
		std::printf("%s:\n", p.c_str());
	for (auto &e : ents) {
		if (!longfmt) {
			std::printf("%s\n", e.name.c_str());
			continue;
		}
		sim::file_stat es;
		std::string full = join(p, e.name);
		// An entry that cannot be looked up, such as one removed since the listing, is left out
		// without failing the whole listing.
		if (sim::fs_stat(full, &es))
			continue;
		print_long(e.name, full, es);
	}
	return 0;
}

} // namespace q8shell
