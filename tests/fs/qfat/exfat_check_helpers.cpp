#include <gtest/gtest.h>

#include "exfat_check.h"

#include <cstdio>
#include <functional>
#include <map>

#include "fs/qfat/nls.h"
#include "fs/qfat/upcase.h"
#include "qfat_test_util.h"

namespace qfat_test {

namespace {

uint16_t le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint64_t le64(const uint8_t *p)
{
	return (uint64_t)le32(p) | ((uint64_t)le32(p + 4) << 32);
}

struct checker {
	std::string img;
	std::string problems;
	uint32_t sect_shift = 0, clu_shift = 0, clusters = 0, root = 0;
	uint64_t fat_off = 0, heap_off = 0;
	std::vector<uint32_t> fat;
	std::vector<int> owner; /* per cluster index: 0 free, else how often used */
	u16 **upcase = nullptr;
	std::vector<uint8_t> bitmap;
	int bitmaps_seen = 0;

	void bad(const std::string &s) { problems += s + "\n"; }
	uint64_t cbytes() const { return 1ULL << (sect_shift + clu_shift); }
	uint64_t clu_off(uint32_t c) const { return (heap_off << sect_shift) + (uint64_t)(c - 2) * cbytes(); }
	bool valid(uint32_t c) const { return c >= 2 && c < clusters + 2; }

	/* The clusters of a chain, marking each used; empty on a broken chain. */
	std::vector<uint32_t> chain(uint32_t first, uint64_t n, bool contiguous, const std::string &what)
	{
		std::vector<uint32_t> out;
		if (!n)
			return out;
		uint32_t c = first;
		for (uint64_t i = 0; i < n; i++) {
			if (!valid(c)) {
				bad(what + ": cluster " + std::to_string(c) + " outside the heap");
				return {};
			}
			out.push_back(c);
			if (++owner[c - 2] > 1)
				bad(what + ": cluster " + std::to_string(c) + " used twice");
			if (i + 1 == n)
				break;
			c = contiguous ? c + 1 : fat[c];
		}
		if (!contiguous && fat[out.back()] < 0xFFFFFFF8U)
			bad(what + ": FAT chain goes on past its size");
		return out;
	}

	std::vector<uint8_t> read_chain(const std::vector<uint32_t> &cl, uint64_t len)
	{
		std::vector<uint8_t> d;
		for (uint32_t c : cl) {
			auto part = read_bytes(img, clu_off(c), cbytes());
			d.insert(d.end(), part.begin(), part.end());
		}
		d.resize(std::min<uint64_t>(d.size(), len));
		return d;
	}

	void walk_dir(const std::vector<uint8_t> &d, const std::string &path, bool is_root)
	{
		for (size_t off = 0; off + 32 <= d.size(); off += 32) {
			const uint8_t *e = &d[off];
			uint8_t t = e[0];
			if (t == 0)
				return;
			if (!(t & 0x80))
				continue;
			if (is_root && t == 0x81) {
				uint32_t c = le32(e + 20);
				uint64_t len = le64(e + 24);
				auto cl = chain(c, (len + cbytes() - 1) / cbytes(), false, "bitmap");
				if (!(e[1] & 1)) {
					bitmap = read_chain(cl, len);
					bitmaps_seen++;
				}
				continue;
			}
			if (is_root && t == 0x82) {
				uint64_t len = le64(e + 24);
				chain(le32(e + 20), (len + cbytes() - 1) / cbytes(), false, "upcase");
				continue;
			}
			if (t != 0x85)
				continue;
			unsigned n = e[1];
			if (off + 32 * (n + 1) > d.size()) {
				bad(path + ": entry set crosses the end of the directory");
				return;
			}
			const uint8_t *s = e + 32;
			if (s[0] != 0xC0) {
				bad(path + ": file entry without a stream entry");
				continue;
			}
			/* checksum */
			u16 sum = calc_chksum_2byte((void *)e, 32, 0, CS_DIR_ENTRY);
			for (unsigned i = 1; i <= n; i++)
				sum = calc_chksum_2byte((void *)(e + 32 * i), 32, sum, CS_DEFAULT);
			/* name */
			unsigned name_len = s[3];
			std::vector<u16> name;
			for (unsigned i = 2; i <= n && name.size() < name_len; i++) {
				const uint8_t *ne = e + 32 * i;
				if (ne[0] != 0xC1)
					break;
				for (unsigned j = 0; j < 15 && name.size() < name_len; j++)
					name.push_back(le16(ne + 2 + 2 * j));
			}
			std::string nm;
			for (u16 u : name)
				nm += u < 0x80 ? (char)u : '?';
			std::string p = path + "/" + nm;
			if (sum != le16(e + 2))
				bad(p + ": set checksum " + std::to_string(le16(e + 2)) + " != " + std::to_string(sum));
			if (name.size() != name_len)
				bad(p + ": name shorter than its length");
			u16 hash = 0;
			for (u16 u : name) {
				u16 c = upcase_unit(upcase, u);
				uint8_t b[2] = { (uint8_t)c, (uint8_t)(c >> 8) };
				hash = calc_chksum_2byte(b, 2, hash, CS_DEFAULT);
			}
			if (hash != le16(s + 4))
				bad(p + ": name hash is not over the up-cased name");
			bool dir = le16(e + 4) & 0x10;
			bool contiguous = s[1] & 0x02;
			uint64_t valid = le64(s + 8), len = le64(s + 24);
			uint32_t first = le32(s + 20);
			if (valid > len)
				bad(p + ": ValidDataLength above DataLength");
			if (dir && valid != len)
				bad(p + ": directory with ValidDataLength != DataLength");
			if (!len) {
				off += 32 * n;
				continue;
			}
			auto cl = chain(first, (len + cbytes() - 1) / cbytes(), contiguous, p);
			if (dir && !cl.empty())
				walk_dir(read_chain(cl, len), p, false);
			off += 32 * n;
		}
	}

	void run()
	{
		auto bs = read_bytes(img, 0, 512);
		if (bs.size() < 512) {
			bad("no boot sector");
			return;
		}
		sect_shift = bs[108];
		clu_shift = bs[109];
		fat_off = le32(&bs[80]);
		heap_off = le32(&bs[88]);
		clusters = le32(&bs[92]);
		root = le32(&bs[96]);
		if (le16(&bs[106]) & 0x0002)
			bad("volume-dirty flag set");
		auto f = read_bytes(img, fat_off << sect_shift, (size_t)(clusters + 2) * 4);
		fat.resize(clusters + 2);
		for (uint32_t i = 0; i < clusters + 2; i++)
			fat[i] = le32(&f[4 * i]);
		owner.assign(clusters, 0);
		upcase_load_default(&upcase);

		/* The root directory follows the FAT. */
		std::vector<uint32_t> rc;
		for (uint32_t c = root; valid(c) && rc.size() <= clusters; c = fat[c]) {
			rc.push_back(c);
			if (++owner[c - 2] > 1)
				bad("root: cluster used twice");
		}
		walk_dir(read_chain(rc, rc.size() * cbytes()), "", true);
		if (bitmaps_seen != 1)
			bad("allocation bitmaps found: " + std::to_string(bitmaps_seen));
		for (uint32_t i = 0; i < clusters && bitmaps_seen == 1; i++) {
			bool bit = i / 8 < bitmap.size() && (bitmap[i / 8] >> (i % 8) & 1);
			if (bit && !owner[i])
				bad("leaked cluster " + std::to_string(i + 2) + " (bit set, no owner)");
			if (!bit && owner[i])
				bad("cluster " + std::to_string(i + 2) + " in use with a clear bit");
		}
		upcase_table_free(upcase);
	}
};

} // namespace

std::string exfat_check(const std::string &image)
{
	checker c;
	c.img = image;
	c.run();
	return c.problems;
}

std::string exfat_fsck_and_check(const std::string &image)
{
	std::string out;
	if (run("fsck.exfat -n " + sh_quote(image), &out) != 0)
		return "fsck.exfat: " + out;
	return exfat_check(image);
}

} // namespace qfat_test
