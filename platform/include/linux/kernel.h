/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/err.h>
#include <linux/limits.h>

/* Supplies basic arithmetic and bit helpers for kernel-style code, plus declarations for
   formatting, parsing, panic and tracing. The arithmetic keeps no state, but many helpers are
   macros that evaluate an argument more than once, so an argument with side effects must be stored
   in a variable first. Rounding comes in two families, one for any divisor and one for powers of
   two. The C library's formatting names are redirected by macros to k_ functions, and several of
   those are re-exported into std so that qualified calls still resolve. */
#define U8_MAX ((u8)~0U)
#define S8_MAX ((s8)(U8_MAX >> 1))
/* The minimum is built as -MAX - 1 because it has no positive counterpart to negate: S8_MAX is 255
   >> 1 = 127, giving -127 - 1 = -128. */
#define S8_MIN ((s8)(-S8_MAX - 1))
#define U16_MAX ((u16)~0U)
#define S16_MAX ((s16)(U16_MAX >> 1))
#define S16_MIN ((s16)(-S16_MAX - 1))
#define U32_MAX ((u32)~0U)
#define S32_MAX ((s32)(U32_MAX >> 1))
#define S32_MIN ((s32)(-S32_MAX - 1))
#define U64_MAX ((u64)~0ULL)
#define S64_MAX ((s64)(U64_MAX >> 1))
#define S64_MIN ((s64)(-S64_MAX - 1))

/* Needs a real array: a pointer also compiles, but gives the pointer size divided by the element
   size. */
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))

/* Steps back from a member to its enclosing object, with no check that ptr really points at that
   member. A NULL ptr generally yields a non-NULL result, so test for NULL before converting. */
#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))

#define BIT(nr) (1UL << (nr))
#define BIT_ULL(nr) (1ULL << (nr))
/* BIT_MASK and BIT_WORD address one bit in an array of longs: bit 70 is word 70 / 64 = 1, mask 1UL
   << 6. */
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BITS_PER_BYTE 8
#define BITS_PER_LONG 64
#define BITS_PER_LONG_LONG 64
/* Sets bits l to h inclusive, with 0 <= l <= h <= 63. For GENMASK(7, 4) the left side clears the
   bits below 4, the right side keeps the low 8 bits, and the result is 0xf0. */
#define GENMASK(h, l) (((~0UL) - (1UL << (l)) + 1) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l) (((~0ULL) - (1ULL << (l)) + 1) & (~0ULL >> (64 - 1 - (h))))

#define lower_32_bits(n) ((u32)((n) & 0xffffffff))
/* Two shifts by 16 instead of one by 32, because shifting a 32-bit n by its full width is
   undefined; such an n yields 0 here. */
#define upper_32_bits(n) ((u32)(((n) >> 16) >> 16))

/* Kernel min/max: both sides are evaluated once and compared in a common type. */
template <typename A, typename B> constexpr auto min(A a, B b) -> std::common_type_t<A, B>
{
	/* Mixed signedness follows the usual conversions: min(-1, 1U) compares 4294967295 with 1 and
	   returns 1. Use min_t to choose the type explicitly. */
	return a < b ? a : b;
}
template <typename A, typename B> constexpr auto max(A a, B b) -> std::common_type_t<A, B>
{
	return a > b ? a : b;
}
#define min_t(type, x, y) ((type)(x) < (type)(y) ? (type)(x) : (type)(y))
#define max_t(type, x, y) ((type)(x) > (type)(y) ? (type)(x) : (type)(y))
#define min3(x, y, z) min(min(x, y), z)
#define max3(x, y, z) max(max(x, y), z)
/* The upper bound is applied last, so if lo exceeds hi the result is hi. */
#define clamp(val, lo, hi) min(max(val, lo), hi)
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)
/* Both bounds are cast to the type of val, so they must fit in it: with a u8 val, a bound of 300
   becomes 44. */
#define clamp_val(val, lo, hi) clamp_t(decltype(val), val, lo, hi)
/*
 * The kernel's swap(): a function object, so it neither rewrites std headers
 * (as a macro would) nor competes with std::swap in argument-dependent lookup.
 */
struct __kernel_swap_fn {
	template <typename T> constexpr void operator()(T &a, T &b) const
	{
		T tmp = a;
		a = b;
		b = tmp;
	}
};
inline constexpr __kernel_swap_fn swap{};

/* Adding d - 1 carries any remainder into the next quotient: (10 + 3) / 4 = 3. The sum must not
   overflow, so n close to its type's maximum wraps or is undefined. */
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define DIV_ROUND_UP_ULL(ll, d) DIV_ROUND_UP((unsigned long long)(ll), (d))
/* Adds half the divisor before truncating, which suits non-negative values: 9 / 4 gives 11 / 4 =
   2, and 10 / 4 gives 12 / 4 = 3. */
#define DIV_ROUND_CLOSEST(x, d) (((x) + ((d) / 2)) / (d))
#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))
#define rounddown(x, y) ((x) - ((x) % (y)))
/* The cast widens the mask to the type of x before it is inverted; otherwise ~ on a 32-bit
   unsigned mask would clear the upper half of a 64-bit x. */
#define __round_mask(x, y) ((decltype(x))((y) - 1))
/* Valid for powers of two only; roundup takes other multiples. For (10, 4), 9 | 3 = 11, plus 1 is
   12. Multiples stay put, and 0 stays 0 because the decrement is undone by the final increment. */
#define round_up(x, y) ((((x) - 1) | __round_mask(x, y)) + 1)
#define round_down(x, y) ((x) & ~__round_mask(x, y))
#define ALIGN(x, a) (((x) + ((decltype(x))(a) - 1)) & ~((decltype(x))(a) - 1))
#define ALIGN_DOWN(x, a) ((x) & ~((decltype(x))(a) - 1))
/* Goes through unsigned long because masks cannot be applied to a pointer. */
#define PTR_ALIGN(p, a) ((decltype(p))ALIGN((unsigned long)(p), (a)))
#define IS_ALIGNED(x, a) (((x) & ((decltype(x))(a) - 1)) == 0)
/* Subtracts the smaller from the larger, so unsigned operands do not wrap: 3U and 5U give 2. */
#define abs_diff(a, b) ((a) > (b) ? (a) - (b) : (b) - (a))

/* The divisor is only 32 bits wide, so a wider argument is silently truncated: 1ULL << 32 would
   arrive as 0. Use div64_u64 for those. None of these division helpers checks for a zero divisor. */
static inline u64 div_u64(u64 dividend, u32 divisor) { return dividend / divisor; }
static inline s64 div_s64(s64 dividend, s32 divisor) { return dividend / divisor; }
static inline u64 div64_u64(u64 dividend, u64 divisor) { return dividend / divisor; }
static inline s64 div64_s64(s64 dividend, s64 divisor) { return dividend / divisor; }
static inline u64 div64_ul(u64 dividend, unsigned long divisor) { return dividend / divisor; }
/* The remainder is below the 32-bit divisor, so it fits the u32 it is stored in. */
static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}
static inline u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}
/* do_div: divides n in place, yields the remainder. */
#define do_div(n, base) ({ u32 __base = (base); u32 __rem = (u32)((n) % __base); (n) /= __base; __rem; })

/*
 * The kernel's formatted-output and parsing functions keep their kernel names
 * in system code; they are renamed so they never collide with the C library's
 * (std:: spellings inside the host headers resolve to the same functions).
 */
#define vsnprintf k_vsnprintf
#define snprintf k_snprintf
#define vscnprintf k_vscnprintf
#define scnprintf k_scnprintf
#define sprintf k_sprintf
#define vsprintf k_vsprintf
#define sscanf k_sscanf
#define vsscanf k_vsscanf

/* In these attributes the second number is the first variadic argument to check; 0 marks a va_list
   function, where only the format string itself can be checked. */
int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int k_snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int k_vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int k_scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int k_sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int k_vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
int k_sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);
int k_vsscanf(const char *buf, const char *fmt, va_list args) __scanf(2, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
namespace std {
using ::k_vsnprintf;
using ::k_snprintf;
using ::k_sprintf;
using ::k_vsprintf;
using ::k_sscanf;
using ::k_vsscanf;
}

/* The return value carries the status and the number goes through res, hence __must_check. */
int kstrtoint(const char *s, unsigned int base, int *res) __must_check;
int kstrtouint(const char *s, unsigned int base, unsigned int *res) __must_check;
int kstrtol(const char *s, unsigned int base, long *res) __must_check;
int kstrtoul(const char *s, unsigned int base, unsigned long *res) __must_check;
int kstrtoll(const char *s, unsigned int base, long long *res) __must_check;
int kstrtoull(const char *s, unsigned int base, unsigned long long *res) __must_check;
int kstrtos8(const char *s, unsigned int base, s8 *res) __must_check;
int kstrtou8(const char *s, unsigned int base, u8 *res) __must_check;
int kstrtos16(const char *s, unsigned int base, s16 *res) __must_check;
int kstrtou16(const char *s, unsigned int base, u16 *res) __must_check;
int kstrtos32(const char *s, unsigned int base, s32 *res) __must_check;
int kstrtou32(const char *s, unsigned int base, u32 *res) __must_check;
int kstrtos64(const char *s, unsigned int base, s64 *res) __must_check;
int kstrtou64(const char *s, unsigned int base, u64 *res) __must_check;
int kstrtobool(const char *s, bool *res) __must_check;
int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res);
int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res);
int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base, unsigned long long *res);
int kstrtobool_from_user(const char __user *s, size_t count, bool *res);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long long memparse(const char *ptr, char **retptr);
int hex_to_bin(char ch);
int hex2bin(u8 *dst, const char *src, size_t count);
char *bin2hex(char *dst, const void *src, size_t count);
extern const char hex_asc[];
/* Masking keeps the index within 0 to 15 whatever x holds: 0xa7 selects entry 7 here and entry 10
   in hex_asc_hi. */
#define hex_asc_lo(x) hex_asc[((x) & 0x0f)]
#define hex_asc_hi(x) hex_asc[((x) & 0xf0) >> 4]

/* Sleeping is refused in atomic context (spinlock held, interrupts off, RCU read side). */
void __might_sleep(const char *file, int line, int preempt_offset);
#define might_sleep() __might_sleep(__FILE__, __LINE__, 0)
#define might_sleep_if(cond) do { if (cond) might_sleep(); } while (0)
#define cant_sleep() do { } while (0)

/* Runs the panic path (notifiers, console flush) and halts the machine. */
[[noreturn]] void panic(const char *fmt, ...) __printf(1, 2) __cold;
extern int panic_timeout;
extern bool oops_in_progress;

/* Address of the instruction here: what trace_printk records as its caller. */
#define _THIS_IP_ ({ __label__ __here; __here: (unsigned long)&&__here; })

/* The tracer's printk path: texts kept in the trace ring beside the events. */
int tracing_is_on(void);
int __trace_puts(unsigned long ip, const char *str, int size);
int __trace_bputs(unsigned long ip, const char *str);
int __trace_printk(unsigned long ip, const char *fmt, ...) __printf(2, 3);
/* Being a macro, it takes _THIS_IP_ at the place of use, so the recorded address is the caller's. */
#define trace_printk(fmt, ...) __trace_printk(_THIS_IP_, fmt, ##__VA_ARGS__)
#define trace_puts(str) __trace_puts(_THIS_IP_, str, (int)__builtin_strlen(str))

#include <linux/printk.h>
#include <linux/bug.h>
#include <linux/bitops.h>
