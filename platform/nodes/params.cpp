// Module parameters (kernel/params.c): the standard types' set/get, arrays
// and strings, the registry grouped by module name, and
// /sys/module/<module>/parameters/<param>.
#include <set>

#include "kernfs.h"

#include <linux/init.h>
#include <linux/export.h>
#include <linux/moduleparam.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <sim/params.h>

using namespace nodes;

namespace {

// The registry. Lock order: params_mtx -> tree locks (never the other way:
// param files take param_lock only).
std::mutex params_mtx;

// One registered parameter. The group is the module name, or for built-in code the part of the
// name before the dot.
struct param_entry {
	std::string group;
	std::string name; /* as in sysfs and on the command line */
	const struct kernel_param *kp;
	// False for built-in parameters, the only ones param_sysfs_init looks for when it collects
	// groups.
	bool in_module;
};

// What one sysfs file needs: show and store get back from the embedded kattr to this object with
// container_of. As kattr's name points into the string held here, the object must stay at one
// address while its file exists.
struct param_attribute {
	struct kobj_attribute kattr;
	const struct kernel_param *kp;
	std::string name;
};

// The sysfs side of one module. The files map is keyed by parameter, which keeps a repeated setup
// from adding a file twice and lets a single parameter be withdrawn.
struct module_dir {
	struct kobject *kobj = nullptr;          /* /sys/module/<name> */
	kernfs_node *params = nullptr;           /* parameters/, referenced */
	std::map<const struct kernel_param *, param_attribute *> files;
};

// Allocated on first use and never destroyed, so param_registration objects with static lifetime
// can use it whatever the order in which they are constructed and destroyed.
std::vector<param_entry> &registry() /* params_mtx */
{
	static auto *v = new std::vector<param_entry>;
	return *v;
}

std::map<std::string, module_dir> &module_dirs() /* params_mtx */
{
	static auto *m = new std::map<std::string, module_dir>;
	return *m;
}

// ->set and ->get of every parameter, like the kernel's param_lock.
std::mutex param_lock;

// charp values this file allocated, so only those are freed.
std::mutex charp_mtx;
// Membership is the only mark of ownership: a charp still pointing at its initial string literal
// is not in the set and so is never passed to kfree.
std::set<void *> &charp_allocs()
{
	static auto *s = new std::set<void *>;
	return *s;
}

// '-' and '_' are the same in parameter names.
bool parameq(const std::string &a, const char *b)
{
	size_t n = strlen(b);
	if (a.size() != n)
		return false;
	for (size_t i = 0; i < n; i++) {
		char x = a[i] == '-' ? '_' : a[i];
		char y = b[i] == '-' ? '_' : b[i];
		if (x != y)
			return false;
	}
	return true;
}

bool groupeq(const std::string &a, const char *b)
{
	return parameq(a, b);
}

void module_kobj_release(struct kobject *kobj)
{
	kfree(kobj);
}

const struct kobj_type module_ktype = {
	.release = module_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

// /sys/module/<name>, made on first use.
module_dir *get_module_dir_locked(const char *modname)
{
	auto &dirs = module_dirs();
	auto it = dirs.find(modname);
	if (it != dirs.end())
		return &it->second;
	auto *kobj = (struct kobject *)kzalloc(sizeof(struct kobject), GFP_KERNEL);
	if (!kobj)
		return nullptr;
	kobj->kset = module_kset;
	// Once kobject_init has run, a failed add must be undone with kobject_put, not kfree: the put
	// reaches module_kobj_release, which frees the memory along with the name.
	if (kobject_init_and_add(kobj, &module_ktype, NULL, "%s", modname)) {
		kobject_put(kobj);
		return nullptr;
	}
	kobject_uevent(kobj, KOBJ_ADD);
	// Inserting into a std::map moves no other element, so the returned pointer stays good until
	// module_params_teardown erases the entry, provided params_mtx is held.
	module_dir &d = dirs[modname];
	d.kobj = kobj;
	return &d;
}

ssize_t param_attr_show(struct kobject *kobj, struct kobj_attribute *kattr, char *buf)
{
	auto *attr = container_of(kattr, param_attribute, kattr);
	if (!attr->kp->ops->get)
		return -EPERM;
	std::lock_guard<std::mutex> g(param_lock);
	return attr->kp->ops->get(buf, attr->kp);
}

// The setter's 0 is turned into the full length, which tells the writer that all its input was
// taken; an error code passes through unchanged.
ssize_t param_attr_store(struct kobject *kobj, struct kobj_attribute *kattr, const char *buf, size_t len)
{
	auto *attr = container_of(kattr, param_attribute, kattr);
	if (!attr->kp->ops->set)
		return -EPERM;
	std::lock_guard<std::mutex> g(param_lock);
	int err = attr->kp->ops->set(buf, attr->kp);
	return err ? err : (ssize_t)len;
}

// Adds the file for one parameter and makes parameters/ when the first is needed, so a module
// without visible parameters has no such directory. A parameter that already has its file counts
// as success.
int add_param_file_locked(module_dir *d, const param_entry &e)
{
	if (d->files.count(e.kp))
		return 0;
	if (!d->params) {
		kernfs_node *kn = kn_new("parameters", kind::dir, nodes::fs::sysfs, S_IFDIR | 0755);
		kn->kobj = d->kobj;
		int err = kn_add(d->kobj->sd, kn);
		if (err) {
			kn_put(kn);
			return err;
		}
		// A reference of our own, besides the one the tree holds, dropped at the end of
		// module_params_teardown.
		d->params = kn_get(kn);
	}
	auto *attr = new param_attribute();
	attr->kp = e.kp;
	attr->name = e.name;
	// Points into attr's own string, not into the registry entry, whose strings may move when the
	// vector grows.
	attr->kattr.attr.name = attr->name.c_str();
	attr->kattr.attr.mode = e.kp->perm;
	attr->kattr.show = param_attr_show;
	attr->kattr.store = param_attr_store;
	int err = sysfs_add_file(d->params, d->kobj, &attr->kattr.attr, nullptr, e.kp->perm);
	if (err) {
		delete attr;
		return err;
	}
	d->files[e.kp] = attr;
	return 0;
}

void remove_param_file_locked(module_dir *d, const struct kernel_param *kp)
{
	auto it = d->files.find(kp);
	if (it == d->files.end())
		return;
	// The file goes before the attribute it points to is deleted.
	kn_remove_child(d->params, it->second->name);
	delete it->second;
	d->files.erase(it);
}

// Makes the module's directory and a file for each of its registered parameters with a nonzero
// perm; perm 0 means no file in sysfs. It stops at the first error and keeps what was already
// added, so a later call carries on from there.
int setup_locked(const char *modname)
{
	module_dir *d = get_module_dir_locked(modname);
	if (!d)
		return -ENOMEM;
	for (const auto &e : registry()) {
		if (!groupeq(e.group, modname) || !e.kp->perm)
			continue;
		int err = add_param_file_locked(d, e);
		if (err)
			return err;
	}
	return 0;
}

// param_sysfs_init: the directories of built-in code's parameters.
int param_sysfs_init(void)
{
	std::lock_guard<std::mutex> g(params_mtx);
	// A set, because several parameters usually share a group and each group needs only one setup.
	std::set<std::string> groups;
	for (const auto &e : registry())
		if (!e.in_module && e.kp->perm)
			groups.insert(e.group);
	for (const auto &gname : groups) {
		int err = setup_locked(gname.c_str());
		if (err)
			pr_err("param_sysfs_init: %s: error %d\n", gname.c_str(), err);
	}
	// A group that fails is logged and does not hold up the others or the initcall.
	return 0;
}
subsys_initcall(param_sysfs_init);

int strtobool_value(const char *val, bool *res)
{
	return kstrtobool(val, res);
}

} // namespace

namespace sim {

// Only records the parameter; its file appears when setup_locked next runs for the group. A
// built-in "foo.bar" is stored as group "foo" and name "bar", a plain "bar" as group "kernel" and
// name "bar".
param_registration::param_registration(const char *modname, const struct kernel_param *kp)
	: modname_(modname), kp_(kp)
{
	param_entry e;
	e.kp = kp;
	e.in_module = modname != nullptr;
	if (modname) {
		e.group = modname;
		e.name = kp->name;
	} else {
		/* Built-in "group.name"; without a dot it is the kernel's own. */
		const char *dot = strchr(kp->name, '.');
		e.group = dot ? std::string(kp->name, dot - kp->name) : "kernel";
		e.name = dot ? dot + 1 : kp->name;
	}
	std::lock_guard<std::mutex> g(params_mtx);
	registry().push_back(std::move(e));
}

// A module's parameters leave with its object; built-in ones stay for the
// life of the process.
param_registration::~param_registration()
{
	if (!modname_)
		return;
	std::lock_guard<std::mutex> g(params_mtx);
	auto &reg = registry();
	for (auto it = reg.begin(); it != reg.end(); ++it) {
		// Matched by address, since names need not be unique. The loop ends after the erase
		// because that invalidates the iterator.
		if (it->kp != kp_)
			continue;
		auto d = module_dirs().find(it->group);
		if (d != module_dirs().end())
			remove_param_file_locked(&d->second, kp_);
		reg.erase(it);
		break;
	}
}

// Parameters have to be registered before this call to get their files from it.
int module_params_setup(const char *modname)
{
	std::lock_guard<std::mutex> g(params_mtx);
	return setup_locked(modname);
}

// Takes the module's entry out of the map under the lock and dismantles it afterwards without the
// lock. A param_registration destroyed later finds no directory and drops just its registry entry.
void module_params_teardown(const char *modname)
{
	module_dir d;
	{
		std::lock_guard<std::mutex> g(params_mtx);
		auto it = module_dirs().find(modname);
		if (it == module_dirs().end())
			return;
		d = std::move(it->second);
		module_dirs().erase(it);
	}
	/* Removing the directory waits for running shows and stores. */
	kobject_uevent(d.kobj, KOBJ_REMOVE);
	// The order matters: the files go first because they point at the attributes deleted next, and
	// the kobject's reference is dropped last, as that may free it.
	kobject_del(d.kobj);
	for (auto &f : d.files)
		delete f.second;
	kn_put(d.params);
	kobject_put(d.kobj);
}

// Sets a parameter by name, without looking at perm, so one that has no sysfs file can be set too.
// An unknown name gives -ENOENT, a missing value -EINVAL unless the type allows it, and a type
// without a setter -EPERM. If names repeat, the first registered wins.
int param_set(const char *modname, const char *param, const char *val)
{
	const struct kernel_param *kp = nullptr;
	{
		std::lock_guard<std::mutex> g(params_mtx);
		for (const auto &e : registry()) {
			if (groupeq(e.group, modname) && parameq(e.name, param)) {
				kp = e.kp;
				break;
			}
		}
	}
	if (!kp)
		return -ENOENT;
	if (!val && !(kp->ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
		return -EINVAL;
	if (!kp->ops->set)
		return -EPERM;
	// The setter gets a private, writable copy, so it can cut up the text without touching the
	// caller's string.
	std::string copy = val ? val : "";
	std::lock_guard<std::mutex> g(param_lock);
	return kp->ops->set(val ? copy.data() : NULL, kp);
}

// Makes the directory if there is none yet. No reference is taken for the caller, so the pointer
// is borrowed and lasts only until module_params_teardown unless the caller takes its own.
struct kobject *module_kobject(const char *modname)
{
	std::lock_guard<std::mutex> g(params_mtx);
	module_dir *d = get_module_dir_locked(modname);
	return d ? d->kobj : NULL;
}

} // namespace sim

// One lock serves all modules, so mod is ignored. It is not recursive, and the sysfs files and
// param_set call set and get with it held, so those callbacks must not take it again.
void kernel_param_lock(struct module *mod)
{
	param_lock.lock();
}

void kernel_param_unlock(struct module *mod)
{
	param_lock.unlock();
}

// Defines the setter, getter and ops of one integer type. Base 0 lets the prefix choose the radix:
// "0x10" is 16 and "010" is 8. The kstrto functions reject trailing junk and values out of range,
// so "256" for a byte gives -ERANGE and leaves the variable as it was.
#define STANDARD_PARAM_DEF(name, type, format, strtolfn)                        \
	int param_set_##name(const char *val, const struct kernel_param *kp)    \
	{                                                                       \
		return strtolfn(val, 0, (type *)kp->arg);                       \
	}                                                                       \
	int param_get_##name(char *buffer, const struct kernel_param *kp)       \
	{                                                                       \
		return scnprintf(buffer, PAGE_SIZE, format "\n", *((type *)kp->arg)); \
	}                                                                       \
	const struct kernel_param_ops param_ops_##name = {                      \
		.set = param_set_##name,                                        \
		.get = param_get_##name,                                        \
	};                                                                      \
	EXPORT_SYMBOL(param_set_##name);                                        \
	EXPORT_SYMBOL(param_get_##name);                                        \
	EXPORT_SYMBOL(param_ops_##name)

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8);
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16);
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16);
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint);
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint);
STANDARD_PARAM_DEF(long, long, "%li", kstrtol);
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul);
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull);

int param_set_charp(const char *val, const struct kernel_param *kp)
{
	// The limit leaves out the terminator: 1024 characters pass, 1025 do not. The check comes
	// before the old value is released, so a string that is too long changes nothing.
	if (strlen(val) > 1024) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	param_free_charp(kp->arg);
	char *s = (char *)kmalloc(strlen(val) + 1, GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	strcpy(s, val);
	{
		std::lock_guard<std::mutex> g(charp_mtx);
		charp_allocs().insert(s);
	}
	*(char **)kp->arg = s;
	return 0;
}

int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%s\n", *((char **)kp->arg));
}

void param_free_charp(void *arg)
{
	char *s = *(char **)arg;
	std::lock_guard<std::mutex> g(charp_mtx);
	// erase returns 0 for a pointer that param_set_charp did not allocate, a null one included,
	// and then nothing is freed.
	if (charp_allocs().erase(s))
		kfree(s);
}
EXPORT_SYMBOL(param_free_charp);

const struct kernel_param_ops param_ops_charp = {
	.set = param_set_charp,
	.get = param_get_charp,
	.free = param_free_charp,
};

int param_set_bool(const char *val, const struct kernel_param *kp)
{
	// A parameter named without a value means true; KERNEL_PARAM_OPS_FL_NOARG below is what lets
	// param_set pass the null on.
	if (!val)
		val = "1";
	return strtobool_value(val, (bool *)kp->arg);
}

int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

const struct kernel_param_ops param_ops_bool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bool,
	.get = param_get_bool,
};

// "a,b,c": each element through the element type's set, at most max of
// them, at least one. The text is cut in place, as the kernel does.
static int param_array_set(const char *val, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	unsigned int temp_num;
	// Arrays that do not report their length still need a count here to enforce max.
	unsigned int *num = arr->num ? arr->num : &temp_num;
	std::string text = val ? val : "";
	char *p = text.data();
	// Stands in for a parameter of the element type; its arg steps through the array by elemsize.
	struct kernel_param elem = {kp->name, kp->mod, arr->ops, kp->perm, kp->level, kp->flags, {arr->elem}};
	*num = 0;
	char save;
	do {
		// Checked before each element, so "1,2,3" with max 2 stores 1 and 2, then fails with the
		// count at 2. Elements stored before an error are not rolled back.
		if (*num == arr->max) {
			pr_err("%s: can only take %i arguments\n", kp->name, arr->max);
			return -EINVAL;
		}
		size_t len = strcspn(p, ",");
		// The separator is kept before being overwritten, as it decides whether the loop goes on.
		// For "a,b" it is first a comma, then the terminator, which ends the loop. Empty text
		// still makes one pass, with an empty element.
		save = p[len];
		p[len] = '\0';
		int ret = arr->ops->set(p, &elem);
		if (ret)
			return ret;
		elem.arg = (char *)elem.arg + arr->elemsize;
		p += len + 1;
		(*num)++;
	} while (save == ',');
	return 0;
}

// The elements' texts joined by commas (each element's newline becomes the comma).
static int param_array_get(char *buffer, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	struct kernel_param p = {kp->name, kp->mod, arr->ops, kp->perm, kp->level, kp->flags, {arr->elem}};
	// Without a count, all max elements are shown.
	unsigned int n = arr->num ? *arr->num : arr->max;
	int off = 0;
	for (unsigned int i = 0; i < n; i++) {
		// off - 1 is the newline that ended the previous element: "1\n" followed by "2\n" becomes
		// "1,2\n". This relies on element getters that end their text with a newline.
		if (i)
			buffer[off - 1] = ',';
		p.arg = (char *)arr->elem + arr->elemsize * i;
		int ret = arr->ops->get(buffer + off, &p);
		if (ret < 0)
			return ret;
		off += ret;
	}
	buffer[off] = '\0';
	return off;
}

// Frees just the elements in use when the array keeps a count, and does nothing for element types
// without a free, such as the integers.
static void param_array_free(void *arg)
{
	auto *arr = (const struct kparam_array *)arg;
	if (arr->ops->free)
		for (unsigned int i = 0; i < (arr->num ? *arr->num : arr->max); i++)
			arr->ops->free((char *)arr->elem + arr->elemsize * i);
}

const struct kernel_param_ops param_array_ops = {
	.set = param_array_set,
	.get = param_array_get,
	.free = param_array_free,
};

int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;
	// maxlen counts the terminator, so a buffer of 8 takes 7 characters. Text that does not fit is
	// refused whole rather than cut, and the old string stays.
	if (strlen(val) + 1 > kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

int param_get_string(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%s\n", kp->str->string);
}

const struct kernel_param_ops param_ops_string = {
	.set = param_set_copystring,
	.get = param_get_string,
};

/* Parameter types modules build their own parameters from. */
EXPORT_SYMBOL(kernel_param_lock);
EXPORT_SYMBOL(kernel_param_unlock);
EXPORT_SYMBOL(param_set_charp);
EXPORT_SYMBOL(param_get_charp);
EXPORT_SYMBOL(param_ops_charp);
EXPORT_SYMBOL(param_set_bool);
EXPORT_SYMBOL(param_get_bool);
EXPORT_SYMBOL(param_ops_bool);
EXPORT_SYMBOL(param_array_ops);
EXPORT_SYMBOL(param_set_copystring);
EXPORT_SYMBOL(param_get_string);
EXPORT_SYMBOL(param_ops_string);
