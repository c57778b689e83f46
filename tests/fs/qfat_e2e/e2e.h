/* End-to-end checks of qfat volumes through the phone's VFS call layer,
 * against images made and judged by the host's FAT tools. */
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qfat_e2e {

/* Runs a shell command; its exit status, and its output in *out. */
int run(const std::string &cmd, std::string *out = nullptr);
/* A fresh image path under the test's scratch directory. */
std::string scratch(const std::string &name);
/* mkfs.fat -F bits -S sector_size on a sparse image of size_mb MiB. */
bool make_image(const std::string &path, int fat_bits, unsigned sector_size, unsigned size_mb, unsigned spc = 0);
/* mkfs.exfat -c cluster (e.g. "4K") on a sparse image of size_mb MiB. */
bool make_exfat_image(const std::string &path, unsigned size_mb, const std::string &cluster = "4K");
/* fsck.exfat -n and our own exFAT checker on an image: "" when both are
 * content, else what they found. */
std::string judge_exfat(const std::string &image);
/* Our own exFAT checker alone (problems one per line, "" when sound). */
std::string check_exfat(const std::string &image);
/* The volume mounted at dir for the running test, or an error. */
int mount(const std::string &image, const std::string &dir, const std::string &options = "");
int umount(const std::string &dir);
/* The host tool these tests need that is not installed, or "". */
std::string missing_host_tool();
/* Why a fresh volume does not work on this build (the file system type is
 * missing, a fresh image does not mount, a 1-byte write fails), or "". */
std::string unusable_reason();

/* A freshly booted phone without modules with a working qfat: skips only
 * where a host tool is missing; a qfat that does not work fails the test,
 * since that is the regression these tests exist to catch. */
template <typename Base = ::testing::Test>
class phone_fixture : public Base {
protected:
	void SetUp() override;
};
void boot_phone();

template <typename Base>
void phone_fixture<Base>::SetUp()
{
	boot_phone();
	if (::testing::Test::HasFatalFailure())
		return;
	std::string tool = missing_host_tool();
	if (!tool.empty())
		GTEST_SKIP() << tool << " is not installed";
	std::string why = unusable_reason();
	if (!why.empty())
		FAIL() << why;
}

/* A deterministic tree: relative path -> content ("" path ends in '/': a directory). */
using tree = std::map<std::string, std::string>;
tree sample_tree(unsigned seed);
/* Writes a tree to a host directory. */
bool write_host_tree(const std::string &dir, const tree &t);
/* Reads a phone directory recursively (contents of regular files). */
int read_phone_tree(const std::string &dir, tree *out);
/* Writes a tree into a phone directory. */
int write_phone_tree(const std::string &dir, const tree &t);

std::string read_host(const std::string &path);
/* prefix, number and suffix as one name (formatted, which also keeps
 * GCC 12's -Wrestrict false positive on literal + string away). */
std::string numbered(const char *prefix, int n, const char *suffix);

/* Byte offsets of a FAT volume's parts, from its boot sector. */
struct layout {
	unsigned bytes_per_sector, sectors_per_cluster, reserved, fats, root_entries;
	uint64_t fat_sectors, total_sectors;
	int bits;
	uint64_t fat_off() const { return (uint64_t)reserved * bytes_per_sector; }
	uint64_t root_off() const { return fat_off() + fats * fat_sectors * bytes_per_sector; }
	uint64_t data_off() const { return root_off() + (uint64_t)root_entries * 32; }
	uint64_t cluster_off(uint32_t c) const
	{
		return data_off() + (uint64_t)(c - 2) * sectors_per_cluster * bytes_per_sector;
	}
};
bool read_layout(const std::string &image, layout *l);
/* Patches bytes of an image file. */
bool patch(const std::string &image, uint64_t off, const std::vector<uint8_t> &bytes);
/* Offset of the 32-byte root entry whose 8.3 name is name11 (FAT12/16). */
int64_t root_entry(const std::string &image, const layout &l, const std::string &name11);

} // namespace qfat_e2e
