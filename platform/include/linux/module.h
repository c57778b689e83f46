/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Modules. A module is a shared object built with -DMODULE: its module_init()
 * and module_exit() become init_module() and cleanup_module(), its
 * MODULE_LICENSE()/MODULE_SOFTDEP()/... strings land in its ".modinfo"
 * section, which the loader reads from the file before loading it, and the
 * build gives it a __this_module record (THIS_MODULE). In built-in code
 * module_init() is device_initcall() and THIS_MODULE is NULL.
 */
#include <linux/kernel.h>
#include <linux/types.h>
#include <linux/init.h>
#include <linux/export.h>
#include <linux/kobject.h>
#if __has_include(<linux/moduleparam.h>)
#include <linux/moduleparam.h>
#endif

#define MODULE_NAME_LEN (64 - sizeof(unsigned long))

enum module_state {
	MODULE_STATE_LIVE,
	MODULE_STATE_COMING,
	MODULE_STATE_GOING,
	MODULE_STATE_UNFORMED,
};

/* The ELF64 symbol record, for the module's kallsyms. */
struct elf64_sym {
	u32 st_name;
	unsigned char st_info;
	unsigned char st_other;
	u16 st_shndx;
	u64 st_value;
	u64 st_size;
};

struct mod_kallsyms {
	struct elf64_sym *symtab;
	unsigned int num_symtab;
	char *strtab;
	char *typetab;
};

struct module_layout {
	void *base;
	unsigned int size;
	unsigned int text_size;
	unsigned int ro_size;
	unsigned int ro_after_init_size;
};

struct module;
struct module_private;
struct module_param_attrs;
struct completion;

/* /sys/module/<name>/ */
struct module_kobject {
	struct kobject kobj;
	struct module *mod;
	struct kobject *drivers_dir;
	struct module_param_attrs *mp;
	struct completion *kobj_completion;
};

struct module_attribute {
	struct attribute attr;
	ssize_t (*show)(struct module_attribute *, struct module_kobject *, char *);
	ssize_t (*store)(struct module_attribute *, struct module_kobject *, const char *, size_t count);
};

struct module {
	enum module_state state;
	struct list_head list;      /* in the loader's list, newest first */
	char name[MODULE_NAME_LEN];
	struct module_kobject mkobj;
	int (*init)(void);
	struct module_layout core_layout;
	struct module_layout init_layout;
	struct mod_kallsyms *kallsyms;
	void (*exit)(void);
	unsigned long taints;
	struct module_private *p;   /* the loader's record */
};

#define MODULE_INFO_TAGGED(tag, info) info

#ifdef MODULE
/* "tag=info" in the module's .modinfo section, read by the loader from the file. */
#define __MODULE_INFO(tag, name, info)                                                       \
	static const char __UNIQUE_ID(name)[] __used __attribute__((section(".modinfo"), aligned(1))) = \
		__stringify(tag) "=" info
#else
#define __MODULE_INFO(tag, name, info) static_assert(true, "")
#endif
#define MODULE_INFO(tag, info) __MODULE_INFO(tag, tag, info)

#define MODULE_LICENSE(_license) MODULE_INFO(license, _license)
#define MODULE_AUTHOR(_author) MODULE_INFO(author, _author)
#define MODULE_DESCRIPTION(_description) MODULE_INFO(description, _description)
#define MODULE_ALIAS(_alias) MODULE_INFO(alias, _alias)
#define MODULE_SOFTDEP(_softdep) MODULE_INFO(softdep, _softdep)
#define MODULE_VERSION(_version) MODULE_INFO(version, _version)
#define MODULE_FIRMWARE(_firmware) MODULE_INFO(firmware, _firmware)
#define MODULE_IMPORT_NS(ns) MODULE_INFO(import_ns, #ns)
/* The table stays referenced; aliases are not generated from it. */
#define MODULE_DEVICE_TABLE(type, name) \
	static const void *const __PASTE(__mod_device_table_, name) __maybe_unused = &(name)

#ifdef MODULE
#define module_init(initfn)                                                      \
	static inline initcall_t __maybe_unused __inittest(void) { return initfn; } \
	extern "C" int init_module(void) { return initfn(); }
#define module_exit(exitfn)                                                      \
	static inline exitcall_t __maybe_unused __exittest(void) { return exitfn; } \
	extern "C" void cleanup_module(void) { exitfn(); }

/* In a module every initcall level is the module's init. */
#define early_initcall(fn) module_init(fn)
#define core_initcall(fn) module_init(fn)
#define core_initcall_sync(fn) module_init(fn)
#define postcore_initcall(fn) module_init(fn)
#define postcore_initcall_sync(fn) module_init(fn)
#define arch_initcall(fn) module_init(fn)
#define subsys_initcall(fn) module_init(fn)
#define subsys_initcall_sync(fn) module_init(fn)
#define fs_initcall(fn) module_init(fn)
#define fs_initcall_sync(fn) module_init(fn)
#define rootfs_initcall(fn) module_init(fn)
#define device_initcall(fn) module_init(fn)
#define device_initcall_sync(fn) module_init(fn)
#define late_initcall(fn) module_init(fn)
#define late_initcall_sync(fn) module_init(fn)
#else
#define module_init(x) __initcall(x)
#define module_exit(x) static exitcall_t __PASTE(__exitcall_, x) __maybe_unused = x
#endif

/* Module references: a NULL module (built-in code) always succeeds. */
bool try_module_get(struct module *module);
void module_put(struct module *module);
void __module_get(struct module *module);
int module_refcount(struct module *mod);
static inline const char *module_name(const struct module *mod)
{
	return mod ? mod->name : "kernel";
}
static inline bool module_is_live(struct module *mod)
{
	return mod->state != MODULE_STATE_GOING;
}

/* The loaded module by name (module_mutex held by the loader while it looks). */
struct module *find_module(const char *name);
/* The module whose object holds @addr, or NULL for the image. */
struct module *__module_address(unsigned long addr);
bool is_module_address(unsigned long addr);

/* A symbol by name: an export of the image or a loaded module (takes a reference). */
void *__symbol_get(const char *symbol);
void __symbol_put(const char *symbol);
#define symbol_get(x) ((decltype(&x))(__symbol_get(#x)))
#define symbol_put(x) __symbol_put(#x)

/* MODULE_STATE_COMING / _LIVE / _GOING of every module, like the platform's module notifier chain. */
struct notifier_block;
int register_module_notifier(struct notifier_block *nb);
int unregister_module_notifier(struct notifier_block *nb);

