// SPDX-License-Identifier: GPL-2.0
/*
 * The dentry cache (fs/dcache.c). Dentries are hashed by (parent, name
 * hash) and found with the parent's ->d_compare; an unreferenced hashed
 * dentry, positive or negative, stays cached while its super block is
 * active; an unhashed one dies at its last dput, dropping its inode and
 * its parent.
 */
#include "vfs_private.h"

#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/string.h>

#include <array>

namespace vfs {
// Guards the hash chains, d_count, d_parent and the child and alias lists. It is not recursive, so
// code holding it uses __d_drop and __d_rehash, not d_drop and d_rehash.
std::mutex dcache_lock;
}

using vfs::dcache_lock;

namespace {

constexpr unsigned D_HASH_BITS = 16; /* short chains with tens of thousands of dentries */
std::array<struct hlist_head, 1u << D_HASH_BITS> d_hash_table; /* dcache_lock */

// Mixes the parent's address with the name hash and takes the top 16 bits of the 64-bit product,
// giving an index from 0 to 65535. The same name below two parents thus usually lands in different
// chains.
struct hlist_head *d_hash_head(const struct dentry *parent, u32 hash)
{
	unsigned long v = (unsigned long)parent / 64 + hash;

	v ^= v >> D_HASH_BITS;
	v *= 0x9e3779b97f4a7c15UL;
	return &d_hash_table[v >> (64 - D_HASH_BITS)];
}

/* Sets dentry's name storage to a copy of name; false without memory. */
bool set_name(struct dentry *dentry, const struct qstr *name)
{
	unsigned char *buf;

	// The strict comparison leaves a byte for the terminating zero. The old name buffer is not
	// freed here; d_move, which replaces a name, does that itself.
	if (name->len < sizeof(dentry->d_iname)) {
		buf = dentry->d_iname;
	} else {
		buf = (unsigned char *)kmalloc(name->len + 1, GFP_KERNEL);
		if (!buf)
			return false;
	}
	memmove(buf, name->name, name->len);
	buf[name->len] = 0;
	dentry->d_name.name = buf;
	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	return true;
}

void free_name(struct dentry *dentry)
{
	// Only a name too long for d_iname has its own allocation.
	if (dentry->d_name.name && dentry->d_name.name != dentry->d_iname)
		kfree((void *)dentry->d_name.name);
	dentry->d_name.name = nullptr;
}

struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry = (struct dentry *)kzalloc(sizeof(*dentry), GFP_KERNEL);

	if (!dentry)
		return nullptr;
	if (!set_name(dentry, name)) {
		kfree(dentry);
		return nullptr;
	}
	dentry->d_count = 1;
	dentry->d_sb = sb;
	// A dentry that is its own parent counts as a root; d_alloc replaces this with the real
	// parent.
	dentry->d_parent = dentry;
	INIT_HLIST_NODE(&dentry->d_hash);
	INIT_HLIST_NODE(&dentry->d_alias);
	INIT_LIST_HEAD(&dentry->d_child);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	d_set_d_op(dentry, sb->s_d_op);
	return dentry;
}

// The caller holds dcache_lock and the dentry is unhashed. Parent and name hash choose the chain,
// so both must be final before this call, or d_lookup searches another chain.
void __d_rehash(struct dentry *dentry)
{
	hlist_add_head(&dentry->d_hash, d_hash_head(dentry->d_parent, dentry->d_name.hash));
}

bool name_matches(const struct dentry *parent, const struct dentry *d, const struct qstr *name)
{
	if (parent->d_flags & DCACHE_OP_COMPARE)
		return !parent->d_op->d_compare(d, d->d_name.len, (const char *)d->d_name.name, name);
	return d->d_name.len == name->len && !memcmp(d->d_name.name, name->name, name->len);
}

/* Frees an unreferenced dentry taken off every list; returns its parent's
 * reference for the caller to drop (NULL for a root). */
struct dentry *dentry_kill(struct dentry *dentry, std::unique_lock<std::mutex> &lk)
{
	struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;
	struct inode *inode = dentry->d_inode;

	// Off the hash, the parent's list and the inode's alias list while the lock is still held, so
	// nobody can find the dentry once it is released.
	__d_drop(dentry);
	list_del_init(&dentry->d_child);
	if (inode)
		hlist_del_init(&dentry->d_alias);
	dentry->d_inode = nullptr;
	dentry->d_flags |= DCACHE_DENTRY_KILLED;
	// The lock goes before the callbacks and iput, which may evict the inode and run file system
	// code. The caller gets lk back unlocked.
	lk.unlock();
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);
	if (inode) {
		if (dentry->d_op && dentry->d_op->d_iput)
			dentry->d_op->d_iput(dentry, inode);
		else
			iput(inode);
	}
	free_name(dentry);
	kfree(dentry);
	return parent;
}

/* An unused dentry without children below parent (dcache_lock held). */
struct dentry *find_unused_leaf(struct dentry *parent)
{
	struct dentry *child;

	list_for_each_entry(child, &parent->d_subdirs, d_child) {
		struct dentry *found;

		// A dentry with children is never a candidate, as each child holds a reference on it; the
		// search goes down into it instead.
		if (list_empty(&child->d_subdirs)) {
			if (child->d_count == 0)
				return child;
			continue;
		}
		found = find_unused_leaf(child);
		if (found)
			return found;
	}
	return nullptr;
}

} // namespace

void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	dentry->d_op = op;
	// The flags mirror which operations exist, so name_matches and dput can test a bit without
	// checking d_op for NULL. Old bits are cleared first because the table may be replaced.
	dentry->d_flags &= ~(DCACHE_OP_HASH | DCACHE_OP_COMPARE | DCACHE_OP_REVALIDATE | DCACHE_OP_DELETE |
			     DCACHE_OP_PRUNE);
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DCACHE_OP_HASH;
	if (op->d_compare)
		dentry->d_flags |= DCACHE_OP_COMPARE;
	if (op->d_revalidate)
		dentry->d_flags |= DCACHE_OP_REVALIDATE;
	if (op->d_delete)
		dentry->d_flags |= DCACHE_OP_DELETE;
	if (op->d_prune)
		dentry->d_flags |= DCACHE_OP_PRUNE;
}
EXPORT_SYMBOL(d_set_d_op);

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);

	if (!dentry)
		return nullptr;
	std::lock_guard<std::mutex> g(dcache_lock);
	// Each child pins its parent. dentry_kill hands this reference back when the child dies.
	parent->d_count++;
	dentry->d_parent = parent;
	list_add(&dentry->d_child, &parent->d_subdirs);
	return dentry;
}
EXPORT_SYMBOL(d_alloc);

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct qstr q = QSTR_INIT(name, (u32)strlen(name));

	// The hash must come from the same parent-aware function that lookups use, or a file system
	// with its own hashing would never find this name.
	q.hash = d_name_hash(parent, q.name, q.len);
	return d_alloc(parent, &q);
}
EXPORT_SYMBOL(d_alloc_name);

struct dentry *d_make_root(struct inode *root_inode)
{
	static const struct qstr slash = QSTR_INIT("/", 1);
	struct dentry *res;

	// A NULL inode is accepted, so the result of a failed allocation can be passed straight in.
	// The inode reference is consumed on success and on failure alike.
	if (!root_inode)
		return nullptr;
	res = __d_alloc(root_inode->i_sb, &slash);
	if (!res) {
		iput(root_inode);
		return nullptr;
	}
	d_instantiate(res, root_inode);
	return res;
}
EXPORT_SYMBOL(d_make_root);

// The dentry takes over the caller's inode reference; no new one is taken, and dentry_kill or
// d_delete drops it. The dentry is not hashed here, which d_add does as well.
void d_instantiate(struct dentry *dentry, struct inode *inode)
{
	std::lock_guard<std::mutex> g(dcache_lock);

	if (inode)
		hlist_add_head(&dentry->d_alias, &inode->i_dentry);
	dentry->d_inode = inode;
}
EXPORT_SYMBOL(d_instantiate);

void d_rehash(struct dentry *dentry)
{
	std::lock_guard<std::mutex> g(dcache_lock);

	if (d_unhashed(dentry))
		__d_rehash(dentry);
}
EXPORT_SYMBOL(d_rehash);

void d_add(struct dentry *dentry, struct inode *inode)
{
	std::lock_guard<std::mutex> g(dcache_lock);

	if (inode)
		hlist_add_head(&dentry->d_alias, &inode->i_dentry);
	dentry->d_inode = inode;
	if (d_unhashed(dentry))
		__d_rehash(dentry);
}
EXPORT_SYMBOL(d_add);

// Consumes the inode reference. A directory that already has a dentry keeps it: that alias is
// moved to the new place and returned with a reference, to be used instead of dentry. NULL means
// dentry itself was hashed, negative if inode is NULL.
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
{
	if (IS_ERR(inode))
		return (struct dentry *)ERR_CAST(inode);
	if (inode && S_ISDIR(inode->i_mode)) {
		struct dentry *alias = d_find_any_alias(inode);

		if (alias) {
			d_move(alias, dentry);
			iput(inode);
			return alias;
		}
	}
	d_add(dentry, inode);
	return nullptr;
}
EXPORT_SYMBOL(d_splice_alias);

struct dentry *d_find_any_alias(struct inode *inode)
{
	std::lock_guard<std::mutex> g(dcache_lock);
	struct dentry *d;

	hlist_for_each_entry(d, &inode->i_dentry, d_alias) {
		d->d_count++;
		return d;
	}
	return nullptr;
}
EXPORT_SYMBOL(d_find_any_alias);

struct dentry *d_find_alias(struct inode *inode)
{
	std::lock_guard<std::mutex> g(dcache_lock);
	struct dentry *d, *unhashed = nullptr;

	hlist_for_each_entry(d, &inode->i_dentry, d_alias) {
		// A hashed alias or a root wins at once. An unhashed one is only remembered, and is
		// returned just for directories; for other inodes the result is then NULL.
		if (!d_unhashed(d) || IS_ROOT(d)) {
			d->d_count++;
			return d;
		}
		if (!unhashed)
			unhashed = d;
	}
	if (unhashed && S_ISDIR(inode->i_mode)) {
		unhashed->d_count++;
		return unhashed;
	}
	return nullptr;
}
EXPORT_SYMBOL(d_find_alias);

void __d_drop(struct dentry *dentry)
{
	hlist_del_init(&dentry->d_hash);
}
EXPORT_SYMBOL(__d_drop);

void d_drop(struct dentry *dentry)
{
	std::lock_guard<std::mutex> g(dcache_lock);

	__d_drop(dentry);
}
EXPORT_SYMBOL(d_drop);

/* After an unlink: the only user's dentry turns negative, else it leaves
 * the hash so that the next lookup asks the file system. */
void d_delete(struct dentry *dentry)
{
	std::unique_lock<std::mutex> lk(dcache_lock);
	struct inode *inode = dentry->d_inode;

	if (dentry->d_count == 1 && inode) {
		hlist_del_init(&dentry->d_alias);
		dentry->d_inode = nullptr;
		// iput may evict the inode and call the file system, so the lock is released first. The
		// dentry keeps its place in the hash as a negative entry.
		lk.unlock();
		iput(inode);
		return;
	}
	__d_drop(dentry);
}
EXPORT_SYMBOL(d_delete);

void d_invalidate(struct dentry *dentry)
{
	// Unhashing comes first so that new lookups miss the dentry while its unused descendants are
	// freed.
	d_drop(dentry);
	shrink_dcache_parent(dentry);
}
EXPORT_SYMBOL(d_invalidate);

void d_move(struct dentry *dentry, struct dentry *target)
{
	std::unique_lock<std::mutex> lk(dcache_lock);
	struct dentry *old_parent = dentry->d_parent;
	struct dentry *new_parent = target->d_parent;
	unsigned char *old_name = (unsigned char *)dentry->d_name.name;
	struct qstr name = target->d_name;

	if (dentry == target)
		return;
	// Both leave the hash before name and parent change. target stays unhashed, so lookups of the
	// new name find only dentry.
	__d_drop(dentry);
	__d_drop(target);
	if (set_name(dentry, &name)) {
		// Frees the old buffer only if it was a separate allocation and set_name really put
		// another in its place.
		if (old_name != dentry->d_iname && old_name != dentry->d_name.name)
			kfree(old_name);
	} else {
		WARN(1, "d_move: no memory for the name; %p keeps its old one\n", dentry);
	}
	if (old_parent != new_parent && !IS_ROOT(dentry)) {
		// The new parent gains a reference for the moved child; the old parent's is dropped after
		// the unlock, because dput takes dcache_lock itself.
		new_parent->d_count++;
		dentry->d_parent = new_parent;
		list_move(&dentry->d_child, &new_parent->d_subdirs);
	} else {
		// No parent changed, so there is no reference to drop below.
		old_parent = nullptr;
	}
	__d_rehash(dentry);
	lk.unlock();
	if (old_parent)
		dput(old_parent);
}
EXPORT_SYMBOL(d_move);

struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name)
{
	std::lock_guard<std::mutex> g(dcache_lock);
	struct dentry *d;

	hlist_for_each_entry(d, d_hash_head(parent, name->hash), d_hash) {
		// The cheap parent and hash tests come before the name comparison, which may call into the
		// file system.
		if (d->d_parent != parent || d->d_name.hash != name->hash)
			continue;
		if (!name_matches(parent, d, name))
			continue;
		// This may raise a cached dentry from 0 to 1. Negative dentries are returned too, so
		// callers have to check d_inode.
		d->d_count++;
		return d;
	}
	return nullptr;
}
EXPORT_SYMBOL(d_lookup);

struct dentry *dget(struct dentry *dentry)
{
	if (dentry) {
		std::lock_guard<std::mutex> g(dcache_lock);
		dentry->d_count++;
	}
	return dentry;
}
EXPORT_SYMBOL(dget);

struct dentry *dget_parent(struct dentry *dentry)
{
	// The lock keeps d_move from changing d_parent between reading it and counting the reference.
	// For a root the result is the dentry itself.
	std::lock_guard<std::mutex> g(dcache_lock);
	struct dentry *p = dentry->d_parent;

	p->d_count++;
	return p;
}
EXPORT_SYMBOL(dget_parent);

void dput(struct dentry *dentry)
{
	while (dentry) {
		std::unique_lock<std::mutex> lk(dcache_lock);

		WARN_ON(dentry->d_count <= 0);
		if (--dentry->d_count > 0)
			return;
		// ->d_delete runs under dcache_lock and so must not call anything that takes it. A nonzero
		// result unhashes the dentry, which makes it die below instead of staying cached.
		if ((dentry->d_flags & DCACHE_OP_DELETE) && dentry->d_op->d_delete(dentry))
			__d_drop(dentry);
		if (!d_unhashed(dentry) && (dentry->d_sb->s_flags & SB_ACTIVE))
			return; /* cached */
		// Killing a child releases its reference on the parent, so the loop goes on with the
		// parent. A long chain of dying ancestors thus needs no recursion.
		dentry = dentry_kill(dentry, lk);
	}
}
EXPORT_SYMBOL(dput);

void shrink_dcache_parent(struct dentry *parent)
{
	for (;;) {
		std::unique_lock<std::mutex> lk(dcache_lock);
		// The search restarts from the top each round because dentry_kill released the lock and
		// the tree may have changed. parent itself is never a victim.
		struct dentry *victim = find_unused_leaf(parent);
		struct dentry *up;

		if (!victim)
			return;
		up = dentry_kill(victim, lk);
		/* Drop the victim's reference on its parent: an unused parent is
		 * a leaf candidate of the next round. */
		lk.lock();
		// A plain decrement rather than dput, which could free the parent or walk further up.
		// Until this line the victim's reference keeps up alive.
		up->d_count--;
	}
}
EXPORT_SYMBOL(shrink_dcache_parent);

void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *root = sb->s_root;

	if (!root)
		return;
	sb->s_root = nullptr;
	shrink_dcache_parent(root);
	{
		std::lock_guard<std::mutex> g(dcache_lock);
		// One reference, the super block's own, must be left. With more, or with children left,
		// the tree is reported and kept, since freeing it would pull it from under its users.
		if (!list_empty(&root->d_subdirs) || root->d_count != 1) {
			pr_err("BUG: Dentry %p{c=%d} still in use on umount of %s\n", root, root->d_count,
			       sb->s_id);
			return;
		}
	}
	// d_make_root does not hash the root, so this last dput frees it instead of caching it.
	dput(root);
}
EXPORT_SYMBOL(shrink_dcache_for_umount);

char *dentry_path_raw(struct dentry *dentry, char *buf, int buflen)
{
	std::lock_guard<std::mutex> g(dcache_lock);
	char *end = buf + buflen;

	// The shortest result, "/", needs two bytes with its terminator.
	if (buflen < 2)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	*--end = 0;
	if (IS_ROOT(dentry)) {
		*--end = '/';
		return end;
	}
	// The path is built backwards from the end of buf, so the result seldom starts at buf. For
	// /a/b in 16 bytes the zero is at 15, b at 14 and the first slash at 11: buf + 11 is returned.
	while (!IS_ROOT(dentry)) {
		u32 len = dentry->d_name.len;

		// The extra byte is for the slash in front of the name.
		if ((long)len + 1 > end - buf)
			return (char *)ERR_PTR(-ENAMETOOLONG);
		end -= len;
		memcpy(end, dentry->d_name.name, len);
		*--end = '/';
		dentry = dentry->d_parent;
	}
	return end;
}
EXPORT_SYMBOL(dentry_path_raw);
