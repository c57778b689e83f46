/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Kernel user and group ids and their mapping (one user namespace). */
#include <linux/types.h>

/* Wraps raw ids in distinct one-member structs, so that passing a gid or a plain integer where a
   uid is expected fails to compile. The make and from helpers ignore their namespace argument and
   carry the number over unchanged, so converting there and back yields the same id. */
struct user_namespace {
	int level;
};
extern struct user_namespace init_user_ns;

#define KUIDT_INIT(v) (kuid_t{(uid_t)(v)})
#define KGIDT_INIT(v) (kgid_t{(gid_t)(v)})
#define GLOBAL_ROOT_UID KUIDT_INIT(0)
#define GLOBAL_ROOT_GID KGIDT_INIT(0)
/* The -1 becomes 4294967295, the one value uid_valid() rejects; make_kuid() lets it through, so
   its result still needs that check. */
#define INVALID_UID KUIDT_INIT(-1)
#define INVALID_GID KGIDT_INIT(-1)

static inline uid_t __kuid_val(kuid_t uid)
{
	return uid.val;
}
static inline gid_t __kgid_val(kgid_t gid)
{
	return gid.val;
}
static inline bool uid_eq(kuid_t a, kuid_t b)
{
	return a.val == b.val;
}
static inline bool gid_eq(kgid_t a, kgid_t b)
{
	return a.val == b.val;
}
static inline bool uid_valid(kuid_t uid)
{
	return uid.val != (uid_t)-1;
}
static inline bool gid_valid(kgid_t gid)
{
	return gid.val != (gid_t)-1;
}
static inline kuid_t make_kuid(struct user_namespace *, uid_t uid)
{
	return KUIDT_INIT(uid);
}
static inline kgid_t make_kgid(struct user_namespace *, gid_t gid)
{
	return KGIDT_INIT(gid);
}
static inline uid_t from_kuid(struct user_namespace *, kuid_t uid)
{
	return uid.val;
}
static inline gid_t from_kgid(struct user_namespace *, kgid_t gid)
{
	return gid.val;
}
static inline uid_t from_kuid_munged(struct user_namespace *, kuid_t uid)
{
	return uid.val;
}
static inline gid_t from_kgid_munged(struct user_namespace *, kgid_t gid)
{
	return gid.val;
}
