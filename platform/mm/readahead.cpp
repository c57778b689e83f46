// SPDX-License-Identifier: GPL-2.0
/*
 * The vm sysctl mmap_readaround_limit: the cap, in pages, of the read-around
 * window of a file fault (filemap_fault takes the smaller of the file's
 * read-ahead size and this limit when the page cache reads around).
 */
#include <linux/export.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/sysctl.h>

int mmap_readaround_limit = 32;
EXPORT_SYMBOL(mmap_readaround_limit);

namespace {

int zero = 0;

struct ctl_table vm_readaround_table[] = {
	{
		.procname = "mmap_readaround_limit",
		.data = &mmap_readaround_limit,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = &zero,
	},
	{},
};

struct ctl_table_header *readaround_header;

int readaround_sysctl_init(void)
{
	readaround_header = register_sysctl("vm", vm_readaround_table);
	if (!readaround_header)
		return -ENOMEM;
	return 0;
}
core_initcall(readaround_sysctl_init);

} // namespace

/* The read-around window of a fault for a file whose read-ahead size is ra_pages. */
unsigned long mmap_readaround_window(unsigned long ra_pages)
{
	int limit = READ_ONCE(mmap_readaround_limit);
	return min(ra_pages, (unsigned long)max(limit, 0));
}
EXPORT_SYMBOL(mmap_readaround_window);
