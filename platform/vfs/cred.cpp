// SPDX-License-Identifier: GPL-2.0
/* Per-thread credentials of the stand-in's tasks (current_cred, fs_struct umask). */
#include <linux/cred.h>
#include <linux/export.h>
#include <sim/vfs.h>

#include <algorithm>

namespace {

// The defaults are uid 0 and gid 0, so a thread outside any cred_scope passes capable_fowner().
struct thread_cred {
	uid_t uid = 0;
	gid_t gid = 0;
	std::vector<gid_t> groups;
	unsigned umask = 022;
};

// One copy per thread: a cred_scope does not affect other threads, and a new thread starts from
// the defaults, not from its creator's values.
thread_local thread_cred cur;

} // namespace

kuid_t current_fsuid(void)
{
	return KUIDT_INIT(cur.uid);
}
EXPORT_SYMBOL(current_fsuid);

kgid_t current_fsgid(void)
{
	return KGIDT_INIT(cur.gid);
}
EXPORT_SYMBOL(current_fsgid);

kuid_t current_uid(void)
{
	return KUIDT_INIT(cur.uid);
}
EXPORT_SYMBOL(current_uid);

// Real, effective and file system ids are one stored value here, so they cannot differ.
kuid_t current_euid(void)
{
	return KUIDT_INIT(cur.uid);
}
EXPORT_SYMBOL(current_euid);

kgid_t current_gid(void)
{
	return KGIDT_INIT(cur.gid);
}
EXPORT_SYMBOL(current_gid);

bool in_group_p(kgid_t grp)
{
	return grp.val == cur.gid || std::find(cur.groups.begin(), cur.groups.end(), grp.val) != cur.groups.end();
}
EXPORT_SYMBOL(in_group_p);

unsigned int current_umask(void)
{
	return cur.umask;
}
EXPORT_SYMBOL(current_umask);

bool capable_fowner(void)
{
	return cur.uid == 0;
}
EXPORT_SYMBOL(capable_fowner);

namespace sim {

// Saves the thread's values and installs new ones until destruction. Scopes must end on the thread
// that made them and in reverse order, or the wrong values come back.
cred_scope::cred_scope(uid_t uid, gid_t gid, unsigned umask, std::vector<gid_t> groups)
{
	saved_uid_ = cur.uid;
	saved_gid_ = cur.gid;
	saved_umask_ = cur.umask;
	saved_groups_.swap(cur.groups); /* no copy of the lists per scope */
	cur.uid = uid;
	cur.gid = gid;
	cur.umask = umask;
	cur.groups = std::move(groups);
}

cred_scope::~cred_scope()
{
	cur.uid = saved_uid_;
	cur.gid = saved_gid_;
	cur.umask = saved_umask_;
	cur.groups.swap(saved_groups_);
}

} // namespace sim
