/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Shared state of the VFS stand-in. */
#include <linux/fs.h>

#include <mutex>

namespace vfs {

/* Guards the dentry tree: hash chains, children lists, alias lists, d_count,
 * names and parents. ->d_compare and ->d_delete run under it and must not
 * reenter the dcache. */
extern std::mutex dcache_lock;

/* Lists of a super block made by hand (tests) are set up on first use. */
void sb_lists_ready(struct super_block *sb);

} // namespace vfs
