// SPDX-License-Identifier: GPL-2.0
/*
 * The deletion log: which deleted files and directories are worth a line,
 * and in which ring. Extensions are looked up in two hash tables built once
 * at start: media and documents (logged when large) and temporary files
 * (never logged).
 */
#include "fslog.h"

#include <linux/errno.h>
#include <linux/hash.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/slab.h>
#include <linux/stringhash.h>

// Decides whether a deletion is logged and formats its line. For a file, dlog_classify picks a
// class or -1 from the mount name, file-system magic, extension and size, and dlog_store_path then
// writes the line to that class's ring. Directories skip classification: dlog_rmdir_path goes by
// mount and depth alone. The extension tables are shared by all lookups without a lock, so they
// must be filled before the first deletion and not freed while hooks can run. Unmount lines are
// separate and use only sys_umount_trace_status.
#define DLOG_MM_MIN_SIZE (512 * 1024)

// The table owns the node, while keyword points at a string literal and must not be freed.
struct dlog_keyword {
	struct hlist_node hlist;
	const char *keyword;
};

struct hlist_head ext_tbl_mm[1 << DLOG_HASH_BITS];
struct hlist_head ext_tbl_tmp[1 << DLOG_HASH_BITS];

namespace {

/* Media and document extensions, then temporary-file ones; each list ends
 * with an empty entry. */
const char *const dlog_keyword_tbl_mm[] = {
	"arw", "bmp", "cr2", "dng", "gif", "jpeg", "jpg", "nef", "nrw", "orf", "pef", "png", "raf",
	"rw2", "srw", "wbmp", "webp", "3ga", "aac", "amr", "awb", "dff", "dsf", "flac", "imy", "m4a",
	"mid", "midi", "mka", "mp3", "mpga", "mxmf", "oga", "ogg", "ota", "rtttl", "rtx", "smf", "wav",
	"wma", "xmf", "dcf", "3g2", "3gp", "3gpp", "3gpp2", "ak3g", "asf", "avi", "divx", "flv", "m2t",
	"m2ts", "m4v", "mkv", "mp4", "mpeg", "mpg", "mts", "skm", "tp", "trp", "ts", "webm", "wmv",
	"asc", "csv", "doc", "docm", "docx", "dot", "dotx", "htm", "html", "hwdt", "hwp", "hwpx", "hwt",
	"memo", "pdf", "pot", "potx", "pps", "ppsx", "ppt", "pptm", "pptx", "rtf", "kwdoc", "kwn", "kwp",
	"xls", "xlsm", "xlsx", "xlt", "xltx", "xml", "",
};
static_assert(ARRAY_SIZE(dlog_keyword_tbl_mm) == 98);

const char *const dlog_keyword_tbl_tmp[] = {
	"db-shm", "shm", "bak", "mbak", "gz", "log", "swap", "dcs", "tmp", "temp", "txt", "",
};
static_assert(ARRAY_SIZE(dlog_keyword_tbl_tmp) == 12);

u32 ext_hash(const char *ext)
{
	// Folds the hash to 7 bits, so the result is 0 to 127 and fits either table. It is
	// case-sensitive, hence the lower-casing in is_ext.
	return hash_32(full_name_hash(NULL, ext, (unsigned int)strlen(ext)), DLOG_HASH_BITS);
}

int build_table(struct hlist_head *tbl, const char *const *words)
{
	for (u32 i = 0; i < (1U << DLOG_HASH_BITS); i++)
		INIT_HLIST_HEAD(&tbl[i]);
	// Stops at the empty string; without that last entry the loop would run past the array. If an
	// allocation fails, words already added stay linked, where free_table can reach them.
	for (; **words; words++) {
		auto *kw = (struct dlog_keyword *)kzalloc(sizeof(struct dlog_keyword), GFP_KERNEL);

		if (!kw)
			return -ENOMEM;
		kw->keyword = *words;
		hlist_add_head(&kw->hlist, &tbl[ext_hash(*words)]);
	}
	return 0;
}

void free_table(struct hlist_head *tbl)
{
	for (u32 i = 0; i < (1U << DLOG_HASH_BITS); i++) {
		struct dlog_keyword *kw;
		struct hlist_node *n;

		// The safe iterator keeps the next node in n, since kw is freed inside the loop.
		hlist_for_each_entry_safe(kw, n, &tbl[i], hlist) {
			hlist_del(&kw->hlist);
			kfree(kw);
		}
	}
}

} // namespace

int dlog_keyword_hash_init(void)
{
	int err = build_table(ext_tbl_mm, dlog_keyword_tbl_mm);

	if (err)
		return err;
	return build_table(ext_tbl_tmp, dlog_keyword_tbl_tmp);
}
device_initcall(dlog_keyword_hash_init);

void dlog_keyword_hash_exit(void)
{
	free_table(ext_tbl_mm);
	free_table(ext_tbl_tmp);
}

bool is_ext(const char *name, char token, struct hlist_head *tbl)
{
	const char *p = strrchr(name, token);
	struct dlog_keyword *kw;
	bool found = false;
	char *ext;

	// Rejects a name without the separator and one that ends in it, such as "file.".
	if (!p || !p[1])
		return false;
	// The caller's name is const, so the lower-casing needs a copy. The allocation may sleep, and
	// its failure counts as no match.
	ext = kstrdup(p + 1, GFP_KERNEL);
	if (!ext)
		return false;
	for (char *c = ext; *c; c++)
		if (*c >= 'A' && *c <= 'Z')
			*c += 'a' - 'A';
	hlist_for_each_entry(kw, &tbl[ext_hash(ext)], hlist) {
		if (!strcmp(kw->keyword, ext)) {
			found = true;
			break;
		}
	}
	kfree(ext);
	return found;
}

int dlog_classify(const char *mnt_name, unsigned long magic, const char *name, loff_t size, int *mark)
{
	// The mark is set on every path, even when -1 is returned. "data" and "emulated" are accepted
	// whatever their magic; other mounts except "efs" must match a listed one.
	if (!strcmp(mnt_name, "data")) {
		*mark = 0;
	} else if (!strcmp(mnt_name, "efs")) {
		*mark = -1;
		// Returns before the extension checks, so even a small or temporary file is logged here.
		return DLOG_EFS;
	} else if (!strcmp(mnt_name, "emulated")) {
		*mark = 2;
	} else {
		*mark = -1;
		if (magic != MSDOS_SUPER_MAGIC && magic != SDCARDFS_SUPER_MAGIC && magic != QFAT_SUPER_MAGIC &&
		    magic != FUSE_SUPER_MAGIC)
			return -1;
	}
	// A media file of 524288 bytes is logged; one of 524287 gives -1 and does not fall through to
	// DLOG_ETC.
	if (is_ext(name, '.', ext_tbl_mm))
		return size >= DLOG_MM_MIN_SIZE ? DLOG_MM : -1;
	// The '-' lookup catches suffixes behind another extension: "a.sqlite-shm" yields "sqlite-shm"
	// after the dot, which is not listed, but "shm" after the dash, which is.
	if (is_ext(name, '.', ext_tbl_tmp) || is_ext(name, '-', ext_tbl_tmp))
		return -1;
	return DLOG_ETC;
}

void dlog_store_path(const char *path, uid_t uid, unsigned long parent_ino, unsigned long ino, loff_t size,
		     bool has_inode, int klass, int mark)
{
	long long sz = 0;
	char unit = 'B';
	// Marks 2 and -1 both print as 's'.
	char m = mark == 0 ? 'd' : 's';

	if (!has_inode) {
		ino = 0;
	} else if (size < 1024) {
		sz = size;
	} else {
		// The shift rounds down: 2047 bytes print as 1K, while 1023 print as 1023B.
		sz = size >> 10;
		unit = 'K';
	}
	switch (klass) {
	case DLOG_EFS:
		fslog_dlog_efs("\"%s\" (%lu, %lu, %lld%c)\n", path, parent_ino, ino, sz, unit);
		break;
	case DLOG_ETC:
		fslog_dlog_etc("[%c]\"%s\" (%u, %lu, %lu, %lld%c)\n", m, path, uid, parent_ino, ino, sz, unit);
		break;
	case DLOG_MM:
		fslog_dlog_mm("[%c]\"%s\" (%u, %lu, %lu, %lld%c)\n", m, path, uid, parent_ino, ino, sz, unit);
		break;
	}
}

void dlog_rmdir_path(const char *mnt_name, const char *path, int depth, uid_t uid, unsigned long parent_ino)
{
	// Keeps depths 0 to 2 on "data" only, which is why the mark below is a constant 'd'.
	if (strcmp(mnt_name, "data") || depth < 0 || depth > 2)
		return;
	fslog_dlog_rmdir("[%c]\"%s\" (%u, %lu)\n", 'd', path, uid, parent_ino);
}

int sys_umount_trace_status;
// Indexed by the UMOUNT_* values, so the order must follow that enum.
const char *const umount_exit_str[4] = { "ADDED_TASK", "REMAIN_NS", "REMAIN_CNT", "DELAY_TASK" };

void fslog_sys_umount(const char *dev_name, unsigned int major, unsigned int minor, unsigned long magic,
		      int mnt_flags, int flags, uid_t ruid, const char *comm)
{
	static const char *const quiet[] = { "main", "ch_zygote", "usap32", "usap64" };
	// Read once, so the range check and the array index below use the same value even if another
	// unmount changes it meanwhile.
	int status = READ_ONCE(sys_umount_trace_status);

	if (magic != QFAT_SUPER_MAGIC && magic != MSDOS_SUPER_MAGIC)
		return;
	if (ruid != 0)
		return;
	for (const char *q : quiet)
		if (!strcmp(comm, q))
			return;
	fslog_stlog("[SYS](%s[%u:%u]): umount(mf:0x%x, f:0x%x, %s)\n", dev_name, major, minor, mnt_flags, flags,
		    status >= 0 && status < 4 ? umount_exit_str[status] : "UNKNOWN");
}
