// SPDX-License-Identifier: GPL-2.0
/*
 * Mount options: the token table, the parse and the rules applied after it
 * (allow_utime from dmask, the utf8 advice, discard only where the device
 * supports it).
 */
#include "qfat.h"

#include <linux/blkdev.h>
#include <linux/cred.h>
#include <linux/parser.h>
#include <linux/slab.h>
#include <linux/string.h>

// Turns a comma-separated mount option string into a filled qfat_mount_options. The structure
// starts from qfat_default_options, then qfat_parse_options cuts the string into pieces, and
// parse_one matches each piece against the token table and stores its value. Defaults must come
// first, because parsing frees or compares what is already there. The character set name is the
// one heap-owned field, and qfat_free_options releases it.
const char qfat_default_iocharset[] = "utf8";
const char qfat_iocharset_with_utf8[] = "iso8859-1";

namespace {

enum {
	Opt_uid,
	Opt_gid,
	Opt_umask,
	Opt_dmask,
	Opt_fmask,
	Opt_allow_utime,
	Opt_codepage,
	Opt_charset,
	Opt_utf8,
	Opt_time_offset,
	Opt_namecase,
	Opt_tz_utc,
	Opt_adj_hidsect,
	Opt_delay,
	Opt_smart,
	Opt_ausize,
	Opt_packing,
	Opt_defrag,
	Opt_symlink,
	Opt_debug,
	Opt_err_cont,
	Opt_err_panic,
	Opt_err_ro,
	Opt_err,
	Opt_discard,
	Opt_fs,
	Opt_adj_req,
};

// match_token takes the first pattern that fits, and a null pattern fits anything, so the Opt_err
// entry must stay last: it ends the search and catches unknown pieces.
const match_table_t qfat_tokens = {
	{Opt_uid, "uid=%u"},
	{Opt_gid, "gid=%u"},
	{Opt_umask, "umask=%o"},
	{Opt_dmask, "dmask=%o"},
	{Opt_fmask, "fmask=%o"},
	{Opt_allow_utime, "allow_utime=%o"},
	{Opt_codepage, "codepage=%u"},
	{Opt_charset, "iocharset=%s"},
	{Opt_utf8, "utf8"},
	{Opt_time_offset, "time_offset=%d"},
	{Opt_namecase, "namecase=%u"},
	{Opt_tz_utc, "tz=UTC"},
	{Opt_adj_hidsect, "adj_hid"},
	{Opt_delay, "delay"},
	{Opt_smart, "smart"},
	{Opt_ausize, "ausize=%u"},
	{Opt_packing, "packing=%u"},
	{Opt_defrag, "defrag"},
	{Opt_symlink, "symlink=%u"},
	{Opt_debug, "debug"},
	{Opt_err_cont, "errors=continue"},
	{Opt_err_panic, "errors=panic"},
	{Opt_err_ro, "errors=remount-ro"},
	{Opt_discard, "discard"},
	{Opt_fs, "fs=%s"},
	{Opt_adj_req, "adj_req"},
	{Opt_err, nullptr},
};

/* One piece; 0 or -EINVAL / -ENOMEM. */
int parse_one(struct super_block *sb, char *p, int silent, struct qfat_mount_options *opts)
{
	substring_t args[MAX_OPT_ARGS];
	int token = match_token(p, qfat_tokens, args);
	int option;
	char *tmp;

	// Numbers are converted here once, so the second switch can use option directly. Masks are
	// read as octal with or without a leading zero: "dmask=22" and "dmask=022" both give 18.
	switch (token) {
	case Opt_uid:
	case Opt_gid:
	case Opt_umask:
	case Opt_dmask:
	case Opt_fmask:
	case Opt_allow_utime:
	case Opt_codepage:
	case Opt_time_offset:
	case Opt_namecase:
	case Opt_ausize:
	case Opt_packing:
	case Opt_symlink: {
		bool octal = token == Opt_umask || token == Opt_dmask || token == Opt_fmask ||
			     token == Opt_allow_utime;
		if ((octal ? match_octal(&args[0], &option) : match_int(&args[0], &option)) != 0)
			return -EINVAL;
		break;
	}
	default:
		option = 0;
		break;
	}

	switch (token) {
	case Opt_uid:
		opts->fs_uid = (uid_t)option;
		break;
	case Opt_gid:
		opts->fs_gid = (gid_t)option;
		break;
	case Opt_umask:
		// Sets both masks, so order matters: "umask=022,dmask=077" keeps 077 for directories,
		// while the reverse order ends with 022 for both.
		opts->fs_fmask = opts->fs_dmask = (u16)option;
		break;
	case Opt_dmask:
		opts->fs_dmask = (u16)option;
		break;
	case Opt_fmask:
		opts->fs_fmask = (u16)option;
		break;
	case Opt_allow_utime:
		// Only the group and other write bits survive, so a given value can never equal the
		// all-ones "not set" mark that qfat_parse_options tests for.
		opts->allow_utime = (u16)(option & 0022);
		break;
	case Opt_codepage:
		opts->codepage = (u16)option;
		break;
	case Opt_charset:
		// The test compares addresses, not text: the built-in default is static and must not reach
		// kfree, while a user's "iocharset=utf8" is a heap copy and must.
		if (opts->iocharset != qfat_default_iocharset)
			kfree(opts->iocharset);
		opts->iocharset = nullptr;
		tmp = match_strdup(&args[0]);
		if (!tmp) {
			// Points back to the static default so that a later qfat_free_options has nothing
			// stale to free.
			opts->iocharset = (char *)qfat_default_iocharset;
			return -ENOMEM;
		}
		opts->iocharset = tmp;
		break;
	case Opt_utf8:
		opts->utf8 = 1;
		break;
	case Opt_time_offset:
		// Both ends are allowed, so the range is -1440 to 1440.
		if (option < -24 * 60 || option > 24 * 60)
			return -EINVAL;
		opts->tz_utc = 1;
		opts->time_offset = option;
		break;
	case Opt_namecase:
		opts->casesensitive = option > 0;
		break;
	case Opt_tz_utc:
		opts->tz_utc = 1;
		opts->time_offset = 0;
		break;
	case Opt_adj_hidsect:
		opts->adj_hidsect = 1;
		break;
	case Opt_delay:
		opts->improved_allocation |= QFAT_ALLOC_DELAY;
		break;
	case Opt_smart:
		opts->improved_allocation |= QFAT_ALLOC_SMART;
		break;
	case Opt_ausize:
		// Accepts powers of two only: 16 & 15 is 0 and passes, 12 & 11 is 8 and fails.
		if (option <= 0 || (option & (option - 1)))
			return -EINVAL;
		opts->amap_opt.sect_per_au = (u32)option;
		pr_info("[QFAT] set AU size by option : %u sectors\n", (u32)option);
		break;
	case Opt_packing:
		opts->amap_opt.packing_ratio = (u32)option;
		break;
	case Opt_defrag:
		pr_info("[QFAT] defragmentation config is not enabled. ignore\n");
		break;
	case Opt_symlink:
		opts->symlink = option > 0;
		break;
	case Opt_debug:
		break;
	case Opt_err_cont:
		opts->errors = QFAT_ERRORS_CONT;
		break;
	case Opt_err_panic:
		opts->errors = QFAT_ERRORS_PANIC;
		break;
	case Opt_err_ro:
		opts->errors = QFAT_ERRORS_RO;
		break;
	case Opt_discard:
		opts->discard = 1;
		break;
	case Opt_fs:
		// The matched argument is only a range within the option string, so strcmp needs a
		// terminated copy, which is freed on both outcomes.
		tmp = match_strdup(&args[0]);
		if (!tmp)
			return -ENOMEM;
		if (!strcmp(tmp, "auto") || !strcmp(tmp, "exfat") || !strcmp(tmp, "vfat")) {
			opts->fs_type = !strcmp(tmp, "auto") ? FS_TYPE_AUTO
					: !strcmp(tmp, "exfat") ? FS_TYPE_EXFAT
								: FS_TYPE_VFAT;
			qfat_log_msg(sb, KERN_ERR, "set fs-type by option    : %s", tmp);
			kfree(tmp);
			break;
		}
		kfree(tmp);
		qfat_log_msg(sb, KERN_ERR, "invalid fs-type, only allow auto, exfat, vfat");
		return -EINVAL;
	case Opt_adj_req:
		opts->adj_req = 1;
		break;
	default:
		// silent hides the message only; the piece is still refused.
		if (!silent)
			qfat_msg(sb, KERN_ERR, "unrecognized mount option \"%s\" or missing value", p);
		return -EINVAL;
	}
	return 0;
}

} // namespace

void qfat_default_options(struct qfat_mount_options *opts)
{
	unsigned umask = current_umask();

	opts->fs_uid = from_kuid_munged(&init_user_ns, current_fsuid());
	opts->fs_gid = from_kgid_munged(&init_user_ns, current_fsgid());
	opts->fs_fmask = opts->fs_dmask = (u16)umask;
	// All ones marks "not given"; the real value is derived from the final dmask after parsing.
	opts->allow_utime = (u16)~0;
	opts->codepage = 437;
	opts->iocharset = (char *)qfat_default_iocharset;
	opts->casesensitive = 0;
	opts->utf8 = 0;
	opts->adj_hidsect = 0;
	opts->tz_utc = 0;
	opts->time_offset = 0;
	opts->improved_allocation = 0;
	opts->amap_opt.packing_ratio = 0;
	opts->amap_opt.sect_per_au = 0;
	opts->amap_opt.misaligned_sect = 0;
	opts->symlink = 0;
	opts->errors = QFAT_ERRORS_RO;
	opts->discard = 0;
	opts->fs_type = FS_TYPE_AUTO;
	opts->adj_req = 0;
	opts->defrag = 0;
}

void qfat_free_options(struct qfat_mount_options *opts)
{
	if (opts->iocharset && opts->iocharset != qfat_default_iocharset)
		kfree(opts->iocharset);
	// Resetting the pointer makes a repeated call harmless.
	opts->iocharset = (char *)qfat_default_iocharset;
}

s32 qfat_parse_options(struct super_block *sb, char *options, int silent, struct qfat_mount_options *opts)
{
	char *p;

	// strsep writes terminators into the caller's string and yields empty pieces for doubled
	// commas, which are skipped. A null string still gets the rules below. On an error, earlier
	// pieces stay applied, including an allocated iocharset.
	while (options && (p = strsep(&options, ",")) != nullptr) {
		int err;

		if (!*p)
			continue;
		err = parse_one(sb, p, silent, opts);
		if (err)
			return err;
	}

	// Done after the loop so that the last dmask or umask counts: a dmask of 002 gives 020, and
	// 022 gives 0.
	if (opts->allow_utime == (u16)~0)
		opts->allow_utime = ~opts->fs_dmask & 0022;
	if (opts->utf8 && strcmp(opts->iocharset, qfat_iocharset_with_utf8))
		qfat_msg(sb, KERN_WARNING, "utf8 enabled, \"iocharset=%s\" is recommended",
			 qfat_iocharset_with_utf8);
	if (opts->discard && sb->s_bdev && !blk_queue_discard(bdev_get_queue(sb->s_bdev))) {
		qfat_msg(sb, KERN_WARNING, "mounting with \"discard\" option, but the device does not support discard");
		opts->discard = 0;
	}
	return 0;
}
