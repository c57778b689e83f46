// Module parameters for the boot code and the module loader.
#pragma once

struct kobject;

namespace sim {

// Creates /sys/module/<modname>/ (if absent) and parameters/<param> for each
// registered parameter of the module with a non-zero mode, as the loader's
// mod_sysfs_setup() and the built-in param_sysfs_init() do. Idempotent.
// A module's parameters register when its object is loaded (static
// constructors); a module without visible parameters gets no parameters/.
// 0 or -errno (-ENOMEM, -EEXIST).
int module_params_setup(const char *modname);

// Removes /sys/module/<modname>/ with everything in it (parameters and any
// attribute the loader added), waiting for running shows and stores.
// Call it before the module's object is unloaded.
void module_params_teardown(const char *modname);

// Sets one parameter through its ops->set, as the command line's
// "<module>.<param>=<val>" and insmod's "param=val" do; '-' and '_' match.
// @val may be NULL for a flag ("bool" parameters take it as true).
// 0, -ENOENT (no such parameter), -EINVAL (value needed or refused),
// -ENOSPC (string too long), or the set function's error.
int param_set(const char *modname, const char *param, const char *val);

// The kobject of /sys/module/<modname>, created when absent (NULL on
// failure); the loader adds its module attributes there. Owned by the
// parameters registry: module_params_teardown() removes it.
struct kobject *module_kobject(const char *modname);

} // namespace sim
