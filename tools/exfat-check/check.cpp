/*
 * Checks an exFAT image's structures against one another and gathers the findings as lines of
 * text. The boot sector comes first, since later steps index and size by its geometry and the FAT
 * loaded with it; a failure that leaves these unusable ends the run. Next the root's chain is
 * read, then its bitmap and up-case table, then the directory tree. Chains followed on the way
 * count their clusters in one shared owner array, which the last step compares with the bitmap, so
 * that comparison has to wait for the whole walk.
 */
#include "check.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace exfat_check {

namespace {

constexpr uint64_t max_dir_bytes = 256ULL << 20;  /* the format's largest directory */
constexpr unsigned max_depth = 256;
constexpr uint64_t max_upcase_bytes = 2 * 65536;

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

/* The 16-bit rotate-and-add sum of entry sets and name hashes. */
uint16_t sum16(uint16_t sum, const uint8_t *p, size_t n, bool skip_set_checksum)
{
	for (size_t i = 0; i < n; i++) {
		if (skip_set_checksum && (i == 2 || i == 3))
			continue;
		// Rotates right by one, then adds: a sum of 1 and a byte of 0x85 give 0x8000 + 0 + 0x85 =
		// 0x8085.
		sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + p[i]);
	}
	return sum;
}

uint32_t sum32(const std::vector<uint8_t> &d)
{
	uint32_t sum = 0;
	for (uint8_t b : d)
		sum = ((sum & 1) ? 0x80000000U : 0) + (sum >> 1) + b;
	return sum;
}

struct checker {
	FILE *f = nullptr;
	uint64_t img_size = 0;
	std::string problems;
	uint32_t sect_shift = 0, clu_shift = 0, clusters = 0, root = 0;
	uint64_t heap_off = 0;
	// Indexed by the cluster number itself, so it has clusters + 2 entries; owner and the bitmap
	// start at cluster 2 and are indexed by the number minus 2.
	std::vector<uint32_t> fat;
	std::vector<uint32_t> owner;  /* per cluster index: how often it is used */
	std::vector<uint16_t> upcase; /* 65536 units once the volume's table is read */
	std::vector<uint8_t> bitmap;
	int bitmaps_seen = 0;

	void bad(const std::string &s) { problems += s + "\n"; }
	uint64_t cbytes() const { return 1ULL << (sect_shift + clu_shift); }
	// Cluster numbers start at 2: with 512-byte sectors, 4096-byte clusters and a heap at sector
	// 4096, cluster 5 is at 2097152 + 3 * 4096 = 2109440.
	uint64_t clu_off(uint32_t c) const { return (heap_off << sect_shift) + (uint64_t)(c - 2) * cbytes(); }
	bool valid(uint32_t c) const { return c >= 2 && (uint64_t)c < (uint64_t)clusters + 2; }

	bool read_at(uint64_t off, void *buf, size_t len)
	{
		// Compares by subtraction, since off + len could wrap around.
		if (off > img_size || len > img_size - off)
			return false;
		if (fseeko(f, (off_t)off, SEEK_SET))
			return false;
		return fread(buf, 1, len, f) == len;
	}

	/* The clusters of a chain of n, marking each used; empty on a broken chain. */
	std::vector<uint32_t> chain(uint32_t first, uint64_t n, bool contiguous, const std::string &what)
	{
		std::vector<uint32_t> out;
		if (!n)
			return out;
		// No cluster may be used twice, so a chain longer than the heap cannot be right; refusing
		// it here also bounds the loop and the list.
		if (n > clusters) {
			bad(what + ": size needs " + std::to_string(n) + " clusters, the heap has " +
			    std::to_string(clusters));
			return out;
		}
		uint32_t c = first;
		for (uint64_t i = 0; i < n; i++) {
			if (!valid(c)) {
				bad(what + ": cluster " + std::to_string(c) + " outside the heap");
				return {};
			}
			out.push_back(c);
			// A FAT loop comes back to a counted cluster and ends here. Clusters counted before a
			// failure stay counted, so the bitmap comparison still sees them as in use.
			if (++owner[c - 2] > 1) {
				bad(what + ": cluster " + std::to_string(c) + " used twice");
				return {};
			}
			if (i + 1 == n)
				break;
			// The FAT is not consulted for a contiguous chain. Indexing it is in range because c
			// has just passed valid().
			c = contiguous ? c + 1 : fat[c];
		}
		if (!contiguous && fat[out.back()] < 0xFFFFFFF8U)
			bad(what + ": FAT chain goes on past its size");
		return out;
	}

	std::vector<uint8_t> read_chain(const std::vector<uint32_t> &cl, uint64_t len)
	{
		// The smaller of the chain's capacity and len: three 4096-byte clusters with a len of
		// 10000 give 10000 bytes, read as 4096, 4096 and 1808.
		std::vector<uint8_t> d(std::min<uint64_t>((uint64_t)cl.size() * cbytes(), len));
		uint64_t done = 0;
		for (uint32_t c : cl) {
			if (done == d.size())
				break;
			uint64_t part = std::min<uint64_t>(cbytes(), d.size() - done);
			if (!read_at(clu_off(c), &d[done], part)) {
				bad("cluster " + std::to_string(c) + " cannot be read");
				d.resize(done);
				break;
			}
			done += part;
		}
		return d;
	}

	uint16_t up(uint16_t u) const { return upcase.empty() ? u : upcase[u]; }

	void load_upcase(const std::vector<uint8_t> &d, uint32_t want_sum)
	{
		if (sum32(d) != want_sum)
			bad("up-case table: checksum does not match its entry");
		upcase.resize(65536);
		// Starts from the identity, so characters skipped by a run or beyond the table's end keep
		// their own value.
		for (uint32_t i = 0; i < 65536; i++)
			upcase[i] = (uint16_t)i;
		/* 0xFFFF n: the next n characters map to themselves. */
		uint32_t c = 0;
		for (size_t i = 0; i + 1 < d.size() && c < 65536; i += 2) {
			uint16_t v = le16(&d[i]);
			// The units 0xFFFF 0x0061 0x0041 move c to 97 and then map 'a' to 'A'. A 0xFFFF with
			// no unit after it is stored as a plain mapping.
			if (v == 0xFFFF && i + 3 < d.size()) {
				c += le16(&d[i + 2]);
				i += 2;
				continue;
			}
			upcase[c++] = v;
		}
	}

	/* The bitmap and up-case table live in the root: find them first. */
	void root_tables(const std::vector<uint8_t> &d)
	{
		for (size_t off = 0; off + 32 <= d.size(); off += 32) {
			const uint8_t *e = &d[off];
			if (e[0] == 0)
				return;
			if (e[0] == 0x81) {
				uint64_t len = le64(e + 24);
				auto cl = chain(le32(e + 20), (len + cbytes() - 1) / cbytes(), false, "bitmap");
				// Bit 0 marks the second bitmap: chain() has already counted its clusters as used,
				// but it is neither loaded nor counted in bitmaps_seen.
				if (e[1] & 1)
					continue;
				if (len < ((uint64_t)clusters + 7) / 8)
					bad("bitmap shorter than the heap");
				bitmap = read_chain(cl, std::min<uint64_t>(len, ((uint64_t)clusters + 7) / 8));
				bitmaps_seen++;
			} else if (e[0] == 0x82) {
				uint64_t len = le64(e + 24);
				if (len > max_upcase_bytes) {
					bad("up-case table larger than 128 KiB");
					continue;
				}
				auto cl = chain(le32(e + 20), (len + cbytes() - 1) / cbytes(), false, "upcase");
				if (!cl.empty())
					load_upcase(read_chain(cl, len), le32(e + 4));
			}
		}
	}

	// Recursion ends on a looping tree because chain() returns nothing for a directory whose
	// clusters are already owned; the depth limit bounds the stack for long, loop-free nesting.
	void walk_dir(const std::vector<uint8_t> &d, const std::string &path, unsigned depth)
	{
		if (depth > max_depth) {
			bad(path + ": directory tree deeper than " + std::to_string(max_depth));
			return;
		}
		for (size_t off = 0; off + 32 <= d.size(); off += 32) {
			const uint8_t *e = &d[off];
			if (e[0] == 0)
				return;
			if (e[0] != 0x85)
				continue;
			unsigned n = e[1];
			if (off + 32 * (size_t)(n + 1) > d.size()) {
				bad(path + ": entry set crosses the end of the directory");
				return;
			}
			const uint8_t *s = e + 32;
			if (n < 2 || s[0] != 0xC0) {
				bad(path + ": file entry without a stream and name entry");
				continue;
			}
			uint16_t sum = sum16(0, e, 32 * (size_t)(n + 1), true);
			unsigned name_len = s[3];
			std::vector<uint16_t> name;
			// Name entries follow the stream entry and hold 15 units each: a name of 20 takes 15
			// from the first and 5 from the second.
			for (unsigned i = 2; i <= n && name.size() < name_len; i++) {
				const uint8_t *ne = e + 32 * i;
				if (ne[0] != 0xC1)
					break;
				for (unsigned j = 0; j < 15 && name.size() < name_len; j++)
					name.push_back(le16(ne + 2 + 2 * j));
			}
			std::string nm;
			for (uint16_t u : name)
				nm += u >= 0x20 && u < 0x7F ? (char)u : '?';
			std::string p = path + "/" + nm;
			if (sum != le16(e + 2))
				bad(p + ": set checksum " + std::to_string(le16(e + 2)) + " != " + std::to_string(sum));
			if (name.size() != name_len)
				bad(p + ": name shorter than its length");
			// Feeds the low byte and then the high byte of each up-cased unit, which is why the
			// up-case table must be loaded before the walk.
			uint16_t hash = 0;
			for (uint16_t u : name) {
				uint16_t c = up(u);
				uint8_t b[2] = { (uint8_t)c, (uint8_t)(c >> 8) };
				hash = sum16(hash, b, 2, false);
			}
			if (hash != le16(s + 4))
				bad(p + ": name hash is not over the up-cased name");
			bool dir = le16(e + 4) & 0x10;
			bool contiguous = s[1] & 0x02;
			uint64_t valid_len = le64(s + 8), len = le64(s + 24);
			if (valid_len > len)
				bad(p + ": ValidDataLength above DataLength");
			if (dir && valid_len != len)
				bad(p + ": directory with ValidDataLength != DataLength");
			// Together with the loop's own 32 this lands on the entry after the set; it must come
			// before the continue statements below, or the set's remaining entries would be
			// scanned as new ones.
			off += 32 * (size_t)n;
			if (!len)
				continue;
			if (dir && len > max_dir_bytes) {
				bad(p + ": directory larger than 256 MiB");
				continue;
			}
			auto cl = chain(le32(s + 20), (len + cbytes() - 1) / cbytes(), contiguous, p);
			if (dir && !cl.empty())
				walk_dir(read_chain(cl, len), p, depth + 1);
		}
	}

	/* The boot sector, checked against the image before anything is sized by it. */
	bool boot_sector()
	{
		uint8_t bs[512];
		if (img_size < sizeof(bs) || !read_at(0, bs, sizeof(bs))) {
			bad("no boot sector (image of " + std::to_string(img_size) + " bytes)");
			return false;
		}
		if (memcmp(bs + 3, "EXFAT   ", 8)) {
			bad("not an exFAT volume (no EXFAT signature in the boot sector)");
			return false;
		}
		if (le16(bs + 510) != 0xAA55)
			bad("boot signature 0xAA55 missing");
		sect_shift = bs[108];
		clu_shift = bs[109];
		if (sect_shift < 9 || sect_shift > 12) {
			bad("sector shift " + std::to_string(sect_shift) + " outside 9..12");
			return false;
		}
		if (clu_shift > 25 - sect_shift) {
			bad("cluster shift " + std::to_string(clu_shift) + " makes clusters above 32 MiB");
			return false;
		}
		uint64_t fat_off = le32(bs + 80), fat_len = le32(bs + 84);
		heap_off = le32(bs + 88);
		clusters = le32(bs + 92);
		root = le32(bs + 96);
		unsigned nfats = bs[110];
		if (!clusters || clusters > 0xFFFFFFF5U) {
			bad("cluster count " + std::to_string(clusters) + " out of range");
			return false;
		}
		if (nfats < 1 || nfats > 2)
			bad("number of FATs " + std::to_string(nfats) + " is not 1 or 2");
		if (((uint64_t)clusters + 2) * 4 > fat_len << sect_shift)
			bad("FAT length too small for the cluster count");
		if (fat_off + fat_len * std::max(nfats, 1u) > heap_off)
			bad("FAT region overlaps the cluster heap");
		uint64_t fat_end = (fat_off << sect_shift) + ((uint64_t)clusters + 2) * 4;
		uint64_t heap_end = (heap_off << sect_shift) + ((uint64_t)clusters << (sect_shift + clu_shift));
		// Neither sum can overflow: under 2^32 clusters of at most 2^25 bytes stay below 2^57.
		// Past this check the FAT buffer is no larger than the image.
		if (fat_end > img_size || heap_end > img_size) {
			bad("the volume ends at byte " + std::to_string(std::max(fat_end, heap_end)) +
			    ", past the image's " + std::to_string(img_size) + " bytes (truncated image)");
			return false;
		}
		if (le16(bs + 106) & 0x0002)
			bad("volume-dirty flag set");
		std::vector<uint8_t> raw(((size_t)clusters + 2) * 4);
		if (!read_at(fat_off << sect_shift, raw.data(), raw.size())) {
			bad("the FAT cannot be read");
			return false;
		}
		fat.resize((size_t)clusters + 2);
		for (size_t i = 0; i < fat.size(); i++)
			fat[i] = le32(&raw[4 * i]);
		if (!valid(root)) {
			bad("root cluster " + std::to_string(root) + " outside the heap");
			return false;
		}
		return true;
	}

	void run()
	{
		if (!boot_sector())
			return;
		owner.assign(clusters, 0);
		/* The root directory follows the FAT, bounded by the largest directory. */
		std::vector<uint32_t> rc;
		// No entry gives the root's size, so chain() cannot be used; the walk stops at a link
		// outside the heap, as the end mark 0xFFFFFFFF is.
		for (uint32_t c = root; valid(c); c = fat[c]) {
			if (rc.size() * cbytes() >= max_dir_bytes) {
				bad("root: directory larger than 256 MiB");
				break;
			}
			if (++owner[c - 2] > 1) {
				bad("root: cluster used twice");
				break;
			}
			rc.push_back(c);
		}
		auto d = read_chain(rc, rc.size() * cbytes());
		root_tables(d);
		if (upcase.empty())
			bad("no up-case table in the root directory");
		walk_dir(d, "", 0);
		if (bitmaps_seen != 1)
			bad("allocation bitmaps found: " + std::to_string(bitmaps_seen));
		for (uint32_t i = 0; i < clusters && bitmaps_seen == 1; i++) {
			// Cluster 12 has index 10, which is bit 2 of byte 1. Indexes past the end of the
			// loaded bitmap count as clear bits.
			bool bit = i / 8 < bitmap.size() && (bitmap[i / 8] >> (i % 8) & 1);
			if (bit && !owner[i])
				bad("leaked cluster " + std::to_string(i + 2) + " (bit set, no owner)");
			if (!bit && owner[i])
				bad("cluster " + std::to_string(i + 2) + " in use with a clear bit");
		}
	}
};

} // namespace

std::string check_image(const std::string &path)
{
	checker c;
	c.f = fopen(path.c_str(), "rb");
	if (!c.f)
		return std::string("cannot open: ") + strerror(errno) + "\n";
	struct stat st;
	// If this fails the size stays 0, and run() reports a missing boot sector.
	if (fstat(fileno(c.f), &st) == 0)
		c.img_size = (uint64_t)st.st_size;
	c.run();
	fclose(c.f);
	return c.problems;
}

} // namespace exfat_check
