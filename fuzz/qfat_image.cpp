/*
 * A FAT12, FAT16, FAT32 or exFAT volume with mutated metadata, mounted as
 * "qfat" and used like a card a user plugs in: every directory walked,
 * every file read, a few changes made, then unmounted. Each input is
 *   sel8 boot[4096] fat[4096] root[4096]   (cut to what is left)
 * sel picks one of four mkfs-made base images (made once at start); the
 * three regions overlay its boot area, the start of its FAT (exFAT: the
 * start of the cluster heap, where mkfs puts the bitmap and up-case table)
 * and its root directory. The image is restored before the next input.
 * Afterwards no buffer may be left held and no inode busy.
 */
#include <linux/fs.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <sim/vfs.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

constexpr size_t region = 4096;

struct base_image {
	const char *mkfs;
	std::vector<uint8_t> bytes;
	uint64_t at[3]; /* image offsets of the three regions */
};

base_image bases[] = {
	{ "truncate -s 1M %s && mkfs.fat -F 12 -s 1 %s", {}, {} },
	{ "truncate -s 4M %s && mkfs.fat -F 16 -s 1 %s", {}, {} },
	{ "truncate -s 2M %s && mkfs.fat -F 32 -s 1 %s", {}, {} },
	{ "truncate -s 2M %s && mkfs.exfat -c 512 -b 4K %s", {}, {} },
};

std::string g_image;

uint32_t le16(const std::vector<uint8_t> &b, size_t o)
{
	return b[o] | b[o + 1] << 8;
}

uint32_t le32(const std::vector<uint8_t> &b, size_t o)
{
	return le16(b, o) | le16(b, o + 2) << 16;
}

/* Region offsets from the pristine boot sector mkfs wrote. */
void find_regions(base_image *b)
{
	const std::vector<uint8_t> &s = b->bytes;
	b->at[0] = 0;
	if (!memcmp(&s[3], "EXFAT   ", 8)) {
		uint32_t shift = s[108], heap = le32(s, 88);
		b->at[1] = (uint64_t)heap << shift;
		b->at[2] = b->at[1] + ((uint64_t)(le32(s, 96) - 2) << (shift + s[109]));
		return;
	}
	uint32_t bps = le16(s, 11), rsvd = le16(s, 14), fats = s[16], fat16 = le16(s, 22);
	uint32_t fatsz = fat16 ? fat16 : le32(s, 36);
	b->at[1] = (uint64_t)rsvd * bps;
	b->at[2] = (uint64_t)(rsvd + fats * fatsz) * bps;
	if (!fat16) /* FAT32: the root cluster in the data area */
		b->at[2] += (uint64_t)(le32(s, 44) - 2) * s[13] * bps;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
	FILE *f = fopen(path.c_str(), "wb");
	FUZZ_CHECK(f);
	FUZZ_CHECK(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
	fclose(f);
}

long read_all(const std::string &path)
{
	int fd = sim::fs_open(path, O_RDONLY);
	if (fd < 0)
		return fd;
	static char buf[16384];
	long total = 0, n;
	while (total < (1 << 16) && (n = sim::fs_read(fd, buf, sizeof(buf))) > 0)
		total += n;
	sim::fs_close(fd);
	return total;
}

/* Walks a directory; bounded in depth and in entries over the whole walk,
 * whatever the image says. */
void walk(const std::string &dir, int depth, std::vector<std::string> *files, std::vector<std::string> *dirs)
{
	std::vector<sim::fs_dirent> ents;
	if (depth > 4 || sim::fs_list(dir, &ents) < 0)
		return;
	for (const sim::fs_dirent &e : ents) {
		if (e.name == "." || e.name == "..")
			continue;
		if (files->size() + dirs->size() >= 256)
			return;
		std::string p = dir + "/" + e.name;
		sim::file_stat st;
		if (sim::fs_stat(p, &st) < 0)
			continue;
		if (S_ISDIR(st.mode)) {
			dirs->push_back(p);
			walk(p, depth + 1, files, dirs);
		} else {
			files->push_back(p);
			read_all(p);
		}
	}
}

void changes(const std::vector<std::string> &files, const std::vector<std::string> &dirs)
{
	static const char text[] = "written by the fuzzer";
	std::string data(5000, 'w');
	int fd = sim::fs_open("/f/NEW.TXT", O_CREAT | O_WRONLY);
	if (fd >= 0) {
		sim::fs_write(fd, data.data(), data.size());
		sim::fs_fsync(fd);
		sim::fs_close(fd);
	}
	sim::fs_mkdir("/f/NEWDIR");
	fd = sim::fs_open("/f/NEWDIR/in.txt", O_CREAT | O_WRONLY);
	if (fd >= 0) {
		sim::fs_write(fd, text, sizeof(text));
		sim::fs_close(fd);
	}
	if (!files.empty()) {
		fd = sim::fs_open(files[0], O_WRONLY | O_APPEND);
		if (fd >= 0) {
			sim::fs_write(fd, text, sizeof(text));
			sim::fs_close(fd);
		}
		sim::fs_truncate(files[0], 100);
		sim::fs_rename(files[0], "/f/RENAMED.BIN");
	}
	if (files.size() > 1)
		sim::fs_unlink(files[1]);
	if (!dirs.empty()) {
		sim::fs_rename("/f/NEW.TXT", dirs[0] + "/moved.txt");
		sim::fs_rmdir(dirs.back());
	}
	sim::fs_unlink("/f/NEWDIR/in.txt");
	sim::fs_rmdir("/f/NEWDIR");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	char dir[] = "/tmp/qfat_fuzz_XXXXXX";
	FUZZ_CHECK(mkdtemp(dir));
	g_image = std::string(dir) + "/vol.img";
	static std::string g_dir = dir;
	atexit([] {
		if (system(("rm -rf " + g_dir).c_str()))
			fprintf(stderr, "fuzz: could not remove %s\n", g_dir.c_str());
	});
	for (base_image &b : bases) {
		char cmd[512];
		snprintf(cmd, sizeof(cmd), b.mkfs, g_image.c_str(), g_image.c_str());
		std::string quiet = std::string("rm -f ") + g_image + " && " + cmd + " >/dev/null 2>&1";
		FUZZ_CHECK(system(quiet.c_str()) == 0);
		FILE *f = fopen(g_image.c_str(), "rb");
		FUZZ_CHECK(f);
		fseek(f, 0, SEEK_END);
		b.bytes.resize((size_t)ftell(f));
		fseek(f, 0, SEEK_SET);
		FUZZ_CHECK(fread(b.bytes.data(), 1, b.bytes.size(), f) == b.bytes.size());
		fclose(f);
		find_regions(&b);
		for (uint64_t at : b.at)
			FUZZ_CHECK(at + region <= b.bytes.size());
	}
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 512ULL << 20;
	FUZZ_CHECK(sim::boot(cfg) == 0);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size)
		return 0;
	const base_image &b = bases[data[0] % 4];
	std::vector<uint8_t> img = b.bytes;
	data++, size--;
	for (int r = 0; r < 3 && size; r++) {
		size_t n = size < region ? size : region;
		memcpy(&img[b.at[r]], data, n);
		data += n, size -= n;
	}
	write_file(g_image, img);

	sim::log_clear();
	if (sim::vfs_mount_image("qfat", g_image, "/f", 0, "") == 0) {
		std::vector<std::string> files, dirs;
		walk("/f", 0, &files, &dirs);
		changes(files, dirs);
		sim::fs_sync("/f");
		FUZZ_CHECK(sim::vfs_umount_image("/f") == 0);
	}
	std::string log = sim::dmesg_text();
	FUZZ_CHECK(log.find("still held") == std::string::npos);
	FUZZ_CHECK(log.find("Busy inodes") == std::string::npos);
	return 0;
}
