// SPDX-License-Identifier: GPL-2.0
/*
 * The member table: sizes and offsets of the kernel structure members that
 * offline dump tools need, one 72-byte record each in the read-only section
 * _dovdbg_member_table, in this order. Built with -fno-toplevel-reorder
 * (cmake/debug.cmake) so the records stay in definition order.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/printk_safe.h>
#include <linux/rtmutex.h>
#include <linux/rwsem.h>
#include <linux/sched.h>
#include <asm/thread_info.h>

// Builds a constant table at compile time; no code here runs. DDBG_MEMBER works out the size and
// offset of one structure member and passes them to DDBG_RECORD, which checks that both fit in 16
// bits and places a named record in the section. The two blocked-task entries call DDBG_RECORD
// directly, with numbers from the dvdbg_wait templates, so a task record without those fields
// still compiles and yields zeros. A reader can find an entry by its symbol, ddbg_ plus the name,
// or by the text stored in the record.
struct dovdbg_member {
	char name[64];
	u16 size;
	u16 offset;
	u32 reserved;
};
// 64 + 2 + 2 + 4 = 72 leaves no padding, and 72 is a multiple of the 8-byte alignment, so
// consecutive records sit without gaps and can be stepped through by size.
static_assert(sizeof(struct dovdbg_member) == 72);
static_assert(offsetof(struct dovdbg_member, size) == 64);
static_assert(offsetof(struct dovdbg_member, offset) == 66);
static_assert(offsetof(struct dovdbg_member, reserved) == 68);

namespace {

/* The blocked-task fields of the task record, once the record has them. */
template <class T>
concept has_dvdbg_wait = requires(T t) { t.dvdbg_wait.data; t.dvdbg_wait.type; };

// The test has to sit in a template: only there does if constexpr discard the branch that names a
// missing member. The concept asks for both fields, so a type with just one of them gives zero
// from all four helpers.
template <class T>
constexpr u16 dvdbg_wait_data_size()
{
	if constexpr (has_dvdbg_wait<T>)
		return sizeof(((T *)0)->dvdbg_wait.data);
	return 0;
}
// Zero is also the offset of a first member, so only a size of zero tells that the field is
// absent.
template <class T>
constexpr u16 dvdbg_wait_data_offset()
{
	if constexpr (has_dvdbg_wait<T>)
		return __builtin_offsetof(T, dvdbg_wait.data);
	return 0;
}
template <class T>
constexpr u16 dvdbg_wait_type_size()
{
	if constexpr (has_dvdbg_wait<T>)
		return sizeof(((T *)0)->dvdbg_wait.type);
	return 0;
}
template <class T>
constexpr u16 dvdbg_wait_type_offset()
{
	if constexpr (has_dvdbg_wait<T>)
		return __builtin_offsetof(T, dvdbg_wait.type);
	return 0;
}

} // namespace

// Without the assert the u16 casts would wrap silently, an offset of 65536 becoming 0. A const
// object has internal linkage by default in C++; extern "C" makes the symbol external and
// unmangled, and used keeps a record that nothing refers to.
#define DDBG_RECORD(name, sz, off)                                                          \
	static_assert((sz) <= 0xffff && (off) <= 0xffff, #name " does not fit");            \
	extern "C" __attribute__((visibility("default"))) const struct dovdbg_member ddbg_##name; \
	extern "C" __attribute__((section("_dovdbg_member_table"), used, aligned(8)))     \
	const struct dovdbg_member ddbg_##name = {#name, (u16)(sz), (u16)(off), 0}

// The null pointer is not dereferenced, as sizeof does not evaluate its operand. The member may be
// a dotted path, which is why the record name is given separately.
#define DDBG_MEMBER(name, type, member) \
	DDBG_RECORD(name, sizeof(((type *)0)->member), __builtin_offsetof(type, member))

// For example, st_info is one byte after the four-byte st_name, so this record holds size 1 and
// offset 4.
DDBG_MEMBER(elf64_sym_st_info, struct elf64_sym, st_info);
DDBG_MEMBER(elf64_sym_st_name, struct elf64_sym, st_name);
DDBG_MEMBER(elf64_sym_st_shndx, struct elf64_sym, st_shndx);
DDBG_MEMBER(elf64_sym_st_size, struct elf64_sym, st_size);
DDBG_MEMBER(elf64_sym_st_value, struct elf64_sym, st_value);
DDBG_MEMBER(mod_kallsyms_num_symtab, struct mod_kallsyms, num_symtab);
DDBG_MEMBER(mod_kallsyms_strtab, struct mod_kallsyms, strtab);
DDBG_MEMBER(mod_kallsyms_symtab, struct mod_kallsyms, symtab);
DDBG_MEMBER(mod_kallsyms_typetab, struct mod_kallsyms, typetab);
// The offset of a nested member counts from the start of the outer structure: that of core_layout
// plus that of base within it.
DDBG_MEMBER(module_core_layout__base, struct module, core_layout.base);
DDBG_MEMBER(module_core_layout__size, struct module, core_layout.size);
DDBG_MEMBER(module_init_layout__base, struct module, init_layout.base);
DDBG_MEMBER(module_init_layout__size, struct module, init_layout.size);
DDBG_MEMBER(module_kallsyms, struct module, kallsyms);
DDBG_MEMBER(module_list, struct module, list);
DDBG_MEMBER(module_name, struct module, name);
DDBG_MEMBER(printk_safe_seq_buf_buffer, struct printk_safe_seq_buf, buffer);
DDBG_MEMBER(rt_mutex_owner, struct rt_mutex, owner);
DDBG_MEMBER(rw_semaphore_count, struct rw_semaphore, count);
DDBG_MEMBER(rw_semaphore_owner, struct rw_semaphore, owner);
DDBG_MEMBER(task_struct_comm, struct task_struct, comm);
DDBG_MEMBER(task_struct_cpu, struct task_struct, cpu);
DDBG_MEMBER(task_struct_cpus_ptr, struct task_struct, cpus_ptr);
DDBG_MEMBER(task_struct_exit_state, struct task_struct, exit_state);
DDBG_MEMBER(task_struct_flags, struct task_struct, flags);
DDBG_MEMBER(task_struct_normal_prio, struct task_struct, normal_prio);
DDBG_MEMBER(task_struct_on_cpu, struct task_struct, on_cpu);
DDBG_MEMBER(task_struct_on_rq, struct task_struct, on_rq);
DDBG_MEMBER(task_struct_pid, struct task_struct, pid);
DDBG_MEMBER(task_struct_rt_priority, struct task_struct, rt_priority);
DDBG_MEMBER(task_struct_sched_class, struct task_struct, sched_class);
DDBG_MEMBER(task_struct_se__avg__load_avg, struct task_struct, se.avg.load_avg);
DDBG_MEMBER(task_struct_se__avg__util_avg, struct task_struct, se.avg.util_avg);
DDBG_MEMBER(task_struct_se__vruntime, struct task_struct, se.vruntime);
DDBG_RECORD(task_struct_dvdbg_wait__data, dvdbg_wait_data_size<struct task_struct>(),
	    dvdbg_wait_data_offset<struct task_struct>());
DDBG_RECORD(task_struct_dvdbg_wait__type, dvdbg_wait_type_size<struct task_struct>(),
	    dvdbg_wait_type_offset<struct task_struct>());
DDBG_MEMBER(task_struct_stack, struct task_struct, stack);
DDBG_MEMBER(task_struct_state, struct task_struct, state);
DDBG_MEMBER(thread_info_flags, struct thread_info, flags);
