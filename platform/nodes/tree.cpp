// The node tree: linking, lookup by path, and removal that drains running
// operations first, like kernfs's active references.
#include <condition_variable>
#include <deque>

#include "kernfs.h"

#include <linux/printk.h>

namespace nodes {

// Guards the children maps and parent links. It is not recursive, and kn_find, kn_path, kn_add and
// kn_remove all take it, so none of them may be called with it held.
std::mutex tree_lock;

namespace {

// Added to a node's active count when it is removed: new operations fail,
// running ones drain to exactly this value.
constexpr int DEACTIVATED_BIAS = INT_MIN / 2;

// Kept apart from tree_lock so that a remover waiting for operations to finish does not block
// lookups elsewhere in the tree.
std::mutex drain_lock;
std::condition_variable drain_cv;
std::atomic<unsigned long> next_ino{1};

struct tree_roots {
	kernfs_node *root;
	kernfs_node *sys;
	kernfs_node *proc;
	kernfs_node *dev;
};

kernfs_node *make_root_dir(kernfs_node *parent, const char *name, fs f)
{
	kernfs_node *kn = kn_new(name, kind::dir, f, S_IFDIR | 0555);
	if (parent && kn_add(parent, kn))
		panic("node tree: cannot create /%s", name);
	return kn;
}

// The static local is built once, on first use, even with several threads calling, so there is no
// separate setup step to order. Directories start at 0555; sys and dev are then raised to 0755
// while proc keeps 0555.
const tree_roots &roots_of_tree()
{
	static const tree_roots r = [] {
		tree_roots t;
		t.root = kn_new("", kind::dir, fs::root, S_IFDIR | 0755);
		t.sys = make_root_dir(t.root, "sys", fs::sysfs);
		t.proc = make_root_dir(t.root, "proc", fs::proc);
		t.dev = make_root_dir(t.root, "dev", fs::dev);
		t.sys->inode.i_mode = S_IFDIR | 0755;
		t.dev->inode.i_mode = S_IFDIR | 0755;
		return t;
	}();
	return r;
}

void split_path(std::string_view path, std::deque<std::string> *out)
{
	size_t i = 0;
	while (i < path.size()) {
		size_t j = path.find('/', i);
		if (j == std::string_view::npos)
			j = path.size();
		// Empty components are skipped, so "/a//b/" yields a and b, and "/" yields nothing.
		if (j > i)
			out->emplace_back(path.substr(i, j - i));
		i = j + 1;
	}
}

// Collects @kn and its descendants, parents before children.
void collect_locked(kernfs_node *kn, std::vector<kernfs_node *> *out)
{
	out->push_back(kn);
	for (auto &c : kn->children)
		collect_locked(c.second, out);
}

// The node must already carry the bias. The caller must not hold an active reference on it, or the
// count could not reach the awaited value.
void wait_drained(kernfs_node *kn)
{
	std::unique_lock<std::mutex> g(drain_lock);
	drain_cv.wait(g, [kn] { return kn->active.load() == DEACTIVATED_BIAS; });
}

// Runs ->release of every file still open on a removed node, once. The
// lock stays held so that a file's last fput, which takes it to leave the
// list, cannot free the file under a ->release running here.
void rundown_open_files(kernfs_node *kn)
{
	std::lock_guard<std::mutex> g(kn->open_lock);
	for (auto &[file, ops] : kn->opens)
		if (ops && ops->release)
			ops->release(&kn->inode, file);
	kn->opens.clear();
}

} // namespace

kernfs_node *root()
{
	return roots_of_tree().root;
}

kernfs_node *sys_root()
{
	return roots_of_tree().sys;
}

kernfs_node *proc_root()
{
	return roots_of_tree().proc;
}

kernfs_node *dev_root()
{
	return roots_of_tree().dev;
}

// Returns an unlinked node whose creation reference belongs to the caller until kn_add takes it
// over.
kernfs_node *kn_new(std::string_view name, kind k, fs f, umode_t mode)
{
	kernfs_node *kn = new kernfs_node();
	kn->name = std::string(name);
	kn->kind = k;
	kn->fs = f;
	kn_init_inode(kn);
	static constexpr umode_t type_bits[] = {S_IFDIR, S_IFREG, S_IFLNK, S_IFCHR, S_IFBLK};
	// The type comes from the kind, and type bits in the mode argument are ignored. The table is
	// indexed by the kind's value, so its order must follow the enum.
	kn->inode.i_mode = (umode_t)((mode & S_IALLUGO) | type_bits[(int)k]);
	kn->inode.i_ino = next_ino++;
	kn->inode.i_nlink = 1;
	kn->dentry.d_inode = &kn->inode;
	// Points into the node's own string, so the name must not be changed while the dentry is in
	// use.
	kn->dentry.d_name.name = (const unsigned char *)kn->name.c_str();
	kn->dentry.d_name.len = (u32)kn->name.size();
	return kn;
}

// All checks and the insertion happen under one lock hold, so two adds of the same name cannot
// both succeed. Success passes the caller's reference to the parent's map; on failure the caller
// still owns it.
int kn_add(kernfs_node *parent, kernfs_node *kn)
{
	std::lock_guard<std::mutex> g(tree_lock);
	if (parent->kind != kind::dir)
		return -ENOTDIR;
	if (parent->active.load() < 0)
		return -ENOENT;
	if (parent->children.count(kn->name))
		return -EEXIST;
	// A child pins its parent, so walking up from a referenced node does not reach freed memory.
	kn->parent = kn_get(parent);
	kn->dentry.d_parent = &parent->dentry;
	parent->children.emplace(kn->name, kn);
	return 0;
}

// Sets the upward link without entering the node in the parent's map: kn_path works for it, but
// kn_find and kn_list do not see it there.
void kn_attach(kernfs_node *parent, kernfs_node *kn)
{
	std::lock_guard<std::mutex> g(tree_lock);
	kn->parent = kn_get(parent);
	kn->dentry.d_parent = &parent->dentry;
}

kernfs_node *kn_get(kernfs_node *kn)
{
	if (kn)
		kn->count++;
	return kn;
}

void kn_put(kernfs_node *kn)
{
	// Freeing a node releases its hold on the parent, which may free that too. The loop climbs the
	// chain without recursion and reads the parent before the delete.
	while (kn && --kn->count == 0) {
		kernfs_node *parent = kn->parent;
		delete kn;
		kn = parent;
	}
}

// A plain increment could raise the count of a node already being removed and upset its drain. The
// exchange succeeds only from a non-negative value, and a failed one reloads v for another try.
bool kn_get_active(kernfs_node *kn)
{
	int v = kn->active.load();
	while (v >= 0) {
		if (kn->active.compare_exchange_weak(v, v + 1))
			return true;
	}
	return false;
}

void kn_put_active(kernfs_node *kn)
{
	// With two operations running at removal, the count is the bias plus 2; the second put reaches
	// the bias and wakes the remover. On a live node the count is not negative, so this returns.
	if (--kn->active != DEACTIVATED_BIAS)
		return;
	// The remover waits under drain_lock: take it so the wake-up is not lost.
	std::lock_guard<std::mutex> g(drain_lock);
	drain_cv.notify_all();
}

bool kn_removed(const kernfs_node *kn)
{
	return kn->active.load() < 0;
}

int gone_errno(const kernfs_node *kn)
{
	return kn->fs == fs::sysfs ? -ENODEV : -EIO;
}

// Unlinks the subtree, waits for running operations, releases open files, then drops the tree's
// references. A caller that uses the node afterwards needs its own reference, as kn_remove_child
// has.
void kn_remove(kernfs_node *kn)
{
	if (!kn)
		return;
	std::vector<kernfs_node *> sub;
	{
		std::lock_guard<std::mutex> g(tree_lock);
		// A node already removed is left alone, so its tree reference is not dropped twice.
		if (kn->active.load() < 0)
			return;
		collect_locked(kn, &sub);
		// The whole subtree is closed to new operations before the first wait, so none can start
		// on one node while another drains.
		for (kernfs_node *n : sub)
			n->active += DEACTIVATED_BIAS;
		if (kn->parent) {
			auto it = kn->parent->children.find(kn->name);
			if (it != kn->parent->children.end() && it->second == kn)
				kn->parent->children.erase(it);
		}
	}
	// Waits without tree_lock, since a running operation may need that lock to finish.
	for (kernfs_node *n : sub)
		wait_drained(n);
	for (kernfs_node *n : sub)
		rundown_open_files(n);
	// Break the parent<->child references of the removed subtree; the
	// top node's link from its parent was dropped above.
	std::vector<kernfs_node *> drop;
	{
		std::lock_guard<std::mutex> g(tree_lock);
		for (kernfs_node *n : sub) {
			for (auto &c : n->children)
				drop.push_back(c.second);
			n->children.clear();
		}
	}
	// Dropped outside the lock, from a list gathered beforehand, because a put may delete the node
	// whose map was being walked.
	for (kernfs_node *n : drop)
		kn_put(n);
	kn_put(kn);
}

int kn_remove_child(kernfs_node *parent, std::string_view name)
{
	kernfs_node *kn = kn_find(parent, name);
	if (!kn)
		return -ENOENT;
	kn_remove(kn);
	kn_put(kn);
	return 0;
}

kernfs_node *kn_find(kernfs_node *parent, std::string_view name)
{
	std::lock_guard<std::mutex> g(tree_lock);
	auto it = parent->children.find(name);
	if (it == parent->children.end())
		return nullptr;
	// The reference is taken under the lock; otherwise a removal could free the node before the
	// caller gets it. The caller must put it.
	return kn_get(it->second);
}

// Linked children take precedence. The directory's own lookup is then tried without tree_lock
// held, and not on a removed directory.
kernfs_node *kn_lookup_child(kernfs_node *dir, const std::string &name)
{
	kernfs_node *kn = kn_find(dir, name);
	if (!kn && dir->dops && dir->dops->lookup && !kn_removed(dir))
		kn = dir->dops->lookup(dir, name);
	return kn;
}

std::string kn_path(const kernfs_node *kn)
{
	std::lock_guard<std::mutex> g(tree_lock);
	std::vector<const std::string *> names;
	// The root has no parent and adds no name, so its path comes out as "/". The collected
	// pointers refer to names inside the nodes and are used under the lock.
	for (const kernfs_node *n = kn; n && n->parent; n = n->parent)
		names.push_back(&n->name);
	std::string p;
	for (auto it = names.rbegin(); it != names.rend(); ++it)
		p += "/" + **it;
	return p.empty() ? "/" : p;
}

// Strips the common leading components, climbs once for each one left in from, then descends into
// to. From /a/b/c to /a/d gives ../../d; from /a/b/c to /a gives ../.. once the trailing slash is
// cut; equal paths give an empty string.
std::string kn_relative(const kernfs_node *from, const kernfs_node *to)
{
	std::deque<std::string> a, b;
	split_path(kn_path(from), &a);
	split_path(kn_path(to), &b);
	while (!a.empty() && !b.empty() && a.front() == b.front()) {
		a.pop_front();
		b.pop_front();
	}
	std::string rel;
	for (size_t i = 0; i < a.size(); i++)
		rel += "../";
	for (size_t i = 0; i < b.size(); i++)
		rel += b[i] + (i + 1 < b.size() ? "/" : "");
	if (!rel.empty() && rel.back() == '/')
		rel.pop_back();
	return rel;
}

sim::node_entry kn_entry(const kernfs_node *kn)
{
	sim::node_entry e;
	e.name = kn->name;
	switch (kn->kind) {
	case kind::dir:
		e.type = 'd';
		break;
	case kind::link:
		e.type = 'l';
		break;
	case kind::chr:
		e.type = 'c';
		break;
	case kind::blk:
		e.type = 'b';
		break;
	default:
		e.type = 'f';
		break;
	}
	e.mode = kn->inode.i_mode & 07777;
	e.target = kn->target;
	return e;
}

void kn_list(kernfs_node *dir, std::vector<sim::node_entry> *out)
{
	out->clear();
	{
		std::lock_guard<std::mutex> g(tree_lock);
		for (auto &c : dir->children)
			out->push_back(kn_entry(c.second));
	}
	if (dir->dops && dir->dops->list && !kn_removed(dir))
		dir->dops->list(dir, out);
	// Puts linked children and those the directory's list callback supplied into one order by
	// name.
	std::sort(out->begin(), out->end(),
		  [](const sim::node_entry &x, const sim::node_entry &y) { return x.name < y.name; });
}

} // namespace nodes
