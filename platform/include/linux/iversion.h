/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* The inode change counter (linux/iversion.h), kept as a plain count. */
#include <linux/fs.h>

/* Keeps the count with relaxed atomics: concurrent increments are not lost, but accesses to other
   inode fields get no ordering from it. */
static inline void inode_set_iversion(struct inode *inode, u64 val)
{
	__atomic_store_n(&inode->i_version, val, __ATOMIC_RELAXED);
}
static inline u64 inode_peek_iversion(const struct inode *inode)
{
	return __atomic_load_n(&inode->i_version, __ATOMIC_RELAXED);
}
/* Same as a peek: it leaves no mark, since inode_inc_iversion() adds one unconditionally. */
static inline u64 inode_query_iversion(struct inode *inode)
{
	return inode_peek_iversion(inode);
}
static inline void inode_inc_iversion(struct inode *inode)
{
	__atomic_add_fetch(&inode->i_version, 1, __ATOMIC_RELAXED);
}
static inline bool inode_eq_iversion(const struct inode *inode, u64 old)
{
	return inode_peek_iversion(inode) == old;
}
