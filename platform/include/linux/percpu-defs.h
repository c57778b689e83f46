/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Per-CPU variables. DEFINE_PER_CPU(type, name) makes NR_CPUS copies of
 * the variable side by side; `name` itself designates CPU 0's copy, so
 * member expressions work as in the kernel (this_cpu_inc(stats.hits),
 * per_cpu(v, cpu).field). A pointer to (a member of) a per-CPU variable or
 * alloc_percpu() memory is turned into another CPU's by per_cpu_ptr():
 * directly for the variable itself, through the registry of per-CPU areas
 * for interior and allocated pointers.
 *
 * Not supported: brace initialisers for struct-typed variables
 * (DEFINE_PER_CPU(struct s, v) = { ... }), member expressions on union-typed
 * variables, and taking a plain `T *` from &scalar_var (use
 * this_cpu_ptr(&var)).
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/export.h>

#ifndef NR_CPUS
#define NR_CPUS 32
#endif

/* Registry of per-CPU areas: NR_CPUS copies of `stride` bytes from base. */
void __pcpu_register(void *base, size_t stride);
void __pcpu_unregister(void *base);
/* CPU cpu's address for p, a pointer into CPU 0's copy of a registered area. */
void *__pcpu_lookup(const void *p, unsigned int cpu);
[[noreturn]] void __pcpu_bad_cpu(unsigned int cpu);

template <typename T, bool = std::is_class_v<T>> struct __pcpu_var;

/* Struct-typed: copy 0 is the base subobject, so name.member is copy 0's. */
template <typename T> struct __pcpu_var<T, true> : T {
	T __pcpu_rest[NR_CPUS - 1];

	__pcpu_var() { __pcpu_register(static_cast<T *>(this), __stride()); }
	__pcpu_var(const T &init) : T(init)
	{
		for (auto &copy : __pcpu_rest)
			copy = init;
		__pcpu_register(static_cast<T *>(this), __stride());
	}
	~__pcpu_var() { __pcpu_unregister(static_cast<T *>(this)); }
	__pcpu_var(const __pcpu_var &) = delete;
	__pcpu_var &operator=(const __pcpu_var &) = delete;

	T *__pcpu_copy(unsigned int cpu)
	{
		if (unlikely(cpu >= NR_CPUS))
			__pcpu_bad_cpu(cpu);
		return cpu ? &__pcpu_rest[cpu - 1] : static_cast<T *>(this);
	}
	const T *__pcpu_copy(unsigned int cpu) const { return const_cast<__pcpu_var *>(this)->__pcpu_copy(cpu); }

private:
	size_t __stride() { return (size_t)((char *)&__pcpu_rest[0] - (char *)static_cast<T *>(this)); }
};

/* Scalars, pointers, arrays and unions. */
template <typename T> struct __pcpu_var<T, false> {
	T __pcpu_copies[NR_CPUS];

	__pcpu_var() { __pcpu_register(&__pcpu_copies[0], sizeof(T)); }
	template <typename U = T, std::enable_if_t<!std::is_array_v<U>, int> = 0>
	__pcpu_var(const U &init)
	{
		for (auto &copy : __pcpu_copies)
			copy = init;
		__pcpu_register(&__pcpu_copies[0], sizeof(T));
	}
	~__pcpu_var() { __pcpu_unregister(&__pcpu_copies[0]); }
	__pcpu_var(const __pcpu_var &) = delete;
	__pcpu_var &operator=(const __pcpu_var &) = delete;

	/* Element of CPU 0's copy of an array-typed variable (for this_cpu_inc(v[i])). */
	template <typename I, typename U = T, std::enable_if_t<std::is_array_v<U>, int> = 0>
	auto &operator[](I i) { return __pcpu_copies[0][i]; }

	T *__pcpu_copy(unsigned int cpu)
	{
		if (unlikely(cpu >= NR_CPUS))
			__pcpu_bad_cpu(cpu);
		return &__pcpu_copies[cpu];
	}
	const T *__pcpu_copy(unsigned int cpu) const { return const_cast<__pcpu_var *>(this)->__pcpu_copy(cpu); }
};

template <typename T> static inline T *__pcpu_ptr(__pcpu_var<T, true> *v, unsigned int cpu) { return v->__pcpu_copy(cpu); }
template <typename T> static inline T *__pcpu_ptr(__pcpu_var<T, false> *v, unsigned int cpu) { return v->__pcpu_copy(cpu); }
template <typename T> static inline const T *__pcpu_ptr(const __pcpu_var<T, true> *v, unsigned int cpu) { return v->__pcpu_copy(cpu); }
template <typename T> static inline const T *__pcpu_ptr(const __pcpu_var<T, false> *v, unsigned int cpu) { return v->__pcpu_copy(cpu); }
template <typename T> static inline T *__pcpu_ptr(T *p, unsigned int cpu) { return (T *)__pcpu_lookup((const void *)p, cpu); }

#define DECLARE_PER_CPU(type, name) extern __pcpu_var<type> name
#define DEFINE_PER_CPU(type, name) __pcpu_var<type> name
#define DECLARE_PER_CPU_SHARED_ALIGNED(type, name) DECLARE_PER_CPU(type, name)
#define DEFINE_PER_CPU_SHARED_ALIGNED(type, name) DEFINE_PER_CPU(type, name)
#define DECLARE_PER_CPU_ALIGNED(type, name) DECLARE_PER_CPU(type, name)
#define DEFINE_PER_CPU_ALIGNED(type, name) DEFINE_PER_CPU(type, name)
#define DECLARE_PER_CPU_READ_MOSTLY(type, name) DECLARE_PER_CPU(type, name)
#define DEFINE_PER_CPU_READ_MOSTLY(type, name) DEFINE_PER_CPU(type, name)
#define DECLARE_PER_CPU_PAGE_ALIGNED(type, name) DECLARE_PER_CPU(type, name)
#define DEFINE_PER_CPU_PAGE_ALIGNED(type, name) DEFINE_PER_CPU(type, name)
#define DEFINE_PER_CPU_FIRST(type, name) DEFINE_PER_CPU(type, name)
#define EXPORT_PER_CPU_SYMBOL(var) EXPORT_SYMBOL(var)
#define EXPORT_PER_CPU_SYMBOL_GPL(var) EXPORT_SYMBOL_GPL(var)

#define per_cpu_ptr(ptr, cpu) __pcpu_ptr((ptr), (unsigned int)(cpu))
#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), (cpu)))
#define raw_cpu_ptr(ptr) per_cpu_ptr((ptr), raw_smp_processor_id())
#define this_cpu_ptr(ptr) raw_cpu_ptr(ptr)
#define get_cpu_ptr(var) ({ preempt_disable(); this_cpu_ptr(var); })
#define put_cpu_ptr(var) do { (void)(var); preempt_enable(); } while (0)
#define get_cpu_var(var) (*({ preempt_disable(); this_cpu_ptr(&(var)); }))
#define put_cpu_var(var) do { (void)&(var); preempt_enable(); } while (0)

/*
 * this_cpu operations. Two host threads may run "on" the same simulated CPU
 * at once, so scalar operations are atomic (relaxed) rather than relying on
 * preemption being off.
 */
template <typename T> static inline constexpr bool __pcpu_scalar = std::is_integral_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>;

template <typename T> static inline T __pcpu_read(T *p)
{
	if constexpr (__pcpu_scalar<T>)
		return __atomic_load_n(p, __ATOMIC_RELAXED);
	else
		return *p;
}
template <typename T, typename V> static inline void __pcpu_write(T *p, V v)
{
	if constexpr (__pcpu_scalar<T>)
		__atomic_store_n(p, (T)v, __ATOMIC_RELAXED);
	else
		*p = v;
}
template <typename T, typename V> static inline T __pcpu_add_return(T *p, V v) { return __atomic_add_fetch(p, (T)v, __ATOMIC_RELAXED); }
template <typename T, typename V> static inline void __pcpu_and(T *p, V v) { __atomic_fetch_and(p, (T)v, __ATOMIC_RELAXED); }
template <typename T, typename V> static inline void __pcpu_or(T *p, V v) { __atomic_fetch_or(p, (T)v, __ATOMIC_RELAXED); }
template <typename T, typename V> static inline T __pcpu_xchg(T *p, V v) { return __atomic_exchange_n(p, (T)v, __ATOMIC_RELAXED); }
template <typename T, typename O, typename N> static inline T __pcpu_cmpxchg(T *p, O o, N n)
{
	T old = (T)o;
	__atomic_compare_exchange_n(p, &old, (T)n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
	return old;
}

#define this_cpu_read(pcp) __pcpu_read(this_cpu_ptr(&(pcp)))
#define this_cpu_write(pcp, val) __pcpu_write(this_cpu_ptr(&(pcp)), (val))
#define this_cpu_add(pcp, val) ((void)__pcpu_add_return(this_cpu_ptr(&(pcp)), (val)))
#define this_cpu_sub(pcp, val) ((void)__pcpu_add_return(this_cpu_ptr(&(pcp)), -(val)))
#define this_cpu_inc(pcp) this_cpu_add(pcp, 1)
#define this_cpu_dec(pcp) this_cpu_add(pcp, -1)
#define this_cpu_and(pcp, val) __pcpu_and(this_cpu_ptr(&(pcp)), (val))
#define this_cpu_or(pcp, val) __pcpu_or(this_cpu_ptr(&(pcp)), (val))
#define this_cpu_add_return(pcp, val) __pcpu_add_return(this_cpu_ptr(&(pcp)), (val))
#define this_cpu_sub_return(pcp, val) __pcpu_add_return(this_cpu_ptr(&(pcp)), -(val))
#define this_cpu_inc_return(pcp) this_cpu_add_return(pcp, 1)
#define this_cpu_dec_return(pcp) this_cpu_add_return(pcp, -1)
#define this_cpu_xchg(pcp, nval) __pcpu_xchg(this_cpu_ptr(&(pcp)), (nval))
#define this_cpu_cmpxchg(pcp, oval, nval) __pcpu_cmpxchg(this_cpu_ptr(&(pcp)), (oval), (nval))

#define __this_cpu_read(pcp) this_cpu_read(pcp)
#define __this_cpu_write(pcp, val) this_cpu_write(pcp, val)
#define __this_cpu_add(pcp, val) this_cpu_add(pcp, val)
#define __this_cpu_sub(pcp, val) this_cpu_sub(pcp, val)
#define __this_cpu_inc(pcp) this_cpu_inc(pcp)
#define __this_cpu_dec(pcp) this_cpu_dec(pcp)
#define __this_cpu_and(pcp, val) this_cpu_and(pcp, val)
#define __this_cpu_or(pcp, val) this_cpu_or(pcp, val)
#define __this_cpu_add_return(pcp, val) this_cpu_add_return(pcp, val)
#define __this_cpu_sub_return(pcp, val) this_cpu_sub_return(pcp, val)
#define __this_cpu_inc_return(pcp) this_cpu_inc_return(pcp)
#define __this_cpu_dec_return(pcp) this_cpu_dec_return(pcp)
#define __this_cpu_xchg(pcp, nval) this_cpu_xchg(pcp, nval)
#define __this_cpu_cmpxchg(pcp, oval, nval) this_cpu_cmpxchg(pcp, oval, nval)
#define raw_cpu_read(pcp) this_cpu_read(pcp)
#define raw_cpu_write(pcp, val) this_cpu_write(pcp, val)
#define raw_cpu_add(pcp, val) this_cpu_add(pcp, val)
#define raw_cpu_sub(pcp, val) this_cpu_sub(pcp, val)
#define raw_cpu_inc(pcp) this_cpu_inc(pcp)
#define raw_cpu_dec(pcp) this_cpu_dec(pcp)
#define raw_cpu_add_return(pcp, val) this_cpu_add_return(pcp, val)
#define raw_cpu_xchg(pcp, nval) this_cpu_xchg(pcp, nval)
#define raw_cpu_cmpxchg(pcp, oval, nval) this_cpu_cmpxchg(pcp, oval, nval)
