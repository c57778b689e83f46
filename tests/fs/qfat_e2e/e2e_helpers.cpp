/*
 * Runs host shell commands to build and check disk images, and drives the simulated phone's file
 * calls to use those images. Images live in one scratch directory per process, and helpers that
 * launch tools go through run(), where an exit status of 0 means success. Trees are sorted maps of
 * path to content, written and read on either side in the same form so that they can be compared.
 * The raw-image helpers start from read_layout(), whose offsets root_entry() and patch() callers
 * use to find and change bytes on disk. Booting must come before the probe in unusable_reason(),
 * which needs the simulated kernel.
 */
#include <gtest/gtest.h>
#include "e2e.h"

#include "fs/qfat/exfat_check.h"

#include <linux/fs.h>
#include <sim/boot.h>
#include <sim/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qfat_e2e {

// Standard error is folded into the captured text. The result is -1 when the shell can't be
// started or is ended by a signal, so a test for nonzero catches those cases too.
int run(const std::string &cmd, std::string *out)
{
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	if (!p)
		return -1;
	std::string text;
	char buf[4096];
	size_t n;
	// Read to end of file before pclose(), because a command with much output would otherwise
	// block on a full pipe or be cut short.
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		text.append(buf, n);
	int st = pclose(p);
	if (out)
		*out = text;
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* The process's scratch directory, removed with its images at exit (each
 * test runs in a process of its own; images of 64 MiB would pile up). */
struct scratch_dir {
	std::string path;
	~scratch_dir()
	{
		// The path stays empty when mkdtemp() failed; the length test keeps rm -rf from running on
		// it.
		if (path.size() > 5)
			run("rm -rf " + path);
	}
};

std::string scratch(const std::string &name)
{
	// Created on first use and destroyed at normal process exit, so all calls in a process share
	// one directory. The same name gives the same path again.
	static scratch_dir dir;
	if (dir.path.empty()) {
		char tmpl[] = "/tmp/qfat_e2e_XXXXXX";
		dir.path = mkdtemp(tmpl) ? tmpl : "";
	}
	return (dir.path.empty() ? std::string("/tmp") : dir.path) + "/" + name;
}

bool make_image(const std::string &path, int fat_bits, unsigned sector_size, unsigned size_mb, unsigned spc)
{
	// Truncating an existing file to its own size would keep its old contents; a new one reads as
	// zeroes wherever mkfs doesn't write.
	unlink(path.c_str());
	std::string cmd = "truncate -s " + std::to_string(size_mb) + "M " + path + " && mkfs.fat -F " +
			  std::to_string(fat_bits) + " -S " + std::to_string(sector_size) +
			  (spc ? " -s " + std::to_string(spc) : std::string()) + " " + path;
	return run(cmd) == 0;
}

bool make_exfat_image(const std::string &path, unsigned size_mb, const std::string &cluster)
{
	unlink(path.c_str());
	return run("truncate -s " + std::to_string(size_mb) + "M " + path + " && mkfs.exfat -c " + cluster + " " +
		   path) == 0;
}

std::string judge_exfat(const std::string &image)
{
	return qfat_test::exfat_fsck_and_check(image);
}

std::string check_exfat(const std::string &image)
{
	return qfat_test::exfat_check(image);
}

int mount(const std::string &image, const std::string &dir, const std::string &options)
{
	return sim::vfs_mount_image("qfat", image, dir, 0, options);
}

int umount(const std::string &dir)
{
	return sim::vfs_umount_image(dir);
}

void boot_phone()
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
}

std::string missing_host_tool()
{
	for (const char *t : { "mkfs.fat", "fsck.fat", "mkfs.exfat", "fsck.exfat", "mcopy" })
		if (run(std::string("command -v ") + t + " >/dev/null") != 0)
			return t;
	return "";
}

std::string unusable_reason()
{
	if (!get_fs_type("qfat"))
		return "the qfat file-system type is not registered in this build";
	std::string img = scratch("probe.img");
	if (!make_image(img, 16, 512, 16, 1))
		return "mkfs.fat failed";
	int err = mount(img, "/probe", "");
	if (err)
		return "a fresh FAT16 image does not mount: " + std::to_string(err);
	std::string why;
	int fd = sim::fs_open("/probe/p", O_RDWR | O_CREAT, 0644);
	char c = 'x';
	// The write has to succeed before the read is tried, and either one moving anything but 1 byte
	// counts as failure.
	if (fd < 0)
		why = "create fails: " + std::to_string(fd);
	else if (sim::fs_pwrite(fd, &c, 1, 0) != 1 || sim::fs_pread(fd, &c, 1, 0) != 1)
		why = "qfat file I/O (the page-cache layer) is not built in";
	if (fd >= 0)
		sim::fs_close(fd);
	umount("/probe");
	unlink(img.c_str());
	return why;
}

tree sample_tree(unsigned seed)
{
	std::mt19937 rng(seed);
	tree t;
	const char *dirs[] = {"docs/", "docs/old/", "Media/", "Media/2024 Trip/", "empty/"};
	for (auto d : dirs)
		t[d] = "";
	const char *names[] = {"README.TXT", "docs/notes.txt", "docs/old/a.bin", "Media/photo one.jpg",
			       "Media/2024 Trip/Long File Name With Spaces.dat", "Media/x", "big.bin",
			       "docs/Mixed Case Name.Txt", "zero.len"};
	for (auto n : names) {
		// The two fixed sizes draw no length from rng, so reordering or renaming entries changes
		// the contents of those that follow for the same seed.
		size_t len = std::string(n) == "zero.len" ? 0 : std::string(n) == "big.bin" ? 300000 : rng() % 9000;
		std::string s(len, 0);
		for (auto &ch : s)
			ch = (char)(rng() & 0xff);
		t[n] = s;
	}
	return t;
}

// Only keys ending in '/' create directories. A file whose directory has no such key needs that
// directory to exist already.
bool write_host_tree(const std::string &dir, const tree &t)
{
	for (auto &[p, data] : t) {
		std::string full = dir + "/" + p;
		if (p.back() == '/') {
			if (run("mkdir -p '" + full + "'"))
				return false;
			continue;
		}
		std::ofstream out(full, std::ios::binary);
		out << data;
		if (!out)
			return false;
	}
	return true;
}

int read_phone_tree_at(const std::string &root, const std::string &rel, tree *out, int depth)
{
	std::vector<sim::fs_dirent> ents;
	int err = sim::fs_list(root + (rel.empty() ? "" : "/" + rel), &ents);
	if (err)
		return err;
	// Bounds the recursion, so a corrupt directory that contains itself ends in an error.
	if (depth > 16)
		return -ELOOP;
	for (auto &e : ents) {
		std::string r = rel.empty() ? e.name : rel + "/" + e.name;
		sim::file_stat st;
		err = sim::fs_stat(root + "/" + r, &st);
		if (err)
			return err;
		if (S_ISDIR(st.mode)) {
			(*out)[r + "/"] = "";
			err = read_phone_tree_at(root, r, out, depth + 1);
			if (err)
				return err;
			continue;
		}
		int fd = sim::fs_open(root + "/" + r, O_RDONLY);
		if (fd < 0)
			return fd;
		std::string data;
		std::vector<char> buf(65536);
		long n;
		while ((n = sim::fs_read(fd, buf.data(), buf.size())) > 0)
			data.append(buf.data(), (size_t)n);
		sim::fs_close(fd);
		if (n < 0)
			return (int)n;
		(*out)[r] = data;
	}
	return 0;
}

int read_phone_tree(const std::string &dir, tree *out)
{
	return read_phone_tree_at(dir, "", out, 0);
}

// Map order puts "docs/" before "docs/old/" and "docs/notes.txt", so a parent is made before its
// contents. An existing directory is an error here, unlike on the host side.
int write_phone_tree(const std::string &dir, const tree &t)
{
	for (auto &[p, data] : t) {
		std::string full = dir + "/" + p;
		if (p.back() == '/') {
			int err = sim::fs_mkdir(full.substr(0, full.size() - 1), 0755);
			if (err)
				return err;
			continue;
		}
		int fd = sim::fs_open(full, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0)
			return fd;
		long n = data.empty() ? 0 : sim::fs_write(fd, data.data(), data.size());
		int err = sim::fs_close(fd);
		// A short write becomes -EIO, and a write error takes precedence over one from close.
		if (n != (long)data.size())
			return n < 0 ? (int)n : -EIO;
		if (err)
			return err;
	}
	return 0;
}

std::string read_host(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

std::string numbered(const char *prefix, int n, const char *suffix)
{
	char buf[256];
	snprintf(buf, sizeof(buf), "%s%d%s", prefix, n, suffix);
	return buf;
}

bool read_layout(const std::string &image, layout *l)
{
	std::string b = read_host(image).substr(0, 512);
	if (b.size() < 512)
		return false;
	// Fields are little-endian: bytes 00 02 give 512. The casts stop bytes of 0x80 and above from
	// sign-extending.
	auto u16 = [&](int o) { return (unsigned)(uint8_t)b[o] | (unsigned)(uint8_t)b[o + 1] << 8; };
	auto u32 = [&](int o) { return u16(o) | (uint32_t)u16(o + 2) << 16; };
	l->bytes_per_sector = u16(11);
	l->sectors_per_cluster = (uint8_t)b[13];
	l->reserved = u16(14);
	l->fats = (uint8_t)b[16];
	l->root_entries = u16(17);
	// A zero 16-bit count means the value is in the 32-bit field instead.
	l->total_sectors = u16(19) ? u16(19) : u32(32);
	l->fat_sectors = u16(22) ? u16(22) : u32(36);
	// The root directory is rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors
	// of 512 bytes.
	uint64_t data_sectors = l->total_sectors - l->reserved - l->fats * l->fat_sectors -
				((uint64_t)l->root_entries * 32 + l->bytes_per_sector - 1) / l->bytes_per_sector;
	uint64_t clusters = data_sectors / l->sectors_per_cluster;
	// The cluster count alone decides the FAT width. A 16 MiB volume with 512-byte clusters has
	// fewer than 32768, hence 16.
	l->bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
	return true;
}

bool patch(const std::string &image, uint64_t off, const std::vector<uint8_t> &bytes)
{
	FILE *f = fopen(image.c_str(), "r+b");
	if (!f)
		return false;
	bool ok = fseek(f, (long)off, SEEK_SET) == 0 && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	fclose(f);
	return ok;
}

// Compares the raw, space-padded name, as in "LOOP    BIN". Returns -1 if nothing matches, as on
// FAT32, where root_entries is 0.
int64_t root_entry(const std::string &image, const layout &l, const std::string &name11)
{
	std::string img = read_host(image);
	for (unsigned i = 0; i < l.root_entries; i++) {
		uint64_t o = l.root_off() + i * 32ull;
		if (o + 32 > img.size())
			break;
		if (img.compare(o, 11, name11) == 0)
			return (int64_t)o;
	}
	return -1;
}

} // namespace qfat_e2e
