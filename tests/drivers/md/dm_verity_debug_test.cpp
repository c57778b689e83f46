/*
 * Checks dm-verity's reads, corruption dumps and debug counters against images and digests made by
 * host command-line tools. DmVerity formats the images in SetUp; a test then changes them if it
 * needs to, calls boot to attach them as block devices and create to stack the verity target on
 * them, and reads through bios. Reads that end in a panic run in death tests, which match the
 * console text. DmVerityStats needs no images and calls the counter and report functions directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "drivers/md/dm-verity-debug.h"
#include "drivers/scsi/ufs/ufs_dov.h"

#include <linux/bio.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <linux/err.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/dm.h>
#include <sim/machine.h>
#include <sim/nodes.h>
#include <sim/printk.h>

namespace {

constexpr unsigned BLK = 4096;
// A 4096-byte hash block holds 4096 / 32 = 128 digests, so 200 need two leaf blocks and one block
// above them: hash block 1 is the top, 2 and 3 are the leaves.
constexpr unsigned DATA_BLOCKS = 200; /* two tree levels at 128 digests per hash block */

// Captures standard output only, unless the command redirects its errors there. A pipe that cannot
// be opened gives an empty string and the exit status is dropped, so SetUp judges success by the
// fields it parses.
std::string run(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	pclose(p);
	return out;
}

// Returns what follows key on its line, without the leading blanks: "Salt:  \tab12\n" gives
// "ab12". A missing key gives an empty string, which the 64-character checks of the callers
// reject.
std::string field(const std::string &text, const std::string &key)
{
	size_t p = text.find(key);
	if (p == std::string::npos)
		return "";
	p = text.find_first_not_of(" \t", p + key.size());
	return text.substr(p, text.find('\n', p) - p);
}

std::string read_node(const std::string &path)
{
	std::string out;
	EXPECT_EQ(sim::node_read(path, &out), 0) << path;
	return out;
}

/* Data and hash images made by veritysetup, the data and hash devices over
 * them, and the verity target's table. */
class DmVerity : public ::testing::Test {
protected:
	std::string dir, data_img, hash_img, root, salt;
	struct block_device *data = nullptr, *hash = nullptr, *dm = nullptr;

	void SetUp() override
	{
		// A skip here bypasses the test body but still runs TearDown, which copes because dir is
		// empty and the device pointers are null.
		if (system("command -v veritysetup >/dev/null 2>&1"))
			GTEST_SKIP() << "veritysetup (cryptsetup-bin) is not installed";
		char tmpl[] = "/tmp/q8-verity-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		data_img = dir + "/data.img";
		hash_img = dir + "/hash.img";
		std::vector<u8> bytes(DATA_BLOCKS * BLK);
		// The fixed seed gives the same image on each run. Every 64 bytes hold 24 copies of one
		// letter and then 40 pseudo-random bytes, so the dumps contain both printable and
		// unprintable data.
		u32 x = 12345;
		for (size_t i = 0; i < bytes.size(); i++) {
			x = x * 1103515245 + 12345;
			bytes[i] = (i % 64 < 24) ? (u8)('a' + (i / 64) % 26) : (u8)(x >> 16);
		}
		std::ofstream(data_img, std::ios::binary).write((const char *)bytes.data(), bytes.size());
		/* A fixed salt keeps the tree the same in a death test's child. */
		std::string out = run("veritysetup format --salt=" + std::string(64, 'a').replace(0, 8, "5a17c0de") + " " +
				      data_img + " " + hash_img + " 2>&1");
		root = field(out, "Root hash:");
		salt = field(out, "Salt:");
		// A SHA-256 root and a 32-byte salt are 64 hex digits each.
		ASSERT_EQ(root.size(), 64u) << out;
		ASSERT_EQ(salt.size(), 64u) << out;
	}

	void TearDown() override
	{
		// The verity target goes first because it is stacked on the other two devices.
		if (dm)
			sim::dm_remove(dm);
		if (hash)
			sim::block_release(hash);
		if (data)
			sim::block_release(data);
		if (!dir.empty())
			run("rm -rf " + dir);
	}

	// Attaches whatever data_img and hash_img name at the time of the call, so a test can swap the
	// images beforehand. MMC disks have major 179, so minors 8 and 16 give the 179:8 and 179:16
	// that the tables refer to.
	void boot()
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		sim::block_config d;
		d.image = data_img;
		d.disk_name = "mmcblk1";
		d.first_minor = 8;
		data = sim::block_add(d);
		ASSERT_NE(data, nullptr);
		sim::block_config h;
		h.image = hash_img;
		h.disk_name = "mmcblk2";
		h.first_minor = 16;
		hash = sim::block_add(h);
		ASSERT_NE(hash, nullptr);
	}

	/* The tree starts after veritysetup's superblock, at hash block 1. */
	std::string table(const std::string &opts = "") const
	{
		// The fields are version, data device, hash device, data and hash block sizes, data block
		// count, first hash block, algorithm, root digest and salt. Optional arguments follow, led
		// by their count, as in "1 check_at_most_once".
		return "1 179:8 179:16 4096 4096 " + std::to_string(DATA_BLOCKS) + " 1 sha256 " + root + " " + salt +
		       (opts.empty() ? "" : " " + opts);
	}

	// Stores the device in dm so that TearDown removes it. A failure is recorded with EXPECT,
	// since ASSERT cannot be used in a function that returns a value; callers therefore check dm
	// themselves.
	struct block_device *create(const std::string &opts = "")
	{
		std::string err;
		struct block_device *d = sim::dm_verity_create(table(opts), &err);
		EXPECT_FALSE(IS_ERR_OR_NULL(d)) << err;
		dm = IS_ERR_OR_NULL(d) ? nullptr : d;
		return dm;
	}

	void tamper(const std::string &img, u64 offset, const std::string &bytes)
	{
		// Opening for both input and output overwrites in place; output alone would truncate the
		// image.
		std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
		f.seekp((std::streamoff)offset);
		f.write(bytes.data(), (std::streamsize)bytes.size());
	}

	/* sha256sum of the salt followed by bytes [offset, offset+len) of img. */
	std::string salted_digest(const std::string &img, u64 offset, unsigned len)
	{
		std::string f = dir + "/salted";
		// The salt is turned from hex into raw bytes and hashed ahead of the data, the order used
		// by format version 1.
		run("printf '%s' " + salt + " | xxd -r -p > " + f + "; dd if=" + img + " bs=1 skip=" +
		    std::to_string(offset) + " count=" + std::to_string(len) + " status=none >> " + f);
		// sha256sum prints the digest before the file name, so the first 64 characters are the
		// digest.
		return run("sha256sum " + f).substr(0, 64);
	}

	/* The rows print_block_data shows for bytes of img, from xxd. */
	std::vector<std::string> dump_rows(const std::string &img, u64 offset, unsigned len)
	{
		// xxd gives one line of plain hex per 16 bytes, and each becomes an offset, spaced bytes
		// and text. If the second line were "6162", its row would be "0x0010 : 61 62  | ab".
		// Offsets count from the start of the dumped range, not of the image.
		std::string hex = run("xxd -p -c16 -s " + std::to_string(offset) + " -l " + std::to_string(len) + " " + img);
		std::vector<std::string> rows;
		size_t p = 0;
		for (unsigned r = 0; p < hex.size(); r++) {
			std::string line = hex.substr(p, hex.find('\n', p) - p);
			p = hex.find('\n', p) + 1;
			char head[16];
			snprintf(head, sizeof(head), "0x%4.4x : ", r * 16);
			std::string h, c;
			for (size_t i = 0; i + 1 < line.size(); i += 2) {
				unsigned v = (unsigned)strtoul(line.substr(i, 2).c_str(), nullptr, 16);
				h += line.substr(i, 2) + " ";
				c += (v >= 0x20 && v < 0x7f) ? (char)v : '.';
			}
			rows.push_back(head + h + " | " + c + "\n");
		}
		return rows;
	}
};

/* Reads one data block of the verity device through a bio; 0 or -errno. */
int read_block(struct block_device *dm, unsigned block, std::vector<char> *out = nullptr)
{
	struct page *page = alloc_page(GFP_KERNEL);
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);
	bio_set_dev(bio, dm);
	bio->bi_opf = REQ_OP_READ;
	// bi_sector counts 512-byte sectors whatever the block size, so block 150 starts at sector 150
	// * 8 = 1200.
	bio->bi_iter.bi_sector = (sector_t)block * (BLK / 512);
	bio_add_page(bio, page, BLK, 0);
	int r = submit_bio_wait(bio);
	bio_put(bio);
	// The data is copied before the page is freed, and out keeps its old contents when the read
	// fails.
	if (!r && out)
		out->assign((char *)page_address(page), (char *)page_address(page) + BLK);
	__free_page(page);
	return r;
}

/* Lines of a hex dump, in order, found in text. */
bool has_in_order(const std::string &text, const std::vector<std::string> &parts)
{
	// The search resumes behind each match, so a string listed twice must occur twice. Other text
	// may lie between the parts, which lets a caller leave out what it cannot predict.
	size_t at = 0;
	for (auto &p : parts) {
		at = text.find(p, at);
		if (at == std::string::npos) {
			fprintf(stderr, "not found in order: \"%s\"\n", p.c_str());
			return false;
		}
		at += p.size();
	}
	return true;
}

TEST_F(DmVerity, reads_of_an_intact_image_pass_and_are_counted)
{
	boot();
	EXPECT_EQ(read_node("/proc/bixo_quorvel"), "\"ERROR\":\"b_info_empty\"\n");
	create();
	ASSERT_NE(dm, nullptr);

	std::ifstream img(data_img, std::ios::binary);
	std::vector<char> want(BLK);
	for (unsigned b = 0; b < DATA_BLOCKS; b++) {
		img.read(want.data(), BLK);
		std::vector<char> got;
		ASSERT_EQ(read_block(dm, b, &got), 0) << "block " << b;
		EXPECT_EQ(got, want) << "block " << b;
	}
	// The table asks for no error correction, so the data device is also counted and named under
	// fec_off.
	std::string report = "\"total_blks\":\"200\",\"skipped_blks\":\"0\",\"corrupted_blks\":\"0\","
			     "\"fec_correct_blks\":\"0\",\"fec_off_cnt\":\"1\",\"fec_off_dev\":\"179:8\","
			     "\"dmv_dev_cnt\":\"1\",\"dmv_dev\":\"179:8\"\n";
	EXPECT_EQ(read_node("/proc/bixo_quorvel"), report);
	EXPECT_EQ(read_node("/sys/kernel/bixo_quorvel/dmv_info"), report);
}

TEST_F(DmVerity, check_at_most_once_skips_blocks_verified_before)
{
	boot();
	create("1 check_at_most_once");
	ASSERT_NE(dm, nullptr);
	// The first pass verifies blocks 0 to 3 and the second skips them. A skipped block still
	// counts in the total, hence 8 and 4.
	for (int pass = 0; pass < 2; pass++)
		for (unsigned b = 0; b < 4; b++) {
			ASSERT_EQ(read_block(dm, b), 0);
		}
	EXPECT_EQ(get_total_blks(), 8u);
	EXPECT_EQ(get_skipped_blks(), 4u);
}

TEST_F(DmVerity, bad_tables_are_refused_and_listed_as_bad)
{
	boot();
	// Each row breaks one thing: too few arguments, a missing hash device, an unavailable
	// algorithm, a root digest one byte short, an option without its value, and more data blocks
	// than the image holds.
	struct {
		std::string table;
		int err;
	} rows[] = {
		{ "1 179:8 179:16 4096", -EINVAL },
		{ "1 179:8 179:99 4096 4096 200 1 sha256 " + root + " " + salt, -ENXIO },
		{ "1 179:8 179:16 4096 4096 200 1 md4 " + root + " " + salt, -ENOENT },
		{ "1 179:8 179:16 4096 4096 200 1 sha256 " + root.substr(2) + " " + salt, -EINVAL },
		{ "1 179:8 179:16 4096 4096 200 1 sha256 " + root + " " + salt + " 1 use_fec_from_device", -EINVAL },
		{ "1 179:8 179:16 4096 4096 100000 1 sha256 " + root + " " + salt, -EINVAL },
	};
	for (auto &r : rows) {
		struct block_device *d = sim::dm_verity_create(r.table);
		ASSERT_TRUE(IS_ERR(d)) << r.table;
		EXPECT_EQ(PTR_ERR(d), r.err) << r.table;
	}
	/* Only tables that got past their arguments made the record. */
	EXPECT_EQ(read_node("/proc/bixo_quorvel"),
		  "\"total_blks\":\"0\",\"skipped_blks\":\"0\",\"corrupted_blks\":\"0\",\"fec_correct_blks\":\"0\","
		  "\"fec_off_cnt\":\"1\",\"fec_off_dev\":\"bad\",\"dmv_dev_cnt\":\"1\",\"dmv_dev\":\"179:8\"\n");
}

TEST_F(DmVerity, tampered_data_block_is_dumped_and_stops_the_phone)
{
	const unsigned victim = 150;
	tamper(data_img, (u64)victim * BLK + 100, "tampered!");
	// Computed after the tampering, so this is the digest of the changed block, which the driver
	// dumps first.
	std::string computed = salted_digest(data_img, (u64)victim * BLK, BLK);
	std::vector<std::string> rows = dump_rows(data_img, (u64)victim * BLK, BLK);
	boot();
	create();
	ASSERT_NE(dm, nullptr);
	// The kernel log has to reach the console for the death test to find it in the child's stderr.
	sim::set_console(true);

	EXPECT_EXIT(
		read_block(dm, victim),
		::testing::ExitedWithCode(sim::EXIT_PANIC), ::testing::Truly([&](const std::string &err) {
			std::vector<std::string> want = {
				"====== DMV_CTR_LIST START ======",
				"179:8\n",
				"====== DMV_CTR_LIST END ======",
				"dev_name = 179:8,total_blks = 1,skipped_blks = 0,corrupted_blks = 0,fec_correct_blks = 0",
				"device-mapper: verity: 179:8: data block 150 is corrupted",
				"device-mapper: verity: dm-verity salt: " + salt + "\n",
				"printing Hash dump 32byte",
			};
			std::string hex;
			// Spaces out the 32 digest bytes as the dump does. A row shows 16 of them at three
			// characters each, so the first row takes 48 characters.
			for (size_t i = 0; i < 32; i++)
				hex += computed.substr(2 * i, 2) + " ";
			want.push_back("0x0000 : " + hex.substr(0, 48) + " | ");
			want.push_back("printing Hash dump 32byte");
			want.push_back("dm-verity corrupted, printing data in hex\n");
			want.push_back(" dump block# : 150, start offset(byte) : 0\n");
			// The address after 0x is not predicted; the next part picks up at the closing
			// bracket.
			want.push_back(" length(byte) : 4096, data_to_dump 0x");
			want.push_back("] -------------------------------------------------\n");
			want.insert(want.end(), rows.begin(), rows.end());
			want.push_back("---------------------------------------------------\n");
			want.push_back("Kernel panic - not syncing: dmv corrupt");
			return has_in_order(err, want);
		}));
}

TEST_F(DmVerity, expected_digest_in_the_dump_is_the_tree_digest)
{
	const unsigned victim = 7;
	// Taken before the tampering, so it equals the digest stored in the tree for this block.
	std::string expected = salted_digest(data_img, (u64)victim * BLK, BLK);
	tamper(data_img, (u64)victim * BLK, "X");
	boot();
	create();
	ASSERT_NE(dm, nullptr);
	sim::set_console(true);
	std::string hex;
	for (size_t i = 0; i < 16; i++)
		hex += expected.substr(2 * i, 2) + " ";
	std::string row0 = "0x0000 : " + hex + " | ";
	EXPECT_EXIT(read_block(dm, victim), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    ::testing::Truly([&](const std::string &err) {
			    /* The computed digest comes first, the expected one second. */
			    size_t first = err.find("printing Hash dump 32byte");
			    // If the first heading is missing, first + 1 wraps round to 0 and this search
			    // finds nothing either, so the predicate is false.
			    size_t second = err.find("printing Hash dump 32byte", first + 1);
			    // Searching from the second heading keeps the computed digest's row from being
			    // considered.
			    return second != std::string::npos && err.find(row0, second) != std::string::npos;
		    }));
}

TEST_F(DmVerity, corruption_during_shutdown_fails_the_read_without_panic)
{
	const unsigned victim = 3;
	tamper(data_img, (u64)victim * BLK + 9, "zz");
	boot();
	create();
	ASSERT_NE(dm, nullptr);
	// With this flag set, a corrupted block gives an I/O error in place of the dump and panic, so
	// the read can run in the test's own process.
	ignore_fs_panic = 1;
	sim::log_clear();
	EXPECT_EQ(read_block(dm, victim), -EIO);
	EXPECT_NE(sim::dmesg_text().find("device-mapper: verity: 179:8: Don't trigger a panic during cleanup for "
					 "shutdown. Skipping verity_handle_err_hex_debug"),
		  std::string::npos);
	EXPECT_EQ(get_corrupted_blks(), 1u);
	/* Intact neighbours still read. */
	EXPECT_EQ(read_block(dm, victim + 1), 0);
}

TEST_F(DmVerity, tampered_hash_block_is_reported_as_metadata)
{
	/* Hash block 2 is the first leaf of the two-level tree: it covers
	 * data blocks 0..127. */
	tamper(hash_img, 2 * BLK + 40, "junk");
	boot();
	create();
	ASSERT_NE(dm, nullptr);
	std::vector<std::string> rows = dump_rows(hash_img, 2 * BLK, BLK);
	sim::set_console(true);
	// Byte 40 lies in the digest of data block 1, yet reading block 5 fails too, because a hash
	// block is verified as a whole before a digest in it is used.
	EXPECT_EXIT(read_block(dm, 5), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    ::testing::Truly([&](const std::string &err) {
			    std::vector<std::string> want = { "device-mapper: verity: 179:8: metadata block 2 is corrupted",
							      " dump block# : 2, start offset(byte) : 0\n" };
			    want.insert(want.end(), rows.begin(), rows.end());
			    want.push_back("Kernel panic - not syncing: dmv corrupt");
			    return has_in_order(err, want);
		    }));
}

TEST_F(DmVerity, summary_line_comes_once_the_blocks_since_the_last_pass_16384)
{
	/* 16385 blocks of 512 bytes: one more than a summary's worth. */
	std::string small = dir + "/small.img", small_hash = dir + "/small_hash.img";
	ASSERT_EQ(system(("truncate -s " + std::to_string(16385 * 512) + " " + small).c_str()), 0);
	// A salt of "-" means none, and the table below carries the same "-" in its salt field.
	std::string out = run("veritysetup format --data-block-size=512 --salt=- " + small + " " + small_hash + " 2>&1");
	std::string small_root = field(out, "Root hash:");
	ASSERT_EQ(small_root.size(), 64u) << out;
	data_img = small;
	hash_img = small_hash;
	boot();
	std::string err;
	// table() is fixed at 200 data blocks of 4096 bytes, so this one is written out with 16385
	// blocks of 512. Hash blocks stay at 4096 bytes.
	dm = sim::dm_verity_create("1 179:8 179:16 512 4096 16385 1 sha256 " + small_root + " -", &err);
	ASSERT_FALSE(IS_ERR_OR_NULL(dm)) << err;
	sim::log_clear();
	/* 2048 requests of eight blocks: 16384 blocks, no line yet. */
	for (unsigned i = 0; i < 2048; i++)
		ASSERT_EQ(read_block(dm, i), 0) << i;
	// Ends any line still open, so that a summary printed too early would show up in the search.
	printk(KERN_INFO "next\n");
	EXPECT_EQ(sim::dmesg_text().find("dev_name = 179:8,total_blks"), std::string::npos);
	/* The last block, alone in a request of 512 bytes. */
	struct page *page = alloc_page(GFP_KERNEL);
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);
	bio_set_dev(bio, dm);
	bio->bi_opf = REQ_OP_READ;
	// Data blocks and sectors are both 512 bytes here, so block 16384 is sector 16384. read_block
	// asks for 4096 bytes and would run past the end of the device.
	bio->bi_iter.bi_sector = 16384;
	bio_add_page(bio, page, 512, 0);
	EXPECT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);
	__free_page(page);
	/* The line has no newline of its own: the next record ends it. */
	printk(KERN_INFO "next\n");
	EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("dev_name = 179:8,total_blks = 16385,skipped_blks = 0,"
							  "corrupted_blks = 0,fec_correct_blks = 0"));
}

class DmVerityStats : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		// Makes the counters' record without a verity target; until one exists the report is only
		// the b_info_empty error.
		ASSERT_NE(get_b_info("253:0"), nullptr);
	}
};

TEST_F(DmVerityStats, repair_ring_keeps_the_last_128_oldest_first)
{
	// Of blocks 1000 to 1129 the ring loses the first two, so 1002 is the oldest left, while the
	// counter still shows all 130.
	for (u64 b = 0; b < 130; b++) {
		add_fec_correct_blks();
		add_fc_blks_entry(1000 + b, "d");
	}
	std::string r = read_node("/proc/bixo_quorvel");
	EXPECT_NE(r.find("\"fec_correct_blks\":\"130\""), std::string::npos);
	size_t n = 0;
	for (size_t p = 0; (p = r.find("\"fc_dev\":\"d\",\"fc_blk\":\"", p)) != std::string::npos; p++)
		n++;
	EXPECT_EQ(n, 128u);
	EXPECT_NE(r.find("\"fc_blk\":\"1002\""), std::string::npos);
	EXPECT_EQ(r.find("\"fc_blk\":\"1001\""), std::string::npos);
	EXPECT_LT(r.find("\"fc_blk\":\"1002\""), r.find("\"fc_blk\":\"1129\""));
	/* The report outgrows nothing: it stays within the 4096-byte buffer. */
	EXPECT_LT(r.size(), 4096u);
	EXPECT_EQ(r.back(), '\n');
}

TEST_F(DmVerityStats, report_is_cut_at_its_buffer_and_stays_terminated)
{
	// Block numbers just below 2^64 have 20 digits each, which makes the report too long for
	// either buffer used below.
	for (u64 b = 0; b < 128; b++) {
		add_fec_correct_blks();
		add_fc_blks_entry(18446744073709551615ULL - b, "dev_name_fifteen");
	}
	char small[100];
	// The filler shows where writing stops: with a size of 64 the text takes 63 bytes, the
	// terminator goes to index 63, and index 64 keeps its 'x'.
	memset(small, 'x', sizeof(small));
	int len = dmv_render_report(small, 64);
	EXPECT_EQ(len, 63);
	EXPECT_EQ(small[63], '\0');
	EXPECT_EQ(small[64], 'x');
	/* 128 pairs of 20-digit blocks do not fit a page: the show is cut too. */
	std::string r = read_node("/sys/kernel/bixo_quorvel/dmv_info");
	// One page of 4096 bytes less the terminator.
	EXPECT_EQ(r.size(), 4095u);
}

TEST_F(DmVerityStats, eleventh_device_without_error_correction_is_not_listed)
{
	for (int i = 0; i < 11; i++)
		add_fec_off_cnt(("dev" + std::to_string(i)).c_str());
	// Ten names fit, dev0 to dev9; the eleventh call changes neither the count nor the list.
	std::string r = read_node("/proc/bixo_quorvel");
	EXPECT_NE(r.find("\"fec_off_cnt\":\"10\""), std::string::npos);
	EXPECT_NE(r.find("\"fec_off_dev\":\"dev9\""), std::string::npos);
	EXPECT_EQ(r.find("dev10"), std::string::npos);
}

TEST_F(DmVerityStats, hex_dump_pads_a_short_last_row)
{
	// The literal has 19 characters, and its terminating NUL is the twentieth byte, shown as 00 in
	// the second row. The 12 absent bytes appear as "--", with blanks in the text column.
	const unsigned char data[20] = "0123456789abcdef\x01xy";
	sim::log_clear();
	print_block_data(9, data, 20);
	std::string log = sim::dmesg_text();
	EXPECT_NE(log.find("0x0000 : 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  | 0123456789abcdef\n"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("0x0010 : 01 78 79 00 -- -- -- -- -- -- -- -- -- -- -- --  | .xy.            \n"),
		  std::string::npos)
		<< log;
	EXPECT_EQ(log.find("0x0020"), std::string::npos);
}

} // namespace
