#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "exfat_check.h"
#include "qfat_mnt.h"
#include "qfat_volume.h"

using namespace qfat_test;

namespace {

/* Names mtools writes: nested, long, mixed case, cp437 and beyond. */
const std::vector<std::string> top_names = {
	"readme.txt", "README2.TXT", "Mixed Case Name.Text", "a very long file name that needs several entries.dat",
	"\xc3\x89T\xc3\x89.TXT",                 /* ÉTÉ.TXT: an 8.3 name in cp437 */
	"caf\xc3\xa9 cr\xc3\xa8me.doc",          /* café crème.doc: cp437, long */
	"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", /* 日本語.txt: beyond cp437 */
	"sub",
};

void populate(const tmpdir &dir, const std::string &img)
{
	mtools_drive(dir, img, 437);
	std::string src = dir.file("payload");
	ASSERT_EQ(run("echo data > " + sh_quote(src)), 0);
	for (const std::string &n : top_names) {
		if (n == "sub")
			continue;
		ASSERT_EQ(run("mcopy -n " + sh_quote(src) + " " + sh_quote("x:/" + n)), 0) << n;
	}
	ASSERT_EQ(run("mmd x:/sub && mmd x:/sub/deeper && mcopy " + sh_quote(src) + " 'x:/sub/deeper/Inner File.bin'"),
		  0);
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

} // namespace

TEST(qfat_names_on_disk, lookup_and_readdir_find_what_mtools_wrote)
{
	for (int bits : { 12, 16, 32 }) {
		SCOPED_TRACE(bits);
		tmpdir dir;
		std::string img = dir.file("n.img");
		make_fat_image(img, bits, bits == 32 ? 40000 : bits == 16 ? 20000 : 8000);
		populate(dir, img);

		volume v;
		ASSERT_TRUE(v.attach(img));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		CHAIN_T root = root_chain(v.fsi());
		EXPECT_EQ(sorted(list_dir(v.sb, root)), sorted(top_names));
		for (const std::string &n : top_names)
			EXPECT_GE(lookup(v.sb, root, n), 0) << n;

		/* Long names compare case-insensitively through the up-case table. */
		EXPECT_GE(lookup(v.sb, root, "MIXED CASE NAME.TEXT"), 0);
		EXPECT_GE(lookup(v.sb, root, "CAF\xc3\x89 CR\xc3\x88ME.DOC"), 0);
		EXPECT_EQ(lookup(v.sb, root, "missing.txt"), -ENOENT);

		CHAIN_T sub, deeper;
		ASSERT_GE(lookup(v.sb, root, "SUB", &sub), 0);
		ASSERT_GE(lookup(v.sb, sub, "deeper", &deeper), 0);
		EXPECT_EQ(list_dir(v.sb, deeper), std::vector<std::string>{ "Inner File.bin" });
		EXPECT_GE(lookup(v.sb, deeper, "inner file.BIN"), 0);
	}
}

TEST(qfat_names_on_disk, short_forms_and_checksums_match_mtools)
{
	tmpdir dir;
	std::string img = dir.file("n.img");
	make_fat_image(img, 16, 20000);
	populate(dir, img);

	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	CHAIN_T root = root_chain(v.fsi());
	mutex_lock(&v.sbi->s_vlock);
	int sets = 0;
	u8 lfn_sum = 0;
	bool in_lfn = false;
	for (s32 i = 0;; i++) {
		DENTRY_T *ep = get_dentry_in_dir(v.sb, &root, i, nullptr);
		ASSERT_NE(ep, nullptr);
		u32 type = fat_fs_func.get_entry_type(ep);
		if (type == TYPE_UNUSED)
			break;
		if (type == TYPE_EXTEND) {
			lfn_sum = ((struct fat_ext_dentry *)ep)->checksum;
			in_lfn = true;
			continue;
		}
		struct fat_dentry *de = (struct fat_dentry *)ep;
		if (in_lfn) {
			EXPECT_EQ(calc_chksum_1byte(de->name, 11, 0), lfn_sum) << std::string((char *)de->name, 11);
			sets++;
		}
		in_lfn = false;
	}
	EXPECT_GE(sets, 4);

	/* Names that fit 8.3 are stored as our conversion forms them. */
	for (const char *n : { "readme.txt", "README2.TXT" }) {
		s32 idx = -1;
		mutex_unlock(&v.sbi->s_vlock);
		idx = lookup(v.sb, root, n);
		mutex_lock(&v.sbi->s_vlock);
		ASSERT_GE(idx, 0) << n;
		struct fat_dentry de = *(struct fat_dentry *)get_dentry_in_dir(v.sb, &root, idx, nullptr);
		UNI_NAME_T uni;
		DOS_NAME_T dos;
		s32 lossy;
		nls_vfsname_to_uni16s(v.sb, (const u8 *)n, (s32)strlen(n), &uni, &lossy);
		nls_uni16s_to_sfn(v.sb, &uni, &dos, &lossy);
		EXPECT_EQ(std::string((char *)dos.name, 11), std::string((char *)de.name, 11)) << n;
		EXPECT_EQ(dos.name_case, de.lcase) << n;
		EXPECT_EQ(lossy, 0);
	}
	mutex_unlock(&v.sbi->s_vlock);
}

TEST(qfat_names_on_disk, lookup_from_a_hint_finds_names_stored_before_it)
{
	tmpdir dir;
	std::string img = dir.file("n.img");
	make_fat_image(img, 32, 40000, "-s 1");
	populate(dir, img);
	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	CHAIN_T root = root_chain(v.fsi());
	FILE_ID_T fid = {};
	fid.hint_femp.eidx = -1;
	ASSERT_GE(lookup(v.sb, root, "sub", nullptr, &fid), 0);
	EXPECT_GT(fid.hint_lookup.eidx, 0);
	/* readme.txt was written first: it lies before the hint. */
	EXPECT_GE(lookup(v.sb, root, "readme.txt", nullptr, &fid), 0);
	EXPECT_EQ(lookup(v.sb, root, "nothere", nullptr, &fid), -ENOENT);
	EXPECT_EQ(fid.hint_lookup.eidx, 0);
}

/* A generated short name with a tail carries no case: the long name holds
 * it, and the entry's case byte stays 0 (never 0xFF, nor lower-case flags
 * that would show the short form in lower case). */
TEST(qfat_names_on_disk, generated_short_names_leave_the_case_byte_clear)
{
	tmpdir dir;
	std::string img = dir.file("n.img");
	make_fat_image(img, 16, 20000);
	const char *names[] = { "Mixed Case Long Name.txt", "lowercase long name.text", "a+b.txt", ".profile" };
	{
		mnt m;
		m.add(img);
		ASSERT_EQ(m.mount(), 0) << dmesg();
		for (const char *n : names)
			ASSERT_EQ(m.create(std::string("/") + n), 0) << n;
		ASSERT_EQ(m.umount(), 0);
	}
	std::vector<u8> boot = read_bytes(img, 0, 512);
	u64 root = (u64)qfat_le16(&boot[BPB_RSVD_SECS]) + (u64)boot[BPB_NUM_FATS] * qfat_le16(&boot[BPB_FAT_SZ16]);
	std::vector<u8> dirb = read_bytes(img, root * 512, 32 * 16);
	int shorts = 0;
	for (size_t off = 0; off < dirb.size() && dirb[off]; off += 32) {
		const u8 *e = &dirb[off];
		if (e[11] == 0x0F || (e[11] & 0x08))
			continue; /* long-name slots and the volume label */
		shorts++;
		std::string sfn((const char *)e, 11);
		EXPECT_NE(sfn.find('~'), std::string::npos) << sfn;
		EXPECT_EQ(e[12], 0) << sfn;
	}
	EXPECT_EQ(shorts, 4);
}

/* A create after a failed lookup takes the first free run that fits, also
 * when the lookup went on past it to the directory's never-used end: a freed
 * entry set is reused in place, and only a name with no room before the end
 * goes behind the last entry. Checked on both formats, then by fsck. */
TEST(qfat_names_on_disk, creates_reuse_freed_entries_before_the_free_end)
{
	for (bool exfat : { false, true }) {
		SCOPED_TRACE(exfat ? "exFAT" : "FAT32");
		tmpdir dir;
		std::string img = dir.file("r.img");
		if (exfat)
			ASSERT_EQ(run("truncate -s 64M " + sh_quote(img) + " && mkfs.exfat -c 4K " + sh_quote(img) +
				      " >/dev/null"),
				  0);
		else
			make_fat_image(img, 32, 40000, "-s 8");
		mnt m;
		m.add(img);
		ASSERT_EQ(m.mount(), 0);
		ASSERT_EQ(m.mkdir("/d"), 0);
		for (int i = 0; i < 8; i++)
			ASSERT_EQ(m.create("/d/name" + std::to_string(i)), 0);
		ASSERT_EQ(m.unlink("/d/name3"), 0);
		struct kstat st;
		EXPECT_EQ(m.stat("/d/missing", &st), -ENOENT);
		ASSERT_EQ(m.create("/d/other"), 0);
		ASSERT_EQ(m.create("/d/a name too long for the freed entries"), 0);
		ASSERT_EQ(m.create("/d/last"), 0);
		std::vector<std::string> want = { ".", "..", "name0", "name1", "name2", "other", "name4",
						  "name5", "name6", "name7", "a name too long for the freed entries",
						  "last" };
		EXPECT_EQ(m.ls("/d"), want);
		ASSERT_EQ(m.umount(), 0);
		if (exfat) {
			EXPECT_EQ(exfat_fsck_and_check(img), "");
		} else {
			std::string out;
			EXPECT_EQ(fsck_n(img, &out), 0) << out;
		}
	}
}
