/*
 * Runs outside FAT tools through the shell and reads or writes raw image bytes, so tests can build
 * volumes and check them independently of the driver. Commands go through run(), with paths passed
 * through sh_quote(), and fsck_fat_geometry() picks its numbers out of the printed text.
 * mtools_drive() changes the environment of the whole process, which commands started later
 * inherit.
 */
#include "qfat_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace qfat_test {

tmpdir::tmpdir()
{
	char tmpl[] = "/tmp/qfat-test-XXXXXX";
	const char *p = mkdtemp(tmpl);
	// mkdtemp() fills in the local template and returns a pointer to it, so the path must be
	// copied before the constructor ends.
	if (!p)
		abort();
	path_ = p;
}

tmpdir::~tmpdir()
{
	run("rm -rf " + sh_quote(path_));
}

std::string sh_quote(const std::string &s)
{
	std::string r = "'";
	for (char c : s) {
		// Nothing can be escaped inside single quotes, so a quote closes the string, adds an
		// escaped quote and opens it again: a'b becomes 'a'\''b'.
		if (c == '\'')
			r += "'\\''";
		else
			r += c;
	}
	return r + "'";
}

int run(const std::string &cmd, std::string *out)
{
	// The subshell makes the redirection cover a whole list such as "a && b", not just its last
	// command.
	std::string full = "( " + cmd + " ) 2>&1";
	FILE *f = popen(full.c_str(), "r");
	if (!f)
		return -1;
	char buf[4096];
	size_t n;
	std::string s;
	// Draining the pipe before pclose() keeps a command with much output from blocking on a full
	// pipe.
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		s.append(buf, n);
	int st = pclose(f);
	if (out)
		*out = s;
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<uint8_t> read_bytes(const std::string &path, uint64_t off, size_t len)
{
	std::ifstream f(path, std::ios::binary);
	std::vector<uint8_t> v(len);
	f.seekg((std::streamoff)off);
	f.read((char *)v.data(), (std::streamsize)len);
	// A read that runs past the end of the file gives a shorter vector, and a file that cannot be
	// opened an empty one.
	v.resize((size_t)f.gcount());
	return v;
}

void write_bytes(const std::string &path, uint64_t off, const std::vector<uint8_t> &data)
{
	// Opening for both input and output neither creates nor truncates the file, so bytes outside
	// the range are kept.
	std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
	f.seekp((std::streamoff)off);
	f.write((const char *)data.data(), (std::streamsize)data.size());
}

void make_fat_image(const std::string &path, int fat_bits, uint64_t kib, const std::string &opts)
{
	std::string out;
	std::string cmd = "mkfs.fat -C -F " + std::to_string(fat_bits) + " " + opts + " " + sh_quote(path) + " " +
			  std::to_string(kib);
	ASSERT_EQ(run(cmd, &out), 0) << cmd << "\n" << out;
}

void mtools_drive(const tmpdir &dir, const std::string &image, int codepage)
{
	std::string rc = dir.file("mtoolsrc");
	std::ofstream f(rc);
	f << "drive x: file=\"" << image << "\"\n";
	f << "MTOOLS_SKIP_CHECK=1\n";
	f << "DEFAULT_CODEPAGE=" << codepage << "\n";
	f.close();
	setenv("MTOOLSRC", rc.c_str(), 1);
	/* Host names are UTF-8 whatever the environment says. */
	setenv("LC_ALL", "C.UTF-8", 1);
}

/* The number in out that follows the first occurrence of before (skipping
 * non-digits), or just precedes after when before is empty. */
static uint64_t number_near(const std::string &out, const std::string &before, const std::string &after)
{
	size_t p;
	if (!before.empty()) {
		p = out.find(before);
		if (p == std::string::npos)
			return 0;
		p += before.size();
		while (p < out.size() && !isdigit((unsigned char)out[p]))
			p++;
		return strtoull(out.c_str() + p, nullptr, 10);
	}
	// Steps back over blanks and then over digits: with after "FATs, ", the text "2 FATs, " gives
	// 2.
	p = out.find(after);
	if (p == std::string::npos)
		return 0;
	while (p > 0 && out[p - 1] == ' ')
		p--;
	size_t e = p;
	while (p > 0 && isdigit((unsigned char)out[p - 1]))
		p--;
	return strtoull(out.substr(p, e - p).c_str(), nullptr, 10);
}

fsck_geometry fsck_fat_geometry(const std::string &image)
{
	std::string out;
	fsck_geometry g;
	run("fsck.fat -n -v " + sh_quote(image), &out);
	// Cuts the output at a key first, because "(sector" can follow several headings. A missing key
	// gives an empty string and so the number 0.
	auto from = [&](const char *key) {
		size_t p = out.find(key);
		return p == std::string::npos ? std::string() : out.substr(p);
	};
	g.sector_size = number_near(out, "", "bytes per logical sector");
	g.fat_start = number_near(from("First FAT"), "(sector", "");
	g.num_fats = number_near(out, "", "FATs, ");
	g.fat_bits = number_near(out, "FATs,", "");
	g.fat_sectors = number_near(from("bytes per FAT"), "(=", "");
	g.root_start = number_near(from("Root directory starts"), "(sector", "");
	g.data_start = number_near(from("Data area starts"), "(sector", "");
	g.data_clusters = number_near(out, "", "data clusters");
	g.total_sectors = number_near(out, "", "sectors total");
	return g;
}

} // namespace qfat_test
