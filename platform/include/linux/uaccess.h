/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Copies between kernel memory and user memory. User memory is host memory
 * that a tool or test registered with sim::user_map(); an access that leaves
 * the registered ranges, or one that sim::user_fault_next() told to fail,
 * faults like a user page that is not there: the copy functions return the
 * number of bytes not copied, get_user/put_user return -EFAULT.
 */
#include <linux/types.h>
#include <linux/kernel.h>

/* True when [addr, addr + size) lies inside registered user memory. */
bool __access_ok(const void __user *addr, unsigned long size);
#define access_ok(addr, size) __access_ok((const void __user *)(addr), (unsigned long)(size))

/* Both return the number of bytes that could not be copied. */
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
/* The uncopied tail of @to is zeroed, as the kernel does. */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long clear_user(void __user *to, unsigned long n);
#define __copy_to_user(to, from, n) copy_to_user(to, from, n)
#define __copy_from_user(to, from, n) copy_from_user(to, from, n)
#define __clear_user(to, n) clear_user(to, n)

/* Length copied (without the NUL), @count when no NUL came first, or -EFAULT. */
long strncpy_from_user(char *dst, const char __user *src, long count);
/* Length including the NUL, 0 on a fault, n + 1 when no NUL within n bytes. */
long strnlen_user(const char __user *str, long n);

/* Copies from user memory into kmalloc'd memory: ERR_PTR(-EFAULT/-ENOMEM). */
void *memdup_user(const void __user *src, size_t len);
void *memdup_user_nul(const void __user *src, size_t len);

/* get_user sets @x to zero when the access faults. */
#define get_user(x, ptr)                                                               \
	({                                                                             \
		using __gu_t = std::remove_cv_t<std::remove_reference_t<decltype(*(ptr))>>; \
		__gu_t __gu_val;                                                       \
		int __gu_err = copy_from_user(&__gu_val, (ptr), sizeof(__gu_val)) ? -EFAULT : 0; \
		(x) = __gu_err ? (__gu_t)0 : __gu_val;                                 \
		__gu_err;                                                              \
	})

#define put_user(x, ptr)                                                               \
	({                                                                             \
		std::remove_cv_t<std::remove_reference_t<decltype(*(ptr))>> __pu_val = (x); \
		copy_to_user((ptr), &__pu_val, sizeof(__pu_val)) ? -EFAULT : 0;        \
	})

#define __get_user(x, ptr) get_user(x, ptr)
#define __put_user(x, ptr) put_user(x, ptr)

/* Page faults are never disabled here: user memory is always resident. */
static inline void pagefault_disable(void) {}
static inline void pagefault_enable(void) {}

/*
 * Fault-tolerant kernel reads: copies size bytes from the kernel address src,
 * or returns -EFAULT (dst untouched beyond what was readable is unspecified)
 * when any byte is not mapped, instead of faulting. The stand-in's kernel
 * addresses are those mapped with sim::kernel_va_map (sim/stack.h).
 */
long probe_kernel_read(void *dst, const void *src, size_t size);
