/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
#include <linux/compiler.h>
#include <linux/errno.h>

/* Carries a negative errno in a pointer: the top 4095 addresses mean errors, so callers test with
   IS_ERR() before dereferencing. */
#define MAX_ERRNO 4095
/* With 64-bit pointers, -12 becomes 0xfffffffffffffff4, above the limit 0xfffffffffffff001; NULL
   lies below it and is no error. */
#define IS_ERR_VALUE(x) unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)

/* An error pointer converts to any pointer type, as a C void * would. */
struct __err_ptr {
	long error;
	template <typename T> constexpr operator T *() const { return (T *)error; }
};
static inline __err_ptr ERR_PTR(long error) { return __err_ptr{error}; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
static inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR_VALUE((unsigned long)ptr); }
static inline __err_ptr ERR_CAST(const void *ptr) { return __err_ptr{(long)ptr}; }
/* NULL gives 0, as any valid pointer does. */
static inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0; }
