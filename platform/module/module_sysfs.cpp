// /sys/module/<name>/ of a loaded module: the parameters registry makes the
// directory and parameters/; the loader adds the module attribute table
// (refcnt, initstate, coresize, taint, reboot_multicmd) and holders/, where
// each module using this one's exports has a link.
#include "module_private.h"
#include <linux/kobject.h>
#include <linux/module.h>
#include <linux/sysfs.h>
#include <sim/params.h>

namespace {

struct module *kobj_module(struct kobject *kobj)
{
	return find_module(kobject_name(kobj));
}

ssize_t refcnt_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct module *mod = kobj_module(kobj);
	return mod ? sprintf(buf, "%i\n", module_refcount(mod)) : -ENODEV;
}

ssize_t initstate_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct module *mod = kobj_module(kobj);
	if (!mod)
		return -ENODEV;
	const char *state = mod->state == MODULE_STATE_LIVE	? "live"
			    : mod->state == MODULE_STATE_COMING ? "coming"
			    : mod->state == MODULE_STATE_GOING	? "going"
								: "unknown";
	return sprintf(buf, "%s\n", state);
}

ssize_t coresize_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct module *mod = kobj_module(kobj);
	return mod ? sprintf(buf, "%u\n", mod->core_layout.size) : -ENODEV;
}

ssize_t taint_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct module *mod = kobj_module(kobj);
	return mod ? sprintf(buf, "%s\n", mod->taints ? "P" : "") : -ENODEV;
}

/* Present in every module's directory: reboot takes multiple commands. */
ssize_t show_reboot_multicmd(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%u\n", 1);
}

struct kobj_attribute modinfo_refcnt = __ATTR(refcnt, 0444, refcnt_show, NULL);
struct kobj_attribute modinfo_initstate = __ATTR(initstate, 0444, initstate_show, NULL);
struct kobj_attribute modinfo_coresize = __ATTR(coresize, 0444, coresize_show, NULL);
struct kobj_attribute modinfo_taint = __ATTR(taint, 0444, taint_show, NULL);
struct kobj_attribute module_reboot_multicmd = __ATTR(reboot_multicmd, 0400, show_reboot_multicmd, NULL);

const struct attribute *const modinfo_attrs[] = {
	&modinfo_refcnt.attr, &modinfo_initstate.attr, &modinfo_coresize.attr,
	&modinfo_taint.attr,  &module_reboot_multicmd.attr, NULL,
};

} // namespace

namespace module_core {

/* mod_sysfs_setup(): the directory, parameters/, the attribute table, holders/ and the users' links. */
int module_sysfs_setup(module_private *m)
{
	const char *name = m->name.c_str();
	int ret = sim::module_params_setup(name);
	if (ret)
		return ret;
	struct kobject *kobj = sim::module_kobject(name);
	if (!kobj)
		return -ENOMEM;
	ret = sysfs_create_files(kobj, modinfo_attrs);
	if (ret)
		return ret;
	struct kobject *holders = kobject_create_and_add("holders", kobj);
	if (!holders)
		return -ENOMEM;
	m->holders_dir = holders;
	for (module_private *d : m->uses) {
		if (d->holders_dir && sysfs_create_link(d->holders_dir, kobj, name))
			pr_warn("%s: cannot link holder in %s\n", name, d->name.c_str());
	}
	return 0;
}

} // namespace module_core
