/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Module parameters: module_param() and friends register a kernel_param
 * when the code's object is loaded (a static constructor), grouped by module
 * name; each parameter with a non-zero mode becomes
 * /sys/module/<module>/parameters/<name> with that mode once the module's
 * sysfs directory is set up (the loader for modules, the subsys initcall
 * param_sysfs_init for built-in code). The command line's
 * "<module>.<param>=" and insmod's "param=" arguments go through ops->set.
 *
 * The module name: in a module, KBUILD_MODNAME (the build defines it). In
 * built-in code, MODULE_PARAM_PREFIX, which is KBUILD_MODNAME "." when the
 * file defines KBUILD_MODNAME before its first include; a file may instead
 * #undef and #define MODULE_PARAM_PREFIX "name." after including this
 * header, as the kernel allows. Built-in code with neither does not compile.
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/sysfs.h>

#ifndef MODULE_PARAM_PREFIX
#ifdef MODULE
#define MODULE_PARAM_PREFIX ""
#elif defined(KBUILD_MODNAME)
#define MODULE_PARAM_PREFIX KBUILD_MODNAME "."
#else
/* Define KBUILD_MODNAME first, or MODULE_PARAM_PREFIX after this header. */
#define MODULE_PARAM_PREFIX __built_in_parameter_needs_KBUILD_MODNAME_or_MODULE_PARAM_PREFIX
#endif
#endif

#ifdef MODULE
#define __MODULE_PARAM_OWNER KBUILD_MODNAME
#else
#define __MODULE_PARAM_OWNER nullptr
#endif

#define MAX_PARAM_PREFIX_LEN (64 - sizeof(unsigned long))

struct kernel_param;
struct module;

/* The parameter takes no value ("flag"): set() then gets NULL. */
#define KERNEL_PARAM_OPS_FL_NOARG (1 << 0)

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

#define KERNEL_PARAM_FL_UNSAFE (1 << 0)
#define KERNEL_PARAM_FL_HWPARAM (1 << 1)

struct kparam_string;
struct kparam_array;

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	const u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};

struct kparam_string {
	unsigned int maxlen;
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;
	const struct kernel_param_ops *ops;
	void *elem;
};

namespace sim {
/* The registration object module_param() leaves behind. */
struct param_registration {
	param_registration(const char *modname, const struct kernel_param *kp);
	~param_registration();
	param_registration(const param_registration &) = delete;
	param_registration &operator=(const param_registration &) = delete;

private:
	const char *modname_;
	const struct kernel_param *kp_;
};
} // namespace sim

#define __module_param_call(prefix, name, ops, arg, perm, level, flags)                     \
	static const char __param_str_##name[] = prefix #name;                                \
	static const struct kernel_param __param_##name = {                                   \
		__param_str_##name, THIS_MODULE, ops, VERIFY_OCTAL_PERMISSIONS(perm), level, flags, { arg } \
	};                                                                                    \
	static sim::param_registration __param_reg_##name(__MODULE_PARAM_OWNER, &__param_##name)

#define __MODULE_PARM_TYPE(name, _type) static_assert(true, "")
#define MODULE_PARM_DESC(_parm, desc) static_assert(true, "")

#define module_param_cb(name, ops, arg, perm) __module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, 0)
#define module_param_cb_unsafe(name, ops, arg, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, KERNEL_PARAM_FL_UNSAFE)

#define module_param_named(name, value, type, perm)              \
	param_check_##type(name, &(value));                        \
	module_param_cb(name, &param_ops_##type, &value, perm);    \
	__MODULE_PARM_TYPE(name, #type)

#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define module_param_unsafe(name, type, perm) module_param_named(name, name, type, perm)

#define module_param_string(name, string, len, perm)                                           \
	static const struct kparam_string __param_string_##name = {len, string};                  \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_string, .str = &__param_string_##name, \
			    perm, -1, 0);                                                        \
	__MODULE_PARM_TYPE(name, "string")

#define module_param_array_named(name, array, type, nump, perm)                                  \
	param_check_##type(name, &(array)[0]);                                                   \
	static const struct kparam_array __param_arr_##name = {                                  \
		.max = ARRAY_SIZE(array),                                                        \
		.elemsize = sizeof((array)[0]),                                                  \
		.num = nump,                                                                     \
		.ops = &param_ops_##type,                                                        \
		.elem = array,                                                                   \
	};                                                                                       \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_array_ops, .arr = &__param_arr_##name, \
			    perm, -1, 0);                                                        \
	__MODULE_PARM_TYPE(name, "array of " #type)

#define module_param_array(name, type, nump, perm) module_param_array_named(name, name, type, nump, perm)

/* The parameter's type is checked at compile time. */
#define __param_check(name, p, type) \
	static inline type __always_unused *__check_##name(void) { return (p); }

#define param_check_byte(name, p) __param_check(name, p, unsigned char)
#define param_check_short(name, p) __param_check(name, p, short)
#define param_check_ushort(name, p) __param_check(name, p, unsigned short)
#define param_check_int(name, p) __param_check(name, p, int)
#define param_check_uint(name, p) __param_check(name, p, unsigned int)
#define param_check_long(name, p) __param_check(name, p, long)
#define param_check_ulong(name, p) __param_check(name, p, unsigned long)
#define param_check_ullong(name, p) __param_check(name, p, unsigned long long)
#define param_check_charp(name, p) __param_check(name, p, char *)
#define param_check_bool(name, p) __param_check(name, p, bool)

/* The standard parameter types: their ops and their set/get. */
#define __PARAM_OPS_DECL(type)                                                 \
	extern const struct kernel_param_ops param_ops_##type;                 \
	extern int param_set_##type(const char *val, const struct kernel_param *kp); \
	extern int param_get_##type(char *buffer, const struct kernel_param *kp)
__PARAM_OPS_DECL(byte);
__PARAM_OPS_DECL(short);
__PARAM_OPS_DECL(ushort);
__PARAM_OPS_DECL(int);
__PARAM_OPS_DECL(uint);
__PARAM_OPS_DECL(long);
__PARAM_OPS_DECL(ulong);
__PARAM_OPS_DECL(ullong);
__PARAM_OPS_DECL(charp);
extern void param_free_charp(void *arg);
/* bool: "y", "Y", "1", "n", "N", "0" (what kstrtobool takes); no value means true. Reads "Y\n" or "N\n". */
__PARAM_OPS_DECL(bool);
extern const struct kernel_param_ops param_array_ops;
/* A string copied into the module's buffer: -ENOSPC when it does not fit. */
extern const struct kernel_param_ops param_ops_string;
extern int param_set_copystring(const char *val, const struct kernel_param *kp);
extern int param_get_string(char *buffer, const struct kernel_param *kp);

/* Serialises ->set and ->get of a module's parameters (NULL: built-in code). */
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);
