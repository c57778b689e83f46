/* Shared helpers of the qfat tests: temp dirs, outside tools, image bytes. */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qfat_test {

/* A temporary directory removed with its contents at scope end. */
class tmpdir {
public:
	tmpdir();
	~tmpdir();
	tmpdir(const tmpdir &) = delete;
	tmpdir &operator=(const tmpdir &) = delete;
	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

/* Runs a shell command; returns its exit status, output (stdout+stderr) in *out. */
int run(const std::string &cmd, std::string *out = nullptr);
/* Quotes a string for the shell. */
std::string sh_quote(const std::string &s);

std::vector<uint8_t> read_bytes(const std::string &path, uint64_t off, size_t len);
void write_bytes(const std::string &path, uint64_t off, const std::vector<uint8_t> &data);

/* Makes a FAT image with mkfs.fat; size in KiB; extra options appended. */
void make_fat_image(const std::string &path, int fat_bits, uint64_t kib, const std::string &opts = "");
/* Writes an mtools configuration for image path as drive x: and points
 * MTOOLSRC at it; codepage chooses the short-name code page. */
void mtools_drive(const tmpdir &dir, const std::string &image, int codepage = 437);

/* Geometry as fsck.fat -v reports it. */
struct fsck_geometry {
	uint64_t sector_size = 0;
	uint64_t fat_start = 0;   /* sector */
	uint64_t num_fats = 0;
	uint64_t fat_bits = 0;
	uint64_t fat_sectors = 0;
	uint64_t root_start = 0;  /* sector, FAT12/16 */
	uint64_t data_start = 0;  /* sector */
	uint64_t data_clusters = 0;
	uint64_t total_sectors = 0;
};
fsck_geometry fsck_fat_geometry(const std::string &image);

} // namespace qfat_test
