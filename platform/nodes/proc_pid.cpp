// /proc/<pid>/ and /proc/self (fs/proc/base.c, fs/proc/root.c): a
// directory per process of the task list, made when looked up, holding the
// registered per-process entries.
#include "kernfs.h"

#include <linux/proc_fs.h>
#include <linux/export.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/task.h>

using namespace nodes;

namespace {

// Gives /proc one directory per process plus a "self" link, both made when looked up. A lookup in
// the root turns a decimal name into a directory node that carries the pid; a lookup inside it
// copies that pid to a file node whose operations come from the table of registered entries.
// get_proc_task() and proc_pid_nr() later read the pid back from the inode. Registration, lookup
// and listing share the table under pid_mtx.
struct pid_entry {
	std::string name;
	umode_t mode;
	const struct file_operations *fops;
};

std::mutex pid_mtx;
// Built on first use and never destroyed, so static initializers may call it in whatever order
// they run.
std::vector<pid_entry> &pid_entries() /* pid_mtx */
{
	static auto *v = new std::vector<pid_entry>;
	return *v;
}

// A decimal pid without leading zeros, like name_to_int().
bool parse_pid(const std::string &s, pid_t *out)
{
	// At most nine digits: 999999999 fits in a 32-bit pid_t, so the loop below cannot overflow.
	// "0" parses, and proc_root_lookup() turns it away.
	if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0'))
		return false;
	pid_t v = 0;
	for (char c : s) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + (c - '0');
	}
	*out = v;
	return true;
}

bool task_exists(pid_t pid)
{
	// The pointer is only compared with NULL inside the RCU read section, so no task reference is
	// needed.
	rcu_read_lock();
	bool found = find_task_by_vpid(pid) != NULL;
	rcu_read_unlock();
	return found;
}

kernfs_node *pid_entry_lookup(kernfs_node *dir, const std::string &name)
{
	std::lock_guard<std::mutex> g(pid_mtx);
	for (const auto &e : pid_entries()) {
		if (e.name != name)
			continue;
		kernfs_node *kn = kn_new(name, kind::file, nodes::fs::proc, S_IFREG | (e.mode & S_IALLUGO));
		kn->fops = e.fops;
		kn->pid = dir->pid;
		kn_attach(dir, kn);
		return kn;
	}
	return nullptr;
}

void pid_entry_list(kernfs_node *dir, std::vector<sim::node_entry> *out)
{
	std::lock_guard<std::mutex> g(pid_mtx);
	for (const auto &e : pid_entries())
		out->push_back({e.name, 'f', (unsigned)(e.mode & 07777), ""});
}

const nodes::dir_ops pid_dir_ops = {
	.lookup = pid_entry_lookup,
	.list = pid_entry_list,
};

pid_t self_tgid()
{
	struct task_struct *t = current;
	return t ? task_tgid_nr(t) : 0;
}

kernfs_node *proc_root_lookup(kernfs_node *dir, const std::string &name)
{
	if (name == "self") {
		pid_t tgid = self_tgid();
		if (tgid <= 0)
			return nullptr;
		kernfs_node *kn = kn_new("self", kind::link, nodes::fs::proc, S_IFLNK | S_IRWXUGO);
		kn->target = std::to_string(tgid);
		kn_attach(dir, kn);
		return kn;
	}
	pid_t pid;
	// The pid of a non-leader thread is accepted too, although the listing leaves it out.
	if (!parse_pid(name, &pid) || pid <= 0 || !task_exists(pid))
		return nullptr;
	kernfs_node *kn = kn_new(name, kind::dir, nodes::fs::proc, S_IFDIR | S_IRUGO | S_IXUGO);
	kn->pid = pid;
	kn->dops = &pid_dir_ops;
	kn_attach(dir, kn);
	return kn;
}

// "self" and one directory per thread-group leader.
void proc_root_list(kernfs_node *dir, std::vector<sim::node_entry> *out)
{
	pid_t tgid = self_tgid();
	if (tgid > 0)
		out->push_back({"self", 'l', 0777, std::to_string(tgid)});
	std::vector<pid_t> pids;
	struct task_struct *p;
	read_lock(&tasklist_lock);
	for_each_process(p) {
		// With tgid 10, thread 10 is listed and thread 12 is not. Names are built from the
		// collected numbers after tasklist_lock is dropped.
		if (p->pid > 0 && p->pid == p->tgid)
			pids.push_back(p->pid);
	}
	read_unlock(&tasklist_lock);
	for (pid_t pid : pids)
		out->push_back({std::to_string(pid), 'd', 0555, ""});
}

const nodes::dir_ops proc_root_ops = {
	.lookup = proc_root_lookup,
	.list = proc_root_list,
};

// The constant exists for its initializer, which hooks these operations into the proc root during
// static initialization.
[[maybe_unused]] const int proc_root_ops_set = (proc_root()->dops = &proc_root_ops, 0);

} // namespace

int proc_pid_entry_register(const char *name, umode_t mode, const struct file_operations *fops)
{
	if (!name || !*name || strchr(name, '/') || !fops)
		return -EINVAL;
	std::lock_guard<std::mutex> g(pid_mtx);
	for (const auto &e : pid_entries())
		if (e.name == name)
			return -EEXIST;
	// A mode without permission bits becomes 0444.
	if ((mode & S_IALLUGO) == 0)
		mode |= S_IRUGO;
	pid_entries().push_back({name, mode, fops});
	return 0;
}
EXPORT_SYMBOL(proc_pid_entry_register);

void proc_pid_entry_unregister(const char *name)
{
	std::lock_guard<std::mutex> g(pid_mtx);
	auto &v = pid_entries();
	v.erase(std::remove_if(v.begin(), v.end(), [name](const pid_entry &e) { return e.name == name; }),
		v.end());
}
EXPORT_SYMBOL(proc_pid_entry_unregister);

struct task_struct *get_proc_task(const struct inode *inode)
{
	pid_t pid = nodes::kn_of(inode)->pid;
	if (pid <= 0)
		return NULL;
	rcu_read_lock();
	struct task_struct *t = find_task_by_vpid(pid);
	// The reference must be taken before the RCU section ends, or the task could be freed first.
	// The caller owns it and has to drop it with put_task_struct().
	if (t)
		get_task_struct(t);
	rcu_read_unlock();
	return t;
}
EXPORT_SYMBOL(get_proc_task);

pid_t proc_pid_nr(const struct inode *inode)
{
	return nodes::kn_of(inode)->pid;
}
EXPORT_SYMBOL(proc_pid_nr);
