/*
 * Checks the conversions between user-visible names, the UTF-16 names held in memory and the
 * 11-byte short names on disk, along with name comparison, hashing and the directory checksums.
 * The conversions read their tables and flags from one context, which the fixture fills with
 * defaults and individual tests change before calling. Results are checked in three parts: the
 * text, the returned length or error, and the lossy flags that say whether the name was altered or
 * cut.
 */
#include <gtest/gtest.h>

#include <linux/errno.h>
#include <linux/nls.h>

#include <string>

#include "fs/qfat/nls.h"
#include "fs/qfat/upcase.h"

namespace {

// Fills in the text and length but leaves name_hash at 0, so names made here suit conversion and
// comparison, not hash checks. The length is stored in a u8, so s may have at most 255 units.
UNI_NAME_T uni(const std::u16string &s)
{
	UNI_NAME_T u = {};
	for (size_t i = 0; i < s.size(); i++)
		u.name[i] = s[i];
	u.name[s.size()] = 0;
	u.name_len = (u8)s.size();
	return u;
}

std::u16string str16(const u16 *p)
{
	std::u16string s;
	while (*p)
		s += (char16_t)*p++;
	return s;
}

// Short names use cp437 and user-visible names UTF-8. The zeroed context also means that names
// compare without regard to case until a test sets casesensitive.
struct nls_fixture : ::testing::Test {
	u16 **upcase = nullptr;
	qfat_nls_ctx ctx = {};

	void SetUp() override
	{
		ASSERT_EQ(upcase_load_default(&upcase), 0);
		ctx.upcase = upcase;
		ctx.nls_disk = load_nls("cp437");
		ctx.nls_io = load_nls("utf8");
		ctx.utf8 = true;
	}
	void TearDown() override { upcase_table_free(upcase); }

	// Returns the 11 raw bytes, space-padded and without a dot, as a directory entry stores them.
	std::string sfn(const std::u16string &name, u8 *name_case, s32 *lossy)
	{
		UNI_NAME_T u = uni(name);
		DOS_NAME_T d;
		__nls_uni16s_to_sfn(&ctx, &u, &d, lossy);
		*name_case = d.name_case;
		return std::string((const char *)d.name, 11);
	}
};

} // namespace

TEST_F(nls_fixture, short_name_forms_case_flags_and_lossy_flags)
{
	// In name_case, 0x08 marks a lower-case base, 0x10 a lower-case extension and 0x18 both; 0xFF
	// means mixed case within a part. Only the last dot splits the name, so "a.b.c" gives AB and
	// C. Spaces and extra dots are dropped, other unusable characters become '_', and both count
	// as lossy. Cutting to 8 and 3 characters sets the overlen flag instead.
	struct row {
		std::u16string name;
		const char *dos;
		u8 name_case;
		s32 lossy;
	} rows[] = {
		{ u"readme.txt", "README  TXT", 0x18, 0 },
		{ u"ReadMe.txt", "README  TXT", 0xFF, 0 },
		{ u"README.txt", "README  TXT", 0x10, 0 },
		{ u"README.TXT", "README  TXT", 0x00, 0 },
		{ u"a.b.c", "AB      C  ", 0x18, NLS_NAME_LOSSY },
		{ u"verylongname.txt", "VERYLONGTXT", 0x18, NLS_NAME_OVERLEN },
		{ u"noext", "NOEXT      ", 0x08, 0 },
		{ u"my file.txt", "MYFILE  TXT", 0x18, NLS_NAME_LOSSY },
		{ u"a+b;c.t=x", "A_B_C   T_X", 0x18, NLS_NAME_LOSSY },
		{ u"x.abcd", "X       ABC", 0x18, NLS_NAME_OVERLEN },
		{ u"longnamenoext", "LONGNAME   ", 0x08, NLS_NAME_OVERLEN },
		{ u"\u00e9t\u00e9.txt", "\x82T\x82     TXT", 0x18, 0 }, /* cp437 single bytes */
		{ u"\u20acx.txt", "_X      TXT", 0x18, NLS_NAME_LOSSY }, /* no euro in cp437 */
		{ u"\uff0bfull.txt", "_FULL   TXT", 0x18, NLS_NAME_LOSSY },
	};
	for (const row &r : rows) {
		u8 name_case;
		s32 lossy;
		EXPECT_EQ(sfn(r.name, &name_case, &lossy), std::string(r.dos, 11));
		EXPECT_EQ(name_case, r.name_case) << std::string(r.dos, 11);
		EXPECT_EQ(lossy, r.lossy) << std::string(r.dos, 11);
	}
}

TEST_F(nls_fixture, leading_e5_is_stored_as_05_and_read_back_as_e5)
{
	// In this charset U+00E5 is the byte 0xE5, which as the first byte of an entry would mark it
	// as deleted.
	ctx.nls_disk = load_nls("iso8859-1");
	u8 name_case;
	s32 lossy;
	std::string d = sfn(u"\u00e5ngstr.txt", &name_case, &lossy);
	EXPECT_EQ((u8)d[0], 0x05);

	DOS_NAME_T dos;
	memcpy(dos.name, d.data(), 11);
	dos.name_case = 0;
	UNI_NAME_T back;
	__nls_sfn_to_uni16s(&ctx, &dos, &back);
	EXPECT_EQ(back.name[0], 0xE5);
}

// The padding spaces go, a space inside the base stays, and a dot is added only when there is an
// extension. The case flags apply to each part separately, so 0x08 gives "readme.TXT".
TEST_F(nls_fixture, short_name_to_unicode_keeps_inner_spaces_and_applies_case)
{
	struct row {
		const char *dos;
		u8 name_case;
		std::u16string name;
	} rows[] = {
		{ "README  TXT", 0x18, u"readme.txt" },
		{ "README  TXT", 0x08, u"readme.TXT" },
		{ "MY FILE TXT", 0x00, u"MY FILE.TXT" },
		{ "NOEXT      ", 0x08, u"noext" },
		{ "\x82T\x82     TXT", 0x00, u"\u00e9T\u00e9.TXT" },
	};
	for (const row &r : rows) {
		DOS_NAME_T d;
		memcpy(d.name, r.dos, 11);
		d.name_case = r.name_case;
		UNI_NAME_T u;
		EXPECT_EQ(__nls_sfn_to_uni16s(&ctx, &d, &u), (s32)r.name.size());
		EXPECT_EQ(str16(u.name), r.name);
	}
}

TEST_F(nls_fixture, comparison_follows_namecase_and_the_hash_never_does)
{
	UNI_NAME_T a, b;
	s32 lossy;
	ASSERT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"File", 4, &a, &lossy), 4);
	ASSERT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"FILE", 4, &b, &lossy), 4);
	EXPECT_EQ(__nls_cmp_uniname(&ctx, a.name, b.name), 0);
	EXPECT_EQ(a.name_hash, b.name_hash);

	ctx.casesensitive = true;
	ASSERT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"File", 4, &a, &lossy), 4);
	ASSERT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"FILE", 4, &b, &lossy), 4);
	EXPECT_EQ(__nls_cmp_uniname(&ctx, a.name, b.name), 1);
	/* The stored hash is over the up-cased name, so other systems find it. */
	EXPECT_EQ(a.name_hash, b.name_hash);
	ctx.casesensitive = false;
	UNI_NAME_T up;
	// Here a was hashed with casesensitive set and this name with it clear, so equal hashes show
	// that the setting has no influence.
	ASSERT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"FILE", 4, &up, &lossy), 4);
	EXPECT_EQ(a.name_hash, up.name_hash);

	/* Non-ASCII letters compare through the up-case table. */
	ctx.casesensitive = false;
	UNI_NAME_T c = uni(u"\u00e9t\u00e9"), d = uni(u"\u00c9T\u00c9");
	EXPECT_EQ(__nls_cmp_uniname(&ctx, c.name, d.name), 0);
}

TEST_F(nls_fixture, utf8_name_of_256_characters_is_refused_and_255_accepted)
{
	std::string n255(255, 'a'), n256(256, 'a');
	UNI_NAME_T u;
	s32 lossy = -1;
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)n255.data(), 255, &u, &lossy), 255);
	EXPECT_EQ(lossy, 0);
	// The longest name fills units 0 to 254, and the terminator still needs its place at 255.
	EXPECT_EQ(u.name[255], 0);
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)n256.data(), 256, &u, &lossy), -ENAMETOOLONG);
	// These bytes are an overlong form of '/'. With the utf8 option, malformed input is an error
	// and not merely lossy.
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"\xC0\xAF", 2, &u, &lossy), -EINVAL);
}

/* A cut name would be another file's: "exists" for a name never created. */
TEST_F(nls_fixture, charset_name_of_256_units_is_refused_and_255_accepted)
{
	// The conversion now goes through the charset table, where each byte gives one unit, so the
	// limit has to hold on this path too.
	ctx.utf8 = false;
	ctx.nls_io = load_nls("iso8859-1");
	std::string n255(255, 'a'), n256(256, 'a');
	UNI_NAME_T u;
	s32 lossy = 0;
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)n256.data(), 256, &u, &lossy), -ENAMETOOLONG);
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)n255.data(), 255, &u, &lossy), 255);
	EXPECT_EQ(lossy, 0);
	EXPECT_EQ(u.name[255], 0);
	// 255 is also the largest value name_len can hold; 256 would wrap to 0.
	EXPECT_EQ(u.name_len, 255);
}

TEST_F(nls_fixture, undecodable_bytes_and_reserved_characters_are_lossy)
{
	UNI_NAME_T u;
	s32 lossy = 0;
	// The reserved '*' is only flagged here: the conversion still succeeds and returns all three
	// units.
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"a*b", 3, &u, &lossy), 3);
	EXPECT_EQ(lossy, NLS_NAME_LOSSY);

	/* utf8 as the I/O table without the utf8 option: bad bytes skip one. */
	ctx.utf8 = false;
	// The literal is split because "\xFFb" would be read as one hex escape.
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"a\xFF" "b", 3, &u, &lossy), 3);
	EXPECT_EQ(str16(u.name), u"a_b");
	EXPECT_EQ(lossy, NLS_NAME_LOSSY);
	/* A truncated sequence at the end never reads past the input. */
	EXPECT_EQ(__nls_vfsname_to_uni16s(&ctx, (const u8 *)"ab\xE2\x82", 4, &u, &lossy), 4);
	// Each byte of the cut sequence becomes its own '_', which is why four bytes give four units.
	EXPECT_EQ(str16(u.name), u"ab__");
}

TEST_F(nls_fixture, vfs_name_output_is_bounded_and_terminated)
{
	// The euro sign takes three bytes in UTF-8, so with "abc" and the terminator it needs 7 bytes
	// and cannot fit in 5.
	UNI_NAME_T u = uni(u"abc\u20acdef");
	u8 buf[16];
	for (bool utf8 : { true, false }) {
		ctx.utf8 = utf8;
		ctx.nls_io = load_nls("utf8");
		// The filler makes a write past the limit visible at buf[5].
		memset(buf, 0x7F, sizeof(buf));
		s32 n = __nls_uni16s_to_vfsname(&ctx, &u, buf, 5);
		EXPECT_LE(n, 4);
		EXPECT_EQ(buf[n], 0);
		EXPECT_EQ(buf[5], 0x7F) << "wrote past the buffer";
		EXPECT_EQ(std::string((char *)buf, 3), "abc");
	}
	ctx.utf8 = true;
	// Three letters, three bytes for the euro sign and three letters make 9; the terminator is not
	// counted.
	EXPECT_EQ(__nls_uni16s_to_vfsname(&ctx, &u, buf, sizeof(buf)), 9);
	EXPECT_STREQ((char *)buf, "abc\xE2\x82\xAC" "def");
}

TEST(qfat_checksum, long_name_checksum_and_entry_set_checksum)
{
	char name[] = "README  TXT";
	EXPECT_EQ(calc_chksum_1byte(name, 11, 0), 0x73);

	u8 entry[32], other[32];
	for (int i = 0; i < 32; i++)
		entry[i] = other[i] = (u8)(i * 7 + 1);
	// Bytes 2 and 3 of an exFAT file entry hold the checksum itself. CS_DIR_ENTRY has to skip
	// them, so changing them makes no difference, while CS_DEFAULT covers every byte.
	other[2] = 0xAA;
	other[3] = 0x55;
	EXPECT_EQ(calc_chksum_2byte(entry, 32, 0, CS_DIR_ENTRY), calc_chksum_2byte(other, 32, 0, CS_DIR_ENTRY));
	EXPECT_NE(calc_chksum_2byte(entry, 32, 0, CS_DEFAULT), calc_chksum_2byte(other, 32, 0, CS_DEFAULT));
}
