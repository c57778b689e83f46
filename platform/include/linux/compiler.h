/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Compiler annotations of the kernel, and the one place where standard
 * headers enter kernel code: only the freestanding ones the kernel's own
 * types and helpers need (fixed-width integers, va_list, atomics, type traits,
 * placement new, std::array/std::span, std::min/max). Nothing here declares a
 * host facility a kernel file could call by accident; the fence check of the
 * build (scripts/fence-symbols) refuses any host symbol that gets through
 * anyway. They come first so that the kernel's own macro names (current,
 * snprintf, ...) defined later never rewrite them.
 */
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdarg>
#include <type_traits>
#include <utility>
#include <initializer_list>
#include <new>
#include <limits>
#include <bit>
#include <atomic>
#include <array>
#include <span>
#include <algorithm>

#define __user
#define __kernel
#define __iomem
#define __percpu
#define __rcu
#define __force
#define __bitwise
#define __safe
#define __nocast
#define __must_hold(x)
#define __acquires(x)
#define __releases(x)
#define __cond_lock(x, c) (c)

#undef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#define noinline __attribute__((__noinline__))
#define noinline_for_stack noinline
#define __maybe_unused __attribute__((__unused__))
#define __always_unused __attribute__((__unused__))
#define __used __attribute__((__used__))
#define __must_check __attribute__((__warn_unused_result__))
#define __packed __attribute__((__packed__))
#define __aligned(x) __attribute__((__aligned__(x)))
#define __printf(a, b) __attribute__((__format__(printf, a, b)))
#define __scanf(a, b) __attribute__((__format__(scanf, a, b)))
#define __weak __attribute__((__weak__))
#define __cold __attribute__((__cold__))
#define __noreturn __attribute__((__noreturn__))
#define __visible __attribute__((__externally_visible__))
#define __section(s) __attribute__((__section__(s)))
#define __pure __attribute__((__pure__))
#define __read_mostly
#define __ro_after_init
#define __cacheline_aligned __aligned(64)
#define __cacheline_aligned_in_smp __aligned(64)
#define ____cacheline_aligned __aligned(64)
#define ____cacheline_aligned_in_smp __aligned(64)
#define notrace
#define asmlinkage
#define __init
#define __exit
#define __initdata
#define __initconst
#define __exitdata
#define __devinit
#define __refdata
#define __ref
#define fallthrough [[fallthrough]]

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define barrier() __asm__ __volatile__("" ::: "memory")
#define OPTIMIZER_HIDE_VAR(var) __asm__("" : "=r"(var) : "0"(var))

#define __stringify_1(x...) #x
#define __stringify(x...) __stringify_1(x)
#define ___PASTE(a, b) a##b
#define __PASTE(a, b) ___PASTE(a, b)
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)

#define __same_type(a, b) __builtin_types_compatible_p(typeof(a), typeof(b))
#define BUILD_BUG_ON(cond) static_assert(!(cond), "BUILD_BUG_ON: " #cond)
#define BUILD_BUG_ON_MSG(cond, msg) static_assert(!(cond), msg)
#define BUILD_BUG_ON_ZERO(e) (0)

/*
 * One access, neither torn nor merged, like the kernel's volatile casts.
 * A scalar goes through a relaxed atomic access: the same single load or
 * store on the phone's and the host's CPUs, and a marked access to the
 * race detector, as the kernel's race detector treats these (a pair of
 * them is no data race). Other types keep the volatile access.
 */
template <typename T> constexpr bool __once_atomic = std::is_scalar_v<T> && !std::is_null_pointer_v<T> &&
						    (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

template <typename T> inline T __read_once(const volatile T *p)
{
	if constexpr (__once_atomic<T>) {
		T v;
		__atomic_load(const_cast<const T *>(p), &v, __ATOMIC_RELAXED);
		return v;
	} else {
		return *p;
	}
}

template <typename T> inline void __write_once(volatile T *p, const T &val)
{
	if constexpr (__once_atomic<T>) {
		T v = val;
		__atomic_store(const_cast<T *>(p), &v, __ATOMIC_RELAXED);
	} else {
		*p = val;
	}
}

#define READ_ONCE(x) __read_once(&(x))
/* The value converted where it is written, as an assignment would (NULL
 * to a pointer, an int to a narrower field). */
#define WRITE_ONCE(x, val)                                                            \
	do {                                                                          \
		const std::remove_cvref_t<decltype(x)> __once_val = (val);            \
		__write_once(&(x), __once_val);                                       \
	} while (0)

/* A read that races with writers on purpose (a hint, or a test every
 * outcome of which is handled): one untorn access, not reported by the
 * race detector, as the kernel's data_race(READ_ONCE(x)). */
template <typename T> __attribute__((no_sanitize("thread"))) T __data_race_read(const T *p)
{
	return *(const volatile T *)p;
}
#define data_race_read(x) __data_race_read(&(x))
