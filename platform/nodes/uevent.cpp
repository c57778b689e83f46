// Uevents (lib/kobject_uevent.c): the environment is built as the kernel
// builds it and the event is recorded instead of broadcast.
#include "kernfs.h"

#include <linux/printk.h>
#include <linux/export.h>
#include <linux/slab.h>

namespace {

/* Indexed by enum kobject_action. */
const char *const kobject_actions[KOBJ_MAX] = {
	"add", "remove", "change", "move", "online", "offline", "bind", "unbind",
};

// Held across numbering and recording together, so records are stored in sequence order.
std::mutex uevent_lock;
u64 uevent_seqnum; /* uevent_lock */
std::vector<sim::uevent_record> &records() /* uevent_lock */
{
	// Allocated once and not destroyed, so it stays usable while other static objects are torn
	// down at exit.
	static auto *v = new std::vector<sim::uevent_record>;
	return *v;
}

void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	for (int i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}
		// Moves the pointers down and leaves the text in the buffer. The index stays put, because
		// the next entry has moved into this slot: with A, MODALIAS=x, B, the result is A, B and a
		// count of 2.
		for (int j = i; j + 1 < env->envp_idx; j++)
			env->envp[j] = env->envp[j + 1];
		env->envp_idx--;
	}
}

// Takes the sequence number and records the event, as the netlink
// broadcast would send it.
int send_uevent(struct kobj_uevent_env *env, const char *action, const char *devpath)
{
	std::lock_guard<std::mutex> g(uevent_lock);
	// The first event gets number 1. A number is used up even if it does not fit in the
	// environment, which leaves a gap.
	int err = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
	if (err)
		return err;
	sim::uevent_record r;
	r.devpath = devpath;
	r.action = action;
	// Copies the strings, because the caller frees the environment after this returns.
	for (int i = 0; i < env->envp_idx; i++)
		r.env.emplace_back(env->envp[i]);
	records().push_back(std::move(r));
	return 0;
}

} // namespace

int kobject_action_type(const char *buf, size_t count, enum kobject_action *type)
{
	// Accepts text as a sysfs store receives it, dropping one trailing newline or NUL: "add\n"
	// with count 4 is matched as 3 characters.
	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	for (int action = KOBJ_ADD; action < KOBJ_MAX; action++) {
		const char *name = kobject_actions[action];
		// Comparing lengths first stops a prefix from matching, so "on" is not taken for "online".
		if (strlen(name) == count && !strncmp(name, buf, count)) {
			*type = (enum kobject_action)action;
			return 0;
		}
	}
	return -EINVAL;
}

// Packs the strings one after another in env->buf, each with its NUL. "ACTION=add" takes 10
// characters plus the NUL, so the next variable starts at offset 11.
int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	if (env->envp_idx >= (int)ARRAY_SIZE(env->envp)) {
		WARN(1, KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	size_t room = sizeof(env->buf) - env->buflen;
	va_list args;
	va_start(args, format);
	int len = vsnprintf(&env->buf[env->buflen], room, format, args);
	va_end(args);
	// A length equal to the room means the NUL did not fit and the text was cut. Neither index has
	// moved yet, so the earlier variables stay intact.
	if (len < 0 || (size_t)len >= room) {
		WARN(1, KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}
EXPORT_SYMBOL(add_uevent_var);

// The event goes out on the kset the kobject (or its nearest ancestor)
// belongs to; without one it is refused with -EINVAL.
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	// The cast turns a negative action into a large value, so one comparison covers both ends of
	// the table.
	if ((unsigned)action >= KOBJ_MAX)
		return -EINVAL;
	const char *action_string = kobject_actions[action];
	struct kobject *top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset) {
		pr_debug("kobject: '%s' (%p): %s: attempted to send uevent without kset!\n",
			 kobject_name(kobj), kobj, __func__);
		return -EINVAL;
	}
	struct kset *kset = top_kobj->kset;
	const struct kset_uevent_ops *uevent_ops = kset->uevent_ops;

	// A suppressed event, one the filter rejects and one without a subsystem name all return 0, so
	// callers cannot tell them from an event that was recorded.
	if (kobj->uevent_suppress)
		return 0;
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(kset, kobj))
		return 0;
	const char *subsystem =
		uevent_ops && uevent_ops->name ? uevent_ops->name(kset, kobj) : kobject_name(&kset->kobj);
	if (!subsystem)
		return 0;

	auto *env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	int err = -ENOENT;
	if (!devpath)
		goto exit;
	err = add_uevent_var(env, "ACTION=%s", action_string);
	if (!err)
		err = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (!err)
		err = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	// The caller's variables follow the three standard ones and precede what the kset's uevent
	// callback adds. SEQNUM comes last, in send_uevent.
	for (int i = 0; !err && envp_ext && envp_ext[i]; i++)
		err = add_uevent_var(env, "%s", envp_ext[i]);
	if (err)
		goto exit;
	if (uevent_ops && uevent_ops->uevent) {
		err = uevent_ops->uevent(kset, kobj, env);
		if (err) {
			pr_debug("kobject: '%s' (%p): %s: uevent() returned %d\n", kobject_name(kobj), kobj,
				 __func__, err);
			goto exit;
		}
	}
	// Runs after the callback, so a MODALIAS it added is also stripped for unbind. The sent flags
	// are set before send_uevent and stay set if that fails.
	switch (action) {
	case KOBJ_ADD:
		kobj->state_add_uevent_sent = 1;
		break;
	case KOBJ_REMOVE:
		kobj->state_remove_uevent_sent = 1;
		break;
	case KOBJ_UNBIND:
		zap_modalias_env(env);
		break;
	default:
		break;
	}
	err = send_uevent(env, action_string, devpath);
exit:
	// Also reached when no path could be built; kfree accepts the null pointer.
	kfree(devpath);
	kfree(env);
	return err;
}
EXPORT_SYMBOL(kobject_uevent_env);

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, NULL);
}
EXPORT_SYMBOL(kobject_uevent);

namespace sim {

// Returns a copy, so the caller can walk the events without the lock while new ones are recorded.
std::vector<uevent_record> uevents()
{
	std::lock_guard<std::mutex> g(uevent_lock);
	return records();
}

void uevents_clear()
{
	std::lock_guard<std::mutex> g(uevent_lock);
	records().clear();
}

} // namespace sim
