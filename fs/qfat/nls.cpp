// SPDX-License-Identifier: GPL-2.0
/*
 * Name conversion between VFS names, UTF-16 long names and 8.3 short names,
 * the up-cased name hash and the entry checksums.
 */
#include "nls.h"

#include <linux/kernel.h>
#include <linux/errno.h>

#include "upcase.h"

namespace {

/* Characters a short name cannot hold; stored as '_'. */
constexpr u16 bad_dos_chars[] = {
	'+', ',', ';', '=', '[', ']',
	0xFF0B, 0xFF0C, 0xFF1B, 0xFF1D, 0xFF3B, 0xFF3D,
};

/* Characters (besides controls) that make a VFS name lossy. */
constexpr u16 bad_uni_chars[] = { '"', '*', '/', ':', '<', '>', '?', '\\', '|' };

bool in_set(const u16 *set, size_t n, u16 c)
{
	return std::find(set, set + n, c) != set + n;
}

bool is_bad_dos_char(u16 c)
{
	return in_set(bad_dos_chars, ARRAY_SIZE(bad_dos_chars), c);
}

bool is_lossy_uni_char(u16 c)
{
	return c < 0x20 || in_set(bad_uni_chars, ARRAY_SIZE(bad_uni_chars), c);
}

u16 nls_upper(const struct qfat_nls_ctx *ctx, u16 c)
{
	return ctx->casesensitive ? c : upcase_unit(ctx->upcase, c);
}

bool charset_is_utf8(const struct nls_table *t)
{
	return t && !strcmp(t->charset, "utf8");
}

/* A high surrogate followed by a low one, read through the UTF-8 table. */
bool surrogate_pair(const struct qfat_nls_ctx *ctx, const u16 *u, s32 room)
{
	return charset_is_utf8(ctx->nls_io) && room >= 2 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 &&
	       u[1] <= 0xDFFF;
}

/* Bytes skipped after an undecodable character of charset t. */
s32 bad_char_skip(const struct nls_table *t)
{
	return charset_is_utf8(t) ? 1 : 2;
}

/* One unit to bytes of table t; '_' (and lossy) when it has no form. */
s32 uni_to_bytes(struct nls_table *t, u16 uni, u8 *buf, s32 *lossy)
{
	s32 n;

	if (uni < 0x80) {
		buf[0] = (u8)uni;
		return 1;
	}
	n = t ? t->uni2char(uni, buf, NLS_MAX_CHARSET_SIZE) : -EINVAL;
	if (n <= 0) {
		buf[0] = '_';
		if (lossy)
			*lossy |= NLS_NAME_LOSSY;
		return 1;
	}
	return n;
}

/*
 * Bytes of table t to one unit; the bytes consumed (never past len), or 0
 * with '_' in *uni and *skip set when the bytes do not decode.
 */
s32 bytes_to_uni(struct nls_table *t, const u8 *p, s32 len, u16 *uni, s32 *skip)
{
	s32 n;

	if (p[0] < 0x80) {
		*uni = p[0];
		return 1;
	}
	n = t ? t->char2uni(p, std::min(len, (s32)NLS_MAX_CHARSET_SIZE), uni) : -EINVAL;
	if (n > 0 && n <= len)
		return n;
	*uni = '_';
	*skip = std::min(bad_char_skip(t), len);
	return 0;
}

} // namespace

/* Rotate right by one bit, then add: the FAT long-name checksum over the
 * 11 bytes of a short name. */
u8 calc_chksum_1byte(void *data, s32 len, u8 chksum)
{
	const u8 *c = (const u8 *)data;

	for (s32 i = 0; i < len; i++)
		chksum = (u8)(((chksum & 1) << 7 | chksum >> 1) + c[i]);
	return chksum;
}

/* 16-bit variant; type CS_DIR_ENTRY skips bytes 2-3 (the checksum field of
 * an exFAT file entry). */
u16 calc_chksum_2byte(void *data, s32 len, u16 chksum, s32 type)
{
	const u8 *c = (const u8 *)data;

	for (s32 i = 0; i < len; i++) {
		if (type == CS_DIR_ENTRY && (i == 2 || i == 3))
			continue;
		chksum = (u16)(((chksum & 1) << 15 | chksum >> 1) + c[i]);
	}
	return chksum;
}

u16 *__nls_wstrchr(u16 *str, u16 wchar)
{
	for (s32 i = 0; i <= MAX_NAME_LENGTH && str[i]; i++)
		if (str[i] == wchar)
			return str + i;
	return nullptr;
}

s32 __nls_cmp_sfn(const u8 *a, const u8 *b)
{
	return memcmp(a, b, DOS_NAME_LENGTH);
}

s32 __nls_cmp_uniname(const struct qfat_nls_ctx *ctx, const u16 *a, const u16 *b)
{
	for (s32 i = 0; i < MAX_NAME_LENGTH; i++) {
		if (nls_upper(ctx, a[i]) != nls_upper(ctx, b[i]))
			return 1;
		if (!a[i])
			return 0;
	}
	return 0;
}

/* Always over the up-cased name, whatever namecase says: the hash is part of
 * the on-disk format, and other systems and fsck look names up by it. */
u16 __nls_name_hash(const struct qfat_nls_ctx *ctx, const u16 *name, s32 len)
{
	u16 hash = 0;

	for (s32 i = 0; i < len; i++) {
		u16 c = upcase_unit(ctx->upcase, name[i]);
		u8 b[2] = { (u8)c, (u8)(c >> 8) };

		hash = calc_chksum_2byte(b, 2, hash, CS_DEFAULT);
	}
	return hash;
}

/*
 * UTF-16 name -> 8.3 short name in the code page. Spaces and all but the
 * last '.' are dropped, characters a short name cannot hold become '_',
 * letters are stored upper case with the lower-case parts noted in the case
 * byte; what does not fit is reported as over-long.
 */
s32 __nls_uni16s_to_sfn(const struct qfat_nls_ctx *ctx, const UNI_NAME_T *p_uniname, DOS_NAME_T *p_dosname,
			s32 *p_lossy)
{
	const u16 *uniname = p_uniname->name;
	const u16 *end = uniname + MAX_NAME_LENGTH;
	const u16 *last_period = nullptr;
	u8 *dosname = p_dosname->name;
	u8 buf[NLS_MAX_CHARSET_SIZE];
	s32 i = 0, lossy = NLS_NAME_NO_LOSSY;
	u8 lower = 0, upper = 0;
	bool mixed = false;

	memset(dosname, ' ', DOS_NAME_LENGTH);
	for (const u16 *p = uniname; p < end && *p; p++)
		if (*p == '.')
			last_period = p;

	while (i < DOS_NAME_LENGTH && uniname < end) {
		if (i == 8) {
			if (!last_period)
				break;
			if (uniname <= last_period) {
				if (uniname < last_period)
					lossy |= NLS_NAME_OVERLEN;
				uniname = last_period + 1;
				continue;
			}
		}
		if (*uniname == 0)
			break;

		if (*uniname == ' ') {
			lossy |= NLS_NAME_LOSSY;
		} else if (*uniname == '.') {
			if (uniname < last_period)
				lossy |= NLS_NAME_LOSSY;
			else
				i = 8;
		} else if (is_bad_dos_char(*uniname)) {
			lossy |= NLS_NAME_LOSSY;
			dosname[i++] = '_';
		} else {
			s32 len = uni_to_bytes(ctx->nls_disk, *uniname, buf, &lossy);

			if (len > 1) {
				if (i < 8 && i + len > 8) {
					/* The base is full: go on with the extension. */
					i = 8;
					continue;
				}
				if (i >= 8 && i + len > DOS_NAME_LENGTH)
					break;
				mixed = true;
				memcpy(dosname + i, buf, len);
				i += len;
			} else {
				u8 part = i < 8 ? 0x08 : 0x10;
				u8 c = buf[0];

				if (c >= 'a' && c <= 'z') {
					c -= 'a' - 'A';
					lower |= part;
				} else if (c >= 'A' && c <= 'Z') {
					upper |= part;
				}
				dosname[i++] = c;
			}
		}
		uniname++;
	}

	if (dosname[0] == 0xE5)
		dosname[0] = 0x05;
	if (uniname < end && *uniname != 0)
		lossy |= NLS_NAME_OVERLEN;
	p_dosname->name_case = (mixed || (upper & lower)) ? 0xFF : lower;
	if (p_lossy)
		*p_lossy = lossy;
	return i;
}

/* 8.3 short name -> UTF-16, lower-casing the parts the case byte names;
 * trailing spaces pad each part, inner spaces are kept. */
s32 __nls_sfn_to_uni16s(const struct qfat_nls_ctx *ctx, const DOS_NAME_T *p_dosname, UNI_NAME_T *p_uniname)
{
	const u8 *dosname = p_dosname->name;
	u8 buf[DOS_NAME_LENGTH + 1];
	u16 *uniname = p_uniname->name;
	s32 n = 0, unilen = 0;

	s32 base_len = 8, ext_len = 3;

	/* Only trailing spaces pad a part; inner spaces are characters. */
	while (base_len > 0 && dosname[base_len - 1] == ' ')
		base_len--;
	while (ext_len > 0 && dosname[8 + ext_len - 1] == ' ')
		ext_len--;

	for (s32 i = 0; i < base_len; i++) {
		u8 c = (i == 0 && dosname[0] == 0x05) ? 0xE5 : dosname[i];

		if ((p_dosname->name_case & 0x08) && c >= 'A' && c <= 'Z')
			c += 'a' - 'A';
		buf[n++] = c;
	}
	if (ext_len) {
		buf[n++] = '.';
		for (s32 i = 8; i < 8 + ext_len; i++) {
			u8 c = dosname[i];

			if ((p_dosname->name_case & 0x10) && c >= 'A' && c <= 'Z')
				c += 'a' - 'A';
			buf[n++] = c;
		}
	}

	for (s32 i = 0; i < n && unilen < MAX_NAME_LENGTH;) {
		s32 skip = 0;
		s32 used = bytes_to_uni(ctx->nls_disk, buf + i, n - i, uniname + unilen, &skip);

		i += used ? used : skip;
		unilen++;
	}
	uniname[unilen] = 0;
	p_uniname->name_len = (u8)unilen;
	return unilen;
}

/* UTF-16 name -> NUL-terminated VFS name in buf of buflen bytes. */
s32 __nls_uni16s_to_vfsname(const struct qfat_nls_ctx *ctx, const UNI_NAME_T *p_uniname, u8 *p_cstring,
			    s32 buflen)
{
	const u16 *uniname = p_uniname->name;
	u8 buf[NLS_MAX_CHARSET_SIZE];
	s32 out = 0;

	if (buflen <= 0)
		return 0;
	if (ctx->utf8) {
		/* One byte stays free for the NUL. */
		out = utf16s_to_utf8s(uniname, MAX_NAME_LENGTH, UTF16_HOST_ENDIAN, p_cstring, buflen - 1);
		p_cstring[out] = '\0';
		return out;
	}

	for (s32 i = 0; i < MAX_NAME_LENGTH && uniname[i]; i++) {
		s32 len;

		/* The UTF-8 table knows single units only; a character past the
		 * BMP (a surrogate pair on disk) has its four bytes in UTF-8. */
		if (surrogate_pair(ctx, uniname + i, MAX_NAME_LENGTH - i)) {
			len = utf32_to_utf8(0x10000 + (((unicode_t)uniname[i] - 0xD800) << 10) + (uniname[i + 1] - 0xDC00),
					    buf, sizeof(buf));
			i++;
		} else {
			len = uni_to_bytes(ctx->nls_io, uniname[i], buf, nullptr);
		}
		if (len <= 0)
			continue;
		if (out + len >= buflen) {
			memcpy(p_cstring + out, buf, buflen - 1 - out);
			out = buflen - 1;
			break;
		}
		memcpy(p_cstring + out, buf, len);
		out += len;
	}
	p_cstring[out] = '\0';
	return out;
}

/* VFS name of len bytes -> UTF-16 name with its length and hash. */
s32 __nls_vfsname_to_uni16s(const struct qfat_nls_ctx *ctx, const u8 *p_cstring, const s32 len,
			    UNI_NAME_T *p_uniname, s32 *p_lossy)
{
	u16 *uniname = p_uniname->name;
	s32 unilen = 0, lossy = NLS_NAME_NO_LOSSY;

	if (ctx->utf8) {
		unilen = utf8s_to_utf16s(p_cstring, len, UTF16_HOST_ENDIAN, uniname, MAX_NAME_LENGTH + 2);
		if (unilen < 0)
			return unilen;
		if (unilen > MAX_NAME_LENGTH)
			return -ENAMETOOLONG;
		for (s32 i = 0; i < unilen; i++)
			if (is_lossy_uni_char(uniname[i]))
				lossy |= NLS_NAME_LOSSY;
	} else {
		s32 i = 0;

		while (i < len && p_cstring[i] && unilen < MAX_NAME_LENGTH) {
			s32 skip = 0, used;
			unicode_t u;

			if (charset_is_utf8(ctx->nls_io) && p_cstring[i] >= 0xF0 &&
			    (used = utf8_to_utf32(p_cstring + i, len - i, &u)) > 0 && u > 0xFFFF) {
				if (unilen + 2 > MAX_NAME_LENGTH)
					return -ENAMETOOLONG;
				u -= 0x10000;
				uniname[unilen++] = (u16)(0xD800 + (u >> 10));
				uniname[unilen++] = (u16)(0xDC00 + (u & 0x3FF));
				i += used;
				continue;
			}
			used = bytes_to_uni(ctx->nls_io, p_cstring + i, len - i, uniname + unilen, &skip);

			if (!used)
				lossy |= NLS_NAME_LOSSY;
			i += used ? used : skip;
			if (is_lossy_uni_char(uniname[unilen]))
				lossy |= NLS_NAME_LOSSY;
			unilen++;
		}
		/* A name cut to fit would name another file. */
		if (i < len && p_cstring[i])
			return -ENAMETOOLONG;
	}

	uniname[unilen] = 0;
	p_uniname->name_len = (u8)unilen;
	p_uniname->name_hash = __nls_name_hash(ctx, uniname, unilen);
	if (p_lossy)
		*p_lossy = lossy;
	return unilen;
}
